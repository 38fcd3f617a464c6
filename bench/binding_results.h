// The external-texture binding's figures in this run and the summary printed
// after Google Benchmark's table: bytes per second of BindTextureExternal
// against a memcpy of the same bytes, and its platform calls per bind.
#pragma once

#include <ostream>
#include <string>

namespace bench {

// BindTextureExternal against the memcpy measured in the same run.
inline constexpr double kBindOverMemcpy = 0.8;

struct BindingRun {
    std::string format;  // its name in the summary
    int width = 0;
    int height = 0;
    double bytesPerBind = 0;
    double bindBytesPerSecond = 0;
    double callsPerBind = 0;   // every platform call a bind made
    double writesPerBind = 0;  // gsl_memory_write calls among them
};

// When a benchmark is repeated, the summary shows the median of its repetitions.
void RecordBinding(const BindingRun& run);
void RecordBindingPeer(const std::string& format, int width, int height, double memcpyBytesPerSecond);
// The bind's row writes made without the library.
void RecordBindingPlatformPeer(const std::string& format, int width, int height, double bytesPerSecond, double writes);

// Prints nothing when no binding benchmark ran.
void PrintBindingSummary(std::ostream& out);

}  // namespace bench
