#pragma once

#include <QGuiApplication>
#include <QTest>

#include <vector>

// Runs a QtTest object under a QGuiApplication on the offscreen platform: for tests whose
// pictures need fonts and painting but no display.
template <typename Test> int runOffscreenTest(int argc, char* argv[])
{
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    std::vector<char*> arguments{argv[0], platformOption, platformName};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    QGuiApplication app(count, arguments.data());
    Test test;
    return QTest::qExec(&test, count, arguments.data());
}
