#!/usr/bin/env bash
# Assembles a ready program folder from a build tree:  scripts/make-kit.sh BUILD_DIR KIT_DIR
# A teacher's key and tests in an existing kit are never overwritten: the demo key goes in only
# when the kit has none, and the demo tests only beside the demo key (with another key they could
# not be taken) and only where no test of that name is there yet.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
kit="$2"
mkdir -p "$kit/Tests"
for prog in tester viewer; do
  [[ -x "$build/bin/$prog" ]] && cp -f "$build/bin/$prog" "$kit/"
done
demo_key="$src/demo/tester.key"
if [[ ! -e "$kit/tester.key" && -f "$demo_key" ]]; then
  cp "$demo_key" "$kit/tester.key"
fi
if [[ -d "$build/demo/Tests" ]]; then
  if [[ -f "$demo_key" ]] && cmp -s "$kit/tester.key" "$demo_key"; then
    for test in "$build/demo/Tests/"*.tst; do
      [[ -e "$test" ]] || continue
      name="$(basename "$test")"
      if [[ ! -e "$kit/Tests/$name" ]]; then
        cp "$test" "$kit/Tests/"
      elif ! cmp -s "$test" "$kit/Tests/$name"; then
        echo "note: Tests/$name is kept as it is (it differs from the demo test)" >&2
      fi
    done
  else
    echo "note: the kit has its own tester.key; the demo tests are not copied" >&2
  fi
fi
# The kiosk session files, for installing the kit as a tester-only login (README).
mkdir -p "$kit/kiosk"
cp -f "$src/tester/kiosk/"* "$kit/kiosk/"
# The results database with table Test; an existing one keeps its results.
if [[ ! -f "$kit/Results.qdb" ]]; then
  if [[ -x "$build/bin/qdb" ]] && "$build/bin/qdb" init-results --help >/dev/null 2>&1; then
    "$build/bin/qdb" init-results "$kit/Results.qdb"
  else
    echo "note: Results.qdb not created (qdb init-results is not built yet)" >&2
  fi
fi
ls -1 "$kit"
