#!/usr/bin/env bash
# Starts the built launcher against the local stand-ins of the maker's
# services, so it can be tried without them: the account site and the hosted
# authentication service on 127.0.0.1, and a simulated browser as the system
# opener (a sign-in walks the relay and comes back through a second launch, as
# the desktop would do it). Ends the stand-ins when the launcher quits.
#
#   scripts/run-local.sh [build-folder] [launcher arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
bin="$PWD/$build/bin/corvane-launcher"
[ -x "$bin" ] || { echo "run-local: $bin is not built (make build)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/corvane-run.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

start_standin() {  # name script -> base URL on stdout
  local name=$1 script=$2
  node "tools/standin/$script" --port-file "$tmp/$name.port" >"$tmp/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$tmp/$name.port" ] && break; sleep 0.05; done
  [ -s "$tmp/$name.port" ] || { echo "run-local: the $name stand-in did not start" >&2; cat "$tmp/$name.log" >&2; exit 1; }
  echo "http://127.0.0.1:$(cat "$tmp/$name.port")"
}

account=$(start_standin account account_site.mjs)
auth=$(start_standin auth auth_service.mjs)
# The account site's sign-in records point at the stand-in authentication service.
node -e 'fetch(process.argv[1] + "/_standin/config", { method: "POST", body: JSON.stringify({ supabase_url: process.argv[2] }) })
  .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))' "$account" "$auth"

export CORVANE_ACCOUNT_URL="$account"
export CORVANE_OPENER="$PWD/tools/standin/browser-opener.sh"
export CORVANE_BROWSER_LAUNCH="$bin"
echo "run-local: account site $account, authentication service $auth"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop here: run it on a virtual display of its own.
  echo "run-local: no display; running on Xvfb (scripts/session-run.sh)"
  scripts/session-run.sh "$bin" "$@"
else
  "$bin" "$@"
fi
