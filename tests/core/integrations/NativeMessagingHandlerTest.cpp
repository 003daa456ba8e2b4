/*
 * Tests the native messaging handler. readMessage pulls length-prefixed frames from a reader that
 * hands out a few bytes per call. handleMessage turns a request body into a JSON reply against a
 * temporary home. readSettingsCache and isExtensionConnected read the files handleMessage depends
 * on or leaves behind, and encodeFrame builds the outgoing frame. Each test that touches files
 * makes its own TempHome, so no stored key, settings cache or connection marker carries from one
 * test into the next.
 */
#include "integrations/NativeMessagingHandler.h"

#include "Frames.h"
#include "TempHome.h"
#include "credentials/KeychainHelper.h"
#include "io/ReadFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <regex>

using namespace quorral::integrations::NativeMessagingHandler;
using quorral::test::frameOf;
using quorral::test::TempHome;
using nlohmann::json;

namespace {

// Reads from a string, `chunk` bytes at a time at most.
ReadSome readerOf(const std::string &input, std::size_t &position, std::size_t chunk = 3)
{
    // The lambda holds input and position by reference, so both must outlive the reader. Because
    // position moves forward across calls, successive readMessage calls on one reader resume right
    // where the previous frame ended.
    return [&input, &position, chunk](char *destination, std::size_t length) {
        // Takes the smallest of the requested length, the chunk and what is left, and returns 0
        // once the input is used up. With the default chunk of 3, a 4-byte header takes two reads
        // (3 then 1), so readMessage must gather split headers and bodies.
        const std::size_t n = std::min({length, chunk, input.size() - position});
        std::memcpy(destination, input.data() + position, n);
        position += n;
        return n;
    };
}

void storeKey(const TempHome &home, const std::string &apiKey)
{
    // Saves the key through KeychainHelper rooted at the temporary home, with NoLegacyKeychain as
    // the legacy store. Calling it again replaces the stored key, which
    // KeyAndSettingsAreReadForEveryRequest depends on.
    quorral::credentials::NoLegacyKeychain legacy;
    quorral::credentials::KeychainHelper(home.path(), legacy).save(apiKey);
}

} // namespace

TEST(NativeMessagingHandler, FrameLengthsAtTheLimits)
{
    struct Case {
        const char *name;
        std::string input;
        std::optional<std::size_t> bodyLength;
    };
    // A zero-length header is refused, and so is a header announcing more bytes than follow.
    // 0xFFFFF (1048575 bytes) is the largest body accepted and 0x100000 (1048576) the first
    // refused. Input that ends before a full 4-byte header gives no message.
    const Case cases[] = {
        {"end of input", "", std::nullopt},
        {"short header", std::string("\x05\x00", 2), std::nullopt},
        {"zero length", frameOf(0, "{}"), std::nullopt},
        {"short body", frameOf(10, "{}"), std::nullopt},
        {"one byte", frameOf(1, "x"), 1},
        {"largest", frameOf(0xFFFFF, std::string(0xFFFFF, ' ')), 0xFFFFF},
        {"one too large", frameOf(0x100000, std::string(0x100000, ' ')), std::nullopt},
        {"huge", frameOf(0xFFFFFFFF, "{}"), std::nullopt},
    };
    for (const auto &c : cases) {
        std::size_t position = 0;
        // A 4096-byte chunk still splits the megabyte bodies over about 256 reads while keeping
        // the case quick.
        const auto body = readMessage(readerOf(c.input, position, 4096));
        // An absent body maps to nullopt, so a refused frame matches a case that expects refusal,
        // and only the body length is compared.
        EXPECT_EQ(body ? std::optional(body->size()) : std::nullopt, c.bodyLength) << c.name;
    }
}

TEST(NativeMessagingHandler, TwoFramesInOneBufferAreReadInOrder)
{
    // The first header announces exactly the 15 bytes of the ping body, so the second frame begins
    // at the very next byte of the same buffer.
    const std::string input = frameOf(15, R"({"type":"ping"})") + frameOf(2, "{}");
    std::size_t position = 0;
    const auto read = readerOf(input, position);
    EXPECT_EQ(readMessage(read), R"({"type":"ping"})");
    EXPECT_EQ(readMessage(read), "{}");
    // Once both frames are taken the reader returns 0, and readMessage reports that as nullopt.
    EXPECT_EQ(readMessage(read), std::nullopt);
}

