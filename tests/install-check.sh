#!/usr/bin/env bash
# `make install` lays out the program, its resources, the Bridge, the tray icons and
# the desktop entry that registers the corvane URL scheme. The entry's Exec names the
# installed program by its full path, as GLib reads it back for prefixes that need
# quoting, and the applications folder's MIME cache is current (none in a DESTDIR staging).
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/corvane-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
no() { echo "FAIL ($case): $*"; ok=0; }

# The program GIO starts for the entry: the first word of Exec, unescaped and unquoted as GLib does at a
# launch. GLib loads no entry whose program it cannot find.
executable() {
  /usr/bin/python3 -c 'import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
try:
    print(GLib.shell_parse_argv(Gio.DesktopAppInfo.new_from_filename(sys.argv[1]).get_commandline())[1][0])
except TypeError:
    print("(not loaded)")' "$1"
}

# case | prefix | DESTDIR | the Exec line, where GLib cannot read it back
# (GLib looks for a program named with "%%" as it is written, so no "%" in a prefix opens through GIO;
# the format's own escape is still the one written.)
cases=(
  "plain|$work/plain||"
  "a space|$work/with space/.local||"
  "shell characters|$work/a\$b\"c\`d'f&g(h)~||"
  "a percent sign|$work/50%||Exec=$work/50%%/bin/corvane-launcher %u"
  "DESTDIR staging|/usr/local|$work/stage|Exec=/usr/local/bin/corvane-launcher %u"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case prefix destdir exec <<<"$row"
  ok=1
  DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1 || { no "$(cat "$work/log")"; }
  root="$destdir$prefix"
  for f in bin/corvane-launcher \
           share/corvane-launcher/resources/bridge/Corvane.Bridge \
           share/corvane-launcher/icons/tray/tray-gray.png \
           share/corvane-launcher/icons/tray/tray-green.png \
           share/icons/hicolor/512x512/apps/corvane-launcher.png; do
    [ -f "$root/$f" ] || no "missing: $f"
  done
  entry=$(ls "$root"/share/applications/*.desktop 2>/dev/null | head -1)
  if [ -z "$entry" ]; then
    no "no desktop entry"
  else
    grep -qx 'MimeType=x-scheme-handler/corvane;' "$entry" || no "no corvane scheme in $entry"
    grep -q '^Exec=.* %u$' "$entry" || no "no URL argument in $entry"
    desktop-file-validate "$entry" >"$work/validate" 2>&1 || no "desktop-file-validate: $(cat "$work/validate")"
    if [ -n "$exec" ]; then
      grep -qxF "$exec" "$entry" || no "the entry has $(grep '^Exec=' "$entry")"
    else
      got=$(executable "$entry")
      [ "$got" = "$prefix/bin/corvane-launcher" ] || no "Exec names '$got': $(grep '^Exec=' "$entry")"
    fi
    if [ -z "$destdir" ]; then
      grep -q '^x-scheme-handler/corvane=' "$root/share/applications/mimeinfo.cache" 2>/dev/null ||
        no "mimeinfo.cache does not name the corvane scheme's handler"
    else
      [ ! -e "$root/share/applications/mimeinfo.cache" ] || no "a DESTDIR staging got a mimeinfo.cache"
    fi
  fi
  [ "$ok" = 1 ] && passed=$((passed + 1)) || failed=$((failed + 1))
  rm -rf "${root:?}"
done
echo "install layout: $passed passed, $failed failed"
[ "$failed" = 0 ]
