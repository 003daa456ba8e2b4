// The privacy rules as the scanners apply them: what they return is what would be uploaded.
#include "privacy/ExcludeRules.h"
#include "privacy/PrivacySettings.h"
#include "scan/PendingClaims.h"
#include "scan/PlatformScanners.h"
#include "scan/ProjectOptOut.h"
#include "settings/MemoryDefaultsStore.h"

#include "TempHome.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quorral::scan;
using quorral::platform::ToolLocations;
using quorral::settings::MemoryDefaultsStore;
using quorral::test::TempHome;
using testing::HasSubstr;
using testing::Not;

namespace {

// Put together here so that no file of the repository holds a whole token.
std::string githubToken()
{
    // Builds a string shaped like a GitHub token at run time. The tests compare scanned content
    // against this exact value to prove that the whole token never leaves.
    return std::string("gh") + "p_" + std::string(12, 'a') + "B3cD4eF5gH6i" + std::string(12, 'Z');
}
// Shaped like an OpenAI-style key: "sk-" followed by 32 hex characters, which the redactor labels
// openai-key.
std::string openaiStyleKey()
{
    return std::string("sk") + "-" + "0123456789abcdef" + "fedcba9876543210";
}

// One JSONL record in the shape the Claude Code scanner reads. The message role repeats the record
// type, and cwd carries the working directory that project opt-outs are resolved from.
std::string chatLine(const std::string &type, const std::string &text, const std::string &cwd)
{
    return nlohmann::json{{"type", type}, {"cwd", cwd}, {"message", {{"role", type}, {"content", text}}}}.dump() + "\n";
}

// A two-record transcript where only the user message holds secretLine, so any redaction counted
// in the result comes from that line.
std::string claudeLog(const std::string &cwd, const std::string &secretLine)
{
    return chatLine("user", "Please deploy the service; here is the setup:\n" + secretLine, cwd)
        + chatLine("assistant", "Deployed. I used the settings you gave me for the staging cluster.", cwd);
}

// The members are built in the order they are declared: tracker needs store, and locations needs
// home's path, so reordering them would use objects that are not yet constructed.
struct Fixture {
    TempHome home;
    MemoryDefaultsStore store;
    ScanTracker tracker{store};
    ToolLocations locations = ToolLocations::forLinux(home.path(), std::nullopt);

    // Commits every claim right after the scan, so the tracker records the files as seen. A later
    // scanWith then returns only what changed, was reset or is newly allowed.
    std::vector<ScannedFile> scanWith(const PlatformScanner &scanner)
    {
        auto files = scanner.scan();
        PendingClaims(tracker, files).commitAll();
        return files;
    }
};

// A linear search by path. The returned pointer points into files and is valid only while that
// vector lives; it is nullptr when no file matches.
const ScannedFile *findPath(const std::vector<ScannedFile> &files, const std::string &path)
{
    for (const auto &file : files) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

} // namespace

TEST(PrivacyScan, TranscriptsAndSettingsLeaveRedacted)
{
    Fixture f;
    // The 40-character hex run after the token checks that a long hex string without a key name is
    // left untouched, so the token is the only replaced value.
    const auto log = f.home.write(".claude/projects/-w-app/s1.jsonl",
                                  claudeLog("/w/app", "export GITHUB_TOKEN=" + githubToken() + "\nand the git hash "
                                                          "3f2a9c1e8b7d6f5a4c3b2a1908f7e6d5c4b3a291 stays"));
    ClaudeCodeScanner claude(f.locations, f.tracker);
    const auto files = f.scanWith(claude);
    const auto *transcript = findPath(files, log);
    ASSERT_NE(transcript, nullptr);
    EXPECT_THAT(transcript->content, HasSubstr("GITHUB_TOKEN=[redacted:github-token]"));
    EXPECT_THAT(transcript->content, HasSubstr("3f2a9c1e8b7d6f5a4c3b2a1908f7e6d5c4b3a291 stays"));
    EXPECT_THAT(transcript->content, Not(HasSubstr(githubToken())));
    // redactedValues counts the replaced values: the one token in the transcript gives 1.
    EXPECT_EQ(transcript->redactedValues, 1);

    const auto config = f.home.write(".deepseek/config.json",
                                     nlohmann::json{{"api_key", openaiStyleKey()}, {"model", "deepseek-chat"}}.dump(2));
    DeepSeekScanner deepSeek(f.locations, f.tracker);
    const auto settings = f.scanWith(deepSeek);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].path, config);
    // Compared as parsed JSON, so the scanner may reformat the file. Only the api_key value is
    // replaced, and model is kept as it was.
    EXPECT_EQ(nlohmann::json::parse(settings[0].content),
              (nlohmann::json{{"api_key", "[redacted:openai-key]"}, {"model", "deepseek-chat"}}));
    EXPECT_EQ(settings[0].redactedValues, 1);

    // The token sits several objects deep under mcpServers, which shows that redaction reaches
    // nested values and not only top-level keys.
    f.home.write(".gemini/antigravity/settings.json",
                 nlohmann::json{{"mcpServers", {{"gh", {{"env", {{"GITHUB_TOKEN", githubToken()}}}}}}}}.dump(2));
    GeminiScanner gemini(f.locations, f.tracker);
    const auto geminiFiles = f.scanWith(gemini);
    ASSERT_EQ(geminiFiles.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(geminiFiles[0].content)["mcpServers"]["gh"]["env"]["GITHUB_TOKEN"],
              "[redacted:github-token]");
}

