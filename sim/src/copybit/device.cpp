// The "copybit" module and its device "copybit0": open, close and blit, the
// blit log, and the module's availability. The device reaches an image's
// pixels through its handle (descriptor, offset, size), as a 2D engine does;
// the image's base is checked, not read. Each device knows the thread that
// opened it and the one that blits on it, and how many blits are under way.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "sim/accounting.h"
#include "sim/copybit.h"
#include "sim/gpu.h"
#include "sim/service.h"
#include "sim/src/copybit/internal.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/core/threads.h"

namespace sim {
namespace {

// Simulates a 2D blitter behind a hardware-module interface: callers obtain the module, open a
// device from it, then blit and close through function pointers stored in the device. Every entry
// point first reports itself to serviceCall, whose answer can make open, close or blit fail. One
// mutex guards the device records, the log and the availability, but it is released while a blit
// reads its region and moves pixels, so overlapping blits can be noticed. Breaches of the calling
// rules go to violation(); some also fail the call, while thread and overlap breaches are only
// reported. Closed devices keep their record until a reset, so a late call on one is told apart
// from a call on an unknown pointer.
constexpr uint32_t kDeviceVersion = 1;
constexpr size_t kMaxRectsPerRegion = 4096;  // beyond this a region never ends

using detail::currentThread;
using detail::kNoThread;
using detail::ThreadNumber;

struct DeviceRecord {
    // First member: the library's device pointer is the record's.
    CopybitDevice device{};
    bool open = true;
    ThreadNumber hostThread = kNoThread;     // opened it
    ThreadNumber updaterThread = kNoThread;  // blitted on it first; every blit comes from it
    // Can exceed 1, because an overlapping blit is reported and then runs all the same.
    int blitsUnderWay = 0;
};

struct Copybit {
    std::mutex mutex;
    CopybitAvailability availability = CopybitAvailability::Present;
    std::map<const CopybitDevice*, std::unique_ptr<DeviceRecord>> devices;  // open, or closed since reset
    std::vector<BlitRecord> log;
};

// Never destroyed: updater threads may close their devices late.
Copybit& blitter() {
    static Copybit* instance = new Copybit;
    return *instance;
}

// Declared ahead because the method table needs its address, while its body needs module(), which
// points back at that table.
int openDevice(const hw_module_t* module, const char* id, hw_device_t** device);
hw_module_methods_t methods{&openDevice};

hw_module_t& module() {
    // Filled in once, on the first call, and at the same address from then on; openDevice compares
    // its caller's module pointer with that address.
    static hw_module_t instance = [] {
        hw_module_t m{};
        m.tag = gralloc::detail::kHardwareModuleTag;
        m.moduleApiVersion = 1;
        m.halApiVersion = 0;
        m.id = "copybit";
        m.name = "simulated 2D blitter";
        m.author = "simulated platform";
        m.methods = &methods;
        return m;
    }();
    return instance;
}

// The open device behind a pointer the library passed, or null after
// reporting why it is not one.
DeviceRecord* openRecordLocked(Copybit& c, const void* device, const char* operation) {
    // The pointer is only compared with the map's keys and not followed, so a bad one can be
    // looked up. closeDevice passes the address of the device's common part, which therefore has
    // to lie at the very start of CopybitDevice.
    auto it = c.devices.find(static_cast<const CopybitDevice*>(device));
    if (it == c.devices.end()) {
        violation(Rule::CopybitNotADevice, "copybit %s(%p): not a copybit device", operation, device);
        return nullptr;
    }
    if (!it->second->open) {
        violation(Rule::CopybitDeviceClosed, "copybit %s(%p): the device was closed", operation, device);
        return nullptr;
    }
    return it->second.get();
}

// The cast makes the argument match %llu whatever integer type ThreadNumber is.
unsigned long long numberOf(ThreadNumber thread) { return static_cast<unsigned long long>(thread); }

// A device with an updater thread of its own is closed by another thread,
// once the updater thread has ended; and by no call while a blit runs.
void checkCloseLocked(const DeviceRecord& record) {
    const void* device = &record.device;
    // Independent of the thread checks below, so one close can report both breaches.
    if (record.blitsUnderWay > 0)
        violation(Rule::CopybitCallsAtOnce, "copybit close(%p): a blit on the device is under way", device);
    // With no blit yet, or with blits from the opening thread, there is no separate updater thread
    // to wait for, and no thread rule applies to the close.
    if (record.updaterThread == kNoThread || record.updaterThread == record.hostThread) return;
    // Asked before threadRunning: an updater thread closing its own device is running too and
    // would otherwise get the less exact message.
    if (currentThread() == record.updaterThread)
        violation(Rule::CopybitThread,
                  "copybit close(%p) from its updater thread %llu: the thread that owns the device closes it once "
                  "its updater thread has ended",
                  device, numberOf(record.updaterThread));
    else if (detail::threadRunning(record.updaterThread))
        violation(Rule::CopybitThread, "copybit close(%p): its updater thread %llu still runs", device,
                  numberOf(record.updaterThread));
}

// The pointer is checked before the injected fault, so a bad device gives -EINVAL even when a
// fault is due. What checkCloseLocked reports does not stop the close.
int closeDevice(hw_device_t* device) {
    const bool fault = serviceCall(svc::CopybitClose, "%p", static_cast<void*>(device));
    auto& c = blitter();
    std::lock_guard lock(c.mutex);
    DeviceRecord* record = openRecordLocked(c, device, "close");
    if (record == nullptr) return -EINVAL;
    // The open count is left alone, since the caller still owns the device. The refusal is noted
    // under the device's address, the same key that a later successful close hands to
    // releasedAfterRefusal.
    if (fault) {  // the device stays open
        releaseRefused(Resource::CopybitDevice, reinterpret_cast<uintptr_t>(device));
        return -EIO;
    }
    checkCloseLocked(*record);
    // The record is marked and not erased: a second close then finds it and is reported as a call
    // on a closed device.
    record->open = false;
    account(Resource::CopybitDevice, -1);
    releasedAfterRefusal(Resource::CopybitDevice, reinterpret_cast<uintptr_t>(device));
    return 0;
}

// The answer of serviceCall is ignored because the call fails with -EINVAL either way; it is made
// so that the call is recorded.
int setParameter(CopybitDevice* device, int name, int value) {
    serviceCall(svc::CopybitSetParameter, "%p %d %d", static_cast<void*>(device), name, value);
    violation(Rule::CopybitSetParameter, "copybit setParameter(%d, %d): the library sets no blit parameter", name,
              value);
    return -EINVAL;
}

int getParameter(CopybitDevice* device, int name) {
    serviceCall(svc::CopybitGet, "%p %d", static_cast<void*>(device), name);
    violation(Rule::CopybitGet, "copybit get(%d): the library reads no device value", name);
    return -EINVAL;
}

// The memory an image's handle names, mapped for the length of one blit.
class MappedImage {
public:
    MappedImage() = default;
    // A copy would unmap the same range a second time, so the mapping has one owner.
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;
    ~MappedImage() { gralloc::detail::unmap(mapping_, length_); }

