#pragma once

// Internal to the library: runs Avahi's client library on the Qt event loop of the thread
// that creates it (socket notifiers for its watches, single-shot timers for its timeouts).

#include <QObject>

#include <avahi-common/watch.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace vellumtide {

class AvahiQtPoll final
{
public:
    AvahiQtPoll();
    ~AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* api() const { return &m_api; }

private:
    static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                                AvahiWatchCallback callback, void* userdata);
    static void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events);
    static AvahiWatchEvent watchGetEvents(AvahiWatch* watch);
    static void watchFree(AvahiWatch* watch);
    static AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv,
                                    AvahiTimeoutCallback callback, void* userdata);
    static void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv);
    static void timeoutFree(AvahiTimeout* timeout);

    // Avahi may free a watch or timeout from inside its own callback, while the Qt object
    // behind it is still delivering its signal. Such objects are detached at once and
    // deleted at the next dispatch or with the poll.
    void retire(std::unique_ptr<QObject> object);
    void buryRetired();
    friend void dispatchWatch(AvahiWatch* watch, AvahiWatchEvent event);
    friend void dispatchTimeout(AvahiTimeout* timeout);

    AvahiPoll m_api{};
    std::vector<std::unique_ptr<QObject>> m_retired;
    std::unordered_map<AvahiWatch*, std::unique_ptr<AvahiWatch>> m_watches;
    std::unordered_map<AvahiTimeout*, std::unique_ptr<AvahiTimeout>> m_timeouts;
};

} // namespace vellumtide
