// Marks the symbols of the external interface; everything else is hidden.
#pragma once

#define EGLSUB_EXPORT __attribute__((visibility("default")))