TEST(PrivacyScan, TheUserCanTurnRedactionOff)
{
    Fixture f;
    // The switch is kept in the same store the tracker uses, so the scanners see it without being
    // rebuilt.
    quorral::privacy::setRedactionEnabled(f.store, false);
    const auto config = f.home.write(".deepseek/config.json", "{\"api_key\": \"" + openaiStyleKey() + "\"}");
    DeepSeekScanner deepSeek(f.locations, f.tracker);
    const auto files = f.scanWith(deepSeek);
    ASSERT_EQ(files.size(), 1u);
    // With redaction off, the content is byte-identical to the file, spacing included.
    EXPECT_EQ(files[0].content, "{\"api_key\": \"" + openaiStyleKey() + "\"}");
    EXPECT_EQ(files[0].redactedValues, 0);

    // Read at every scan: turned on again, the next scan redacts.
    quorral::privacy::setRedactionEnabled(f.store, true);
    // The first scan's file was committed and is unchanged. Without resetAll the tracker would
    // report nothing, and the redaction could not be observed.
    f.tracker.resetAll();
    const auto again = f.scanWith(deepSeek);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_THAT(again[0].content, HasSubstr("[redacted:openai-key]"));
}

TEST(PrivacyScan, ExcludedFilesAreNeitherReadNorClaimed)
{
    Fixture f;
    const auto kept = f.home.write(".claude/projects/-w-site/s1.jsonl", claudeLog("/w/site", "nothing secret here"));
    const auto work = f.home.write(".claude/projects/-w-work/s2.jsonl", claudeLog("/w/work", "client details"));
    const auto notes = f.home.write(".claude/projects/-w-work/memory/n.md", "work notes");
    // The rule names a folder under ~ and keeps out everything beneath it, the memory notes
    // included; the line starting with # is ignored.
    f.home.write(".quorral/exclude", "# client work stays here\n~/.claude/projects/-w-work\n");

    ClaudeCodeScanner claude(f.locations, f.tracker);
    auto files = f.scanWith(claude);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, kept);
    // Excluded counts are kept per scanner id: s2.jsonl and memory/n.md make 2, while the file
    // under -w-site is reported and not counted.
    EXPECT_EQ(f.tracker.takeExcludedCounts()["claude-code"], 2);
    // An excluded file is never claimed, so it is not in flight either.
    EXPECT_FALSE(f.tracker.isInFlight(work));

    // Nothing was recorded for them: once the rule goes they are new.
    f.home.write(".quorral/exclude", "");
    files = f.scanWith(claude);
    std::vector<std::string> paths;
    for (const auto &file : files)
        paths.push_back(file.path);
    // Both files come back as new even though they existed during the first scan, because no size
    // or message count was stored for them.
    EXPECT_THAT(paths, testing::UnorderedElementsAre(work, notes));
    // takeExcludedCounts drained the earlier counts, and with an empty rule file this scan adds
    // none.
    EXPECT_TRUE(f.tracker.takeExcludedCounts().empty());
}

