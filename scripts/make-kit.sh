#!/usr/bin/env bash
# Assembles a ready program folder from a build tree:  scripts/make-kit.sh BUILD_DIR KIT_DIR
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
kit="$2"
mkdir -p "$kit/Tests"
for prog in tester viewer; do
  [[ -x "$build/bin/$prog" ]] && cp -f "$build/bin/$prog" "$kit/"
done
# Demo tests and their key, when the demo has been built.
if [[ -d "$build/demo/Tests" ]]; then
  cp -f "$build/demo/Tests/"*.tst "$kit/Tests/" 2>/dev/null || true
fi
[[ -f "$src/demo/tester.key" ]] && cp -f "$src/demo/tester.key" "$kit/"
# The results database with table Test; an existing one keeps its results.
if [[ ! -f "$kit/Results.qdb" ]]; then
  if [[ -x "$build/bin/qdb" ]] && "$build/bin/qdb" init-results --help >/dev/null 2>&1; then
    "$build/bin/qdb" init-results "$kit/Results.qdb"
  else
    echo "note: Results.qdb not created (qdb init-results is not built yet)" >&2
  fi
fi
ls -1 "$kit"
