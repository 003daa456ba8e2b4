/*
 * Coordinates the tray, the setup wizard, the conversation browser and the log watcher around a
 * per-home sync lock. The watcher starts only after a valid key has been seen (m_wantsWatcher),
 * while the wizard does not need the logs, and once the lock is taken. Otherwise a 5-second timer
 * retries. The wizard's own sync takes the same lock and stops a running watcher, and its end
 * tries to start one again. shutdown sets a flag that blocks any further start.
 */
#include "DesktopApplication.h"

#include "browser/ConversationBrowserModel.h"
#include "browser/ConversationBrowserWindow.h"
#include "integrations/MCPConfigurator.h"
#include "integrations/NativeMessagingConfigurator.h"
#include "integrations/NativeMessagingHandler.h"
#include "platform/LoginItem.h"
#include "platform/WizardBrowsers.h"
#include "scan/PlatformScanners.h"
#include "integrations/RulesFileManager.h"
#include "platform/BrowserLocations.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <nlohmann/json.hpp>
#include <QPointer>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <sstream>

namespace {
Q_LOGGING_CATEGORY(lcApp, "quorral.app")
} // namespace

namespace quorral::app {

DesktopApplication::DesktopApplication(services::ServiceRoot &services, TrayPanelEnvironment environment,
                                       QObject *parent)
    : QObject(parent), m_services(services), m_copyText(environment.copyText), m_syncLock(services.home())
{
    // A manual sync from the panel needs the lock as much as the watcher does.
    environment.maySync = [this] { return m_syncLock.tryLock(); };
    // openUrl is copied before environment is moved into the tray, so the wizard's register and
    // browser pages can share it.
    const auto openUrl = environment.openUrl;
    m_tray = std::make_unique<TrayController>(services, std::move(environment));
    WizardEnvironment wizard = wizardEnvironment();
    wizard.registerPage.openUrl = openUrl;
    wizard.browserPage.openUrl = openUrl;
    m_tray->setWizardEnvironment(std::move(wizard));
    // Each open or close of the wizard re-checks whether the watcher may start. Opening it clears
    // the record of a finished wizard upload.
    connect(m_tray.get(), &TrayController::onboardingWindowChanged, this, [this](bool open) {
        m_wizardOpen = open;
        if (open)
            m_wizardUploaded = false;
        startDeferredWatcher();
    });
    connect(m_tray.get(), &TrayController::quitRequested, this, &DesktopApplication::quitRequested);
    connect(m_tray.get(), &TrayController::conversationBrowserRequested, this,
            &DesktopApplication::showConversationBrowser);
    // While another process holds the lock, this timer tries again every 5 seconds and stops once
    // the lock is taken.
    m_lockRetry.setInterval(std::chrono::seconds(5));
    connect(&m_lockRetry, &QTimer::timeout, this, [this] {
        // Keeps waiting while the wizard needs the logs, even after the lock has come free.
        if (wizardNeedsTheLogs() || !m_syncLock.tryLock())
            return;
        m_lockRetry.stop();
        qCInfo(lcApp) << "the other syncing process stopped; this one watches now";
        startWatcher();
    });
}

DesktopApplication::~DesktopApplication()
{
    // The destructor repeats the shutdown that runApplication already calls. On the second call
    // there is no watcher left to stop.
    shutdown();
}

void DesktopApplication::showConversationBrowser()
{
    // The model and window are built on the first request and reused afterwards. Later calls only
    // show the window.
    if (!m_browserWindow) {
        auto environment = browser::BrowserEnvironment::forHome(m_services.home());
        // The clipboard is cleared first, so no older format of another copy lingers beside the text.
        environment.copyText = [copy = m_copyText](const QString &text) {
            QGuiApplication::clipboard()->clear();
            if (copy)
                copy(text);
        };
        m_browserModel = std::make_unique<browser::ConversationBrowserModel>(std::move(environment));
        browser::BrowserWindowServices services;
        // Image copies clear the clipboard first for the same reason as text copies.
        services.copyImage = [](const QImage &image) {
            QGuiApplication::clipboard()->clear();
            QGuiApplication::clipboard()->setImage(image);
        };
        m_browserWindow = std::make_unique<browser::ConversationBrowserWindow>(*m_browserModel, std::move(services));
    }
    m_browserWindow->showBrowser();
}

void DesktopApplication::launch()
{
    // The tray is up (constructed above). Then the browsers' host manifests, pointing at
    // the executable the user runs.
    integrations::NativeMessagingConfigurator::configureAll(
        platform::browserHostLocationsForThisPlatform(m_services.home()),
        integrations::NativeMessagingConfigurator::productExtensionID, platform::executablePath());

    // Only the first key check also refreshes the rules files. Later login changes only check the
    // key again.
    checkKeyThenWatch(true);
    connect(&m_services.notifier(), &api::LoginNotifier::loginStateChanged, this, [this] { checkKeyThenWatch(false); });

    // Onboarding counts as done only when the stored value is the boolean true. A missing value or
    // one of another type opens the wizard.
    const auto completed = m_services.defaults().value(onboardingCompletedKey);
    if (!(completed && completed->is_boolean() && completed->get<bool>())) {
        qCInfo(lcApp) << "onboarding is not completed; opening the setup wizard";
        m_tray->showOnboarding();
    }
}

WizardEnvironment DesktopApplication::wizardEnvironment()
{
    WizardEnvironment env;
    const std::string home = m_services.home();
    // XDG_CONFIG_HOME is passed only when it is set and non-empty. A failure is logged and nothing
    // more.
    env.registerLoginItem = [home] {
        const char *xdg = std::getenv("XDG_CONFIG_HOME");
        if (auto failure = platform::registerLoginItem(home, xdg && *xdg ? std::optional<std::string>(xdg) : std::nullopt,
                                                       platform::executablePath()))
            qCInfo(lcApp).noquote() << "could not add Quorral to the programs started at login:"
                                    << QString::fromStdString(failure->message());
    };
    // Returns false while another process holds the lock, so the wizard cannot sync then.
    env.beginSync = [this] {
        if (!m_syncLock.tryLock())
            return false;
        m_wizardSyncing = true;
        if (m_services.watcher()) {
            // The wizard reads every log afresh and records what it sent; a watcher running
            // beside it would send the same files again.
            m_services.stopWatcher();
            qCInfo(lcApp) << "the setup wizard uploads what it found; watching again when it is done";
        }
        return true;
    };
    // Records that the wizard has uploaded and tries to start the deferred watcher.
    env.endSync = [this] {
        m_wizardSyncing = false;
        m_wizardUploaded = true;
        startDeferredWatcher();
    };
    // The configurator writes its report into a string stream, which is logged once, trimmed, when
    // not empty.
    env.configureTools = [home](const std::string &apiKey) {
        std::ostringstream log;
        auto results = integrations::MCPConfigurator(home, log).configureAll(apiKey);
        if (!log.str().empty())
            qCInfo(lcApp).noquote() << QString::fromStdString(log.str()).trimmed();
        return results;
    };
    auto locations = m_services.toolLocations();
    // The tool locations are captured by value, so the scanners are built from the locations read
    // here.
    env.makeScanners = [locations](scan::ScanTracker &tracker) { return scan::makeAllScanners(locations, tracker); };
    env.browserPage.detectBrowsers = [home] {
        return platform::detectBrowsers(platform::BrowserSearchPaths::fromEnvironment(home));
    };
    env.browserPage.isExtensionConnected = [home] { return integrations::NativeMessagingHandler::isExtensionConnected(home); };
    env.browserPage.installHostManifests = [home] {
        integrations::NativeMessagingConfigurator::configureAll(platform::browserHostLocationsForThisPlatform(home),
                                                                integrations::NativeMessagingConfigurator::productExtensionID,
                                                                platform::executablePath());
    };
    return env;
}

void DesktopApplication::startDeferredWatcher()
{
    // Nothing starts during shutdown, while the wizard needs the logs, before a valid key has been
    // seen, or when a watcher already runs.
    if (m_shuttingDown || wizardNeedsTheLogs() || !m_wantsWatcher || m_services.watcher())
        return;
    if (m_syncLock.tryLock())
        startWatcher();
    else
        m_lockRetry.start();
}

void DesktopApplication::checkKeyThenWatch(bool refreshRules)
{
    QPointer<DesktopApplication> self(this);
    auto &client = m_services.client();
    const std::string home = m_services.home();
    // The key check reads the credentials file and the rules refresh edits other tools'
    // files: both off the main thread. The watcher is made back on it.
    auto future = QtConcurrent::run([&client, home, refreshRules] {
        // Runs on a pool thread. The rules files are synced only when the key is valid and
        // refreshRules was asked for.
        const bool valid = client.hasValidKey();
        if (valid && refreshRules)
            integrations::RulesFileManager::syncAll(home);
        return valid;
    });
    // The future watcher is owned by this object and deletes itself once it has delivered the
    // result.
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // An invalid key starts nothing. The current watcher state is still reported.
        if (!watcher->result()) {
            Q_EMIT watcherChecked(m_services.watcher() != nullptr);
            return;
        }
        // From here on a deferred start, from the timer or the wizard, may start the watcher.
        m_wantsWatcher = true;
        if (wizardNeedsTheLogs()) {
            qCInfo(lcApp) << "the setup wizard uploads the logs first; watching starts after it";
        } else if (m_syncLock.tryLock()) {
            startWatcher();
        } else {
            // The log names the process holding the lock when the lock can tell, and says so when
            // it cannot.
            const auto holder = m_syncLock.holder();
            qCInfo(lcApp).noquote().nospace() << "another Quorral process syncs this home ("
                                    << (holder ? sync::describe(*holder) : QStringLiteral("holder unknown"))
                                    << "); this one watches when it stops";
            m_lockRetry.start();
        }
        // Reports whether a watcher runs now. It is false while waiting for the wizard or the
        // lock.
        Q_EMIT watcherChecked(m_services.watcher() != nullptr);
    });
    watcher->setFuture(future);
}

void DesktopApplication::startWatcher()
{
    // Each valid login gets a fresh watcher; the one it replaces is stopped first.
    auto &watcher = m_services.startWatcher();
    // The tracker is pruned of files that no longer exist, then the new watcher runs a full check.
    m_services.tracker().pruneMissing();
    watcher.runFullCheck();
    qCInfo(lcApp) << "watching the AI tools' logs for new conversations";
}

void DesktopApplication::shutdown()
{
    // The flag stops startDeferredWatcher, and stopping the timer prevents a pending retry from
    // starting a watcher afterwards.
    m_shuttingDown = true;
    m_lockRetry.stop();
    if (m_services.watcher()) {
        m_services.stopWatcher();
        qCInfo(lcApp) << "stopped watching; quitting";
    }
    // Flushes the services whether or not a watcher was running.
    m_services.flush();
}

} // namespace quorral::app
