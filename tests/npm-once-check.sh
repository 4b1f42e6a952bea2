#!/usr/bin/env bash
# The npm packages are installed once per lock file, whichever target comes
# first: `make build` (through `web`) marks them as `make run` and `make test`
# (through `deps`) check them. Run on a copy of the Makefile and scripts with a
# recording npm and a package list that reads as installed, so no network is needed.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/corvane-npm-once.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$src/Makefile" "$src/package.json" "$src/package-lock.json" "$work/tree/"
cp "$src/scripts/deps.sh" "$src/scripts/npm-packages.sh" "$work/tree/scripts/"
ln -s "$src/tools/standin/recording-npm.sh" "$work/bin/npm"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"
export PATH="$work/bin:$PATH" CORVANE_NPM_LOG="$work/npm.log"

fail=0
# target, then the npm calls it makes (";"-separated, in order; empty: none)
steps=(
  "web|ci --no-audit --no-fund --loglevel=error;run -s build"
  "deps|"
  "web|run -s build"
  "deps|"
  "change-lock|"
  "deps|ci --no-audit --no-fund --loglevel=error"
  "web|run -s build"
)
for step in "${steps[@]}"; do
  target=${step%%|*} want=${step#*|}
  : >"$CORVANE_NPM_LOG"
  if [ "$target" = change-lock ]; then
    printf '\n' >>"$work/tree/package-lock.json"
    continue
  fi
  make -s -C "$work/tree" "$target" >/dev/null
  got=$(paste -sd';' "$CORVANE_NPM_LOG")
  if [ "$got" != "$want" ]; then
    echo "make $target: npm was called as '$got', expected '$want'"
    fail=1
  fi
done
cmp -s "$work/tree/package-lock.json" "$work/tree/node_modules/.corvane-lock-stamp" || { echo "the mark is not the lock file"; fail=1; }
[ "$fail" = 0 ] && echo "npm once: passed" || { echo "npm once: failed"; exit 1; }
