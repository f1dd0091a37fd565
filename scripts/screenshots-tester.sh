#!/usr/bin/env bash
# Screenshots of the real tester under Xvfb, driven with xdotool: the selection screen, a
# question and the result window, saved as docs/tester-select.png, docs/tester-question.png and
# docs/tester-result.png; a test the tester refuses (encrypted with another key) as
# docs/tester-refused.png, and the box a pupil sees when the key is missing as
# docs/tester-error-box.png.
#   scripts/screenshots-tester.sh [BUILD_DIR]     (default: build)
# The demo tests and key are used when the build has them; otherwise a small test is made with
# tsttool and a fresh key.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
out="$src/docs"
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots-tester: $tool is not installed" >&2; exit 1; }
done
[[ -x "$build/bin/tester" ]] || { echo "screenshots-tester: $build/bin/tester is not built" >&2; exit 1; }

work="$(mktemp -d)"
xvfb=""
tester=""
cleanup() {
  [[ -n "$tester" ]] && kill "$tester" 2>/dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

kit="$work/kit"
mkdir -p "$kit/Tests"
cp "$build/bin/tester" "$kit/"
if compgen -G "$build/demo/Tests/*.tst" >/dev/null && [[ -f "$src/demo/tester.key" ]]; then
  cp "$build/demo/Tests/"*.tst "$kit/Tests/"
  cp "$src/demo/tester.key" "$kit/"
else
  [[ -x "$build/bin/tsttool" ]] || { echo "screenshots-tester: neither demo tests nor tsttool are built" >&2; exit 1; }
  "$build/bin/tsttool" keygen "$kit/tester.key" "$work/author.key" >/dev/null
  cat > "$work/source.ini" <<'INI'
[Global]
Name=Дроби и проценты
Class=6
Quarter=3
Subject=Математика
Topic=Обыкновенные дроби
Book=Математика, 6 класс, глава 2
Aq=3

[Ques1]
Q=
| Какая из дробей больше?
|
| 1) 1/2
| 2) 2/3
| 3) 3/5
| 4) 5/8
FN=Times New Roman
FS=16
Av=4
Ca=2

[Ques2]
Q=Сколько процентов составляет 1/4?  1) 20 %  2) 25 %  3) 40 %
FN=Times New Roman
FS=16
Av=3
Ca=2

[Ques3]
Q=Сократите дробь 6/8.  1) 3/4  2) 2/3  3) 1/2  4) 6/8  5) 4/3
FN=Times New Roman
FS=16
Av=5
Ca=1
INI
  "$build/bin/tsttool" encrypt "$work/author.key" "$work/source.ini" "$kit/Tests/Дроби.tst" >/dev/null
fi

# The results database the result window stores into.
[[ -x "$build/bin/qdb" ]] && "$build/bin/qdb" init-results "$kit/Results.qdb" >/dev/null

# A private X server of the designed screen size on a free display.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

shot() { sleep 0.7; import -window root "$out/$1"; echo "saved docs/$1"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }
wait_window() {  # title
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "screenshots-tester: no window \"$1\"" >&2; return 1
}

mkdir -p "$out"
(cd "$kit" && exec ./tester) &
tester=$!
wait_window "Тестер"
sleep 0.5

# The main window covers the 1024 x 768 screen; the panels are centred on it.
p1x=$(( (1024 - 483) / 2 )); p1y=$(( (768 - 283) / 2 ))
click $((p1x + 12 + 40)) $((p1y + 21 + 8))          # the first test of the list
shot tester-select.png
click $((p1x + 354 + 50)) $((p1y + 245 + 12))       # "Далее"
xdotool type --delay 40 "6Б"; xdotool key Return    # class, Enter to the name field
xdotool type --delay 40 "Смирнова Ольга"; xdotool key Return
xdotool key Return                                  # the focused "Далее"
sleep 0.3
next_x=$((1024 - 12 - 37)); next_y=$((768 - 35 + 5 + 12))
click $next_x $next_y                               # first question
click $((115 + 8)) $((768 - 35 + 9 + 8))            # option 1)
click $((153 + 8)) $((768 - 35 + 9 + 8))            # changed to option 2)
shot tester-question.png
# Answer with option 1) until the test ends and its message is shown.
for _ in $(seq 20); do
  click $next_x $next_y
  if xdotool search --onlyvisible --name "^Information\$" >/dev/null 2>&1; then break; fi
  click $((115 + 8)) $((768 - 35 + 9 + 8))
done
wait_window "Information"
xdotool key Return
wait_window "Результат тестирования"
shot tester-result.png
kill "$tester"; wait "$tester" 2>/dev/null || true; tester=""

# A test encrypted with another key: listed, refused, the pupil told to call the teacher.
if [[ -x "$build/bin/tsttool" ]]; then
  "$build/bin/tsttool" keygen "$work/other-tester.key" "$work/other-author.key" >/dev/null
  cat > "$work/other.ini" <<'INI'
[Global]
Name=Уравнения
Class=7
Quarter=2
Subject=Алгебра
Topic=Линейные уравнения
Book=Алгебра, 7 класс, глава 2
Aq=1

[Ques1]
Q=Решите уравнение 2x + 3 = 7.  1) x = 1  2) x = 2  3) x = 5
FN=Times New Roman
FS=16
Av=3
Ca=2
INI
  "$build/bin/tsttool" encrypt "$work/other-author.key" "$work/other.ini" "$kit/Tests/Алгебра 7 класс.tst" >/dev/null
  (cd "$kit" && exec ./tester) &
  tester=$!
  wait_window "Тестер"
  sleep 0.5
  click $((p1x + 12 + 40)) $((p1y + 21 + 8))        # the refused test, first in the list
  shot tester-refused.png
  kill "$tester"; wait "$tester" 2>/dev/null || true; tester=""
  rm -f "$kit/Tests/Алгебра 7 класс.tst"
fi

# Without its key the tester says so once, at the start.
mv "$kit/tester.key" "$work/kit-tester.key"
(cd "$kit" && exec ./tester) &
tester=$!
wait_window "Тестер"
sleep 1
shot tester-error-box.png
