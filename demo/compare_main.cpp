// eglsub_demo_compare A B: two runs of the demo side by side, each named by
// its summary.json or the output folder that holds it.
#include <cstdio>
#include <string>

#include "demo/compare.h"

namespace {

constexpr int kUsage = 64;

const char kHelp[] =
    "usage: eglsub_demo_compare A B\n"
    "  A, B: a summary.json the demo wrote, or the output folder holding it.\n"
    "Prints the two runs side by side: the settings (* where they differ), per\n"
    "surface the frame rate, each stage's median and worst with the ratio B/A,\n"
    "the frames received, wrong and missing, the copy's bytes per frame, and the\n"
    "verdicts. Exit status 0, or 64 for a mistake in the arguments or a file that\n"
    "is no summary.\n";

}  // namespace

// Help that was asked for goes to stdout with status 0; mistakes go to stderr with kUsage, so a
// redirected comparison never has an error text mixed in.
int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // argc counts the program's name, so two summaries make 3; the message takes that one off
    // again.
    if (argc != 3) {
        std::fprintf(stderr, "eglsub_demo_compare: needs two summaries, got %d arguments\n%s", argc - 1, kHelp);
        return kUsage;
    }
    std::string error;
    const auto a = demo::loadSummary(argv[1], &error);
    if (!a) {
        std::fprintf(stderr, "eglsub_demo_compare: %s\n", error.c_str());
        return kUsage;
    }
    // The same error string serves both loads, because a failure of the first has already ended
    // the program.
    const auto b = demo::loadSummary(argv[2], &error);
    if (!b) {
        std::fprintf(stderr, "eglsub_demo_compare: %s\n", error.c_str());
        return kUsage;
    }
    // The paths are printed first because the table's columns are headed only A and B.
    std::printf("A: %s\nB: %s\n\n%s", argv[1], argv[2], demo::compareSummaries(*a, *b).c_str());
    return 0;
}
