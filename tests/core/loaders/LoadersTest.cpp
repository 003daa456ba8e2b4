/*
 * Exercises the log loaders on files built in a TempHome and on fixture logs. Timestamps go
 * through parseInternetDateTime, and the windowed line walk through forEachLogLine.
 * ClaudeCodeLoader, CursorLoader and OpenClawLoader each find log files and build a Conversation
 * with its id, cwd, branch and time-sorted messages, or refuse an unreadable log through
 * LoadError. The last test ties the two read paths together: each loader's loadAllLite summaries,
 * built from escaped log text, must equal ConversationLite::from applied to the fully loaded
 * conversation.
 */
#include "loaders/Loaders.h"

#include "TempHome.h"
#include "text/Unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace quorral::conversation;
using namespace quorral::loaders;
using quorral::test::TempHome;

namespace {

// Builds one log line in the layout ClaudeCodeLoader reads, ending in a line feed, and the role
// copies type. content is spliced in raw, so callers pass it already as JSON (a quoted string or
// an array). extra must begin with a comma and adds top-level fields after message.
std::string claudeLine(const std::string &type, const std::string &uuid, const std::string &timestamp,
                       const std::string &content, const std::string &extra = "")
{
    return R"({"type":")" + type + R"(","uuid":")" + uuid + R"(","timestamp":")" + timestamp +
           R"(","message":{"role":")" + type + R"(","content":)" + content + "}" + extra + "}\n";
}

// Makes each found path relative to root and sorts the result, so comparisons do not depend on the
// order the directory walk returns files.
std::vector<std::string> names(const std::vector<std::string> &paths, const std::string &root)
{
    std::vector<std::string> relative;
    for (const auto &path : paths)
        relative.push_back(std::filesystem::relative(path, root).string());
    std::sort(relative.begin(), relative.end());
    return relative;
}

} // namespace

TEST(InternetDateTime, BothFormsAndAnyOffset)
{
    const auto base = parseInternetDateTime("2025-06-12T10:00:00Z");
    ASSERT_TRUE(base);
    // 1749722400 is the Unix time of the base instant, checked through unixSeconds while the value
    // itself is held as secondsSince2001.
    EXPECT_DOUBLE_EQ(base->unixSeconds(), 1749722400);
    // 12:00 at +02:00 and 04:30 at -05:30 name the same instant as 10:00Z, so the offset may be
    // written with or without a colon.
    EXPECT_EQ(parseInternetDateTime("2025-06-12T12:00:00+02:00"), base);
    EXPECT_EQ(parseInternetDateTime("2025-06-12T04:30:00-0530"), base);
    // The .250 adds exactly a quarter second, so fractional seconds are kept rather than dropped.
    EXPECT_DOUBLE_EQ(parseInternetDateTime("2025-06-12T10:00:00.250Z")->secondsSince2001, base->secondsSince2001 + 0.25);
    // Refused: a date alone, a time with no offset, a space in place of T, a day the month does
    // not have, a point with no digits after it, trailing text after Z, and the empty string.
    for (const char *bad : {"2025-06-12", "2025-06-12T10:00:00", "2025-06-12 10:00:00Z", "2025-02-30T10:00:00Z",
                            "2025-06-12T10:00:00.Z", "2025-06-12T10:00:00Zjunk", "[trimmed for fixture]", ""})
        EXPECT_EQ(parseInternetDateTime(bad), std::nullopt) << bad;
}

