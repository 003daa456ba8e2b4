/*
 * Checks the desktop application's lazily created conversation browser. A tray request makes the
 * window, shows it and starts one load of the session log written into a temporary home. Closing
 * the window and requesting it again must return the same window with its model untouched. The
 * lite cache file must then appear under the redirected cache directory.
 */
#include "DesktopApplication.h"

#include "BrowserFixtures.h"
#include "browser/ConversationBrowserWindow.h"
#include "root/ServiceRoot.h"
#include "settings/MemoryDefaultsStore.h"

using namespace quorral;
using namespace quorral::test::browser;

TEST(DesktopBrowser, TheTrayMenuOpensOneBrowserThatLoadsOnce)
{
    application();
    quorral::test::TempHome home;
    // Points the cache directory into the temporary home, so the cache file checked at the end
    // lands where the test can look for it.
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(home.mkdir("cache")));
    home.write(".claude/projects/p/s.jsonl",
               R"({"type":"user","uuid":"u","sessionId":"claude-1","cwd":"/w/app","timestamp":"2025-06-12T10:00:00Z","message":{"content":"from claude"}})");
    {
        // Nothing here talks to the service: a port nobody listens on will do.
        services::ServiceRoot services(home.path(), api::Config::forOrigin(QUrl(QStringLiteral("http://127.0.0.1:9"))),
                                       std::make_unique<settings::MemoryDefaultsStore>());
        app::DesktopApplication desktop(services, {});
        EXPECT_EQ(desktop.conversationBrowser(), nullptr) << "made on first use";
        Q_EMIT desktop.tray().conversationBrowserRequested();
        auto *window = desktop.conversationBrowser();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        ASSERT_TRUE(waitUntil([&] { return !window->model().isLoading(); }));
        EXPECT_EQ(window->model().visibleCount(), 1);

        window->close();
        Q_EMIT desktop.tray().conversationBrowserRequested();
        EXPECT_EQ(desktop.conversationBrowser(), window);
        EXPECT_TRUE(window->isVisible());
        // A count of one shows that the second request reused the window and its model instead of
        // starting another load.
        EXPECT_EQ(window->model().loadsStarted(), 1);
        EXPECT_EQ(window->model().visibleCount(), 1) << "the same state, not reloaded";
        EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(home / "cache/Quorral/lite-cache-v1.json"); }));
    }
    // Unset only after the closing brace has destroyed the application and services, so nothing
    // that outlives the test keeps this cache directory.
    qunsetenv("XDG_CACHE_HOME");
}
