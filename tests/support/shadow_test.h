// A shadow window made for a test and destroyed before the platform audit.
#pragma once

#include <string>

#include "shadow/shadow_window.h"
#include "support/platform_test.h"

class ShadowTest : public PlatformTest {
protected:
    void TearDown() override;

    // Replaces any earlier window; null when creation failed.
    ShadowWindow* makeWindow(int32_t capacity = 2, int32_t format = 1);
    // Through the window's dequeue_buffer; null when it returned 0.
    ShadowBuffer* dequeue(int32_t bufferId, int32_t width, int32_t height);
    void queue(ShadowBuffer* buffer);

    // Captured lines at `level`, whatever their text.
    static int linesAt(sim::LogLevel level);

    ShadowWindow* window_ = nullptr;
};