// A log read a window at a time gives the lines the whole file has, each readable in place,
// however they fall on the windows.
TEST(LogLines, WindowedReadingGivesEveryLineOfTheWholeFile)
{
    // 256 << 10 is 262144 bytes, the window width the edge cases below are laid out around.
    constexpr std::size_t window = 256u << 10;
    const auto line = [](std::size_t length, char fill) { return std::string(length, fill) + "\n"; };
    std::string manyLines;
    // Line lengths run 1 + (i * 7919) % 9000, from 1 to 9000 bytes in a scattered order (1, 7920,
    // 6839 for i = 0, 1, 2). This puts line feeds at many offsets within a window, and the loop
    // stops once the text passes three windows, 786432 bytes.
    for (std::size_t i = 0; manyLines.size() < 3 * window; ++i)
        manyLines += line(1 + (i * 7919) % 9000, static_cast<char>('a' + i % 26));
    const std::string cases[] = {
        "",
        "\n\n\n",
        "no line feed at all",
        manyLines,
        manyLines + "an unfinished last line",
        line(window - 1, 'x') + line(3, 'y'),           // a line feed that ends the first window
        line(window, 'x') + line(3, 'y'),               // the one right after it
        line(5, 'a') + line(3 * window + 11, 'b') + "z", // a line over several windows
        std::string(2 * window + 5, 'q'),                // one long unfinished line
        "{\"a\":1}\n\xE6\x97",                          // a last line cut inside a character
    };
    TempHome home;
    for (const auto &text : cases) {
        const auto path = home.write("log.jsonl", text);
        std::vector<std::string> expected;
        // The expected lines split on each line feed and keep the text after the last one even
        // when it is empty. Text ending in a line feed therefore expects a final empty line, and
        // empty input expects one empty line.
        std::size_t start = 0;
        for (std::size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1)
            expected.push_back(text.substr(start, feed - start));
        expected.push_back(text.substr(start));
        // A last piece that is not valid UTF-8 is what a log cut mid-write leaves; it is expected
        // to be passed over rather than fail the read.
        if (!quorral::text::isValidUtf8(expected.back()))
            expected.pop_back(); // passed over

        std::vector<std::string> lines;
        LoadError error;
        // Each visit must carry its running index, match the padded view's text, and leave at
        // least SIMDJSON_PADDING spare bytes after it so simdjson can parse the line in place.
        // Returning false lets the walk go on, as the full line list checked below requires.
        const bool read = forEachLogLine(path, &error, [&](std::string_view visited, std::size_t index, simdjson::padded_string_view padded) {
            EXPECT_EQ(index, lines.size());
            EXPECT_EQ(std::string_view(padded.data(), padded.size()), visited);
            EXPECT_GE(padded.capacity(), padded.size() + simdjson::SIMDJSON_PADDING);
            lines.emplace_back(visited);
            return false;
        });
        EXPECT_TRUE(read) << error.reason;
        // The cut last line may be visited before it is dropped, so at most one extra visited line
        // is removed before comparing.
        if (expected.size() < lines.size())
            lines.pop_back(); // the cut line was visited, then passed over
        EXPECT_EQ(lines, expected) << text.substr(0, 40);
    }
    LoadError error;
    // One invalid byte between two full copies of the text fails the whole read, not only its own
    // line, and names the reason.
    EXPECT_FALSE(forEachLogLine(home.write("bad.jsonl", manyLines + "\xFF\n" + manyLines), &error,
                                [](auto, auto, auto) { return false; }));
    EXPECT_EQ(error.reason, "is not valid UTF-8 text");
    // A missing file also fails, with a different reason, reusing the same LoadError.
    EXPECT_FALSE(forEachLogLine(home.path() + "/missing.jsonl", &error, [](auto, auto, auto) { return false; }));
    EXPECT_EQ(error.reason, "cannot be opened as a regular file");
}

TEST(ClaudeCodeLoader, EnumerationSkipsHiddenAndOtherExtensions)
{
    TempHome home;
    // defaultProjectsDir of the home is the .claude/projects folder the files below are written
    // into.
    const auto dir = ClaudeCodeLoader::defaultProjectsDir(home.path());
    // A projects folder that does not exist yet yields no files rather than an error.
    EXPECT_TRUE(ClaudeCodeLoader::enumerateJsonl(dir).empty());
    // Only lowercase .jsonl files are found, at any depth. Names starting with a dot and
    // everything under a dot folder are skipped. C.JSONL is left out, so the extension match is
    // case-sensitive.
    home.write(".claude/projects/p/a.jsonl", "");
    home.write(".claude/projects/p/deep/b.jsonl", "");
    home.write(".claude/projects/p/C.JSONL", "");
    home.write(".claude/projects/p/.hidden.jsonl", "");
    home.write(".claude/projects/.cache/d.jsonl", "");
    home.write(".claude/projects/p/notes.json", "");
    EXPECT_EQ(names(ClaudeCodeLoader::enumerateJsonl(dir), dir), (std::vector<std::string>{"p/a.jsonl", "p/deep/b.jsonl"}));
    // loadAll on a folder that is not there gives no conversations.
    EXPECT_TRUE(ClaudeCodeLoader::loadAll(home / "nowhere").empty());
}

