#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vellumtide::devkit {

// Runs this thread's event loop until `done` holds or `timeout` passes; false when the time
// ran out first. `done` is asked after each event, so what it reads must change through
// events of this thread (a signal, a queued call).
bool awaitEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Wakes the main thread's event loop from any thread, so that a wait in awaitEvents()
// looks again.
void wakeMainThread();

// Send something, then wait for its effect: runs `send` on a thread of its own while this
// thread runs its event loop, until the send has answered and `arrived` holds, or `timeout`
// passes. Returns the send's answer, or nullopt when it had not answered by then; its thread
// is then left to finish on its own, so `send` must not hold anything of the caller's that
// goes before the process ends. Whether `arrived` held is the caller's to ask again: an
// answer without an arrival means the time ran out after the send.
template <typename Answer>
std::optional<Answer> sendAndAwait(std::function<Answer()> send,
                                   const std::function<bool()>& arrived,
                                   std::chrono::milliseconds timeout)
{
    struct Outcome
    {
        std::mutex mutex;
        std::optional<Answer> answer;
    };
    // Shared with the sender, which may outlive this call if it never gets an answer.
    const auto outcome = std::make_shared<Outcome>();
    std::thread sender([send = std::move(send), outcome] {
        Answer answer = send();
        {
            const std::lock_guard lock(outcome->mutex);
            outcome->answer = std::move(answer);
        }
        wakeMainThread();
    });
    const auto answered = [&outcome] {
        const std::lock_guard lock(outcome->mutex);
        return outcome->answer.has_value();
    };
    awaitEvents([&] { return answered() && arrived(); }, timeout);
    if (!answered()) {
        sender.detach();
        return std::nullopt;
    }
    sender.join();
    return std::move(outcome->answer);
}

// The effects that other threads report, gathered on the thread that made this object: they
// call the function handler() returns, and the values show here once this thread's event
// loop has run, which also wakes a wait in awaitEvents() or sendAndAwait().
template <typename T> class ArrivalQueue final
{
public:
    ArrivalQueue() = default;
    ArrivalQueue(const ArrivalQueue&) = delete;
    ArrivalQueue& operator=(const ArrivalQueue&) = delete;

    // For any thread; valid while this object lives.
    std::function<void(T)> handler()
    {
        return [this](T value) {
            QMetaObject::invokeMethod(
                &m_context,
                [this, value = std::move(value)]() mutable {
                    m_values.push_back(std::move(value));
                },
                Qt::QueuedConnection);
        };
    }

    bool empty() const { return m_values.empty(); }
    const T& front() const { return m_values.front(); }
    void clear() { m_values.clear(); }

private:
    QObject m_context;
    std::vector<T> m_values;
};

} // namespace vellumtide::devkit
