#!/usr/bin/env bash
# Runs every fuzz target of a build (BUILD, default the fuzz preset's build/fuzz; the asan
# preset builds them too) for SECONDS (default 20) from the seeds of make_seeds.py, each in a
# corpus folder of its own under BUILD/corpus, with fuzz/TARGET.dict as its dictionary when there
# is one. A crash, a leak or a sanitizer report fails the run; the input that caused it is left in
# BUILD/crashes.
# Usage: run.sh [SECONDS [BUILD]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-20}"
build="${2:-build/fuzz}"
targets=(settings_fuzz tokenizer_fuzz mountinfo_fuzz video_probe_fuzz video_frames_fuzz
         decode_fuzz backup_fuzz schema_check_fuzz)

rm -rf "$build/seeds"
/usr/bin/python3 fuzz/make_seeds.py "$build/seeds"
mkdir -p "$build/crashes"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  dict=()
  if [ -f "fuzz/$target.dict" ]; then dict=(-dict="fuzz/$target.dict"); fi
  echo "fuzzing $target for ${seconds} s"
  "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 \
    "${dict[@]}" \
    -artifact_prefix="$build/crashes/$target-" "$build/corpus/$target" "$build/seeds/$target" \
    2>"$build/$target.log" || { tail -n 60 "$build/$target.log"; exit 1; }
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$target.log" || true
done
