#!/usr/bin/env bash
# The viewer on a private X server (Xvfb) while a classroom's testers store their results (each
# one the real tester's windows run by tests/tester_run): saves docs/viewer-classroom.png, the
# grid with the new results arriving by themselves and the count of results kept in
# Results.pending under it.
#   scripts/screenshot-classroom.sh [BUILD_DIR]      (default: build)
# SHOTS names another folder for the screenshot. Exits 77 (skipped) without Xvfb, xdotool or
# import.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
out="${SHOTS:-$src/docs}"
fail() { echo "screenshot-classroom: $*" >&2; exit 1; }
me=screenshot-classroom
. "$src/scripts/xvfb.sh"
need_x_tools
for prog in bin/viewer bin/qdb tests/tester_run; do
  [[ -x "$build/$prog" ]] || fail "$build/$prog is not built"
done

work="$(mktemp -d)"
xvfb="" viewer=""
cleanup() {
  for pid in $viewer $xvfb; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

kit="$work/kit"
"$src/scripts/make-kit.sh" "$build" "$kit" >/dev/null
qdb="$build/bin/qdb"
first="$(cd "$kit/Tests" && ls -1 -- *.tst | LC_ALL=C sort | head -n1)"
title="$(sed -n 's/^Name=\(.*\)$/\1/p' "$src/demo/tests/${first%.tst}.ini" | tr -d '\r')"
# Results of the lesson before.
while IFS='|' read -r cls name right mark date; do
  "$qdb" append "$kit/Results.qdb" Test "CLASS=$cls" "NAME=$name" "TEST=$title" SUBJECT=География \
    "TOPIC=Материки" COUNT=10 "TRUE_COUNT=$right" "ESTIMATION=$mark" "DATE=$date" >/dev/null
done <<'ROWS'
7Б|Петров Илья|6|3  ( Удовлетворительно )|18.12.2026
7Б|Смирнова Ольга|9|5  ( Отлично )|18.12.2026
7Б|Кузнецов Артём|8|4  ( Хорошо )|18.12.2026
ROWS

start_xvfb "$work"
export LC_ALL=C.UTF-8

(cd "$kit" && QT_QPA_PLATFORM=xcb exec ./viewer) &
viewer=$!
win=""
for _ in $(seq 100); do
  win="$(xdotool search --onlyvisible --name '^Результаты$' 2>/dev/null | head -n1 || true)"
  [[ -n "$win" ]] && break
  sleep 0.1
done
[[ -n "$win" ]] || fail "the viewer did not show its window"

# This lesson's pupils finish one after another while the teacher watches; nothing is pressed in
# the viewer.
for name in "Ivanova Anna" "Sokolov Pavel" "Morozova Daria" "Volkov Ilya"; do
  QT_QPA_PLATFORM=offscreen "$build/tests/tester_run" "$kit" 7A "$name" >/dev/null 2>&1 ||
    fail "the tester of $name did not end normally"
  sleep 0.3
done
# Two results a tester kept while the file was out of reach.
printf '%s\n' '# Results the tester could not store in Results.qdb; it stores them at its next start.' \
  "R	7A	Lebedev Ivan	$title	География	Материки	10	7	4  ( Хорошо )	04.01.2027" \
  "R	7A	Pavlova Mila	$title	География	Материки	10	10	5  ( Отлично )	04.01.2027" >"$kit/Results.pending"
sleep 1.5
kill -0 "$viewer" 2>/dev/null || fail "the viewer ended unexpectedly"
mkdir -p "$out"
import -window "$win" "$out/viewer-classroom.png"
echo "saved ${out#"$src"/}/viewer-classroom.png"
