#!/usr/bin/env bash
# Runs each libFuzzer target of build-fuzz for FUZZ_SECONDS (default 60), from
# its committed seeds (apps/launcher/core/fuzz/corpus/<target>) plus what earlier
# runs found (build-fuzz/corpus/<target>). A crashing input is kept under
# build-fuzz/crashes/<target>; add it to the seeds once it is fixed.
#   scripts/fuzz.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
seeds=apps/launcher/core/fuzz/corpus
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(ls "$seeds"))
status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t"
  echo "fuzz: $t for ${seconds}s"
  if ! "build-fuzz/bin/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/crashes/$t/" -print_final_stats=0 \
      "build-fuzz/corpus/$t" "$seeds/$t" 2>"build-fuzz/$t.log"; then
    echo "fuzz: $t failed; see build-fuzz/$t.log and build-fuzz/crashes/$t/" >&2
    status=1
  fi
done
exit "$status"
