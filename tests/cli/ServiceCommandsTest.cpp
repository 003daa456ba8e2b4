/*
 * Runs the built executable as subprocesses against a real service started by LocalServer on a
 * database inside a temporary home, checking sign-in, sync, remember, status, logout, configure,
 * the daemon, memories and the dashboard end to end. environment() points HOME and XDG_CONFIG_HOME
 * at home/user and the API address at the local service, and clears DISPLAY. run() starts one
 * command with that environment and returns its exit status. login() performs the device sign-in,
 * which writes the credentials file that later commands and dashboard() read. Across the
 * assertions, 0 means success, 1 means an operation failed, and 2 means bad usage or an unusable
 * configuration.
 */
#include "LocalServer.h"
#include "ServicePages.h"
#include "LogGenerator.h"
#include "Subprocess.h"
#include "TempHome.h"
#include "io/ReadFile.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using quorral::test::LocalServer;
using quorral::test::Subprocess;
using quorral::test::TempHome;
using testing::HasSubstr;

class ServiceCommands : public testing::Test {
protected:
    TempHome home;
    // The database sits under the temporary home. A LocalServer started later on the same path and
    // port therefore sees the same accounts and memories, as the restart tests need.
    LocalServer server{QUORRAL_SERVER_EXECUTABLE, home / "server.db", false};

    std::map<std::string, std::string> environment() const
    {
        // An empty DISPLAY makes commands behave as if there were no desktop: the dashboard test
        // shows the link is printed rather than opened.
        return {{"HOME", home.path() + "/user"},
                {"XDG_CONFIG_HOME", home.path() + "/user/.config"},
                {"QUORRAL_API_URL", server.origin() + "/api"},
                {"DISPLAY", ""}};
    }
    // out and err are optional; passing null drops that stream. The whole argument list is
    // prefixed with the executable path.
    int run(const std::vector<std::string> &args, std::string *out = nullptr, std::string *err = nullptr)
    {
        std::vector<std::string> all{QUORRAL_EXECUTABLE};
        all.insert(all.end(), args.begin(), args.end());
        Subprocess process(all, environment());
        const int status = process.wait();
        if (out)
            *out = process.output();
        if (err)
            *err = process.errorOutput();
        return status;
    }
    // What the dashboard shows to the signed-in user.
    std::string dashboard() const
    {
        // Without a credentials file this returns an empty string. The occurrence counts that use
        // it then fail instead of the test crashing.
        const auto key = quorral::io::readWholeFile(home.path() + "/user/.quorral/credentials");
        if (!key)
            return {};
        httplib::Client http("127.0.0.1", server.port());
        // Trades the key for a one-time login link, follows it, keeps the session cookie and
        // fetches /dashboard. Any failed step returns an empty string.
        const auto magic = http.Post("/api/v1/auth/magic-login", {{"X-Quorral-Key", *key}}, "", "application/json");
        if (!magic || magic->status != 200)
            return {};
        const std::string link = nlohmann::json::parse(magic->body)["login_url"].get<std::string>();
        const auto signedIn = http.Get(link.substr(link.find("/magic")));
        if (!signedIn)
            return {};
        const std::string setCookie = signedIn->get_header_value("Set-Cookie");
        // Only the cookie's name=value pair, up to the first ';', is sent back; attributes such as
        // the path are dropped.
        const auto page = http.Get("/dashboard", {{"Cookie", setCookie.substr(0, setCookie.find(';'))}});
        return page ? page->body : std::string();
    }
    // Signs in as a user would: open the printed page and press Approve.
    void login()
    {
        Subprocess process({QUORRAL_EXECUTABLE, "login"}, environment());
        // The first line printed by `login` carries the device page with the code.
        const auto line = process.readLine();
        ASSERT_TRUE(line) << process.errorOutput();
        ASSERT_THAT(*line, HasSubstr("/device?user_code="));
        // The 10 skips the length of "user_code=", so the code is everything after it on the line.
        const auto code = line->substr(line->find("user_code=") + 10);
        // `login` keeps running until its code is approved, so the approval has to come before
        // wait() below.
        ASSERT_EQ(quorral::test::approveDeviceLogin(server.port(), code), 200);
        EXPECT_EQ(process.wait(), 0) << process.errorOutput();
        EXPECT_THAT(process.output(), HasSubstr("Signed in (key qo_sk_"));
    }
};

