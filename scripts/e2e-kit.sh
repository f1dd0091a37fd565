#!/usr/bin/env bash
# The whole kit end to end on a private X server (Xvfb), driven with xdotool:
#   1. assemble the ready program folder with scripts/make-kit.sh (programs, demo tests, key and
#      an empty Results.qdb made by qdb init-results);
#   2. take the first demo test in the real tester: select it, type class and name, answer every
#      question (all right but the last), confirm the end, save the result window as
#      docs/kit-tester-result.png, press "OK" and Yes;
#   3. check with qdb dump that table Test holds exactly that record with the expected mark;
#   4. add two other pupils' results with qdb append, start the viewer, type the start of the
#      pupil's name into the filter, check that no error box came up, save the window as
#      docs/kit-viewer.png; export the results with qdb export while the viewer has them open.
#   scripts/e2e-kit.sh [BUILD_DIR]      (default: build)
# KIT_E2E_SHOTS names another folder for the screenshots (the CTest run keeps docs/ untouched).
# Exits non-zero with a message at the first step that fails; 77 (skipped) without Xvfb,
# xdotool or import.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
out="${KIT_E2E_SHOTS:-$src/docs}"
fail() { echo "e2e-kit: $*" >&2; exit 1; }
me=e2e-kit
. "$src/scripts/xvfb.sh"
need_x_tools
for prog in tester viewer qdb; do
  [[ -x "$build/bin/$prog" ]] || fail "$build/bin/$prog is not built"
done
compgen -G "$build/demo/Tests/*.tst" >/dev/null || fail "the demo tests are not built ($build/demo/Tests)"

