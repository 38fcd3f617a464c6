#!/usr/bin/env bash
# scripts/demo.sh as a person runs it: each command line gives the status and
# the message it must, a mistake stops it before anything is set up, built or
# created, --help and --fail list set up and build nothing when the program
# is there, and the output folder is the one asked for.
#
#   demo_script_test.sh SCRIPT PROGRAM
#
# The script runs from a tree of its own: a copy of SCRIPT, a stand-in for
# scripts/setup.sh, the built PROGRAM where the host build puts it, and
# stand-ins for cmake, apt-get and sudo first on the PATH. The stand-ins only
# note that they were called, so nothing is installed or built here.
set -uo pipefail

script=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/host/demo" "$work/bin" "$work/cwd"
cp "$script" "$tree/scripts/demo.sh"
calls=$work/calls
: >"$calls"
# A stand-in that notes its call and exits with the status in its file.
stand_in() {
    local path=$1
    # shellcheck disable=SC2016  # the stand-in's own $* and $(...)
    printf '#!/usr/bin/env bash\necho "%s $*" >>"%s"\nexit "$(cat "%s.status" 2>/dev/null || echo 0)"\n' \
        "${path##*/}" "$calls" "$path" >"$path"
    chmod +x "$path"
}
stand_in "$tree/scripts/setup.sh"
for tool in cmake apt-get sudo; do stand_in "$work/bin/$tool"; done
export PATH=$work/bin:$PATH
unset EGLSUB_DEMO_PROGRAM

failures=0
tree_out_expected=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# check STATUS MESSAGE EXPECTED_CALLS ARGS...: runs the script in an empty
# folder; its status, a line of its output holding MESSAGE, the stand-ins it
# called ("" for none, else their names in order), and that it left the
# folder empty unless the arguments name an output folder in it.
check() {
    local status=$1 message=$2 expected_calls=$3
    shift 3
    local label="scripts/demo.sh $*"
    : >"$calls"
    rm -rf "$work/cwd" && mkdir "$work/cwd"
    local output got
    output=$(cd "$work/cwd" && "$tree/scripts/demo.sh" "$@" 2>&1)
    got=$?
    ((got == status)) || fail "$label: exit $got, not $status: $output"
    [[ $output == *"$message"* ]] || fail "$label: no \"$message\" in: $output"
    local made
    made=$(cut -d' ' -f1 "$calls" | paste -sd' ')
    [[ $made == "$expected_calls" ]] || fail "$label: called \"$made\", not \"$expected_calls\""
    if ((tree_out_expected)); then
        [[ -f $tree/demo-out/summary.txt ]] || fail "$label: no summary in the tree's demo-out"
        rm -rf "$tree/demo-out"
    elif [[ -e $tree/demo-out ]]; then
        fail "$label: made the tree's demo-out"
    fi
    if [[ $* != *"--out rel"* && -n $(ls -A "$work/cwd") ]]; then
        fail "$label: made $(ls -A "$work/cwd") in the folder it ran in"
    fi
    return 0
}

ln -s "$program" "$tree/build/host/demo/eglsub_demo"
ln -s "$(dirname "$program")/eglsub_demo_compare" "$tree/build/host/demo/eglsub_demo_compare"
small=(--size 64x48 --frames 2 --surfaces window)

# Mistakes: exit 64 with the reason, before set-up, build or any folder.
check 64 "demo: --out needs a folder" "" --out
check 64 "demo: --out needs a folder" "" --frames 2 --out
check 64 "demo: --out= names no folder" "" --out=
check 64 "demo: --out names no folder" "" --out ""
check 64 "demo: --out /dev/null is not a folder" "" --out /dev/null
check 64 "demo: --out /dev/null is not a folder" "" --out=/dev/null --help
check 64 "demo: --frames needs a value" "" --frames
check 64 "demo: --fail needs a value" "" --surfaces window --fail
# A value is the option's, even when it reads as an option of the script.
check 4 "cannot load" "setup.sh cmake cmake" --library --out --out "$work/library-run"
# The program's own mistakes, after a set-up and build that do nothing here.
check 64 "--frames needs a number" "setup.sh cmake cmake" --frames none --out "$work/cwd/never"
# Listings with the program there: nothing set up or built, no folder.
check 0 "usage: scripts/demo.sh [--armhf] [options]" "" --help
check 0 "  --gpu-id N" "" --help
check 0 "  --gpu-id N" "" -h --frames none
check 0 "os_malloc" "" --fail list
check 0 "os_malloc" "" --fail=list
# Runs: set up, built, then the program makes the folder asked for.
check 0 "PASSED" "setup.sh cmake cmake" "${small[@]}" --out rel
[[ -f $work/cwd/rel/summary.txt ]] || fail "--out rel: no summary in the folder the script ran in"
check 0 "PASSED" "setup.sh cmake cmake" --out="$work/elsewhere" "${small[@]}"
[[ -f $work/elsewhere/window-first.png ]] || fail "--out=DIR: no pictures in DIR"
# Without --out, the tree's demo-out.
tree_out_expected=1
check 0 "PASSED" "setup.sh cmake cmake" "${small[@]}"
tree_out_expected=0
# Two runs compared: the comparison program, nothing set up or built.
check 0 "Settings (* differs)" "" --compare "$work/elsewhere" "$work/elsewhere/summary.json"
check 64 "demo: --compare needs two runs" "" --compare "$work/elsewhere"
check 64 "demo: --compare takes no other option" "" --compare "$work/elsewhere" "$work/elsewhere" --frames 3
check 64 "cannot read" "" --compare "$work/elsewhere" "$work/nothing-here"
# A failed set-up or build is no wrong frame: the program was not started.
echo 1 >"$tree/scripts/setup.sh.status"
check 4 "demo: set-up failed" "setup.sh" "${small[@]}" --out "$work/cwd/never"
rm "$tree/scripts/setup.sh.status"
echo 1 >"$work/bin/cmake.status"
check 4 "demo: the host build failed" "setup.sh cmake" "${small[@]}" --out "$work/cwd/never"
rm "$work/bin/cmake.status"

# Without the program: --help says where its options will be, builds nothing;
# --fail list builds it first.
rm "$tree/build/host/demo/eglsub_demo"
check 0 "once it is built" "" --help
check 4 "demo: no program at" "setup.sh cmake cmake" --fail list
# EGLSUB_DEMO_PROGRAM runs the program named, with no set-up and no build.
export EGLSUB_DEMO_PROGRAM=$program
check 0 "PASSED" "" "${small[@]}" --out "$work/named"
[[ -f $work/named/summary.txt ]] || fail "EGLSUB_DEMO_PROGRAM: no summary in the folder asked for"
unset EGLSUB_DEMO_PROGRAM

if ((failures > 0)); then
    echo "$failures of the script's command lines went wrong"
    exit 1
fi
echo "every command line gave its status and message"
