#!/usr/bin/env python3
"""Writes the image fuzzer's seed corpus (corpus/image_fuzz/) and the
regression cases among them (regressions/image_fuzz/).

Each seed is a buffer description, honest or forged, and a list of steps, in
the byte format that image_fuzz.cpp reads. Run it after the input format
changes:  python3 image_seeds.py
"""

import os
import struct
import sys

FORMATS = [  # image_fuzz.cpp's kFormats, in order
    0x1, 0x2, 0x4, 0x5, 0x10D, 0x10E,  # RGB, mapped
    0x7FA30C01, 0x7FA30C03,  # the GPU's semi-planar and tiled layouts, mapped
    0x11, 0x102, 0x109, 0x32315659,  # copied
]
COPIED = {0x11, 0x102, 0x109, 0x32315659}
MEMORY = {"ion": 0, "ashmem": 1, "device": 2, "other": 3, "none": 4}
FLAGS = {"": 0, "no_cache": 1, "no_timestamp": 2, "device_ashmem": 3}
TARGET = {"native": 0, "wrong": 3}
STEP = {"attributes": 0, "bind": 1, "lock": 2, "sample": 3, "unlock": 4, "flush": 5, "invalidate": 6,
        "strangers": 7}  # strangers: the slots on a copy of our tag, an untagged record, null

# ForgedField's kinds, with the bytes that follow the kind.
def near(delta):  # the truth plus a signed byte
    return bytes([0, delta & 0xFF])

def negative(n):  # -n, n in 1..256
    return bytes([1, n - 1])

ZERO = bytes([2])

def power(k):  # 2^k, k < 31
    return bytes([3, k])

def wrapping(index):  # 65536, 131104, 65537, 46341, 32768, 2^30, INT32_MAX, INT32_MIN
    return bytes([4, index])

def multiple(k):  # the truth times k, k in 2..64
    return bytes([5, k - 2])

def any_word(value):
    return bytes([7]) + struct.pack("<I", value & 0xFFFFFFFF)

# ForgedBytes' kinds.
def bytes_near(delta):
    return bytes([0, delta & 0xFF])

def fewer_pages(n):  # n in 0..4
    return bytes([1, n])

def more_pages(n):  # n in 1..16
    return bytes([2, n - 1])

def pages_plus(pages, extra):  # pages in 0..3
    return bytes([3, pages, extra])

NO_BYTES = bytes([4])

def bytes_word(value):
    return bytes([7]) + struct.pack("<I", value & 0xFFFFFFFF)


def seed(fmt, width, height, steps, stride_pad=None, memory="ion", mapped=True, flags="", target="native",
         width_=None, height_=None, stride_=None, format_=None, size_=None, offset_=None):
    """One input. The trailing-underscore arguments forge that field."""
    assert 1 <= width <= 80 and 1 <= height <= 80
    out = bytearray([FORMATS.index(fmt), width - 1, height - 1])
    out += bytes([1]) if stride_pad is None else bytes([0, stride_pad])
    out.append(MEMORY[memory])
    if fmt in COPIED:
        out.append(0 if mapped else 1)
    out.append(FLAGS[flags])
    forged = [(1, width_), (2, height_), (4, stride_), (8, format_), (16, size_), (32, offset_)]
    mask = sum(bit for bit, value in forged if value is not None)
    out.append(mask if mask else 0xFF)
    for bit, value in forged:
        if value is None:
            continue
        if bit == 8:  # another of the formats (two bytes), or any word
            out += bytes([1, FORMATS.index(value)]) if value in FORMATS else bytes([0]) + struct.pack("<I", value)
        else:
            out += value
    out.append(TARGET[target])
    for step in steps:
        if step == "strangers":
            out += bytes([STEP[step], 0, STEP[step], 1, STEP[step], 2])
        else:
            out.append(STEP[step])
    return bytes(out)


LIFE = ["lock", "sample", "bind", "flush", "invalidate", "attributes"]

