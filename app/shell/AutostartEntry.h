#pragma once

#include "model/Result.h"

#include <QString>
#include <QStringList>

namespace vellumtide {

// Whether the program starts with the user's desktop session, by the XDG autostart rules:
// the user's own entry (~/.config/autostart/vellumtide.desktop) wins over one of the same
// name in the system's folders (/etc/xdg/autostart, installed by the package), and an entry
// with Hidden=true counts as absent.
class AutostartEntry final
{
public:
    static constexpr char fileName[] = "vellumtide.desktop";

    // `userConfigDir` is $XDG_CONFIG_HOME, `systemConfigDirs` the folders of
    // $XDG_CONFIG_DIRS; `program` is what the entry runs.
    AutostartEntry(QString userConfigDir, QStringList systemConfigDirs, QString program);
    // The running user's folders and this program.
    static AutostartEntry forCurrentUser();

    QString userEntryPath() const;
    bool isEnabled() const;
    // Writes the user's entry: a full one to start, or one that hides the system's entry to
    // stop. Without a system entry, stopping removes the user's entry. Errors in words.
    Result<void, QString> setEnabled(bool enabled) const;

private:
    bool systemEntryExists() const;

    QString m_userConfigDir;
    QStringList m_systemConfigDirs;
    QString m_program;
};

} // namespace vellumtide
