/*
 * Tests LiteCacheWriter, which writes JSON-escaped texts into a temporary cache file as they are
 * placed. commit adds the entries and the trailer and renames the temporary file onto the cache
 * path. Placed texts stay readable before and after a commit, without one, and after the writer is
 * gone. Where nothing can be written, placed texts are kept in memory and commit returns false.
 * The helpers build many-piece texts and read the entries' offset back from a file.
 */
#include "cache/LiteCacheWriter.h"

#include "TempHome.h"
#include "io/ReadFile.h"
#include "loaders/Loaders.h"
#include "store/ConversationStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace quorral::cache;
using namespace quorral::conversation;
using quorral::test::TempHome;

namespace {

ConversationLite writerLite(const std::string &id, SharedText text)
{
    return ConversationLite{id, ConversationSource::claudeCode, Instant{1}, Instant{2}, "/w", std::nullopt, "p", 1,
                            fileURLFromPath("/" + id), std::move(text)};
}

// A text in many pieces: more than one vector write holds, tiny and large ones mixed.
std::vector<std::string> piecesOf(int seed)
{
    // Seven hundred pieces: those at i = 7, 257 and 507 are 100 KiB runs of one letter. The rest
    // are short, like 3\n12 with a literal backslash, so the joined text is valid escaped JSON
    // that differs by seed.
    std::vector<std::string> pieces;
    for (int i = 0; i < 700; ++i)
        pieces.push_back(i % 250 == 7 ? std::string(100u << 10, static_cast<char>('a' + (seed + i) % 26))
                                      : std::to_string(seed) + "\\n" + std::to_string(i));
    return pieces;
}

std::string joinedPieces(const std::vector<std::string> &pieces)
{
    std::string text;
    for (const auto &piece : pieces)
        text += piece;
    return text;
}

SharedText placeAll(LiteCacheWriter &writer, const std::vector<std::string> &pieces)
{
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    // The total size is passed along with the views of the pieces.
    return writer.place(views, joinedPieces(pieces).size());
}

// Where the entries begin: the texts before them are every byte the file holds for texts.
std::uint64_t entriesOffsetOf(const std::string &file)
{
    // The last 20 bytes hold the offset of the entries. Since texts come first, it is also the
    // count of text bytes in the file.
    const auto bytes = quorral::io::readWholeFile(file).value();
    return std::stoull(bytes.substr(bytes.size() - 20));
}

} // namespace

TEST(LiteCacheWriter, TextsPlacedFromSeveralThreadsAreWrittenOnceAndReadFromTheFile)
{
    TempHome home;
    const std::string file = home / "cache/Quorral/lite-cache-v1.json";
    LiteCacheWriter writer(file);
    // The temporary file is created only when the first text is placed.
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp")) << "nothing is created before the first text";
    constexpr int perThread = 6;
    std::vector<SharedText> placed(2 * perThread);
    {
        // A second thread places texts alongside the main one. The jthread joins at the end of the
        // block, so every placement has finished before the checks.
        std::jthread other([&] {
            for (int i = 0; i < perThread; ++i)
                placed[perThread + i] = placeAll(writer, piecesOf(perThread + i));
        });
        for (int i = 0; i < perThread; ++i)
            placed[i] = placeAll(writer, piecesOf(i));
    }
    LiteCacheEntries entries;
    std::uint64_t placedBytes = 0;
    for (int i = 0; i < 2 * perThread; ++i) {
        EXPECT_TRUE(placed[i].isJsonEscaped());
        // Each text's stored bytes must equal its joined pieces, whatever the interleaving between
        // the threads.
        EXPECT_EQ(placed[i].stored(), joinedPieces(piecesOf(i))) << "text " << i;
        placedBytes += placed[i].stored().size();
        entries["/" + std::to_string(i)] = {Instant{static_cast<double>(i)}, writerLite(std::to_string(i), placed[i])};
    }
    entries["/empty"] = {Instant{9}, writerLite("empty", writer.place({}, 0))};
    // textBytes counts exactly the placed bytes, and the empty placement adds none.
    EXPECT_EQ(writer.textBytes(), placedBytes);

    ASSERT_TRUE(writer.commit(entries));
    // The commit reuses the texts already in the file, so the entries start right after them.
    EXPECT_EQ(entriesOffsetOf(file), placedBytes) << "the placed texts are not written a second time";
    EXPECT_EQ(LiteCache(file).load(), entries);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Space set aside ahead of the writes is given back: the file holds no more blocks
    // than its bytes need (and a few for the file system's bookkeeping).
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The allocated bytes (st_blocks × 512) must not exceed the size rounded up to 4 KiB plus 64
    // KiB of slack.
    EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, (size + 4095) / 4096 * 4096 + (64u << 10));
    EXPECT_EQ(placed[3].stored(), joinedPieces(piecesOf(3))) << "still readable from the renamed file";
}

