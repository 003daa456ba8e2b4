#pragma once

#include "root/ServiceRoot.h"
#include "sync/SyncLock.h"
#include "tray/TrayController.h"

namespace quorral::app::browser {
class ConversationBrowserModel;
class ConversationBrowserWindow;
} // namespace quorral::app::browser

#include <QObject>
#include <QTimer>

#include <memory>

namespace quorral::app {

// The application delegate: puts up the tray, installs the browser host manifests,
// starts the background sync once a valid key is there (again after each login), opens
// the setup wizard while onboarding is incomplete, and stops the sync at quit.
class DesktopApplication : public QObject {
    Q_OBJECT
public:
    static constexpr const char *onboardingCompletedKey = "onboardingCompleted";

    DesktopApplication(services::ServiceRoot &services, TrayPanelEnvironment environment, QObject *parent = nullptr);
    ~DesktopApplication() override;

    void launch();
    void shutdown();

    TrayController &tray() { return *m_tray; }
    // The conversation browser, made on its first showing and kept until the process ends.
    void showConversationBrowser();
    browser::ConversationBrowserWindow *conversationBrowser() const { return m_browserWindow.get(); }
    bool holdsSyncLock() const { return m_syncLock.isLocked(); }

Q_SIGNALS:
    // After the key check of the launch or of a login: whether a watcher runs now.
    void watcherChecked(bool running);
    void quitRequested();

private:
    void checkKeyThenWatch(bool refreshRules);
    void startWatcher();
    // Starts the watcher a login asked for once the setup wizard no longer needs the logs to itself.
    void startDeferredWatcher();
    WizardEnvironment wizardEnvironment();
    bool wizardNeedsTheLogs() const { return (m_wizardOpen && !m_wizardUploaded) || m_wizardSyncing; }

    services::ServiceRoot &m_services;
    std::function<void(const QString &)> m_copyText;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<browser::ConversationBrowserModel> m_browserModel;
    std::unique_ptr<browser::ConversationBrowserWindow> m_browserWindow;
    sync::SyncLock m_syncLock;
    // While a `quorral daemon` holds the sync lock, it syncs and this one waits its turn.
    QTimer m_lockRetry;
    bool m_wantsWatcher = false;
    // The setup wizard uploads everything it finds itself: while its window is open or its
    // upload runs, no watcher sends the same logs a second time.
    bool m_wizardOpen = false;
    bool m_wizardSyncing = false;
    bool m_wizardUploaded = false;
    bool m_shuttingDown = false;
};

} // namespace quorral::app
