// The conversation library on a generated tree of about 1 GiB (about 2,000 Claude Code,
// Cursor and OpenClaw logs, some above 10 MiB):
//   conversations_bench [--home DIR] [--megabytes N] [--phase cold|warm]
// prints the cold summary load next to a bare two-thread simdjson pass over the same
// files, the cache save, the warm load (in a fresh process, with its peak memory), the
// search keystroke and the highlighter and segmenter throughput.
#include "cache/LiteCache.h"
#include "text/JsonString.h"
#include "highlight/SyntaxHighlighter.h"
#include "loaders/Loaders.h"
#include "LogGenerator.h"
#include "markdown/MarkdownSegmenter.h"
#include "store/ConversationStore.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's environment array, declared so that posix_spawn below can hand it to the child,
// which then runs the warm phase with the same environment as this run.
extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quorral;

namespace {

// Wall seconds since `since` on the steady clock, which changes to the system time do not move.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void writeFile(const fs::path &path, const std::string &content)
{
    // Generated paths are several levels deep, so their directories are made first;
    // create_directories does nothing when they already exist.
    fs::create_directories(path.parent_path());
    // Binary mode writes the text byte for byte; the temporary stream flushes and closes at the
    // end of the statement.
    std::ofstream(path, std::ios::binary) << content;
}

// Rewrites a Claude Code session into the Cursor and OpenClaw formats (same texts).
std::string asCursor(const std::string &claude)
{
    std::string out;
    std::istringstream lines(claude);
    for (std::string line; std::getline(lines, line);) {
        // Parsing with a null callback and exceptions off turns a malformed line into a discarded
        // value, which fails is_object and is skipped instead of throwing.
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object() || !record.contains("message") || !record["message"].contains("content"))
            continue;
        // Each kept record becomes one line holding role and message.content, with the role taken
        // from the record's "type" ("user" when absent) and the content copied as it is, string or
        // block array.
        out += nlohmann::json{{"role", record.value("type", "user")}, {"message", {{"content", record["message"]["content"]}}}}.dump() + "\n";
    }
    return out;
}

std::string asOpenClaw(const std::string &claude, int index)
{
    // The output opens with one session header whose id is "oc-" plus the index, so index 7 gives
    // "oc-7" and every generated file gets its own id.
    std::string out = nlohmann::json{{"type", "session"}, {"id", "oc-" + std::to_string(index)}, {"cwd", "/home/ann/agent"}}.dump() + "\n";
    std::istringstream lines(claude);
    for (std::string line; std::getline(lines, line);) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        // Records without a uuid are dropped as well, because the message id is taken from it.
        if (!record.is_object() || !record.contains("message") || !record.contains("uuid"))
            continue;
        out += nlohmann::json{{"type", "message"},
                              {"id", record["uuid"]},
                              {"timestamp", record["timestamp"]},
                              {"message", {{"role", record.value("type", "user")}, {"content", record["message"]["content"]}}}}
                   .dump() + "\n";
    }
    return out;
}

