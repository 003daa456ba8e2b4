/*
 * Runs the desktop process. A single-instance check hands a second launch's request to the running
 * process and returns. The primary builds the service root and the desktop application. It routes
 * handed-over requests, quit requests, SIGINT and SIGTERM, and the global shortcut to them, then
 * runs the Qt event loop and shuts the desktop application down once the loop returns.
 */
#include "Application.h"

#include "DesktopApplication.h"
#include "async/SignalPipe.h"
#include "instance/SingleInstance.h"
#include "root/ServiceRoot.h"
#include "shortcut/GlobalShortcut.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>

#include <csignal>
#include <iostream>

namespace quorral::app {

int runApplication(int argc, char **argv, const std::string &home, LaunchRequest launchRequest)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorral"));
    QApplication::setOrganizationName(QStringLiteral("Quorral"));
    // The panel and quick input come and go; the application lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(home);
    // The launch request becomes the message a running primary receives. Anything other than quick
    // input or browse asks for the panel.
    const QByteArray handedOver = launchRequest == LaunchRequest::quickInput ? SingleInstance::quickInput
                                  : launchRequest == LaunchRequest::browse   ? SingleInstance::browse
                                                                             : SingleInstance::showPanel;
    // A secondary exits with status 0 before any services are built. A failed start prints the
    // error and exits with 1.
    switch (instance.start(handedOver)) {
    case SingleInstance::Role::secondary:
        return 0;
    case SingleInstance::Role::failed:
        std::cerr << "quorral: " << instance.error().toStdString() << "\n";
        return 1;
    case SingleInstance::Role::primary:
        break;
    }

    services::ServiceRoot services(home);
    TrayPanelEnvironment environment;
    environment.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    environment.copyText = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
    DesktopApplication desktop(services, std::move(environment));

    // Requests from later launches arrive here while this process runs. Any request that is
    // neither quick input nor browse shows the panel.
    QObject::connect(&instance, &SingleInstance::requestReceived, &desktop, [&desktop](const QByteArray &request) {
        if (request == SingleInstance::quickInput)
            desktop.tray().showQuickInput();
        else if (request == SingleInstance::browse)
            desktop.showConversationBrowser();
        else
            desktop.tray().showPanel();
    });
    QObject::connect(&desktop, &DesktopApplication::quitRequested, &application, &QApplication::quit);
    async::SignalPipe stop({SIGINT, SIGTERM});
    // SIGINT and SIGTERM reach the event loop through the pipe and quit it the same way the tray
    // does, so the shutdown after exec still runs.
    QObject::connect(&stop, &async::SignalPipe::received, &application, [](int) { QApplication::quit(); });

    GlobalShortcut shortcut;
    QObject::connect(&shortcut, &GlobalShortcut::activated, &desktop, [&desktop] { desktop.tray().showQuickInput(); });

    desktop.launch();
    // The first launch's own request is acted on here, because it was never handed over to another
    // process.
    if (launchRequest == LaunchRequest::quickInput)
        desktop.tray().showQuickInput();
    else if (launchRequest == LaunchRequest::browse)
        desktop.showConversationBrowser();
    const int status = QApplication::exec();
    // Runs after the event loop ends and before the locals are destroyed, so the watcher is
    // stopped and the services flushed while desktop and services still exist.
    desktop.shutdown();
    return status;
}

} // namespace quorral::app
