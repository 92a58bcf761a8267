#pragma once

// A running program as a screen reader sees it: its accessible tree read over the
// accessibility bus (tests/support/atspi-driver.py), actions done on its nodes, and the
// events it raises. The display must have an accessibility bus (run-in-desktop.sh --a11y).

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vellumtide::test {

struct AccessibleNode
{
    QString role; // AT-SPI's role name: "push button", "check box", "list item", ...
    QString name;
    QString description;
    QStringList states;        // "showing", "focused", "checked", "focusable", ...
    std::optional<QRect> rect; // on the screen
    QStringList actions;
    std::optional<double> value; // of a progress bar or slider
    QList<AccessibleNode> children;

    bool has(const QString& state) const { return states.contains(state); }
    // The first showing node below this one (depth first, in the tree's order) for which
    // `match` holds.
    const AccessibleNode* find(const std::function<bool(const AccessibleNode&)>& match) const;
    const AccessibleNode* find(const QString& role, const QString& name) const;
    // Every showing node below this one for which `match` holds, in the tree's order.
    QList<const AccessibleNode*>
    findAll(const std::function<bool(const AccessibleNode&)>& match) const;
    // The focused node, if one shows.
    const AccessibleNode* focused() const;
    // "role 'name' [states]" lines of this node and the showing ones below it, indented.
    QString describe(int depth = 0) const;
};

// The accessible tree of the program with process id `pid`; nothing when the program has
// not (yet) registered on the accessibility bus.
std::optional<AccessibleNode> accessibleTree(qint64 pid);

// Waits until the tree of `pid` satisfies `ready`; that tree, or nothing when it never did.
std::optional<AccessibleNode>
waitForTree(qint64 pid, const std::function<bool(const AccessibleNode&)>& ready, int milliseconds);

// Does `action` (the node's first one when empty) on the first showing node of `pid` with
// `role` and `name`. Empty on success, else why not.
QString doAccessibleAction(qint64 pid, const QString& role, const QString& name,
                           const QString& action = {});

// The accessibility events of one program, as they come: what showed, names and
// descriptions that changed, focus moves and announcements.
class AccessibilityEvents final
{
public:
    struct Event
    {
        QString type; // "object:state-changed:showing", "focus:", ...
        int detail1 = 0;
        QString role;
        QString name;
        QString description;
    };

    explicit AccessibilityEvents(qint64 pid);
    ~AccessibilityEvents();
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    // True once the listener is registered: events from then on are seen.
    bool waitUntilListening(int milliseconds);
    // Waits until an event for which `match` holds has come (also one that came before).
    std::optional<Event> waitFor(const std::function<bool(const Event&)>& match, int milliseconds);
    const QList<Event>& events() const { return m_events; }
    QString describe() const;

private:
    void readLines();

    QProcess m_process;
    QByteArray m_pending;
    bool m_listening = false;
    QList<Event> m_events;
};

} // namespace vellumtide::test
