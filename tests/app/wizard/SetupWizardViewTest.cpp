/*
 * Drives the setup wizard's window through its pages the way a user would, clicking buttons found
 * by their visible text and saving a picture of each state into the screenshot directory. The
 * fixture builds a WizardEnvironment whose scanners, tool configuration, URL opener and browser
 * checks are lambdas the test controls. A promise holds the scanners back so the scanning phase
 * stays on screen until the test has captured it. A handler on the model's changed signal saves
 * one picture per scan phase as the view redraws. The second test runs the same flow through the
 * model's own methods with nothing to find, and checks that the complete page leaves out its
 * counts.
 */
#include "../AppFixture.h"
#include "ServicePages.h"
#include "wizard/SetupWizardView.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QUrlQuery>

#include <gmock/gmock.h>

#include <filesystem>
#include <future>

using namespace quorral;
using namespace quorral::test;
using namespace std::chrono_literals;
using app::SetupPhase;
using app::SetupWizardModel;
using app::SetupWizardView;
using app::WizardEnvironment;
using app::WizardPage;

namespace {

// Two tools: one with a few notes, one not installed.
class NotesScanner final : public scan::PlatformScanner {
public:
    // Reports a tool as present when its folder exists and returns one file per entry in that
    // folder; the shared future lets the test hold every scanner's scan until it opens the gate.
    NotesScanner(std::string id, std::string name, std::string folder, std::shared_future<void> gate)
        : m_id(std::move(id)), m_name(std::move(name)), m_folder(std::move(folder)), m_gate(std::move(gate))
    {
    }
    const std::string &id() const override { return m_id; }
    const std::string &name() const override { return m_name; }
    scan::ScanTier tier() const override { return scan::ScanTier::tier1; }
    // Detection rests only on the folder existing, so a scanner given a folder that was never
    // created reports its tool as not installed.
    bool detect() const override { return std::filesystem::is_directory(m_folder); }
    // wait_for gives up after 10 seconds even if the gate never opens, so a run that misses the
    // scanning phase still finishes.
    std::vector<scan::ScannedFile> scan() const override
    {
        // Held until the test has seen the scanning page.
        m_gate.wait_for(std::chrono::seconds(10));
        std::vector<scan::ScannedFile> files;
        // Each entry becomes one file whose fifth field is 7; with three notes this gives the ~21
        // that the done page shows.
        for (const auto &entry : std::filesystem::directory_iterator(m_folder))
            files.push_back({entry.path().string(), "a note", std::nullopt, std::nullopt, 7, 0});
        return files;
    }

private:
    std::string m_id, m_name, m_folder;
    std::shared_future<void> m_gate;
};

// The texts of the visible labels and buttons of `widget`.
QStringList visibleTexts(QWidget &widget)
{
    // Rows added to a shown window are shown from the event loop.
    QCoreApplication::processEvents();
    // Labels with empty text are skipped, while buttons are kept whatever their text; visibility
    // is judged relative to the widget, so children of hidden pages are left out.
    QStringList texts;
    for (auto *label : widget.findChildren<QLabel *>())
        if (label->isVisibleTo(&widget) && !label->text().isEmpty())
            texts << label->text();
    for (auto *button : widget.findChildren<QPushButton *>())
        if (button->isVisibleTo(&widget))
            texts << button->text();
    return texts;
}

// Returns the first visible button, in findChildren order, whose text contains the given text, or
// nullptr when none does; the tests rely on nullptr to show a button is absent.
QPushButton *buttonWithText(QWidget &widget, const QString &text)
{
    for (auto *button : widget.findChildren<QPushButton *>())
        if (button->isVisibleTo(&widget) && button->text().contains(text))
            return button;
    return nullptr;
}

// The window as the user sees it a moment later: the page change's fade finished, and the
// labels whose texts just changed resized by their layouts (which run from posted events,
// after the handler that took the picture would otherwise have returned).
void settleForPicture(QWidget &view)
{
    // Jumping each animation to its total duration ends the page fade at once instead of waiting
    // for it to run.
    for (auto *animation : view.findChildren<QPropertyAnimation *>())
        animation->setCurrentTime(animation->totalDuration());
    // Several passes let layout requests that are posted while earlier ones are handled be
    // delivered as well.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Processes pending events and settles the view first, so wizard-<name>.png shows the finished
// page.
void save(QWidget &view, const char *name)
{
    QCoreApplication::processEvents();
    settleForPicture(view);
    view.grab().save(QString::fromUtf8(QUORRAL_SCREENSHOT_DIR) + QStringLiteral("/wizard-") + QString::fromUtf8(name) +
                     QStringLiteral(".png"));
}

class SetupWizardViewTest : public AppFixture {
protected:
    // withNotes writes three notes under home/notes. Call this once per fixture, because it takes
    // the future of the scanGate member and a promise hands out its future only once.
    WizardEnvironment environment(bool withNotes)
    {
        if (withNotes)
            for (int i = 0; i < 3; ++i)
                home.write("notes/" + std::to_string(i) + ".md", "note");
        WizardEnvironment env;
        // Registering a login item does nothing here.
        env.registerLoginItem = [] {};
        env.configureTools = [](const std::string &) {
            // Three tool results, the Windsurf one unsuccessful, with a message the done page is
            // expected to show.
            return std::vector<integrations::ConfigResult>{{"cursor", "Cursor", true, false, "Cursor"},
                                                           {"claude-code", "Claude Code", true, true, "Claude Code"},
                                                           {"windsurf", "Windsurf 配置失败", false, false, "Windsurf"}};
        };
        // notes exists only when withNotes wrote into it; absent is never created, so the Windsurf
        // scanner never detects its tool.
        const std::string notes = home / "notes";
        const std::string absent = home / "absent";
        std::shared_future<void> gate = scanGate.get_future().share();
        // With no notes there is no phase to capture, so the gate opens at once and scans never
        // block.
        if (!withNotes)
            scanGate.set_value();
        env.makeScanners = [notes, absent, gate](scan::ScanTracker &) {
            std::vector<std::unique_ptr<scan::PlatformScanner>> scanners;
            scanners.push_back(std::make_unique<NotesScanner>("cursor", "Cursor", notes, gate));
            scanners.push_back(std::make_unique<NotesScanner>("windsurf", "Windsurf", absent, gate));
            return scanners;
        };
        // The login URL is recorded instead of being opened, so the test can read its user_code.
        env.registerPage.openUrl = [this](const QUrl &url) { opened.push_back(url); };
        // Short poll intervals let the login and extension checks notice a change within the
        // tests' waits.
        env.registerPage.loginPollInterval = 50ms;
        env.browserPage.detectBrowsers = [] {
            auto table = platform::wizardBrowserTable();
            for (auto &browser : table)
                browser.isInstalled = browser.id == "chrome" || browser.id == "safari";
            return table;
        };
        // The lambda reads the member on each poll, so setting extensionConnected later changes
        // what the page sees.
        env.browserPage.isExtensionConnected = [this] { return extensionConnected; };
        env.browserPage.extensionPollInterval = 50ms;
        return env;
    }

    std::vector<QUrl> opened;
    bool extensionConnected = false;
    std::promise<void> scanGate;
    // Keeps the promise from being set twice, which would throw std::future_error, because the
    // scanning phase can arrive on more than one change.
    bool gateOpen = false;
};

} // namespace

// Walks the welcome, register, scan, browser and complete pages through their buttons, checking
// texts and saving pictures along the way.
TEST_F(SetupWizardViewTest, EveryPageAsTheUserSeesIt)
{
    int completions = 0;
    SetupWizardModel model(*services, environment(true), [&] { ++completions; });
    SetupWizardView view(model);
    view.show();
    EXPECT_EQ(view.size(), QSize(700, 500));
    EXPECT_THAT(visibleTexts(view), testing::IsSupersetOf({QStringLiteral("欢迎使用 Quorral"), QStringLiteral("让所有 AI 记住你"),
                                                           QStringLiteral("你的数据，完全由你掌控"), QStringLiteral("v1.0.0")}));
    EXPECT_EQ(buttonWithText(view, QStringLiteral("上一步")), nullptr) << "no way back from the first page";
    save(view, "1-welcome");

    buttonWithText(view, QStringLiteral("下一步"))->click();
    ASSERT_EQ(model.currentPage(), WizardPage::registerPage);
    // Next stays disabled until the user has signed in.
    EXPECT_FALSE(buttonWithText(view, QStringLiteral("下一步"))->isEnabled());
    EXPECT_THAT(visibleTexts(view), testing::Contains(QStringLiteral("支持 Google · GitHub · 邮箱验证码")));
    save(view, "2-register");

    buttonWithText(view, QStringLiteral("在浏览器中登录"))->click();
    // The sign-in button hands the login URL to openUrl, which records it here.
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_THAT(visibleTexts(view), testing::Contains(QStringLiteral("等待网页登录…")));
    save(view, "2-register-waiting");
    // Approving the user_code taken from the recorded URL's query signs the device in at the test
    // server; the wait below ends once the model reports the registration.
    approveDeviceLogin(server.port(), QUrlQuery(opened.back()).queryItemValue(QStringLiteral("user_code")).toStdString());
    ASSERT_TRUE(waitUntil([&] { return model.hasRegistered(); }));
    EXPECT_THAT(visibleTexts(view), testing::Contains(QStringLiteral("登录成功")));
    EXPECT_TRUE(buttonWithText(view, QStringLiteral("下一步"))->isEnabled());
    save(view, "2-register-done");

    // The scan page in each phase, caught as the view redraws it.
    std::set<SetupPhase> saved;
    // Connected before the scan page is entered, so the first redraw of each phase is captured
    // once; the saved set skips later changes in the same phase.
    QObject::connect(&model, &SetupWizardModel::changed, &view, [&] {
        const SetupPhase phase = model.setupPhase();
        if (model.currentPage() != WizardPage::scan || saved.contains(phase))
            return;
        saved.insert(phase);
        settleForPicture(view);
        // Indexed by the phase's underlying value, so this array must follow SetupPhase's
        // enumerator order.
        const char *names[] = {"3-scan-idle", "3-scan-scanning", "3-scan-uploading", "3-scan-configuring", "3-scan-done"};
        view.grab().save(QString::fromUtf8(QUORRAL_SCREENSHOT_DIR) + QStringLiteral("/wizard-") +
                         QString::fromUtf8(names[static_cast<int>(phase)]) + QStringLiteral(".png"));
        // The gate opens only after the scanning picture is saved, so the scan cannot finish
        // before it is captured.
        if (phase == SetupPhase::scanning && !gateOpen) {
            gateOpen = true;
            scanGate.set_value();
        }
        if (phase == SetupPhase::uploading || phase == SetupPhase::configuring) {
            // The nav bar is closed while the upload and the configuration run.
            EXPECT_EQ(buttonWithText(view, QStringLiteral("上一步")), nullptr);
            // The next button's label depends on the page and the phase, so it is looked up
            // through nextLabel rather than by a fixed text.
            auto *next = buttonWithText(view, app::nextLabel(WizardPage::scan, phase));
            ASSERT_NE(next, nullptr);
            EXPECT_FALSE(next->isEnabled());
        }
    });
    buttonWithText(view, QStringLiteral("下一步"))->click();
    // The scan, upload and configuration run while waitUntil lets events be processed, until the
    // phase reaches done.
    ASSERT_TRUE(waitUntil([&] { return model.setupPhase() == SetupPhase::done; }));
    EXPECT_TRUE(saved.contains(SetupPhase::scanning));
    EXPECT_TRUE(saved.contains(SetupPhase::uploading));
    EXPECT_TRUE(saved.contains(SetupPhase::configuring));
    const QStringList done = visibleTexts(view);
    // Three notes times 7 give ~21, the absent Windsurf folder gives the not-detected row, and the
    // failed configuration's message is shown.
    EXPECT_THAT(done, testing::IsSupersetOf({QStringLiteral("扫描完成"), QStringLiteral("发现 ~21 条记忆"), QStringLiteral("未检测到"),
                                             QStringLiteral("✔ ~21 条记忆已进入记忆池，原子化处理中"),
                                             QStringLiteral("Windsurf 配置失败")}));
    save(view, "3-scan-done");

    buttonWithText(view, QStringLiteral("下一步"))->click();
    ASSERT_EQ(model.currentPage(), WizardPage::browser);
    const QStringList browsers = visibleTexts(view);
    EXPECT_THAT(browsers, testing::IsSupersetOf({QStringLiteral("Google Chrome"), QStringLiteral("安装扩展"), QStringLiteral("Safari"),
                                                 QStringLiteral("即将支持"), QStringLiteral("此步骤可跳过，稍后安装")}));
    EXPECT_THAT(browsers, testing::Not(testing::Contains(QStringLiteral("✔ 浏览器扩展已连接"))));
    // The page polls isExtensionConnected every 50 ms, so its connected line should appear well
    // within the 2 s wait.
    extensionConnected = true;
    ASSERT_TRUE(waitUntil([&] { return visibleTexts(view).contains(QStringLiteral("✔ 浏览器扩展已连接")); }, 2s));
    save(view, "4-browser");

    buttonWithText(view, QStringLiteral("下一步"))->click();
    ASSERT_EQ(model.currentPage(), WizardPage::complete);
    // Only Cursor's folder existed, so the summary counts one platform and 21 memories.
    EXPECT_THAT(visibleTexts(view), testing::IsSupersetOf({QStringLiteral("一切就绪"), QStringLiteral("已从 1 个平台同步了 21 条记忆")}));
    EXPECT_EQ(buttonWithText(view, QStringLiteral("上一步")), nullptr);
    save(view, "5-complete");
    buttonWithText(view, QStringLiteral("完成"))->click();
    // The finish button runs the completion callback exactly once.
    EXPECT_EQ(completions, 1);
}

TEST_F(SetupWizardViewTest, WithNothingFoundTheCompletePageLeavesOutItsCountsAndNoBrowserSaysSo)
{
    auto env = environment(false);
    // Uses the rows exactly as wizardBrowserTable returns them, without the fixture marking Chrome
    // and Safari installed.
    env.browserPage.detectBrowsers = [] { return platform::wizardBrowserTable(); };
    SetupWizardModel model(*services, env, [] {});
    SetupWizardView view(model);
    view.show();
    // Moves through the pages by calling the model directly instead of clicking the view's
    // buttons.
    model.goNext();
    model.registerPage().signInWithWeb();
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    approveDeviceLogin(server.port(), QUrlQuery(opened.back()).queryItemValue(QStringLiteral("user_code")).toStdString());
    ASSERT_TRUE(waitUntil([&] { return model.hasRegistered(); }));
    model.goNext();
    ASSERT_TRUE(waitUntil([&] { return model.setupPhase() == SetupPhase::done; }));
    model.goNext();
    EXPECT_THAT(visibleTexts(view), testing::Contains(QStringLiteral("未检测到支持的浏览器")));
    model.goNext();
    ASSERT_EQ(model.currentPage(), WizardPage::complete);
    // With nothing found, no visible text may start with the synced-count prefix.
    for (const QString &text : visibleTexts(view))
        EXPECT_FALSE(text.startsWith(QStringLiteral("已从 "))) << text.toStdString();
    save(view, "5-complete-nothing-found");
}
