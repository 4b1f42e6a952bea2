#!/bin/sh
# Recording stand-in for the system opener (xdg-open).
# Use: export CORVANE_OPENER=<this script> CORVANE_OPENER_LOG=<file>; each call
# appends its arguments, separated by blanks, as one line to that file.
# CORVANE_OPENER_EXIT sets the exit status (default 0), to test opener failures.
if [ -n "${CORVANE_OPENER_LOG:-}" ]; then
  printf '%s\n' "$*" >>"$CORVANE_OPENER_LOG"
fi
exit "${CORVANE_OPENER_EXIT:-0}"