void generate(const fs::path &home, std::uint64_t megabytes)
{
    // Fixed seeds (11 for the generator, 5 for the chooser) make a given megabytes value produce
    // the same tree on every run.
    loggen::LogGenerator generator(11);
    std::mt19937_64 random(5);
    // MiB to bytes: the default 1024 gives 1 GiB. The loop stops once written reaches the target,
    // so the tree overshoots it by at most one file; written counts the bytes actually produced,
    // not the requested sizes.
    const std::uint64_t target = megabytes << 20;
    std::uint64_t written = 0;
    int files = 0;
    const auto size = [&](bool large) -> std::uint64_t {
        // Large requests fall in [11 MiB, 24 MiB) and small ones in [32 KiB, 512 KiB): e.g. small
        // is 32 KiB plus a remainder below 480 KiB.
        return large ? (11u << 20) + random() % (13u << 20) : (32u << 10) + random() % (480u << 10);
    };
    // About 80 % Claude Code, 12 % Cursor, 8 % OpenClaw by bytes.
    while (written < target) {
        const double roll = std::uniform_real_distribution<>(0, 1)(random);
        // One roll picks both the size and the format, and 0.012 lies below 0.80, so about 1.2 %
        // of files are large and every large one is written in the first format.
        const bool large = roll < 0.012;
        const std::string session = generator.claudeSession(size(large));
        std::string content;
        fs::path path;
        if (roll < 0.80) {
            content = session;
            // files % 40 spreads the sessions over 40 project directories, and the running file
            // number keeps each name unique.
            path = home / ".claude/projects" / ("-home-ann-code-p" + std::to_string(files % 40)) / ("s" + std::to_string(files) + ".jsonl");
        } else if (roll < 0.92) {
            content = asCursor(session);
            // Each transcript gets its own directory inside one of 20 slugs.
            path = home / ".cursor/projects" / ("slug" + std::to_string(files % 20)) / "agent-transcripts" /
                   ("t" + std::to_string(files)) / ("t" + std::to_string(files) + ".jsonl");
        } else {
            content = asOpenClaw(session, files);
            // Sessions go to one of 5 agent directories.
            path = home / ".openclaw/agents" / ("agent" + std::to_string(files % 5)) / "sessions" / ("o" + std::to_string(files) + ".jsonl");
        }
        writeFile(path, content);
        written += content.size();
        ++files;
    }
    // The marker holds the size, but main only tests whether it exists, so a later run reuses the
    // tree whatever --megabytes it passes.
    writeFile(home / ".generated", std::to_string(megabytes));
    std::printf("generated %d logs, %.0f MiB under %s\n", files, static_cast<double>(written) / (1 << 20), home.c_str());
}

// The log paths of each format as the loaders enumerate them, their total size in bytes and how
// many exceed 10 MiB.
struct Tree {
    std::vector<std::string> claude, cursor, openclaw;
    std::uint64_t bytes = 0;
    std::size_t large = 0;
};

Tree treeOf(const fs::path &home)
{
    // Aggregate initialization fills claude, cursor and openclaw in declaration order, so each
    // loader's list lands in its own field.
    Tree tree{loaders::ClaudeCodeLoader::enumerateJsonl(home / ".claude/projects"),
              loaders::CursorLoader::enumerateJsonl(home / ".cursor/projects"),
              loaders::OpenClawLoader::enumerateSessionJsonl(home / ".openclaw/agents")};
    for (const auto *list : {&tree.claude, &tree.cursor, &tree.openclaw})
        for (const auto &path : *list) {
            const auto size = fs::file_size(path);
            tree.bytes += size;
            // 10u << 20 is 10 MiB; a file counts as large only when strictly above it.
            tree.large += size > (10u << 20) ? 1 : 0;
        }
    return tree;
}

