#include "support/XClip.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

namespace vellumtide::test {

namespace {

constexpr int processTimeoutMs = 10000;

} // namespace

XclipOutput readWithXclip(const QString& target)
{
    QProcess xclip;
    xclip.start(u"xclip"_qs, {u"-selection"_qs, u"clipboard"_qs, u"-o"_qs, u"-t"_qs, target});
    const bool ended = QTest::qWaitFor([&xclip] { return xclip.state() == QProcess::NotRunning; },
                                       processTimeoutMs);
    XclipOutput output;
    if (!ended) {
        xclip.kill();
        xclip.waitForFinished();
        output.failure = u"xclip -o -t %1 did not finish"_qs.arg(target);
    } else if (xclip.error() == QProcess::FailedToStart) {
        output.failure = u"xclip could not be started: "_qs + xclip.errorString();
    } else if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) {
        output.failure = u"xclip -o -t %1 failed: %2"_qs.arg(
            target, QString::fromLocal8Bit(xclip.readAllStandardError()));
    } else {
        output.ok = true;
        output.bytes = xclip.readAllStandardOutput();
    }
    return output;
}

QStringList offeredTargets()
{
    const XclipOutput targets = readWithXclip(u"TARGETS"_qs);
    if (!targets.ok)
        return {};
    return QString::fromLatin1(targets.bytes).split(u'\n', Qt::SkipEmptyParts);
}

OutsideClipboardOwner::OutsideClipboardOwner(const QByteArray& content, const QString& target)
    : m_target(target.isEmpty() ? u"UTF8_STRING"_qs : target)
{
    // -quiet keeps xclip in the foreground, so that it stays our child and can be ended.
    QStringList arguments{u"-selection"_qs, u"clipboard"_qs, u"-quiet"_qs, u"-i"_qs};
    if (!target.isEmpty())
        arguments << u"-t"_qs << target;
    m_process.start(u"xclip"_qs, arguments);
    if (m_process.waitForStarted()) {
        m_process.write(content);
        m_process.closeWriteChannel();
    }
}

OutsideClipboardOwner::~OutsideClipboardOwner()
{
    m_process.kill();
    m_process.waitForFinished();
}

bool OutsideClipboardOwner::waitUntilOffered()
{
    if (m_process.state() != QProcess::Running ||
        !QTest::qWaitFor([this] { return offeredTargets().contains(m_target); },
                         processTimeoutMs)) {
        return false;
    }
    // This process learns that it lost the clipboard from an event of its own; until that
    // is handled, its QClipboard still answers with what this process copied last.
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return !app || QTest::qWaitFor([] { return !QGuiApplication::clipboard()->ownsClipboard(); },
                                   processTimeoutMs);
}

} // namespace vellumtide::test
