/*
 * Tests LiteCache and the loadLites runtime built on it. A cache maps each log path to its
 * modification time and summary. The file holds the searchable texts, then the entries as JSON,
 * then a NUL and a 20-digit decimal offset of the entries. decode returns nullopt for any file
 * that is not exactly of this form and version. loadLites takes the paths, the previous entries
 * and a parse function. It parses a log again only when its time differs or it has no entry, and
 * returns the summaries in path order together with the entries to save next.
 */
#include "cache/LiteCache.h"
#include "cache/LoaderRuntime.h"
#include "loaders/Loaders.h"

#include "TempHome.h"
#include "io/ReadFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>

using namespace quorral::cache;
using namespace quorral::conversation;
using quorral::test::TempHome;

namespace {

// The fields stress the encoding: a start time needing many digits, a directory with quotes, a
// non-ASCII preview, and a text with a newline, tab, control byte and backslash. All of them must
// come back byte for byte.
ConversationLite sampleLite(std::string id, std::string path)
{
    return ConversationLite{std::move(id), ConversationSource::openclaw, Instant{786000000.123456789}, Instant{786000100.1},
                            "/w \"q\"", std::nullopt, "héllo…", 3, fileURLFromPath(path), "line\none\t\x01 \\ end"};
}

// A cache file's bytes: `texts`, then `entries`, then the trailer saying where they begin.
std::string withTrailer(const std::string &texts, const std::string &entries)
{
    // The offset is left-padded with zeros to 20 digits after a NUL, making the 21-byte trailer.
    // For example, 2 bytes of texts give a NUL, 19 zeros and "2".
    std::string offset = std::to_string(texts.size());
    return texts + entries + '\0' + std::string(20 - offset.size(), '0') + offset;
}

std::string session(const std::string &text)
{
    // The text is pasted in unescaped, so it must not hold quotes or backslashes.
    return R"({"type":"user","uuid":"u","timestamp":"2025-06-12T10:00:00Z","message":{"content":")" + text + "\"}}\n";
}

// Counts the parses of a loadLites run.
struct CountingParse {
    // Atomic so the count stays right if loadLites calls the lambda from several threads.
    std::atomic<int> calls{0};
    ParseConversation function()
    {
        // Captures this, so the CountingParse must outlive every call that uses the returned
        // function.
        return [this](const std::string &path) {
            ++calls;
            return quorral::loaders::ClaudeCodeLoader::loadConversation(path);
        };
    }
};

} // namespace

TEST(LiteCache, RoundTripsTimesExactlyAndEncodesPaths)
{
    TempHome home;
    LiteCacheEntries entries;
    const std::string odd = home.path() + "/my logs/日本.jsonl";
    // The added 1e-7 only survives if the time is written at full precision. The path holds a
    // space and non-ASCII characters.
    entries[odd] = {Instant{786000000.1 + 1e-7}, sampleLite("a", odd)};
    auto branched = sampleLite("b", "/b.jsonl");
    branched.gitBranch = "feature/x";
    branched.source = ConversationSource::doubao;
    // A negative time, a branch and a non-default source must round-trip too.
    entries["/b.jsonl"] = {Instant{-5.5}, branched};

    LiteCache cache(home / "caches/Quorral/lite-cache-v1.json");
    cache.save(entries);
    EXPECT_EQ(cache.load(), entries);
    const auto text = quorral::io::readWholeFile(cache.cacheFile()).value();
    // Keys are the raw path, while fileURL is percent-encoded: the space becomes %20 and each
    // UTF-8 byte becomes %XX.
    EXPECT_NE(text.find("\"" + odd + "\":"), std::string::npos) << "the key is the plain path";
    EXPECT_NE(text.find("my%20logs/%E6%97%A5%E6%9C%AC.jsonl"), std::string::npos);
    // find equal to rfind means gitBranch occurs at most once, in the branched entry only.
    EXPECT_EQ(text.find("gitBranch"), text.rfind("gitBranch")) << "an absent branch is left out";
}

