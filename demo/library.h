// The library as the host EGL library meets it: a shared object loaded at run
// time, its entry point checked and called on the host's driver record.
#pragma once

#include <cstdint>
#include <string>

#include "harness/surface_host.h"
#include "platform/host.h"

namespace demo {

// The library's portable Cr-first converter (exported), the reference for
// what the CPU path writes into a recorded frame.
using ConvertFunction = void (*)(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY,
                                 uint8_t* dstUV, uint32_t dstStride);

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // dlopen with every symbol bound now (the platform's come from this
    // process), then the entry point and the converter looked up. False with
    // the reason in error() when any of it fails.
    bool load(const std::string& path);
    // Fills the record as the host does and calls the entry point; false
    // when it returned EGL_FALSE.
    bool start(EglSubDriver& driver) const;

    ConvertFunction convertToNv21() const { return convertToNv21_; }
    // The video-range one, null for a library that has none.
    ConvertFunction convertToNv21VideoRange() const { return convertToNv21VideoRange_; }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    harness::EntryPoint entry_ = nullptr;
    ConvertFunction convertToNv21_ = nullptr;
    ConvertFunction convertToNv21VideoRange_ = nullptr;
    std::string error_;
};

}  // namespace demo
