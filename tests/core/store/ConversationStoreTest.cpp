/*
 * Tests the conversation store by replacing everything it depends on. The two task queues only
 * collect tasks in deques, so each test decides when background work and the hand-back to the
 * owning thread run. A fixed clock and a fixed-offset calendar make the time filters repeatable. A
 * fake detail loader records each path it is asked for and returns nothing for paths containing
 * "gone". The tests cover defaults, time, source and text filters, case folding in search keys for
 * plain and JSON-escaped texts, large-text search, stale detail loads, selection edge cases, and
 * loading real logs through the cache file.
 */
#include "store/ConversationStore.h"

#include "TempHome.h"
#include "cache/LiteCache.h"
#include "io/ReadFile.h"
#include "text/JsonString.h"
#include "text/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace quorral::conversation;
using namespace quorral::store;
using quorral::test::TempHome;

namespace {

// Both queues are run by hand, so every interleaving can be replayed.
struct Queues {
    // Tasks handed to runInBackground and postToOwner, kept in arrival order until a test drains
    // them.
    std::deque<ConversationStore::Task> background, owner;
    // Runs queued background tasks first to last. It loops until the deque is empty, so tasks
    // queued while draining also run here.
    void runBackground()
    {
        while (!background.empty()) {
            // The task is moved out and popped before it runs, so the deque element is gone by the
            // time the task can queue more work.
            auto task = std::move(background.front());
            background.pop_front();
            task();
        }
    }
    // Same draining loop for tasks posted back to the owner. Tests can reorder this deque first to
    // replay another completion order.
    void runOwner()
    {
        while (!owner.empty()) {
            auto task = std::move(owner.front());
            owner.pop_front();
            task();
        }
    }
};

// Serves as the store's clock and as the end time of every summary, so an "hours ago" offset
// always lands on the same calendar day.
const Instant now = Instant::fromUnixSeconds(1796810400); // 2026-12-09 10:00 UTC

// Builds a summary that starts hoursAgo before now and ends at now. For example, 30 hours gives a
// start 108000 seconds before now. Its log path is /logs/<id>.jsonl.
ConversationLite lite(std::string id, ConversationSource source, double hoursAgo, std::string text)
{
    ConversationLite summary;
    summary.id = std::move(id);
    summary.source = source;
    summary.startAt = Instant{now.secondsSince2001 - hoursAgo * 3600};
    summary.endAt = now;
    // The file name's stem equals the id. The fake loader turns that stem back into the detail's
    // id, which is how tests tell which load was installed.
    summary.fileURL = fileURLFromPath("/logs/" + summary.id + ".jsonl");
    summary.searchableText = std::move(text);
    return summary;
}

// Keeps list order, so comparing two of these vectors also checks the order of the results.
std::vector<std::string> ids(const std::vector<ConversationLite> &lites)
{
    std::vector<std::string> result;
    for (const auto &l : lites)
        result.push_back(l.id);
    return result;
}

struct StoreFixture : ::testing::Test {
    Queues queues;
    // Every path passed to loadDetail, in call order. Tests compare its size before and after a
    // step to prove that no load was started.
    std::vector<std::string> detailLoads;
    // Nothing runs on its own: both task callbacks only append to the queues. The cache file is
    // left empty, and the clock always returns the fixed instant.
    ConversationStore store{ConversationStore::Dependencies{
        .postToOwner = [this](ConversationStore::Task task) { queues.owner.push_back(std::move(task)); },
        .runInBackground = [this](ConversationStore::Task task) { queues.background.push_back(std::move(task)); },
        .calendar = UserCalendar::fixedOffset(0, 2),
        .now = [] { return now; },
        .cacheFile = {},
        .loadDetail =
            [this](ConversationSource, const std::string &path) -> std::optional<Conversation> {
            detailLoads.push_back(path);
            // Stands in for a log that vanished after its summary was made. The store gets no
            // detail for it.
            if (path.find("gone") != std::string::npos)
                return std::nullopt;
            Conversation c;
            c.id = std::filesystem::path(path).stem().string();
            return c;
        },
    }};

    void SetUp() override
    {
        // Four summaries in list order. "a" is 1 hour old, "gone" 2 hours, "b" 30 hours and "c"
        // 960 hours (40 days). Their texts mix upper case, ß and an embedded newline for the
        // search cases.
        store.setAll({lite("a", ConversationSource::claudeCode, 1, "Fix the LOGIN bug"),
                      lite("b", ConversationSource::cursor, 30, "rename the Straße helper"),
                      lite("c", ConversationSource::openclaw, 24 * 40, "login page\nand more"),
                      lite("gone", ConversationSource::claudeCode, 2, "deleted since")});
    }
};

} // namespace