// The baseline: read, split lines, parse each, pull out the text, on two threads.
double barePass(const Tree &tree, std::uint64_t &textBytes)
{
    // The three lists become one work list, so both threads draw from the same queue.
    std::vector<std::string> all = tree.claude;
    all.insert(all.end(), tree.cursor.begin(), tree.cursor.end());
    all.insert(all.end(), tree.openclaw.begin(), tree.openclaw.end());
    // A shared cursor: each thread takes the next index with an atomic increment, so every file is
    // handled by exactly one thread and a faster thread simply takes more files.
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> text{0};
    const auto work = [&] {
        simdjson::ondemand::parser parser;
        // Each thread sums into a local and adds it to the shared total once at the end, instead
        // of an atomic add per string.
        std::uint64_t local = 0;
        for (std::size_t i = next++; i < all.size(); i = next++) {
            simdjson::padded_string file;
            // get returns an error code, nonzero on failure, so an unreadable file is skipped.
            if (simdjson::padded_string::load(all[i]).get(file))
                continue;
            std::string_view rest(file.data(), file.size());
            while (!rest.empty()) {
                const auto feed = rest.find('\n');
                const auto line = rest.substr(0, feed);
                // A last line with no newline leaves rest empty, which ends the loop after it.
                rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
                // Empty lines and lines that cannot be an object are skipped before any parsing.
                if (line.empty() || line.front() != '{')
                    continue;
                simdjson::ondemand::document doc;
                // The capacity tells simdjson how many bytes from the line's start are readable:
                // the line, the rest of the file and the padded_string's padding, so each line is
                // parsed in place without a copy.
                if (parser.iterate(simdjson::padded_string_view(line.data(), line.size(), line.size() + rest.size() + 64)).get(doc))
                    continue;
                simdjson::ondemand::object message;
                // Records without a "message" object contribute nothing.
                if (doc["message"].get_object().get(message))
                    continue;
                simdjson::ondemand::value content;
                if (message["content"].get(content))
                    continue;
                std::string_view s;
                // A plain-string content counts whole; get_string yields the unescaped text, so
                // every size here is in decoded bytes.
                if (content.get_string().get(s) == simdjson::SUCCESS) {
                    local += s.size();
                    continue;
                }
                simdjson::ondemand::array blocks;
                if (content.get_array().get(blocks))
                    continue;
                // The texts a summary keeps: text, thinking, tool input and tool results.
                for (auto block : blocks) {
                    simdjson::ondemand::object object;
                    if (block.get_object().get(object))
                        continue;
                    for (auto field : object) {
                        std::string_view key, t;
                        // A key that cannot be read ends the walk over this block's fields.
                        if (field.unescaped_key().get(key))
                            break;
                        if (key == "text" || key == "thinking") {
                            if (field.value().get_string().get(t) == simdjson::SUCCESS)
                                local += t.size();
                        } else if (key == "input") {
                            simdjson::ondemand::object input;
                            // For tool input the object's raw JSON text is counted as it stands,
                            // escapes included.
                            if (field.value().get_object().get(input) == simdjson::SUCCESS && input.raw_json().get(t) == simdjson::SUCCESS)
                                local += t.size();
                        } else if (key == "content") {
                            // A tool result's content is either a string, counted whole, or an
                            // array of parts whose "text" strings are counted.
                            if (field.value().get_string().get(t) == simdjson::SUCCESS) {
                                local += t.size();
                                continue;
                            }
                            simdjson::ondemand::array parts;
                            if (field.value().get_array().get(parts))
                                continue;
                            for (auto part : parts)
                                if (part["text"].get_string().get(t) == simdjson::SUCCESS)
                                    local += t.size();
                        }
                    }
                }
            }
        }
        // The one atomic add per thread.
        text += local;
    };
    const auto start = Clock::now();
    // The helper and the calling thread make two workers; the timing includes starting and joining
    // the helper.
    std::thread helper(work);
    work();
    helper.join();
    // Read after join, so both threads' sums are in.
    textBytes = text;
    return seconds(start);
}

// The path of the running executable, used to start a fresh copy of this program for the warm
// phase.
std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