TEST(ClaudeCodeLoader, SessionDetailsMessagesAndOrder)
{
    TempHome home;
    // The summary line gives cwd and session id. Then come a2 at 5s, u1 at 1.5s, a message that is
    // a bare string, a date-only timestamp, a system record, an indented line and u4 at 5s with
    // empty content. Only u1, a2 and u4 become messages.
    const auto path = home.write(
        ".claude/projects/p/file-stem.jsonl",
        R"({"type":"summary","cwd":"/work/app","sessionId":"s-1"})" "\n" +
            claudeLine("assistant", "a2", "2025-06-12T10:00:05Z", R"([{"type":"text","text":"second"}])",
                       R"(,"gitBranch":"late-branch")") +
            claudeLine("user", "u1", "2025-06-12T10:00:01.5Z", R"("first")") +
            R"({"type":"user","uuid":"x","timestamp":"2025-06-12T10:00:02Z","message":"a string"})" "\n" +
            claudeLine("user", "u3", "2025-06-12", R"("date only")") +
            claudeLine("system", "s", "2025-06-12T10:00:03Z", R"("not a message")") + "  " +
            claudeLine("user", "indented", "2025-06-12T10:00:03Z", R"("skipped")") +
            claudeLine("user", "u4", "2025-06-12T10:00:05Z", "[]"));
    const auto conversation = ClaudeCodeLoader::loadConversation(path);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->id, "s-1");
    EXPECT_EQ(conversation->cwd, "/work/app");
    EXPECT_EQ(conversation->gitBranch, std::nullopt) << "the branch came after cwd and session were known";
    // Sorted by time, u1 at 1.5s comes first, followed by a2 and u4, which share 5s.
    ASSERT_EQ(conversation->messages.size(), 3u);
    EXPECT_EQ(conversation->messages[0].id, "u1");
    EXPECT_EQ(conversation->messages[1].id, "a2");
    EXPECT_EQ(conversation->messages[2].id, "u4") << "equal timestamps keep file order";
    // An empty content array still makes a message, with no blocks.
    EXPECT_TRUE(conversation->messages[2].blocks.empty());
    // startAt and endAt are the earliest and latest kept message times, 1.5s and 5s past 10:00.
    EXPECT_EQ(conversation->startAt, *parseInternetDateTime("2025-06-12T10:00:01.5Z"));
    EXPECT_EQ(conversation->endAt, *parseInternetDateTime("2025-06-12T10:00:05Z"));
    EXPECT_EQ(conversation->source, ConversationSource::claudeCode);
}

TEST(ClaudeCodeLoader, FileNameIdUnreadableAndEmptyLogs)
{
    TempHome home;
    const auto named = home.write("p/abc.jsonl", claudeLine("user", "u", "2025-06-12T10:00:00Z", R"("hi")",
                                                            R"(,"gitBranch":"main")"));
    const auto conversation = ClaudeCodeLoader::loadConversation(named);
    ASSERT_TRUE(conversation);
    // With no sessionId anywhere, the id falls back to the file stem and cwd stays empty. Here the
    // branch is read because cwd and session id were never found before it.
    EXPECT_EQ(conversation->id, "abc");
    EXPECT_EQ(conversation->cwd, "");
    EXPECT_EQ(conversation->gitBranch, "main");

    LoadError error;
    // A lone \xe9 byte is not valid UTF-8, so the whole file is refused, and LoadError names both
    // the path and the reason.
    const auto invalid = home.write("p/bad.jsonl", claudeLine("user", "u", "2025-06-12T10:00:00Z", "\"caf\xe9\""));
    EXPECT_EQ(ClaudeCodeLoader::loadConversation(invalid, &error), std::nullopt);
    EXPECT_EQ(error.path, invalid);
    EXPECT_EQ(error.reason, "is not valid UTF-8 text");

    // A log with no message records gives no conversation but leaves error.reason empty, which
    // keeps it apart from a read failure.
    const auto noMessages = home.write("p/none.jsonl", R"({"type":"summary","summary":"x"})" "\n");
    error = {};
    EXPECT_EQ(ClaudeCodeLoader::loadConversation(noMessages, &error), std::nullopt);
    EXPECT_EQ(error.reason, "") << "no conversation is not a read error";
}

