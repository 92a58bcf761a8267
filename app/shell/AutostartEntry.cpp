/*
 * Reads and writes this program's XDG autostart entry. The user's entry under the configuration
 * home is checked first. Otherwise the first system folder that holds a file of the same name
 * decides, and Hidden=true in the [Desktop Entry] group counts as disabled. Enabling writes a full
 * user entry. Disabling writes one with Hidden=true to mask an active system entry, or deletes the
 * user's file when there is none. Writes go through QSaveFile, so a failed write leaves the old
 * file in place.
 */
#include "shell/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace vellumtide {

namespace {

QString autostartPath(const QString& configDir)
{
    return QDir(configDir).filePath(QStringLiteral("autostart/") +
                                    QLatin1String(AutostartEntry::fileName));
}

// Whether the entry's main group says Hidden=true.
bool isHidden(const QString& path)
{
    QFile file(path);
    // An unreadable file counts as not hidden.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Only a Hidden key in the [Desktop Entry] group counts; the same key in any other group
        // is ignored.
        if (line.startsWith('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && line.startsWith("Hidden") && line.mid(6).trimmed().startsWith('='))
            return line.mid(line.indexOf('=') + 1).trimmed() == "true";
    }
    return false;
}

// The program as one argument of Exec: quoted when it holds a character the key reserves,
// then escaped as a string value.
QString execArgument(const QString& program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    // One reserved character anywhere is enough to quote the whole program.
    for (const QChar c : program)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return program;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // Backslashes are doubled twice over, once for the quoted argument and once for the string
    // value. Example: a path holding one backslash gets two inside the quotes, then four in the
    // written text. A path with a space, such as /opt/my app/vt, comes out as "/opt/my app/vt".
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

} // namespace

AutostartEntry::AutostartEntry(QString userConfigDir, QStringList systemConfigDirs, QString program)
    : m_userConfigDir(std::move(userConfigDir))
    , m_systemConfigDirs(std::move(systemConfigDirs))
    , m_program(std::move(program))
{}

AutostartEntry AutostartEntry::forCurrentUser()
{
    QStringList systemDirs =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
    // An unset or empty XDG_CONFIG_DIRS falls back to /etc/xdg, as the XDG base directory rules
    // require.
    if (systemDirs.isEmpty())
        systemDirs << QStringLiteral("/etc/xdg");
    // The bare name when that is what the search path finds, so the entry outlives a move of
    // the installation.
    const QString self = QCoreApplication::applicationFilePath();
    const QString found = QStandardPaths::findExecutable(QFileInfo(self).fileName());
    // Canonical paths resolve symlinks, so a search-path link to this same binary still counts as
    // found.
    const QString program = !found.isEmpty() && QFileInfo(found).canonicalFilePath() ==
                                                    QFileInfo(self).canonicalFilePath()
                                ? QFileInfo(self).fileName()
                                : self;
    return AutostartEntry(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                          systemDirs, program);
}

QString AutostartEntry::userEntryPath() const
{
    return autostartPath(m_userConfigDir);
}

bool AutostartEntry::systemEntryExists() const
{
    for (const QString& dir : m_systemConfigDirs) {
        const QString path = autostartPath(dir);
        // Only the first folder holding the file counts, so a hidden entry there masks entries in
        // later folders.
        if (QFileInfo::exists(path))
            return !isHidden(path);
    }
    return false;
}

bool AutostartEntry::isEnabled() const
{
    // A user entry decides even when hidden; the system folders are then not consulted.
    if (QFileInfo::exists(userEntryPath()))
        return !isHidden(userEntryPath());
    return systemEntryExists();
}

Result<void, QString> AutostartEntry::setEnabled(bool enabled) const
{
    const QString path = userEntryPath();
    // With no active system entry there is nothing to mask, so disabling only deletes the user's
    // file. A missing file counts as success.
    if (!enabled && !systemEntryExists()) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            return Unexpected{
                QCoreApplication::translate("AutostartEntry", "Cannot remove %1.").arg(path)};
        return {};
    }

    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Vellumtide\n"
                                  "Comment=Receive handoffs from your phone in the system tray\n"
                                  "Exec=%1\n"
                                  "Icon=vellumtide\n"
                                  "Terminal=false\n"
                                  "NoDisplay=true\n")
                       .arg(execArgument(m_program));
    // Hides the system's entry of the same name for this user alone.
    text += enabled ? QStringLiteral("X-GNOME-Autostart-enabled=true\n")
                    : QStringLiteral("Hidden=true\n");

    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return Unexpected{
            QCoreApplication::translate("AutostartEntry", "Cannot create the folder of %1.")
                .arg(path)};
    QSaveFile file(path);
    // commit() replaces the target only after a full write, so any failure leaves the previous
    // entry intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        return Unexpected{QCoreApplication::translate("AutostartEntry", "Cannot write %1: %2")
                              .arg(path, file.errorString())};
    return {};
}

} // namespace vellumtide
