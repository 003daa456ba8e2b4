/*
 * Starts the server executable as a child process and talks to it over loopback. Fixture tests
 * each get a temporary home and a fresh database. Most requests go through httplib. Raw sockets
 * send malformed or slow requests, and direct SQL against the database file ages sessions or
 * builds an older schema. The helpers chain the sign-in steps: startLogin gets the codes, approve
 * approves the user code, verify polls with the device code and yields the API key, and
 * browserSession exchanges that key for a magic link and then a session cookie for the HTML pages.
 * The tests cover key handling, input validation, import deduplication and history, migration,
 * incognito, page escaping, request limits and timeouts, file modes, form tokens, sessions,
 * redirects, and the list, search, export and forget features.
 */
#include "LocalServer.h"
#include "LoopbackSocket.h"
#include "ServicePages.h"
#include "Subprocess.h"
#include "TempHome.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using nlohmann::json;
using quorral::test::LocalServer;
using quorral::test::Subprocess;
using quorral::test::TempHome;
using testing::HasSubstr;
using testing::Not;
using Clock = std::chrono::steady_clock;

namespace {

// Sends raw bytes (as far as the service takes them) and returns the answer's status code,
// 0 when the connection closed without one.
int rawRequest(int port, const std::string &bytes)
{
    // A separate thread sends while this thread reads. A server that answers and closes before the
    // body is fully sent then still gets its reply read, and the sender just stops when send
    // fails.
    const int fd = quorral::test::connectLoopback(port);
    std::thread sender([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    });
    char buffer[32] = {};
    // MSG_WAITALL waits for 31 bytes or for the connection to close, which is enough for the
    // status line.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, MSG_WAITALL);
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown just above makes a sender still blocked in send fail, so this join cannot hang.
    sender.join();
    ::close(fd);
    // The three-digit code starts at offset 9 of "HTTP/1.1 NNN". Requiring more than 12 bytes
    // ensures the whole code arrived. For "HTTP/1.1 413 …", atoi reads 413.
    return n > 12 ? std::atoi(buffer + 9) : 0;
}

// Peak resident set size of a process, read from its /proc status file. VmHWM is given in kB, so
// "VmHWM:   153600 kB" gives 153600 / 1024 = 150 MiB. Returns -1 when the line is absent.
long residentPeakMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6)) / 1024;
    }
    return -1;
}

// Runs SQL on the database file directly, even while the server has it open.
void runSql(const std::string &database, const std::string &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // Waits up to 5000 ms for the server's locks instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

} // namespace

class MemoryServiceTest : public testing::Test {
protected:
    // A refused upload may find the connection closed while it is still writing.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    TempHome home;
    // Each test starts its own server process with a database inside its temporary home.
    std::unique_ptr<LocalServer> server = std::make_unique<LocalServer>(QUORRAL_SERVER_EXECUTABLE, home / "server.db", false);
    // Declared after server, so it is built once the server exists and its port is known.
    std::unique_ptr<httplib::Client> http = client();

