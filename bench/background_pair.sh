#!/usr/bin/env bash
# The program without a window, serving one plugin at 30 status lines a
# second, beside another build of it in the same run: both start together,
# each in a network namespace of its own (the link port is fixed), on the
# same test desktop, and are measured over the same interval.
#
#   scripts/testdesk bench/background_pair.sh OTHER_BUILD [seconds]
#
# OTHER_BUILD is the build folder of the program to compare with (for
# example an earlier commit built in a folder of its own, with at least the
# targets tessaway-quorvel, quorvel-plugin-view and bench_gtk_peer: the
# benches of this build start those of the build they are pointed at).
# Prints, for this
# build and the other one, the "pluginview" line of bench_program (the
# plugin's window connected, its DAW stopped, program started as the plugin
# starts it) and the lines of bench_pluginview with one plugin (the plugin's
# link in the bench itself, its DAW playing, two files loaded).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
other=${1:?usage: bench/background_pair.sh OTHER_BUILD [seconds]}
other=$(cd "$other" && pwd)
seconds=${2:-30}
mine=$here/build
out=$(mktemp -d "${TMPDIR:-/tmp}/qrvl-pair.XXXXXX")
trap 'rm -rf "$out"' EXIT

run() {  # name build command...
  local name=$1 build=$2
  shift 2
  QRVL_BINARY_DIR=$build "$here/scripts/netns-run" "$@" >"$out/$name" 2>&1
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
run this "$mine" "$mine/bench/bench_program" "$seconds" pluginview &
run other "$other" "$mine/bench/bench_program" "$seconds" pluginview &
wait
for n in this other; do echo "$n: $(grep '^pluginview' "$out/$n" || tail -3 "$out/$n")"; done
run this "$mine" "$mine/bench/bench_pluginview" 1 "$seconds" &
run other "$other" "$mine/bench/bench_pluginview" 1 "$seconds" &
wait
for n in this other; do
  echo "$n:"
  grep -E 'latency|CPU,  1' "$out/$n" | sed 's/^/  /' || tail -3 "$out/$n"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
