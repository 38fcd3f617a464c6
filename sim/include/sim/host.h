// The host EGL library's side: the driver record, configs, per-thread host
// state and the frame wait.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "platform/host.h"

namespace sim {

// Fills a host record: version EGL_SUB_DRIVER_VERSION, the words at 0x04 and
// 0x08 non-zero host values, error 0xdead (not EGL_SUCCESS), and every slot
// with a distinct sentinel value that traps when called (a violation naming
// the slot; result 0), so that a slot the library did not write keeps a
// recognisable host value.
void initHostRecord(EglSubDriver& driver);
// The sentinel a slot at `offset` (bytes, counted as on the 32-bit target)
// holds after initHostRecord.
void* hostSlotSentinel(unsigned offset);

// The record's slot at a 32-bit byte offset (0x10 to 0xd8), whatever the
// pointer size of the build.
void* slotAt(const EglSubDriver& driver, unsigned offset);

// A config of the given sizes and colour format, as the host lists them.
DriverConfig makeConfig(int red, int green, int blue, int alpha, int colorFormat, int bufferSize = 0, int configId = 1);

enum class ThreadStateMode {
    None,          // eglGetCurrentThreadState returns null
    HintDisabled,  // a state whose transformHintEnabled is 0
    HintEnabled,   // transformHintEnabled is 1
    NoContext,     // a state whose context link is null
};

// eglGetCurrentThreadState() returns the calling thread's state by its mode
// (each thread has its own records). Fault: svc::EglGetCurrentThreadState
// (returns null).
//
// For the calling thread, until the next reset.
void setThreadState(ThreadStateMode mode);
// For threads that never set theirs (the library's own threads); default None.
void setDefaultThreadState(ThreadStateMode mode);

// Starts a thread of the host's own (one that checks frames, say): a fault
// armed for pthread_create is meant for the library, so it neither reaches
// this thread nor counts its creation as a call. Throws std::system_error
// when the system refuses the thread, as std::thread does.
std::thread startHostThread(std::function<void()> body);

}  // namespace sim
