/*
 * Drives SetupWizardModel page by page against AppFixture's local service, with each side effect
 * in WizardEnvironment replaced by a hook that counts or records its calls: the login item, the
 * sync lock, tool configuration, URL opening and the scanner factory. FolderScanner reports each
 * file in one folder as a record with a fixed message count and claims it through the ScanTracker
 * it is given. Running one again on the services' tracker afterwards therefore shows which files
 * the pipeline recorded. The tests cover navigation, upload batching and progress, a failed batch,
 * an empty scan, a refused sync lock and the browser page.
 */
#include "../AccountHelpers.h"
#include "../AppFixture.h"
#include "ServicePages.h"
#include "wizard/SetupWizardModel.h"

#include <QSignalSpy>
#include <QUrlQuery>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>

#include <filesystem>

using namespace quorral;
using namespace quorral::test;
using namespace std::chrono_literals;
using app::SetupPhase;
using app::SetupWizardModel;
using app::WizardEnvironment;
using app::WizardPage;

namespace {

// A tool whose records are the files of one folder, each worth `messages` messages; it
// claims through the tracker as the real scanners do.
class FolderScanner final : public scan::PlatformScanner {
public:
    FolderScanner(std::string folder, std::int64_t messages, scan::ScanTracker &tracker)
        : m_folder(std::move(folder)), m_messages(messages), m_tracker(tracker)
    {
    }
    const std::string &id() const override { return m_id; }
    const std::string &name() const override { return m_name; }
    scan::ScanTier tier() const override { return scan::ScanTier::tier1; }
    // Without the demo folder the tool is not detected, which is how the empty-scan test ends up
    // with zero platforms.
    bool detect() const override { return std::filesystem::is_directory(m_folder); }
    std::vector<scan::ScannedFile> scan() const override
    {
        std::vector<std::string> paths;
        for (const auto &entry : std::filesystem::directory_iterator(m_folder))
            paths.push_back(entry.path().string());
        // Sorting fixes the claim order; with names from 1000.md upward, the first fifty are
        // 1000.md to 1049.md, which the failed-batch test relies on.
        std::sort(paths.begin(), paths.end());
        std::vector<scan::ScannedFile> files;
        for (const auto &path : paths)
            if (m_tracker.claimIfNeeded(path))
                files.push_back({path, "notes of " + path, std::nullopt, "demo", m_messages, 0});
        return files;
    }

private:
    std::string m_folder;
    std::int64_t m_messages;
    scan::ScanTracker &m_tracker;
    std::string m_id = "demo";
    std::string m_name = "Demo Tool";
};

class SetupWizard : public AppFixture {
protected:
    // `files` records of `messages` messages each in the demo tool's folder.
    void makeFiles(int files)
    {
        home.mkdir("demo");
        // Names start at 1000 so they all have four digits and their sort by name matches numeric
        // order.
        for (int i = 0; i < files; ++i)
            home.write("demo/" + std::to_string(1000 + i) + ".md", "note " + std::to_string(i));
    }

    WizardEnvironment environment(std::int64_t messages = 10)
    {
        WizardEnvironment env;
        env.registerLoginItem = [this] { ++loginItems; };
        // Counts every attempt to take the lock and answers with maySync; a false answer means
        // another process is syncing.
        env.beginSync = [this] {
            ++syncs;
            return maySync;
        };
        // Releasing decrements, so syncs returns to 0 once every taken lock is given back.
        env.endSync = [this] { --syncs; };
        // Records the key the tools are configured with and reports two results, one that
        // succeeded and one that failed.
        env.configureTools = [this](const std::string &key) {
            configuredWith.push_back(key);
            return std::vector<integrations::ConfigResult>{{"cursor", "Cursor MCP", true, false, "Cursor"},
                                                           {"trae", "Trae 配置失败", false, false, "Trae"}};
        };
        const std::string folder = home / "demo";
        // Captures the folder and the message count by value because the model calls the factory
        // later, after this function has returned.
        env.makeScanners = [folder, messages](scan::ScanTracker &tracker) {
            std::vector<std::unique_ptr<scan::PlatformScanner>> scanners;
            scanners.push_back(std::make_unique<FolderScanner>(folder, messages, tracker));
            return scanners;
        };
        env.registerPage.openUrl = [this](const QUrl &url) { opened.push_back(url); };
        // Short poll intervals keep the login and extension waits fast.
        env.registerPage.loginPollInterval = 50ms;
        env.browserPage.openUrl = [this](const QUrl &url) { opened.push_back(url); };
        env.browserPage.extensionPollInterval = 50ms;
        return env;
    }

