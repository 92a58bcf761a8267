// The program's words in the user's language. CTest runs this once with German first in
// LANGUAGE and once with English first; the popover must speak the first of them.
#include "coordination/HandoffCoordinator.h"
#include "shell/UiTranslations.h"
#include "state/CoordinatorState.h"
#include "views/MenuBarPopoverView.h"
#include "views/PlainButton.h"
#include "views/SendFailureText.h"
#include "views/StatusPill.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace vellumtide;

namespace {

// What a widget shows: a label's or button's text, the status pill's words.
QString shownText(const QWidget& widget)
{
    // Labels, PlainButtons, other buttons and the status pill are each asked through their own
    // text(), so the data rows must name only widgets of these kinds.
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    if (const auto* plain = qobject_cast<const PlainButton*>(&widget))
        return plain->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return button->text();
    if (const auto* pill = qobject_cast<const StatusPill*>(&widget))
        return pill->text();
    // qFatal aborts the whole test run, not just the current row.
    qFatal("%s shows no text", qPrintable(widget.objectName()));
}

// Whether the first language LANGUAGE names is German.
bool germanFirst()
{
    // LANGUAGE is a colon-separated list, so only the part before the first colon counts.
    // "de_DE:en" gives true and "en:de" false; an unset variable gives an empty section and false.
    return qEnvironmentVariable("LANGUAGE").section(u':', 0, 0).startsWith(u"de"_qs);
}

// One message of a Qt Linguist .ts file: its context, its source text, its translations and the
// translation's type attribute. Translations hold the single one, or every plural form when
// numerus is set; Linguist uses the type attribute to mark unfinished or vanished entries.
struct Message
{
    QString context;
    QString source;
    QStringList translations;
    QString type;
    bool numerus = false;
};

// Reads the file as a stream, and each name element sets the context that the messages after it
// are filed under. Inside a message, source and translation are read and every other child is
// skipped. A numerus translation holds one child element per plural form, and each is appended in
// order. An unreadable file or malformed XML aborts the test run.
QList<Message> readTs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QList<Message> messages;
    QString context;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            Message message{.context = context,
                            .numerus =
                                xml.attributes().value(QLatin1StringView("numerus")) == u"yes"};
            while (xml.readNextStartElement()) {
                if (xml.name() == u"source") {
                    message.source = xml.readElementText();
                } else if (xml.name() == u"translation") {
                    message.type = xml.attributes().value(QLatin1StringView("type")).toString();
                    if (message.numerus) {
                        while (xml.readNextStartElement())
                            message.translations.append(xml.readElementText());
                    } else {
                        message.translations.append(xml.readElementText());
                    }
                } else {
                    xml.skipCurrentElement();
                }
            }
            messages.append(message);
        }
    }
    if (xml.hasError())
        qFatal("%s: %s", qPrintable(path), qPrintable(xml.errorString()));
    return messages;
}

// The placeholders of a text, in any order: %1 … %99 and %n.
QStringList placeholders(const QString& text)
{
    // Sorting makes the comparison ignore order, so "%2 of %1" and "%1 of %2" both give [%1, %2],
    // while a repeated marker still counts twice. Sorting is by string, which puts %10 before %2,
    // but both sides are sorted alike.
    static const QRegularExpression marker(QStringLiteral(R"(%(\d+|n))"));
    QStringList found;
    for (const auto& match : marker.globalMatch(text))
        found.append(match.captured());
    found.sort();
    return found;
}

