#!/usr/bin/env bash
# Every test layer, through CTest: unit and platform tests (C++), web unit and
# page tests, and the end-to-end tests of the real program.
set -euo pipefail
build=${1:-build}
exec ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