SEEDS = {
    # Honest descriptions: the life of an image of each kind.
    "rgba_life": seed(0x1, 32, 16, LIFE),
    "wrong_target": seed(0x1, 8, 8, LIFE, target="wrong"),
    "strangers": seed(0x1, 8, 8, ["strangers", "lock", "strangers"]),
    "no_timestamp_release": seed(0x4, 20, 10, LIFE, memory="ashmem", flags="no_timestamp"),
    "nv12_copied": seed(0x11, 40, 30, ["bind"] + LIFE, mapped=False),
    "tiled": seed(0x7FA30C03, 64, 32, LIFE),
    "yv12_strided": seed(0x32315659, 33, 17, LIFE, stride_pad=30),
    "gpu_nv12_odd_height": seed(0x7FA30C01, 64, 65, LIFE),
    "nv12_one_pixel_wide": seed(0x11, 1, 2, ["bind"] + LIFE, memory="device", mapped=False),
    # Forged descriptions: each disagrees with the memory the buffer has.
    "rows_beyond_the_buffer": seed(0x11, 64, 60, ["bind"] + LIFE, height_=power(13)),
    "huge_stride": seed(0x11, 16, 16, ["bind"] + LIFE, stride_=power(20)),
    "negative_stride": seed(0x32315659, 64, 8, ["bind"] + LIFE, stride_=negative(64)),
    "size_under_the_layout": seed(0x109, 64, 60, ["bind"] + LIFE, size_=pages_plus(1, 0)),
    "layout_wraps_at_32_bits": seed(0x11, 64, 60, ["bind"] + LIFE, width_=wrapping(0), height_=wrapping(1)),
    "gpu_nv12_taller": seed(0x7FA30C01, 64, 32, LIFE, height_=power(12)),
    "rgb_stride_overflow": seed(0x1, 16, 16, LIFE, stride_=wrapping(5)),
    "rgb_rows_past_the_size": seed(0x1, 32, 32, LIFE, height_=multiple(8)),
    "copied_format_claimed": seed(0x1, 32, 32, ["bind"] + LIFE, format_=0x32315659),
    "rejected_format": seed(0x1, 8, 8, LIFE, format_=0x3),
    "negative_width": seed(0x2, 16, 16, LIFE, width_=negative(16)),
    "zero_height": seed(0x10D, 16, 16, LIFE, height_=ZERO),
    "stride_under_a_row": seed(0x10E, 32, 8, LIFE, stride_=near(-20)),
    "everything_forged": seed(0x102, 48, 40, ["bind"] + LIFE, width_=any_word(0x00020000),
                              height_=multiple(64), stride_=wrapping(7), format_=0x7FA30C03,
                              size_=bytes_word(0xFFFFFFFF), offset_=bytes_word(0xFFFFF000)),
    # A handle's size or offset past the memory of its descriptor: ION,
    # ashmem and the GPU driver refuse to map or maintain such a range, and
    # an importer's mapping of it fails, so the buffer arrives without one.
    "size_beyond_the_memory": seed(0x1, 32, 32, LIFE, size_=more_pages(4)),
    "offset_past_the_memory": seed(0x4, 32, 32, LIFE, offset_=pages_plus(3, 0)),
    "unaligned_offset": seed(0x5, 32, 32, LIFE, offset_=pages_plus(0, 100)),
    "mapped_format_without_a_mapping": seed(0x11, 32, 32, LIFE, mapped=False, format_=0x1),
    "copied_size_beyond_the_memory": seed(0x11, 32, 32, ["bind"] + LIFE, mapped=False, size_=more_pages(4)),
    "copied_mapping_claims_more": seed(0x11, 32, 32, ["bind"] + LIFE, size_=more_pages(4), height_=multiple(4)),
    "cache_range_past_the_memory": seed(0x11, 8, 8, ["bind"] + LIFE, flags="device_ashmem", size_=bytes_near(7)),
}

# Seeds that found faults, kept as regression cases (regressions/image_fuzz/).
REGRESSIONS = [
    "rows_beyond_the_buffer", "huge_stride", "negative_stride", "size_under_the_layout",
    "layout_wraps_at_32_bits", "gpu_nv12_taller", "rgb_stride_overflow", "rgb_rows_past_the_size",
    "negative_width", "zero_height", "stride_under_a_row", "size_beyond_the_memory", "offset_past_the_memory",
    "unaligned_offset", "mapped_format_without_a_mapping", "copied_size_beyond_the_memory",
    "copied_mapping_claims_more", "cache_range_past_the_memory",
]
REGRESSION_ONLY = {
    # A one-pixel-wide image wrote its empty chroma rows past its GPU copy.
    "one_pixel_wide_chroma_write": seed(0x102, 1, 2, ["bind", "lock", "sample", "bind", "flush"], mapped=False,
                                        flags="device_ashmem"),
}


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    print(f"{len(seeds)} inputs in {os.path.relpath(folder)}", file=sys.stderr)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write(os.path.join(here, "corpus", "image_fuzz"), SEEDS)
    regressions = {name: SEEDS[name] for name in REGRESSIONS}
    regressions.update(REGRESSION_ONLY)
    write(os.path.join(here, "regressions", "image_fuzz"), regressions)


if __name__ == "__main__":
    main()
