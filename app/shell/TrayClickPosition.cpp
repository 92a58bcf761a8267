#include "shell/TrayClickPosition.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QEvent>

#include <utility>

// QtDBus shows every incoming call to the hooks added here, on the GUI thread and before the
// call is delivered. Exported for KDE's kded; not declared in a public header.
extern Q_DBUS_EXPORT void qDBusAddSpyHook(void (*)(const QDBusMessage&));

namespace vellumtide {

namespace {

// Carries an activation's position from the hook to the listener, which filters the
// application's events: the hook has no other way to reach an object.
class ActivationEvent final : public QEvent
{
public:
    explicit ActivationEvent(QPoint position)
        : QEvent(eventType())
        , m_position(position)
    {}

    static Type eventType()
    {
        static const Type type = static_cast<Type>(QEvent::registerEventType());
        return type;
    }

    QPoint position() const { return m_position; }

private:
    QPoint m_position;
};

void lookAtCall(const QDBusMessage& message)
{
    if (message.interface() != u"org.kde.StatusNotifierItem" || message.member() != u"Activate")
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2 || !qApp)
        return;
    ActivationEvent event(QPoint(arguments.at(0).toInt(), arguments.at(1).toInt()));
    QCoreApplication::sendEvent(qApp, &event);
}

} // namespace

TrayClickPosition::TrayClickPosition(QObject* parent)
    : QObject(parent)
{
    // Hooks cannot be taken out again; without a listener the event goes nowhere.
    qDBusAddSpyHook(&lookAtCall);
    qApp->installEventFilter(this);
}

TrayClickPosition::~TrayClickPosition()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

std::optional<QPoint> TrayClickPosition::take()
{
    return std::exchange(m_position, std::nullopt);
}

bool TrayClickPosition::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == ActivationEvent::eventType()) {
        m_position = static_cast<ActivationEvent*>(event)->position();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vellumtide
