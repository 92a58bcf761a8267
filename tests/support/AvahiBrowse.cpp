#include "support/AvahiBrowse.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace vellumtide::test {

namespace {

// Undoes avahi-browse's escaping of instance names: "\032" is a decimal byte, "\." a dot.
QString unescapeInstanceName(const QString& escaped)
{
    QByteArray bytes;
    const QByteArray raw = escaped.toUtf8();
    const auto isDigit = [&](qsizetype at) {
        return at < raw.size() && raw[at] >= '0' && raw[at] <= '9';
    };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            bytes.append(raw[i]);
        } else if (isDigit(i + 1) && isDigit(i + 2) && isDigit(i + 3)) {
            bytes.append(static_cast<char>(raw.mid(i + 1, 3).toInt()));
            i += 3;
        } else {
            bytes.append(raw[++i]);
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

std::optional<QList<Advertisement>> browseVellumtideServices()
{
    QProcess process;
    process.start(u"avahi-browse"_qs, {u"-rpt"_qs, u"_vellumtide._tcp"_qs});
    if (!process.waitForFinished(20000)) {
        // A resolver can stall on a record that is going away; the caller asks again.
        qWarning("avahi-browse did not finish; retrying");
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("avahi-browse failed: %s", process.readAllStandardError().constData());
    QList<Advertisement> found;
    static const QRegularExpression txtItem(u"\"([^\"]*)\""_qs);
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u';');
        if (fields.size() < 10 || fields[0] != u"=")
            continue;
        Advertisement ad{unescapeInstanceName(fields[3]), fields[8].toUShort(), {}};
        for (auto it = txtItem.globalMatch(fields.mid(9).join(u';')); it.hasNext();) {
            const QString item = it.next().captured(1);
            ad.txt.insert(item.section(u'=', 0, 0), item.section(u'=', 1));
        }
        found << ad;
    }
    return found;
}

QList<Advertisement> browseNamed(const QString& prefix)
{
    const auto all = browseVellumtideServices();
    if (!all)
        return {Advertisement{u"(avahi-browse stalled)"_qs, 0, {}}};
    QList<Advertisement> ours;
    for (const auto& ad : *all)
        if (ad.name.startsWith(prefix))
            ours << ad;
    return ours;
}

} // namespace vellumtide::test