// A store built with only postToOwner supplied starts with filters that hide nothing. The time
// filter is "all", all five listed sources are selected, the query is empty and no load is
// running.
TEST(ConversationStoreDefaults, NewStore)
{
    ConversationStore::Dependencies dependencies;
    dependencies.postToOwner = [](ConversationStore::Task) {};
    ConversationStore store(std::move(dependencies));
    EXPECT_EQ(store.timeFilter(), TimeFilter::all);
    EXPECT_EQ(store.sourceFilter(), (std::set{ConversationSource::claudeCode, ConversationSource::cursor,
                                              ConversationSource::openclaw, ConversationSource::codex,
                                              ConversationSource::geminiCli}));
    EXPECT_TRUE(store.searchQuery().empty() && store.allConversations().empty() && store.filteredConversations().empty());
    EXPECT_FALSE(store.isLoading() || store.isLoadingDetail());
}

TEST_F(StoreFixture, SearchAfterReplacingTheSummariesUsesTheNewTexts)
{
    // The search keys are made by the first search; summaries installed later must not be
    // searched with the keys of the earlier ones.
    store.setSearchQuery("straße");
    EXPECT_EQ(ids(store.filteredConversations()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(store.textsWithNonAsciiCase(), 0u) << "ß is its own lower case";
    // "y" has upper-case letters beyond ASCII and "z" has the Kelvin sign, so two of the three new
    // texts count as needing non-ASCII case handling. The query "straße" is still active from
    // above.
    store.setAll({lite("x", ConversationSource::claudeCode, 1, "plain ascii"),
                  lite("y", ConversationSource::cursor, 2, "ÉCOLE STRAẞE"),
                  lite("z", ConversationSource::cursor, 3, "KELVIN \u212A sign")});
    EXPECT_EQ(ids(store.filteredConversations()), (std::vector<std::string>{"y"})) << "ẞ lower-cases to ß";
    EXPECT_EQ(store.textsWithNonAsciiCase(), 2u);
    store.setSearchQuery("kelvin k");
    EXPECT_EQ(ids(store.filteredConversations()), (std::vector<std::string>{"z"})) << "the Kelvin sign lower-cases to k";
    // An empty list resets the non-ASCII count to zero and leaves the active query with nothing to
    // match.
    store.setAll({});
    EXPECT_EQ(store.textsWithNonAsciiCase(), 0u);
    EXPECT_TRUE(store.filteredConversations().empty());
}

TEST_F(StoreFixture, FiltersAndSearch)
{
    // With no query and permissive filters, the result is the whole list in the order setAll
    // received it.
    EXPECT_EQ(ids(store.filteredConversations()), (std::vector<std::string>{"a", "b", "c", "gone"}));
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // Each query stands alone. Whitespace-only means no filter. Ends are trimmed but inner spaces
    // are literal, so a double space finds nothing. "STRASSE" does not match ß, which shows that
    // no full case folding takes place. A newline in the query matches the newline in "c".
    const Case cases[] = {
        {"   \n", {"a", "b", "c", "gone"}},
        {"LOGIN", {"a", "c"}},
        {"  login bug ", {"a"}},
        {"login  bug", {}},
        {"STRASSE", {}},
        {"straße", {"b"}},
        {"STRAßE", {"b"}},
        {"page\nand", {"c"}},
    };
    for (const auto &c : cases) {
        store.setSearchQuery(c.query);
        EXPECT_EQ(ids(store.filteredConversations()), c.ids) << c.query;
    }
    // The query is cleared before the time filters are checked. "today" keeps the 1- and 2-hour
    // summaries. "thisMonth" adds "b" (30 h) but not "c" (40 days).
    store.setSearchQuery("");
    store.setTimeFilter(TimeFilter::today);
    EXPECT_EQ(ids(store.filteredConversations()), (std::vector<std::string>{"a", "gone"})) << "b started yesterday";
    store.setTimeFilter(TimeFilter::thisMonth);
    EXPECT_EQ(ids(store.filteredConversations()), (std::vector<std::string>{"a", "b", "gone"}));
    // An empty source set hides everything. So does a set whose only source is used by none of the
    // four summaries.
    store.setSourceFilter({});
    EXPECT_TRUE(store.filteredConversations().empty());
    store.setSourceFilter({ConversationSource::vscodeCopilot});
    EXPECT_TRUE(store.filteredConversations().empty());
}

TEST(TextSearch, SameAsSearchingTheLowerCasedText)
{
    // Texts whose letters beyond ASCII change case take the character-by-character path;
    // each text is also searched in its JSON-escaped form, where escapes must not match
    // as the letters and digits they are written with.
    const std::string texts[] = {"plain ascii Text", "ΣΟΦΙΑ and Ünïcode", "Temperature 5 \u212A (Kelvin)",
                                 "İstanbul", "mixed: Äpfel, straße, ΣΊΣΥΦΟΣ", "Café CRÈME brûlée", "日本語のテキスト 👍🏽",
                                 "cut \xff\xfe bytes", "line\none \"quoted\"\tTab \\n \\\\u0001 \x01\x1f end",
                                 "Ü\nNote\\\"u0041\\", "path C:\\Users\\NU\\t\r\n", "a\nb\x01" "c\x1F\"d", "日本Über \"🚀 RÉsumé\""};
    const std::string queries[] = {"text", "σοφια", "ünï", "k (kel", "5 k", "i̇s", "istanbul", "äpfel, s", "σίσυφοσ",
                                   "テキスト", "👍🏽", "\xff", "x", "and ü", "zz", "crème br", "è", "ème", "ÄPFEL, STRASSE",
                                   "café c", "n", "none", "e\no", "\"", "\\", "\\n", "\\\\", "u0001", "001", "\x01",
                                   "\x1f e", "t", "\tt", "ü\nn", "\\\"u", "u0041", "\\u", "\\nu", "\r\n", "\\t", "b\\u", "01c", "1fd", "\\\"d", "nb", "本über", "本ÜBER \"🚀 ré", " \"🚀 résumé", "🚀"};
    // Each text is searched twice: as a plain SharedText, and as a SharedText wrapping its
    // JSON-escaped form. The escaped one must decode back to the same string before any search is
    // trusted.
    for (const auto &text : texts) {
        const SharedText plain(text);
        const auto escapedText = std::make_shared<const std::string>(quorral::text::jsonEscaped(text));
        const auto escaped = SharedText::fromJsonEscaped(escapedText, *escapedText);
        ASSERT_EQ(escaped.str(), text);
        // The reference answer is a byte search in the fully lower-cased text.
        const std::string lowered = quorral::text::toLower(text);
        for (const auto &q : queries) {
            const auto compiled = SearchQueries::of(quorral::text::toLower(q));
            // The oracle searches for compiled.plain.lowered, so any trimming SearchQueries::of
            // does is applied to the expected result too.
            const bool expected = lowered.find(compiled.plain.lowered) != std::string::npos;
            // Both key kinds must agree with the oracle for every text and query. Queries such as
            // "u0001" or "\\n" match only where the decoded text really contains them, never
            // through the escape sequences of the JSON form.
            EXPECT_EQ(SearchKey::of(plain).matches(plain, compiled), expected) << text << " / " << q;
            EXPECT_EQ(SearchKey::of(escaped).matches(escaped, compiled), expected) << "escaped: " << text << " / " << q;
        }
    }
}

TEST_F(StoreFixture, LargeTextsAreSearchedInParallelWithTheSameResult)
{
    // Forty texts of 400000 'x' each. Only those with i divisible by 3 end in "Needle": 0, 3, …,
    // 39, which is 14 of them. Because hoursAgo is i, the list order is n0 to n39.
    std::vector<ConversationLite> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(lite("n" + std::to_string(i), ConversationSource::claudeCode, i,
                            std::string(400000, 'x') + (i % 3 == 0 ? "Needle" : "nothing")));
    store.setAll(many);
    store.setSearchQuery("needle");
    const auto found = ids(store.filteredConversations());
    EXPECT_EQ(found.size(), 14u);
    // Compares the numeric suffixes. A plain string sort would put "n12" before "n3".
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
        return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
    })) << "results keep the list's order";
}