    std::unique_ptr<httplib::Client> client()
    {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        // Thirty seconds leaves time for the multi-megabyte uploads some tests send.
        c->set_read_timeout(30);
        return c;
    }
    // Starts a new process on the same database file, then points the client at the new port. The
    // new server is built before the old one is released.
    void restart()
    {
        server = std::make_unique<LocalServer>(QUORRAL_SERVER_EXECUTABLE, home / "server.db", false);
        http = client();
    }
    json startLogin() { return json::parse(http->Post("/api/v1/auth/device-login", R"({"device_type":"app"})", "application/json")->body); }
    // Returns everything after "user_code=" (10 characters) in the login URL.
    static std::string userCode(const json &login)
    {
        const std::string url = login.at("login_url");
        return url.substr(url.find("user_code=") + 10);
    }
    int approve(const std::string &code) { return quorral::test::approveDeviceLogin(server->port(), code); }
    // Polls with the device code, which only the device side knows. The user code must not work
    // here.
    json verify(const json &login)
    {
        return json::parse(http->Get("/api/v1/auth/device-verify?code=" + login.at("device_code").get<std::string>())->body);
    }
    // Runs the whole sign-in flow. Each call yields a new account's key, which the tests use to
    // check isolation between accounts.
    std::string newKey()
    {
        const json login = startLogin();
        approve(userCode(login));
        return verify(login).at("api_key");
    }
    // Adds the key header only when a key is given, so an empty key tests the missing-key path.
    // Any method other than GET or DELETE is sent as a JSON POST.
    httplib::Result call(const std::string &method, const std::string &path, const std::string &key, const std::string &body = "")
    {
        httplib::Headers headers;
        if (!key.empty())
            headers.emplace("X-Quorral-Key", key);
        if (method == "GET")
            return http->Get(path, headers);
        if (method == "DELETE")
            return http->Delete(path, headers);
        return http->Post(path, headers, body, "application/json");
    }
    // Every file is tagged with context_tag "app". Repeated paths in files become several entries
    // for the same file in one request.
    std::string importBody(const std::string &source, const std::vector<std::pair<std::string, std::string>> &files)
    {
        json list = json::array();
        for (const auto &[path, content] : files)
            list.push_back({{"path", path}, {"content", content}, {"context_tag", "app"}});
        return json{{"source", source}, {"files", list}}.dump();
    }
    // Signs a browser session in through a magic link; returns its cookie.
    std::string browserSession(const std::string &key, const std::string &query = "")
    {
        // Keeps the link from "/magic" on, so the host in login_url does not matter. A successful
        // link answers 303, and the cookie is its name=value part before the first ';'.
        const std::string link = json::parse(call("POST", "/api/v1/auth/magic-login", key)->body).at("login_url");
        const auto response = http->Get(link.substr(link.find("/magic")) + query);
        EXPECT_EQ(response->status, 303);
        const std::string cookie = response->get_header_value("Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }
};

TEST_F(MemoryServiceTest, DeviceLoginHandsTheKeyOutOnceAndOnlyForTheSecretCode)
{
    const json login = startLogin();
    EXPECT_EQ(login.at("expires_in"), 600);
    const std::string code = userCode(login);
    EXPECT_THAT(code, testing::MatchesRegex("[A-Z]{4}-[A-Z]{4}"));
    // The page address given to the user must not carry the device code used for polling.
    EXPECT_EQ(login.at("login_url").get<std::string>().find(login.at("device_code").get<std::string>()), std::string::npos)
        << "the page address does not carry the device code";
    EXPECT_EQ(verify(login)["status"], "pending");

    // The approval page shows the user code and an Approve control, but never the device code.
    const auto page = http->Get("/device?user_code=" + code);
    EXPECT_THAT(page->body, HasSubstr(code));
    EXPECT_THAT(page->body, HasSubstr("Approve"));
    EXPECT_THAT(page->body, Not(HasSubstr(login.at("device_code").get<std::string>())));
    // Polling with the user code gets nothing.
    EXPECT_EQ(json::parse(http->Get("/api/v1/auth/device-verify?code=" + code)->body)["status"], "expired");

    EXPECT_EQ(approve(code), 200);
    const json granted = verify(login);
    EXPECT_EQ(granted["status"], "granted");
    // A key is "qo_sk_" followed by 48 lowercase hex digits.
    EXPECT_THAT(granted["api_key"].get<std::string>(), testing::MatchesRegex("qo_sk_[0-9a-f]{48}"));
    // After the key has been granted once, the same device code only answers "expired".
    EXPECT_EQ(verify(login), (json{{"status", "expired"}})) << "a second poll after the grant";
    EXPECT_EQ(json::parse(http->Get("/api/v1/auth/device-verify?code=nonsense")->body)["status"], "expired");
    EXPECT_EQ(http->Get("/device?user_code=NOPE-NOPE")->status, 404);
}

// Each case checks one failure: missing or wrong key (401); invalid JSON, a non-object body, or
// fields of the wrong type (400); invalid UTF-8 bytes (400). Every error answer is a JSON object
// with "error".
TEST_F(MemoryServiceTest, RejectsMissingKeysBadJsonWrongTypesAndHugeBodies)
{
    const std::string key = newKey();
    struct Case {
        const char *path;
        std::string key;
        std::string body;
        int status;
    } cases[] = {
        {"/api/v1/stats", "", "", 401},
        {"/api/v1/stats", "qo_sk_wrong", "", 401},
        {"/api/v1/import", key, "{not json", 400},
        {"/api/v1/import", key, "[1,2]", 400},
        {"/api/v1/import", key, R"({"source":"cursor","files":"nope"})", 400},
        {"/api/v1/import", key, R"({"source":"cursor","files":[{"path":"/a","content":5}]})", 400},
        {"/api/v1/import", key, R"({"source":7,"files":[]})", 400},
        {"/api/v1/ingest", key, R"({"source":"manual","messages":[{"role":"user"}]})", 400},
        {"/api/v1/ingest", key, R"({"source":"manual","messages":[{"role":"user","content":"x"}],"context_tag":3})", 400},
        {"/api/v1/auth/device-login", "", "\xff\xfe", 400},
    };
    for (const auto &c : cases) {
        const auto response = call(c.path == std::string("/api/v1/stats") ? "GET" : "POST", c.path, c.key, c.body);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->status, c.status) << c.path << " " << c.body;
        // Parses without exceptions, so a non-JSON body fails the check instead of aborting the
        // test.
        EXPECT_TRUE(json::parse(response->body, nullptr, false).contains("error")) << response->body;
    }
    // A single file of 33 MiB (33 << 20 bytes) exceeds the request limit and is refused with 413.
    const auto huge = call("POST", "/api/v1/import", key, importBody("cursor", {{"/big", std::string(33u << 20, 'x')}}));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
    // Still serving, nothing stored by the failures.
    EXPECT_EQ(json::parse(call("GET", "/api/v1/stats", key)->body)["total_memories"], 0);
}

TEST_F(MemoryServiceTest, ImportKeepsEveryIncrementStoresARepeatOnceAndAFailedRequestNothing)
{
    const std::string key = newKey();
    // Memory count so far: "first a" and "b" give 2.
    auto imported = json::parse(call("POST", "/api/v1/import", key, importBody("claude-code", {{"/a", "first a"}, {"/b", "b"}}))->body);
    EXPECT_EQ(imported, (json{{"accepted", true}, {"files_queued", 2}, {"skipped_incognito", false}}));
    // A new text for /a is a new increment: 3.
    call("POST", "/api/v1/import", key, importBody("claude-code", {{"/a", "second a"}}));
    // A batch sent again (a retry) and the same text twice in one batch add nothing.
    call("POST", "/api/v1/import", key, importBody("claude-code", {{"/a", "first a"}, {"/a", "second a"}, {"/b", "b"}}));
    call("POST", "/api/v1/import", key, importBody("claude-code", {{"/c", "twice"}, {"/c", "twice"}}));
    // The same text under another tool or another file is its own memory.
    call("POST", "/api/v1/import", key, importBody("cursor", {{"/a", "first a"}}));
    call("POST", "/api/v1/import", key, importBody("claude-code", {{"/d", "b"}}));
    // The second file is malformed: the whole request is refused and the first not stored.
    const auto bad = call("POST", "/api/v1/import", key,
                          R"({"source":"claude-code","files":[{"path":"/e","content":"e"},{"path":"/f"}]})");
    EXPECT_EQ(bad->status, 400);
    auto stats = json::parse(call("GET", "/api/v1/stats", key)->body);
    // The refused request stored nothing, so the total stays 6. The five files are counted
    // separately from the memories.
    EXPECT_EQ(stats["total_memories"], 6);
    EXPECT_EQ(stats["total_conversations"], 5) << "claude-code /a /b /c /d and cursor /a";

    // Another account sees none of it; the history survives a restart.
    const std::string other = newKey();
    EXPECT_EQ(json::parse(call("GET", "/api/v1/stats", other)->body)["total_memories"], 0);
    // The new process on the same database still reports the first account's six memories.
    restart();
    EXPECT_EQ(json::parse(call("GET", "/api/v1/stats", key)->body)["total_memories"], 6);

    // A third increment to /a makes 7 memories in the same 5 files. The dashboard must now list /a
    // first and its three texts in arrival order.
    call("POST", "/api/v1/import", key, importBody("claude-code", {{"/a", "third a"}}));
    const auto dashboard = http->Get("/dashboard", {{"Cookie", browserSession(key)}});
    ASSERT_EQ(dashboard->status, 200);
    const std::string &page = dashboard->body;
    const auto fileA = page.find("<h2>claude-code · /a</h2>");
    ASSERT_NE(fileA, std::string::npos) << page;
    EXPECT_LT(fileA, page.find("<h2>cursor · /a</h2>")) << "the file that changed last comes first";
    const auto first = page.find("first a", fileA), second = page.find("second a", fileA), third = page.find("third a", fileA);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third) << "a file's increments in the order they came";
    EXPECT_LT(third, page.find("<h2>", fileA + 1)) << "all three under the file's heading";
    EXPECT_THAT(page, HasSubstr("7 memories in 5 files"));
}

