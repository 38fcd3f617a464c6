// Compile-time layout checks for records whose byte offsets a peer fixes.
// The offsets are those of the 32-bit target; on a 64-bit host the records
// widen naturally and only their field order is kept.
#pragma once

#include <cstddef>

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#define PLATFORM_ASSERT_OFFSET(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field " must sit at " #offset)
#define PLATFORM_ASSERT_SIZE(record, size) static_assert(sizeof(record) == (size), #record " must be " #size " bytes")
#else
#define PLATFORM_ASSERT_OFFSET(record, field, offset) \
    static_assert(offsetof(record, field) >= (offset), #record "." #field " keeps its order")
#define PLATFORM_ASSERT_SIZE(record, size) static_assert(sizeof(record) >= (size), #record " keeps its fields")
#endif
