#pragma once

// The X clipboard seen from outside this process, through xclip. While this process owns
// the clipboard its event loop must answer xclip, so every call spins the event loop
// instead of blocking it.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vellumtide::test {

struct XclipOutput
{
    bool ok = false;
    QByteArray bytes;
    QString failure;
};

// The clipboard's content in `target` (a MIME type, "UTF8_STRING" or "TARGETS").
XclipOutput readWithXclip(const QString& target);

// The targets the clipboard's owner offers; empty when nothing owns it.
QStringList offeredTargets();

// Another program owning the clipboard with `content` as `target` (xclip's default text
// target when empty) until the object is destroyed.
class OutsideClipboardOwner final
{
public:
    OutsideClipboardOwner(const QByteArray& content, const QString& target = {});
    ~OutsideClipboardOwner();
    OutsideClipboardOwner(const OutsideClipboardOwner&) = delete;
    OutsideClipboardOwner& operator=(const OutsideClipboardOwner&) = delete;

    // Whether the clipboard now offers the content.
    bool waitUntilOffered();
    QString errorString() const { return m_process.errorString(); }

private:
    QProcess m_process;
    QString m_target;
};

} // namespace vellumtide::test
