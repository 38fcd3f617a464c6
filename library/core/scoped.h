// One owner for one resource: a value and the release that gives it back.
// A creation path holds each thing it acquires in a Scoped, written beside
// the acquire, so that every early return releases what was taken, in
// reverse order; success takes the values out with release().
#pragma once

#include <utility>

namespace eglsub {

template <typename T, typename Release>
class [[nodiscard]] Scoped {
public:
    Scoped(T value, T invalid, Release releaser) : value_(value), invalid_(invalid), release_(std::move(releaser)) {}
    Scoped(Scoped&& other) : value_(other.value_), invalid_(other.invalid_), release_(std::move(other.release_)) {
        other.value_ = other.invalid_;
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    Scoped& operator=(Scoped&&) = delete;
    ~Scoped() { reset(); }

    T get() const { return value_; }
    bool valid() const { return value_ != invalid_; }
    explicit operator bool() const { return valid(); }

    // Gives the value up without releasing it: the caller owns it now.
    [[nodiscard]] T release() {
        T kept = value_;
        value_ = invalid_;
        return kept;
    }

    // Releases the value held, then holds `value` (nothing by default).
    void reset(T value) {
        if (value_ != invalid_) release_(value_);
        value_ = value;
    }
    void reset() { reset(invalid_); }

private:
    T value_;
    T invalid_;
    Release release_;
};

template <typename T, typename Release>
Scoped<T, Release> MakeScoped(T value, T invalid, Release releaser) {
    return Scoped<T, Release>(value, invalid, std::move(releaser));
}

// A pointer, null when there is nothing to release.
template <typename T, typename Release>
Scoped<T*, Release> MakeScoped(T* value, Release releaser) {
    return Scoped<T*, Release>(value, nullptr, std::move(releaser));
}

}  // namespace eglsub
