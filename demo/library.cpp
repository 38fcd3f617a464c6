/*
 * Opens the shared object and resolves its symbols in turn, stopping at the first required one
 * that is absent; the handle stays open until destruction, so this object must outlive calls
 * through the pointers it hands out.
 */
#include "demo/library.h"

#include <dlfcn.h>

#include "harness/surface_host.h"

namespace demo {

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool Library::load(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error_ = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    entry_ = reinterpret_cast<harness::EntryPoint>(dlsym(handle_, "eglSubDriverMain"));
    if (entry_ == nullptr) {
        error_ = path + " has no eglSubDriverMain";
        return false;
    }
    convertToNv21_ = reinterpret_cast<ConvertFunction>(dlsym(handle_, "pxlRGBA8888toNV21C"));
    if (convertToNv21_ == nullptr) {
        error_ = path + " has no pxlRGBA8888toNV21C";
        return false;
    }
    // A missing symbol here is no failure: the pointer stays null, so a caller must test it first.
    convertToNv21VideoRange_ = reinterpret_cast<ConvertFunction>(dlsym(handle_, "pxlRGBA8888toNV21VideoRangeC"));
    return true;
}

bool Library::start(EglSubDriver& driver) const { return harness::startDriver(driver, entry_); }

}  // namespace demo
