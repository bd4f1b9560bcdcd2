# Timing vq on a game, for the benchmark scripts (sourced, not run).
#   vqbest VQ DIR INPUT ARGS...  the best wall time of three runs, in
#                                nanoseconds, of VQ ARGS in DIR with the file
#                                INPUT (in DIR) as standard input; the story
#                                of the last run is left in DIR/story.txt
#   vqirs VQ DIR INPUT ARGS...   the instructions of one such run under
#                                valgrind --tool=callgrind (valgrind must be
#                                installed)

vqbest() {
    local vq=$1 dir=$2 input=$3
    shift 3
    local best="" start end ns run
    for run in 1 2 3; do
        start=$(date +%s%N)
        (cd "$dir" && "$vq" "$@" <"$input" >story.txt)
        end=$(date +%s%N)
        ns=$((end - start))
        if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
    done
    echo "$best"
}

vqirs() {
    local vq=$1 dir=$2 input=$3
    shift 3
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=cg.out "$vq" "$@" <"$input" >/dev/null 2>cg.err)
    sed -n 's/^summary: *//p' "$dir/cg.out"
}
