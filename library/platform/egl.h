// The EGL values the library exchanges with the host.
#pragma once

#include <cstdint>

using EGLBoolean = uint32_t;
using EGLint = int32_t;
using EGLenum = uint32_t;

constexpr EGLBoolean EGL_FALSE = 0;
constexpr EGLBoolean EGL_TRUE = 1;

// Success is 0x3000, not 0, so a zeroed error word does not read as success.
enum EglError : EGLint {
    EGL_SUCCESS = 0x3000,
    EGL_BAD_ALLOC = 0x3003,
    EGL_BAD_PARAMETER = 0x300C,
    EGL_BAD_SURFACE = 0x300D,
};

constexpr EGLint EGL_PBUFFER_BIT = 0x01;
constexpr EGLint EGL_WINDOW_BIT = 0x04;
constexpr EGLint EGL_VG_COLORSPACE_LINEAR_BIT = 0x20;
constexpr EGLint EGL_VG_ALPHA_FORMAT_PRE_BIT = 0x40;
constexpr EGLint EGL_RGB_BUFFER = 0x308E;
constexpr EGLint EGL_COLORSPACE_LINEAR = 0x308A;
// The lock calls return EGL_TRUE for an image with another target and leave its lock count alone.
constexpr EGLenum EGL_NATIVE_BUFFER_ANDROID = 0x3140;
