#!/usr/bin/env bash
# The benchmarks (make bench): start-up, memory and command round trip of the
# launcher, idle cost, the main loop during a checksum, during the largest
# replies and a burst of page messages, during a wrongly typed argument at the
# page-message bound and during four fast downloads, the folder chain rule
# with a group-writable HOME, then the download and checksum bench. Each
# figure is printed beside its yardstick from the same run and its budget.
# Speed is measured here only, never in the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d /tmp/corvane-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The bare WebKitGTK window the launcher's start-up is compared with.
c++ -std=c++17 -O2 "$root/bench/startup/bare_webview.cpp" -o "$work/bare-webview" \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

# The React floor: one line rendered by React, built by the project's own Vite.
CORVANE_FLOOR_OUT="$work/floor" "$root/node_modules/.bin/vite" build \
  --config "$root/bench/startup/floor/vite.config.ts" --logLevel warn

echo "== start-up, memory and command round trip"
CORVANE_LAUNCHER_BIN="$build/bin/corvane-launcher" \
  "$root/scripts/session-run.sh" node "$root/bench/startup/startup.bench.mjs" "$work/bare-webview" "$work/floor" \
  2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)

echo "== idle"
CORVANE_LAUNCHER_BIN="$build/bin/corvane-launcher" \
  "$root/scripts/session-run.sh" node "$root/bench/idle.bench.mjs" "$work/bare-webview" 2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)

CORVANE_LAUNCHER_BIN="$build/bin/corvane-launcher" "$root/scripts/session-run.sh" node "$root/bench/dashboard.bench.mjs" "$work/bare-webview" 2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)
echo "== main loop during a checksum"
CORVANE_LAUNCHER_BIN="$build/bin/corvane-launcher" \
  "$root/scripts/session-run.sh" node "$root/bench/checksum_stall.bench.mjs" 2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)

echo "== main loop during the largest replies"
CORVANE_LAUNCHER_BIN="$build/bin/corvane-launcher" \
  "$root/scripts/session-run.sh" node "$root/bench/large_replies.bench.mjs" 2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)

echo "== main loop during a wrongly typed argument at the page-message bound"
CORVANE_LAUNCHER_BIN="$build/bin/corvane-launcher" \
  "$root/scripts/session-run.sh" node "$root/bench/wrong_argument.bench.mjs" 2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)

echo "== main loop during four fast downloads"
CORVANE_LAUNCHER_BIN="$build/bin/corvane-launcher" \
  "$root/scripts/session-run.sh" node "$root/bench/fast_downloads.bench.mjs" 2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)

echo "== the folder chain rule with a group-writable HOME"
c++ -std=c++23 -O2 -I"$root/apps/launcher/core" "$root/bench/group_check.cpp" \
  "$root/apps/launcher/core/lib/folder_chain.cpp" -o "$work/group-check"
"$work/group-check"

echo "== program size"
strip -o "$work/corvane-launcher.stripped" "$build/bin/corvane-launcher"
size=$(stat -c %s "$work/corvane-launcher.stripped")
echo "stripped launcher with the embedded pages: $((size / 1024)) KiB ($(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1048576 }') MiB)"

if [ -x "$root/bench/download_bench.sh" ]; then
  echo "== download and checksum"
  "$root/bench/download_bench.sh" "$build"
fi
