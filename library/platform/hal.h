// Android HAL constants: pixel formats, transforms, native window query and
// perform codes, gralloc usage bits.
#pragma once

#include <cstdint>

namespace hal {

enum PixelFormat : int32_t {
    PIXEL_FORMAT_RGBA_8888 = 1,
    PIXEL_FORMAT_RGBX_8888 = 2,
    PIXEL_FORMAT_RGB_888 = 3,
    PIXEL_FORMAT_RGB_565 = 4,
    PIXEL_FORMAT_BGRA_8888 = 5,
    PIXEL_FORMAT_YCbCr_422_SP = 0x10,
    PIXEL_FORMAT_YCrCb_420_SP = 0x11,
    PIXEL_FORMAT_NV12_ENCODEABLE = 0x102,  // chroma plane at a 2 KiB boundary
    PIXEL_FORMAT_YCbCr_420_SP = 0x109,
    PIXEL_FORMAT_R_8 = 0x10D,
    PIXEL_FORMAT_RG_88 = 0x10E,
    PIXEL_FORMAT_YV12 = 0x32315659,
    PIXEL_FORMAT_GPU_NV12 = 0x7FA30C01,        // semi-planar in the GPU's layout
    PIXEL_FORMAT_GPU_NV12_TILED = 0x7FA30C03,  // "NV12 Tiled"
};

enum Transform : int32_t {
    TRANSFORM_NONE = 0,
    TRANSFORM_FLIP_H = 1,
    TRANSFORM_FLIP_V = 2,
    TRANSFORM_ROT_180 = 3,
    TRANSFORM_ROT_90 = 4,
    TRANSFORM_ROT_270 = 7,
};

enum WindowQuery : int32_t {
    NATIVE_WINDOW_WIDTH = 0,
    NATIVE_WINDOW_HEIGHT = 1,
    NATIVE_WINDOW_FORMAT = 2,
    NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS = 3,
    NATIVE_WINDOW_DEFAULT_WIDTH = 6,
    NATIVE_WINDOW_DEFAULT_HEIGHT = 7,
    NATIVE_WINDOW_TRANSFORM_HINT = 8,
};

enum WindowPerform : int32_t {
    NATIVE_WINDOW_SET_USAGE = 0,
    NATIVE_WINDOW_SET_BUFFER_COUNT = 4,
    NATIVE_WINDOW_SET_BUFFERS_TRANSFORM = 6,
    NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS = 8,
    NATIVE_WINDOW_SET_STEREOSCOPIC = 0x40000000,  // vendor operation; argument 0x10000
};

constexpr int32_t STEREOSCOPIC_MODE_ARGUMENT = 0x10000;

enum GrallocUsage : int32_t {
    GRALLOC_USAGE_SW_READ_OFTEN = 0x003,
    GRALLOC_USAGE_HW_RENDER = 0x200,
    GRALLOC_USAGE_WRAPPED_MEMORY = 0x20000000,  // usage word of the wrap perform
};

constexpr int32_t ANDROID_NATIVE_WINDOW_MAGIC = 0x5f776e64;  // '_wnd'
constexpr int32_t ANDROID_NATIVE_BUFFER_MAGIC = 0x5f626672;  // '_bfr'

}  // namespace hal
