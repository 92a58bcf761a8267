#pragma once

#include "VellumtideCoreExport.h"

#include <chrono>
#include <functional>
#include <memory>

namespace vellumtide {

// Lets background work stand aside while work that someone waits for runs. Foreground work
// holds the gate; background work waits until nobody has held it for a settling time (so
// that the next of several back-to-back jobs finds it still closed), or until its own
// condition says to go at once (its result is wanted now, or no longer wanted at all).
//
// A value type over shared state: copies are the same gate. A default-constructed gate
// that nobody holds never makes anyone wait. Thread-safe.
class VELLUMTIDECORE_EXPORT ActivityGate final
{
public:
    ActivityGate();
    explicit ActivityGate(std::chrono::milliseconds settle);

    // Marks foreground work in progress while this token or any copy of it exists.
    class Hold final
    {
    public:
        Hold() = default;

    private:
        friend class ActivityGate;
        struct Lease;
        explicit Hold(std::shared_ptr<Lease> lease);
        std::shared_ptr<Lease> m_lease;
    };
    [[nodiscard]] Hold hold() const;

    // Whether any foreground work holds the gate now.
    bool isHeld() const;
    // Threads now blocked in waitForQuiet (for diagnostics and tests).
    int waiters() const;

    // Blocks until the gate has been free for the settling time, or `goNow` returns true.
    // `goNow` is called with the gate's lock held, on each wake: it must be quick and must
    // not touch the gate.
    void waitForQuiet(const std::function<bool()>& goNow) const;
    // Makes waiters look at their `goNow` again; call it after changing what it reads.
    void wake() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace vellumtide
