#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, each for SECONDS, several at a time.
# Usage: fuzz/run.sh BUILD SECONDS [TARGET...]     (default: every target in BUILD/fuzz/bin)
#
# Each target first runs its regression inputs (fuzz/regressions/NAME, NAME being the target's
# name without "fuzz_") once, then fuzzes from its corpus (BUILD/fuzz/corpus/TARGET, kept
# between runs) and its seeds: fuzz/seeds/NAME where that folder exists, else for the table
# and the parsers the recordings made at build time and those of VIVURUV_WMA_DIR
# (../shared/wma). A crashing input is kept as BUILD/fuzz/artifacts/TARGET-crash-*. FUZZ_JOBS
# targets run at once (default: the processor count). Exits non-zero when any target fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: fuzz/run.sh BUILD SECONDS [TARGET...]}
seconds=${2:?usage: fuzz/run.sh BUILD SECONDS [TARGET...]}
shift 2
build=$(cd "$build" && pwd)
bin=$build/fuzz/bin
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for t in "$bin"/fuzz_*; do
        [ -x "$t" ] && targets+=("$(basename "$t")")
    done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets in $bin; build the 'fuzzers' target first" >&2
    exit 1
fi
jobs=${FUZZ_JOBS:-$(nproc)}
wma=${VIVURUV_WMA_DIR:-$here/../../shared/wma}
if [ ! -d "$wma" ]; then
    echo "fuzz: no real recordings at $wma (set VIVURUV_WMA_DIR); seeding from the made ones only"
    wma=""
else
    export VIVURUV_WMA_DIR=$wma  # the counters' target reads its recordings from there
fi
mkdir -p "$build/fuzz/corpus" "$build/fuzz/artifacts" "$build/fuzz/logs"

# The real recordings copied by FFmpeg's muxer into packets of 256 bytes, so that their objects
# lie in fragments, for the targets that read ASF packets (made once a build; never kept in the
# tree).
fragments=$build/fuzz/seeds/fragments
if [ -n "$wma" ] && [ ! -d "$fragments" ] && command -v ffmpeg >/dev/null; then
    mkdir -p "$fragments.part"
    for f in "$wma"/*.wma "$wma"/*.wmv; do
        [ -f "$f" ] || continue
        ffmpeg -nostdin -loglevel quiet -y -i "$f" -map 0:a:0 -packet_size 256 -c copy \
            -f asf "$fragments.part/$(basename "${f%.*}").wma" || rm -f "$fragments.part/$(basename "${f%.*}").wma"
    done
    mv "$fragments.part" "$fragments"
fi

pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait; exit 130' INT TERM

run_one() {
    local target=$1 name=${1#fuzz_}
    local log=$build/fuzz/logs/$target.log corpus=$build/fuzz/corpus/$target
    local seeds=()
    if [ -d "$here/seeds/$name" ]; then
        seeds+=("$here/seeds/$name")
    elif [[ $target == fuzz_table || $target == fuzz_mf_* ]]; then
        seeds+=("$build/fuzz/seeds/recordings")
        [ -n "$wma" ] && seeds+=("$wma")
        [[ $target == fuzz_mf_asf_* && -d $fragments ]] && seeds+=("$fragments")
    fi
    mkdir -p "$corpus"
    local options=(-timeout=30 -rss_limit_mb=2048 -print_final_stats=1
        "-artifact_prefix=$build/fuzz/artifacts/$target-")
    : >"$log"
    if [ -d "$here/regressions/$name" ]; then
        "$bin/$target" "${options[@]}" -runs=0 "$here/regressions/$name" >>"$log" 2>&1 || return 1
    fi
    nice "$bin/$target" "${options[@]}" -max_total_time="$seconds" "$corpus" "${seeds[@]}" \
        >>"$log" 2>&1
}

# One line per target: its executions and their rate, from libFuzzer's final statistics.
report() {
    local target=$1 rc=$2 log=$build/fuzz/logs/$1.log
    local runs rate
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
    if [ "$rc" -eq 0 ]; then
        printf '%-28s passed  %10s executions  %7s/s\n' "$target" "${runs:-?}" "${rate:-?}"
    else
        printf '%-28s FAILED (log: %s)\n' "$target" "$log"
        grep -E -A 30 '^==[0-9]+==ERROR|runtime error|deadly signal|[a-z_]*_fuzzer:' "$log" | head -n 40
    fi
}

status=0
names=()
# Waits for the oldest run still going and reports it.
reap_oldest() {
    wait "${pids[0]}"
    local rc=$?
    report "${names[0]}" $rc
    [ $rc -eq 0 ] || status=1
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
}
for target in "${targets[@]}"; do
    while [ ${#pids[@]} -ge "$jobs" ]; do
        reap_oldest
    done
    run_one "$target" &
    pids+=($!)
    names+=("$target")
done
while [ ${#pids[@]} -gt 0 ]; do
    reap_oldest
done
exit $status
