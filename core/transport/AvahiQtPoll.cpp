#include "transport/AvahiQtPoll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>

struct AvahiWatch
{
    vellumtide::AvahiQtPoll* owner = nullptr;
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiWatchEvent dispatching = static_cast<AvahiWatchEvent>(0);
    std::unique_ptr<QSocketNotifier> reader;
    std::unique_ptr<QSocketNotifier> writer;
};

struct AvahiTimeout
{
    vellumtide::AvahiQtPoll* owner = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QTimer> timer;
};

namespace vellumtide {

namespace {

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

void dispatchWatch(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->owner->buryRetired();
    // The callback may free the watch; nothing of it is touched afterwards.
    watch->dispatching = event;
    const auto callback = watch->callback;
    callback(watch, watch->fd, event, watch->userdata);
}

void dispatchTimeout(AvahiTimeout* timeout)
{
    timeout->owner->buryRetired();
    const auto callback = timeout->callback;
    callback(timeout, timeout->userdata); // may free the timeout
}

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

AvahiQtPoll::~AvahiQtPoll()
{
    m_watches.clear();
    m_timeouts.clear();
}

void AvahiQtPoll::retire(std::unique_ptr<QObject> object)
{
    object->disconnect();
    m_retired.push_back(std::move(object));
}

void AvahiQtPoll::buryRetired()
{
    m_retired.clear();
}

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
    raw->reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    raw->writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(raw->reader.get(), &QSocketNotifier::activated,
                     [raw] { dispatchWatch(raw, AVAHI_WATCH_IN); });
    QObject::connect(raw->writer.get(), &QSocketNotifier::activated,
                     [raw] { dispatchWatch(raw, AVAHI_WATCH_OUT); });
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
    AvahiQtPoll* self = watch->owner;
    watch->reader->setEnabled(false);
    watch->writer->setEnabled(false);
    self->retire(std::move(watch->reader));
    self->retire(std::move(watch->writer));
    self->m_watches.erase(watch);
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
    raw->timer = std::make_unique<QTimer>();
    raw->timer->setSingleShot(true);
    QObject::connect(raw->timer.get(), &QTimer::timeout, [raw] { dispatchTimeout(raw); });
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
    AvahiQtPoll* self = timeout->owner;
    timeout->timer->stop();
    self->retire(std::move(timeout->timer));
    self->m_timeouts.erase(timeout);
}

} // namespace vellumtide
