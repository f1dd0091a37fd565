#!/usr/bin/env bash
# Builds the kit, assembles a ready program folder in out/kit (tester, viewer, Tests with the
# demo tests and their key, Results.qdb with table Test) and starts the tester. A key and tests a
# teacher put into out/kit are kept (scripts/make-kit.sh).
#   scripts/run.sh            start the tester
#   scripts/run.sh viewer     start the viewer instead
#   scripts/run.sh --no-start only assemble the folder
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
kit="$PWD/out/kit"
scripts/make-kit.sh build "$kit"
what="${1:-tester}"
case "$what" in
  --no-start) echo "Kit ready in $kit"; exit 0 ;;
  tester|viewer) ;;
  *) echo "usage: scripts/run.sh [tester|viewer|--no-start]" >&2; exit 2 ;;
esac
if [[ ! -x "$kit/$what" ]]; then
  echo "The $what is not built yet; the kit folder is $kit" >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<MSG
The kit is ready in $kit, but there is no display to show the $what on (neither DISPLAY nor
WAYLAND_DISPLAY is set). Start it from a graphical session, or on a virtual screen:
  xvfb-run -a -s "-screen 0 1024x768x24" scripts/run.sh $what
(Debian package xvfb). A workstation that should run only the tester: README, "Kiosk session".
MSG
  exit 1
fi
cd "$kit" && exec "./$what"
