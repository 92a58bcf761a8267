#include "shell/UiTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

namespace vellumtide {

namespace {

constexpr QLatin1StringView programFilePrefix("vellumtide_");

} // namespace

UiTranslations::UiTranslations(const QString& folder)
{
    // QTranslator::load(QLocale, …) would skip an English entry, for which there is no file,
    // and take a later language: LANGUAGE=en:de would then get German. The texts in the
    // sources are English, so the first English (or C) entry ends the search.
    const QStringList languages = QLocale().uiLanguages();
    for (const QString& entry : languages) {
        const QLocale locale(entry);
        if (locale.language() == QLocale::English || locale.language() == QLocale::C)
            break;
        // "de-AT": vellumtide_de_AT.qm, else vellumtide_de.qm.
        QString name = entry;
        name.replace(u'-', u'_');
        if (m_program.load(programFilePrefix + name, folder)) {
            m_language = m_program.language();
            break;
        }
    }
    if (m_language.isEmpty())
        return;
    QCoreApplication::installTranslator(&m_program);
    if (m_qt.load(QLocale(m_language), u"qtbase"_qs, u"_"_qs,
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&m_qt);
}

UiTranslations::~UiTranslations()
{
    QCoreApplication::removeTranslator(&m_qt);
    QCoreApplication::removeTranslator(&m_program);
}

QString UiTranslations::installedFolder()
{
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral(VELLUMTIDE_TRANSLATIONS_FROM_PROGRAM));
}

} // namespace vellumtide
