#!/bin/sh
# Simulated browser for sign-in tests, used as the system opener:
#   export CORVANE_OPENER=<this script>
#   CORVANE_BROWSER_LAUNCH  the program to launch with the callback URL, as the
#                           desktop does for a corvane:// link (a second launch)
#   CORVANE_OPENER_LOG      optional: each call appends its arguments as one line
#   CORVANE_BROWSER_LOG     optional: each callback URL is appended as one line
# For a relay start address (…/auth/relay/start?…) it asks the account site for
# the page, takes the callback URL from its redirect, and launches the program
# with it without waiting for it, like a browser. Other targets are only
# recorded. Exits 0 unless the account site could not be asked.
target="$1"
if [ -n "${CORVANE_OPENER_LOG:-}" ]; then
  printf '%s\n' "$*" >>"$CORVANE_OPENER_LOG"
fi
case "$target" in
  *"/auth/relay/start?"*) ;;
  *) exit 0 ;;
esac
callback=$(node -e '
  fetch(process.argv[1], { redirect: "manual", signal: AbortSignal.timeout(10000) })
    .then((r) => {
      const to = r.headers.get("location");
      if (!to) process.exit(4);
      process.stdout.write(to);
    })
    .catch(() => process.exit(3));
' "$target") || exit $?
if [ -n "${CORVANE_BROWSER_LOG:-}" ]; then
  printf '%s\n' "$callback" >>"$CORVANE_BROWSER_LOG"
fi
if [ -n "${CORVANE_BROWSER_LAUNCH:-}" ]; then
  "$CORVANE_BROWSER_LAUNCH" "$callback" </dev/null >/dev/null 2>&1 &
fi
exit 0
