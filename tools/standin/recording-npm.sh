#!/bin/sh
# Recording stand-in for npm, for the checks of the Makefile's npm step (no
# registry is reached). Each call appends its arguments as one line to
# $CORVANE_NPM_LOG; `npm ci` lays out an empty node_modules as a real one would
# (the old folder removed first), and nothing else does anything.
printf '%s\n' "$*" >>"$CORVANE_NPM_LOG"
if [ "${1:-}" = ci ]; then
  rm -rf node_modules
  mkdir node_modules
fi
exit 0
