#!/usr/bin/env bash
# The demo host: loads the library as the vendor's host EGL library does,
# drives a window surface, a recordable surface and images on the simulated
# platform, checks every frame the consumers received, and writes pictures,
# the recording, a trace, the log and a summary into an output folder.
#
#   scripts/demo.sh                     the host build, default run, into demo-out/
#   scripts/demo.sh --armhf [options]   the armhf build under qemu-arm
#   scripts/demo.sh --out DIR --frames 120 --gpu-id 200 ...   (--help lists them)
#   scripts/demo.sh --compare A B       two runs' summaries side by side, with
#                                       their ratios (A and B: output folders
#                                       or their summary.json)
#
# Reads its command line first and stops there on a mistake (exit 64), before
# anything is set up, built or created. Then sets the machine up
# (scripts/setup.sh), builds what it runs and runs it; the program makes the
# output folder. Exits with the program's status: 0 when every frame was
# right and nothing leaked, 1 a wrong frame, 2 a platform finding, 3 a failure
# the library reported, 4 the program could not be started (here also: set-up
# or the build failed), 5 an output could not be written, 64 a mistake on the
# command line. --help and
# --fail list build nothing when the program is there; --help never does.
#
# A relative --out (or --library) is taken from the folder the script is run
# in; without --out the run writes into demo-out/ at the top of the tree.
#
# Environment: EGLSUB_DEMO_PROGRAM=PATH runs that program as it is, with no
# set-up and no build (the script's own test does so).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly kUsage=64 kNotStarted=4

mistake() {
    echo "demo: $*" >&2
    echo "demo: scripts/demo.sh --help lists the options" >&2
    exit "$kUsage"
}

# The program's options that take a value (as "--name VALUE" or
# "--name=VALUE"); their values are passed on untouched, never read as options.
valued=" --size --frames --surfaces --format --image-formats --gpu-id --property --trace-mask --gpu-time
         --render-time --fail --rotate-at --interval --contact --out --library "

preset=host
compare=()
help=0
listing=0
out=
out_given=0
args=()
while (($# > 0)); do
    arg=$1
    shift
    case $arg in
        --armhf) preset=armhf ;;
        --help | -h) help=1 ;;
        --compare)
            (($# >= 2)) || mistake "--compare needs two runs (their folders or summary.json files)"
            compare=("$1" "$2")
            shift 2
            ;;
        --out=*)
            out=${arg#--out=}
            out_given=1
            [[ -n $out ]] || mistake "--out= names no folder"
            ;;
        --out)
            (($# > 0)) || mistake "--out needs a folder"
            out=$1
            out_given=1
            shift
            [[ -n $out ]] || mistake "--out names no folder (an empty name)"
            ;;
        --fail=list)
            listing=1
            args+=("$arg")
            ;;
        --*=*) args+=("$arg") ;;
        --*)
            args+=("$arg")
            if [[ $valued == *" $arg "* ]]; then
                (($# > 0)) || mistake "$arg needs a value"
                [[ $arg == --fail && $1 == list ]] && listing=1
                args+=("$1")
                shift
            fi
            ;;
        *) args+=("$arg") ;;
    esac
done
if ((out_given)) && [[ -e $out && ! -d $out ]]; then
    mistake "--out $out is not a folder"
fi

program=$root/build/$preset/demo/eglsub_demo
prepare=1
if [[ -n ${EGLSUB_DEMO_PROGRAM:-} ]]; then
    program=$EGLSUB_DEMO_PROGRAM
    prepare=0
fi
# The comparison reads two summaries; it runs on the host whatever the preset.
if ((${#compare[@]} > 0)); then
    ((${#args[@]} == 0 && !out_given && !help)) || mistake "--compare takes no other option"
    comparer=$(dirname "$program")/eglsub_demo_compare
    [[ -n ${EGLSUB_DEMO_PROGRAM:-} ]] || comparer=$root/build/host/demo/eglsub_demo_compare
    if [[ ! -x $comparer ]] && ((prepare)); then
        (cd "$root" && cmake --preset host && cmake --build --preset host --target eglsub_demo_compare) \
            >/dev/null 2>&1 || { echo "demo: the host build of the comparison failed" >&2; exit "$kNotStarted"; }
    fi
    [[ -x $comparer ]] || { echo "demo: no comparison program at $comparer" >&2; exit "$kNotStarted"; }
    exec "$comparer" "${compare[@]}"
fi
runner=()
[[ $preset == armhf ]] && runner=(qemu-arm -L /usr/arm-linux-gnueabihf)

usage() {
    cat <<EOF
usage: scripts/demo.sh [--armhf] [options]

Sets the machine up, builds the demo (the host build, or with --armhf the
armhf build run under qemu-arm) and runs it with the options, which go to
the program. Without --out it writes into demo-out/ at the top of the
source tree.

       scripts/demo.sh --compare A B

prints the summaries of two runs side by side with their ratios (B/A); A and
B are output folders or the summary.json in them.
EOF
}

if ((help)); then
    usage
    if [[ -x $program ]]; then
        echo
        # argv[0] names the script, which is what a person types.
        if ((${#runner[@]} > 0)); then
            "${runner[@]}" -0 scripts/demo.sh "$program" --help
        else
            (exec -a scripts/demo.sh "$program" --help)
        fi
    else
        echo
        echo "The program's own options are listed here once it is built: scripts/demo.sh builds it."
    fi
    exit 0
fi

# Set-up and the build, their output kept and shown only when they fail.
prepare_program() {
    local log
    log=$(mktemp) || exit "$kNotStarted"
    if ! "$root/scripts/setup.sh" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "demo: set-up failed (scripts/setup.sh)" >&2
        exit "$kNotStarted"
    fi
    if ! (cd "$root" && cmake --preset "$preset" && cmake --build --preset "$preset" --target eglsub_demo) \
        >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "demo: the $preset build failed" >&2
        exit "$kNotStarted"
    fi
    rm -f "$log"
}

if ((prepare)); then
    if ((listing)) && [[ -x $program ]]; then
        :  # the list needs the program only
    else
        ((listing)) || echo "demo: setting up and building the $preset preset" >&2
        prepare_program
    fi
fi
if [[ ! -x $program ]]; then
    echo "demo: no program at $program" >&2
    exit "$kNotStarted"
fi

((out_given)) || out=$root/demo-out
exec "${runner[@]}" "$program" --out "$out" "${args[@]}"
