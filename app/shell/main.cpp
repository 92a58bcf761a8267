#include "coordination/HandoffCoordinator.h"
#include "views/Icons.h"
#include "views/QRPairingView.h"
#include "views/StudioTheme.h"

#include <QApplication>
#include <QPalette>

#include <memory>

using namespace vellumtide;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumtide"));
    QApplication::setWindowIcon(Icons::icon(Symbol::appIcon));

    HandoffCoordinator coordinator;
    std::unique_ptr<QRPairingView> page;
    const auto showPage = [&] {
        if (!coordinator.config()) {
            return;
        }
        page = std::make_unique<QRPairingView>(
            *coordinator.config(), [&] { coordinator.regeneratePairing(); },
            [&] { QApplication::quit(); });
        QPalette palette = page->palette();
        palette.setColor(QPalette::Window,
                         StudioTheme::matBackground(StudioTheme::colorScheme(*page)));
        page->setPalette(palette);
        page->setAutoFillBackground(true);
        page->setWindowTitle(QStringLiteral("Vellumtide"));
        page->show();
    };
    QObject::connect(&coordinator, &HandoffCoordinator::changed, &app, [&] {
        if (!page || !coordinator.config() || page->config() != *coordinator.config()) {
            showPage();
        }
    });
    showPage();
    return QApplication::exec();
}