    // False after reporting why the image cannot be reached.
    bool map(const CopybitImage& image, const char* role) {
        const GrallocBufferHandle* handle = image.handle;
        if (handle == nullptr) {
            violation(Rule::CopybitImageNoHandle, "copybit blit: the %s image has no handle", role);
            return false;
        }
        // The view keeps a pointer to the image, so the image must outlive this object.
        view.image = &image;
        view.layout = copybit::detail::imageLayout(image);
        // Nothing is mapped in this case although the result is true; blitImages must ask canBlit
        // before it touches any pixels.
        if (!view.layout.known) return true;  // refused as a format, not a contract breach
        if (view.layout.bytes > handle->size) {
            violation(Rule::CopybitImageTooLarge,
                      "copybit blit: the %s image (%" PRIu32 "x%" PRIu32 " format 0x%x, padding %" PRIu32
                      ") needs %zu bytes, its handle has %" PRIu32,
                      role, image.w, image.h, static_cast<unsigned>(image.format), image.horizontalPadding,
                      view.layout.bytes, handle->size);
            return false;
        }
        // A file mapping must start on a page boundary, so the offset is rounded down and the
        // difference added to the length. With 4096-byte pages, offset 5000 and size 8192 give
        // start 4096, lead 904 and length 9096.
        static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        uint64_t start = handle->offset / page * page;
        size_t lead = static_cast<size_t>(handle->offset - start);
        length_ = lead + handle->size;
        mapping_ = gralloc::detail::mapShared(handle->fd, length_, start);
        if (mapping_ == nullptr) {
            // errno is read while the arguments are built, before violation() runs and could
            // change it.
            violation(Rule::CopybitImageUnmappable,
                      "copybit blit: the %s image's memory (descriptor %d, offset %" PRIu32 ", %" PRIu32
                      " bytes) cannot be mapped: %s",
                      role, handle->fd, handle->offset, handle->size, std::strerror(errno));
            return false;
        }
        // Skips the lead bytes, so the view starts at the handle's own offset and not at the page
        // boundary.
        view.pixels = static_cast<uint8_t*>(mapping_) + lead;
        copybit::detail::checkImageBase(image, role);
        // Reported only: the mapping stands and the blit goes ahead.
        if (gpu::memoryBusy(handle->fd))
            violation(Rule::CopybitImageGpuBusy,
                      "copybit blit: the %s image's memory is still being written by a GPU job", role);
        return true;
    }

