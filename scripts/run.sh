#!/usr/bin/env bash
# Builds the kit, assembles a ready program folder in out/kit (tester, viewer, Tests with the
# demo tests and their key, Results.qdb with table Test) and starts the tester.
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
cd "$kit" && exec "./$what"
