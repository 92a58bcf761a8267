#include "transport/AvahiQtPoll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>

namespace {

// Avahi may free a watch or timeout from inside its own callback, so the Qt objects behind
// it are detached at once and deleted once control is back in the event loop.
struct DeleteLater
{
    void operator()(QObject* object) const
    {
        object->disconnect();
        object->deleteLater();
    }
};

template <typename T>
using LaterPtr = std::unique_ptr<T, DeleteLater>;

} // namespace

// The opaque types of Avahi's poll interface, defined by whoever provides the loop.
struct AvahiWatch
{
    vellumtide::AvahiQtPoll* owner = nullptr;
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiWatchEvent dispatching = static_cast<AvahiWatchEvent>(0);
    LaterPtr<QSocketNotifier> reader;
    LaterPtr<QSocketNotifier> writer;
};

struct AvahiTimeout
{
    vellumtide::AvahiQtPoll* owner = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    LaterPtr<QTimer> timer;
};

namespace vellumtide {

namespace {

void dispatch(AvahiWatch* watch, AvahiWatchEvent event)
{
    // The callback may free the watch; nothing of it is touched afterwards.
    watch->dispatching = event;
    const auto callback = watch->callback;
    callback(watch, watch->fd, event, watch->userdata);
}

void enableFor(AvahiWatch* watch, AvahiWatchEvent events)
{
    watch->reader->setEnabled((events & AVAHI_WATCH_IN) != 0);
    watch->writer->setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

void arm(AvahiTimeout* timeout, const struct timeval* tv)
{
    if (!tv) {
        timeout->timer->stop();
        return;
    }
    const AvahiUsec usec = avahi_age(tv); // how long ago tv was; negative means in the future
    const auto delayMs = usec >= 0 ? 0 : static_cast<int>((-usec + 999) / 1000);
    timeout->timer->start(delayMs);
}

} // namespace

AvahiQtPoll::AvahiQtPoll()
{
    m_api.userdata = this;
    m_api.watch_new = &AvahiQtPoll::watchNew;
    m_api.watch_update = &AvahiQtPoll::watchUpdate;
    m_api.watch_get_events = &AvahiQtPoll::watchGetEvents;
    m_api.watch_free = &AvahiQtPoll::watchFree;
    m_api.timeout_new = &AvahiQtPoll::timeoutNew;
    m_api.timeout_update = &AvahiQtPoll::timeoutUpdate;
    m_api.timeout_free = &AvahiQtPoll::timeoutFree;
}

AvahiQtPoll::~AvahiQtPoll() = default;

AvahiWatch* AvahiQtPoll::watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                                  AvahiWatchCallback callback, void* userdata)
{
    auto* self = static_cast<AvahiQtPoll*>(api->userdata);
    auto watch = std::make_unique<AvahiWatch>();
    AvahiWatch* raw = watch.get();
    raw->owner = self;
    raw->fd = fd;
    raw->callback = callback;
    raw->userdata = userdata;
    raw->reader.reset(new QSocketNotifier(fd, QSocketNotifier::Read)); // NOLINT: DeleteLater owns
    raw->writer.reset(new QSocketNotifier(fd, QSocketNotifier::Write)); // NOLINT: DeleteLater owns
    QObject::connect(raw->reader.get(), &QSocketNotifier::activated,
                     [raw] { dispatch(raw, AVAHI_WATCH_IN); });
    QObject::connect(raw->writer.get(), &QSocketNotifier::activated,
                     [raw] { dispatch(raw, AVAHI_WATCH_OUT); });
    enableFor(raw, events);
    self->m_watches.emplace(raw, std::move(watch));
    return raw;
}

void AvahiQtPoll::watchUpdate(AvahiWatch* watch, AvahiWatchEvent events)
{
    enableFor(watch, events);
}

AvahiWatchEvent AvahiQtPoll::watchGetEvents(AvahiWatch* watch)
{
    return watch->dispatching;
}

void AvahiQtPoll::watchFree(AvahiWatch* watch)
{
    watch->owner->m_watches.erase(watch);
}

AvahiTimeout* AvahiQtPoll::timeoutNew(const AvahiPoll* api, const struct timeval* tv,
                                      AvahiTimeoutCallback callback, void* userdata)
{
    auto* self = static_cast<AvahiQtPoll*>(api->userdata);
    auto timeout = std::make_unique<AvahiTimeout>();
    AvahiTimeout* raw = timeout.get();
    raw->owner = self;
    raw->callback = callback;
    raw->userdata = userdata;
    raw->timer.reset(new QTimer); // NOLINT: DeleteLater owns
    raw->timer->setSingleShot(true);
    QObject::connect(raw->timer.get(), &QTimer::timeout, [raw] {
        const auto cb = raw->callback;
        cb(raw, raw->userdata); // may free the timeout
    });
    arm(raw, tv);
    self->m_timeouts.emplace(raw, std::move(timeout));
    return raw;
}

void AvahiQtPoll::timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv)
{
    arm(timeout, tv);
}

void AvahiQtPoll::timeoutFree(AvahiTimeout* timeout)
{
    timeout->owner->m_timeouts.erase(timeout);
}

} // namespace vellumtide
