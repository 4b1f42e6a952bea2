#!/usr/bin/env bash
# Download and checksum bench over loopback HTTPS: a 1 GiB artifact from the
# stand-in downloads site through the stand-in proxy, fetched by our client and
# by the curl command line on the same URL in the same run; the file's SHA-256
# by the checksum command beside `openssl speed -evp sha256`; the launcher
# side's peak memory for a small and the large download (flat memory: the two
# stay close).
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
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
verdict() { awk -v r="$1" -v min="$2" 'BEGIN { print (r >= min) ? "within budget" : "OUTSIDE BUDGET" }'; }
rounds=${ROUNDS:-3}

# Warm-up and the small download for the memory comparison.
small_out=$("$driver" download "https://$host/bytes/$small" "$proxy_port" "$small" small.bin)
small_rss=$(awk '/peak_rss_kib/ { print $2 }' <<<"$small_out")
rm -f "$TMPDIR/small.bin"

# curl and the launcher's download alternate, so both see the same machine.
curl_times=() ours_times=()
for _ in $(seq "$rounds"); do
  t0=$(now)
  curl -sS --fail --cacert "$SSL_CERT_FILE" -x "http://127.0.0.1:$proxy_port" -o "$TMPDIR/curl.bin" "$url"
  t1=$(now)
  curl_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  rm -f "$TMPDIR/curl.bin"

  rm -f "$TMPDIR/artifact.bin"
  t0=$(now)
  out=$("$driver" download "$url" "$proxy_port" "$size" artifact.bin)
  t1=$(now)
  ours_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
done
curl_s=$(printf '%s\n' "${curl_times[@]}" | median)
ours_s=$(printf '%s\n' "${ours_times[@]}" | median)
big_rss=$(awk '/peak_rss_kib/ { print $2 }' <<<"$out")
events=$(awk '/^events/ { print $2 }' <<<"$out")
file="$TMPDIR/artifact.bin"
[ "$(stat -c %s "$file")" = "$size" ] || { echo "download_bench: wrong size" >&2; exit 1; }

# SHA-256 of the file from the page cache (read once before), through the
# command's own body, beside OpenSSL's own speed on 1 MiB blocks in memory;
# both in wall-clock time (-elapsed: openssl counts CPU time otherwise), and
# both timed around the hashing alone: openssl times its loop, the driver its
# verify_checksum call, so neither counts its process start-up. Both run on the
# cores this script is given (taskset), the digest on one thread in each.
expected=$(sha256sum "$file" | cut -d' ' -f1)
openssl_rates=() sha_times=()
for _ in $(seq "$rounds"); do
  # "sha256  <16 B> ... <1048576 B>" in 1000s of bytes per second; the last column is 1 MiB blocks.
  openssl_rates+=("$(openssl speed -elapsed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null |
    awk '/^(sha256|SHA256|SHA2-256)[ \t]/ { v = $NF; sub(/k$/, "", v); print v * 1000 }' | tail -1)")
  sha_times+=("$("$driver" verify "$file" "$expected" | awk '/^seconds/ { print $2 }')")
done
openssl_bps=$(printf '%s\n' "${openssl_rates[@]}" | median)
sha_s=$(printf '%s\n' "${sha_times[@]}" | median)
ours_bps=$(awk -v b="$size" -v s="$sha_s" 'BEGIN { print b / s }')

dl_ratio=$(ratio "$curl_s" "$ours_s")
sha_ratio=$(ratio "$ours_bps" "$openssl_bps")
echo "download of $size bytes over loopback HTTPS through the proxy (median of $rounds alternating rounds)"
echo "  curl command line: $(rate "$size" "$curl_s")"
echo "  launcher:          $(rate "$size" "$ours_s")  ($events progress events)  ${dl_ratio}x curl, budget at least 1.00x: $(verdict "$dl_ratio" 1.0)"
echo "  launcher peak memory: ${small_rss} KiB for $((small / 1048576)) MiB, ${big_rss} KiB for $((size / 1048576)) MiB (flat: the two stay close)"
echo "sha-256 of the file from the page cache (median of $rounds rounds)"
echo "  openssl speed -evp sha256, 1 MiB blocks: $(awk -v b="$openssl_bps" 'BEGIN { printf "%.1f MiB/s", b / 1048576 }')"
echo "  launcher verify_checksum:                $(awk -v b="$ours_bps" 'BEGIN { printf "%.1f MiB/s", b / 1048576 }')  ${sha_ratio}x openssl, budget at least 0.85x: $(verdict "$sha_ratio" 0.85)"