TEST(NativeMessagingHandler, RepliesToRequests)
{
    TempHome home;
    struct Case {
        std::string body;
        json reply;
    };
    // Only the exact lowercase type is known, and extra fields such as id are ignored. A
    // non-string type, a non-object body, a missing type, truncated JSON, invalid UTF-8 and 5000
    // levels of nesting all get the same format error. A well-formed but unknown type is echoed in
    // its own message.
    const Case cases[] = {
        {R"({"type":"ping","id":7,"extra":{"a":1}})", {{"type", "pong"}, {"version", "0.1.0"}, {"app", "Quorral"}}},
        {R"({"type":"PING"})", {{"type", "error"}, {"message", "Unknown message type: PING"}}},
        {R"({"type":""})", {{"type", "error"}, {"message", "Unknown message type: "}}},
        {R"({"type":7})", {{"type", "error"}, {"message", "Invalid message format"}}},
        {R"([{"type":"ping"}])", {{"type", "error"}, {"message", "Invalid message format"}}},
        {R"("ping")", {{"type", "error"}, {"message", "Invalid message format"}}},
        {R"({"kind":"ping"})", {{"type", "error"}, {"message", "Invalid message format"}}},
        {R"({"type":"ping")", {{"type", "error"}, {"message", "Invalid message format"}}},
        {"{\"type\":\"\xff\"}", {{"type", "error"}, {"message", "Invalid message format"}}},
        {std::string(5000, '[') + std::string(5000, ']'), {{"type", "error"}, {"message", "Invalid message format"}}},
        {R"({"type":"get_api_key"})", {{"type", "error"}, {"message", "No API key configured"}}},
        {R"({"type":"get_settings"})", {{"type", "settings"}, {"incognito_global", false}, {"incognito_sources", json::array()}}},
        {R"({"type":"get_all"})",
         {{"type", "all"}, {"incognito_global", false}, {"incognito_sources", json::array()}, {"version", "0.1.0"}}},
    };
    // The failure note keeps only the first 60 characters of the body, so the 10000-character
    // nesting case stays readable.
    for (const auto &c : cases)
        EXPECT_EQ(handleMessage(c.body, home.path()), c.reply) << c.body.substr(0, 60);
}

TEST(NativeMessagingHandler, KeyAndSettingsAreReadForEveryRequest)
{
    TempHome home;
    // The cache turns the global flag on and lists two sources. These must appear in the get_all
    // reply in place of the defaults seen in RepliesToRequests.
    home.write(".quorral/settings-cache.json",
               R"({"incognito_global": true, "incognito_sources": ["cursor", "codex"], "updated_at": "x"})");
    storeKey(home, "qo_sk_first_key_0000");
    EXPECT_EQ(handleMessage(R"({"type":"get_api_key"})", home.path()),
              (json{{"type", "api_key"}, {"key", "qo_sk_first_key_0000"}}));
    // Replacing the key between requests shows that nothing is held over: get_all carries the
    // newer key. Unlike the keyless get_all case, the reply also gains a key field.
    storeKey(home, "qo_sk_second_key_111");
    const auto all = handleMessage(R"({"type":"get_all"})", home.path());
    EXPECT_EQ(all, (json{{"type", "all"},
                         {"incognito_global", true},
                         {"incognito_sources", {"cursor", "codex"}},
                         {"version", "0.1.0"},
                         {"key", "qo_sk_second_key_111"}}));
}

TEST(NativeMessagingHandler, SettingsCacheReading)
{
    struct Case {
        const char *content;
        bool global;
        std::vector<std::string> sources;
    };
    // The two settings are read separately. A non-boolean global falls back to false while the
    // sources still load. A source list holding any non-string entry, or a sources value that is
    // not an array, gives no sources at all. A top-level array or truncated JSON gives the
    // defaults.
    const Case cases[] = {
        {R"({"incognito_global": true, "incognito_sources": ["a", 3]})", true, {}},
        {R"({"incognito_global": "yes", "incognito_sources": ["a", "b"]})", false, {"a", "b"}},
        {R"({"incognito_global": true, "incognito_sources": "a"})", true, {}},
        {R"([true])", false, {}},
        {R"({"incognito_global": tr)", false, {}},
    };
    for (const auto &c : cases) {
        TempHome home;
        home.write(".quorral/settings-cache.json", c.content);
        const auto settings = readSettingsCache(home.path());
        EXPECT_EQ(settings.incognitoGlobal, c.global) << c.content;
        EXPECT_EQ(settings.incognitoSources, c.sources) << c.content;
    }
    // With no cache file at all, the global setting reads as false.
    TempHome empty;
    EXPECT_FALSE(readSettingsCache(empty.path()).incognitoGlobal);
}

TEST(NativeMessagingHandler, KnownRequestsMarkTheConnection)
{
    TempHome home;
    // An unknown type and a body that is not JSON leave no marker; only a known request such as
    // get_settings writes one.
    handleMessage(R"({"type":"hello"})", home.path());
    handleMessage("not json", home.path());
    EXPECT_FALSE(isExtensionConnected(home.path()));
    handleMessage(R"({"type":"get_settings"})", home.path());
    EXPECT_TRUE(isExtensionConnected(home.path()));
    const auto marker = quorral::io::readWholeFile(home / ".quorral/extension-connected").value();
    // The marker holds a UTC time to the second: a four-digit year, then month, day, T, the time
    // and Z.
    EXPECT_TRUE(std::regex_match(marker, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << marker;
}

TEST(NativeMessagingHandler, EncodedFrameCarriesTheTextLength)
{
    const auto encoded = encodeFrame(json{{"type", "pong"}}).value();
    std::uint32_t length = 0;
    // The 4-byte header is copied in native byte order and must equal the byte count of the
    // compact JSON text that follows it.
    std::memcpy(&length, encoded.data(), 4);
    EXPECT_EQ(encoded.substr(4), R"({"type":"pong"})");
    EXPECT_EQ(length, encoded.size() - 4);
    // A string holding invalid UTF-8 cannot be dumped as JSON, so encodeFrame gives nullopt
    // instead of a frame.
    EXPECT_EQ(encodeFrame(json("\xff invalid")), std::nullopt);
}
