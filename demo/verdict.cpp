/*
 * Gathers the reasons a run failed into report.reasons and prints them with the faults as closing
 * lines. Both adding functions append in call order, and the text keeps that order, so the run's
 * reasons must be added before those of the outputs.
 */
#include "demo/verdict.h"

namespace demo {

void addRunReasons(RunReport& report, const std::vector<std::string>& wrong,
                   const std::vector<std::string>& libraryFailures, const std::vector<sim::LogLine>& lines) {
    for (const auto& text : wrong) report.reasons.push_back({kWrongFrame, "wrong frame: " + text});
    for (const auto& text : report.auditFindings) report.reasons.push_back({kPlatformFinding, "platform: " + text});
    for (const auto& text : libraryFailures) report.reasons.push_back({kLibraryFailure, "library failure: " + text});
    // Failure lines the library logged are failures it reported.
    int failureLines = 0;
    // Only the first Error or Warning line is quoted, so a noisy run still gives one reason; with
    // four such lines its text ends in " and 3 more failure lines".
    for (const auto& line : lines)
        if (line.level == sim::LogLevel::Error || line.level == sim::LogLevel::Warning) {
            if (failureLines++ == 0)
                report.reasons.push_back({kLibraryFailure, "library failure: the library logged \"" + line.function +
                                                               ": " + line.message + "\""});
        }
    // back() is the quoted line's reason, as nothing has been pushed since.
    if (failureLines > 1)
        report.reasons.back().text += " and " + std::to_string(failureLines - 1) + " more failure lines";
}

void addOutputReasons(RunReport& report, size_t from) {
    // A `from` at or past the end adds nothing, and outputs skipped on purpose are no failure.
    for (size_t i = from; i < report.outputs.size(); ++i)
        if (const OutputReport& output = report.outputs[i]; !output.written && !output.skipped)
            report.reasons.push_back({kOutputFailure, "output: " + output.file + " not written: " + output.error});
}

std::string verdictText(const RunReport& report) {
    std::string text;
    for (const Reason& reason : report.reasons)
        text += "FAILED: " + reason.text + " (exit " + std::to_string(reason.status) + ")\n";
    if (!report.faults.empty()) {
        text += "faults:";
        for (const FaultReport& fault : report.faults)
            text += " " + fault.service + " call " + std::to_string(fault.nth) +
                    (fault.fired ? " (fired)" : " (never fired: " + std::to_string(fault.calls) + " calls made)") + ";";
        // Turns the last fault's ";" into the line end.
        text.back() = '\n';
    }
    // Faults alone do not prevent PASSED; only reasons do.
    if (report.reasons.empty())
        text += "PASSED: every frame as the scene has it, nothing leaked, no failure reported\n";
    return text;
}

}  // namespace demo
