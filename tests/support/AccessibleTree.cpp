#include "support/AccessibleTree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace vellumtide::test {

namespace {

constexpr int driverTimeoutMs = 60000;

QString driverPath()
{
    return QStringLiteral(VELLUMTIDE_TEST_SUPPORT_DIR "/atspi-driver.py");
}

QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& entry : value.toArray())
        list << entry.toString();
    return list;
}

AccessibleNode nodeFrom(const QJsonObject& object)
{
    AccessibleNode node;
    node.role = object.value(u"role").toString();
    node.name = object.value(u"name").toString();
    node.description = object.value(u"description").toString();
    node.states = strings(object.value(u"states"));
    node.actions = strings(object.value(u"actions"));
    const QJsonArray rect = object.value(u"rect").toArray();
    if (rect.size() == 4)
        node.rect = QRect(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt());
    if (object.contains(u"value"))
        node.value = object.value(u"value").toObject().value(u"current").toDouble();
    for (const QJsonValue& child : object.value(u"children").toArray())
        node.children.append(nodeFrom(child.toObject()));
    return node;
}

struct DriverRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

DriverRun runDriver(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{driverPath()} + arguments);
    DriverRun run;
    if (!process.waitForFinished(driverTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "the accessibility driver did not answer";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void collect(const AccessibleNode& node, const std::function<bool(const AccessibleNode&)>& match,
             QList<const AccessibleNode*>& found, bool firstOnly)
{
    for (const AccessibleNode& child : node.children) {
        if (!child.has(QStringLiteral("showing")))
            continue;
        if (match(child)) {
            found.append(&child);
            if (firstOnly)
                return;
        }
        collect(child, match, found, firstOnly);
        if (firstOnly && !found.isEmpty())
            return;
    }
}

} // namespace

const AccessibleNode*
AccessibleNode::find(const std::function<bool(const AccessibleNode&)>& match) const
{
    QList<const AccessibleNode*> found;
    collect(*this, match, found, true);
    return found.isEmpty() ? nullptr : found.first();
}

const AccessibleNode* AccessibleNode::find(const QString& wantedRole,
                                           const QString& wantedName) const
{
    return find([&](const AccessibleNode& node) {
        return node.role == wantedRole && node.name == wantedName;
    });
}

QList<const AccessibleNode*>
AccessibleNode::findAll(const std::function<bool(const AccessibleNode&)>& match) const
{
    QList<const AccessibleNode*> found;
    collect(*this, match, found, false);
    return found;
}

const AccessibleNode* AccessibleNode::focused() const
{
    return find([](const AccessibleNode& node) { return node.has(QStringLiteral("focused")); });
}

QString AccessibleNode::describe(int depth) const
{
    QString text = QString(depth * 2, u' ') + role + u" '"_qs + name + u'\'';
    if (!description.isEmpty())
        text += u" ("_qs + description + u')';
    if (value)
        text += u" value="_qs + QString::number(*value);
    text += u" ["_qs + states.join(u',') + u"]\n"_qs;
    for (const AccessibleNode& child : children) {
        if (child.has(QStringLiteral("showing")))
            text += child.describe(depth + 1);
    }
    return text;
}

std::optional<AccessibleNode> accessibleTree(qint64 pid)
{
    const DriverRun run = runDriver({QStringLiteral("tree"), QString::number(pid)});
    if (run.exitCode != 0)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(run.out);
    if (!document.isObject())
        return std::nullopt;
    return nodeFrom(document.object());
}

std::optional<AccessibleNode>
waitForTree(qint64 pid, const std::function<bool(const AccessibleNode&)>& ready, int milliseconds)
{
    std::optional<AccessibleNode> tree;
    if (!QTest::qWaitFor([&] { return (tree = accessibleTree(pid)) && ready(*tree); },
                         milliseconds))
        return std::nullopt;
    return tree;
}

QString doAccessibleAction(qint64 pid, const QString& role, const QString& name,
                           const QString& action)
{
    QStringList arguments{QStringLiteral("act"), QString::number(pid), role, name};
    if (!action.isEmpty())
        arguments << action;
    const DriverRun run = runDriver(arguments);
    if (run.exitCode == 0)
        return {};
    return QString::fromUtf8(run.err).trimmed() + u" (exit "_qs + QString::number(run.exitCode) +
           u')';
}

AccessibilityEvents::AccessibilityEvents(qint64 pid)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { readLines(); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {driverPath(), QStringLiteral("watch"), QString::number(pid)});
}

AccessibilityEvents::~AccessibilityEvents()
{
    m_process.kill();
    m_process.waitForFinished();
}

void AccessibilityEvents::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        if (line == "ready") {
            m_listening = true;
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        m_events.append(Event{.type = object.value(u"type").toString(),
                              .detail1 = object.value(u"detail1").toInt(),
                              .role = object.value(u"role").toString(),
                              .name = object.value(u"name").toString(),
                              .description = object.value(u"description").toString()});
    }
}

bool AccessibilityEvents::waitUntilListening(int milliseconds)
{
    return QTest::qWaitFor([this] { return m_listening; }, milliseconds);
}

std::optional<AccessibilityEvents::Event>
AccessibilityEvents::waitFor(const std::function<bool(const Event&)>& match, int milliseconds)
{
    std::optional<Event> found;
    (void)QTest::qWaitFor(
        [&] {
            for (const Event& event : m_events) {
                if (match(event)) {
                    found = event;
                    return true;
                }
            }
            return false;
        },
        milliseconds);
    return found;
}

QString AccessibilityEvents::describe() const
{
    QStringList lines;
    for (const Event& event : m_events)
        lines << event.type + u' ' + event.role + u" '"_qs + event.name + u"' ("_qs +
                     event.description + u')';
    return lines.join(u'\n');
}

} // namespace vellumtide::test
