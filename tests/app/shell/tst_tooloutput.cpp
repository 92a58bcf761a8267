// The parsing of what ss and ufw print, for the connection check.
#include "shell/ToolOutput.h"

#include <QTest>

using namespace vellumtide;

class TstToolOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs one ss line with the name the connection check shows. That name is the first
    // users entry's quoted process name with its pid, as "name (process pid)", or an empty string
    // when no entry has both a non-empty name and a numeric pid.
    void listenerName_data()
    {
        QTest::addColumn<QString>("ss");
        QTest::addColumn<QString>("name");
        QTest::newRow("seen") << u"LISTEN 0 50 *:53317 *:* users:((\"java\",pid=812,fd=9))"_qs
                              << u"java (process 812)"_qs;
        QTest::newRow("another user's: no users column")
            << u"LISTEN 0 50 *:53317 *:*"_qs << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("name with spaces and brackets")
            << u"users:((\"Web Content (x)\",pid=7,fd=1))"_qs << u"Web Content (x) (process 7)"_qs;
        QTest::newRow("first of two")
            << u"users:((\"a\",pid=1,fd=3),(\"b\",pid=2,fd=4))"_qs << u"a (process 1)"_qs;
        // An entry with an empty name is passed over, and the search goes on to the next users
        // column.
        QTest::newRow("empty name skipped for a later one")
            << u"users:((\"\",pid=1)) users:((\"b\",pid=22,fd=1))"_qs << u"b (process 22)"_qs;
        // A name alone is not enough: without a readable pid, no listener is named.
        QTest::newRow("pid missing") << u"users:((\"a\",fd=3))"_qs << QString();
        QTest::newRow("pid not a number") << u"users:((\"a\",pid=x))"_qs << QString();
        QTest::newRow("unterminated name") << u"users:((\"abc"_qs << QString();
    }

    void listenerName()
    {
        QFETCH(QString, ss);
        QFETCH(QString, name);
        QCOMPARE(toolOutput::listenerName(ss), name);
    }

    // Rows give ufw status text and the rule targets expected from it. A target is the text in
    // front of the first ALLOW or LIMIT on a line, without the spacing before the action, and the
    // DENY row in the verbose table yields nothing.
    void ufwRuleTargets_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("targets");
        const QString verbose = u"Status: active\n"
                                "Logging: on (low)\n"
                                "Default: deny (incoming), allow (outgoing), disabled (routed)\n"
                                "New profiles: skip\n\n"
                                "To                         Action      From\n"
                                "--                         ------      ----\n"
                                "53317/tcp                  ALLOW IN    Anywhere\n"
                                "5353/udp                   LIMIT IN    192.168.0.0/16\n"
                                "22/tcp                     DENY IN     Anywhere\n"
                                "53317/tcp (Vellumtide)     ALLOW IN    Anywhere\n"
                                "53317/tcp (v6)             ALLOW IN    Anywhere (v6)\n"_qs;
        QTest::newRow("verbose") << verbose
                                 << QStringList{u"53317/tcp"_qs, u"5353/udp"_qs,
                                                u"53317/tcp (Vellumtide)"_qs, u"53317/tcp (v6)"_qs};
        QTest::newRow("plain status, no IN")
            << u"Status: active\n\nTo   Action  From\n--   ------  ----\n"
               "Vellumtide   ALLOW   Anywhere\n"_qs
            << QStringList{u"Vellumtide"_qs};
        QTest::newRow("tabs between columns")
            << u"80,443/tcp\tALLOW\tAnywhere"_qs << QStringList{u"80,443/tcp"_qs};
        // The action word must be followed by whitespace, and a line break counts, so the same
        // rule at the very end of the text yields nothing.
        QTest::newRow("action at the end of a line")
            << u"5000:6000/tcp  ALLOW\nnext"_qs << QStringList{u"5000:6000/tcp"_qs};
        QTest::newRow("action at the very end") << u"53317/tcp  ALLOW"_qs << QStringList{};
        // The action may not be glued to its target or be the start of a longer word, and the
        // target in front of it must not be empty.
        QTest::newRow("action glued to its column") << u"53317ALLOW IN x"_qs << QStringList{};
        QTest::newRow("longer word") << u"53317  ALLOWED x"_qs << QStringList{};
        QTest::newRow("nothing before the action") << u" ALLOW IN x"_qs << QStringList{};
        // Matching is case-sensitive, so "Allow" stays part of the target, and LIMIT, the first
        // action on the line, ends it.
        QTest::newRow("first action of the line")
            << u"Allow me  LIMIT  ALLOW x"_qs << QStringList{u"Allow me"_qs};
        QTest::newRow("inactive") << u"Status: inactive\n"_qs << QStringList{};
    }

    void ufwRuleTargets()
    {
        QFETCH(QString, status);
        QFETCH(QStringList, targets);
        QCOMPARE(toolOutput::ufwRuleTargets(status), targets);
    }

    // Rows give ufw config text and whether its ENABLED key reads exactly yes. Spacing around the
    // key, the '=' and the value is allowed, and so is a trailing # comment. A commented-out line,
    // a key that merely ends in ENABLED, a quoted value or a longer word are not accepted.
    void ufwConfigEnabled_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << u"# comment\nENABLED=yes\nLOGLEVEL=low\n"_qs << true;
        QTest::newRow("disabled") << u"ENABLED=no\n"_qs << false;
        QTest::newRow("spaced") << u"  ENABLED \t= yes  # on\n"_qs << true;
        QTest::newRow("last line without a break") << u"LOGLEVEL=low\nENABLED=yes"_qs << true;
        QTest::newRow("commented out") << u"#ENABLED=yes\n"_qs << false;
        QTest::newRow("longer word") << u"ENABLED=yesterday\n"_qs << false;
        QTest::newRow("another key") << u"IPV6_ENABLED=yes\n"_qs << false;
        QTest::newRow("quoted") << u"ENABLED=\"yes\"\n"_qs << false;
        QTest::newRow("empty") << QString() << false;
    }

    void ufwConfigEnabled()
    {
        QFETCH(QString, config);
        QFETCH(bool, enabled);
        QCOMPARE(toolOutput::ufwConfigEnabled(config), enabled);
    }
};

QTEST_GUILESS_MAIN(TstToolOutput)
#include "tst_tooloutput.moc"