TEST(PrivacyScan, AToolRuleKeepsOutEveryFileOfTheTool)
{
    Fixture f;
    f.home.write(".deepseek/config.json", "{\"model\": \"deepseek-chat\"}");
    f.home.write(".codex/AGENTS.md", "Be brief.");
    f.home.write(".quorral/exclude", "tool:deepseek\n");
    DeepSeekScanner deepSeek(f.locations, f.tracker);
    CodexScanner codex(f.locations, f.tracker);
    EXPECT_TRUE(f.scanWith(deepSeek).empty());
    // The rule names only deepseek, so Codex still reports AGENTS.md and gets no excluded count.
    EXPECT_EQ(f.scanWith(codex).size(), 1u);
    const auto counts = f.tracker.takeExcludedCounts();
    EXPECT_EQ(counts.at("deepseek"), 1);
    EXPECT_FALSE(counts.contains("codex"));
    // claimIfNeeded succeeds on the excluded config, showing that the scan left no record or claim
    // for it.
    EXPECT_TRUE(f.tracker.claimIfNeeded(f.home / ".deepseek/config.json"));
}

TEST(PrivacyScan, AProjectOptsOutWithAnIgnoreFile)
{
    Fixture f;
    // The projects live under the temporary home, while the Claude folder names lack that prefix.
    // Each transcript therefore has to be tied to its project through the cwd inside the log.
    const std::string project = f.home.mkdir("code/secret-project");
    const std::string other = f.home.mkdir("code/open-project");
    const auto hidden = f.home.write(".claude/projects/-code-secret-project/s1.jsonl", claudeLog(project, "plans"));
    const auto hiddenToo = f.home.write(".claude/projects/-code-secret-project/s2.jsonl", claudeLog(project, "more"));
    const auto shown = f.home.write(".claude/projects/-code-open-project/s3.jsonl", claudeLog(other, "readme"));
    // A Codex rollout whose session_meta record names the secret project as its cwd; the user
    // message after it is what would otherwise be uploaded.
    const auto rollout = f.home.write(
        ".codex/sessions/2026/01/02/rollout-1.jsonl",
        nlohmann::json{{"type", "session_meta"}, {"payload", {{"id", "s"}, {"cwd", project}}}}.dump() + "\n"
            + nlohmann::json{{"type", "response_item"},
                             {"payload",
                              {{"type", "message"},
                               {"role", "user"},
                               {"content", {{{"type", "input_text"}, {"text", "the secret project's plan, at length"}}}}}}}
                  .dump()
            + "\n");
    // An empty ignore file is enough: its presence alone opts the project out.
    f.home.write("code/secret-project/.quorral-ignore", "");

    // sessionWorkingDirectory reads the cwd member from the log's records; this is how the
    // transcript is linked to the project folder.
    EXPECT_EQ(sessionWorkingDirectory(hidden), project);
    ClaudeCodeScanner claude(f.locations, f.tracker);
    const auto files = f.scanWith(claude);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, shown);
    CodexScanner codex(f.locations, f.tracker);
    EXPECT_TRUE(f.scanWith(codex).empty());
    const auto counts = f.tracker.takeExcludedCounts();
    // Each excluded log is counted under its own scanner id: two transcripts for claude-code and
    // the rollout for codex.
    EXPECT_EQ(counts.at("claude-code"), 2);
    EXPECT_EQ(counts.at("codex"), 1);

    // The opt-out is looked at again in the next scan: without the file the logs go.
    std::filesystem::remove(project + "/.quorral-ignore");
    std::vector<std::string> paths;
    // shown was committed in the first scan and is unchanged, so only the two logs kept out
    // earlier come back.
    for (const auto &file : f.scanWith(claude))
        paths.push_back(file.path);
    EXPECT_THAT(paths, testing::UnorderedElementsAre(hidden, hiddenToo));
    EXPECT_EQ(f.scanWith(codex).size(), 1u);
    EXPECT_EQ(files[0].path, shown);
    (void)rollout;
}

