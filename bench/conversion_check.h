// Whether a converter does the same work as libyuv's full-range BT.601
// conversion (ABGRToJ420; libyuv's "ABGR" is R, G, B, A in memory, our
// RGBA): every luma and chroma byte within 1 of it. The two round their
// coefficients differently, so they may differ by one, never more. Run on an
// image of one colour per 2x2 block, where libyuv's average of each block's
// chroma and our block's top-left pixel are the same colour.
#pragma once

#include <string>

#include "bench/conversion_frames.h"
#include "bench/conversion_rows.h"

namespace bench {

// Converts `frame` with `row` and compares; empty when they agree, or else
// where and by how much the first byte differs.
std::string DisagreementWithLibyuv(const ConverterRow& row, const Geometry& geometry, const Frame& frame);

}  // namespace bench