TEST_F(StoreFixture, EveryCompletionOrderOfTwoDetailLoadsShowsTheLastSelection)
{
    // Runs once with the loads finishing in selection order and once reversed.
    for (const bool firstFinishesFirst : {true, false}) {
        // Clears the selection first so that on the second pass "a" is not already shown and a
        // fresh load starts.
        store.setSelectedConversationId(std::nullopt);
        store.setSelectedConversationId("a");
        store.setSelectedConversationId("b");
        EXPECT_TRUE(store.isLoadingDetail());
        // Draining the background queue completes both loads. Each queues its result for the
        // owner, "a" first.
        queues.runBackground(); // both loads done, their results queued in order a, b
        ASSERT_EQ(queues.owner.size(), 2u);
        // Swapping the two owner tasks makes "b"'s result arrive before the stale "a" result.
        if (!firstFinishesFirst)
            std::swap(queues.owner[0], queues.owner[1]);
        // In either order the last selection, "b", must end up shown and the loading flag cleared.
        // The result of "a" has to be dropped, whether it arrives first or last.
        queues.runOwner();
        ASSERT_TRUE(store.selectedDetail());
        EXPECT_EQ(store.selectedDetail()->id, "b") << firstFinishesFirst;
        EXPECT_FALSE(store.isLoadingDetail());
    }
}

