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
# installs included, is forgotten when the launcher quits, and every stand-in
# started here is stopped then, however the launcher ends (the tray's Quit,
# Ctrl-C here, a signal to this script, or a crash). So is every Bridge the
# launcher started: an installed launcher leaves its Bridges running when it
# quits, but a Bridge of this run would outlive its home folder and answer the
# next run as if a product were running.
#
#   scripts/run-local.sh [build-folder] [launcher arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
[ -d "$build" ] && build=$(cd "$build" && pwd)
bin="$build/bin/corvane-launcher"
[ -x "$bin" ] || { echo "run-local: $bin is not built (make build)" >&2; exit 1; }
root_domain=$(sed -n 's/^CORVANE_ROOT_DOMAIN:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
rdns_prefix=$(sed -n 's/^CORVANE_RDNS_PREFIX:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
root_domain=${root_domain:-corvane.ai}
rdns_prefix=${rdns_prefix:-com.corvane.ai.}

tmp=$(mktemp -d /tmp/corvane-run.XXXXXX)
pids=()      # the stand-ins and log followers, stopped at the end
runner=""    # the launcher (or the virtual desktop session it runs in)
# Every process the launcher started is marked with this run's folder in its
# environment: the ones still running once it has ended (its Bridges above all).
mark="CORVANE_RUN_LOCAL=$tmp"
# (grep says 2 for the processes that went away while it read: not a failure.)
marked() { { grep -lsxzF -- "$mark" /proc/[0-9]*/environ 2>/dev/null || true; } | cut -d/ -f3; }
stop_marked() {
  local left
  left=$(marked)
  [ -n "$left" ] || return 0
  # shellcheck disable=SC2086 # one id per word
  kill -TERM $left 2>/dev/null || true
  for _ in $(seq 100); do
    left=$(marked)
    [ -n "$left" ] || return 0
    sleep 0.05
  done
  # shellcheck disable=SC2086
  kill -KILL $left 2>/dev/null || true
}
cleanup() {
  # Once begun, the cleanup finishes: a second Ctrl-C (or a signal from
  # whatever started this script) must not leave half of the run behind.
  trap - EXIT
  trap '' INT TERM HUP
  # The launcher first, as its tray's Quit would end it, so it can finish in order.
  if [ -s "$tmp/launcher.pid" ]; then kill -TERM "$(cat "$tmp/launcher.pid")" 2>/dev/null || true; fi
  if [ -n "$runner" ]; then wait "$runner" 2>/dev/null || true; fi
  stop_marked
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

start_standin() {  # name script [args...]; its port lands in $tmp/<name>.port
  local name=$1 script=$2
  shift 2
  node "tools/standin/$script" --port-file "$tmp/$name.port" "$@" >"$tmp/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$tmp/$name.port" ] && break; sleep 0.05; done
  [ -s "$tmp/$name.port" ] || { echo "run-local: the $name stand-in did not start" >&2; cat "$tmp/$name.log" >&2; exit 1; }
}
port_of() { cat "$tmp/$1.port"; }

start_standin account account_site.mjs
start_standin auth auth_service.mjs
account="http://127.0.0.1:$(port_of account)"
auth="http://127.0.0.1:$(port_of auth)"
# The account site's sign-in records point at the stand-in authentication
# service; its answer names the account a sign-in gets.
email=$(node -e 'fetch(process.argv[1] + "/_standin/config", { method: "POST", body: JSON.stringify({ supabase_url: process.argv[2] }) })
  .then((r) => (r.ok ? r.json() : Promise.reject(new Error(r.status))))
  .then((c) => console.log(c.email ?? ""), () => process.exit(1))' "$account" "$auth")

downloads_host="downloads.$root_domain"
tools/standin/make-test-certs.sh "$tmp/certs" "$downloads_host"
start_standin downloads downloads-site.mjs --cert "$tmp/certs/server.pem" --key "$tmp/certs/server-key.pem" \
  --releases "$PWD/tools/standin/releases.json" --root-domain "$root_domain" --rdns-prefix "$rdns_prefix"
start_standin proxy connect-proxy.mjs --https-target "$(port_of downloads)"
proxy="http://127.0.0.1:$(port_of proxy)"

mkdir -p "$tmp/data"
mkdir -m 0700 "$tmp/downloads"
touch "$tmp/products.log" "$tmp/installs.log"
tail -n0 -F "$tmp/installs.log" 2>/dev/null | sed -u 's/^/run-local: installed /' &
pids+=($!)
tail -n0 -F "$tmp/products.log" 2>/dev/null | sed -u 's/^/run-local: the desktop would start /' &
pids+=($!)

export CORVANE_ACCOUNT_URL="$account"
export CORVANE_OPENER="$PWD/tools/standin/desktop-opener.sh"
export CORVANE_BROWSER_LAUNCH="$bin"
export CORVANE_INSTALL_LOG="$tmp/installs.log" CORVANE_PRODUCT_LOG="$tmp/products.log"
export CORVANE_STANDIN_PROXY="$proxy" CORVANE_STANDIN_CERTS="$tmp/certs/server.pem"
export SSL_CERT_FILE="$tmp/certs/ca.pem" HTTPS_PROXY="$proxy"
unset https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy
export XDG_DATA_HOME="$tmp/data" TMPDIR="$tmp/downloads"

# The launcher runs in the background of this script, so that a signal here
# reaches the cleanup at once; it writes its own pid (the shell execs it). It
# carries the run's mark, and its installs go to this run's data folder also
# inside a session of its own (which has its own XDG folders).
launch='echo $$ >"$0"; exec "$@"'
launcher=(env "$mark" XDG_DATA_HOME="$tmp/data" "$bin" --local-standins "$@")
no_display=false
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  no_display=true
  # A session of its own, so that Ctrl-C here does not end its bus and display
  # under the launcher: the cleanup quits the launcher, which then ends them.
  # The session's bus and the services it starts say what they do on their
  # standard output and error; that goes to a file, and only the launcher speaks
  # here (through descriptors 3 and 4).
  setsid scripts/session-run.sh sh -c "$launch >&4 2>&3 3>&- 4>&-" "$tmp/launcher.pid" "${launcher[@]}" \
    3>&2 4>&1 >>"$tmp/session.log" 2>&1 &
else
  sh -c "$launch" "$tmp/launcher.pid" "${launcher[@]}" &
fi
runner=$!

cat <<EOF
run-local: the launcher runs against stand-ins of the maker's services on 127.0.0.1:
run-local:   account site $account, authentication service $auth,
run-local:   downloads site https://$downloads_host (127.0.0.1:$(port_of downloads)) through the proxy $proxy.
run-local: Sign in: press "Sign in with Corvane" in the window. A simulated browser walks the stand-in
run-local:   account site, which signs you in as ${email:-its test user} (no password), and comes back to the launcher.
run-local: Installs: a product's Install downloads a stand-in installer into $tmp/downloads; "installing" it
run-local:   writes the product's desktop entry into $tmp/data/applications. All of it is forgotten at the end.
EOF
if $no_display; then
  echo "run-local: there is no display here: the window runs on a virtual display (Xvfb) that nobody can see."
  echo "run-local:   What that desktop session's own services say goes to $tmp/session.log."
fi
echo "run-local: Quit: the tray's Quit, or Ctrl-C here. Either quits in order and stops every stand-in and Bridge."

status=0
wait "$runner" || status=$?
runner=""
if [ ! -s "$tmp/launcher.pid" ] && [ -s "$tmp/session.log" ]; then
  # The session ended before the launcher ran: what it said is the reason.
  echo "run-local: the virtual desktop session did not start the launcher:" >&2
  cat "$tmp/session.log" >&2
fi
rm -f "$tmp/launcher.pid"  # it has ended: its id is no longer ours to signal
exit "$status"
