// The tray program's entry: command line, single instance, then the object graph.
#include "BuildSettings.h"
#include "model/WorkerPools.h"
#include "process/TerminationSignalWatcher.h"
#include "shell/Settings.h"
#include "shell/ShellLogging.h"
#include "shell/SingleInstance.h"
#include "shell/UiTranslations.h"
#include "shell/VellumtideMain.h"
#include "views/AccessibleWidgets.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace vellumtide;

namespace {

// Built once the user's language is known: the descriptions are worded when made.
struct CommandLineOptions
{
    QCommandLineOption rtdbUrl{
        QStringLiteral("rtdb-url"),
        QCoreApplication::translate("CommandLine", "Relay database URL written into new pairings."),
        QStringLiteral("url")};
    QCommandLineOption firebaseApiKey{
        QStringLiteral("firebase-api-key"),
        QCoreApplication::translate("CommandLine",
                                    "Firebase web API key written into new pairings; empty turns "
                                    "the relay off."),
        QStringLiteral("key")};
    QCommandLineOption authBaseUrl{
        QStringLiteral("auth-base-url"),
        QCoreApplication::translate("CommandLine",
                                    "Scheme and host of the relay's anonymous sign-up service."),
        QStringLiteral("url")};
};

void describe(QCommandLineParser& parser, const CommandLineOptions& options)
{
    parser.setApplicationDescription(
        QCoreApplication::translate("CommandLine",
                                    "Receives screenshots, photos, links, text and one-time codes "
                                    "from a paired phone. Relay settings are also read from %1.")
            .arg(Settings::defaultFilePath()));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(options.rtdbUrl);
    parser.addOption(options.firebaseApiKey);
    parser.addOption(options.authBaseUrl);
}

void setNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vellumtide"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::version));
}

bool asksForHelpOrVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "--help-all", "-v", "--version", "-?"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

// The platform the user chose with -platform or QT_QPA_PLATFORM; empty when none.
QByteArray chosenPlatform(int argc, char* argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QByteArray(argv[i + 1]);
    }
    return qgetenv("QT_QPA_PLATFORM");
}

// Whether Qt would look for a display server: X11 or Wayland, rather than offscreen and the
// like. QT_QPA_PLATFORM may list fallbacks ("wayland;xcb").
bool needsDisplayServer(const QByteArray& platform)
{
    return platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
}

// glibc gives threads arenas of their own, and hands the free top of such an arena back only
// when a later free there finds it above a threshold that grows with the largest image seen;
// the receiver's and the relay's arenas then kept tens of megabytes after a burst of photos.
// With one arena, the trim the library does once handoffs stop returns all of it. Must run
// before any thread starts.
void useOneAllocatorArena()
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    useOneAllocatorArena();
    if (asksForHelpOrVersion(argc, argv)) {
        // Answered without a display.
        QCoreApplication core(argc, argv);
        setNames();
        const UiTranslations translations;
        const CommandLineOptions options;
        QCommandLineParser parser;
        describe(parser, options);
        parser.process(core); // prints and exits
        return 0;
    }

    const QByteArray platform = chosenPlatform(argc, argv);
    if (needsDisplayServer(platform) && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // Qt's own message on this suggests reinstalling, which would not help.
        const QCoreApplication core(argc, argv);
        const UiTranslations translations;
        std::fputs(qPrintable(QCoreApplication::translate(
                                  "CommandLine", "Vellumtide needs a graphical session: neither "
                                                 "DISPLAY nor WAYLAND_DISPLAY is set.") +
                              u'\n'),
                   stderr);
        return 1;
    }

    // The corner card and the clipboard in the background need X11: under Wayland that is
    // XWayland, unless the user chose a platform. A Wayland session without XWayland gets
    // Qt's own choice, which at least runs.
    std::vector<char*> arguments(argv, argv + argc);
    char platformOption[] = "-platform";
    char platformName[] = "xcb";
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        arguments.push_back(platformOption);
        arguments.push_back(platformName);
    }
    int argumentCount = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);

    QApplication app(argumentCount, arguments.data());
    // Before anything is worded.
    const UiTranslations translations;
    const CommandLineOptions options;
    // Before the accessibility bridge first asks for the application.
    installAccessibleWidgets();
    setNames();
    QGuiApplication::setDesktopFileName(QStringLiteral("vellumtide"));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    describe(parser, options);
    parser.process(app);

    const auto watcher = TerminationSignalWatcher::create();
    if (!watcher) {
        qCWarning(lcShell).noquote() << "cannot watch for termination signals:" << watcher.error();
        return 1;
    }
    QObject::connect(watcher->get(), &TerminationSignalWatcher::terminationRequested, &app,
                     &QCoreApplication::quit);

    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Role::primary:
        break;
    case SingleInstance::Role::secondary:
        qCInfo(lcShell) << "already running: asked it to show its popover";
        return 0;
    case SingleInstance::Role::failed:
        qCWarning(lcShell) << "another start holds the lock but does not answer";
        return 1;
    }

    Settings settings;
    VellumtideMain::Launch launch{
        .rtdbUrl = parser.isSet(options.rtdbUrl)
                       ? parser.value(options.rtdbUrl)
                       : settings.rtdbUrl().value_or(QString::fromUtf8(build::defaultRtdbUrl)),
        .firebaseApiKey = parser.isSet(options.firebaseApiKey)
                              ? parser.value(options.firebaseApiKey)
                              : settings.firebaseApiKey().value_or(
                                    QString::fromUtf8(build::defaultFirebaseApiKey)),
        .authBaseUrl = parser.isSet(options.authBaseUrl)
                           ? parser.value(options.authBaseUrl)
                           : settings.authBaseUrl().value_or(QString::fromUtf8(build::authBaseUrl)),
        .listeningPort = settings.listeningPort()};

    int status = 0;
    {
        VellumtideMain program(settings, std::move(launch));
        QObject::connect(&instance, &SingleInstance::showRequested, &program,
                         &VellumtideMain::showPopover);
        program.applicationDidFinishLaunching();
        status = QApplication::exec();
        // Leaving the scope stops both transports and joins their threads.
    }
    // Text recognition may still be reading an image, a thumbnail decoding.
    WorkerPools::waitForAll();
    QThreadPool::globalInstance()->waitForDone();
    qCInfo(lcShell) << "quit";
    return status;
}