TEST_F(StoreFixture, SelectionEdgeCases)
{
    store.setSelectedConversationId("a");
    queues.runBackground();
    queues.runOwner();
    ASSERT_EQ(store.selectedDetail()->id, "a");
    // Records the number of loads so far, to prove that selecting the shown conversation again
    // starts none.
    const auto loads = detailLoads.size();
    store.setSelectedConversationId("a");
    EXPECT_TRUE(queues.background.empty()) << "the shown conversation is not loaded again";
    EXPECT_EQ(detailLoads.size(), loads);

    // Selecting "c" starts a load, but the detail of "a" stays visible until the new one is
    // installed.
    store.setSelectedConversationId("c");
    EXPECT_EQ(store.selectedDetail()->id, "a") << "the old detail stays until the new one arrives";
    // The load for "c" still runs and posts its result. Because the selection was cleared
    // meanwhile, that result is dropped and the loading flag goes off.
    store.setSelectedConversationId(std::nullopt); // cleared while loading
    queues.runBackground();
    queues.runOwner();
    EXPECT_FALSE(store.selectedDetail());
    EXPECT_FALSE(store.isLoadingDetail());

    // The loader returns nothing for "gone": no detail is installed and loading ends rather than
    // staying on.
    store.setSelectedConversationId("gone");
    queues.runBackground();
    queues.runOwner();
    EXPECT_FALSE(store.selectedDetail());
    EXPECT_FALSE(store.isLoadingDetail());

    // "unknown" has no summary, so no load is started for it. The load already running for "b"
    // must not install its result.
    store.setSelectedConversationId("b");
    store.setSelectedConversationId("unknown"); // no summary: the running load may not install
    queues.runBackground();
    queues.runOwner();
    EXPECT_FALSE(store.selectedDetail());
    EXPECT_FALSE(store.isLoadingDetail());
}

// Writes one minimal log for each of three tools under a temporary home. The first log's id comes
// from its sessionId field, and the other two take the file stem.
TEST(ConversationStoreLoad, LoadsThreeToolsThroughTheCache)
{
    TempHome home;
    home.write(".claude/projects/p/s.jsonl",
               R"({"type":"user","uuid":"u","sessionId":"claude-1","timestamp":"2025-06-12T10:00:00Z","message":{"content":"from claude"}})");
    home.write(".openclaw/agents/a/sessions/o.jsonl",
               R"({"type":"message","id":"m","timestamp":"2025-06-13T10:00:00Z","message":{"role":"user","content":"from openclaw"}})");
    home.write(".cursor/projects/x/agent-transcripts/c.jsonl", R"({"role":"user","message":{"content":"from cursor"}})");
    // The third log carries no timestamp of its own, so its file's modification time is set to a
    // fixed value.
    quorral::test::setModificationTime(home / ".cursor/projects/x/agent-transcripts/c.jsonl", 1700000000);
    Queues queues;
    std::vector<ConversationStore::Property> changes;
    ConversationStore::Dependencies dependencies;
    dependencies.postToOwner = [&](ConversationStore::Task task) { queues.owner.push_back(std::move(task)); };
    dependencies.runInBackground = [&](ConversationStore::Task task) { queues.background.push_back(std::move(task)); };
    dependencies.cacheFile = home / "cache/Quorral/lite-cache-v1.json";
    ConversationStore store(std::move(dependencies));
    store.setObserver([&](ConversationStore::Property property) { changes.push_back(property); });
    // Loads from the three log roots. Reading happens in the background queue and installing in
    // the owner queue, which the test drains one at a time.
    store.loadAsync(home / ".claude/projects", home / ".cursor/projects", home / ".openclaw/agents");
    EXPECT_TRUE(store.isLoading());
    queues.runBackground();
    EXPECT_TRUE(store.allConversations().empty()) << "nothing changes off the owning thread";
    queues.runOwner();
    EXPECT_FALSE(store.isLoading());
    // The three summaries come back in this order, each under its expected id.
    EXPECT_EQ(ids(store.allConversations()), (std::vector<std::string>{"o", "claude-1", "c"}));
    // The observer must see the loading flag change at both ends of the load.
    EXPECT_EQ(changes.front(), ConversationStore::Property::isLoading);
    EXPECT_EQ(changes.back(), ConversationStore::Property::isLoading);
    // Reads the cache file back through LiteCache: it must hold the three summaries just loaded.
    const auto cached = quorral::cache::LiteCache(home / "cache/Quorral/lite-cache-v1.json").load();
    EXPECT_EQ(cached.size(), 3u);
}

