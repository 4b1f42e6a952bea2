#!/bin/sh
# Stand-in desktop for the launcher's system opener: installs downloaded
# stand-in installers, records product URL opens, and leaves sign-in pages to
# the simulated browser (browser-opener.sh beside it).
#   export CORVANE_OPENER=<this script>
#   CORVANE_OPENER_LOG    optional: each call appends its arguments as one line
#   CORVANE_INSTALL_LOG   optional: each install appends "<bundle id> <version> <arch>"
#   CORVANE_PRODUCT_LOG   optional: each product URL (corvane-<product>://…) is appended
#   CORVANE_INSTALL_GATE  optional: while this file exists, an installer that was
#                         started has not finished: its desktop entry (and its line
#                         in CORVANE_INSTALL_LOG) comes once the file is removed
#                         (not when its folder is removed with it)
#   CORVANE_BROWSER_*     as browser-opener.sh reads them
# A file that begins with the stand-in installer head (release-catalogue.mjs)
# is "installed" the way a desktop knows applications: its desktop entry
# <bundle id>.desktop is written into $XDG_DATA_HOME/applications (default
# ~/.local/share/applications), which is where the launcher looks.
target="$1"
here=$(cd "$(dirname "$0")" && pwd)

if [ -f "$target" ] && [ "$(head -c 30 "$target")" = "#corvane-standin-installer v1" ]; then
  if [ -n "${CORVANE_OPENER_LOG:-}" ]; then printf '%s\n' "$*" >>"$CORVANE_OPENER_LOG"; fi
  field() { head -n 8 "$target" | sed -n "s/^$1: //p" | head -n 1; }
  bundle=$(field bundle-id)
  name=$(field name)
  scheme=$(field scheme)
  version=$(field version)
  arch=$(field arch)
  case "$bundle" in
    ''|*/*|.*) echo "desktop-opener: bad bundle id in $target" >&2; exit 2 ;;
  esac
  apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  place() {
    mkdir -p "$apps"
    tmp="$apps/.$bundle.desktop.tmp"
    cat >"$tmp" <<EOF
[Desktop Entry]
Type=Application
Name=$name
Exec=/bin/true %u
MimeType=x-scheme-handler/$scheme;
X-Corvane-Version=$version
X-Corvane-Arch=$arch
EOF
    mv "$tmp" "$apps/$bundle.desktop"
    if [ -n "${CORVANE_INSTALL_LOG:-}" ]; then printf '%s %s %s\n' "$bundle" "$version" "$arch" >>"$CORVANE_INSTALL_LOG"; fi
  }
  gate="${CORVANE_INSTALL_GATE:-}"
  if [ -n "$gate" ] && [ -e "$gate" ]; then
    # The installer goes on after the opener has returned, as a real one does. It
    # gives up when the gate's folder goes away with the test, or after ten minutes.
    (
      i=0
      while [ -e "$gate" ] && [ "$i" -lt 6000 ]; do sleep 0.1; i=$((i + 1)); done
      if [ ! -e "$gate" ] && [ -d "$(dirname "$gate")" ]; then place; fi
    ) </dev/null >/dev/null 2>&1 &
    exit 0
  fi
  place
  exit 0
fi

case "$target" in
  corvane-*://*)
    if [ -n "${CORVANE_OPENER_LOG:-}" ]; then printf '%s\n' "$*" >>"$CORVANE_OPENER_LOG"; fi
    if [ -n "${CORVANE_PRODUCT_LOG:-}" ]; then printf '%s\n' "$target" >>"$CORVANE_PRODUCT_LOG"; fi
    exit 0
    ;;
esac

# Everything else (the relay start page above all) goes to the simulated
# browser, which records the call itself.
exec "$here/browser-opener.sh" "$@"
