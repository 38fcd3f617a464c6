// A deliberate data race, for the ThreadSanitizer build only: two threads
// write one plain word with nothing ordering them. Its test passes only when
// the race detector reports it, so a build that quietly lost its
// instrumentation cannot pass the race checks of the other suites.
#include <cstdio>
#include <thread>

namespace {

int g_unguarded = 0;

void Bump() {
    for (int i = 0; i < 1000; ++i) g_unguarded = g_unguarded + 1;
}

}  // namespace

int main() {
    std::thread first(Bump);
    std::thread second(Bump);
    first.join();
    second.join();
    std::printf("canary: the word is %d\n", g_unguarded);
    return 0;
}