TEST(ConversationStoreLoad, TheListIsHandedOverBeforeTheCacheIsWritten)
{
    TempHome home;
    home.write(".claude/projects/p/s.jsonl",
               R"({"type":"user","uuid":"u","sessionId":"claude-1","timestamp":"2025-06-12T10:00:00Z","message":{"content":"hi"}})");
    const std::string cacheFile = home / "cache/Quorral/lite-cache-v1.json";
    Queues queues;
    std::vector<bool> cacheExistedAtHandOver;
    ConversationStore::Dependencies dependencies;
    // Each hand-over to the owner records whether the cache file already existed at that moment.
    dependencies.postToOwner = [&](ConversationStore::Task task) {
        cacheExistedAtHandOver.push_back(std::filesystem::exists(cacheFile));
        queues.owner.push_back(std::move(task));
    };
    dependencies.runInBackground = [&](ConversationStore::Task task) { queues.background.push_back(std::move(task)); };
    dependencies.cacheFile = cacheFile;
    ConversationStore store(std::move(dependencies));
    // Only the first log root is set. The others are left empty.
    store.loadAsync(LogRoots{home / ".claude/projects", {}, {}, {}, {}});
    queues.runBackground();
    // Exactly one hand-over happened, before the cache existed. The cache appeared later, still
    // inside the background work the test drained.
    EXPECT_EQ(cacheExistedAtHandOver, std::vector<bool>{false});
    EXPECT_TRUE(std::filesystem::exists(cacheFile)) << "written once the list was on its way";
    queues.runOwner();
    EXPECT_EQ(ids(store.allConversations()), std::vector<std::string>{"claude-1"});
}

// A subagent log shares its session's id but lives in another file and is marked as a sidechain.
// Selecting by id and file URL together tells the two apart.
TEST_F(StoreFixture, ASubagentLogSharingItsSessionsIdIsSelectedByItsLog)
{
    auto session = lite("shared", ConversationSource::claudeCode, 3, "session");
    auto subagent = lite("shared", ConversationSource::claudeCode, 3, "subagent");
    subagent.fileURL = fileURLFromPath("/logs/subagents/agent-1.jsonl");
    subagent.sidechain = true;
    store.setAll({session, subagent});

    // Selects by id and file, so the loader is asked for the subagent's path, not
    // /logs/shared.jsonl.
    store.setSelectedConversation("shared", subagent.fileURL);
    queues.runBackground();
    queues.runOwner();
    ASSERT_EQ(detailLoads.back(), "/logs/subagents/agent-1.jsonl");
    const auto loads = detailLoads.size();
    // The same id and file again is treated as already shown and starts no load.
    store.setSelectedConversation("shared", subagent.fileURL);
    EXPECT_EQ(detailLoads.size(), loads) << "already shown";

    // The same id with the session's file counts as a different conversation. It is loaded, and
    // selectedFileURL follows.
    store.setSelectedConversation("shared", session.fileURL);
    queues.runBackground();
    queues.runOwner();
    EXPECT_EQ(detailLoads.back(), "/logs/shared.jsonl") << "the same id from another log is another conversation";
    EXPECT_EQ(store.selectedFileURL(), session.fileURL);
}