TEST(ClaudeCodeLoader, BadInputNeverCrashesOrHangs)
{
    TempHome home;
    const std::string good = claudeLine("user", "u", "2025-06-12T10:00:00Z", R"("kept")");
    // A deeply nested value, a truncated line, a line of nothing but a brace, and a huge line.
    const auto nested = home.write("p/nested.jsonl", "{\"type\":\"user\",\"x\":" + std::string(200000, '[') + "\n" +
                                                       "{\"type\":\"user\",\"uuid\":\"t\",\"message\":{\"content\":\"cut" +
                                                       "\n{\n" + good);
    // The file holds 200000 open brackets, a line cut inside a string, a lone brace and one good
    // line. Loading returns, and only the good line becomes a message.
    const auto conversation = ClaudeCodeLoader::loadConversation(nested);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->messages.size(), 1u);

    std::string huge = R"({"type":"user","uuid":"big","timestamp":"2025-06-12T10:00:00Z","message":{"content":")";
    // 200u << 20 is 209715200 bytes of text on a single line, far past one 256 KiB window.
    huge.append(200u << 20, 'a');
    huge += "\"}}\n";
    const auto big = home.write("p/big.jsonl", huge);
    // The source string is emptied and its memory released before loading, so the test never holds
    // two 200 MiB copies at once.
    huge.clear();
    huge.shrink_to_fit();
    const auto bigConversation = ClaudeCodeLoader::loadConversation(big);
    ASSERT_TRUE(bigConversation);
    EXPECT_EQ(std::get<TextBlock>(bigConversation->messages[0].blocks[0]).text.size(), 200u << 20);

    // The same through the summaries, which read the texts as the log escapes them.
    const auto summaries = ClaudeCodeLoader::loadAllLite(home.path(), {});
    // loadAllLite over the whole home finds both files. The big file's escaped text keeps its full
    // length, because plain letters need no escaping.
    ASSERT_EQ(summaries.lites.size(), 2u);
    for (const auto &lite : summaries.lites)
        EXPECT_TRUE(lite.searchableText == "kept" || lite.searchableText.stored().size() == (200u << 20)) << lite.id;
}

TEST(ClaudeCodeLoader, LogAppendedWhileItIsRead)
{
    TempHome home;
    const auto path = home.write("p/live.jsonl", claudeLine("user", "u0", "2025-06-12T10:00:00Z", R"("start")"));
    // The writer flushes after every line, so the reader sees a growing file that may end in a
    // partial line. done lets the main thread stop it early.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::ofstream out(path, std::ios::app);
        for (int i = 1; i < 3000 && !done; ++i) {
            out << claudeLine("assistant", "a" + std::to_string(i), "2025-06-12T10:00:01Z", R"("more text here")");
            out.flush();
        }
    });
    std::size_t last = 0;
    // Fifty loads while the file grows: each must succeed, and none may find fewer messages than
    // the load before it.
    for (int round = 0; round < 50; ++round) {
        const auto conversation = ClaudeCodeLoader::loadConversation(path);
        ASSERT_TRUE(conversation);
        EXPECT_GE(conversation->messages.size(), last);
        last = conversation->messages.size();
    }
    // Setting done before join spares the test from waiting out all 2999 appends.
    done = true;
    writer.join();
}

