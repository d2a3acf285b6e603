#!/usr/bin/env bash
# Instructions a kept frame of the busy bench executes, counted by callgrind
# (timings on a shared machine drift, counts do not):
#   bench/frame_instructions.sh [--sides] [BUILD_DIR] [SCALE_X10...]
# For each scale (10 and 20 by default) prints the count over the first 40
# frames (the first of them whole, with the process's one-time checks of
# cairo) and the steady count: what frames 41 to 120 cost, a frame. With
# --sides, the frames with all three of the analyzer's curves shown
# (BM_KeptFrameSides).
set -euo pipefail
form=KeptFrame
if [ "${1:-}" = --sides ]; then
  form=KeptFrameSides
  shift
fi
build=${1:-build}
shift || true
scales=("$@")
[ ${#scales[@]} -gt 0 ] || scales=(10 20)
bin="$build/bench/bench_ui"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "needs valgrind: apt-get install -y valgrind" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # name scale -> inclusive instructions of keptFrames
  valgrind --tool=callgrind --callgrind-out-file="$out/$1.$2" "$bin" --benchmark_filter="BM_$form$1/$2/" \
    >/dev/null 2>&1
  callgrind_annotate --inclusive=yes "$out/$1.$2" | awk '/keptFrames/ && !done { gsub(",", "", $1); print $1; done = 1 }'
}
for s in "${scales[@]}"; do
  short=$(count Count "$s")
  long=$(count Long "$s")
  awk -v s="$s" -v a="$short" -v b="$long" \
    'BEGIN { printf "scale %.1f: %.2f M instructions a frame over 40 frames, %.2f M steady\n", s / 10, a / 40e6, (b - a) / 80e6 }'
done
