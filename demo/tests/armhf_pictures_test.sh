#!/usr/bin/env bash
# The armhf demo run small under qemu-arm writes its pictures, and they decode
# (with the target's libpng, under qemu-arm too) with the sizes they must have:
#
#   armhf_pictures_test.sh decode  EMULATOR... -- DEMO PNG_CHECK
#
# With `match`, the same run of the host build's demo (HOST_DEMO, given after
# PNG_CHECK) must write byte-identical pictures; exits 77 (skipped) when there
# is no host build.
set -uo pipefail

mode=$1
shift
emulator=()
while (($# > 0)) && [[ $1 != -- ]]; do
    emulator+=("$1")
    shift
done
shift
demo=$1 png_check=$2 host_demo=${3:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run=(--size 64x48 --frames 2)
fail() {
    echo "FAILED: $*"
    exit 1
}

"${emulator[@]}" "$demo" "${run[@]}" --out "$work/armhf" >"$work/armhf.log" 2>&1
status=$?
((status == 0)) || fail "the armhf demo exited $status: $(cat "$work/armhf.log")"
pictures=(window-first.png window-last.png window-contact.png images.png)

case $mode in
    decode)
        for picture in "${pictures[@]}"; do
            [[ -f $work/armhf/$picture ]] || fail "the armhf demo wrote no $picture: $(cat "$work/armhf.log")"
        done
        sizes=$("${emulator[@]}" "$png_check" "${pictures[@]/#/$work/armhf/}") || fail "$sizes"
        echo "$sizes"
        # Frames of 64 x 48; the contact sheet's two frames side by side with
        # 8-pixel gaps; the images sheet's 12 cells of 160 x 96 in rows of six.
        # The sheets' heights add their labels' lines.
        while read -r file width height; do
            case ${file##*/} in
                window-first.png | window-last.png) [[ $width == 64 && $height == 48 ]] ;;
                window-contact.png) [[ $width == 152 && $height -ge 64 ]] ;;
                images.png) [[ $width == 1016 && $height -ge 216 ]] ;;
            esac || fail "${file##*/} is $width x $height"
        done <<<"$sizes"
        ;;
    match)
        [[ -x $host_demo ]] || {
            echo "no host build of the demo to compare with ($host_demo)"
            exit 77
        }
        "$host_demo" "${run[@]}" --out "$work/host" >"$work/host.log" 2>&1 ||
            fail "the host demo failed: $(cat "$work/host.log")"
        for picture in "${pictures[@]}"; do
            cmp "$work/host/$picture" "$work/armhf/$picture" ||
                fail "$picture differs between the host and armhf builds (a stale host build? rebuild it)"
        done
        echo "the host and armhf pictures are byte for byte the same"
        ;;
    *) fail "unknown mode $mode" ;;
esac