TEST_F(MemoryServiceTest, ADatabaseOfTheEarlierLayoutIsMigratedWithItsMemories)
{
    // Stops the default server, which never opens the old-layout database built here.
    server.reset();
    const std::string database = home / "old.db";
    // The layout before history was kept: one row per file, sessions without form tokens.
    runSql(database, R"sql(
        CREATE TABLE users (id INTEGER PRIMARY KEY, api_key TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,
            email TEXT, referral_code TEXT NOT NULL, incognito_global INTEGER NOT NULL DEFAULT 0, created_at REAL NOT NULL);
        CREATE TABLE incognito_sources (user_id INTEGER NOT NULL REFERENCES users(id), source TEXT NOT NULL,
            PRIMARY KEY (user_id, source));
        CREATE TABLE memories (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), source TEXT NOT NULL,
            path TEXT, context_tag TEXT, content TEXT NOT NULL, created_at REAL NOT NULL, updated_at REAL NOT NULL,
            UNIQUE (user_id, source, path));
        CREATE TABLE device_codes (device_code TEXT PRIMARY KEY, user_code TEXT NOT NULL UNIQUE, expires_at REAL NOT NULL,
            user_id INTEGER, state TEXT NOT NULL);
        CREATE TABLE magic_links (token TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires_at REAL NOT NULL);
        CREATE TABLE sessions (token TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created_at REAL NOT NULL);
        CREATE TABLE events (user_id INTEGER NOT NULL, kind TEXT NOT NULL, at REAL NOT NULL, count INTEGER NOT NULL);
        INSERT INTO users VALUES (1, 'qo_sk_old', 'Old user', NULL, 'abcd', 0, 1700000000);
        INSERT INTO memories VALUES (1, 1, 'cursor', '/kept', 'app', 'kept from before', 1700000000, 1700000000);
        INSERT INTO memories VALUES (2, 1, 'manual', NULL, NULL, 'typed before', 1700000001, 1700000001);
        INSERT INTO sessions VALUES ('oldsession', 1, strftime('%s', 'now'));
    )sql");
    // Starts the server twice on the migrated file. The first start imports a text equal to the
    // existing row, which adds nothing, and one new text, giving 3. The second start must run on
    // the migrated layout and still find 3.
    for (int start = 0; start < 2; ++start) {
        server = std::make_unique<LocalServer>(QUORRAL_SERVER_EXECUTABLE, database, false);
        http = client();
        if (start == 0) {
            call("POST", "/api/v1/import", "qo_sk_old", importBody("cursor", {{"/kept", "kept from before"}}));
            call("POST", "/api/v1/import", "qo_sk_old", importBody("cursor", {{"/kept", "added after"}}));
        }
        EXPECT_EQ(json::parse(call("GET", "/api/v1/stats", "qo_sk_old")->body)["total_memories"], 3) << "start " << start;
    }
    // The session from before still works and its forms get a token.
    const auto page = http->Get("/settings", {{"Cookie", "quorral_session=oldsession"}});
    ASSERT_EQ(page->status, 200);
    // A session created under the old layout must still be accepted, and its pages must get a
    // 48-character form token.
    EXPECT_EQ(quorral::test::formToken(page->body).size(), 48u);
    const auto dashboard = http->Get("/dashboard", {{"Cookie", "quorral_session=oldsession"}});
    // The migrated memory comes before the increment added after migration.
    EXPECT_LT(dashboard->body.find("kept from before"), dashboard->body.find("added after"));
}

TEST_F(MemoryServiceTest, ProfileAndStatsGrowWithTheMemories)
{
    const std::string key = newKey();
    // A new account starts at level 1 with 10 as the next level's threshold.
    auto profile = json::parse(call("GET", "/api/v1/profile", key)->body);
    EXPECT_EQ(profile["level"], 1);
    EXPECT_EQ(profile["xp_next_level"], 10);
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 12; ++i)
        files.emplace_back("/f" + std::to_string(i), "content " + std::to_string(i));
    // Twelve files in one import plus one ingested message make 13 memories from two calls. That
    // is enough for level 2, whose threshold is 10.
    call("POST", "/api/v1/import", key, importBody("cursor", files));
    call("POST", "/api/v1/ingest", key, R"({"source":"manual","messages":[{"role":"user","content":"remember me"}]})");
    profile = json::parse(call("GET", "/api/v1/profile", key)->body);
    EXPECT_EQ(profile["memory_count"], 13);
    EXPECT_EQ(profile["level"], 2);
    EXPECT_EQ(profile["xp"], 13);
    EXPECT_EQ(profile["xp_current_level"], 10);
    const auto stats = json::parse(call("GET", "/api/v1/stats", key)->body);
    EXPECT_EQ(stats["today"]["new_memories"], 13);
    // Both the import and the ingest count as ingest calls, so the count is 2.
    EXPECT_EQ(stats["today"]["ingests"], 2);
    EXPECT_EQ(stats["ingest_calls"], 2);
}

TEST_F(MemoryServiceTest, SettingsPageSwitchesIncognitoAndTheMagicLinkWorksOnce)
{
    const std::string key = newKey();
    const std::string link = json::parse(call("POST", "/api/v1/auth/magic-login", key)->body).at("login_url");
    const std::string path = link.substr(link.find("/magic"));
    // The redirect parameter decides the 303 target. The same link then fails with 403 because it
    // can be used only once.
    const auto first = http->Get(path + "&redirect=/settings");
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/settings");
    EXPECT_EQ(http->Get(path)->status, 403) << "one use only";
    // A non-local redirect still signs the browser in. Where it sends the browser is checked in
    // TheMagicLinkFollowsOnlyALocalPath.
    const std::string elsewhere = browserSession(key, "&redirect=//evil.example/");
    EXPECT_FALSE(elsewhere.empty());

    const std::string cookie = first->get_header_value("Set-Cookie").substr(0, first->get_header_value("Set-Cookie").find(';'));
    EXPECT_EQ(http->Get("/settings")->status, 401) << "no cookie, no page";
    // Saves the settings form with two sources set to incognito. The JSON settings API then
    // reports them and leaves the global switch off.
    const auto saved = quorral::test::submitForm(server->port(), "/settings", "/settings", cookie,
                                                 "incognito_source=cursor&incognito_source=trae");
    EXPECT_EQ(saved->status, 303);
    auto settings = json::parse(call("GET", "/api/v1/settings", key)->body);
    EXPECT_EQ(settings["incognito_global"], false);
    EXPECT_EQ(settings["incognito_sources"], (json{"cursor", "trae"}));

    // An import from an incognito source is acknowledged as skipped and stores nothing.
    const auto skipped = json::parse(call("POST", "/api/v1/import", key, importBody("cursor", {{"/x", "secret"}}))->body);
    EXPECT_EQ(skipped["skipped_incognito"], true);
    EXPECT_EQ(json::parse(call("GET", "/api/v1/stats", key)->body)["total_memories"], 0);

    // This save sends only the global switch, so the per-source list is replaced by an empty one.
    quorral::test::submitForm(server->port(), "/settings", "/settings", cookie, "incognito_global=1");
    settings = json::parse(call("GET", "/api/v1/settings", key)->body);
    EXPECT_EQ(settings["incognito_global"], true);
    EXPECT_EQ(settings["incognito_sources"], json::array());
    EXPECT_EQ(json::parse(call("POST", "/api/v1/import", key, importBody("claude-code", {{"/y", "also secret"}}))->body)["skipped_incognito"], true);
}

