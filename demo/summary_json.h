// The summary as JSON, for scripts and for comparing two runs
// (eglsub_demo_compare). Schema, version 1 (a field is added without a new
// version; one renamed or changed in meaning takes one):
//   schema "eglsub-demo-summary", version 1, pid (the run's process)
//   settings   library, width, height, frames, surfaces [names],
//              window_format (name), image_formats [names; empty: all],
//              gpu_id, recording_path ("copybit" or "CPU", as the id asks),
//              properties [{name, value}], trace_mask, gpu_time_ms,
//              render_time_ms, rotate_at (frame or null), intervals
//              [{frame, interval}], faults ["service:N"]
//   surfaces   [{name, format, width, height, created, rendered, received,
//              wrong, missing, dropped, first_wrong, fps (null: not
//              measured), conversion_path, colour_range (record: "FULL"
//              or "LIMITED", the stream's, null: no YUV frame),
//              pre_rotated {first, frames},
//              copy {mode, bytes_per_frame, blits_per_frame},
//              stages {key: {name, count, median_ms, worst_ms}},
//              frames [{frame, transform, path (record: "copybit" or "CPU"),
//              and per stage key its milliseconds, null where the stage did
//              not happen}]}]
//              stage keys: get_back_buffer, render, swap_buffers, gpu,
//              updater_wait, copy, conversion, post, swap_to_consumer
//   images [lines], log {level name: lines}, accounting {resource: held},
//   findings [text], faults [{service, nth, fired, calls}],
//   outputs [{file, detail, written, error}],
//   verdict {status, name, reasons [{status, name, text}]}, wall_seconds
#pragma once

#include <string>

namespace demo {

struct RunReport;

inline constexpr int kSummaryJsonVersion = 1;

std::string summaryJson(const RunReport& report);

}  // namespace demo