TEST_F(ServiceCommands, LoginSyncRememberStatusLogout)
{
    quorral::loggen::HomeSpec spec;
    // 1u << 20 is 1048576 bytes of generated logs for one tool under home/user.
    spec.claudeBytes = 1u << 20;
    quorral::loggen::LogGenerator(2).populateHome(home.path() + "/user", spec);

    std::string out, err;
    // Before sign-in, both status and sync exit 1 and point to `login`.
    EXPECT_EQ(run({"status"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("not signed in; run `quorral login`"));
    EXPECT_EQ(run({"sync"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("not signed in"));

    login();
    // Progress lines go to standard error; the one-line summary goes to standard output.
    ASSERT_EQ(run({"sync"}, &out, &err), 0) << err;
    EXPECT_THAT(err, HasSubstr("Scanning Claude Code…\n")) << "progress goes to standard error";
    // File and conversation counts depend on the generated logs, so only their shape is matched.
    // The number of tools, 8, is fixed.
    EXPECT_THAT(out, testing::MatchesRegex("Scanned 8 tools: [0-9]+ files uploaded, about [0-9]+ new conversations\\.\n"));
    ASSERT_EQ(run({"sync"}, &out), 0);
    // The second run finds nothing new, so what the first run recorded was saved to disk under the
    // home.
    EXPECT_EQ(out, "Scanned 8 tools: nothing new uploaded.\n") << "the tracker persisted between runs";

    EXPECT_EQ(run({"remember", "I", "prefer", "short", "answers"}, &out), 0);
    EXPECT_THAT(out, HasSubstr("Remembered."));
    // "--" ends the options, so the empty string is taken as the memory text. Empty text is a
    // usage error, status 2.
    EXPECT_EQ(run({"remember", "--", ""}, &out, &err), 2);
    // The final true connects a pipe to stdin. With no text arguments, `remember` takes its text
    // from there, newlines included.
    Subprocess piped({QUORRAL_EXECUTABLE, "remember"}, environment(), true);
    piped.writeInput("I indent with tabs\nin every project\n");
    piped.closeInput();
    EXPECT_EQ(piped.wait(), 0) << piped.errorOutput();
    EXPECT_THAT(piped.output(), HasSubstr("Remembered."));

    ASSERT_EQ(run({"status"}, &out, &err), 0) << err;
    // The name is the one the local service gives its first user.
    EXPECT_THAT(out, HasSubstr("Signed in as Local user 1"));
    EXPECT_THAT(out, HasSubstr("Last sync from this machine: "));

    EXPECT_EQ(run({"logout"}, &out), 0);
    // After logout, status fails exactly as it did before sign-in.
    EXPECT_EQ(run({"status"}, &out), 1);
}

TEST_F(ServiceCommands, ConfigureConnectsToolsAndBrowsersAndLogoutTakesTheBlocksOut)
{
    const std::string user = home.path() + "/user";
    // Creating this directory under XDG_CONFIG_HOME makes configure treat the browser as installed
    // and write a native messaging host manifest there.
    std::filesystem::create_directories(user + "/.config/chromium");
    login();
    std::string out, err;
    ASSERT_EQ(run({"configure"}, &out, &err), 0) << out << err;
    // A successful configure writes nothing at all to standard error.
    EXPECT_EQ(err, "");
    // Report lines use a fixed status column: "ok" padded to eight characters, then the message.
    EXPECT_THAT(out, HasSubstr("ok      Cursor connected  (restart the tool to pick it up)\n"));
    EXPECT_THAT(out, HasSubstr("ok      Codex rules written\n"));
    EXPECT_THAT(out, HasSubstr("ok      Chromium extension host installed\n"));

    const auto key = quorral::io::readWholeFile(user + "/.quorral/credentials").value();
    const auto mcp = nlohmann::json::parse(quorral::io::readWholeFile(user + "/.trae/mcp.json").value());
    // The MCP configuration written for one tool embeds the same key that the credentials file
    // holds.
    EXPECT_EQ(mcp["mcpServers"]["quorral"]["env"]["QUORRAL_API_KEY"], key);
    const auto manifest = nlohmann::json::parse(
        quorral::io::readWholeFile(user + "/.config/chromium/NativeMessagingHosts/com.quorral.native.json").value());
    // The manifest must name the executable's resolved absolute path, hence canonical(), which
    // also resolves symlinks.
    EXPECT_EQ(manifest["path"], std::filesystem::canonical(QUORRAL_EXECUTABLE).string());

    ASSERT_EQ(run({"unconfigure"}, &out), 0);
    // Comparing the optional to "" passes only if the file still exists and is empty: unconfigure
    // removes its block but keeps the file.
    EXPECT_EQ(quorral::io::readWholeFile(user + "/.claude/CLAUDE.md"), "");
    ASSERT_EQ(run({"configure"}, &out), 0);
    EXPECT_TRUE(quorral::io::exists(user + "/.cursor/rules/quorral.mdc"));
    ASSERT_EQ(run({"logout"}, &out), 0);
    // Logout also removes what configure wrote: the rules file is deleted and the shared rules
    // file is left empty.
    EXPECT_FALSE(quorral::io::exists(user + "/.cursor/rules/quorral.mdc"));
    EXPECT_EQ(quorral::io::readWholeFile(user + "/.windsurfrules"), "");
}

TEST_F(ServiceCommands, InterruptedLoginExitsCleanly)
{
    Subprocess process({QUORRAL_EXECUTABLE, "login"}, environment());
    // Reading the first line ensures `login` is already waiting for approval when the signal
    // arrives.
    ASSERT_TRUE(process.readLine()); // the page to open
    process.signal(SIGINT);
    // 130 is 128 plus SIGINT's number 2, the shell's convention for a process ended by that
    // signal.
    EXPECT_EQ(process.wait(), 130);
    EXPECT_THAT(process.errorOutput(), HasSubstr("Login cancelled."));
}

TEST_F(ServiceCommands, UnusableServiceAddressOrUnreachableServiceSayWhatFailed)
{
    auto env = environment();
    // An address that cannot be used is a configuration error: status 2, with the variable named
    // in the message.
    env["QUORRAL_API_URL"] = "ftp:/nowhere";
    Subprocess bad({QUORRAL_EXECUTABLE, "status"}, env);
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_THAT(bad.errorOutput(), HasSubstr("QUORRAL_API_URL"));

    // An address without /api: the error names the address that was tried.
    env["QUORRAL_API_URL"] = server.origin();
    // The origin without /api reaches the service but gets a 404. This exit is 1, and the message
    // shows the full address tried.
    Subprocess withoutApi({QUORRAL_EXECUTABLE, "login"}, env);
    EXPECT_EQ(withoutApi.wait(), 1);
    EXPECT_THAT(withoutApi.errorOutput(), HasSubstr("sign-in failed: the service has no page at " + server.origin() + "/"));
    EXPECT_THAT(withoutApi.errorOutput(), HasSubstr("(404); the API address usually ends in /api"));

    login();
    // home.write returns the path of the file it wrote; that path is compared in the status
    // listing further down.
    const std::string log = home.write("user/.claude/projects/-p-app/s.jsonl",
                                       std::string(250, '\n') +
                                           R"({"type":"user","message":{"content":"a question worth keeping"}})" "\n");
    // With the service stopped, status cannot read the account and sync counts its single file as
    // failed. Both exit 1.
    server.stop();
    std::string out, err;
    EXPECT_EQ(run({"status"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("cannot read the account: cannot reach the memory service at " + server.origin() + "/api"));
    EXPECT_EQ(run({"sync"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("1 of 1 files were not uploaded to " + server.origin() + "/api (1 failed"));

    // The service is back: status lists what the failed sync left.
    LocalServer back(QUORRAL_SERVER_EXECUTABLE, home / "server.db", false, server.port());
    // Restarted on the same database and port, the stored key is valid again, and status lists the
    // file the failed sync left behind.
    ASSERT_EQ(run({"status"}, &out, &err), 0) << err;
    EXPECT_THAT(out, HasSubstr("Files the last sync did not upload (1):\n  failed, sent again  claude-code  " + log + "\n"));

    // A key the service does not know: sign in again.
    std::ofstream(home.path() + "/user/.quorral/credentials", std::ios::trunc) << "qo_sk_0000000000000000000000000000";
    // A key the service does not recognise is reported as a 401 with advice to sign in again, and
    // the exit status is 1.
    EXPECT_EQ(run({"status"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("refused the stored key (401); run `quorral login` to sign in again"));
    // Stops the restarted service so that `remember` fails to reach it.
    back.stop();
    EXPECT_EQ(run({"remember", "lost?"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("the memory was not saved"));
}

namespace {

// One user line and one assistant line in the JSON-lines shape, with the assistant content given
// as a list of text parts. name tags both lines so each can be counted on the dashboard.
std::string exchange(const std::string &name)
{
    return nlohmann::json{{"type", "user"}, {"message", {{"content", name + "-question"}}}}.dump() + "\n"
        + nlohmann::json{{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", name + "-answer"}}}}}}}.dump()
        + "\n";
}

// The search resumes after each match, so overlaps are not counted: "aa" occurs once in "aaa".
std::size_t occurrences(const std::string &text, const std::string &word)
{
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
        ++count;
    return count;
}

} // namespace

// As a user meets it: the daemon runs, the service goes away while the user works, comes
// back; every message ends up stored once and nothing earlier is lost.
TEST_F(ServiceCommands, DaemonLosesNothingWhileTheServiceIsDown)
{
    // The log exists before the daemon starts, so its first upload must come from the initial
    // scan.
    const std::string log = home.write("user/.claude/projects/-p-app/s.jsonl", std::string(250, '\n') + exchange("first"));
    login();
    Subprocess daemon({QUORRAL_EXECUTABLE, "daemon"}, environment());
    // Skips lines until one contains wanted. Each read waits up to 15 s, and no further line
    // within that time returns false.
    const auto nextReport = [&](const std::string &wanted) {
        while (const auto line = daemon.readLine(std::chrono::seconds(15))) {
            if (line->find(wanted) != std::string::npos)
                return true;
        }
        return false;
    };
    const auto started = daemon.readLine();
    ASSERT_TRUE(started) << daemon.errorOutput();
    // Only the one tool folder written above exists in this home, out of the 9 the daemon looks
    // for.
    EXPECT_THAT(*started, HasSubstr("Watching 1 of 9 tool folders"));
    // What was there before the start is sent at once, not at the first periodic check.
    ASSERT_TRUE(nextReport("claude-code: uploaded 1 of 1 files")) << daemon.output() << daemon.errorOutput();

    server.stop();
    // Each append while the service is down must produce a failure report. The second append shows
    // the daemon keeps retrying rather than giving up.
    std::ofstream(log, std::ios::app) << exchange("second");
    ASSERT_TRUE(nextReport("claude-code: 1 files not uploaded")) << daemon.output();
    std::ofstream(log, std::ios::app) << exchange("third");
    ASSERT_TRUE(nextReport("claude-code: 1 files not uploaded")) << daemon.output();

    // Back on the same port and database; the next upload must also carry the "second" and "third"
    // exchanges.
    LocalServer back(QUORRAL_SERVER_EXECUTABLE, home / "server.db", false, server.port());
    std::ofstream(log, std::ios::app) << exchange("fourth");
    ASSERT_TRUE(nextReport("claude-code: uploaded 1 of 1 files")) << daemon.output() << daemon.errorOutput();
    daemon.signal(SIGTERM);
    // SIGTERM is a normal stop: status 0 and a final "Stopped." line.
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_THAT(daemon.output(), HasSubstr("Stopped."));

    const std::string stored = dashboard();
    // Exactly one copy of each line: nothing was lost while the service was down, and nothing was
    // stored twice by the retries.
    for (const std::string name : {"first", "second", "third", "fourth"}) {
        EXPECT_EQ(occurrences(stored, name + "-question"), 1u) << name << "\n" << stored;
        EXPECT_EQ(occurrences(stored, name + "-answer"), 1u) << name;
    }

    std::string out;
    // An unknown daemon option is a usage error, status 2.
    EXPECT_EQ(run({"daemon", "--bogus"}, &out), 2);
}

// One process per home syncs: a second daemon waits and says for whom, `sync` refuses,
// and the lock of a killed daemon is taken over.
TEST_F(ServiceCommands, OnlyOneProcessSyncsAHome)
{
    home.write("user/.claude/projects/-p-app/s.jsonl", std::string(250, '\n') + exchange("first"));
    login();
    Subprocess first({QUORRAL_EXECUTABLE, "daemon"}, environment());
    const auto watching = first.readLine();
    ASSERT_TRUE(watching) << first.errorOutput();
    ASSERT_THAT(*watching, HasSubstr("Watching"));

    // The second daemon does not exit; its first line says it is waiting and which process holds
    // the home.
    Subprocess second({QUORRAL_EXECUTABLE, "daemon"}, environment());
    const auto waiting = second.readLine();
    ASSERT_TRUE(waiting) << second.errorOutput();
    EXPECT_THAT(*waiting, HasSubstr("Another Quorral process is syncing this home (process "));
    std::string out, err;
    // A one-off sync does not wait: it exits 1 at once.
    EXPECT_EQ(run({"sync"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("another Quorral process is syncing this home"));

    // SIGKILL gives the first daemon no chance to release its lock, yet the second takes the home
    // over within 10 s.
    first.signal(SIGKILL);
    first.wait();
    const auto takenOver = second.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(takenOver) << second.errorOutput();
    EXPECT_THAT(*takenOver, HasSubstr("Watching")) << "the dead daemon's lock is taken over";
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(), 0);
    // With both daemons gone, the lock is free and a plain sync succeeds.
    EXPECT_EQ(run({"sync"}, &out, &err), 0) << err;
}

// `quorral memories …` over the service's API, and `quorral dashboard` handing out the
// one-time link that signs a browser in.
TEST_F(ServiceCommands, MemoriesAreListedSearchedForgottenAndExported)
{
    std::string out, err;
    EXPECT_EQ(run({"memories", "list"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("not signed in; run `quorral login` first"));
    login();
    const std::string key = quorral::io::readWholeFile(home.path() + "/user/.quorral/credentials").value();
    nlohmann::json files = nlohmann::json::array();
    // Every tenth file (i = 0, 10, …, 50) contains "needle", 6 in all. Together with the 2 files
    // imported next, that makes 57 memories and 7 needles.
    for (int i = 0; i < 55; ++i)
        files.push_back({{"path", "/chat"}, {"content", "line " + std::to_string(i) + (i % 10 == 0 ? " needle" : "") + "\nsecond line"}});
    httplib::Client http("127.0.0.1", server.port());
    // Posts straight to the import API with the stored key; the response is not checked.
    const auto import = [&](const std::string &source, const nlohmann::json &list) {
        http.Post("/api/v1/import", {{"X-Quorral-Key", key}}, nlohmann::json{{"source", source}, {"files", list}}.dump(), "application/json");
    };
    import("claude-code", files);
    import("cursor", nlohmann::json::array({{{"path", "/项目 a+b.md"}, {"content", "混合 text 😀 needle"}, {"context_tag", "笔记"}},
                                            {{"path", "/项目 a+b.md"}, {"content", "\x1b]0;title\x07 escaped"}}}));

    ASSERT_EQ(run({"memories", "list"}, &out, &err), 0) << err;
    EXPECT_THAT(out, HasSubstr("cursor  /项目 a+b.md\n    \\u001b]0;title\\u0007 escaped\n")) << "newest first, escaped";
    EXPECT_THAT(out, HasSubstr("  [笔记]\n    混合 text 😀 needle\n"));
    EXPECT_THAT(out, HasSubstr("claude-code  /chat\n    line 54 …\n")) << "the first line, and a mark for more";
    // The default page size is 50, so 57 memories make pages 1–50 and 51–57.
    EXPECT_THAT(out, HasSubstr("Memories 1–50 of 57 (page 1 of 2; --page 2 for more)\n"));
    ASSERT_EQ(run({"memories", "--page", "2", "list"}, &out), 0) << "options before the subcommand too";
    EXPECT_THAT(out, HasSubstr("line 0 needle …\n"));
    EXPECT_THAT(out, HasSubstr("Memories 51–57 of 57\n"));

    ASSERT_EQ(run({"memories", "search", "needle"}, &out), 0);
    EXPECT_THAT(out, HasSubstr("Memories 1–7 of 7\n"));
    // --source narrows the 7 needles to 6, and "--" makes "needle" the search term. --json turns
    // the output into one parseable object.
    ASSERT_EQ(run({"memories", "search", "--source", "claude-code", "--json", "--", "needle"}, &out), 0);
    const auto page = nlohmann::json::parse(out);
    EXPECT_EQ(page["total"], 6);
    EXPECT_EQ(page["memories"][0]["preview"], "line 50 needle\nsecond line");
    ASSERT_EQ(run({"memories", "list", "--file", "/项目 a+b.md", "--json"}, &out), 0);
    // Filtering by a path that contains a space and a plus matches both entries of the second
    // import.
    EXPECT_EQ(nlohmann::json::parse(out)["total"], 2) << "a file name with a space and a plus";
    ASSERT_EQ(run({"memories", "search", "nothing-like-this"}, &out), 0);
    EXPECT_EQ(out, "No memories match.\n");

    ASSERT_EQ(run({"memories", "list", "--json", "--per-page", "1"}, &out), 0);
    // With one result per page, the id belongs to the newest memory, one of the two imported last.
    // All 55 /chat memories therefore remain for the bulk forget below.
    const std::string id = std::to_string(nlohmann::json::parse(out)["memories"][0]["id"].get<std::int64_t>());
    EXPECT_EQ(run({"memories", "forget", id}, &out, &err), 0) << err;
    EXPECT_EQ(out, "Forgot memory " + id + ".\n");
    // Forgetting the same id twice fails with status 1 and names the id.
    EXPECT_EQ(run({"memories", "forget", id}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("no memory " + id + " in your account"));
    EXPECT_EQ(run({"memories", "forget", "--source", "claude-code", "--file", "/chat"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "Forgot 55 memories of /chat from claude-code.\n");
    EXPECT_EQ(run({"memories", "forget", "--source", "claude-code", "--file", "/chat"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("nothing is stored for /chat from claude-code"));
    // Each of these malformed command lines must be rejected as a usage error, status 2.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"memories"}, {"memories", "bogus"}, {"memories", "forget"}, {"memories", "forget", "x1"},
             {"memories", "forget", "--source", "cursor"}, {"memories", "list", "extra"}, {"memories", "search"},
             {"memories", "list", "--per-page", "500"}, {"memories", "export", "--format", "xml"},
             {"memories", "list", "--page"}, {"memories", "list", "--format", "jsonl"}, {"memories", "--json"}}) {
        EXPECT_EQ(run(bad, &out, &err), 2) << bad.back();
    }

    ASSERT_EQ(run({"memories", "export"}, &out, &err), 0) << err;
    std::istringstream lines(out);
    std::vector<nlohmann::json> exported;
    for (std::string line; std::getline(lines, line);)
        exported.push_back(nlohmann::json::parse(line));
    // After the forgets only one memory remains, and the default export writes it as one JSON
    // object per line.
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0]["content"], "混合 text 😀 needle") << "whole and unescaped into a pipe";
    const std::string saved = home.path() + "/export.md";
    // With --output, standard output stays empty and the confirmation goes to standard error.
    ASSERT_EQ(run({"memories", "export", "--format", "markdown", "--output", saved}, &out, &err), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_THAT(err, HasSubstr("Exported to " + saved));
    EXPECT_THAT(quorral::io::readWholeFile(saved).value(), HasSubstr("## cursor · ` /项目 a+b.md `\n"));
    // Masking with perms::all keeps only the permission bits, which must be owner read and write
    // alone.
    EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ServiceCommands, DashboardOpensASignedInLinkOrPrintsIt)
{
    std::string out, err;
    // The dashboard command also requires sign-in, exiting 1 without it.
    EXPECT_EQ(run({"dashboard"}, &out, &err), 1);
    EXPECT_THAT(err, HasSubstr("not signed in"));
    login();
    // Without a desktop: the link is printed, and it signs a browser in once.
    ASSERT_EQ(run({"dashboard"}, &out, &err), 0) << err;
    ASSERT_THAT(out, HasSubstr(server.origin() + "/magic?token="));
    const auto start = out.find("/magic?token=");
    // The path runs from "/magic" to the end of the line and is requested on the same service.
    const std::string path = out.substr(start, out.find('\n', start) - start);
    httplib::Client http("127.0.0.1", server.port());
    const auto signedIn = http.Get(path);
    ASSERT_TRUE(signedIn);
    // The link answers with a 303 to /dashboard and a session cookie. That cookie opens the
    // dashboard, and a second use of the link gets a 403.
    EXPECT_EQ(signedIn->status, 303);
    EXPECT_EQ(signedIn->get_header_value("Location"), "/dashboard");
    const std::string cookie = signedIn->get_header_value("Set-Cookie");
    EXPECT_EQ(http.Get("/dashboard", {{"Cookie", cookie.substr(0, cookie.find(';'))}})->status, 200);
    EXPECT_EQ(http.Get(path)->status, 403) << "once only";

    // With a desktop: the opener gets the link, and nothing secret is printed.
    const std::string bin = home.path() + "/bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" + home.path() + "/opened\"\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    auto env = environment();
    // A non-empty DISPLAY makes the command use the opener. bin comes first in PATH, so this
    // script is found before any system one; a default PATH is used if none is set.
    env["DISPLAY"] = ":0";
    env["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    Subprocess opened({QUORRAL_EXECUTABLE, "dashboard"}, env);
    EXPECT_EQ(opened.wait(), 0) << opened.errorOutput();
    // Standard output holds only the confirmation; the link itself is not printed.
    EXPECT_EQ(opened.output(), "Opened the dashboard in your browser.\n");
    std::string url;
    // The file may appear only after the command has returned, so it is polled up to 50 times at
    // 100 ms intervals, 5 s in all.
    for (int i = 0; i < 50 && url.empty(); ++i) {
        url = quorral::io::readWholeFile(home.path() + "/opened").value_or("");
        if (url.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_THAT(url, HasSubstr(server.origin() + "/magic?token="));
}