TEST(ClaudeCodeLoader, RealLogsLoad)
{
    const auto dir = quorral::test::fixturesDirectory() + "/claude-code";
    std::size_t conversations = 0, messages = 0;
    // Fixtures that fail to load are simply not counted, but together the rest must reach at least
    // 10 conversations and more than 500 messages, each with startAt no later than endAt.
    for (const auto &path : ClaudeCodeLoader::enumerateJsonl(dir)) {
        if (const auto conversation = ClaudeCodeLoader::loadConversation(path)) {
            ++conversations;
            messages += conversation->messages.size();
            EXPECT_LE(conversation->startAt, conversation->endAt) << path;
        }
    }
    EXPECT_GE(conversations, 10u);
    EXPECT_GT(messages, 500u);
    // One fixture holds a pasted picture that must load as an ImageBlock of type image/png with a
    // Base64Image source.
    const auto image = ClaudeCodeLoader::loadConversation(dir + "/claude-code-log__4379d1bf-ccb1-414e-a856-9791b73f3af2.jsonl");
    ASSERT_TRUE(image);
    bool sawImage = false;
    for (const auto &message : image->messages)
        for (const auto &block : message.blocks)
            if (const auto *picture = std::get_if<ImageBlock>(&block))
                sawImage = sawImage || (picture->mediaType == "image/png" &&
                                        std::holds_alternative<Base64Image>(picture->source));
    EXPECT_TRUE(sawImage);
}

TEST(CursorLoader, IdsAndTimesComeFromTheFile)
{
    TempHome home;
    const auto path = home.write(".cursor/projects/my-app/agent-transcripts/t1.jsonl",
                                 "\n"
                                 R"({"role":"user","message":{"content":[{"type":"text","text":"hi"}]}})" "\n"
                                 R"({"role":"system","message":{"content":"no"}})" "\n"
                                 R"({"role":"assistant","message":{"content":[]}})" "\n"
                                 R"({"role":"assistant","message":{"content":"yes"}})" "\n");
    quorral::test::setModificationTime(path, 1733820000.0);
    const auto conversation = CursorLoader::loadConversation(path);
    ASSERT_TRUE(conversation);
    ASSERT_EQ(conversation->messages.size(), 2u);
    EXPECT_EQ(conversation->messages[0].id, "1733820000.0-1");
    EXPECT_EQ(conversation->messages[1].id, "1733820000.0-4");
    EXPECT_DOUBLE_EQ(conversation->messages[0].timestamp.unixSeconds(), 1733820000.001);
    EXPECT_DOUBLE_EQ(conversation->endAt.unixSeconds(), 1733820000.004);
    EXPECT_EQ(conversation->id, "t1");
    EXPECT_EQ(conversation->cwd, "my-app") << "the folder holding agent-transcripts";
    EXPECT_EQ(conversation->gitBranch, std::nullopt);

    // A fractional modification time shows up in the ids as written, giving 1733820000.25-1.
    quorral::test::setModificationTime(path, 1733820000.25);
    EXPECT_EQ(CursorLoader::loadConversation(path)->messages[0].id, "1733820000.25-1");

    const auto top = home.write(".cursor/projects/top.jsonl", R"({"role":"user","message":{"content":"x"}})");
    // A file directly under projects has no project folder, and its cwd is expected to be the
    // temporary home's own folder name.
    EXPECT_EQ(CursorLoader::loadConversation(top)->cwd, std::filesystem::path(home.path()).filename().string());
    // Content outside a message object is not read, and with no messages there is no conversation.
    const auto none = home.write(".cursor/projects/none.jsonl", R"({"role":"user","content":"x"})");
    EXPECT_EQ(CursorLoader::loadConversation(none), std::nullopt);
    // Every CursorLoader fixture must load.
    for (const auto &fixture : CursorLoader::enumerateJsonl(quorral::test::fixturesDirectory() + "/cursor"))
        EXPECT_TRUE(CursorLoader::loadConversation(fixture)) << fixture;
}

