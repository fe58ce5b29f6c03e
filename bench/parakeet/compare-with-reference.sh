#!/usr/bin/env bash
# Side-by-side processor time of our Parakeet runtime and the reference engine (transcribe.cpp) on
# the same model files, alternating the two in every round so both see the same load on a shared
# machine.
#
#   REFERENCE_CLI=…/transcribe-cli bench/parakeet/compare-with-reference.sh BUILD_DIR ROUNDS WAV MODEL...
#
# BUILD_DIR holds our parakeet-probe. Each round runs, with 2 threads and the file in the page
# cache: our probe transcribing WAV (the whole process), the reference's command-line transcriber
# on the same (`--threads 2 --timestamps token`), and our probe's --bench (stage timings). It
# prints each whole process's wall-clock and processor time (user + system, from /usr/bin/time)
# and peak memory, our encoder's processor and wall time next to the reference's own encoder
# figure (its printed timings are wall-clock only), and the load average, since a busy machine
# inflates wall-clock time far more than processor time.
#
# The reference's encoder in processor time, which it does not print: with `perf` at hand the
# reference is run once more under `perf record -e task-clock` (one sample per millisecond of
# processor time, any thread), and the samples are shared out among the phases by the wall-clock
# times it prints for them (load, features, encoder, decoder, in that order).
#
# With TAVLO_WHISPER_ISA=avx2 in the environment our side runs its AVX2 kernels; compare them with
# a reference built without AVX-512 (see README.md).
set -euo pipefail

if [ $# -lt 4 ] || [ -z "${REFERENCE_CLI:-}" ]; then
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
build=$1
rounds=$2
wav=$3
shift 3
probe="$build/tools/parakeet/parakeet-probe"
for program in "$probe" "$REFERENCE_CLI" /usr/bin/time; do
    [ -x "$program" ] || { echo "compare-with-reference: $program is not an executable program" >&2; exit 1; }
done
# "wall user system peak-kB" of a command, its output in $out.
measure() {
    local timing
    timing=$(mktemp)
    out=$(/usr/bin/time -f '%e %U %S %M' -o "$timing" "$@" 2>&1) || { rm -f "$timing"; return 1; }
    read -r wall user system peak <"$timing"
    rm -f "$timing"
}

echo "started $(date -u '+%F %H:%M') UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for model in "$@"; do
    name=$(basename "$model")
    for round in $(seq "$rounds"); do
        cat "$model" >/dev/null
        measure "$probe" "$model" "$wav" --threads 2 || { echo "$name: our probe failed: $out"; continue; }
        ours=$(printf 'wall %.2f s, processor %.2f s, peak %d MB' "$wall" "$(echo "$user + $system" | bc)" $((peak / 1024)))
        cat "$model" >/dev/null
        measure "$REFERENCE_CLI" -m "$model" --threads 2 --timestamps token "$wav" || { echo "$name: the reference failed: $out"; continue; }
        theirs=$(printf 'wall %.2f s, processor %.2f s, peak %d MB' "$wall" "$(echo "$user + $system" | bc)" $((peak / 1024)))
        referenceEncoder=$(grep -i -m1 'encode' <<<"$out" | tr -s ' ' || true)
        phases=""
        if command -v perf >/dev/null; then
            samples=$(mktemp)
            cat "$model" >/dev/null
            perf record -q -e task-clock -c 1000000 -o "$samples" "$REFERENCE_CLI" -m "$model" --threads 2 "$wav" \
                >/dev/null 2>"$samples.log" || true
            phases=$(perf script -i "$samples" -F time 2>/dev/null | tr -d ' :' | python3 -c '
import re, sys
times = [float(x) for x in sys.stdin if x.strip()]
printed = dict((k, float(v) / 1000) for k, v in re.findall(r"(load|mel|encode|decode)=([0-9.]+) ms", open(sys.argv[1]).read()))
if times and len(printed) == 4:
    edges = [times[0]]
    for phase in ("load", "mel", "encode", "decode"):
        edges.append(edges[-1] + printed[phase])
    share = [sum(1 for t in times if a <= t < b) / 1000 for a, b in zip(edges, edges[1:])]
    print("load %.2f s, features %.2f s, encoder %.2f s, decoder %.2f s" % tuple(share))
' "$samples.log")
            rm -f "$samples" "$samples.log"
        fi
        bench=$("$probe" "$model" "$wav" --threads 2 --bench 2>&1)
        echo "$name round $round (load $(cut -d' ' -f1 /proc/loadavg)): whole process ours $ours | reference $theirs"
        echo "    ours: $(grep -E '^(encoder|decoder step|load|transcription):' <<<"$bench" | tr '\n' ';') reference: $referenceEncoder"
        if [ -n "$phases" ]; then
            echo "    reference, processor time by phase: $phases"
        fi
    done
done
