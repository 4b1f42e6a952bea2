#!/usr/bin/env bash
# `make install` lays out the program, its resources, the Bridge, the tray icons and
# the desktop entry that registers the corvane URL scheme.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/corvane-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/corvane-launcher \
         share/corvane-launcher/resources/bridge/Corvane.Bridge \
         share/corvane-launcher/icons/tray/tray-gray.png \
         share/corvane-launcher/icons/tray/tray-green.png \
         share/icons/hicolor/512x512/apps/corvane-launcher.png; do
  [ -f "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
entry=$(ls "$prefix"/share/applications/*.desktop)
grep -qx 'MimeType=x-scheme-handler/corvane;' "$entry" || { echo "no corvane scheme in $entry"; fail=1; }
grep -q '^Exec=corvane-launcher %u$' "$entry" || { echo "no URL argument in $entry"; fail=1; }
[ "$fail" = 0 ] && echo "install layout: 1 passed, 0 failed" || { echo "install layout: 0 passed, 1 failed"; exit 1; }