TEST(LiteCacheWriter, TheCommitAddsTheTextsKeptElsewhere)
{
    TempHome home;
    const std::string file = home / "lite-cache-v1.json";
    const LiteCache cache(file);
    // About 200 KiB of escaped text ending in an escaped quote, held only in memory.
    const auto large = std::make_shared<const std::string>(std::string(200u << 10, 'L') + "\\\"");
    cache.save({{"/old-small", {Instant{1}, writerLite("old-small", SharedText("old \"text\"\n"))}},
                {"/old-large", {Instant{2}, writerLite("old-large", SharedText::fromJsonEscaped(large, *large))}}});
    const auto previous = cache.load();
    ASSERT_EQ(previous.size(), 2u);

    LiteCacheWriter writer(file);
    const std::vector<std::string> pieces = {"new ", "\\u00e9", " text"};
    // These texts lie in the old cache file that the commit replaces, so the commit must copy them
    // into the new file.
    LiteCacheEntries entries = previous; // texts in the previous file's mapping
    entries["/placed"] = {Instant{3}, writerLite("placed", placeAll(writer, pieces))};
    entries["/plain"] = {Instant{4}, writerLite("plain", SharedText("plain \x01\n\"é\""))};
    entries["/in-memory-large"] = {Instant{5}, writerLite("in-memory-large", SharedText::fromJsonEscaped(large, *large))};
    ASSERT_TRUE(writer.commit(entries));

    const auto loaded = cache.load();
    EXPECT_EQ(loaded, entries);
    EXPECT_EQ(loaded.at("/plain").lite.searchableText.str(), "plain \x01\n\"é\"");
    EXPECT_EQ(loaded.at("/placed").lite.searchableText.str(), "new é text");
    EXPECT_EQ(previous.at("/old-small").lite.searchableText.str(), "old \"text\"\n") << "the replaced file stays mapped";
    // A second commit fails once the first has succeeded.
    EXPECT_FALSE(writer.commit(entries)) << "once only";
}

TEST(LiteCacheWriter, WithoutACommitTheCacheIsUntouchedAndTheTextsStayReadable)
{
    TempHome home;
    const std::string file = home / "lite-cache-v1.json";
    // An existing cache, to check that a writer without a commit leaves it byte for byte.
    LiteCache(file).save({});
    const auto before = quorral::io::readWholeFile(file).value();
    SharedText text;
    {
        LiteCacheWriter writer(file);
        text = placeAll(writer, piecesOf(1));
    }
    // Only the cache remains in the directory: destroying the writer removed its temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), std::filesystem::directory_iterator()), 1)
        << "the temporary file goes with the writer";
    EXPECT_EQ(quorral::io::readWholeFile(file).value(), before);
    EXPECT_EQ(text.stored(), joinedPieces(piecesOf(1)));
}

TEST(LiteCacheWriter, WhereTheFileCannotBeWrittenTheTextsAreKeptInMemory)
{
    TempHome home;
    // Two targets the writer cannot use: a cache file of mode 0400, and a path whose parent is a
    // regular file.
    const std::string readOnly = home.write("read-only/lite-cache-v1.json", "kept");
    ::chmod(readOnly.c_str(), 0400);
    home.write("a-file", "x");
    const std::string cases[] = {readOnly, home / "a-file/lite-cache-v1.json"};
    for (const auto &file : cases) {
        LiteCacheWriter writer(file);
        const auto text = placeAll(writer, piecesOf(2));
        // Placing still succeeds, with the text held in memory in its escaped form.
        EXPECT_EQ(text.stored(), joinedPieces(piecesOf(2))) << file;
        EXPECT_TRUE(text.isJsonEscaped());
        EXPECT_FALSE(writer.commit({{"/a", {Instant{1}, writerLite("a", text)}}})) << file;
        EXPECT_FALSE(std::filesystem::exists(file + ".tmp")) << file;
    }
    EXPECT_EQ(quorral::io::readWholeFile(readOnly).value(), "kept");
}

