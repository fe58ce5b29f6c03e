#!/usr/bin/env bash
# Side-by-side timing of our runtime and a reference C++ Whisper engine on the same model files,
# alternating the two in every round so both see the same load on a shared machine.
#
#   REFERENCE_BENCH=… REFERENCE_CLI=… bench/whisper/compare-with-reference.sh BUILD_DIR ROUNDS WAV MODEL...
#
# BUILD_DIR holds our whisper-probe and tavlo builds. REFERENCE_BENCH is the reference engine's
# benchmark program (-m MODEL -t THREADS: one full-window encoder pass, then single-token decoder
# steps) and REFERENCE_CLI its command-line transcriber (greedy with -bs 1 -bo 1, no fall-back
# with -nf, no timestamps with -nt). Every run uses 2 threads. For each model and round it prints
# our load, encoder pass and decoder step next to the reference's; then, on the first
# model, the whole-process time of `tavlo transcribe --no-fallback` next to the reference
# transcriber's on WAV (both greedy, at most 224 tokens per window), unless WHOLE_PROCESS=0.
#
# The decoder step is timed as the reference's benchmark times it: the mean of 256 single-token
# steps, ours at text contexts 4–259 after the 4-token prompt, the reference's at 1–256 (the
# median of the probe's own 100 steps, contexts 4–103, was set against the reference's mean over
# contexts 1–256 before, which the context's growth made look better than it is; see README.md).
#
# Loading is mostly reading the file, so both programs start from the same page cache: with
# CACHE=warm (the default) the file is read through once before each program's run, with
# CACHE=cold it is dropped from the cache (as after a reboot). Otherwise whichever ran first would
# pay for bringing the file in and the other would find it there.
#
# The catalogue's files, as random-weight files of their shapes and types:
#   whisper-generate-model --shape large-v3-turbo --type q5_0 --out turbo-q5_0.bin
#   whisper-generate-model --shape small --multilingual --type q5_1 --out small-q5_1.bin
#   whisper-generate-model --shape base --multilingual --out base-f16.bin
#   whisper-generate-model --shape distil-large-v3 --multilingual --out distil-f16.bin
set -euo pipefail

if [ $# -lt 4 ] || [ -z "${REFERENCE_BENCH:-}" ] || [ -z "${REFERENCE_CLI:-}" ]; then
    sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
cache=${CACHE:-warm}
case $cache in
    warm|cold) ;;
    *) echo "compare-with-reference: CACHE is warm or cold, not $cache" >&2; exit 2 ;;
esac
# Puts MODEL in the page cache, or drops it from there (`dd iflag=nocache` needs no privileges).
prepare_cache() {
    if [ "$cache" = warm ]; then
        cat "$1" >/dev/null
    else
        dd if="$1" iflag=nocache count=0 status=none
    fi
}
build=$1
rounds=$2
wav=$3
shift 3
probe="$build/tools/whisper/whisper-probe"
tavlo="$build/apps/tavlo/tavlo"
programs=("$probe" "$REFERENCE_BENCH")
[ "${WHOLE_PROCESS:-1}" = 0 ] || programs+=("$tavlo" "$REFERENCE_CLI")
for program in "${programs[@]}"; do
    [ -x "$program" ] || { echo "compare-with-reference: $program is not an executable program" >&2; exit 1; }
done

echo "started $(date -u '+%F %H:%M') UTC, load average $(cut -d' ' -f1-3 /proc/loadavg), $cache page cache"
for model in "$@"; do
    for round in $(seq "$rounds"); do
        prepare_cache "$model"
        ours=$("$probe" "$model" "$wav" --threads 2 --tokens 256 --bench --step-times 2>&1) || {
            echo "$(basename "$model") round $round: our probe failed: $(tail -1 <<<"$ours")"
            continue
        }
        prepare_cache "$model"
        reference=$("$REFERENCE_BENCH" -m "$model" -t 2 2>&1) || {
            echo "$(basename "$model") round $round: the reference benchmark failed (exit $?) on this file"
            continue
        }
        printf '%s round %s: ours load %s s, encoder %s s, step %s ms, peak %s MB | reference load %s ms, encoder %s ms, step %s ms\n' \
            "$(basename "$model")" "$round" \
            "$(awk '/^load:/ {print $2}' <<<"$ours")" \
            "$(awk '/^encoder:/ {print $2}' <<<"$ours")" \
            "$(awk '/^step [0-9]+ context/ {sum += $5; n++} END {if (n) printf "%.2f", sum / n}' <<<"$ours")" \
            "$(awk '/^peak memory:/ {print $3}' <<<"$ours")" \
            "$(awk '/load time/ {print $(NF-1)}' <<<"$reference")" \
            "$(awk '/encode time/ {print $(NF-3)}' <<<"$reference")" \
            "$(awk '/decode time/ {print $(NF-3)}' <<<"$reference")"
    done
done

if [ "${WHOLE_PROCESS:-1}" = 0 ]; then
    echo "finished $(date -u '+%F %H:%M') UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    exit 0
fi
model=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for round in $(seq "$rounds"); do
    prepare_cache "$model"
    start=$(date +%s.%N)
    XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
        "$tavlo" transcribe "$wav" --model "$model" --raw --threads 2 --language en --no-fallback >/dev/null
    prepare_cache "$model"
    middle=$(date +%s.%N)
    "$REFERENCE_CLI" -m "$model" -f "$wav" -t 2 -l en -nf -nt -bs 1 -bo 1 >/dev/null 2>&1 \
        || echo "the reference transcriber failed (exit $?) on this file"
    end=$(date +%s.%N)
    printf 'whole process round %s: ours %.2f s | reference %.2f s\n' "$round" \
        "$(echo "$middle - $start" | bc)" "$(echo "$end - $middle" | bc)"
done
echo "finished $(date -u '+%F %H:%M') UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
