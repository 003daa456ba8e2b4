#include "AccountHelpers.h"
#include "AppFixture.h"
#include "DesktopApplication.h"
#include "sync/SyncLock.h"
#include "wizard/SetupWizardView.h"

#include <QUrlQuery>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <QSignalSpy>

using namespace quorral;
using namespace quorral::test;
using app::DesktopApplication;

namespace {

class DesktopApplicationTest : public AppFixture {
protected:
    DesktopApplicationTest()
    {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(home.mkdir("run")));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home / "xdg-config"));
        // The setup wizard has its own tests below; the others start as a returning user.
        services->defaults().setValue(DesktopApplication::onboardingCompletedKey, true);
    }
    ~DesktopApplicationTest() override
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Launches and waits for the key check's verdict.
    bool launchAndCheck(DesktopApplication &desktop)
    {
        QSignalSpy checked(&desktop, &DesktopApplication::watcherChecked);
        desktop.launch();
        EXPECT_TRUE(waitUntil([&] { return checked.count() >= 1; }));
        return checked.count() >= 1 && checked.at(0).at(0).toBool();
    }
};

} // namespace

TEST_F(DesktopApplicationTest, NoWatcherWithoutAKeyThenOneAfterTheLogin)
{
    DesktopApplication desktop(*services, {});
    EXPECT_FALSE(launchAndCheck(desktop));
    EXPECT_EQ(services->watcher(), nullptr);

    QSignalSpy checked(&desktop, &DesktopApplication::watcherChecked);
    services->client().setApiKey(newAccountKey(server.port()));
    ASSERT_TRUE(waitUntil([&] { return checked.count() == 1; }));
    EXPECT_TRUE(checked.at(0).at(0).toBool());
    ASSERT_NE(services->watcher(), nullptr);
    EXPECT_TRUE(desktop.holdsSyncLock());

    // A logout leaves the running watcher alone.
    auto *running = services->watcher();
    services->client().clearApiKey();
    ASSERT_TRUE(waitUntil([&] { return checked.count() == 2; }));
    EXPECT_EQ(services->watcher(), running);

    desktop.shutdown();
    EXPECT_EQ(services->watcher(), nullptr);
}

TEST_F(DesktopApplicationTest, AKeyTooShortCountsAsNone)
{
    home.write(".quorral/credentials", "qo_sk_1234");
    DesktopApplication desktop(*services, {});
    EXPECT_FALSE(launchAndCheck(desktop));
    EXPECT_EQ(services->watcher(), nullptr);
}

TEST_F(DesktopApplicationTest, WhileADaemonHoldsTheSyncLockThePanelWorksWithoutAWatcher)
{
    services->client().setApiKey(newAccountKey(server.port()));
    QCoreApplication::processEvents(); // the key's notification goes out before the launch
    sync::SyncLock daemon(home.path());
    ASSERT_TRUE(daemon.tryLock());

    DesktopApplication desktop(*services, {});
    EXPECT_FALSE(launchAndCheck(desktop));
    EXPECT_EQ(services->watcher(), nullptr);
    EXPECT_FALSE(desktop.holdsSyncLock());

    auto &model = desktop.tray().model();
    model.refresh();
    ASSERT_TRUE(waitUntil([&] { return model.isLoggedIn() && model.displayName() != "User"; }));
    QSignalSpy synced(&model, &app::TrayPanelViewModel::syncFinished);
    model.syncLocalMemories();
    ASSERT_TRUE(waitUntil([&] { return synced.count() == 1; }));
    EXPECT_FALSE(model.syncResultMessage()->contains(QString::fromUtf8("扫描了")));

    // Once the daemon stops, the application takes over the watching.
    daemon.unlock();
    ASSERT_TRUE(waitUntil([&] { return services->watcher() != nullptr; }, std::chrono::seconds(12)));
    EXPECT_TRUE(desktop.holdsSyncLock());
}

TEST_F(DesktopApplicationTest, TheWizardOpensUntilOnboardingIsDoneAndNoWatcherRacesItsUpload)
{
    services->defaults().setValue(DesktopApplication::onboardingCompletedKey, false);
    std::vector<QUrl> opened;
    app::TrayPanelEnvironment environment;
    environment.openUrl = [&](const QUrl &url) { opened.push_back(url); };
    DesktopApplication desktop(*services, environment);
    EXPECT_FALSE(launchAndCheck(desktop));
    auto *window = desktop.tray().onboardingWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Quorral 设置向导"));
    EXPECT_EQ(window->size(), QSize(700, 500));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);

    // A login while the wizard is open leaves the logs to the wizard's own upload.
    QSignalSpy checked(&desktop, &DesktopApplication::watcherChecked);
    services->client().setApiKey(newAccountKey(server.port()));
    ASSERT_TRUE(waitUntil([&] { return checked.count() == 1; }));
    EXPECT_EQ(services->watcher(), nullptr);

    // Closed early: the flag stays false, and the watcher the login asked for starts.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return desktop.tray().onboardingWindow() == nullptr; }));
    EXPECT_NE(services->watcher(), nullptr);
    EXPECT_FALSE(services->defaults().value(DesktopApplication::onboardingCompletedKey)->get<bool>());

    // Opened again from the tray: a fresh wizard, whose upload stops the watcher while it runs.
    desktop.tray().showOnboarding();
    auto *model = desktop.tray().wizardModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->currentPage(), app::WizardPage::welcome);
    model->goNext();
    model->registerPage().signInWithWeb();
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    approveDeviceLogin(server.port(), QUrlQuery(opened.back()).queryItemValue(QStringLiteral("user_code")).toStdString());
    ASSERT_TRUE(waitUntil([&] { return model->hasRegistered(); }));
    // (The pipeline may finish within the call on an empty home: watch it as it goes.)
    int phasesWithWatcher = 0;
    QObject::connect(model, &app::SetupWizardModel::changed, &desktop, [&] {
        const auto phase = model->setupPhase();
        if (phase != app::SetupPhase::idle && phase != app::SetupPhase::done && services->watcher())
            ++phasesWithWatcher;
    });
    model->goNext();
    ASSERT_TRUE(waitUntil([&] { return model->setupPhase() == app::SetupPhase::done; }));
    EXPECT_EQ(phasesWithWatcher, 0);
    EXPECT_NE(services->watcher(), nullptr) << "watching again once the wizard's upload is done";
    EXPECT_TRUE(std::filesystem::exists(home / "xdg-config/autostart/quorral.desktop")) << "starts at login from now on";

    // Walked to its end: the flag is stored and the window goes.
    model->goNext();
    model->goNext();
    ASSERT_EQ(model->currentPage(), app::WizardPage::complete);
    model->goNext();
    ASSERT_TRUE(waitUntil([&] { return desktop.tray().onboardingWindow() == nullptr; }));
    EXPECT_TRUE(services->defaults().value(DesktopApplication::onboardingCompletedKey)->get<bool>());
}
