#!/usr/bin/env bash
# Runs one end-to-end file as a user who is not root (uid 65534), in a desktop session of that user's own:
# root passes permission checks that an ordinary user fails, so what a user meets is tried as one.
#   tests/e2e/as-user.sh FILE.test.mjs   (exit 77, skipped, where that cannot be done)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
user=65534
as_user() { setpriv --reuid "$user" --regid "$user" --clear-groups "$@"; }
if [ "$(id -u)" != 0 ]; then echo "skipped: acting as another user needs root"; exit 77; fi
if ! as_user test -r "$1" -a -x "${CORVANE_LAUNCHER_BIN:?}"; then echo "skipped: uid $user cannot reach the tree"; exit 77; fi
file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd /
exec setpriv --reuid "$user" --regid "$user" --clear-groups \
  "$root/scripts/session-run.sh" node --test --test-concurrency=1 "$file"