TEST(LiteCache, LoadedTextsStayInTheFileUntilItIsReplaced)
{
    TempHome home;
    LiteCache cache(home / "lite-cache-v1.json");
    const LiteCacheEntries entries{{"/a.jsonl", {Instant{1}, sampleLite("a", "/a.jsonl")}}};
    cache.save(entries);
    const auto loaded = cache.load();
    ASSERT_EQ(loaded, entries);
    const auto &text = loaded.at("/a.jsonl").lite.searchableText;
    // The loaded text keeps the escaped bytes from the file, and str() decodes them on request.
    EXPECT_TRUE(text.isJsonEscaped()) << "kept as the file has it";
    EXPECT_EQ(text.str(), "line\none\t\x01 \\ end");

    // Saving over the file replaces it; what was loaded from the old one is unchanged.
    cache.save({{"/b.jsonl", {Instant{2}, sampleLite("b", "/b.jsonl")}}});
    EXPECT_EQ(text.str(), "line\none\t\x01 \\ end");
    EXPECT_EQ(cache.load().size(), 1u);
    // The loaded entries write their escaped texts back out, and loading again yields the first
    // entries.
    cache.save(loaded); // written out again as kept
    EXPECT_EQ(cache.load(), entries);

    // Escapes written another way are decoded.
    const auto other = LiteCache::decode(withTrailer(
        "", R"({"version":5,"textBytes":0,"entries":{"/c":{"mtime":3,"lite":{"id":"c","source":"cursor","startAt":1,"endAt":2,"cwd":"",)"
            R"("preview":"","messageCount":1,"fileURL":"file:///c","searchableText":"a\/b \u00e9\n\b"}}}})"));
    ASSERT_TRUE(other);
    const auto &decoded = other->at("/c").lite.searchableText;
    EXPECT_FALSE(decoded.isJsonEscaped());
    EXPECT_EQ(decoded, "a/b é\n\b");
}

TEST(LiteCache, TextsOfEverySizeAndFormRoundTrip)
{
    // Empty, small and large texts (the large ones are written from where they lie), kept
    // as themselves or escaped, in one cache: each entry must get its own text back.
    const std::string large = std::string(100u << 10, 'z') + "\n\"end\"";
    // The first 11 bytes are exactly the escaped form of esc"aped plus a newline, which is what
    // /t3 must decode to.
    const auto owner = std::make_shared<const std::string>(R"(esc\"aped\n)" + std::string(200u << 10, 'w'));
    // Plain texts of 0 bytes, a few bytes and over 100 KiB, then escaped views of the shared
    // buffer: a prefix, the whole of it, and an empty one.
    const SharedText texts[] = {
        SharedText(""), SharedText("small \x01"), SharedText(large),
        SharedText::fromJsonEscaped(owner, std::string_view(*owner).substr(0, 11)),
        SharedText::fromJsonEscaped(owner, *owner),
        SharedText::fromJsonEscaped(owner, ""),
    };
    LiteCacheEntries entries;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::string path = "/t" + std::to_string(i) + ".jsonl";
        auto lite = sampleLite("t" + std::to_string(i), path);
        lite.searchableText = texts[i];
        entries[path] = {Instant{static_cast<double>(i)}, lite};
    }
    // And a summary made without its text, which must not come back as one with an empty text.
    auto omitted = sampleLite("none", "/none.jsonl");
    // Both kinds of summary have an empty text, so only textOmitted tells them apart, and the flag
    // must round-trip on its own.
    omitted.searchableText = {};
    omitted.textOmitted = true;
    entries["/none.jsonl"] = {Instant{9}, omitted};
    TempHome home;
    LiteCache cache(home / "lite-cache-v1.json");
    cache.save(entries);
    const auto loaded = cache.load();
    EXPECT_EQ(loaded, entries);
    // Encoding and decoding in memory must agree with save and load through the file.
    EXPECT_EQ(LiteCache::decode(LiteCache::encode(entries)), entries);
    ASSERT_EQ(loaded.size(), std::size(texts) + 1);
    EXPECT_TRUE(loaded.at("/none.jsonl").lite.textOmitted);
    EXPECT_FALSE(loaded.at("/t0.jsonl").lite.textOmitted);
    EXPECT_EQ(loaded.at("/t2.jsonl").lite.searchableText.str(), large);
    EXPECT_EQ(loaded.at("/t3.jsonl").lite.searchableText.str(), "esc\"aped\n");
}

TEST(LiteCache, CacheFileIsReadableByTheUserOnly)
{
    TempHome home;
    const auto path = home.write("caches/Quorral/lite-cache-v1.json", "{}");
    ::chmod(path.c_str(), 0644); // written by an older version
    LiteCache cache(path);
    cache.save({{"/a.jsonl", {Instant{1}, sampleLite("a", "/a.jsonl")}}});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The parent directory does not exist yet: save creates it, and the file gets the same
    // owner-only mode.
    LiteCache fresh(home / "new/lite-cache-v1.json");
    fresh.save({});
    ASSERT_EQ(::stat(fresh.cacheFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LiteCache, AnyDefectDiscardsTheWholeCache)
{
    LiteCacheEntries entries{{"/a.jsonl", {Instant{1}, sampleLite("a", "/a.jsonl")}},
                             {"/b.jsonl", {Instant{2}, sampleLite("b", "/b.jsonl")}}};
    const std::string good = LiteCache::encode(entries);
    ASSERT_EQ(LiteCache::decode(good), entries);
    // Built from LiteCache::version, so the cases follow the current version number.
    const std::string currentVersion = "\"version\":" + std::to_string(LiteCache::version);
    // Replaces the first occurrence only. from must occur in good, because replace at npos throws
    // std::out_of_range.
    const auto replaced = [&](const std::string &from, const std::string &to) {
        std::string copy = good;
        copy.replace(copy.find(from), from.size(), to);
        return copy;
    };
    // The texts come first; the trailer is the last 21 bytes.
    const std::size_t entriesAt = std::stoull(good.substr(good.size() - 20));
    ASSERT_EQ(good.substr(entriesAt, currentVersion.size() + 1), "{" + currentVersion);
    const std::string texts = good.substr(0, entriesAt);
    // The entries end where the trailer of LiteCache::trailerSize bytes begins.
    const std::string entriesJson = good.substr(entriesAt, good.size() - LiteCache::trailerSize - entriesAt);
    // withTrailer must reproduce the encoder's bytes exactly, so the cases built with it differ
    // from good only where intended.
    ASSERT_EQ(withTrailer(texts, entriesJson), good);
    // Keeps everything through the NUL and puts the given digits in place of the offset.
    const auto trailerSaying = [&](std::string digits) { return good.substr(0, good.size() - 20) + digits; };
    // The previous version's layout: the entries, a NUL, then the texts.
    const std::string previousLayout = replaced(currentVersion, "\"version\":3").substr(entriesAt, entriesJson.size()) +
                                       '\0' + texts;
    // Each case is good with one defect, and decode must reject every one. A single bad entry,
    // stray byte or wrong offset discards the whole cache rather than the affected part.
    const std::string cases[] = {
        good.substr(0, good.size() / 2),                        // truncated
        good.substr(0, good.size() - 1),                        // the trailer cut short
        good.substr(0, entriesAt + entriesJson.size()),         // no trailer
        replaced(currentVersion, "\"version\":1"),              // an older version
        replaced(currentVersion, "\"version\":3"),
        replaced(currentVersion, "\"version\":4"),              // before summaries could be kept without texts
        replaced(currentVersion, "\"version\":\"2\""),         // wrong type
        previousLayout,
        replaced("\"source\":\"openclaw\"", "\"source\":\"x\""), // one unknown source
        replaced("\"messageCount\":3", "\"messageCount\":\"3\""),
        replaced("\"mtime\":", "\"mtimes\":"),                  // a missing key
        replaced(",\"preview\":\"héllo…\"", ""),
        good + "{}",                                             // bytes after the trailer
        withTrailer(texts, entriesJson + " {}"),                 // more after the entries
        withTrailer(texts.substr(1), entriesJson),               // texts shorter than counted
        withTrailer(texts + "x", entriesJson),                   // texts longer than counted
        trailerSaying(std::string(20, '0')),                     // the entries said to start elsewhere
        trailerSaying(std::string(19, '0') + "1"),
        trailerSaying("99999999999999999999"),                   // past the end (and past 64 bits)
        trailerSaying(std::string(19, '0') + "x"),               // not a number
        trailerSaying("-" + std::string(19, '0')),
        good.substr(0, good.size() - LiteCache::trailerSize) + "x" + good.substr(good.size() - 20), // no NUL
        replaced(",\"length\":", ",\"length\":1000"),         // a text reaching past the texts
        replaced("{\"at\":", "{\"at\":1000"),                 // a text starting past the texts
        replaced("{\"at\":", "{\"at\":\"0\",\"x\":"),        // wrong type
        replaced("\"textBytes\":", "\"textBytez\":"),
        "[]",
        "",
    };
    for (const auto &text : cases)
        EXPECT_EQ(LiteCache::decode(text), std::nullopt) << text.substr(0, 80);
    // The smallest valid files: the keys may come in any order, here with textBytes last.
    EXPECT_EQ(LiteCache::decode(withTrailer("", R"({"version":5,"entries":{},"textBytes":0})")), LiteCacheEntries{});
    EXPECT_EQ(LiteCache::decode(withTrailer("ab", R"({"version":5,"entries":{},"textBytes":2})")), LiteCacheEntries{})
        << "texts no entry points to are allowed";
    TempHome home;
    // A missing file loads as an empty map.
    EXPECT_TRUE(LiteCache(home / "missing.json").load().empty());
}

TEST(LoaderRuntime, ParsesOnlyWhatChanged)
{
    TempHome home;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back(home.write("p/s" + std::to_string(i) + ".jsonl", session("text " + std::to_string(i))));
    paths.push_back(home.write("p/empty.jsonl", "{}\n"));
    paths.push_back(home.path() + "/p/missing.jsonl");

    CountingParse first;
    // With no prior entries, every path with a modification time is parsed: six sessions plus the
    // "{}" log, seven in all.
    const auto cold = loadLites(paths, {}, first.function(), 2);
    EXPECT_EQ(first.calls, 7) << "the missing file has no modification time";
    EXPECT_EQ(cold.lites.size(), 6u);
    // The "{}" log yields no conversation, so it gets no summary and no entry, and it is parsed
    // again on every run.
    EXPECT_EQ(cold.next.size(), 6u) << "no entry for the log without a conversation";

    CountingParse second;
    // All six entries match their files' times, so their summaries are taken from cold.next.
    const auto warm = loadLites(paths, cold.next, second.function(), 2);
    EXPECT_EQ(second.calls, 1) << "only the log that yields nothing is parsed again";
    EXPECT_EQ(warm.next, cold.next);
    std::set<std::string> coldTexts, warmTexts;
    for (const auto &lite : cold.lites)
        coldTexts.insert(lite.searchableText.str());
    for (const auto &lite : warm.lites)
        warmTexts.insert(lite.searchableText.str());
    EXPECT_EQ(warmTexts, coldTexts);

    // Any change of time triggers a parse, including a move back to an earlier one.
    quorral::test::setModificationTime(paths[2], 1000.5); // earlier, not later
    // A deleted log is no longer listed by the loader's enumeration.
    std::filesystem::remove(paths[4]);
    auto listed = paths;
    listed.erase(listed.begin() + 4);
    CountingParse third;
    // Two parses, for the retimed log and the "{}" log. The deleted path is not listed, so its
    // entry is dropped.
    const auto touched = loadLites(listed, warm.next, third.function(), 2);
    EXPECT_EQ(third.calls, 2);
    EXPECT_EQ(touched.next.size(), 5u);
    EXPECT_FALSE(touched.next.contains(paths[4]));
    EXPECT_EQ(touched.next.at(paths[2]).mtime, Instant::fromUnixSeconds(1000.5));
    EXPECT_EQ(touched.lites.size(), 5u);
}

TEST(LoaderRuntime, SameConversationIdInTwoFilesIsTwoEntries)
{
    TempHome home;
    // Both files carry the same sessionId. Entries are keyed by path, so neither replaces the
    // other.
    const std::string line =
        R"({"type":"user","uuid":"u","sessionId":"same","timestamp":"2025-06-12T10:00:00Z","message":{"content":"x"}})";
    const std::vector<std::string> paths = {home.write("a/x.jsonl", line), home.write("b/x y.jsonl", line)};
    CountingParse parse;
    const auto result = loadLites(paths, {}, parse.function());
    EXPECT_EQ(result.next.size(), 2u);
    EXPECT_EQ(result.next.at(paths[1]).lite.fileURL, fileURLFromPath(paths[1]));
    EXPECT_EQ(result.lites[0].id, "same");
}

TEST(LoaderRuntime, NewSummariesComeInTheOrderOfThePathsWhateverTheirSizes)
{
    // Larger logs are parsed first; the summaries must not come out in that order (two
    // sessions with the same start would then change places between runs).
    TempHome home;
    std::vector<std::string> paths;
    // Sizes grow with i (1, 3001, … 21001 characters), so a largest-first parse order is the
    // reverse of the path order.
    for (int i = 0; i < 8; ++i)
        paths.push_back(home.write("p/s" + std::to_string(i) + ".jsonl",
                                   session(std::string(static_cast<std::size_t>(1 + i * 3000), 'a' + static_cast<char>(i)))));
    CountingParse parse;
    const auto result = loadLites(paths, {}, parse.function(), 2);
    ASSERT_EQ(result.lites.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(result.lites[i].fileURL, fileURLFromPath(paths[i])) << i;
    // parsed counts the logs parsed in this run: here all eight.
    EXPECT_EQ(result.parsed, paths.size());
}

// A summary kept without its text serves lists without texts only; a load that needs the
// texts parses its log again, and the cache keeps whichever summary is the newest.
TEST(LoaderRuntime, SummariesWithoutTextsServeOnlyLoadsWithoutTexts)
{
    TempHome home;
    const std::string directory = home.path() + "/projects";
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(home.write("projects/p/s" + std::to_string(i) + ".jsonl", session("text " + std::to_string(i))));
    // Runs the loader over the directory with the given prior entries, an empty placement and the
    // chosen text mode.
    const auto load = [&](const LiteCacheEntries &prior, SummaryTexts texts) {
        return quorral::loaders::ClaudeCodeLoader::loadAllLite(directory, prior, {}, texts);
    };
    const auto textsOf = [](const LoadLitesResult &result) {
        std::set<std::string> texts;
        for (const auto &lite : result.lites)
            texts.insert(lite.textOmitted ? "(omitted)" : lite.searchableText.str());
        return texts;
    };

    const auto list = load({}, SummaryTexts::omitted);
    EXPECT_EQ(list.parsed, 3u);
    EXPECT_EQ(textsOf(list), std::set<std::string>{"(omitted)"});
    // A second list-only run reuses the entries without texts and parses nothing.
    EXPECT_EQ(load(list.next, SummaryTexts::omitted).parsed, 0u);

    const auto searched = load(list.next, SummaryTexts::kept);
    EXPECT_EQ(searched.parsed, 3u) << "a summary without its text cannot be searched";
    EXPECT_EQ(textsOf(searched), (std::set<std::string>{"text 0", "text 1", "text 2"}));
    const auto listedAgain = load(searched.next, SummaryTexts::omitted);
    EXPECT_EQ(listedAgain.parsed, 0u) << "a summary with its text serves a list too";
    EXPECT_EQ(listedAgain.lites, searched.lites);

    quorral::test::setModificationTime(paths[1], 1000.5);
    // Only the retimed log is parsed. Since this run omits texts, its new entry has none, while
    // the other two keep theirs.
    const auto touched = load(searched.next, SummaryTexts::omitted);
    EXPECT_EQ(touched.parsed, 1u);
    EXPECT_TRUE(touched.next.at(paths[1]).lite.textOmitted);
    EXPECT_FALSE(touched.next.at(paths[0]).lite.textOmitted);
    // Both kinds go through the cache file as they are.
    LiteCache cache(home / "lite-cache-v1.json");
    cache.save(touched.next);
    EXPECT_EQ(cache.load(), touched.next);
}

TEST(RoundTripDecimal, ShortestWithFraction)
{
    // A whole number still gets ".0". The third check needs only that parsing the string gives
    // back the same double.
    EXPECT_EQ(roundTripDecimal(1700000000), "1700000000.0");
    EXPECT_EQ(roundTripDecimal(1733820000.25), "1733820000.25");
    const double odd = 1733820000.123456789;
    EXPECT_EQ(std::stod(roundTripDecimal(odd)), odd);
}