    std::unique_ptr<SetupWizardModel> makeWizard(WizardEnvironment env)
    {
        // The callback counts completions, which the first test expects to reach exactly one.
        return std::make_unique<SetupWizardModel>(*services, std::move(env), [this] { ++completions; });
    }

    // Signs in on the register page as a user would: the page opens the login page, the
    // user approves it there.
    void signIn(SetupWizardModel &wizard)
    {
        wizard.registerPage().signInWithWeb();
        ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
        // The page opens a login address that carries the device code as the user_code query item;
        // approving that code on the test server completes the login.
        const QString code = QUrlQuery(opened.back()).queryItemValue(QStringLiteral("user_code"));
        approveDeviceLogin(server.port(), code.toStdString());
        ASSERT_TRUE(waitUntil([&] { return wizard.hasRegistered(); }));
    }

    // Goes from the register page into the pipeline and waits for it to finish.
    void runPipeline(SetupWizardModel &wizard)
    {
        ASSERT_EQ(wizard.currentPage(), WizardPage::registerPage);
        wizard.goNext();
        // Twenty seconds leaves room for the larger uploads of several batches.
        ASSERT_TRUE(waitUntil([&] { return wizard.setupPhase() == SetupPhase::done; }, 20s));
    }

    // Returns the test server's log of import requests, one entry per uploaded batch.
    nlohmann::json imports()
    {
        httplib::Client http("127.0.0.1", server.port());
        return nlohmann::json::parse(http.Get("/api/test/imports")->body);
    }

    // Makes the test server reject the next count import requests.
    void failNextImports(int count)
    {
        httplib::Client http("127.0.0.1", server.port());
        ASSERT_TRUE(http.Post("/api/test/fail-imports", nlohmann::json{{"count", count}}.dump(), "application/json"));
    }

    bool maySync = true;
    int syncs = 0;
    int loginItems = 0;
    int completions = 0;
    std::vector<std::string> configuredWith;
    std::vector<QUrl> opened;
};

} // namespace

TEST_F(SetupWizard, AUserGoesThroughEveryPageOnce)
{
    makeFiles(3);
    auto wizard = makeWizard(environment());
    EXPECT_EQ(wizard->currentPage(), WizardPage::welcome);
    EXPECT_FALSE(wizard->canGoBack());
    wizard->goNext();
    EXPECT_EQ(wizard->currentPage(), WizardPage::registerPage);
    EXPECT_TRUE(wizard->completedPages().contains(WizardPage::welcome));

    // Next stays off until a login succeeded; pressing it anyway does nothing.
    EXPECT_FALSE(wizard->canAdvance());
    wizard->goNext();
    EXPECT_EQ(wizard->currentPage(), WizardPage::registerPage);
    signIn(*wizard);
    EXPECT_TRUE(wizard->registerPage().isRegistered());
    EXPECT_TRUE(services->client().hasValidKey()) << "the key is stored";
    EXPECT_TRUE(wizard->completedPages().contains(WizardPage::registerPage));
    EXPECT_EQ(wizard->currentPage(), WizardPage::registerPage) << "the page does not move on by itself";

    // Leaving it starts the scan at once: the login item, the lock, the label.
    std::set<SetupPhase> seenWithoutNavigation;
    std::map<SetupPhase, QString> labels;
    // Keeps the next label seen in each phase and notes the uploading or configuring phases during
    // which both back and next were disabled.
    QObject::connect(wizard.get(), &SetupWizardModel::changed, [&] {
        labels[wizard->setupPhase()] = wizard->nextLabel();
        if (wizard->setupPhase() == SetupPhase::uploading || wizard->setupPhase() == SetupPhase::configuring)
            if (!wizard->canGoBack() && !wizard->canAdvance())
                seenWithoutNavigation.insert(wizard->setupPhase());
    });
    wizard->goNext();
    EXPECT_EQ(wizard->currentPage(), WizardPage::scan);
    EXPECT_EQ(loginItems, 1);
    EXPECT_EQ(labels[SetupPhase::scanning], QString::fromUtf8("扫描中…"));
    EXPECT_EQ(syncs, 1) << "the sync lock is held while the pipeline runs";
    ASSERT_TRUE(waitUntil([&] { return wizard->setupPhase() == SetupPhase::done; }));
    EXPECT_EQ(seenWithoutNavigation, (std::set<SetupPhase>{SetupPhase::uploading, SetupPhase::configuring}));
    EXPECT_EQ(syncs, 0) << "and given back after it";
    EXPECT_EQ(wizard->nextLabel(), QString::fromUtf8("下一步"));
    EXPECT_TRUE(wizard->completedPages().contains(WizardPage::scan));
    // Tools are configured with the key the sign-in stored.
    EXPECT_EQ(configuredWith, std::vector<std::string>{*services->client().apiKey()});
    ASSERT_EQ(wizard->configResults().size(), 2u);
    // 3 files × 10 messages each = 30.
    EXPECT_EQ(wizard->totalFound(), 30);
    EXPECT_EQ(wizard->platformCount(), 1);
    EXPECT_EQ(wizard->phaseStatus(), QString::fromUtf8("完成"));

    // Back to the register page and forward again: the pipeline does not run twice.
    wizard->goBack();
    wizard->goNext();
    // The predicate that is always false only runs the event loop for 100 ms, giving a second
    // pipeline run time to show up in the log.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(imports().size(), 1u);
    EXPECT_EQ(loginItems, 1);

    wizard->goNext();
    EXPECT_EQ(wizard->currentPage(), WizardPage::browser);
    wizard->goNext();
    EXPECT_EQ(wizard->currentPage(), WizardPage::complete);
    EXPECT_FALSE(wizard->canGoBack());
    EXPECT_EQ(wizard->nextLabel(), QString::fromUtf8("完成"));
    // A second press on the complete page must not finish the wizard again.
    wizard->goNext();
    wizard->goNext();
    EXPECT_EQ(completions, 1);
}

