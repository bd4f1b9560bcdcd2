#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for SECONDS (default 60),
# all at the same time, each on a seed corpus made from the project's own
# test games. Reports, per target, the executions, the coverage and the
# findings; exits 1 when there is a finding.
#
#   fuzz/run.sh [SECONDS]        VQ_FUZZ_TARGETS="vq_fuzz cfg_fuzz" picks targets
#
# Findings (crash-*, leak-*, timeout-*, oom-*) are kept under
# build-fuzz/findings/; each becomes a regression test before it is fixed.
# The corpora grow in build-fuzz/corpus/ from one run to the next.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereq.sh
secs=${1:-60}
case $secs in ''|*[!0-9]*) echo "usage: fuzz/run.sh [SECONDS]" >&2; exit 2 ;; esac

vq_need_build
vq_need clang++ clang
# libFuzzer's run-time library.
fuzzlib() { compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; }
fuzzlib || vq_need /nonexistent/libclang_rt.fuzzer libclang-rt-dev
fuzzlib || { echo "libFuzzer is missing: install the Debian package libclang-rt-dev" >&2; exit 1; }

build=build-fuzz
targets=(${VQ_FUZZ_TARGETS:-fio_fuzz vq_fuzz errmsg_fuzz cfg_fuzz voc_fuzz sav_fuzz vqc_fuzz vqcdiff_fuzz conrem_fuzz})
log=$build/build.log
mkdir -p "$build"
if ! { CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_FUZZ=ON -DVQ_TESTS=OFF &&
       cmake --build "$build" -j "$(vq_jobs)" --target "${targets[@]}" vqasm vqmsg; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi

# Seed corpora: the test games and the benchmark games, assembled; the
# message file; configuration lines in the form of the usage text.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{games,msg,cfg,voc,sav,vqc,vqcdiff,rem}
for src in tests/games/*.vqa tests/golden/*.vqa bench/interp/*.vqa; do
    name=$(basename "$(dirname "$src")")-$(basename "$src" .vqa)
    "$build/vqasm" "$src" -o "$seeds/games/$name.gam" >/dev/null 2>&1 || true
done
cp "$build/VELKERR.MSG" "$seeds/msg/"
i=0
while IFS= read -r line; do
    printf '%s\n' "$line" >"$seeds/cfg/cfg$((i++))"
done <<'CFG'
-m 40000 -mh4096 -ms 300 -u0 -tf "my swap.dat" -ts 100000 game
-i in.txt -l out.log -o rec.txt -p+ -t- -tp+
-m64k -ms abc
"unbalanced quote -tf
-p -p -t+ -tp- story.gam
CFG
# Player's lines for the parser (a command, then answers to its questions);
# the compiler's own test sources; two small record streams for restoring.
i=0
while IFS= read -r line; do
    printf '%b\n' "$line" >"$seeds/voc/voc$((i++))"
done <<'VOC'
take the small brass key
take key\nbrass
take all but the books
get both of the books
take it
oops lamp
put the lamp in the box\nthe iron one
VOC
find tests/vqc -name '*.vq' -exec cp {} "$seeds/vqc/" \;
# The program generator takes any bytes as its choices: the snippets' do.
cp tests/vqc/snippets/*.vq "$seeds/vqcdiff/"
# Display events for the remote console, one stream each (a length byte
# before each piece: 255 is a piece of 256 bytes, more than any line here).
i=0
while IFS= read -r line; do
    printf '\377%s\n' "$line" >"$seeds/rem/rem$((i++))"
done <<'REM'
{"type":"init","gen":0,"metrics":{"width":800,"height":480,"charwidth":10,"charheight":12},"support":["timer"]}
{"type":"line","gen":1,"window":2,"value":"take the lamp","partial":{"2":"take"}}
{"type":"arrange","gen":2,"metrics":{"width":600.5,"height":480,"gridcharwidth":7.5,"buffercharwidth":9}}
{"type":"specialresponse","gen":3,"response":"fileref_prompt","value":null}
{"type":"char","gen":4,"window":2,"value":"return"}{"type":"refresh","gen":0}
not json at all
REM
# A saved game's records after its header, behind the byte that says how
# sav_fuzz restores them (each of its four ways): a few bytes, a record cut
# short, and the records of a game saved before anything changed.
end='\377\377\0\0\0\0\0\0\0\0\0\0\0'
for m in 0 1 2 3; do
    printf "\\00$m"'\0\0\0\0' >"$seeds/sav/empty$m"
    printf "\\00$m"'\1\0\2\0\0\0\0\0\0\0' >"$seeds/sav/records$m"
    printf "\\00$m"'\377\377\0\0\0\0'"$end$end$end" >"$seeds/sav/start$m"
done
seedsof() {
    case $1 in
        errmsg_fuzz) echo "$seeds/msg" ;;
        cfg_fuzz) echo "$seeds/cfg" ;;
        voc_fuzz) echo "$seeds/voc" ;;
        sav_fuzz) echo "$seeds/sav" ;;
        vqc_fuzz) echo "$seeds/vqc" ;;
        vqcdiff_fuzz) echo "$seeds/vqcdiff" ;;
        conrem_fuzz) echo "$seeds/rem" ;;
        *) echo "$seeds/games" ;;
    esac
}

root=$PWD
dictof() {
    [ "$1" = vqc_fuzz ] && echo "-dict=$root/fuzz/vqc.dict"
    return 0
}

findings=$build/findings
mkdir -p "$findings"
touch "$build/.started"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    # The first corpus directory receives what the run finds; the seeds stay
    # as they are. A run never leaves files in the working directory.
    (cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "fuzz/$t" $(dictof "$t") -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="findings/$t-" "corpus/$t" "../$(seedsof "$t")" >"$t.log" 2>&1) &
    pids+=($!)
done
for p in "${pids[@]}"; do
    wait "$p" || true
done

status=0
printf '%-12s %12s %10s %10s %9s\n' target executions coverage features findings
for t in "${targets[@]}"; do
    l=$build/$t.log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$l" | tail -1)
    covline=$(grep -E '^#[0-9]+' "$l" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1 || true)
    cov=$(echo "$covline" | awk '{print $2}')
    ft=$(echo "$covline" | awk '{print $4}')
    n=$(find "$findings" -name "$t-*" -newer "$build/.started" 2>/dev/null | wc -l)
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY: |runtime error:|deadly signal' "$l"; then
        n=$((n > 0 ? n : 1))
    fi
    printf '%-12s %12s %10s %10s %9s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$n"
    if [ "$n" != 0 ]; then
        status=1
        echo "  see $l and $findings/$t-*" >&2
    fi
done
exit $status
