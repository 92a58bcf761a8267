#pragma once

#include <QString>
#include <QTranslator>

namespace vellumtide {

// The program's words, and Qt's own (its dialogs' buttons, the text fields' menu), in the
// first of the user's languages (LANGUAGE, else the locale) that is English or has a
// translation here. Installed into the running application for as long as this object
// lives; create it after the application object.
class UiTranslations final
{
public:
    // `folder` holds the program's .qm files.
    explicit UiTranslations(const QString& folder = installedFolder());
    ~UiTranslations();
    UiTranslations(const UiTranslations&) = delete;
    UiTranslations& operator=(const UiTranslations&) = delete;

    // Where the installed program keeps its .qm files, found from the program's own place.
    static QString installedFolder();

    // The language the program speaks, as a name like "de"; empty for English.
    const QString& language() const { return m_language; }

private:
    QTranslator m_program;
    QTranslator m_qt;
    QString m_language;
};

} // namespace vellumtide