TEST_F(SetupWizard, UploadsInBatchesOfFiftyAsImportAndRecordsWhatWasStored)
{
    // 120 files of 3 messages: batches of 50, 50 and 20 files carry 150, 150 and 60 messages, 360
    // in all.
    makeFiles(120);
    auto wizard = makeWizard(environment(3));
    wizard->goNext();
    signIn(*wizard);
    std::vector<qint64> progress;
    // Records uploadedCount each time it changes while uploading, which gives 0 and then the
    // running total after each batch.
    QObject::connect(wizard.get(), &SetupWizardModel::changed, [&] {
        if (wizard->setupPhase() == SetupPhase::uploading && (progress.empty() || progress.back() != wizard->uploadedCount()))
            progress.push_back(wizard->uploadedCount());
    });
    runPipeline(*wizard);

    const auto log = imports();
    ASSERT_EQ(log.size(), 3u) << log.dump();
    EXPECT_EQ(log[0]["files"], 50);
    EXPECT_EQ(log[1]["files"], 50);
    EXPECT_EQ(log[2]["files"], 20);
    for (const auto &entry : log)
        EXPECT_EQ(entry["source"], "import");
    EXPECT_EQ(wizard->uploadTotal(), 360);
    EXPECT_EQ(wizard->uploadedCount(), 360);
    EXPECT_EQ(progress, (std::vector<qint64>{0, 150, 300, 360}));
    EXPECT_EQ(services->syncState().todayNewCount(), 360);

    // Everything stored is recorded: a later scan of the tool finds nothing new.
    FolderScanner again(home / "demo", 3, services->tracker());
    EXPECT_TRUE(again.scan().empty());
}

TEST_F(SetupWizard, AFailedBatchIsCountedOutAndItsFilesAreReadAgainByTheNextSync)
{
    // 70 files of 10 messages: the first batch of 50 files (500 messages) is rejected and the
    // second, of 20 files (200 messages), is stored.
    makeFiles(70);
    auto wizard = makeWizard(environment(10));
    wizard->goNext();
    signIn(*wizard);
    failNextImports(1);
    runPipeline(*wizard);

    const auto log = imports();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0]["failed"].get<bool>());
    EXPECT_FALSE(log[1]["failed"].get<bool>());
    EXPECT_EQ(wizard->uploadTotal(), 700);
    EXPECT_EQ(wizard->uploadedCount(), 200) << "only the second batch's messages";
    EXPECT_EQ(services->syncState().todayNewCount(), 200) << "20 of 70 files of 700 messages";

    // The next sync reads exactly the first batch's fifty files again.
    FolderScanner next(home / "demo", 10, services->tracker());
    const auto again = next.scan();
    ASSERT_EQ(again.size(), 50u);
    EXPECT_EQ(again.front().path, home / "demo/1000.md");
    EXPECT_EQ(again.back().path, home / "demo/1049.md");
}

