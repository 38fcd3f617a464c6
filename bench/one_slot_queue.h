// A one-slot queue between two threads, of the kind the library's host and
// updater threads share: put() waits while the slot is full, take() while it
// is empty; the entry counts as queued until the taker calls done(), so the
// producer runs at most one entry ahead. A mutex and a condition variable
// signalled once per change, as the library's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace bench {

template <typename Entry>
class OneSlotQueue {
public:
    void put(const Entry& entry) {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [&] { return !full_; });
        entry_ = entry;
        full_ = true;
        cond_.notify_one();
    }

    // The queued entry, left queued; nullopt once closed and empty.
    std::optional<Entry> take() {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [&] { return full_ || closed_; });
        if (!full_) return std::nullopt;
        return entry_;
    }

    void done() {
        std::lock_guard lock(mutex_);
        full_ = false;
        cond_.notify_one();
    }

    // Waits until the taker is done with what is queued.
    void flush() {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [&] { return !full_; });
    }

    // After what is queued: take() then returns nullopt.
    void close() {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [&] { return !full_; });
        closed_ = true;
        cond_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    Entry entry_{};
    bool full_ = false;
    bool closed_ = false;
};

}  // namespace bench