TEST(OpenClawLoader, SessionsFoldersAndRecords)
{
    TempHome home;
    // Only logs in a folder named exactly sessions inside an agent folder are found. other.jsonl
    // beside it and the capitalised Sessions folder are left out.
    const auto root = OpenClawLoader::defaultRootDir(home.path());
    // The session record comes second in the file yet still supplies id and cwd. r has its role
    // outside message and t has role tool, so both are dropped, while m3 is kept without content.
    const auto path = home.write(
        ".openclaw/agents/main/sessions/s1.jsonl",
        R"({"type":"message","id":"m2","timestamp":"2025-06-12T10:00:02Z","message":{"role":"assistant","content":"b"}})" "\n"
        R"({"type":"session","id":"sess-9","cwd":"/proj"})" "\n"
        R"({"type":"message","id":"m1","timestamp":"2025-06-12T10:00:01Z","message":{"role":"user","content":"a"}})" "\n"
        R"({"type":"message","id":"m3","timestamp":"2025-06-12T10:00:02Z","message":{"role":"user"}})" "\n"
        R"({"type":"message","id":"r","role":"user","timestamp":"2025-06-12T10:00:03Z","message":{"content":"x"}})" "\n"
        R"({"type":"message","id":"t","timestamp":"2025-06-12T10:00:03Z","message":{"role":"tool","content":"x"}})" "\n");
    home.write(".openclaw/agents/main/other.jsonl", "");
    home.write(".openclaw/agents/main/Sessions/s2.jsonl", "");
    EXPECT_EQ(names(OpenClawLoader::enumerateSessionJsonl(root), root), (std::vector<std::string>{"main/sessions/s1.jsonl"}));

    const auto conversation = OpenClawLoader::loadConversation(path);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->id, "sess-9");
    EXPECT_EQ(conversation->cwd, "/proj");
    // Sorted by time, m1 comes first; m2 and m3 share 10:00:02 and keep their file order.
    ASSERT_EQ(conversation->messages.size(), 3u);
    EXPECT_EQ(conversation->messages[0].id, "m1");
    EXPECT_EQ(conversation->messages[1].id, "m2");
    EXPECT_EQ(conversation->messages[2].id, "m3");

    // With no session record, the id is the file stem and cwd is empty; the single line has no
    // line feed and still loads.
    const auto bare = home.write(".openclaw/agents/x/sessions/bare.jsonl",
                                 R"({"type":"message","id":"m","timestamp":"2025-06-12T10:00:00Z","message":{"role":"user","content":"a"}})");
    EXPECT_EQ(OpenClawLoader::loadConversation(bare)->id, "bare");
    EXPECT_EQ(OpenClawLoader::loadConversation(bare)->cwd, "");
    // The real session fixture must load as well.
    EXPECT_TRUE(OpenClawLoader::loadConversation(quorral::test::fixturesDirectory() + "/openclaw/agentsview__pi_session.jsonl"));
}