// A cache of another version, or cut short, is read as no cache at all: every log is parsed
// again and the file rewritten in the current form; an intact one is used as it is.
TEST(LiteCacheWriter, AnOlderOrBrokenCacheIsRebuilt)
{
    TempHome home;
    const std::string log = home.write(
        "projects/p/s.jsonl",
        R"({"type":"user","uuid":"u","sessionId":"s","timestamp":"2025-06-12T10:00:00Z","message":{"content":"from the log"}})");
    // The log's time is set to the exact instant stored in the cached entry, so the intact cache
    // is a hit.
    quorral::test::setModificationTime(log, 1700000000);
    const std::string file = home / "cache/lite-cache-v1.json";
    // The same log summarised differently, with the log's exact time: a hit if accepted.
    auto cachedLite = writerLite("s", SharedText("from the cache"));
    cachedLite.preview = "from the cache";
    cachedLite.fileURL = fileURLFromPath(log);
    const LiteCacheEntries cached{{log, {Instant::fromUnixSeconds(1700000000), cachedLite}}};
    const std::string current = LiteCache::encode(cached);
    // The entries span from the offset in the last 20 bytes up to the trailer.
    const std::string entriesJson =
        current.substr(std::stoull(current.substr(current.size() - 20)), current.size() - LiteCache::trailerSize -
                                                                              std::stoull(current.substr(current.size() - 20)));
    const std::string version = "\"version\":" + std::to_string(LiteCache::version);
    std::string older = entriesJson;
    older.replace(older.find(version), version.size(), "\"version\":3");
    // The previous layout: the entries with version 3, a NUL, then the texts.
    older = older + '\0' + current.substr(0, current.size() - LiteCache::trailerSize - entriesJson.size());

    const struct {
        std::string bytes;
        std::string preview;
    } cases[] = {
        {current, "from the cache"},
        {older, "from the log"},
        {current.substr(0, current.size() - 1), "from the log"},
    };
    for (const auto &[bytes, preview] : cases) {
        home.write("cache/lite-cache-v1.json", bytes);
        // Only the first log root is set. A rejected cache makes the store parse the log and
        // rewrite the file.
        const auto lites = quorral::store::loadAllSummaries(quorral::store::LogRoots{home / "projects", {}, {}, {}, {}}, file);
        ASSERT_EQ(lites.size(), 1u);
        EXPECT_EQ(lites[0].preview, preview);
        const auto reread = LiteCache(file).load();
        ASSERT_EQ(reread.size(), 1u) << "the file is of the current version afterwards";
        EXPECT_EQ(reread.at(log).lite.preview, preview);
        // In each case the preview string is also the searchable text, since the log content and
        // the cached text were both set to it.
        EXPECT_EQ(reread.at(log).lite.searchableText.str(), preview);
    }
}

// Summaries whose texts go into the file as they are made equal those made in memory, for
// the real logs of every tool that places them.
TEST(LiteCacheWriter, PlacedSummariesOfRealLogsEqualThoseMadeInMemory)
{
    using LoadAllLite = LoadLitesResult (*)(const std::string &, const LiteCacheEntries &, const PlaceText &,
                                            quorral::conversation::SummaryTexts);
    const std::string fixtures = quorral::test::fixturesDirectory();
    TempHome home;
    // OpenClaw's logs are looked for in "sessions" folders.
    std::filesystem::create_directories(home / "agents/a/sessions");
    std::filesystem::copy_file(fixtures + "/openclaw/agentsview__pi_session.jsonl", home / "agents/a/sessions/pi.jsonl");
    const struct {
        std::string directory;
        LoadAllLite loadAllLite;
    } tools[] = {
        {fixtures + "/claude-code", quorral::loaders::ClaudeCodeLoader::loadAllLite},
        {fixtures + "/cursor", quorral::loaders::CursorLoader::loadAllLite},
        {home / "agents", quorral::loaders::OpenClawLoader::loadAllLite},
    };
    LiteCacheWriter writer(home / "lite-cache-v1.json");
    for (const auto &tool : tools) {
        // The same loader runs twice, once keeping texts in memory and once placing them through
        // the writer, and the two sets of entries must compare equal.
        const auto inMemory = tool.loadAllLite(tool.directory, {}, {}, quorral::conversation::SummaryTexts::kept);
        const auto placed =
            tool.loadAllLite(tool.directory, {}, writer.placement(), quorral::conversation::SummaryTexts::kept);
        ASSERT_FALSE(inMemory.next.empty()) << tool.directory;
        EXPECT_EQ(placed.next, inMemory.next) << tool.directory;
    }
    EXPECT_GT(writer.textBytes(), 0u) << "the texts went into the file";
}

// Two processes building the same cache at once (the browser and the command line, both cold)
// each commit a whole file of their own: the cache is the last one's, intact, and nothing
// temporary is left.
TEST(LiteCacheWriter, TwoWritersAtOnceEachCommitAWholeFile)
{
    TempHome home;
    const std::string file = home / "lite-cache-v1.json";
    // Two writers for one cache path exist at the same time, each with texts placed before either
    // commits.
    auto first = std::make_unique<LiteCacheWriter>(file);
    auto second = std::make_unique<LiteCacheWriter>(file);
    const SharedText firstText = placeAll(*first, piecesOf(3));
    const SharedText secondText = placeAll(*second, piecesOf(4));
    ASSERT_TRUE(first->commit({{"/a", {Instant{1}, writerLite("a", firstText)}}}));
    EXPECT_EQ(LiteCache(file).load().at("/a").lite.searchableText.stored(), joinedPieces(piecesOf(3)));
    ASSERT_TRUE(second->commit({{"/b", {Instant{1}, writerLite("b", secondText)}}}));
    first.reset();
    second.reset();
    const auto loaded = LiteCache(file).load();
    // The second commit replaces the whole file: /a is gone, not merged in.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.at("/b").lite.searchableText.stored(), joinedPieces(piecesOf(4)));
    // A single directory entry remains, so no temporary file outlives the writers.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), std::filesystem::directory_iterator()), 1);
}
