// The copybit device's pixel work, apart from its records and bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/copybit.h"
#include "sim/src/gralloc/internal.h"

namespace sim::copybit::detail {

// An image as the device reads or writes it: the memory its handle names,
// laid out as the image's format, size and padding say.
struct ImageView {
    const CopybitImage* image = nullptr;
    uint8_t* pixels = nullptr;  // byte 0 of the image
    gralloc::detail::PixelLayout layout;
};

// The layout the device assumes: RGB rows of (w + horizontalPadding) pixels;
// YUV formats as gralloc lays them out for w x h. known == false for formats
// the device does not handle.
gralloc::detail::PixelLayout imageLayout(const CopybitImage& image);

// Whether the device can copy src into dst (same format, 4-byte RGB formats
// among each other, 4-byte RGB into semi-planar YUV 4:2:0).
bool canBlit(const gralloc::detail::PixelLayout& dst, int dstFormat, const gralloc::detail::PixelLayout& src,
             int srcFormat);

// Copies src into dst inside rect, clipped to both images; an empty or
// inverted rectangle copies nothing. Returns the bytes written into dst.
size_t blitRect(const ImageView& dst, const ImageView& src, const CopybitRect& rect);

// Reports (Rule::CopybitImageBase) a base that is neither null nor a live
// mapping of the image's handle's memory (sim/copybit.h).
void checkImageBase(const CopybitImage& image, const char* role);

}  // namespace sim::copybit::detail