work="$(mktemp -d)"
xvfb="" tester="" viewer=""
cleanup() {
  for pid in $viewer $tester $xvfb; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

kit="$work/kit"
"$src/scripts/make-kit.sh" "$build" "$kit" >/dev/null
[[ -f "$kit/Results.qdb" ]] || fail "make-kit.sh made no Results.qdb"
qdb="$build/bin/qdb"

# The tester lists its tests sorted; the first one is taken, its source tells the answers.
first="$(cd "$kit/Tests" && ls -1 -- *.tst | LC_ALL=C sort | head -n1)"
source_ini="$src/demo/tests/${first%.tst}.ini"
[[ -f "$source_ini" ]] || fail "no source for the demo test $first"
mapfile -t answers < <(sed -n 's/^Ca=\([0-9]\)\r\{0,1\}$/\1/p' "$source_ini")
mapfile -t options < <(sed -n 's/^Av=\([0-9]\)\r\{0,1\}$/\1/p' "$source_ini")
count="$(sed -n 's/^Aq=\([0-9]*\)\r\{0,1\}$/\1/p' "$source_ini")"
title="$(sed -n 's/^Name=\(.*\)$/\1/p' "$source_ini" | tr -d '\r')"
subject="$(sed -n 's/^Subject=\(.*\)$/\1/p' "$source_ini" | tr -d '\r')"
topic="$(sed -n 's/^Topic=\(.*\)$/\1/p' "$source_ini" | tr -d '\r')"
(( ${#answers[@]} == count && ${#options[@]} == count && count > 1 )) || fail "cannot read the answers of $first"
right=$((count - 1))
if ((100 * right >= 90 * count)); then mark="5  ( Отлично )"
elif ((100 * right >= 70 * count)); then mark="4  ( Хорошо )"
elif ((100 * right >= 40 * count)); then mark="3  ( Удовлетворительно )"
else mark="2  ( Неудовлетворительно )"; fi

# xdotool cannot type Cyrillic on a bare X server (no key carries those symbols), so the pupil
# types Latin letters.
class="7A"
name="Ivanova Anna"
filter="Iva"

# A private X server of the designed screen size on a free display, and programs that read their
# settings as a classroom machine would (Russian date format).
start_xvfb "$work"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8

shot() { sleep 0.8; import -window root "$out/$1"; echo "saved ${out#"$src"/}/$1"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }
windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }
wait_window() {  # title [count]
  for _ in $(seq 100); do
    (($(windows "$1") >= ${2:-1})) && return 0
    sleep 0.1
  done
  fail "no window \"$1\""
}
running() { kill -0 "$1" 2>/dev/null; }

mkdir -p "$out"
today="$(date +%d.%m.%Y)"

# ---- the tester ------------------------------------------------------------------------------
(cd "$kit" && exec ./tester) &
tester=$!
wait_window "Тестер"
sleep 0.5
# The kiosk covers the 1024 x 768 screen; the screens' panels are centred on it.
p1x=$(((1024 - 483) / 2)); p1y=$(((768 - 283) / 2))
click $((p1x + 12 + 40)) $((p1y + 21 + 8))        # the first test of the list
click $((p1x + 354 + 50)) $((p1y + 245 + 12))     # "Далее"
xdotool type --delay 40 "$class"; xdotool key Return
xdotool type --delay 40 "$name"; xdotool key Return
xdotool key Return                                # the focused "Далее": the start prompt
sleep 0.3
next_x=$((1024 - 12 - 37)); next_y=$((768 - 35 + 5 + 12))
option_x=(0 115 153 191 229 268)
option_y=$((768 - 35 + 9 + 8))
click $next_x $next_y                             # question 1
for ((i = 0; i < count; i++)); do
  chosen=${answers[i]}
  ((i >= right)) && chosen=$((answers[i] % options[i] + 1))  # a wrong option
  click $((option_x[chosen] + 8)) $option_y
  click $next_x $next_y                           # judged; the next question or the end
done
wait_window "Information"                         # the test is over
xdotool search --onlyvisible --name '^Information$' windowfocus --sync; xdotool key Return
wait_window "Результат тестирования"
sleep 0.5
(($(windows "Тестер") == 1)) || fail "the tester showed an error box while storing the result"
shot kit-tester-result.png
click $(((1024 - 323) / 2 + 161)) $(((768 - 145) / 2 + 121))   # "OK"
wait_window "Information"
xdotool search --onlyvisible --name '^Information$' windowfocus --sync; xdotool key Return  # Yes
for _ in $(seq 100); do running "$tester" || break; sleep 0.1; done
running "$tester" && fail "the tester did not end after OK and Yes"
wait "$tester" || fail "the tester ended with an error"
tester=""

# ---- the record ------------------------------------------------------------------------------
dump="$("$qdb" dump "$kit/Results.qdb" Test --fields CLASS,NAME,TEST,SUBJECT,TOPIC,COUNT,TRUE_COUNT,ESTIMATION,DATE)"
expected="$(printf '%s\t' "$class" "$name" "$title" "$subject" "$topic" "$count" "$right" "$mark")$today"
records=$(($(printf '%s\n' "$dump" | wc -l) - 1))
((records == 1)) || fail "table Test holds $records records, not 1:"$'\n'"$dump"
[[ "$(printf '%s\n' "$dump" | tail -n1)" == "$expected" ]] ||
  fail "the stored record is not the run's:"$'\n'"  stored:   $(printf '%s\n' "$dump" | tail -n1)"$'\n'"  expected: $expected"
echo "stored: $class / $name / $mark / $today"

# ---- the viewer ------------------------------------------------------------------------------
# Two earlier results of other pupils, so that the filter has something to leave out.
"$qdb" append "$kit/Results.qdb" Test CLASS=7Б "NAME=Петров Илья" "TEST=$title" "SUBJECT=$subject" "TOPIC=$topic" \
  COUNT="$count" TRUE_COUNT=3 "ESTIMATION=2  ( Неудовлетворительно )" DATE=18.12.2026 >/dev/null
"$qdb" append "$kit/Results.qdb" Test CLASS=7A "NAME=Ivanov Oleg" "TEST=$title" "SUBJECT=$subject" "TOPIC=$topic" \
  COUNT="$count" TRUE_COUNT="$count" "ESTIMATION=5  ( Отлично )" DATE=19.12.2026 >/dev/null
(cd "$kit" && exec ./viewer) &
viewer=$!
wait_window "Результаты"
sleep 0.5
(($(windows "Результаты") == 1)) || fail "the viewer showed an error box at start"
win="$(xdotool search --onlyvisible --name '^Результаты$' | head -n1)"
eval "$(xdotool getwindowgeometry --shell "$win")"  # X, Y of the window
click $((X + 324 + 167 + 99)) $((Y + 363 + 17 + 10))   # the filter text field
xdotool type --delay 120 "$filter"
sleep 0.5
if (($(windows "Результаты") > 1)); then
  import -window root "$out/kit-viewer-error.png" || true
  fail "the viewer refused the filter (error box; see ${out#"$src"/}/kit-viewer-error.png)"
fi
shot kit-viewer.png
running "$viewer" || fail "the viewer ended unexpectedly"

# The teacher's export, read while the viewer holds the file.
"$qdb" export "$kit/Results.qdb" Test --csv "$work/results.csv" >/dev/null
grep -q "^$class,$name," "$work/results.csv" || fail "the export lacks the record"
printf '\xEF\xBB\xBF' | cmp -s -n 3 - "$work/results.csv" || fail "the export has no byte-order mark"
echo "e2e-kit: the whole kit works"
