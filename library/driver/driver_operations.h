// The driver's own operations behind the record's slots: initialisation,
// extension string, surface kind and config matching. The slot table in
// entry.cpp is the one place where slots meet operations.
#pragma once

#include "platform/host.h"

EGLBoolean Initialize(EglSubDriver* driver);
EGLBoolean NoOperation(EglSubDriver* driver);
EGLint GetExtensionString(EglSubDriver* driver, char* buffer, EGLint size);
EGLint GetSurfaceKind(EglSubDriver* driver, WindowSurface* surface);
EGLBoolean FixupConfig(EglSubDriver* driver, uintptr_t ignored, DriverConfig* config);
EGLBoolean ConfigWindowMatch(EglSubDriver* driver, DriverConfig* config, ANativeWindow* window);
