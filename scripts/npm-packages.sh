#!/usr/bin/env bash
# The npm packages from the committed lock file, installed once per lock file
# change. Every target that needs them comes through here, so the mark that says
# they match the lock is always written with them.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f package-lock.json ] || exit 0
stamp=node_modules/.corvane-lock-stamp
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then exit 0; fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