    copybit::detail::ImageView view;

private:
    void* mapping_ = nullptr;
    size_t length_ = 0;
};

// Calls next until it returns 0. At the limit the loop stops with a report, and the rectangles
// gathered so far are still returned and blitted.
std::vector<CopybitRect> takeRects(CopybitRegion* region) {
    std::vector<CopybitRect> rects;
    CopybitRect rect{};
    while (region->next(region, &rect) != 0) {
        rects.push_back(rect);
        if (rects.size() >= kMaxRectsPerRegion) {
            violation(Rule::CopybitRegionEndless, "copybit blit: the region yielded %zu rectangles and would not end",
                      rects.size());
            break;
        }
    }
    return rects;
}

// Both images must map and their formats must suit each other before any rectangle is drawn, so a
// refused blit leaves *written as it was. The mappings end when the function returns.
int blitImages(const CopybitImage& dst, const CopybitImage& src, const std::vector<CopybitRect>& rects,
               size_t* written) {
    MappedImage to;
    MappedImage from;
    if (!to.map(dst, "destination") || !from.map(src, "source")) return -EINVAL;
    if (!copybit::detail::canBlit(to.view.layout, dst.format, from.view.layout, src.format)) return -EINVAL;
    for (const auto& rect : rects) *written += copybit::detail::blitRect(to.view, from.view, rect);
    return 0;
}

// Where a rectangle lies against the two images; see RectFit.
RectFit fitOf(const CopybitRect& rect, const CopybitImage& dst, const CopybitImage& src) {
    auto outside = [&rect](const CopybitImage& image) {
        // The negative test comes first, so the cast to unsigned only sees values it keeps intact.
        // An edge equal to the extent is still inside: for width 64, 64 passes while 65 and -1 are
        // outside.
        auto beyond = [](int32_t edge, uint32_t extent) { return edge < 0 || static_cast<uint32_t>(edge) > extent; };
        return beyond(rect.l, image.w) || beyond(rect.r, image.w) || beyond(rect.t, image.h) || beyond(rect.b, image.h);
    };
    // An empty rectangle (r == l) does not count as inverted. The result is only recorded;
    // blitImages gets the rectangle whatever its fit.
    return RectFit{rect.r < rect.l || rect.b < rect.t, outside(dst), outside(src)};
}

// A blit under way on a device, from the checks of its thread to its end.
class BlitUnderWay {
public:
    // Reports a blit from another thread than the device's updater thread,
    // and one while another is under way; the first blit names the thread.
    explicit BlitUnderWay(DeviceRecord& record) : record_(record) {
        // The constructor takes no lock: its caller must already hold the blitter's mutex, which
        // guards the fields changed here.
        const ThreadNumber self = currentThread();
        if (record.blitsUnderWay > 0)
            violation(Rule::CopybitCallsAtOnce,
                      "copybit blit(%p) from thread %llu: another blit on the device is under way",
                      static_cast<const void*>(&record.device), numberOf(self));
        // The first blit claims the device, even from the thread that opened it. A later blit from
        // elsewhere is reported but does not take the claim over.
        if (record.updaterThread == kNoThread)
            record.updaterThread = self;
        else if (record.updaterThread != self)
            violation(Rule::CopybitThread,
                      "copybit blit(%p) from thread %llu: the device's blits come from its updater thread %llu",
                      static_cast<const void*>(&record.device), numberOf(self), numberOf(record.updaterThread));
        ++record.blitsUnderWay;
    }
    ~BlitUnderWay() {
        // Takes the mutex itself, so this object must not be destroyed by a thread that holds it:
        // std::mutex is not recursive.
        std::lock_guard lock(blitter().mutex);
        --record_.blitsUnderWay;
    }
    BlitUnderWay(const BlitUnderWay&) = delete;
    BlitUnderWay& operator=(const BlitUnderWay&) = delete;

private:
    DeviceRecord& record_;  // records live until a reset after their close
};

int blit(CopybitDevice* device, const CopybitImage* dst, const CopybitImage* src, CopybitRegion* region) {
    // The call is recorded before the arguments are checked, so null images are shown with zeros
    // here.
    bool fault = serviceCall(svc::CopybitBlit,
                             "%p dst %" PRIu32 "x%" PRIu32 " format 0x%x src %" PRIu32 "x%" PRIu32 " format 0x%x",
                             static_cast<void*>(device), dst != nullptr ? dst->w : 0, dst != nullptr ? dst->h : 0,
                             dst != nullptr ? static_cast<unsigned>(dst->format) : 0u, src != nullptr ? src->w : 0,
                             src != nullptr ? src->h : 0, src != nullptr ? static_cast<unsigned>(src->format) : 0u);
    auto& c = blitter();
    // Declared outside the locked block so that it lasts for the whole blit. It also precedes the
    // lock taken at the end, which is therefore released first, and the destructor can take the
    // mutex again. It stays empty when the device is refused.
    std::optional<BlitUnderWay> underWay;
    {
        std::lock_guard lock(c.mutex);
        DeviceRecord* record = openRecordLocked(c, device, "blit");
        if (record == nullptr) return -EINVAL;
        underWay.emplace(*record);
    }
    // Checked after the blit was entered on the device, so even a call with a null argument can
    // name the updater thread.
    if (dst == nullptr || src == nullptr || region == nullptr || region->next == nullptr) {
        violation(Rule::CopybitBlitNullArgument, "copybit blit: null %s",
                  dst == nullptr   ? "destination"
                  : src == nullptr ? "source"
                                   : "region");
        return -EINVAL;
    }
    BlitRecord record;
    record.dst = *dst;
    record.src = *src;
    record.thread = static_cast<int>(gettid());
    // The region's callback runs without the mutex held. It is drained even when a fault is due,
    // so the log shows the rectangles and fits of a failed blit as well.
    record.rects = takeRects(region);
    for (const CopybitRect& rect : record.rects) record.fits.push_back(fitOf(rect, *dst, *src));
    // An injected fault skips the images altogether: nothing is mapped or written.
    record.result = fault ? -EIO : blitImages(*dst, *src, record.rects, &record.bytesWritten);
    // Saved first, because the record is moved into the log below.
    int result = record.result;
    std::lock_guard lock(c.mutex);
    // Blits are logged as they finish, so overlapping ones may appear in another order than they
    // began.
    c.log.push_back(std::move(record));
    return result;
}

// The caller's pointer is cleared before the other checks, so a failed open leaves it null. Wrong
// arguments are reported before the fault or the availability is considered, and give -EINVAL; a
// fault gives -EIO and OpenFails gives -ENODEV.
int openDevice(const hw_module_t* caller, const char* id, hw_device_t** device) {
    bool fault = serviceCall(svc::CopybitOpen, "%s", id != nullptr ? id : "(null)");
    if (device == nullptr) {
        violation(Rule::CopybitOpenNullOut, "copybit open: null place to store the device");
        return -EINVAL;
    }
    *device = nullptr;
    if (caller != &module()) {
        violation(Rule::CopybitOpenWrongModule, "copybit open: called with module %p, not the copybit module",
                  static_cast<const void*>(caller));
        return -EINVAL;
    }
    if (id == nullptr || std::strcmp(id, "copybit0") != 0) {
        violation(Rule::CopybitOpenUnknownDevice, "copybit open: no device \"%s\"", id != nullptr ? id : "(null)");
        return -EINVAL;
    }
    if (fault) return -EIO;
    auto& c = blitter();
    std::lock_guard lock(c.mutex);
    if (c.availability == CopybitAvailability::OpenFails) return -ENODEV;
    auto record = std::make_unique<DeviceRecord>();
    record->hostThread = currentThread();
    // The reference stays valid when the unique_ptr is moved into the map, since the record itself
    // does not move; its address serves as both the key and the caller's device.
    CopybitDevice& d = record->device;
    d.common.tag = gralloc::detail::kHardwareDeviceTag;
    d.common.version = kDeviceVersion;
    d.common.module = &module();
    d.common.close = &closeDevice;
    d.setParameter = &setParameter;
    d.get = &getParameter;
    d.blit = &blit;
    *device = &d.common;
    c.devices.emplace(&d, std::move(record));
    account(Resource::CopybitDevice, 1);
    return 0;
}

}  // namespace

void detail::resetCopybit() {
    auto& c = blitter();
    std::lock_guard lock(c.mutex);
    c.availability = CopybitAvailability::Present;
    c.log.clear();
    // Open devices survive the reset with their threads and counts, as callers still hold their
    // pointers. A pointer to an erased record is afterwards reported as no copybit device.
    std::erase_if(c.devices, [](const auto& entry) { return !entry.second->open; });
}

// Affects later module lookups and opens; devices already open go on working.
void setCopybitAvailability(CopybitAvailability availability) {
    auto& c = blitter();
    std::lock_guard lock(c.mutex);
    c.availability = availability;
}

// Returns a copy made under the lock, so the caller can read it while other threads blit.
std::vector<BlitRecord> blitLog() {
    auto& c = blitter();
    std::lock_guard lock(c.mutex);
    return c.log;
}

void clearBlitLog() {
    auto& c = blitter();
    std::lock_guard lock(c.mutex);
    c.log.clear();
}

// Computes what a blit should yield in plain memory, with the same layout, format and drawing
// helpers as the device but without its rule checks or log. On false, dstBytes is untouched.
bool copybitReference(const CopybitImage& dst, std::vector<uint8_t>& dstBytes, const CopybitImage& src,
                      const std::vector<uint8_t>& srcBytes) {
    const gralloc::detail::PixelLayout toLayout = copybit::detail::imageLayout(dst);
    const gralloc::detail::PixelLayout fromLayout = copybit::detail::imageLayout(src);
    if (!toLayout.known || !fromLayout.known || fromLayout.bytes > srcBytes.size() ||
        !copybit::detail::canBlit(toLayout, dst.format, fromLayout, src.format))
        return false;
    // Destination bytes that the blit does not reach end up as 0, whatever the vector held before.
    dstBytes.assign(toLayout.bytes, 0);
    copybit::detail::ImageView to{&dst, dstBytes.data(), toLayout};
    // The device only reads its source.
    copybit::detail::ImageView from{&src, const_cast<uint8_t*>(srcBytes.data()), fromLayout};
    // The area both images share from the top left corner: a 64x32 destination and a 48x48 source
    // give 48x32.
    const CopybitRect whole{0, 0, static_cast<int>(std::min(dst.w, src.w)), static_cast<int>(std::min(dst.h, src.h))};
    copybit::detail::blitRect(to, from, whole);
    return true;
}

}  // namespace sim

namespace sim::gralloc::detail {

// Only Absent hides the module; with OpenFails it is still found, and the failure comes from
// openDevice.
const hw_module_t* copybitModule() {
    auto& c = blitter();
    std::lock_guard lock(c.mutex);
    return c.availability == CopybitAvailability::Absent ? nullptr : &module();
}

}  // namespace sim::gralloc::detail
