#!/bin/sh
# Runs the protocol's libFuzzer targets for a fixed time each.
#
#   run-fuzz.sh BUILD_DIR SECONDS [TARGET...]
#
# BUILD_DIR is a configure with NC_FUZZ=ON (see CMakeLists.txt beside this
# script); TARGET defaults to every fuzz_* program in BUILD_DIR/bin. Each
# target starts from its seeds in corpus/<target>/ and grows a
# working corpus in BUILD_DIR/fuzz-out/<target>/corpus, so the seeds here stay
# as they are; crashes and broken properties land in BUILD_DIR/fuzz-out/<target>/.
# Extra libFuzzer flags go in FUZZ_ARGS (e.g. FUZZ_ARGS="-jobs=4 -max_len=70000").
# Exit status 1 when any target found something.
set -u
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
    set -- $(cd "$build/bin" && ls fuzz_* 2>/dev/null)
fi
[ $# -gt 0 ] || { echo "no fuzz_* programs in $build/bin" >&2; exit 2; }

status=0
for target in "$@"; do
    seeds=$here/corpus/$target
    out=$build/fuzz-out/$target
    mkdir -p "$out/corpus"
    echo "== $target: $seconds s"
    # shellcheck disable=SC2086
    "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$out/" ${FUZZ_ARGS:-} "$out/corpus" "$seeds" >"$out/log" 2>&1
    rc=$?
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$out/log"
    if [ $rc -ne 0 ]; then
        status=1
        echo "!! $target exited $rc; see $out/log"
        grep -E 'ERROR|property broken|SUMMARY' "$out/log" | head -5
    fi
done
exit $status
