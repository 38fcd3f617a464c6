// The conversion benchmark's figures in this run and the summary printed
// after Google Benchmark's table: Mpixel/s of every row, and the ratios the
// converters' speed targets name.
#pragma once

#include <ostream>
#include <string>

#include "bench/conversion_frames.h"

namespace bench {

// The peers' row names.
inline constexpr const char* kLibyuvNV21 = "libyuv ABGRToNV21";
inline constexpr const char* kLibyuvNV12 = "libyuv ABGRToNV12";
inline constexpr const char* kLibyuvJ420 = "libyuv ABGRToJ420";
inline constexpr const char* kLibyuvNV21NoAvx2 = "libyuv ABGRToNV21, no AVX2";
inline constexpr const char* kLibyuvNV12NoAvx2 = "libyuv ABGRToNV12, no AVX2";
inline constexpr const char* kLibyuvJ420NoAvx2 = "libyuv ABGRToJ420, no AVX2";
inline constexpr const char* kMemcpy = "memcpy of the input";
inline constexpr const char* kBandwidthBound = "bandwidth bound (AVX2)";

// Targets, as ratios of rates in one run.
inline constexpr double kVectorisedOverLibyuvHot = 1.0;
inline constexpr double kVectorisedOverLibyuvDram = 1.2;
inline constexpr double kForm128OverLibyuvNoAvx2 = 1.0;
inline constexpr double kVectorisedOverBoundDram = 0.85;

// When a row is repeated, the summary shows the median of its repetitions.
void RecordConversion(const std::string& row, const Geometry& geometry, Residence residence, double mpixelsPerSecond);

// Prints nothing when no conversion benchmark ran.
void PrintConversionSummary(std::ostream& out);

}  // namespace bench
