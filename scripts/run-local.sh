#!/usr/bin/env bash
# Starts the built launcher against the local stand-ins of the maker's
# services, so the whole road can be tried without them:
#   - the account site and the hosted authentication service on 127.0.0.1,
#     and a simulated browser (a sign-in walks the relay and comes back through
#     a second launch, as the desktop would do it);
#   - the downloads site (HTTPS with a throw-away authority made here) serving
#     tools/standin/releases.json, reached as https://downloads.<root domain>
#     through a loopback CONNECT proxy;
#   - an installing desktop opener: a downloaded stand-in installer places the
#     product's desktop entry in this run's own XDG data folder, so the card
#     turns "Installed"; opening a product is printed here.
# The web view is pointed at the proxy and the authority only because the
# launcher is started with --local-standins (it reads CORVANE_STANDIN_PROXY and
# CORVANE_STANDIN_CERTS under that flag or --automation, never otherwise); the
# native downloads use HTTPS_PROXY and SSL_CERT_FILE, as anywhere. Everything,
# installs included, is forgotten when the launcher quits.
#
#   scripts/run-local.sh [build-folder] [launcher arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
bin="$PWD/$build/bin/corvane-launcher"
[ -x "$bin" ] || { echo "run-local: $bin is not built (make build)" >&2; exit 1; }
root_domain=$(sed -n 's/^CORVANE_ROOT_DOMAIN:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
rdns_prefix=$(sed -n 's/^CORVANE_RDNS_PREFIX:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
root_domain=${root_domain:-corvane.ai}
rdns_prefix=${rdns_prefix:-com.corvane.ai.}

tmp=$(mktemp -d /tmp/corvane-run.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

start_standin() {  # name script [args...] -> port on stdout
  local name=$1 script=$2
  shift 2
  node "tools/standin/$script" --port-file "$tmp/$name.port" "$@" >"$tmp/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$tmp/$name.port" ] && break; sleep 0.05; done
  [ -s "$tmp/$name.port" ] || { echo "run-local: the $name stand-in did not start" >&2; cat "$tmp/$name.log" >&2; exit 1; }
  cat "$tmp/$name.port"
}

account="http://127.0.0.1:$(start_standin account account_site.mjs)"
auth="http://127.0.0.1:$(start_standin auth auth_service.mjs)"
# The account site's sign-in records point at the stand-in authentication service.
node -e 'fetch(process.argv[1] + "/_standin/config", { method: "POST", body: JSON.stringify({ supabase_url: process.argv[2] }) })
  .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))' "$account" "$auth"

downloads_host="downloads.$root_domain"
tools/standin/make-test-certs.sh "$tmp/certs" "$downloads_host"
site_port=$(start_standin downloads downloads-site.mjs --cert "$tmp/certs/server.pem" --key "$tmp/certs/server-key.pem" \
  --releases "$PWD/tools/standin/releases.json" --root-domain "$root_domain" --rdns-prefix "$rdns_prefix")
proxy="http://127.0.0.1:$(start_standin proxy connect-proxy.mjs --https-target "$site_port")"

mkdir -p "$tmp/data" "$tmp/downloads"
touch "$tmp/products.log" "$tmp/installs.log"
tail -n0 -F --pid=$$ "$tmp/installs.log" 2>/dev/null | sed -u 's/^/run-local: installed /' &
pids+=($!)
tail -n0 -F --pid=$$ "$tmp/products.log" 2>/dev/null | sed -u 's/^/run-local: the desktop would start /' &
pids+=($!)

export CORVANE_ACCOUNT_URL="$account"
export CORVANE_OPENER="$PWD/tools/standin/desktop-opener.sh"
export CORVANE_BROWSER_LAUNCH="$bin"
export CORVANE_INSTALL_LOG="$tmp/installs.log" CORVANE_PRODUCT_LOG="$tmp/products.log"
export CORVANE_STANDIN_PROXY="$proxy" CORVANE_STANDIN_CERTS="$tmp/certs/server.pem"
export SSL_CERT_FILE="$tmp/certs/ca.pem" HTTPS_PROXY="$proxy"
unset https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy
export XDG_DATA_HOME="$tmp/data" TMPDIR="$tmp/downloads"
echo "run-local: account site $account, authentication service $auth"
echo "run-local: downloads site https://$downloads_host (127.0.0.1:$site_port) through the proxy $proxy"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop here: run it on a virtual display of its own.
  echo "run-local: no display; running on Xvfb (scripts/session-run.sh)"
  scripts/session-run.sh "$bin" --local-standins "$@"
else
  "$bin" --local-standins "$@"
fi
