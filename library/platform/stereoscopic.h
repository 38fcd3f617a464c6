// The optional stereoscopic GLES library, probed once per process.
#pragma once

constexpr const char* STEREOSCOPIC_LIBRARY_PATH = "/system/lib/egl/libGLESv2S3D_zorvan200.so";
constexpr const char* STEREOSCOPIC_ENABLED_SYMBOL = "s3dIsEnabled";

extern "C" {
using S3dIsEnabledFn = int (*)();
}
