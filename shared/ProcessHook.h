// One replaceable piece of the process that tests put their own in place of:
// a clock, a spooler, a function that asks the system something. Holds the
// system's own (an object's address or a function) and the one in use.
// Constant-initialised when the system's is a constant, so it is ready before
// any static constructor runs. Standard C++ only.
#pragma once

template <typename T>
class ProcessHook {
public:
    constexpr explicit ProcessHook(T system) : system_(system), current_(system) {}
    ProcessHook(const ProcessHook&) = delete;
    ProcessHook& operator=(const ProcessHook&) = delete;

    // The one in use (the system's may be null: the caller's default then).
    T get() const { return current_; }
    // Puts `replacement` in place (null: the system's again); returns the one
    // in use before, which a test gives back to set() when it is done.
    T set(T replacement) {
        T old = current_;
        current_ = replacement ? replacement : system_;
        return old;
    }

private:
    T system_;
    T current_;
};