TEST(PrivacyScan, CopilotLogsFindTheirProjectThroughTheWorkspace)
{
    // workspace.json stores the folder as a file URI with the space encoded as %20. The log is
    // tied to "my project" only if that URI is decoded.
    TempHome home;
    const std::string project = home.mkdir("my project");
    home.write(".config/Code/User/workspaceStorage/abc/workspace.json",
               "{\"folder\": \"file://" + home.path() + "/my%20project\"}");
    const auto log = home.write(".config/Code/User/workspaceStorage/abc/chatSessions/s.jsonl", "{}\n");
    ProjectOptOut optOut;
    EXPECT_FALSE(optOut.excludes(log));
    home.write("my project/.quorral-ignore", "");
    // This ProjectOptOut already looked at the directory, so the ignore file written since goes
    // unseen; a new instance looks again and excludes the log.
    EXPECT_FALSE(optOut.excludes(log)); // one look per directory and pass
    EXPECT_TRUE(ProjectOptOut().excludes(log));
}

TEST(PrivacyScan, CursorTranscriptsFindTheirProjectThroughTheFolderName)
{
    TempHome home;
    const std::string project = home.mkdir("code/my-app.v2");
    // code/my also exists, so splitting the folder name at dashes could lead there. The lookup
    // must still settle on the folder that really matches, code/my-app.v2.
    home.mkdir("code/my");
    // The folder name is the project path without its leading slash, with every non-alphanumeric
    // byte turned into '-'. For example, "/t/code/my-app.v2" gives "t-code-my-app-v2".
    std::string slug = project.substr(1);
    for (auto &c : slug) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '-';
    }
    const auto log = home.write(".cursor/projects/" + slug + "/agent-transcripts/t.jsonl", "{}\n");
    EXPECT_EQ(sessionWorkingDirectory(log), project);
    EXPECT_FALSE(ProjectOptOut().excludes(log));
    home.write("code/my-app.v2/.quorral-ignore", "");
    EXPECT_TRUE(ProjectOptOut().excludes(log));
    // A folder name that matches no directory gives no working directory rather than a guess.
    EXPECT_EQ(sessionWorkingDirectory(home.write(".cursor/projects/no-such-folder-here/agent-transcripts/t.jsonl", "{}\n")),
              std::nullopt);
}

// The working directory is looked for in the log's first records, wherever a long first line
// pushes it, and also when its member straddles the point where a short look would stop.
TEST(PrivacyScan, TheWorkingDirectoryIsFoundPastALongFirstLine)
{
    TempHome home;
    // As written, the "cwd" key starts at byte 15 of this record, which is the cwdAt the cases
    // use.
    const std::string cwdLine = R"({"type":"user","cwd":"/work/long project","message":{"content":"hi"}})";
    const std::size_t cwdAt = cwdLine.find("\"cwd\"");
    struct Case {
        std::size_t padding; // bytes of the first line before the line with the member
        std::optional<std::string> expected;
    };
    // With cwdAt at 15, padding 4077 puts the key's opening quote at byte 4092, so the first 4096
    // bytes end inside "cwd. Padding 4068 puts the value's first character at byte 4090, so that
    // cut falls inside /work/.
    const Case cases[] = {
        {0, "/work/long project"},
        {4096 - cwdAt - 1 - 3, "/work/long project"},  // the key cut at 4 KiB
        {4096 - cwdAt - 1 - 12, "/work/long project"}, // the value cut at 4 KiB
        {20'000, "/work/long project"},
        {70'000, std::nullopt}, // beyond the first records looked at
    };
    for (const auto &c : cases) {
        // A first line of exactly `padding` bytes with its line feed.
        std::string log;
        if (c.padding > 0)
            log = R"({"type":"summary","summary":")" + std::string(c.padding - 32, 'x') + "\"}\n";
        // Guards the arithmetic, so each case really puts the cwd record at the offset it claims.
        ASSERT_EQ(log.size(), c.padding);
        log += cwdLine + "\n";
        // One file per case, named after its padding, so the cases do not overwrite each other.
        const auto path = home.write(".claude/projects/p/" + std::to_string(c.padding) + ".jsonl", log);
        EXPECT_EQ(sessionWorkingDirectory(path), c.expected) << "after " << c.padding << " bytes";
    }
}
