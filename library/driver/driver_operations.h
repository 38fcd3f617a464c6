// The driver's own operations behind the record's slots: initialisation,
// extension string, surface kind and config matching. The slot table in
// entry.cpp is the one place where slots meet operations.
//
// None of them keeps state or takes a lock, and none blocks (unless the
// host's own function in the recordable slot does): any of the host's
// threads may call any of them at any time. None takes ownership of what it
// is given.
#pragma once

#include "platform/host.h"

// Stores EGL_SUCCESS and returns 1; nothing else.
EGLBoolean Initialize(EglSubDriver* driver);

// Stores EGL_SUCCESS and returns 0; nothing else.
EGLBoolean NoOperation(EglSubDriver* driver);

// Writes the library's extensions into the host's buffer of `size` bytes and
// returns the room left after them. Stores its word at the end: EGL_SUCCESS,
// or EGL_BAD_ALLOC with 0 returned when the buffer is missing, its size is
// not positive or below the text's length (a size of exactly that length
// returns 0 with EGL_SUCCESS).
EGLint GetExtensionString(EglSubDriver* driver, char* buffer, EGLint size);

// 2 for a live surface of this library, else 0. Stores EGL_SUCCESS.
EGLint GetSurfaceKind(EglSubDriver* driver, WindowSurface* surface);

// Completes the host's config from the format row it matches: native visual
// format, recordable flag (for RGBA 8888 the answer of the record's
// recordable slot, which may be the host's own function) and surface types.
// False, the config untouched, for null or a config no row matches. Never
// writes the error word.
EGLBoolean FixupConfig(EglSubDriver* driver, uintptr_t ignored, DriverConfig* config);

// Whether the config can render into the window's format; queries the
// window. Stores EGL_SUCCESS; a window without a query, a failed query or a
// mismatch is reported by the boolean alone.
EGLBoolean ConfigWindowMatch(EglSubDriver* driver, DriverConfig* config, ANativeWindow* window);
