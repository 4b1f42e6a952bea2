#!/usr/bin/env bash
# Download and checksum bench over loopback HTTPS: a 1 GiB artifact from the
# stand-in downloads site through the stand-in proxy, fetched by our client and
# by the curl command line on the same URL in the same run; the file's SHA-256
# by our streaming hash and by sha256sum; the launcher side's peak memory for a
# small and the large download (flat memory: the two stay close).
# Use: bench/download_bench.sh [build dir]   (SIZE=<bytes> to change the size)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${SIZE:-1073741824}
small=$((64 * 1024 * 1024))
core="$root/apps/launcher/core"
gen="$build/apps/launcher/core/generated"

work=$(mktemp -d /tmp/corvane-download-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

driver="$build/bin/corvane-download-bench"
if [ ! -x "$driver" ]; then
  # Not built as a target in this tree: build it against the core's libraries.
  cmake --build "$build" --target corvane_core >/dev/null
  driver="$work/corvane-download-bench"
  c++ -std=c++23 -O2 -I"$core" -I"$gen" "$root/bench/download_driver.cpp" -o "$driver" \
    "$build/apps/launcher/core/libcorvane_core.a" "$build/apps/launcher/core/libcorvane_platform.a" \
    "$build/apps/launcher/core/libcorvane_lib.a" -lcurl -lcrypto -lidn2 -lpthread
fi

root_domain=$(sed -n 's/.*kRootDomain = "\(.*\)";/\1/p' "$gen/build_config.h")
host="downloads.$root_domain"
"$root/tools/standin/make-test-certs.sh" "$work/certs" "$host"
node "$root/tools/standin/downloads-site.mjs" --port-file "$work/site.port" \
  --cert "$work/certs/server.pem" --key "$work/certs/server-key.pem" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/site.port" ] && break; sleep 0.05; done
node "$root/tools/standin/connect-proxy.mjs" --port-file "$work/proxy.port" --https-target "$(cat "$work/site.port")" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/proxy.port" ] && break; sleep 0.05; done
proxy_port=$(cat "$work/proxy.port")
url="https://$host/bytes/$size"
export SSL_CERT_FILE="$work/certs/ca.pem" TMPDIR="$work/dl"
mkdir -p "$TMPDIR"

now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f MiB/s", b / s / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Warm-up and the small download for the memory comparison.
small_out=$("$driver" download "https://$host/bytes/$small" "$proxy_port" "$small" small.bin)
small_rss=$(awk '/peak_rss_kib/ { print $2 }' <<<"$small_out")
rm -f "$TMPDIR/small.bin"

t0=$(now)
curl -sS --fail --cacert "$SSL_CERT_FILE" -x "http://127.0.0.1:$proxy_port" -o "$TMPDIR/curl.bin" "$url"
t1=$(now)
curl_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
rm -f "$TMPDIR/curl.bin"

t0=$(now)
out=$("$driver" download "$url" "$proxy_port" "$size" artifact.bin)
t1=$(now)
ours_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
big_rss=$(awk '/peak_rss_kib/ { print $2 }' <<<"$out")
events=$(awk '/^events/ { print $2 }' <<<"$out")
file="$TMPDIR/artifact.bin"
[ "$(stat -c %s "$file")" = "$size" ] || { echo "download_bench: wrong size" >&2; exit 1; }

sync
t0=$(now)
theirs_hash=$(sha256sum "$file" | cut -d' ' -f1)
t1=$(now)
sha_theirs_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
t0=$(now)
ours_out=$("$driver" sha256 "$file")
t1=$(now)
sha_ours_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
ours_hash=$(head -1 <<<"$ours_out" | cut -d' ' -f1)
[ "$ours_hash" = "$theirs_hash" ] || { echo "download_bench: digests differ" >&2; exit 1; }

dl_ratio=$(ratio "$curl_s" "$ours_s")
sha_ratio=$(ratio "$sha_theirs_s" "$sha_ours_s")
verdict() { awk -v r="$1" -v min="$2" 'BEGIN { print (r >= min) ? "within budget" : "OUTSIDE BUDGET" }'; }
echo "download of $size bytes over loopback HTTPS through the proxy"
echo "  curl:      $(rate "$size" "$curl_s")"
echo "  launcher:  $(rate "$size" "$ours_s")  ($events progress events)  ${dl_ratio}x curl, budget 0.90x: $(verdict "$dl_ratio" 0.9)"
echo "sha-256 of the file"
echo "  sha256sum: $(rate "$size" "$sha_theirs_s")"
echo "  launcher:  $(rate "$size" "$sha_ours_s")  ${sha_ratio}x sha256sum, budget 0.95x: $(verdict "$sha_ratio" 0.95)"
echo "launcher peak memory: ${small_rss} KiB for $((small / 1048576)) MiB, ${big_rss} KiB for $((size / 1048576)) MiB"