TEST_F(MemoryServiceTest, StoredTextIsEscapedOnThePages)
{
    const std::string key = newKey();
    // Both the path and the content hold markup. The dashboard must show them as escaped text,
    // never as tags.
    call("POST", "/api/v1/import", key, importBody("cursor", {{"/<b>path", "<script>alert(1)</script>"}}));
    const auto page = http->Get("/dashboard", {{"Cookie", browserSession(key)}});
    EXPECT_THAT(page->body, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(page->body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_THAT(page->body, HasSubstr("/&lt;b&gt;path"));
}

TEST_F(MemoryServiceTest, HostileRequestsAreRefusedBeforeTheyCostMemory)
{
    const std::string key = newKey();
    // Matches the server's own address, so only the cases that change it test the Host check.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    // Builds a raw import POST with the key and a Content-Length computed from the body, plus any
    // extra headers.
    const auto post = [&](const std::string &headers, const std::string &body) {
        return "POST /api/v1/import HTTP/1.1\r\n" + host + "X-Quorral-Key: " + key + "\r\nContent-Type: application/json\r\n"
            + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    std::string manyFields = "GET /api/v1/stats HTTP/1.1\r\n" + host + "X-Quorral-Key: " + key + "\r\n";
    for (int i = 0; i < 200; ++i)
        manyFields += "X-Field-" + std::to_string(i) + ": x\r\n";
    // A JSON array of zeros grown to just over 31 MiB, inside the 32 MiB size limit, which must
    // still be refused with 400.
    std::string wide = "[0";
    while (wide.size() < (31u << 20))
        wide += ",0";
    wide += "]";
    // A chunked body of forty 1 MiB chunks (0x100000 bytes, chunk sizes being hex) with no final
    // chunk. It passes 32 MiB without ever ending.
    std::string endless = "POST /api/v1/import HTTP/1.1\r\n" + host + "X-Quorral-Key: " + key + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "100000\r\n" + std::string(1u << 20, 'x') + "\r\n";
    for (int i = 0; i < 40; ++i)
        endless += chunk;
    struct Case {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"nesting of 65", post("", "{\"source\":" + std::string(64, '[') + std::string(64, ']') + "}"), 400},
        {"nesting of 65 inside strings is text", post("", R"({"source":"[[[[","files":[]})"), 200},
        {"a 31 MiB array of zeros", post("", wide), 400},
        {"a compressed body", post("Content-Encoding: gzip\r\n", "\x1f\x8b"), 415},
        {"a transfer encoding other than chunked", post("Transfer-Encoding: gzip\r\n", "{}"), 501},
        {"a declared length over 32 MiB, nothing sent", post("", "").replace(post("", "").find("Content-Length: 0"), 17, "Content-Length: 40000000"), 413},
        {"a chunked body over 32 MiB", endless, 413},
        {"200 header fields", manyFields + "\r\n", 431},
        {"a header of 40 KiB", "GET /api/v1/stats HTTP/1.1\r\n" + host + "X-Big: " + std::string(40 << 10, 'b') + "\r\n\r\n", 431},
        {"another host name", "GET /api/v1/stats HTTP/1.1\r\nHost: rebound.example:8787\r\nX-Quorral-Key: " + key + "\r\n\r\n", 421},
        {"a loopback name with a port", "GET /api/v1/stats HTTP/1.1\r\nHost: localhost:1\r\nX-Quorral-Key: " + key + "\r\n\r\n", 200},
        {"[::1]", "GET /api/v1/stats HTTP/1.1\r\nHost: [::1]\r\nX-Quorral-Key: " + key + "\r\n\r\n", 200},
        {"no host", "GET /api/v1/stats HTTP/1.1\r\nX-Quorral-Key: " + key + "\r\n\r\n", 421},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rawRequest(server->port(), c.request), c.status) << c.what;
    // After all these requests the service's peak resident memory must have stayed under 200 MiB.
    EXPECT_LT(residentPeakMiB(server->pid()), 200) << "peak resident memory of the service, MiB";
    EXPECT_EQ(call("GET", "/api/v1/stats", key)->status, 200) << "still serving";
}

TEST_F(MemoryServiceTest, IdleAndSlowConnectionsDoNotHoldUpANormalRequest)
{
    const std::string key = newKey();
    std::vector<int> idle;
    // Forty connections that never send a byte.
    for (int i = 0; i < 40; ++i)
        idle.push_back(quorral::test::connectLoopback(server->port()));
    // A client dribbling its header, a byte now and then.
    const int slow = quorral::test::connectLoopback(server->port());
    ::send(slow, "GET /api/v1/stats HTTP/1.1\r\nX-Slow: ", 36, MSG_NOSIGNAL);
    // Gives the server time to accept the idle and slow connections before the timed requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Three fresh clients must each get an answer in under 100 ms despite the 41 stalled
    // connections.
    for (int i = 0; i < 3; ++i) {
        httplib::Client fresh("127.0.0.1", server->port());
        const auto start = Clock::now();
        const auto response = fresh.Get("/api/v1/settings", {{"X-Quorral-Key", key}});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_LT(took.count(), 100) << "with 41 connections doing nothing";
    }
    for (int fd : idle)
        ::close(fd);
    ::close(slow);
}

TEST(MemoryServiceProcess, ARequestThatDoesNotArriveInTimeIsAnsweredWith408)
{
    TempHome home;
    // Port 0 lets the system pick a free port. The request deadline is set to 1 second.
    Subprocess server({QUORRAL_SERVER_EXECUTABLE, "--port", "0", "--db", home / "server.db", "--request-timeout", "1"}, {});
    const auto line = server.readLine();
    ASSERT_TRUE(line);
    const int port = std::stoi(line->substr(line->find("127.0.0.1:") + 10));
    const int fd = quorral::test::connectLoopback(port);
    const auto start = Clock::now();
    char buffer[32] = {};
    // Sends one byte every 100 ms. The whole 79-byte request would take about 7.9 s, so only a
    // deadline for the whole request can end it within 3 s. The loop stops once a reply is waiting
    // or a send fails.
    for (const char c : std::string("GET /api/v1/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: abcdefghijklmnopqrstuvwxyz")) {
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1 || ::recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT) > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // If the loop ran out without a reply, waits for it with a blocking read.
    if (buffer[0] == '\0')
        ::recv(fd, buffer, sizeof buffer - 1, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ::close(fd);
    EXPECT_THAT(std::string(buffer), testing::StartsWith("HTTP/1.1 408"));
    EXPECT_GE(took.count(), 900);
    EXPECT_LT(took.count(), 3000) << "the deadline is for the whole request, not for each byte";
}

TEST(MemoryServiceProcess, ASecondInstanceOnATakenPortExitsWithAMessage)
{
    TempHome home;
    LocalServer first(QUORRAL_SERVER_EXECUTABLE, home / "first.db", false);
    // Starts a second instance on the first one's port with its own database path.
    Subprocess second({QUORRAL_SERVER_EXECUTABLE, "--port", std::to_string(first.port()), "--db", home / "second.db"}, {});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_THAT(second.errorOutput(), HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(first.port())));
    // The second instance must exit with status 1 and a message, without creating its database
    // file.
    EXPECT_FALSE(std::filesystem::exists(home / "second.db")) << "stopped before opening its database";
    httplib::Client http("127.0.0.1", first.port());
    EXPECT_EQ(http.Post("/api/v1/auth/device-login", "{}", "application/json")->status, 200) << "the first still answers";
}

TEST(MemoryServiceProcess, ItsDirectoryAndFilesAreTheOwnersAlone)
{
    TempHome home;
    const std::string database = home / "data/quorral/server.db";
    {
        LocalServer server(QUORRAL_SERVER_EXECUTABLE, database, false);
        httplib::Client http("127.0.0.1", server.port());
        ASSERT_EQ(http.Post("/api/v1/auth/device-login", "{}", "application/json")->status, 200);
        const auto mode = [](const std::string &path) {
            struct stat info {};
            return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
        };
        EXPECT_EQ(mode(home / "data"), 0700);
        EXPECT_EQ(mode(home / "data/quorral"), 0700);
        // The database and its -wal and -shm files must be readable by the owner only. The
        // directories it created are 0700.
        for (const char *suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(mode(database + suffix), 0600) << database + suffix;
    }
    // A file an earlier version left readable is made private at the next start.
    ::chmod(database.c_str(), 0644);
    // A restart must tighten a database file left at 0644 back to 0600.
    LocalServer again(QUORRAL_SERVER_EXECUTABLE, database, false);
    struct stat info {};
    ::stat(database.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MemoryServiceTest, FormsNeedTheirTokenAndTheirOwnOrigin)
{
    const std::string own = "http://127.0.0.1:" + std::to_string(server->port());
    const std::string code = userCode(startLogin());
    const auto page = http->Get("/device?user_code=" + code);
    // The device page sets a cookie for visitors without a session, and its form token belongs
    // with that cookie.
    const std::string cookie = quorral::test::cookiesSetBy(*page);
    const std::string token = quorral::test::formToken(page->body);
    ASSERT_EQ(token.size(), 48u);
    struct Case {
        const char *what;
        httplib::Headers headers;
        std::string form;
        int status;
    } approvals[] = {
        {"no token", {{"Cookie", cookie}}, "user_code=" + code, 403},
        {"no cookie", {}, "user_code=" + code + "&csrf_token=" + token, 403},
        {"another token", {{"Cookie", cookie}}, "user_code=" + code + "&csrf_token=" + std::string(48, '0'), 403},
        {"another origin", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, "user_code=" + code + "&csrf_token=" + token, 403},
        {"an opaque origin", {{"Cookie", cookie}, {"Origin", "null"}}, "user_code=" + code + "&csrf_token=" + token, 403},
        {"a look-alike origin", {{"Cookie", cookie}, {"Origin", own + ".evil.example"}}, "user_code=" + code + "&csrf_token=" + token, 403},
        {"another referer", {{"Cookie", cookie}, {"Referer", "http://evil.example/page"}}, "user_code=" + code + "&csrf_token=" + token, 403},
        {"its own page", {{"Cookie", cookie}, {"Referer", own + "/device?user_code=" + code}}, "user_code=" + code + "&csrf_token=" + token, 200},
    };
    // Each refused approval must leave the code unapproved, shown by the page lacking id="done".
    // Only the case whose Referer is the server's own page succeeds.
    for (const auto &c : approvals) {
        const auto response = http->Post("/device/approve", c.headers, c.form, "application/x-www-form-urlencoded");
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(http->Get("/device?user_code=" + code)->body.find("id=\"done\""), std::string::npos) << c.what << " approved it";
        }
    }

    const std::string key = newKey();
    const std::string session = browserSession(key);
    const auto settings = http->Get("/settings", {{"Cookie", session}});
    const std::string settingsToken = quorral::test::formToken(settings->body);
    // The settings form checks the same three things: a missing token, a foreign Origin, and a
    // token from another session of the same account are each refused with 403.
    EXPECT_EQ(http->Post("/settings", {{"Cookie", session}}, "incognito_global=1", "application/x-www-form-urlencoded")->status, 403);
    EXPECT_EQ(http->Post("/settings", {{"Cookie", session}, {"Origin", "http://evil.example"}},
                         "incognito_global=1&csrf_token=" + settingsToken, "application/x-www-form-urlencoded")->status, 403);
    // Another session's token does not pass for this one.
    const std::string otherToken = quorral::test::formToken(http->Get("/settings", {{"Cookie", browserSession(key)}})->body);
    EXPECT_NE(otherToken, settingsToken);
    EXPECT_EQ(http->Post("/settings", {{"Cookie", session}}, "incognito_global=1&csrf_token=" + otherToken,
                         "application/x-www-form-urlencoded")->status, 403);
    EXPECT_EQ(json::parse(call("GET", "/api/v1/settings", key)->body)["incognito_global"], false) << "nothing was saved";
    // Only the session's own token with the server's own Origin saves, answering 303.
    EXPECT_EQ(http->Post("/settings", {{"Cookie", session}, {"Origin", own}}, "incognito_global=1&csrf_token=" + settingsToken,
                         "application/x-www-form-urlencoded")->status, 303);
    EXPECT_EQ(json::parse(call("GET", "/api/v1/settings", key)->body)["incognito_global"], true);
}

TEST_F(MemoryServiceTest, SessionsAreFoundByTheirExactCookieAndEndIdleOrAtLogout)
{
    const std::string key = newKey();
    const std::string session = browserSession(key); // "quorral_session=TOKEN"
    const std::string token = session.substr(session.find('=') + 1);
    // Only a cookie named exactly quorral_session with a non-empty value is accepted, also when
    // other cookies surround it. Longer names, prefixed names and the name inside another cookie's
    // value are refused.
    struct Case {
        std::string cookie;
        int status;
    } cookies[] = {
        {session, 200},
        {"theme=dark; " + session + "; lang=en", 200},
        {"xquorral_session=" + token, 401},
        {"quorral_session_old=" + token, 401},
        {"other=quorral_session=" + token, 401},
        {"quorral_session=", 401},
    };
    for (const auto &c : cookies)
        EXPECT_EQ(http->Get("/dashboard", {{"Cookie", c.cookie}})->status, c.status) << c.cookie;

    // Used 29 days ago: still good, and its use counts. 31 days idle: gone.
    runSql(home / "server.db", "UPDATE sessions SET last_seen = strftime('%s', 'now') - 29 * 86400");
    EXPECT_EQ(http->Get("/dashboard", {{"Cookie", session}})->status, 200);
    EXPECT_EQ(http->Get("/dashboard", {{"Cookie", session}})->status, 200);
    runSql(home / "server.db", "UPDATE sessions SET last_seen = strftime('%s', 'now') - 31 * 86400");
    EXPECT_EQ(http->Get("/dashboard", {{"Cookie", session}})->status, 401);

    const std::string fresh = browserSession(key);
    // Logging out through the dashboard's form answers 200 and clears the cookie with Max-Age=0.
    // The session token is refused afterwards.
    const auto out = quorral::test::submitForm(server->port(), "/dashboard", "/logout", fresh, "");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 200);
    EXPECT_THAT(out->get_header_value("Set-Cookie"), HasSubstr("Max-Age=0"));
    EXPECT_EQ(http->Get("/dashboard", {{"Cookie", fresh}})->status, 401) << "the session ended at logout";
}

TEST_F(MemoryServiceTest, TheMagicLinkFollowsOnlyALocalPath)
{
    const std::string key = newKey();
    const struct {
        // Only a path starting with a single slash and holding no backslash, double slash or
        // control character is followed, after decoding. Anything else, and an empty value, goes
        // to /dashboard.
        const char *redirect; // as sent in the query, already encoded
        const char *location;
    } cases[] = {
        {"/settings", "/settings"},
        {"/settings%3Fsaved%3D1", "/settings?saved=1"},
        {"", "/dashboard"},
        {"//evil.example/", "/dashboard"},
        {"/%5Cevil.example", "/dashboard"},
        {"%5C%5Cevil.example", "/dashboard"},
        {"https://evil.example/", "/dashboard"},
        {"settings", "/dashboard"},
        {"/a//b", "/dashboard"},
        {"/x%0D%0ASet-Cookie:%20a=b", "/dashboard"},
        {"/x%09y", "/dashboard"},
    };
    for (const auto &c : cases) {
        const std::string link = json::parse(call("POST", "/api/v1/auth/magic-login", key)->body).at("login_url");
        const auto response = http->Get(link.substr(link.find("/magic")) + "&redirect=" + c.redirect);
        ASSERT_TRUE(response) << c.redirect;
        EXPECT_EQ(response->status, 303) << c.redirect;
        EXPECT_EQ(response->get_header_value("Location"), c.location) << c.redirect;
    }
}

namespace {

// Man, ZWJ, woman, ZWJ, girl: one character of five code points.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

// Counts non-overlapping matches. Each search resumes just past the previous match.
std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The "href" of the element with this id ("next", "previous", …), entities decoded.
std::string linkWithId(const std::string &page, const std::string &id)
{
    const auto at = page.find("id=\"" + id + "\" href=\"");
    if (at == std::string::npos)
        return {};
    // 12 is the combined length of `id="` and `" href="`.
    const auto start = at + id.size() + 12;
    std::string href = page.substr(start, page.find('"', start) - start);
    for (auto amp = href.find("&amp;"); amp != std::string::npos; amp = href.find("&amp;", amp + 1))
        href.replace(amp, 5, "&");
    return href;
}

} // namespace

TEST_F(MemoryServiceTest, TheMemoriesApiPagesSearchesLiterallyForgetsAndExports)
{
    const std::string key = newKey();
    // 60 files, then two entries for one odd path under another source, then one ingested message:
    // 63 memories.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 60; ++i)
        many.emplace_back("/log" + std::to_string(i), "entry " + std::to_string(i));
    call("POST", "/api/v1/import", key, importBody("claude-code", many));
    const std::string odd = "/项目/a b+c&d%.md";
    call("POST", "/api/v1/import", key, importBody("cursor", {{odd, "100% 确定 " + family}, {odd, "1000 sure\n```\ncode\n```"}}));
    call("POST", "/api/v1/ingest", key, R"({"source":"manual","messages":[{"role":"user","content":"snake_case please"}]})");

    auto first = json::parse(call("GET", "/api/v1/memories", key)->body);
    EXPECT_EQ(first["total"], 63);
    ASSERT_EQ(first["memories"].size(), 50u) << "50 a page unless asked";
    // Newest first: the ingested message, which has no path, then the odd path's two entries,
    // latest first.
    EXPECT_EQ(first["memories"][0]["source"], "manual") << "newest first";
    EXPECT_EQ(first["memories"][0]["path"], nullptr);
    // The preview keeps the first three lines of the text.
    EXPECT_EQ(first["memories"][1]["preview"], "1000 sure\n```\ncode") << "the first three lines";
    EXPECT_EQ(first["memories"][2]["path"], odd);
    // Page 2 holds the remaining 13, ending with the oldest. A page past the end is an empty
    // array, not an error.
    const auto second = json::parse(call("GET", "/api/v1/memories?page=2", key)->body);
    ASSERT_EQ(second["memories"].size(), 13u);
    EXPECT_EQ(second["memories"][12]["preview"], "entry 0");
    EXPECT_EQ(json::parse(call("GET", "/api/v1/memories?page=9", key)->body)["memories"], json::array());

    const struct {
        std::string query;
        int total;
    } searches[] = {
        {"q=100%25", 1},                  // "%" is a literal, not "anything"
        {"q=_case", 1},                   // "_" too
        {"q=e_tr", 0},
        {"q=ENTRY%205", 11},              // any case: 5, 50…59
        {"q=" + std::string("%E7%A1%AE%E5%AE%9A"), 1}, // 确定
        {"q=a%20b%2Bc", 2},               // the file name matches too
        {"source=cursor", 2},
        {"file=" + std::string("%2F%E9%A1%B9%E7%9B%AE%2Fa%20b%2Bc%26d%25.md"), 2},
        {"source=claude-code&q=entry%201", 11},
        {"source=nobody", 0},
    };
    for (const auto &c : searches) {
        const auto page = call("GET", "/api/v1/memories?" + c.query, key);
        ASSERT_EQ(page->status, 200) << c.query << page->body;
        EXPECT_EQ(json::parse(page->body)["total"], c.total) << c.query;
    }
    // Page numbers below 1, non-numbers, and page sizes above 200 or below 0 are refused with 400.
    for (const std::string bad : {"page=0", "page=x", "per_page=201", "per_page=-1"})
        EXPECT_EQ(call("GET", "/api/v1/memories?" + bad, key)->status, 400) << bad;

    // Export: every memory, whole, exactly; Markdown groups by file and fences the text safely.
    const auto jsonl = call("GET", "/api/v1/memories/export?format=jsonl", key);
    ASSERT_EQ(jsonl->status, 200);
    EXPECT_THAT(jsonl->get_header_value("Content-Disposition"), HasSubstr("attachment; filename=\"quorral-memories.jsonl\""));
    std::istringstream lines(jsonl->body);
    std::vector<json> exported;
    for (std::string line; std::getline(lines, line);)
        exported.push_back(json::parse(line));
    ASSERT_EQ(exported.size(), 63u);
    // The export is oldest first. Index 60 is the odd path's first entry, after the 60 files, and
    // index 62 is the ingested message.
    EXPECT_EQ(exported[60]["content"], "100% 确定 " + family);
    EXPECT_EQ(exported[60]["path"], odd);
    EXPECT_EQ(exported[60]["context_tag"], "app");
    EXPECT_EQ(exported[62]["content"], "snake_case please");
    // created_at is exported as a 20-character timestamp string.
    EXPECT_EQ(exported[0]["created_at"].get<std::string>().size(), 20u) << exported[0];
    const auto markdown = call("GET", "/api/v1/memories/export?format=markdown&source=cursor", key);
    ASSERT_EQ(markdown->status, 200);
    EXPECT_THAT(markdown->get_header_value("Content-Type"), HasSubstr("text/markdown"));
    EXPECT_THAT(markdown->body, HasSubstr("## cursor · ` " + odd + " `\n"));
    // The content already contains a three-backtick fence, so the export wraps it in four
    // backticks.
    EXPECT_THAT(markdown->body, HasSubstr("````\n1000 sure\n```\ncode\n```\n````\n")) << "a fence longer than the text's";
    EXPECT_EQ(occurrences(markdown->body, "\n## "), 1u) << "one heading for the file";
    EXPECT_THAT(markdown->body, Not(HasSubstr("entry")));
    EXPECT_EQ(call("GET", "/api/v1/memories/export?format=xml", key)->status, 400);

    // Forgetting: only the owner's, once; a whole file by tool and name.
    const std::string other = newKey();
    const std::string newest = std::to_string(first["memories"][0]["id"].get<std::int64_t>());
    // A memory id from another account answers 404, the same as a missing id. Without a key the
    // answer is 401.
    EXPECT_EQ(call("DELETE", "/api/v1/memories/" + newest, other)->status, 404) << "not another account's";
    EXPECT_EQ(call("DELETE", "/api/v1/memories/" + newest, "")->status, 401);
    const auto deleted = call("DELETE", "/api/v1/memories/" + newest, key);
    EXPECT_EQ(deleted->status, 200);
    EXPECT_EQ(json::parse(deleted->body)["deleted"], 1);
    // A second delete of the same id finds nothing. A non-numeric id is a 404 as well.
    EXPECT_EQ(call("DELETE", "/api/v1/memories/" + newest, key)->status, 404);
    EXPECT_EQ(call("DELETE", "/api/v1/memories/abc", key)->status, 404);
    const std::string fileQuery = "source=cursor&file=%2F%E9%A1%B9%E7%9B%AE%2Fa%20b%2Bc%26d%25.md";
    EXPECT_EQ(call("DELETE", "/api/v1/memories?" + fileQuery, other)->status, 404);
    const auto file = call("DELETE", "/api/v1/memories?" + fileQuery, key);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(json::parse(file->body)["deleted"], 2);
    // Deleting by file needs both source and file. Source alone is refused. After removing 1 and
    // then 2, 60 memories remain.
    EXPECT_EQ(call("DELETE", "/api/v1/memories?source=cursor", key)->status, 400) << "no file named";
    EXPECT_EQ(json::parse(call("GET", "/api/v1/memories", key)->body)["total"], 60);
    EXPECT_EQ(json::parse(call("GET", "/api/v1/stats", key)->body)["total_memories"], 60);
}

TEST_F(MemoryServiceTest, TheDashboardPagesSearchesAndCutsPreviewsBetweenCharacters)
{
    const std::string key = newKey();
    std::vector<std::pair<std::string, std::string>> files;
    // 119 messages over 7 paths. Every i with i % 10 == 3 adds "needle": 3, 13, …, 113, which is
    // 12 messages spread over all 7 paths.
    for (int i = 0; i < 119; ++i)
        files.emplace_back("/chat" + std::to_string(i % 7), "message " + std::to_string(i) + (i % 10 == 3 ? " needle" : ""));
    call("POST", "/api/v1/import", key, importBody("claude-code", files));
    // 2000 code points are shown at most: the cut falls inside the 400th family, which is left out.
    std::string long_ = "a";
    // The text is "a" plus 500 five-code-point characters, 2501 code points in all. The 399th
    // family ends at code point 1 + 399·5 = 1996, and the 400th would end at 2001, past the 2000
    // shown. So only 399 families are shown, followed by "…".
    for (int i = 0; i < 500; ++i)
        long_ += family;
    call("POST", "/api/v1/import", key, importBody("cursor", {{"/long", long_}}));
    const std::string cookie = browserSession(key);
    const auto get = [&](const std::string &path) { return http->Get(path, {{"Cookie", cookie}}); };

    auto page = get("/dashboard");
    ASSERT_EQ(page->status, 200);
    // 120 memories at 50 per page make 3 pages, and the link to the previous page is absent on
    // page 1.
    EXPECT_THAT(page->body, HasSubstr("120 memories in 8 files"));
    EXPECT_EQ(occurrences(page->body, "class=\"memory\""), 50u);
    EXPECT_THAT(page->body, HasSubstr("Page 1 of 3"));
    EXPECT_EQ(linkWithId(page->body, "previous"), "");
    EXPECT_LT(page->body.find("<h2>cursor · /long</h2>"), page->body.find("<h2>claude-code")) << "the newest file first";
    EXPECT_EQ(occurrences(page->body, family), 399u) << "whole characters only";
    EXPECT_THAT(page->body, HasSubstr(family + "…"));
    EXPECT_THAT(page->body, HasSubstr("2501 characters in all"));
    EXPECT_THAT(page->body, HasSubstr("<option value=\"claude-code\">"));

    const std::string next = linkWithId(page->body, "next");
    ASSERT_EQ(next, "/dashboard?page=2");
    page = get(next);
    EXPECT_THAT(page->body, HasSubstr("Page 2 of 3"));
    EXPECT_EQ(linkWithId(page->body, "previous"), "/dashboard");
    // Page 3 has no next link. Page numbers out of range are moved to the nearest valid page.
    EXPECT_EQ(get("/dashboard?page=3")->body.find("id=\"next\""), std::string::npos);
    EXPECT_THAT(get("/dashboard?page=99")->body, HasSubstr("Page 3 of 3")) << "past the end shows the last page";
    EXPECT_THAT(get("/dashboard?page=-1")->body, HasSubstr("Page 1 of 3"));

    // Search and filters narrow the count, and the page links keep them.
    page = get("/dashboard?q=needle&source=claude-code");
    EXPECT_THAT(page->body, HasSubstr("12 memories in 7 files match"));
    EXPECT_THAT(page->body, HasSubstr("value=\"needle\""));
    EXPECT_THAT(page->body, HasSubstr("<option value=\"claude-code\" selected>"));
    EXPECT_THAT(page->body, HasSubstr("href=\"/dashboard/export?format=jsonl&amp;q=needle&amp;source=claude-code\""));
    std::vector<std::pair<std::string, std::string>> more;
    // Sixty more needle messages on /chat0 give 72 matches in total, which needs a second page.
    for (int i = 0; i < 60; ++i)
        more.emplace_back("/chat0", "needle " + std::to_string(i));
    call("POST", "/api/v1/import", key, importBody("claude-code", more));
    page = get("/dashboard?q=needle");
    EXPECT_EQ(linkWithId(page->body, "next"), "/dashboard?q=needle&page=2");
    // /chat0 had 17 messages (i = 0, 7, …, 112) plus the 60 just added: 77.
    page = get("/dashboard?source=claude-code&file=%2Fchat0");
    EXPECT_THAT(page->body, HasSubstr("77 memories in 1 file match"));
    EXPECT_THAT(page->body, HasSubstr("id=\"file-filter\""));
    EXPECT_EQ(linkWithId(page->body, "next"), "/dashboard?source=claude-code&file=%2Fchat0&page=2");
    // "%%" is taken literally, so nothing matches.
    EXPECT_THAT(get("/dashboard?q=%25%25")->body, HasSubstr("Nothing matches."));

    const auto download = get("/dashboard/export?format=markdown&q=needle");
    ASSERT_EQ(download->status, 200);
    EXPECT_THAT(download->get_header_value("Content-Disposition"), HasSubstr("attachment"));
    // The export keeps the query: one sub-heading for each of the 72 needle memories.
    EXPECT_EQ(occurrences(download->body, "\n### "), 72u);
    EXPECT_EQ(http->Get("/dashboard/export?format=jsonl")->status, 401) << "signed in only";
}

TEST_F(MemoryServiceTest, ForgettingOnThePagesTakesAConfirmationAndTheFormToken)
{
    const std::string key = newKey();
    call("POST", "/api/v1/import", key, importBody("cursor", {{"/a", "alpha one"}, {"/a", "alpha two"}, {"/b", "beta"}}));
    const std::string cookie = browserSession(key);
    const std::string own = "http://127.0.0.1:" + std::to_string(server->port());
    const auto ids = json::parse(call("GET", "/api/v1/memories", key)->body)["memories"];
    // The newest memory is "beta", the last one imported.
    const std::string beta = std::to_string(ids[0]["id"].get<std::int64_t>());
    const auto total = [&] { return json::parse(call("GET", "/api/v1/memories", key)->body)["total"].get<int>(); };

    // The dashboard's "Forget" is a link to a page that asks first.
    const auto dashboard = http->Get("/dashboard?q=a", {{"Cookie", cookie}});
    // Forget on the dashboard is a plain link. It carries the current dashboard address, encoded,
    // as back.
    EXPECT_THAT(dashboard->body, HasSubstr("href=\"/memories/forget?id=" + beta + "&amp;back=%2Fdashboard%3Fq%3Da\""));
    const auto confirm = http->Get("/memories/forget?id=" + beta + "&back=%2Fdashboard%3Fq%3Da", {{"Cookie", cookie}});
    ASSERT_EQ(confirm->status, 200);
    EXPECT_THAT(confirm->body, HasSubstr("Forget this memory?"));
    EXPECT_THAT(confirm->body, HasSubstr("beta"));
    EXPECT_EQ(total(), 3) << "asking forgets nothing";
    // The confirmation page needs a session, and an unknown id gives 404.
    EXPECT_EQ(http->Get("/memories/forget?id=" + beta)->status, 401);
    EXPECT_EQ(http->Get("/memories/forget?id=99999", {{"Cookie", cookie}})->status, 404);

    const std::string token = quorral::test::formToken(confirm->body);
    const std::string otherSession = browserSession(newKey());
    const std::string otherToken = quorral::test::formToken(http->Get("/dashboard", {{"Cookie", otherSession}})->body);
    const struct {
        const char *what;
        httplib::Headers headers;
        std::string form;
    } refused[] = {
        {"no token", {{"Cookie", cookie}}, "id=" + beta},
        {"another session's token", {{"Cookie", cookie}}, "id=" + beta + "&csrf_token=" + otherToken},
        {"another origin", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, "id=" + beta + "&csrf_token=" + token},
    };
    // Each case is refused with 403 before anything is deleted.
    for (const auto &c : refused)
        EXPECT_EQ(http->Post("/memories/forget", c.headers, c.form, "application/x-www-form-urlencoded")->status, 403) << c.what;
    // Another account's session passes its own checks but finds nothing of this account's.
    http->Post("/memories/forget", {{"Cookie", otherSession}, {"Origin", own}}, "id=" + beta + "&csrf_token=" + otherToken,
               "application/x-www-form-urlencoded");
    EXPECT_EQ(total(), 3);

    const struct {
        std::string back; // as posted, encoded
        std::string location;
    } backs[] = {
        {"%2Fdashboard%3Fq%3Da", "/dashboard?q=a&forgot=1"},
        {"%2F%2Fevil.example%2Fdashboard", "/dashboard?forgot=0"},
        {"%2Fsettings", "/dashboard?forgot=0"},
    };
    // The first post deletes beta and returns to the posted dashboard address with forgot=1. Beta
    // is gone by the second and third posts, which end on /dashboard?forgot=0.
    for (const auto &c : backs) {
        const auto done = http->Post("/memories/forget", {{"Cookie", cookie}, {"Origin", own}},
                                     "id=" + beta + "&back=" + c.back + "&csrf_token=" + token, "application/x-www-form-urlencoded");
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 303) << c.back;
        EXPECT_EQ(done->get_header_value("Location"), c.location) << c.back;
    }
    EXPECT_EQ(total(), 2);
    EXPECT_THAT(http->Get("/dashboard?forgot=1", {{"Cookie", cookie}})->body, HasSubstr("Forgot 1 memory."));
    EXPECT_THAT(http->Get("/dashboard?forgot=0", {{"Cookie", cookie}})->body, HasSubstr("Nothing was forgotten"));

    // A whole file: the page says how many go.
    const auto filePage = http->Get("/memories/forget-file?source=cursor&file=%2Fa", {{"Cookie", cookie}});
    ASSERT_EQ(filePage->status, 200);
    EXPECT_THAT(filePage->body, HasSubstr("2 memories from this file"));
    // The back address points at the file's own view, which the delete empties. The redirect goes
    // to /dashboard with the count instead.
    const auto gone = quorral::test::submitForm(server->port(), "/memories/forget-file?source=cursor&file=%2Fa",
                                                "/memories/forget-file", cookie,
                                                "source=cursor&file=%2Fa&back=%2Fdashboard%3Fsource%3Dcursor%26file%3D%252Fa");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 303);
    EXPECT_EQ(gone->get_header_value("Location"), "/dashboard?forgot=2") << "not back to the file that is gone";
    EXPECT_EQ(total(), 0);
    EXPECT_EQ(http->Get("/memories/forget-file?source=cursor&file=%2Fa", {{"Cookie", cookie}})->status, 404);
}

// Exports go out in batches of 200 rows: every memory exactly once across the seams, and each
// file under one heading even when its memories span batches.
TEST_F(MemoryServiceTest, AnExportLongerThanABatchHasEveryMemoryOnce)
{
    const std::string key = newKey();
    std::vector<std::pair<std::string, std::string>> files;
    // 450 memories over three files, plus three ingested below: 453, more than two batches of 200.
    for (int i = 0; i < 450; ++i)
        files.emplace_back("/f" + std::to_string(i % 3), "memory #" + std::to_string(i) + "#");
    call("POST", "/api/v1/import", key, importBody("claude-code", files));
    for (int i = 0; i < 3; ++i)
        call("POST", "/api/v1/ingest", key, R"({"source":"claude-code","messages":[{"role":"user","content":"typed #)" + std::to_string(i) + R"(#"}]})");

    const auto jsonl = call("GET", "/api/v1/memories/export", key);
    ASSERT_EQ(jsonl->status, 200);
    std::istringstream lines(jsonl->body);
    std::int64_t last = 0;
    int count = 0;
    // Ids must strictly increase through the whole export, so none is repeated or out of order
    // across batch seams.
    for (std::string line; std::getline(lines, line); ++count) {
        const auto id = json::parse(line)["id"].get<std::int64_t>();
        EXPECT_GT(id, last) << "in the order they came, none twice";
        last = id;
    }
    EXPECT_EQ(count, 453);

    const std::string markdown = call("GET", "/api/v1/memories/export?format=markdown", key)->body;
    // One heading for each of the three files, each spanning batches, and one for the ingested
    // texts.
    EXPECT_EQ(occurrences(markdown, "\n## "), 4u) << "three files and the typed memories";
    EXPECT_EQ(occurrences(markdown, "\n### "), 453u);
    // The closing "#" keeps "memory #1#" from also counting "memory #10#".
    for (int i = 0; i < 450; ++i)
        ASSERT_EQ(occurrences(markdown, "memory #" + std::to_string(i) + "#\n"), 1u) << i;
    // The typed memories' section comes before the first file's.
    EXPECT_LT(markdown.find("typed by you"), markdown.find("` /f0 `"));

    const std::string other = newKey();
    // An account with nothing stored gets a Markdown title with "No memories." and an empty JSONL
    // body.
    EXPECT_EQ(call("GET", "/api/v1/memories/export?format=markdown", other)->body, "# Quorral memories\n\nNo memories.\n");
    EXPECT_EQ(call("GET", "/api/v1/memories/export?format=jsonl", other)->body, "");
}