QString sourceDir()
{
    // The root of the source tree, taken from the environment. initTestCase fails the whole suite
    // when it is unset, since germanIsComplete reads files below it.
    return qEnvironmentVariable("VELLUMTIDE_SOURCE_DIR");
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(!sourceDir().isEmpty()); }

    // Each row names a widget by its object name, with the words it must show in English and in
    // German.
    void popoverSpeaksTheFirstLanguage_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");

        QTest::newRow("send") << "sendButton"
                              << "Send Clipboard to Phone"
                              << "Zwischenablage ans Telefon senden";
        QTest::newRow("heading") << "historyHeading"
                                 << "RECENT HANDOFFS"
                                 << "LETZTE ÜBERGABEN";
        QTest::newRow("switch") << "autoCopySwitch"
                                << "Auto-Copy"
                                << "Auto-Kopieren";
        QTest::newRow("empty heading") << "emptyHeading"
                                       << "Take a screenshot on Android"
                                       << "Machen Sie ein Bildschirmfoto auf Android";
        QTest::newRow("empty hint") << "emptyHint"
                                    << "It will land straight on your clipboard."
                                    << "Es landet direkt in Ihrer Zwischenablage.";
        QTest::newRow("footer") << "footerLabel"
                                << "E2EE · Auto-cleans 24h"
                                << "E2EE · Löscht nach 24 h";
        QTest::newRow("relay off") << "relayOffLabel"
                                   << "· Relay off"
                                   << "· Relay aus";
        QTest::newRow("quit") << "quitButton"
                              << "Quit"
                              << "Beenden";
        QTest::newRow("page button") << "pageButton"
                                     << "Pair Phone"
                                     << "Telefon koppeln";
        QTest::newRow("status") << "statusPill"
                                << "Waiting to Pair"
                                << "Wartet auf Kopplung";
    }

    // The popover's texts, read from its widgets.
    void popoverSpeaksTheFirstLanguage()
    {
        QFETCH(QString, widget);
        QFETCH(QString, english);
        QFETCH(QString, german);

        // Loads the translations built with the program. language() is expected to be "de" when
        // German comes first, and empty when the first language is English, the source language.
        const UiTranslations translations(QStringLiteral(VELLUMTIDE_BUILT_TRANSLATIONS));
        QCOMPARE(translations.language(), germanFirst() ? u"de"_qs : QString());

        // Pairing data and cache go under a temporary folder, which is removed when the row ends.
        QTemporaryDir folder;
        // No relay key: nothing leaves the machine, and the footer says the relay is off.
        HandoffCoordinator coordinator(PairingStore(folder.filePath(u"data"_qs)),
                                       CacheManager(folder.filePath(u"cache"_qs)), QString(),
                                       QString());
        CoordinatorState state(coordinator);
        MenuBarPopoverView view(state);
        // findChild searches every descendant of the view by object name; a name that is not found
        // fails the row, with that name as the message.
        const auto* shown = view.findChild<QWidget*>(widget);
        QVERIFY2(shown, qPrintable(widget));
        QCOMPARE(shownText(*shown), germanFirst() ? german : english);
    }

    // The pairing page, the gear's spoken name, and an error the library reports by code.
    void otherWordsFollow()
    {
        const UiTranslations translations(QStringLiteral(VELLUMTIDE_BUILT_TRANSLATIONS));
        const bool german = germanFirst();
        QTemporaryDir folder;
        HandoffCoordinator coordinator(PairingStore(folder.filePath(u"data"_qs)),
                                       CacheManager(folder.filePath(u"cache"_qs)), QString(),
                                       QString());
        CoordinatorState state(coordinator);
        MenuBarPopoverView view(state);
        // Unlike in the row test, a missing widget here aborts the run and names the widget.
        const auto text = [&view](const QString& name) {
            const auto* widget = view.findChild<QWidget*>(name);
            if (!widget)
                qFatal("no widget named %s", qPrintable(name));
            return shownText(*widget);
        };
        // The gear is checked by its accessible name, not by shown text; the German form has a
        // space before the ellipsis.
        QCOMPARE(view.findChild<QWidget*>(u"preferencesButton"_qs)->accessibleName(),
                 german ? u"Einstellungen …"_qs : u"Preferences…"_qs);

        // Switches the view to its pairing page, and the three widgets below are then looked up on
        // it.
        view.showPairingPage();
        QCOMPARE(text(u"pairTitle"_qs),
                 german ? u"Android-Telefon koppeln"_qs : u"Pair Android Phone"_qs);
        QCOMPARE(text(u"doneButton"_qs), german ? u"Fertig"_qs : u"Done"_qs);
        QCOMPARE(text(u"rotateButton"_qs),
                 german ? u"Kopplungsschlüssel erneuern"_qs : u"Rotate Pairing Key"_qs);

        // Worded from the domain and code, not from the library's English description.
        const Error notPaired{errordomain::vellumtide, HandoffCoordinator::notPaired,
                              u"described by the library"_qs};
        QCOMPARE(sendFailureText(notPaired),
                 german ? u"Noch nicht gekoppelt."_qs : u"Not paired yet."_qs);
        // A code without wording of its own falls back to the error's description, unchanged in
        // either language.
        const Error unknown{errordomain::vellumtide, 99, u"Something else."_qs};
        QCOMPARE(sendFailureText(unknown), u"Something else."_qs);
    }

    // The built program finds its translations where it lies, as it does once installed;
    // its help is worded in the first language, Qt's own lines too.
    void programSpeaksTheFirstLanguage()
    {
        QProcess program;
        // Merged channels capture what the program writes to stderr as well as stdout, and
        // waitForFinished(-1) waits with no time limit.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VELLUMTIDE_PROGRAM), {u"--help"_qs});
        QVERIFY(program.waitForFinished(-1));
        QCOMPARE(program.exitCode(), 0);
        const QString help = QString::fromUtf8(program.readAll());
        const bool german = germanFirst();
        QVERIFY2(help.contains(german ? u"Empfängt Bildschirmfotos, Fotos, Links"_qs
                                      : u"Receives screenshots, photos, links"_qs),
                 qPrintable(help));
        QVERIFY2(help.contains(german ? u"URL der Relay-Datenbank"_qs
                                      : u"Relay database URL written"_qs),
                 qPrintable(help));
    }

    // Every text has its German words, with the same placeholders, and the file holds
    // exactly the texts the sources ask for.
    void germanIsComplete()
    {
        const QList<Message> messages = readTs(sourceDir() + u"/translations/vellumtide_de.ts"_qs);
        QVERIFY(!messages.isEmpty());
        for (const Message& message : messages) {
            const QString where = message.context + u": "_qs + message.source;
            // Any type attribute, such as unfinished or vanished, fails the check and reports the
            // type with the message's context and source.
            QVERIFY2(message.type.isEmpty(), qPrintable(message.type + u" – "_qs + where));
            // German has two plural forms, so a numerus message needs exactly two translations,
            // and any other message exactly one.
            QCOMPARE(message.translations.size(), message.numerus ? 2 : 1);
            for (const QString& words : message.translations) {
                // A translation of only whitespace counts as missing.
                QVERIFY2(!words.trimmed().isEmpty(), qPrintable(where));
                QCOMPARE(placeholders(words), placeholders(message.source));
                // An accelerator stays an accelerator.
                QCOMPARE(words.contains(u'&'), message.source.contains(u'&'));
            }
        }

        // The texts in the sources now, read the way the build reads them.
        QTemporaryDir folder;
        // lupdate writes a fresh .ts for the app sources into the temporary folder. -locations
        // none leaves out file references and -silent keeps its output short, so anything it
        // prints on failure is shown.
        const QString current = folder.filePath(u"current.ts"_qs);
        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        lupdate.start(QStringLiteral(VELLUMTIDE_LUPDATE),
                      {u"-silent"_qs, u"-locations"_qs, u"none"_qs, sourceDir() + u"/app"_qs,
                       u"-ts"_qs, current});
        QVERIFY(lupdate.waitForFinished(-1));
        QVERIFY2(lupdate.exitCode() == 0, lupdate.readAll().constData());
        // Messages are keyed by context and source alone, so the translations play no part in
        // deciding which texts exist.
        const auto keys = [](const QList<Message>& list) {
            QSet<QString> set;
            for (const Message& message : list)
                set.insert(message.context + u'\n' + message.source);
            return set;
        };
        const QSet<QString> wanted = keys(readTs(current));
        const QSet<QString> present = keys(messages);
        // Comparing both ways names the texts the file lacks, and the texts it still holds that
        // the sources no longer ask for.
        QVERIFY2(wanted == present,
                 qPrintable(u"missing: "_qs +
                            QStringList((wanted - present).values()).join(u" | ") +
                            u"; no longer used: "_qs +
                            QStringList((present - wanted).values()).join(u" | ")));
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