// Summaries are made from the logs' escaped texts; they must equal the summary of the
// fully decoded conversation, for real logs and for every way a log may escape a text.
TEST(Loaders, SummariesEqualTheSummaryOfTheFullConversation)
{
    TempHome home;
    // The fixtures path is made absolute and normalized before use, since each summary's fileURL
    // is turned back into a path below.
    const std::string fixtures = std::filesystem::absolute(quorral::test::fixturesDirectory()).lexically_normal().string();
    // The OpenClawLoader fixture is copied into an agents/pi/sessions layout, the only place its
    // enumeration looks.
    std::filesystem::create_directories(home.path() + "/.openclaw/agents/pi/sessions");
    std::filesystem::copy(fixtures + "/openclaw/agentsview__pi_session.jsonl",
                          home.path() + "/.openclaw/agents/pi/sessions/pi.jsonl");
    home.write(
        ".claude/projects/p/escapes.jsonl",
        R"({"type":"user","uuid":"u1","timestamp":"2025-06-12T10:00:00Z","sessionId":"s","message":{"content":"caf\u00e9 \/ \ud83d\ude00 \"q\" \\ \b\f\n\t\u0001 end of a long first text"}})" "\n"
        R"({"type":"assistant","uuid":"u2","timestamp":"2025-06-12T10:00:01Z","message":{"content":[{"type":"tool_use","name":"B\u0061sh","input":{"command":"echo \"a\\nb\"","n":[1, 2]}},{"type":"thinking","thinking":"hm\u00e9"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBOR\/w=="}}]}})" "\n"
        R"({"type":"user","uuid":"u3","timestamp":"2025-06-12T10:00:02Z","message":{"content":[{"type":"tool_result","content":[{"type":"text","text":"line\u000a1"},{"type":"image"},{"text":"two"}]},{"type":"tool_result","content":"x\ty"}]}})" "\n"
        R"({"type":"user","uuid":"u4","timestamp":"2025-06-12T10:00:03Z","message":{"content":"bad \x escape: the line is skipped"}})" "\n"
        R"({"type":"assistant","uuid":"u5","timestamp":"2025-06-12T09:59:59Z","message":{"content":[{"type":"text","text":""},{"type":"text","text":"earlier"}]}})" "\n");
    // The first user message by time comes last in the file; its first text is not its first block.
    home.write(
        ".claude/projects/p/late-first.jsonl",
        R"({"type":"user","uuid":"v1","timestamp":"2025-06-12T10:00:00Z","message":{"content":"later"}})" "\n"
        R"({"type":"user","uuid":"v2","timestamp":"2025-06-12T09:00:00Z","message":{"content":[{"type":"tool_result","content":"r"},{"type":"thinking","text":"t"},{"type":"text","text":""},{"type":"text","text":"the first \u00e9 by time, long enough to be cut for the preview"},{"type":"text","text":"not this"}]}})" "\n");
    home.write(".cursor/projects/c/agent-transcripts/c.jsonl",
               R"({"role":"user","message":{"content":[{"type":"text","text":"\u65e5\u672c\u8a9e \u0130stanbul"}]}})" "\n");

    // Pairs a log root with one loader's summary and full-load functions, so every root runs
    // through the same comparison.
    struct Tool {
        std::string directory;
        quorral::cache::LoadLitesResult (*loadAllLite)(const std::string &, const quorral::cache::LiteCacheEntries &,
                                                       const quorral::conversation::PlaceText &, SummaryTexts);
        std::optional<Conversation> (*loadConversation)(const std::string &, LoadError *);
    };
    const Tool tools[] = {
        {fixtures + "/claude-code", ClaudeCodeLoader::loadAllLite, ClaudeCodeLoader::loadConversation},
        {fixtures + "/cursor", CursorLoader::loadAllLite, CursorLoader::loadConversation},
        {home.path() + "/.claude/projects", ClaudeCodeLoader::loadAllLite, ClaudeCodeLoader::loadConversation},
        {home.path() + "/.cursor/projects", CursorLoader::loadAllLite, CursorLoader::loadConversation},
        {home.path() + "/.openclaw/agents", OpenClawLoader::loadAllLite, OpenClawLoader::loadConversation},
    };
    std::size_t compared = 0;
    for (const auto &tool : tools) {
        // Each root is summarised twice, once keeping the searchable texts and once omitting them.
        const auto result = tool.loadAllLite(tool.directory, {}, {}, SummaryTexts::kept);
        // Without their texts (a list that is not searched) the summaries are otherwise the same.
        const auto withoutTexts = tool.loadAllLite(tool.directory, {}, {}, SummaryTexts::omitted);
        EXPECT_FALSE(result.lites.empty()) << tool.directory;
        ASSERT_EQ(withoutTexts.lites.size(), result.lites.size()) << tool.directory;
        for (std::size_t i = 0; i < result.lites.size(); ++i) {
            const auto &lite = result.lites[i];
            // Each summary is loaded in full from the path in its fileURL and rebuilt with
            // ConversationLite::from. The two must be equal, and the summary's text must still be
            // in its JSON-escaped form.
            const auto path = pathFromFileURL(lite.fileURL).value();
            const auto conversation = tool.loadConversation(path, nullptr);
            ASSERT_TRUE(conversation) << path;
            EXPECT_TRUE(lite.searchableText.isJsonEscaped());
            auto full = ConversationLite::from(*conversation, lite.fileURL);
            EXPECT_EQ(lite, full) << path;
            // The run without texts must equal that same rebuild with its text cleared and
            // textOmitted set.
            full.searchableText = {};
            full.textOmitted = true;
            EXPECT_EQ(withoutTexts.lites[i], full) << path;
            ++compared;
        }
    }
    // At least 16 summaries must have been compared across the five roots.
    EXPECT_GE(compared, 16u);
}
