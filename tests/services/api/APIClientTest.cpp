/*
 * Tests APIClient through ServiceFixture, against a local test server whose address is
 * server.origin() and which records the last request it received so echoed() can read it back.
 * waitFor makes each asynchronous call blocking and rethrows its failure, which lets tests catch
 * APIError, DecodeError and TransportError directly. The cases cover URL building, the key header,
 * how failures are mapped, batched uploads that split a refused batch, exact body shapes, key
 * storage and migration, and the memories endpoints.
 */
#include "ServiceFixture.h"

#include "async/WaitFor.h"

#include <QSignalSpy>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sys/stat.h>

using namespace quorral;
using namespace quorral::api;
using quorral::test::ServiceFixture;
using testing::HasSubstr;


class APIClientTest : public ServiceFixture {
protected:
    // Fetches, through a separate client, what the server recorded for the previous request: its
    // path, params, headers and body. It must be called right after the request it checks, before
    // any other request goes out.
    nlohmann::json echoed()
    {
        auto client = makeClient();
        const auto text = quorral::async::waitFor(client->send("GET", QUrl(QString::fromStdString(server.origin() + "/api/test/last")), std::nullopt, false));
        return nlohmann::json::parse(text);
    }
};

TEST_F(APIClientTest, UrlsKeepTheBasePathAndTheQueryOfUnauthenticatedPaths)
{
    auto client = makeClient();
    client->setApiKey("qo_sk_test_key_123");
    // request puts the base URL's /api path in front of the given path; the echo route answers
    // with a body that decodes as an accepted IngestResponse.
    auto reply = quorral::async::waitFor(client->request<IngestResponse>("GET", "/test/echo/v1/stats", std::nullopt));
    EXPECT_TRUE(reply.accepted);
    auto echo = echoed();
    EXPECT_EQ(echo["path"], "/api/test/echo/v1/stats");
    EXPECT_EQ(echo["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(echo["headers"]["X-Quorral-Key"], "qo_sk_test_key_123");
    EXPECT_EQ(echo["headers"]["X-Quorral-Source"], "desktop-app");

    // requestNoAuth treats the "?" as a real query, so code arrives as a parameter, and the key
    // header is left out even though a key is set.
    quorral::async::waitFor(client->requestNoAuth<IngestResponse>("GET", "/test/echo/v1/auth/device-verify?code=ab-12", std::nullopt));
    echo = echoed();
    EXPECT_EQ(echo["path"], "/api/test/echo/v1/auth/device-verify");
    EXPECT_EQ(echo["params"]["code"], "ab-12");
    EXPECT_FALSE(echo["headers"].contains("X-Quorral-Key")) << "never sent without authentication";

    // An authenticated path takes "?" as part of the path.
    EXPECT_EQ(client->authenticatedURL("/v1/x?y=1").path(), "/api/v1/x?y=1");
    // Because the "?" is encoded into the path, the URL has no query part at all.
    EXPECT_FALSE(client->authenticatedURL("/v1/x?y=1").hasQuery());
    // A base URL that ends in a slash, joined with a path that starts with one, gives no doubled
    // slash.
    auto slashed = makeClient(QUrl(QString::fromStdString(server.origin() + "/api/")));
    EXPECT_EQ(slashed->authenticatedURL("/v1/stats").path(), "/api/v1/stats");
}

TEST_F(APIClientTest, WithoutAKeyTheRequestGoesOutWithoutTheHeader)
{
    auto client = makeClient();
    ASSERT_FALSE(client->apiKey());
    quorral::async::waitFor(client->request<IngestResponse>("POST", "/test/echo/v1/ingest", nlohmann::json{{"a", 1}}));
    const auto echo = echoed();
    EXPECT_FALSE(echo["headers"].contains("X-Quorral-Key"));
    // The JSON body is sent in compact form, with no spaces.
    EXPECT_EQ(echo["body"], "{\"a\":1}");
    try {
        // Without a key the real service answers 401, which arrives as an httpError APIError
        // carrying the status and the response body.
        quorral::async::waitFor(client->getStats());
        FAIL() << "the service must refuse";
    } catch (const APIError &error) {
        EXPECT_EQ(error.kind(), APIError::Kind::httpError);
        EXPECT_EQ(error.statusCode(), 401);
        EXPECT_THAT(error.body(), HasSubstr("\"error\""));
    }
}

TEST_F(APIClientTest, EmptySuccessBodiesFailToDecodeAndErrorsCarryTheirText)
{
    auto client = makeClient();
    // An empty success body and a no-content answer both fail to decode into IngestResponse
    // instead of giving a default value.
    EXPECT_THROW(quorral::async::waitFor(client->request<IngestResponse>("GET", "/test/empty", std::nullopt)), DecodeError);
    EXPECT_THROW(quorral::async::waitFor(client->request<IngestResponse>("GET", "/test/no-content", std::nullopt)), DecodeError);
    try {
        quorral::async::waitFor(client->request<IngestResponse>("GET", "/test/plain-404", std::nullopt));
        FAIL() << "404 must throw";
    } catch (const APIError &error) {
        // A plain-text error body becomes the message in the form "API error <status>: <body>".
        EXPECT_STREQ(error.what(), "API error 404: no such thing here");
    }
    EXPECT_STREQ(APIError::invalidResponse().what(), "Invalid response from Quorral API");

    // With the server stopped, the connection failure is a TransportError, not an APIError.
    server.stop();
    EXPECT_THROW(quorral::async::waitFor(client->getStats()), TransportError);
}

TEST_F(APIClientTest, UploadsInBatchesOfFiftyAndCountsOnlyAcceptedBatches)
{
    auto client = makeClient();
    client->setApiKey(newAccountKey());
    // Builds count payloads with distinct paths numbered from `from` upward; the third field is
    // the context tag.
    auto files = [](int count, int from = 0) {
        std::vector<ScannedFilePayload> list;
        for (int i = from; i < from + count; ++i)
            list.push_back({"/logs/" + std::to_string(i) + ".jsonl", "User: message " + std::to_string(i) + "\n\n", "app"});
        return list;
    };
    auto importCalls = [&] { return quorral::async::waitFor(client->getStats()).ingestCalls; };

    // An empty list returns 0 and sends no ingest request.
    EXPECT_EQ(quorral::async::waitFor(client->uploadScannedFiles({}, "claude-code")), 0u);
    EXPECT_EQ(importCalls(), 0);
    EXPECT_EQ(quorral::async::waitFor(client->uploadScannedFiles(files(50), "claude-code")), 50u);
    EXPECT_EQ(importCalls(), 1);
    // 51 files go out as two batches (50 + 1), so the call count rises from 1 to 3 and the stored
    // total reaches 50 + 51 = 101.
    EXPECT_EQ(quorral::async::waitFor(client->uploadScannedFiles(files(51, 100), "claude-code")), 51u);
    EXPECT_EQ(importCalls(), 3);
    EXPECT_EQ(quorral::async::waitFor(client->getStats()).totalMemories, 101);

    // One file is too large for the service (413): its batch is split down to that file,
    // which alone is refused; the other 119 are stored.
    auto mixed = files(120, 1000);
    // 33u << 20 is 34,603,008 bytes (33 MiB).
    mixed[75].content = std::string(33u << 20, 'x');
    // The reporting variant returns one status per input file, in input order.
    const auto result = quorral::async::waitFor(client->uploadScannedFilesReporting(mixed, "cursor"));
    ASSERT_EQ(result.statuses.size(), 120u);
    EXPECT_EQ(result.accepted(), 119u);
    EXPECT_EQ(result.statuses[75], UploadStatus::refused);
    EXPECT_EQ(result.count(UploadStatus::failed), 0u);
    // The 101 stored before plus the 119 accepted here gives 220.
    EXPECT_EQ(quorral::async::waitFor(client->getStats()).totalMemories, 220);

    // The same paths again are the same memories, with the newest content.
    EXPECT_EQ(quorral::async::waitFor(client->uploadScannedFiles(files(50), "claude-code")), 50u);
    EXPECT_EQ(quorral::async::waitFor(client->getStats()).totalMemories, 220);

    // Once the service is gone the files left are failed, not refused, and not tried one by one.
    server.stop();
    const auto gone = quorral::async::waitFor(client->uploadScannedFilesReporting(files(120, 5000), "cursor"));
    EXPECT_EQ(gone.count(UploadStatus::failed), 120u);
}

TEST_F(APIClientTest, BodiesHoldExactlyTheDocumentedKeys)
{
    // With the base URL on the echo route, every endpoint lands there, so echoed() shows the exact
    // bodies the client builds.
    auto client = makeClient(QUrl(QString::fromStdString(server.origin() + "/api/test/echo")));
    client->setApiKey("qo_sk_whatever_key");
    // A file with no tag must give no context_tag key at all, as the expected JSON below shows.
    ASSERT_EQ(quorral::async::waitFor(client->uploadScannedFiles({{"/a.jsonl", "text a", std::nullopt}, {"/b.jsonl", "text b", "tag"}}, "cursor")), 2u);
    auto body = nlohmann::json::parse(echoed()["body"].get<std::string>());
    EXPECT_EQ(body, (nlohmann::json{{"source", "cursor"},
                                    {"files", {{{"path", "/a.jsonl"}, {"content", "text a"}},
                                               {{"path", "/b.jsonl"}, {"content", "text b"}, {"context_tag", "tag"}}}}}));

    // saveMemory wraps the text as a single user message with source "manual".
    quorral::async::waitFor(client->saveMemory("remember this", std::string("work")));
    body = nlohmann::json::parse(echoed()["body"].get<std::string>());
    EXPECT_EQ(body, (nlohmann::json{{"messages", {{{"role", "user"}, {"content", "remember this"}}}},
                                    {"source", "manual"},
                                    {"context_tag", "work"}}));
    quorral::async::waitFor(client->saveMemory("no tag"));
    body = nlohmann::json::parse(echoed()["body"].get<std::string>());
    EXPECT_FALSE(body.contains("context_tag"));
}

TEST_F(APIClientTest, EndpointsAgainstTheService)
{
    auto client = makeClient();
    client->setApiKey(newAccountKey());
    // A new account has level 1 and the free plan; its one saved memory shows in both the profile
    // and today's stats.
    quorral::async::waitFor(client->saveMemory("I prefer tabs over spaces"));
    const auto profile = quorral::async::waitFor(client->getProfile());
    EXPECT_EQ(profile.memoryCount, 1);
    EXPECT_EQ(profile.level, 1);
    EXPECT_EQ(profile.plan, "free");
    const auto stats = quorral::async::waitFor(client->getStats());
    ASSERT_TRUE(stats.today);
    EXPECT_EQ(stats.today->newMemories, 1);
    const auto settings = quorral::async::waitFor(client->getSettings());
    EXPECT_EQ(settings.incognitoGlobal, false);
    const QUrl magic = quorral::async::waitFor(client->getMagicLoginURL());
    EXPECT_EQ(magic.path(), "/magic");
}

TEST_F(APIClientTest, KeyIsStoredMigratedAndAnnounced)
{
    // A key left in defaults under the legacy name is moved when the client is constructed: the
    // client reads it, removes it from defaults and writes it to the keychain.
    defaults.setValue(APIClient::legacyDefaultsKey, "qo_sk_from_defaults");
    auto client = makeClient();
    EXPECT_EQ(client->apiKey(), "qo_sk_from_defaults");
    EXPECT_FALSE(defaults.value(APIClient::legacyDefaultsKey));
    EXPECT_EQ(keychain.load(), "qo_sk_from_defaults");
    EXPECT_TRUE(client->hasValidKey());

    QSignalSpy announced(&notifier, &LoginNotifier::loginStateChanged);
    client->setApiKey("qo_sk_newer_key");
    EXPECT_EQ(announced.count(), 0) << "delivered through the event loop, not inline";
    ASSERT_TRUE(announced.wait(2000));
    // The keychain's credentials file must be readable and writable by its owner only (mode 0600).
    struct stat st {};
    ASSERT_EQ(::stat(keychain.credentialsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // Clearing the key also announces a change of login state.
    client->clearApiKey();
    EXPECT_FALSE(client->apiKey());
    EXPECT_FALSE(client->hasValidKey());
    EXPECT_TRUE(announced.wait(2000));

    // A key written by another process counts without a restart.
    keychain.save("qo_sk_other_process");
    // hasValidKey reads the keychain on each call, so it sees this external save.
    EXPECT_TRUE(client->hasValidKey());
    // This key is stored but hasValidKey rejects it, so a key is judged on more than its "qo_sk_"
    // prefix.
    keychain.save("qo_sk_abcd");
    EXPECT_FALSE(client->hasValidKey());
}

// The memories calls against the real service: filters with characters that mean something in
// a query string arrive as they were typed.
TEST_F(APIClientTest, MemoriesAreListedByFilterForgottenAndExported)
{
    auto client = makeClient();
    client->setApiKey(newAccountKey());
    const std::string odd = "/a&b=c+d %25#?.md";
    std::vector<ScannedFilePayload> files;
    files.push_back({odd, "first 50% done", std::nullopt});
    files.push_back({odd, "second", std::string("tag")});
    files.push_back({"/plain", "third", std::nullopt});
    ASSERT_EQ(quorral::async::waitFor(client->uploadScannedFiles(files, "cursor")), 3u);

    MemoryQuery byFile;
    byFile.source = "cursor";
    byFile.file = odd;
    // The path holds &, =, +, %, # and ?, and it must still match the stored path exactly; the
    // later upload is listed first.
    auto page = quorral::async::waitFor(client->listMemories(byFile));
    EXPECT_EQ(page.total, 2);
    ASSERT_EQ(page.memories.size(), 2u);
    EXPECT_EQ(page.memories[0].preview, "second");
    EXPECT_EQ(page.memories[0].contextTag, "tag");
    EXPECT_EQ(page.memories[0].path, odd);
    MemoryQuery search;
    // The search text holds a "%" and a space; only "first 50% done" matches it, and perPage comes
    // back as sent.
    search.search = "50% d";
    search.perPage = 1;
    page = quorral::async::waitFor(client->listMemories(search));
    EXPECT_EQ(page.total, 1);
    EXPECT_EQ(page.perPage, 1);

    // The export takes the same filter, so the /plain memory is left out.
    const std::string markdown = quorral::async::waitFor(client->exportMemories(MemoryExportFormat::markdown, byFile));
    EXPECT_THAT(markdown, HasSubstr("first 50% done"));
    EXPECT_THAT(markdown, testing::Not(HasSubstr("third")));

    // page now holds the search result, the "first 50% done" memory; forgetting it a second time
    // gets a 404.
    quorral::async::waitFor(client->forgetMemory(page.memories[0].id));
    try {
        quorral::async::waitFor(client->forgetMemory(page.memories[0].id));
        FAIL() << "forgotten twice";
    } catch (const APIError &error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
    // forgetFile removes the one memory still stored under that path and returns how many it
    // removed.
    EXPECT_EQ(quorral::async::waitFor(client->forgetFile("cursor", odd)), 1);
    const std::string left = quorral::async::waitFor(client->exportMemories(MemoryExportFormat::jsonLines));
    // With only /plain left, the JSON Lines export is a single line that parses as one object.
    EXPECT_EQ(nlohmann::json::parse(left)["content"], "third");
}
