/*
 * Checks decodeBody on the API response records. A good body fills the required fields, leaves
 * null or absent optional ones empty and skips unknown keys. A bad body throws DecodeError, and
 * its message names the field and what is wrong with it.
 */
#include "api/Records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quorral::api;
using testing::HasSubstr;

TEST(Records, RequiredAndOptionalFields)
{
    // "unknown" is not a StatsResponse field, yet the decode succeeds, so extra keys are ignored
    // rather than rejected.
    const auto stats = decodeBody<StatsResponse>(
        R"({"total_memories":3,"total_conversations":2,"tokens_saved":10,"saved_usd":1,"optimize_calls":0,
            "ingest_calls":5,"today":{"recalls":1,"ingests":2,"new_memories":3},"unknown":[1]})");
    EXPECT_EQ(stats.totalMemories, 3);
    EXPECT_DOUBLE_EQ(stats.savedUSD, 1.0); // a number may be written without a fraction
    ASSERT_TRUE(stats.today);
    EXPECT_EQ(stats.today->newMemories, 3);

    // A null incognito_global decodes like an absent one, to an empty optional.
    const auto settings = decodeBody<SettingsResponse>(R"({"incognito_global":null,"incognito_sources":["cursor"]})");
    EXPECT_FALSE(settings.incognitoGlobal);
    EXPECT_EQ(settings.incognitoSources, std::vector<std::string>{"cursor"});

    const auto verify = decodeBody<DeviceVerifyResponse>(R"({"status":"granted","api_key":"qo_sk_x"})");
    EXPECT_EQ(verify.apiKey, "qo_sk_x");
}

TEST(Records, DecodeFailuresNameTheField)
{
    // Each body is paired with a fragment that the DecodeError message must contain. They show
    // that a null counts as missing and that a fraction is refused where an integer is required.
    struct Case {
        const char *body;
        const char *message;
    } cases[] = {
        {"", "not valid JSON"},
        {"[1]", "not a JSON object"},
        {R"({"files_queued":1})", "\"accepted\" is missing"},
        {R"({"accepted":null})", "\"accepted\" is missing"},
        {R"({"accepted":"yes"})", "\"accepted\" is not a boolean"},
        {R"({"accepted":true,"files_queued":1.5})", "\"files_queued\" is not an integer"},
    };
    for (const auto &c : cases) {
        try {
            decodeBody<ImportResponse>(c.body);
            // Reached only if a bad body was accepted.
            ADD_FAILURE() << "decoded " << c.body;
        } catch (const DecodeError &error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.body;
        }
    }
    // 600.0 is refused as an integer even though its fraction is zero. One bad array element, or
    // one missing required field, fails the whole record.
    EXPECT_THROW(decodeBody<DeviceLoginResponse>(R"({"device_code":"d","login_url":"u","expires_in":600.0})"), DecodeError);
    EXPECT_THROW(decodeBody<SettingsResponse>(R"({"incognito_sources":["a",1]})"), DecodeError);
    EXPECT_THROW(decodeBody<StatsResponse>(R"({"total_memories":3})"), DecodeError);
}

TEST(Records, AMemoryPageDecodesEveryMemoryOrNone)
{
    const auto page = decodeBody<MemoryPage>(
        R"({"memories":[{"id":7,"source":"manual","path":null,"context_tag":null,"preview":"hi","characters":2,
            "created_at":"2026-12-11T18:00:00Z"},{"id":6,"source":"cursor","path":"/a","context_tag":"app","preview":"x",
            "characters":900,"created_at":"2026-12-11T17:00:00Z"}],"total":12,"page":2,"per_page":2})");
    ASSERT_EQ(page.memories.size(), 2u);
    EXPECT_EQ(page.memories[0].path, std::nullopt);
    EXPECT_EQ(page.memories[1].path, "/a");
    EXPECT_EQ(page.memories[1].contextTag, "app");
    EXPECT_EQ(page.total, 12);
    EXPECT_EQ(page.perPage, 2);
    // One bad memory fails the page, naming the memory's field.
    try {
        decodeBody<MemoryPage>(R"({"memories":[{"id":"7","source":"s","preview":"","characters":0,"created_at":""}],
                                   "total":1,"page":1,"per_page":50})");
        ADD_FAILURE() << "decoded a string id";
    } catch (const DecodeError &error) {
        // The message is prefixed with the nested record's name, so a fault inside the memories
        // array is told apart from one in the page.
        EXPECT_THAT(error.what(), HasSubstr("MemoryRecord: \"id\" is not an integer"));
    }
    EXPECT_THROW(decodeBody<MemoryPage>(R"({"memories":{},"total":1,"page":1,"per_page":50})"), DecodeError);
    EXPECT_EQ(decodeBody<ForgetResponse>(R"({"deleted":3})").deleted, 3);
}