long peakRssKiB()
{
    // VmHWM is the process's peak resident set size in kB; stol skips the spaces after the tag and
    // stops at " kB". Returns -1 when the line is absent.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// The size of a text without decoding it.
std::size_t textSize(const conversation::SharedText &text)
{
    const auto stored = text.stored();
    // Unescaped texts are stored as they read, so their size is the stored size.
    if (!text.isJsonEscaped())
        return stored.size();
    std::size_t size = 0;
    for (std::size_t i = 0; i < stored.size(); ++size)
        i += stored[i] != '\\' ? 1 : stored[i + 1] == 'u' ? 6 : 2;
    return size;
}

// `length` bytes of the text from about `at` in its stored form, decoded.
std::string pieceOf(const conversation::SharedText &text, std::size_t at, std::size_t length)
{
    const auto stored = text.stored();
    if (!text.isJsonEscaped())
        return std::string(stored.substr(at, length));
    // The window allows 8 stored bytes per wanted byte, since escapes take more stored bytes than
    // they decode to; e.g. length 5 reads at most 40 stored bytes.
    std::size_t end = std::min(stored.size(), at + 8 * length);
    // The start moves forward and the end back to the start of an escaped character, so the slice
    // never cuts an escape in two.
    while (!text::startsEscapedCharacter(stored, at))
        ++at;
    while (end > at && !text::startsEscapedCharacter(stored, end))
        --end;
    // The slice is decoded, then trimmed to `length` bytes; the trim can end inside a multi-byte
    // UTF-8 character, which is why the caller checks each piece with validate_utf8.
    return conversation::SharedText::fromJsonEscaped(nullptr, stored.substr(at, end - at)).str().substr(0, length);
}

// Runs in the child process started by main with --phase warm, so the peak memory it reports
// belongs to this phase alone.
int warmPhase(const fs::path &home, const std::string &cacheFile)
{
    // The warm load as the store runs it, first thing in this process: the cache read,
    // then the three tools' lookups (every file a hit, so nothing is parsed or saved).
    auto start = Clock::now();
    // The cache read is timed on its own before the lookups start.
    auto prior = cache::LiteCache(cacheFile).load();
    const double cacheRead = seconds(start);
    const std::size_t cached = prior.size();
    // The three loaders run in parallel, each receiving the same prior entries by reference.
    auto claude = std::async(std::launch::async, [&] { return loaders::ClaudeCodeLoader::loadAllLite(home / ".claude/projects", prior); });
    auto cursor = std::async(std::launch::async, [&] { return loaders::CursorLoader::loadAllLite(home / ".cursor/projects", prior); });
    auto openclaw = std::async(std::launch::async, [&] { return loaders::OpenClawLoader::loadAllLite(home / ".openclaw/agents", prior); });
    // get waits for each loader in turn; the array keeps the claude, cursor, openclaw order.
    cache::LoadLitesResult results[] = {claude.get(), cursor.get(), openclaw.get()};
    std::vector<conversation::ConversationLite> lites;
    std::size_t parsed = 0;
    for (auto &result : results) {
        parsed += result.parsed;
        lites.insert(lites.end(), result.lites.begin(), result.lites.end());
    }
    // Newest first by startAt; the stable sort keeps loader order among equal start times.
    std::stable_sort(lites.begin(), lites.end(), [](const auto &a, const auto &b) { return a.startAt > b.startAt; });
    const double warm = seconds(start);
    // Everything from the first load is freed so that the second one does not run with those
    // summaries still held.
    prior.clear();
    lites.clear();
    for (auto &result : results)
        result = {};
    // And once more through the store's own entry point (memory is warm by now).
    start = Clock::now();
    // The store's own entry point, given the cache path, produces the summaries the search uses
    // below.
    lites = store::loadAllSummaries(home / ".claude/projects", home / ".cursor/projects", home / ".openclaw/agents", cacheFile);
    const double again = seconds(start);
    std::uint64_t textBytes = 0;
    for (const auto &lite : lites)
        textBytes += textSize(lite.searchableText);

    store::ConversationStore::Dependencies deps;
    // Every task the store posts runs at once, inside the call that posted it, so the timings
    // below include that work.
    deps.postToOwner = [](store::ConversationStore::Task task) { task(); };
    store::ConversationStore conversations(std::move(deps));
    start = Clock::now();
    // Timed as building the search keys.
    conversations.setAll(lites);
    const double install = seconds(start);
    lites.clear();

    // 100 queries of lengths 1 to 40: pieces of real texts, and a few that occur nowhere.
    std::mt19937 random(3);
    std::vector<std::string> queries;
    const auto &all = conversations.allConversations();
    while (queries.size() < 100) {
        const auto &text = all[random() % all.size()].searchableText;
        // Query lengths run from 1 to 40 bytes.
        const std::size_t length = 1 + random() % 40;
        // Every tenth query (at sizes 9, 19, … 99) is "zq", a random number and "xj", 10 of the
        // 100 in all.
        if (queries.size() % 10 == 9) {
            queries.push_back("zq" + std::to_string(random()) + "xj");
            continue;
        }
        // The text needs more than 8 × length stored bytes so a window from a random start fits;
        // e.g. length 40 needs over 320.
        if (text.stored().size() <= 8 * length)
            continue;
        auto piece = pieceOf(text, random() % (text.stored().size() - 8 * length), length);
        // Pieces that are not valid UTF-8 or contain a newline are dropped, and the loop draws
        // again.
        if (simdjson::validate_utf8(piece.data(), piece.size()) && piece.find('\n') == std::string::npos)
            queries.push_back(piece);
    }
    std::vector<double> times;
    std::size_t found = 0;
    for (const auto &query : queries) {
        start = Clock::now();
        conversations.setSearchQuery(query);
        // Milliseconds per keystroke, one setSearchQuery per query.
        times.push_back(seconds(start) * 1000);
        found += conversations.filteredConversations().size();
    }
    // With exactly 100 sorted times, index 50 is the median, 90 the p90 and back() the maximum.
    std::sort(times.begin(), times.end());
    std::printf("warm load (first in a fresh process): %.3f s wall for %zu summaries, %zu parsed; of it reading the %zu-entry cache %.3f s; "
                "a second warm load in the same process %.3f s; building the search keys in the store %.3f s\n",
                warm, all.size(), parsed, cached, cacheRead, again, install);
    std::printf("search keystroke over %zu summaries (%.0f MiB of searchable text): median %.1f ms, p90 %.1f ms, max %.1f ms (%.1f hits per query)\n",
                all.size(), static_cast<double>(textBytes) / (1 << 20), times[50], times[90], times.back(),
                static_cast<double>(found) / 100);
    const long peak = peakRssKiB();
    std::printf("summaries with non-ASCII letters that have case: %zu\n", conversations.textsWithNonAsciiCase());
    // Peak KiB × 1024 gives bytes, divided by the searchable text; e.g. 900 MiB of peak over 300
    // MiB of text prints 3.00.
    std::printf("warm store peak RSS %.0f MiB = %.2f x the searchable text\n", static_cast<double>(peak) / 1024,
                static_cast<double>(peak) * 1024 / static_cast<double>(textBytes));
    return 0;
}

void highlightPhase()
{
    loggen::LogGenerator generator(2);
    std::string code;
    const char *lines[] = {"func load(_ url: URL) async throws -> [String: Any] { // fetch the record\n",
                           "    let value = try await client.get(\"/v1/items?id=\\(id)\", timeout: 30)\n",
                           "    /* cache it for later */ cache[id] = value; return value.isEmpty ? [:] : value\n",
                           "    for (index, item) in items.enumerated() where item.isActive { print('x', index) }\n"};
    std::mt19937 random(1);
    // 16 MiB of code built from the four lines in an order fixed by seed 1.
    while (code.size() < (16u << 20))
        code += lines[random() % 4];
    // The same text under each language, so the rates differ only by the language rules.
    for (const char *language : {"swift", "js", "python"}) {
        const auto start = Clock::now();
        const auto tokens = highlight::SyntaxHighlighter::highlight(language, code);
        const double t = seconds(start);
        std::printf("highlight %-6s %.0f MiB of code: %.0f MB/s, %zu tokens\n", language, static_cast<double>(code.size()) / (1 << 20),
                    static_cast<double>(code.size()) / 1e6 / t, tokens.size());
    }
    std::string markdown;
    while (markdown.size() < (32u << 20))
        markdown += "Some prose about the change.\n\n```swift\n" + code.substr(random() % 4096, 2000) + "\n```\n\nMore text.\n";
    const auto start = Clock::now();
    const auto segments = markdown::MarkdownSegmenter::split(markdown);
    const double t = seconds(start);
    // MB/s here is decimal (bytes / 1e6), while sizes print in MiB.
    std::printf("segment %.0f MiB of Markdown: %.0f MB/s, %zu segments\n", static_cast<double>(markdown.size()) / (1 << 20),
                static_cast<double>(markdown.size()) / 1e6 / t, segments.size());
}

} // namespace

