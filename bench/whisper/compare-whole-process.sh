#!/usr/bin/env bash
# Whole-process processor time of our Whisper runtime and the two reference C++ engines (whisper.cpp
# and transcribe.cpp) transcribing the same audio with the same model files, the three run back to
# back in every round so they see the same load on a shared machine.
#
#   WHISPER_CPP_CLI=…/whisper-cli TRANSCRIBE_CPP_GREEDY=… \
#     bench/whisper/compare-whole-process.sh BUILD_DIR ROUNDS WAV MODEL...
#
# BUILD_DIR holds our tavlo and whisper-probe builds. Every engine decodes greedily, once per
# window (no temperature fall-back), without timestamps, in English, with 2 threads and the file
# in the page cache: `tavlo transcribe --raw --no-fallback`, `whisper-cli -nf -nt -bs 1 -bo 1`, and
# TRANSCRIBE_CPP_GREEDY, called as `PROGRAM MODEL WAV THREADS`: a program against transcribe.cpp's
# library doing what its transcribe-cli does with the Whisper run option temperature_inc = 0 (its
# command-line transcriber has no switch for that and always retries at five higher temperatures
# when the text fails its checks, as random weights' text always does; see README.md). It prints
# the text on standard output and the library's "timings: load=… encode=… decode=…" line on
# standard error, where the library adds its per-stage figures with TRANSCRIBE_PERF_DEBUG=1.
#
# For each model and round it prints, for each engine, the wall-clock and processor time (user +
# system, from /usr/bin/time) and peak memory of the whole process; the phases each reference
# prints (wall-clock: load, encoder, decoder steps and their count); our probe's --bench figures
# (load, encoder pass, decoder step, peak memory; the load and the step also in processor time);
# how far each reference's text agrees with ours, character by character; and the load average.
set -euo pipefail

if [ $# -lt 4 ] || [ -z "${WHISPER_CPP_CLI:-}" ] || [ -z "${TRANSCRIBE_CPP_GREEDY:-}" ]; then
    sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
build=$1
rounds=$2
wav=$3
shift 3
probe="$build/tools/whisper/whisper-probe"
tavlo="$build/apps/tavlo/tavlo"
for program in "$probe" "$tavlo" "$WHISPER_CPP_CLI" "$TRANSCRIBE_CPP_GREEDY" /usr/bin/time; do
    [ -x "$program" ] || { echo "compare-whole-process: $program is not an executable program" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a command with the model in the page cache; its stdout goes to $scratch/$1.out, its stderr
# to $scratch/$1.err, and "wall s, processor s, peak MB" to $figures.
measure() {
    local name=$1 wall user system peak
    shift
    cat "$model" >/dev/null
    if ! /usr/bin/time -f '%e %U %S %M' -o "$scratch/$name.time" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"; then
        figures="failed: $(tail -1 "$scratch/$name.err")"
        return 0
    fi
    read -r wall user system peak <"$scratch/$name.time"
    figures=$(printf '%.2f s wall, %.2f s processor, %d MB' "$wall" "$(echo "$user + $system" | bc)" $((peak / 1024)))
}
# How far the text in file $1 agrees with ours, in characters (invalid UTF-8 bytes each count as one
# replacement character, as our text shows them).
agreement() {
    python3 - "$scratch/ours.out" "$1" <<'EOF'
import sys
ours, theirs = (open(p, 'rb').read().decode('utf-8', 'replace').strip() for p in sys.argv[1:3])
same = 0
while same < min(len(ours), len(theirs)) and ours[same] == theirs[same]:
    same += 1
if same == min(len(ours), len(theirs)):
    print(f"{len(theirs)} characters against our {len(ours)}: the shorter is the start of the longer")
else:
    print(f"{len(theirs)} characters against our {len(ours)}: the same for the first {same}")
EOF
}

echo "started $(date -u '+%F %H:%M') UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for model in "$@"; do
    name=$(basename "$model")
    for round in $(seq "$rounds"); do
        echo "$name round $round, load average $(cut -d' ' -f1 /proc/loadavg):"
        measure ours env XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
            "$tavlo" transcribe "$wav" --model "$model" --raw --threads 2 --language en --no-fallback
        echo "    ours:           $figures"
        measure whispercpp "$WHISPER_CPP_CLI" -m "$model" -f "$wav" -t 2 -l en -nf -nt -bs 1 -bo 1
        echo "    whisper.cpp:    $figures; $(awk '/load time|encode time|decode time|batchd time/ {
                sub(/.*timings: */, ""); printf "%s%s", sep, $0; sep = "; " }' "$scratch/whispercpp.err" | tr -s ' ')"
        echo "                    text: $(agreement "$scratch/whispercpp.out")"
        measure transcribecpp env TRANSCRIBE_PERF_DEBUG=1 "$TRANSCRIBE_CPP_GREEDY" "$model" "$wav" 2
        echo "    transcribe.cpp: $figures; $(grep -m1 '^timings:' "$scratch/transcribecpp.err" || true);" \
            "$(grep -o 'steps=[0-9]*' "$scratch/transcribecpp.err" | head -1) decoder steps," \
            "$(grep -m1 'whisper-perf\] step avg us' "$scratch/transcribecpp.err" | grep -o 'compute= *[0-9.]*' |
                awk -F= '{printf "%.2f ms", $2 / 1000}') per step's computation"
        echo "                    text: $(agreement "$scratch/transcribecpp.out")"
        cat "$model" >/dev/null
        bench=$("$probe" "$model" "$wav" --threads 2 --bench 2>&1) || bench="probe failed"
        echo "    our probe:      $(grep -E '^(load|encoder|decoder step|peak memory):' <<<"$bench" | tr -s ' ' | paste -sd ';' -)"
    done
done
echo "finished $(date -u '+%F %H:%M') UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
