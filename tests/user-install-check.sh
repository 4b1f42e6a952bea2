#!/usr/bin/env bash
# An install by a user who is not root, as a desktop then meets it: `make install PREFIX=<folder>` run by
# nobody (uid 65534) from the build folder root made, then GIO knows the launcher as the corvane URL
# scheme's handler, the installed program finds its tray icons under that prefix, and a sign-in callback
# opened through `gio open` reaches the running launcher (the second launch hands it over). The prefix is
# the README's ~/.local, not on PATH. Everything of the user's runs on a display and a session bus of its own.
#   tests/user-install-check.sh <build folder>   (CORVANE_KEEP=1 keeps its work folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
user=65534
as_user() { setpriv --reuid "$user" --regid "$user" --clear-groups "$@"; }

if [ "${2:-}" = --session ]; then
  # The user's half, on the user's own session bus (dbus-run-session).
  prefix=$3 accounts=$4
  fail=0
  no() { echo "FAIL: $*"; fail=1; }
  entry=$(ls "$prefix"/share/applications/*.desktop)
  id=$(basename "$entry")
  # GIO and xdg-mime, as they read the prefix alone.
  named=$(XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share" gio mime x-scheme-handler/corvane 2>&1 || true)
  [[ "$(head -1 <<<"$named")" == "Default application for "*": $id" ]] || no "gio mime does not name $id: $named"
  named=$(XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share" xdg-mime query default x-scheme-handler/corvane 2>&1 || true)
  [ "$named" = "$id" ] || no "xdg-mime names '$named', not $id"

  # The installed program running, and a callback link opened through GIO.
  node "$root/tests/user-install-gio.mjs" "$prefix" "$accounts" "$WORK" || fail=1
  exit "$fail"
fi

if [ "$(id -u)" != 0 ]; then echo "skipped: acting as another user needs root"; exit 77; fi
if ! as_user test -r "$build/cmake_install.cmake"; then echo "skipped: uid $user cannot read $build"; exit 77; fi

work=$(mktemp -d /tmp/corvane-user-install.XXXXXX)
chmod 0755 "$work"
home="$work/home"
prefix="$home/.local"
mkdir -m 0700 "$home" "$work/run"
chown "$user:$user" "$home" "$work/run"
mkdir "$work/user"
chown "$user:$user" "$work/user"
cleanup() {
  for p in ${xvfb:-} ${site:-}; do kill "$p" 2>/dev/null || true; done
  [ -n "${CORVANE_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
fail=0

# CMake records what it installed in the build folder, which is root's: in a mount namespace of this
# test's own, the record is a file the user may write. Nothing else of the build is writable to them.
[ -e "$build/install_manifest.txt" ] || : >"$build/install_manifest.txt"
: >"$work/manifest"
chown "$user:$user" "$work/manifest"
if ! unshare --mount --propagation private sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' _ \
    "$work/manifest" "$build/install_manifest.txt" \
    setpriv --reuid "$user" --regid "$user" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" make -C "$root" install BUILD="$build" PREFIX='~/.local' \
    >"$work/install.log" 2>&1; then
  echo "FAIL: make install PREFIX=~/.local as uid $user:"; cat "$work/install.log"
  echo "user install: 0 passed, 1 failed"; exit 1
fi

# The installed entry names the installed program by its full path and passes the format's own check.
entry=$(ls "$prefix"/share/applications/*.desktop)
grep -qxF "Exec=$prefix/bin/corvane-launcher %u" "$entry" || { echo "FAIL: $(grep ^Exec= "$entry")"; fail=1; }
desktop-file-validate "$entry" || { echo "FAIL: desktop-file-validate $entry"; fail=1; }
[ -f "$prefix/share/applications/mimeinfo.cache" ] || { echo "FAIL: no mimeinfo.cache in $prefix/share/applications"; fail=1; }

# The account site that the callback's redeem reaches.
node "$root/tools/standin/account_site.mjs" --port-file "$work/site.port" >/dev/null 2>&1 &
site=$!
# The user's own display.
as_user Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/user/display" >"$work/user/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1200); do
  [ -s "$work/site.port" ] && grep -q '^[0-9][0-9]*$' "$work/user/display" 2>/dev/null && break
  sleep 0.05
done
grep -q '^[0-9][0-9]*$' "$work/user/display" || { echo "FAIL: Xvfb gave no display"; cat "$work/user/xvfb.log"; exit 1; }

as_user env -i PATH=/usr/bin:/bin HOME="$home" WORK="$work/user" DISPLAY=":$(cat "$work/user/display")" \
  XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  dbus-run-session -- "$0" "$build" --session "$prefix" "http://127.0.0.1:$(cat "$work/site.port")" || fail=1

[ "$fail" = 0 ] && echo "user install: 1 passed, 0 failed" || { echo "user install: 0 passed, 1 failed"; exit 1; }
