// Every simulated service enters through serviceCall(): the call is counted,
// recorded in the call log, and told whether a scheduled fault makes it fail.
// A failing service returns the failure value its own header documents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Counts and records one call of `service`; true when it must fail. The
// optional printf-style arguments describe the call in the call log and are
// formatted only while call logging is on.
bool serviceCall(const char* service, const char* format = nullptr, ...)
    __attribute__((format(printf, 2, 3)));

// Faults. `nth` counts calls from now: 1 is the next call of the service.
void failCall(std::string_view service, unsigned nth = 1, unsigned times = 1);
void failAlways(std::string_view service);
void clearFaults();

struct CallRecord {
    std::string service;
    std::string arguments;
};

unsigned callCount(std::string_view service);
std::vector<CallRecord> callLog();
std::vector<CallRecord> callsOf(std::string_view service);
void clearCallLog();
void setCallLogging(bool on);  // counts are kept either way

}  // namespace sim
