// The floor for a tray program's idle cost: a Qt Widgets application with one tray icon and
// nothing else. Prints "ready" once the icon is shown and the event loop runs, then idles
// until it is ended. Needs a display with a system tray.

#include <QApplication>
#include <QColor>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(0x2a, 0x6f, 0x97));
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("tray reference"));
    icon.show();
    QTimer::singleShot(0, &app, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