int main(int argc, char **argv)
{
    fs::path home = "/tmp/quorral-conversations-bench-home";
    std::uint64_t megabytes = 1024;
    std::string phase = "all";
    // Unknown arguments, and an option with no value after it, are ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--home" && i + 1 < argc)
            home = argv[++i];
        else if (arg == "--megabytes" && i + 1 < argc)
            megabytes = std::stoull(argv[++i]);
        else if (arg == "--phase" && i + 1 < argc)
            phase = argv[++i];
    }
    // The cache lives under the home, so each tree has its own cache.
    const std::string cacheFile = (home / "cache/Quorral/lite-cache-v1.json").string();
    // The child started at the end of main enters here and runs only the warm phase.
    if (phase == "warm")
        return warmPhase(home, cacheFile);

    // The tree is generated only when the marker is missing.
    if (!fs::exists(home / ".generated"))
        generate(home, megabytes);
    const Tree tree = treeOf(home);
    std::printf("tree: %zu Claude Code, %zu Cursor, %zu OpenClaw logs, %.0f MiB, %zu above 10 MiB\n", tree.claude.size(),
                tree.cursor.size(), tree.openclaw.size(), static_cast<double>(tree.bytes) / (1 << 20), tree.large);

    // Warm the page cache, so both passes read from memory.
    std::uint64_t baselineText = 0;
    // The first pass's time is thrown away: it fills the page cache so the timed pass reads from
    // memory.
    barePass(tree, baselineText);
    const double bare = barePass(tree, baselineText);
    // Decimal megabytes for the MB/s figures.
    const double mbs = static_cast<double>(tree.bytes) / 1e6;
    std::printf("bare two-thread simdjson pass: %.2f s, %.0f MB/s (%.0f MiB of text pulled out)\n", bare, mbs / bare,
                static_cast<double>(baselineText) / (1 << 20));

    // With the cache gone and empty entries below, every file is parsed: a true cold load.
    fs::remove(cacheFile);
    auto start = Clock::now();
    const cache::LiteCacheEntries none;
    auto claude = std::async(std::launch::async, [&] { return loaders::ClaudeCodeLoader::loadAllLite(home / ".claude/projects", none); });
    auto cursor = std::async(std::launch::async, [&] { return loaders::CursorLoader::loadAllLite(home / ".cursor/projects", none); });
    auto openclaw = std::async(std::launch::async, [&] { return loaders::OpenClawLoader::loadAllLite(home / ".openclaw/agents", none); });
    cache::LoadLitesResult results[] = {claude.get(), cursor.get(), openclaw.get()};
    const double cold = seconds(start);
    start = Clock::now();
    // The loaders' new entries merge into one set; merging and saving are timed apart from the
    // load.
    cache::LiteCacheEntries next;
    std::size_t summaries = 0;
    for (auto &result : results) {
        summaries += result.lites.size();
        next.merge(result.next);
    }
    cache::LiteCache(cacheFile).save(next);
    const double save = seconds(start);
    // The percentage is bare over cold: a 2 s bare pass and a 4 s cold load print 50 %.
    std::printf("cold summary load: %.2f s, %.0f MB/s = %.0f %% of the bare pass (%zu summaries); cache save %.2f s (%.0f MiB); cold load with save %.2f s\n",
                cold, mbs / cold, 100 * bare / cold, summaries, save,
                static_cast<double>(fs::file_size(cacheFile)) / (1 << 20), cold + save);

    // As the program runs it: the texts go into the new cache while the logs are read.
    for (auto &result : results)
        result = {};
    next.clear();
    // The cache is removed again so the store's load is cold too and writes a fresh file.
    fs::remove(cacheFile);
    start = Clock::now();
    const auto stored = store::loadAllSummaries(home / ".claude/projects", home / ".cursor/projects",
                                                home / ".openclaw/agents", cacheFile);
    const double written = seconds(start);
    std::printf("cold load writing the cache as it goes: %.2f s (%zu summaries, %.0f MiB)\n", written, stored.size(),
                static_cast<double>(fs::file_size(cacheFile)) / (1 << 20));

    // --phase cold stops here, before the warm child and the highlighter.
    if (phase == "cold")
        return 0;
    // The warm load in a fresh process, so that its peak memory is its own, as at a later
    // start of the program: this process's summaries freed and the new cache file written out.
    for (auto &result : results)
        result = {};
    next.clear();
    ::sync();
    const std::string self = selfPath();
    const std::string homeText = home.string();
    // The child's argv: this program with --phase warm and the same home, null-terminated;
    // posix_spawn takes char *const[], hence the casts.
    std::vector<char *> args = {const_cast<char *>(self.c_str()), const_cast<char *>("--phase"), const_cast<char *>("warm"),
                                const_cast<char *>("--home"), const_cast<char *>(homeText.c_str()), nullptr};
    pid_t pid = 0;
    // The parent waits for the child, so their outputs do not interleave; if the spawn fails the
    // warm phase is skipped and the status is not examined.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // Runs after the child has exited.
    highlightPhase();
    return 0;
}
