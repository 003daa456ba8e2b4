// The dashboard in a real headless Chromium: signed in by the link `quorral dashboard` prints,
// then paged, searched, a memory forgotten through its confirmation page, and exported.
// Screenshots of each step go to the build directory's screenshots folder.
#include "HeadlessBrowser.h"
#include "LocalServer.h"
#include "ServicePages.h"
#include "Subprocess.h"
#include "TempHome.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using nlohmann::json;
using quorral::test::HeadlessBrowser;
using quorral::test::LocalServer;
using quorral::test::Subprocess;
using quorral::test::TempHome;
using testing::HasSubstr;

namespace {

// Signs a user in at the service as `quorral login` would, and stores the key where the
// command line finds it.
std::string signIn(const LocalServer &server, const std::string &home)
{
    // Follows the device login: request a device login, approve the user_code from its login_url,
    // then exchange the device_code for the API key.
    httplib::Client http("127.0.0.1", server.port());
    const json login = json::parse(http.Post("/api/v1/auth/device-login", R"({"device_type":"app"})", "application/json")->body);
    const std::string url = login["login_url"];
    // 10 is the length of "user_code=", so the substring is the code that follows it, up to the
    // end of the URL.
    quorral::test::approveDeviceLogin(server.port(), url.substr(url.find("user_code=") + 10));
    const std::string key =
        json::parse(http.Get("/api/v1/auth/device-verify?code=" + login["device_code"].get<std::string>())->body)["api_key"];
    // Stores the key in .quorral/credentials under the given home, with mode 0600 so only the
    // owner can read or write it.
    std::filesystem::create_directories(home + "/.quorral");
    std::ofstream(home + "/.quorral/credentials") << key;
    ::chmod((home + "/.quorral/credentials").c_str(), 0600);
    return key;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Waits for a finished download (Chromium writes a .crdownload first).
bool waitForFile(const std::string &path)
{
    // Polls every 100 ms for up to 100 tries, about 10 seconds, and returns false if the download
    // has not finished by then.
    for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists(path) && !std::filesystem::exists(path + ".crdownload"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

// Signs in through the printed link, then checks paging, unfolding, search, forgetting a memory
// and a whole file, filtering, and both exports against the server's totals.
TEST(DashboardInBrowser, PagesSearchesForgetsAfterConfirmingAndExports)
{
    if (!HeadlessBrowser::installed())
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps.sh installs them)";
    TempHome home;
    LocalServer server(QUORRAL_SERVER_EXECUTABLE, home / "server.db", false);
    const std::string key = signIn(server, home.path() + "/user");

    // 64 memories in three files: two pages. Chinese and emoji for the fonts to show.
    httplib::Client http("127.0.0.1", server.port());
    // ASSERT inside a lambda returns only from the lambda, so a failed import is recorded but the
    // test goes on.
    const auto import = [&](const std::string &source, const json &files) {
        const auto r = http.Post("/api/v1/import", {{"X-Quorral-Key", key}}, json{{"source", source}, {"files", files}}.dump(),
                                 "application/json");
        ASSERT_EQ(r->status, 200) << r->body;
    };
    json chat = json::array();
    // Every sixth question (i = 0, 6, …, 54) mentions the needle: 10 of the 60, all in one session
    // file.
    for (int i = 0; i < 60; ++i) {
        chat.push_back({{"path", "/home/me/.claude/projects/app/session.jsonl"},
                        {"context_tag", "app"},
                        {"content", "User: question " + std::to_string(i) + (i % 6 == 0 ? " about the needle" : "")
                                        + "\nAssistant: answer " + std::to_string(i) + "\nUser: thanks\nAssistant: you are welcome"}});
    }
    import("claude-code", chat);
    std::string longText = "用户：请记住我喜欢用 Qt 写桌面程序 🚀\n助手：好的，记住了 👍";
    for (int i = 0; i < 40; ++i)
        longText += "\n第 " + std::to_string(i) + " 行：更多的内容 ✨";
    import("cursor", json::array({{{"path", "/home/me/项目/笔记.md"}, {"content", longText}},
                                  {{"path", "/home/me/项目/笔记.md"}, {"content", "needle in 中文 🧵"}}}));
    import("codex", json::array({{{"path", "/home/me/.codex/sessions/a.jsonl"}, {"content", "short one"}},
                                 {{"path", "/home/me/.codex/sessions/a.jsonl"}, {"content", "another needle"}}}));
    const auto total = [&] {
        return json::parse(http.Get("/api/v1/memories", {{"X-Quorral-Key", key}})->body)["total"].get<int>();
    };
    // 60 + 2 + 2 = 64 memories in three files.
    ASSERT_EQ(total(), 64);

    // `quorral dashboard` without a desktop prints the one-time link that signs the browser in.
    Subprocess command({QUORRAL_EXECUTABLE, "dashboard"}, {{"HOME", home.path() + "/user"},
                                                           {"XDG_CONFIG_HOME", home.path() + "/user/.config"},
                                                           {"QUORRAL_API_URL", server.origin() + "/api"},
                                                           {"DISPLAY", ""},
                                                           {"WAYLAND_DISPLAY", ""}});
    ASSERT_EQ(command.wait(), 0) << command.errorOutput();
    const std::string printed = command.output();
    ASSERT_THAT(printed, HasSubstr(server.origin() + "/magic?token="));
    const std::string link = printed.substr(printed.find("http://"), printed.find_first_of(" \n", printed.find("http://")) - printed.find("http://"));

    const std::string shots = QUORRAL_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    HeadlessBrowser browser(home.path() + "/chromium");
    browser.open(link);
    const std::string count = browser.find("#count");
    ASSERT_FALSE(count.empty()) << "signed in and on the dashboard: " << browser.url();
    EXPECT_EQ(browser.url(), server.origin() + "/dashboard");
    EXPECT_EQ(browser.text(count), "64 memories in 3 files");
    EXPECT_EQ(browser.text(browser.find("#page")), "Page 1 of 2");
    // Fifty memories fill the first page, leaving 64 − 50 = 14 for the second.
    EXPECT_EQ(browser.execute("return document.querySelectorAll('.memory').length"), 50);

    // The long memory shows its first lines; a click unfolds the rest.
    const std::string rest = browser.find("details .rest");
    ASSERT_FALSE(rest.empty());
    // The rest of the long memory stays hidden until its summary is clicked.
    EXPECT_FALSE(browser.displayed(rest));
    browser.click(browser.find("details summary"));
    EXPECT_TRUE(browser.displayed(rest));
    EXPECT_THAT(browser.text(rest), HasSubstr("第 39 行"));
    EXPECT_TRUE(browser.screenshot(shots + "/dashboard-page-1.png"));

    browser.clickToNavigate(browser.find("#next"));
    EXPECT_EQ(browser.text(browser.find("#page")), "Page 2 of 2");
    EXPECT_EQ(browser.url(), server.origin() + "/dashboard?page=2");
    EXPECT_EQ(browser.execute("return document.querySelectorAll('.memory').length"), 14);
    EXPECT_TRUE(browser.screenshot(shots + "/dashboard-page-2.png"));

    // Search from the box; the result keeps the query in its address.
    browser.type(browser.find("#search"), "needle");
    browser.clickToNavigate(browser.find("#apply"));
    // 10 claude-code questions + 1 cursor + 1 codex memory = 12 matches across three files.
    EXPECT_EQ(browser.text(browser.find("#count")), "12 memories in 3 files match");
    EXPECT_EQ(browser.url(), server.origin() + "/dashboard?q=needle&source=");
    EXPECT_TRUE(browser.screenshot(shots + "/dashboard-search.png"));

    // "Forget" asks first; Cancel keeps the memory, the red button forgets it.
    browser.clickToNavigate(browser.find("a.forget"));
    EXPECT_EQ(browser.text(browser.find("h1")), "Forget this memory?");
    // Cancel returns to the search results, and the server's total shows nothing was forgotten.
    browser.clickToNavigate(browser.find("#cancel"));
    EXPECT_EQ(browser.text(browser.find("#count")), "12 memories in 3 files match");
    EXPECT_EQ(total(), 64);
    browser.clickToNavigate(browser.find("a.forget"));
    EXPECT_THAT(browser.text(browser.find(".text")), HasSubstr("needle"));
    EXPECT_TRUE(browser.screenshot(shots + "/dashboard-forget-confirm.png"));
    browser.clickToNavigate(browser.find("#confirm-forget"));
    EXPECT_EQ(browser.text(browser.find("#notice")), "Forgot 1 memory.");
    // Three files drop to two, so the forgotten match was alone in its file; codex's file later
    // holds one memory, which makes it codex's needle.
    EXPECT_EQ(browser.text(browser.find("#count")), "11 memories in 2 files match");
    EXPECT_THAT(browser.url(), HasSubstr("q=needle"));
    EXPECT_EQ(total(), 63);
    EXPECT_TRUE(browser.screenshot(shots + "/dashboard-forgotten.png"));

    // Picking a tool filters at once.
    browser.clickToNavigate(browser.find("#source option[value='cursor']"));
    // Of the remaining matches, only the cursor note remains under this filter.
    EXPECT_EQ(browser.text(browser.find("#count")), "1 memory in 1 file match");
    EXPECT_THAT(browser.url(), HasSubstr("source=cursor"));

    // The whole file, the same way.
    browser.open(server.origin() + "/dashboard?source=codex");
    browser.clickToNavigate(browser.find("a.forget-file"));
    // Only the first 12 characters are compared.
    EXPECT_EQ(browser.text(browser.find("#forget-count")).substr(0, 12), "1 memory fro");
    browser.clickToNavigate(browser.find("#confirm-forget"));
    EXPECT_EQ(browser.text(browser.find("#notice")), "Forgot 1 memory.");
    // Forgetting the last memory of codex's file takes the total from 63 to 62.
    EXPECT_EQ(total(), 62);

    // Export: the links download what the page shows, as files.
    const std::string downloads = home.path() + "/downloads";
    std::filesystem::create_directories(downloads);
    // This DevTools command lets headless Chromium save downloads into that directory.
    browser.devtools("Browser.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", downloads}});
    browser.open(server.origin() + "/dashboard?q=needle");
    browser.click(browser.find("#export-jsonl"));
    ASSERT_TRUE(waitForFile(downloads + "/quorral-memories.jsonl"));
    std::istringstream lines(readFile(downloads + "/quorral-memories.jsonl"));
    int exported = 0;
    for (std::string line; std::getline(lines, line); ++exported)
        EXPECT_THAT(json::parse(line)["content"].get<std::string>(), HasSubstr("needle"));
    // 10 claude-code matches + 1 cursor match = 11 lines, one JSON object per line.
    EXPECT_EQ(exported, 11);
    browser.open(server.origin() + "/dashboard");
    browser.click(browser.find("#export-markdown"));
    ASSERT_TRUE(waitForFile(downloads + "/quorral-memories.md"));
    const std::string markdown = readFile(downloads + "/quorral-memories.md");
    // The unfiltered markdown export heads each file by its source and path, and holds the long
    // memory in full.
    EXPECT_THAT(markdown, HasSubstr("## cursor · ` /home/me/项目/笔记.md `"));
    EXPECT_THAT(markdown, HasSubstr("第 39 行：更多的内容 ✨"));
}
