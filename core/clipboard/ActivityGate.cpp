/*
 * Implements the gate as one mutex-guarded State shared by every copy. Each Hold carries a shared
 * Lease: building it counts a holder, and destroying it uncounts that holder, stamps the leave
 * time and wakes waiters. waitForQuiet loops under the lock. It checks goNow first, then waits
 * while the gate is held, then sleeps until lastLeft plus settle. wake takes the lock briefly
 * before notifying.
 */
#include "clipboard/ActivityGate.h"

#include <condition_variable>
#include <mutex>

namespace vellumtide {

using Clock = std::chrono::steady_clock;

struct ActivityGate::State
{
    explicit State(std::chrono::milliseconds settleTime)
        : settle(settleTime)
    {}

    const std::chrono::milliseconds settle;
    mutable std::mutex mutex;
    std::condition_variable changed;
    int holders = 0;
    int waiters = 0;
    // min() means no holder has left yet; waitForQuiet tests for it before adding settle.
    Clock::time_point lastLeft = Clock::time_point::min();
};

struct ActivityGate::Hold::Lease
{
    explicit Lease(std::shared_ptr<State> gate)
        : state(std::move(gate))
    {
        const std::lock_guard lock(state->mutex);
        ++state->holders;
    }

    ~Lease()
    {
        {
            const std::lock_guard lock(state->mutex);
            --state->holders;
            state->lastLeft = Clock::now();
        }
        // The notify comes after the lock is released, so woken waiters can take it at once.
        state->changed.notify_all();
    }

    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    std::shared_ptr<State> state;
};

ActivityGate::Hold::Hold(std::shared_ptr<Lease> lease)
    : m_lease(std::move(lease))
{}

ActivityGate::ActivityGate()
    : ActivityGate(std::chrono::milliseconds(0))
{}

ActivityGate::ActivityGate(std::chrono::milliseconds settle)
    : m_state(std::make_shared<State>(settle))
{}

ActivityGate::Hold ActivityGate::hold() const
{
    // Copies of the returned Hold share one Lease, so the holder count drops once, when the last
    // copy is gone.
    return Hold(std::make_shared<Hold::Lease>(m_state));
}

bool ActivityGate::isHeld() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->holders > 0;
}

int ActivityGate::waiters() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->waiters;
}

void ActivityGate::waitForQuiet(const std::function<bool()>& goNow) const
{
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    // Every exit from the loop is a break, so the decrement below always matches this increment.
    ++state.waiters;
    for (;;) {
        if (goNow())
            break;
        if (state.holders > 0) {
            state.changed.wait(lock);
            continue;
        }
        // Never left: nothing to settle after (and min() + settle would not be "ago").
        if (state.lastLeft == Clock::time_point::min())
            break;
        // Example: settle 200 ms, last holder left at 1000 ms. A waiter checking at 1100 sleeps
        // until 1200, then loops; a new hold meanwhile sends it back to waiting.
        const Clock::time_point quietFrom = state.lastLeft + state.settle;
        if (Clock::now() >= quietFrom)
            break;
        state.changed.wait_until(lock, quietFrom);
    }
    --state.waiters;
}

void ActivityGate::wake() const
{
    // Taking the lock orders this after a waiter's look at goNow: it either saw the change
    // or is already waiting and gets the notification.
    {
        const std::lock_guard lock(m_state->mutex);
    }
    m_state->changed.notify_all();
}

} // namespace vellumtide