TEST_F(SetupWizard, NothingFoundUploadsNothingRecordsNothingAndStillConfigures)
{
    // No files are made, so the demo folder does not exist and the scanner is not detected.
    auto wizard = makeWizard(environment());
    wizard->goNext();
    signIn(*wizard);
    runPipeline(*wizard);
    EXPECT_TRUE(imports().empty());
    // With nothing uploaded no sync time is stored, yet the tools are still configured once.
    EXPECT_FALSE(services->syncState().lastSyncAt());
    EXPECT_EQ(wizard->uploadTotal(), 0);
    EXPECT_EQ(configuredWith.size(), 1u);
    EXPECT_EQ(wizard->totalFound(), 0);
    EXPECT_EQ(wizard->platformCount(), 0);
}

TEST_F(SetupWizard, WhileAnotherProcessSyncsTheScanShowsButNeitherUploadsNorTouchesTheRecords)
{
    makeFiles(4);
    // The lock is refused, as when another process is syncing.
    maySync = false;
    auto wizard = makeWizard(environment(5));
    wizard->goNext();
    signIn(*wizard);
    runPipeline(*wizard);
    // The scan still counts 4 files × 5 messages = 20.
    EXPECT_EQ(wizard->totalFound(), 20);
    EXPECT_TRUE(imports().empty());
    EXPECT_EQ(syncs, 0);
    FolderScanner other(home / "demo", 5, services->tracker());
    EXPECT_EQ(other.scan().size(), 4u) << "the shared tracker claimed nothing";
    EXPECT_EQ(configuredWith.size(), 1u);
}

TEST_F(SetupWizard, TheBrowserPageFindsTheBrowsersAndNoticesTheExtensionConnecting)
{
    auto env = environment();
    bool connected = false;
    int manifests = 0;
    env.browserPage.isExtensionConnected = [&] { return connected; };
    env.browserPage.installHostManifests = [&] { ++manifests; };
    // Reports only two browsers as installed and gives the third table entry an address that
    // cannot be parsed.
    env.browserPage.detectBrowsers = [] {
        auto table = platform::wizardBrowserTable();
        for (auto &browser : table)
            browser.isInstalled = browser.id == "safari" || browser.id == "edge";
        table[2].storeURL = "not a url at all";
        return table;
    };
    auto wizard = makeWizard(env);
    auto &page = wizard->browserPage();
    EXPECT_FALSE(page.hasDetected());
    // Detection runs when the page appears, not when the model is built.
    page.appeared();
    ASSERT_TRUE(page.hasDetected());
    const auto installed = page.installedBrowsers();
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].id, "edge");
    EXPECT_EQ(installed[1].id, "safari");
    EXPECT_FALSE(page.extensionConnected());

    // Polling every 50 ms notices the change well within the one-second wait.
    connected = true;
    ASSERT_TRUE(waitUntil([&] { return page.extensionConnected(); }, 1s));

    // An address that does not parse is not opened; the manifests go in all the same.
    page.installExtension(QStringLiteral("edge"));
    EXPECT_EQ(manifests, 1);
    EXPECT_TRUE(opened.empty());
    // Disappearing stops the extension polling.
    page.disappeared();
    EXPECT_FALSE(page.isPolling());
}

TEST_F(SetupWizard, InstallingTheExtensionOpensItsStorePage)
{
    auto env = environment();
    env.browserPage.detectBrowsers = [] {
        auto table = platform::wizardBrowserTable();
        // Marks only the first table entry as installed.
        table[0].isInstalled = true;
        return table;
    };
    auto wizard = makeWizard(env);
    wizard->browserPage().appeared();
    // Installing opens the store search address once, through the injected opener.
    wizard->browserPage().installExtension(QStringLiteral("chrome"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString().toStdString(), platform::chromeWebStoreSearchURL);
}
