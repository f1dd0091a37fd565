# Shared by the scripts that drive the real programs on a private X server; sourced, not run.
# The caller defines fail MESSAGE and names itself in $me.

# Exits 77 (skipped, as CTest counts it) when a tool the run needs is not installed.
need_x_tools() {
  local tool
  for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "$me: $tool is not installed; skipped" >&2; exit 77; }
  done
}

# A private X server of the designed screen size on a free display: sets xvfb (its pid, for the
# caller's cleanup) and DISPLAY. $1 is a scratch folder for the display number.
start_xvfb() {
  exec 3>"$1/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 100); do [[ -s "$1/display" ]] && break; sleep 0.1; done
  [[ -s "$1/display" ]] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$1/display")"
  unset WAYLAND_DISPLAY
}
