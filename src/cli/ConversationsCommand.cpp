/*
 * Runs the `conversations` command, which either lists conversation summaries or, with a leading
 * `show`, prints a single conversation. For a list, the flags are parsed, summaries are loaded
 * through the summary cache, and the result goes through a ConversationStore for the source, time
 * and search filters and then through a lowercase substring filter on the folder. The list prints
 * as JSON or as a table sized to the terminal, and the cache is saved only after the output has
 * been written. Text read from the logs is escaped for the terminal before it reaches standard
 * output.
 */
#include "cli/ConversationsCommand.h"

#include "cache/LiteCache.h"
#include "cli/Usage.h"
#include "conversation/ListPreview.h"
#include "conversation/MarkdownExport.h"
#include "loaders/Loaders.h"
#include "platform/ToolLocations.h"
#include "store/ConversationStore.h"
#include "sync/SettingsCache.h"
#include "text/DisplayWidth.h"
#include "text/TerminalText.h"
#include "text/Unicode.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstring>
#include <cmath>
#include <ctime>
#include <iostream>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorral::cli {
namespace {

using namespace quorral::conversation;

store::LogRoots logRoots(const std::string &home)
{
    return store::LogRoots::defaults(home);
}

// Without their texts: only a search reads them.
std::vector<ConversationLite> loadSummaries(const std::string &home)
{
    return store::loadAllSummaries(logRoots(home), cache::LiteCache::defaultCacheFile(home), SummaryTexts::omitted);
}

std::chrono::system_clock::time_point toTimePoint(Instant at)
{
    // Converts the fractional Unix seconds of an Instant into system_clock ticks; for example, 1.5
    // s becomes 1.5 s in the clock's unit.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(at.unixSeconds())));
}

std::string localTime(Instant at, const char *format)
{
    // Flooring keeps sub-second instants in their own second, so -0.5 s becomes -1 s instead of 0.
    // The time is then converted in the local time zone.
    const auto t = static_cast<std::time_t>(std::floor(at.unixSeconds()));
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Works from the difference in seconds between the two instants. For example, 7200 s gives "2 h
// ago", 90000 s gives "yesterday" and 259200 s gives "3 days ago". Seven days or more gives the
// local date, and a start in the future falls under "just now".
std::string relativeStart(Instant at, Instant now)
{
    const double seconds = now.secondsSince2001 - at.secondsSince2001;
    if (seconds < 60)
        return "just now";
    if (seconds < 3600)
        return std::to_string(static_cast<long>(seconds / 60)) + " min ago";
    if (seconds < 86400)
        return std::to_string(static_cast<long>(seconds / 3600)) + " h ago";
    if (seconds < 2 * 86400)
        return "yesterday";
    if (seconds < 7 * 86400)
        return std::to_string(static_cast<long>(seconds / 86400)) + " days ago";
    return localTime(at, "%Y-%m-%d");
}

std::string formatDuration(double seconds)
{
    // Negative durations count as 0, and fractions are truncated. For example, 3725 s gives
    // "1h2m", 3630 s gives "1h" because the spare 30 s is less than a minute, and 125 s gives
    // "2m".
    const auto total = static_cast<long>(std::max(0.0, seconds));
    if (total < 60)
        return std::to_string(total) + "s";
    if (total < 3600)
        return std::to_string(total / 60) + "m";
    return std::to_string(total / 3600) + "h" + (total % 3600 >= 60 ? std::to_string(total % 3600 / 60) + "m" : "");
}

std::string firstLine(std::string_view text, std::size_t maxCharacters)
{
    // Keeps only the first line and at most `maxCharacters` graphemes of it. An ellipsis marks
    // either cut, so "ab\ncd" gives "ab…".
    const auto line = text.substr(0, text.find('\n'));
    const auto cut = text::graphemePrefixLength(line, maxCharacters);
    std::string result(line.substr(0, cut));
    if (cut < line.size() || line.size() < text.size())
        result += "…";
    return result;
}

std::size_t lineCount(std::string_view text)
{
    // An empty text has zero lines; otherwise the count is newlines plus one, so "a\nb\n" counts
    // 3.
    return text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// One block as the terminal shows it: text in full, everything else collapsed to a line.
void printBlock(std::ostream &out, const ContentBlock &block)
{
    // Alternatives of the variant not tested here print nothing.
    if (const auto *textBlock = std::get_if<TextBlock>(&block))
        out << textBlock->text << "\n";
    else if (const auto *codeBlock = std::get_if<CodeBlock>(&block))
        out << codeBlock->text << "\n";
    else if (const auto *toolUse = std::get_if<ToolUseBlock>(&block))
        out << "  ▸ tool " << toolUse->name << " " << firstLine(toolUse->input, 100) << "\n";
    else if (const auto *toolResult = std::get_if<ToolResultBlock>(&block))
        out << "  ▸ result (" << lineCount(toolResult->text) << " lines) " << firstLine(toolResult->text, 80) << "\n";
    else if (const auto *thinking = std::get_if<ThinkingBlock>(&block))
        out << "  ▸ thinking (" << text::graphemeCount(thinking->text) << " characters)\n";
    else if (const auto *image = std::get_if<ImageBlock>(&block))
        out << "  ▸ image " << image->mediaType << "\n";
}

void printTranscript(std::ostream &out, const Conversation &conversation)
{
    out << displayName(conversation.source) << " · " << (conversation.cwd.empty() ? "(no folder)" : conversation.cwd);
    if (conversation.gitBranch)
        out << " · " << *conversation.gitBranch;
    out << "\n" << localTime(conversation.startAt, "%Y-%m-%d %H:%M") << " – " << localTime(conversation.endAt, "%H:%M")
        << " · " << conversation.messageCount() << " messages · " << conversation.id << "\n";
    for (const auto &message : conversation.messages) {
        // The role prints as its raw value in brackets, before that message's blocks.
        out << "\n[" << rawValue(message.role) << "] " << localTime(message.timestamp, "%Y-%m-%d %H:%M:%S") << "\n";
        for (const auto &block : message.blocks)
            printBlock(out, block);
    }
}

int showConversation(const std::vector<std::string> &args, const std::string &home)
{
    std::optional<std::string> id;
    bool markdown = false;
    // Accepts `--markdown` any number of times and exactly one argument that is not a flag. A
    // second ID or any other flag is a usage error.
    for (const auto &arg : args) {
        if (arg == "--markdown")
            markdown = true;
        else if (!id && !arg.starts_with("--"))
            id = arg;
        else
            return usageError("conversations", "show takes one ID and optionally --markdown");
    }
    if (!id)
        return usageError("conversations", "show needs the ID of a conversation (see `quorral conversations`)");
    const auto summaries = loadSummaries(home);
    // Subagent logs share their session's ID: the session itself is shown (the newest log
    // when several hold it), a log's path picks any.
    const auto matching = [&](const ConversationLite &l) {
        // An argument can name either the conversation ID or the log file's path, as given by the
        // summary's file URL.
        return l.id == *id || pathFromFileURL(l.fileURL) == *id;
    };
    // Looks first for a match that is not a sidechain and falls back to any match. `find_if` keeps
    // the first such match in the order the summaries were loaded.
    auto summary = std::find_if(summaries.begin(), summaries.end(),
                                [&](const ConversationLite &l) { return matching(l) && !l.sidechain; });
    if (summary == summaries.end())
        summary = std::find_if(summaries.begin(), summaries.end(), matching);
    if (summary == summaries.end()) {
        std::cerr << "quorral: no conversation with the ID " << text::escapeForTerminal(*id) << "\n";
        return 1;
    }
    // Only matches of the chosen kind count toward the warning. The warning goes to stderr and the
    // command still shows the chosen log.
    const auto sameKind = [&](const ConversationLite &l) { return matching(l) && l.sidechain == summary->sidechain; };
    if (const auto count = std::count_if(summaries.begin(), summaries.end(), sameKind); count > 1)
        std::cerr << "quorral: " << count << " logs hold the ID " << text::escapeForTerminal(*id)
                  << "; showing the newest (" << text::escapeForTerminal(pathFromFileURL(summary->fileURL).value_or(""))
                  << "). Pass a log's path to pick another.\n";
    // A file URL with no path becomes an empty path. If the loader then returns nothing, the
    // command reports the failure and returns 1.
    const auto path = pathFromFileURL(summary->fileURL).value_or("");
    const auto conversation = loaders::loadConversationFor(summary->source, path);
    if (!conversation) {
        std::cerr << "quorral: cannot read the conversation from " << text::escapeForTerminal(path) << "\n";
        return 1;
    }
    // Everything shown comes from the log; it is escaped as a whole before it reaches the terminal.
    std::ostringstream rendered;
    if (markdown)
        writeMarkdown(rendered, *conversation);
    else
        printTranscript(rendered, *conversation);
    // Escaping the whole buffer at once also covers the Markdown output, which is built from the
    // same log data.
    std::cout << text::escapeForTerminal(rendered.view());
    std::cout.flush();
    return 0;
}

// The tool ids of `quorral scan` name the same sources as the model's.
std::optional<ConversationSource> sourceFromArgument(std::string_view raw)
{
    // The scan command's tool IDs are tried first, so both "copilot" and "vscode-copilot" select
    // the Copilot source; anything else goes to the model's raw-value parser.
    static const std::pair<std::string_view, ConversationSource> scanIds[] = {
        {"claude-code", ConversationSource::claudeCode},
        {"copilot", ConversationSource::vscodeCopilot},
        {"vscode-copilot", ConversationSource::vscodeCopilot},
        {"gemini", ConversationSource::geminiCli},
        {"gemini-cli", ConversationSource::geminiCli},
    };
    for (const auto &[id, source] : scanIds)
        if (raw == id)
            return source;
    return conversationSourceFromRaw(raw);
}

std::string projectName(const std::string &cwd)
{
    if (cwd.empty())
        return "-";
    auto trimmed = std::string_view(cwd);
    // Trailing slashes are dropped, but a lone "/" is kept. So "/a/b/" gives "b" and "/" gives an
    // empty name; an empty cwd gives "-".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

struct TerminalSize {
    std::size_t columns = 0;
    std::size_t rows = 0;
};

// The terminal standard output goes to; absent when it is a file or a pipe.
std::optional<TerminalSize> outputTerminal()
{
    if (::isatty(STDOUT_FILENO) != 1)
        return std::nullopt;
    winsize size{};
    // When the terminal's size cannot be read, or it reports 0 columns, the function falls back to
    // 80×24 instead of treating the output as not being a terminal.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return TerminalSize{80, 24};
    return TerminalSize{size.ws_col, size.ws_row};
}

std::size_t columnsFromEnvironment()
{
    const char *value = std::getenv("COLUMNS");
    std::size_t columns = 0;
    // If COLUMNS is unset or cannot be parsed, `columns` stays 0; any value below 40 is replaced
    // by 120.
    if (value != nullptr)
        std::from_chars(value, value + std::strlen(value), columns);
    return columns >= 40 ? columns : 120;
}

void printJsonList(const std::vector<const ConversationLite *> &shown)
{
    auto list = nlohmann::json::array();
    for (const auto *lite : shown) {
        // The file path falls back to the raw URL when it is not a file URL. `gitBranch` is
        // written only when present and `sidechain` only when true.
        nlohmann::json item = {{"id", lite->id},
                               {"source", rawValue(lite->source)},
                               {"startAt", sync::internetDateTime(toTimePoint(lite->startAt))},
                               {"endAt", sync::internetDateTime(toTimePoint(lite->endAt))},
                               {"cwd", lite->cwd},
                               {"preview", lite->preview},
                               {"messageCount", lite->messageCount},
                               {"durationSeconds", lite->duration()},
                               {"file", pathFromFileURL(lite->fileURL).value_or(lite->fileURL)}};
        if (lite->gitBranch)
            item["gitBranch"] = *lite->gitBranch;
        if (lite->sidechain)
            item["sidechain"] = true;
        list.push_back(std::move(item));
    }
    // Escaping leaves the JSON valid: it only spells out DEL and the C1 controls.
    std::cout << text::escapeForTerminal(list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) << "\n";
}

// One row per conversation, in columns of terminal cells; the preview takes what the
// other columns leave, and the ID stays whole (it is what `show` takes).
void printTable(const std::vector<const ConversationLite *> &shown, std::size_t total, std::optional<std::size_t> limit)
{
    const auto terminal = outputTerminal();
    // Output that is not a terminal uses the width from COLUMNS and has no page limit.
    const std::size_t columns = terminal ? terminal->columns : columnsFromEnvironment();
    // One screen by default on a terminal: the header and the footer take two rows.
    const std::size_t screen = terminal ? std::max<std::size_t>(terminal->rows, 5) - 3 : 0;
    const std::size_t wanted = limit.value_or(screen); // 0: all
    // `--limit 0`, or output that is not a terminal with no limit given, shows every match.
    const std::size_t count = wanted == 0 ? shown.size() : std::min(shown.size(), wanted);
    const auto now = Instant::now();
    std::size_t idWidth = 2;
    for (std::size_t i = 0; i < count; ++i)
        idWidth = std::max(idWidth, text::displayWidth(text::escapeForTerminal(shown[i]->id)));
    constexpr std::size_t tool = 11, started = 10, messages = 5, duration = 6, projectWidth = 16;
    // The fixed columns take 48 cells, plus 6 separating spaces and the ID width. With IDs 36
    // cells wide the total is 90, so a 120-column terminal leaves 30 cells for the preview; at 110
    // columns or fewer, the preview gets 20 cells and the line is wider than the terminal.
    const std::size_t fixed = tool + started + messages + duration + projectWidth + 6 + idWidth;
    const std::size_t previewWidth = columns > fixed + 20 ? columns - fixed : 20;
    const auto right = [](const std::string &text, std::size_t width) {
        // Pads by byte count, which equals the cell count only for the ASCII header and digits it
        // receives here.
        return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
    };
    std::ostringstream out;
    out << text::fitToCells("TOOL", tool) << " " << text::fitToCells("STARTED", started) << " " << right("MSGS", messages)
        << " " << text::fitToCells("TIME", duration) << " " << text::fitToCells("PROJECT", projectWidth) << " "
        << text::fitToCells("PREVIEW", previewWidth) << " ID\n";
    for (std::size_t i = 0; i < count; ++i) {
        const auto &lite = *shown[i];
        // What comes from the log is escaped before it is measured, so the columns hold.
        out << text::fitToCells(displayName(lite.source), tool) << " "
            << text::fitToCells(relativeStart(lite.startAt, now), started) << " "
            << right(std::to_string(lite.messageCount), messages) << " "
            << text::fitToCells(formatDuration(lite.duration()), duration) << " "
            << text::fitToCells(text::escapeForTerminal(projectName(lite.cwd)), projectWidth) << " "
            << text::fitToCells((lite.sidechain ? "↳ subagent: " : "") + text::escapeForTerminal(listPreview(lite.preview)),
                                previewWidth)
            << " "
            << text::escapeForTerminal(lite.id) << "\n";
    }
    // The total counts every loaded conversation, not just the matches. The hint appears only when
    // the limit cut the list.
    out << count << " of " << total << " conversations";
    if (count < shown.size())
        out << " (" << shown.size() << " match; --limit N shows more, --limit 0 all)";
    out << "\n";
    std::cout << out.view();
}

} // namespace

int runConversationsCommand(const std::vector<std::string> &args, const std::string &home)
{
    // The word `show` is removed, and the remaining arguments are all passed to
    // `showConversation`.
    if (!args.empty() && args.front() == "show")
        return showConversation(std::vector<std::string>(args.begin() + 1, args.end()), home);

    std::set<ConversationSource> sources;
    TimeFilter timeFilter = TimeFilter::all;
    std::string search, project;
    std::optional<std::size_t> limit;
    bool json = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto &arg = args[i];
        const bool takesValue = arg == "--source" || arg == "--time" || arg == "--search" || arg == "--project" ||
                                arg == "--limit";
        // Checked before any value is consumed, so a trailing flag gives a usage error instead of
        // reading past the arguments.
        if (takesValue && i + 1 >= args.size())
            return usageError("conversations", arg + " needs a value");
        if (arg == "--json") {
            json = true;
        } else if (arg == "--source") {
            std::stringstream list(args[++i]);
            // Each comma-separated name adds a source, and one unknown name fails the whole
            // command.
            for (std::string raw; std::getline(list, raw, ',');) {
                const auto source = sourceFromArgument(raw);
                if (!source)
                    return usageError("conversations", "unknown source '" + raw
                                                           + "' (claude-code, cursor, openclaw, codex, gemini-cli)");
                sources.insert(*source);
            }
        } else if (arg == "--time") {
            const auto filter = timeFilterFromRaw(args[++i]);
            if (!filter)
                return usageError("conversations", "--time takes today, thisWeek, thisMonth or all");
            timeFilter = *filter;
        } else if (arg == "--search") {
            search = args[++i];
        } else if (arg == "--project") {
            // Lowercased here and matched as a substring of the lowercased working folder further
            // down.
            project = text::toLower(args[++i]);
        } else if (arg == "--limit") {
            const auto &value = args[++i];
            std::size_t n = 0;
            // The whole value must parse as an unsigned number, so "10x" and "-1" are both
            // rejected.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (error != std::errc() || end != value.data() + value.size())
                return usageError("conversations", "--limit needs a number (0 for all)");
            limit = n;
        } else {
            return usageError("conversations", "unexpected '" + arg + "'");
        }
    }

    // Texts are only needed to search them.
    auto loaded = store::loadAllSummariesDeferringSave(logRoots(home), cache::LiteCache::defaultCacheFile(home),
                                                       search.empty() ? SummaryTexts::omitted : SummaryTexts::kept);
    store::ConversationStore::Dependencies dependencies;
    // Tasks run at once on the calling thread, so the store's updates are complete before
    // `filteredConversations` is read.
    dependencies.postToOwner = [](store::ConversationStore::Task task) { task(); };
    store::ConversationStore store(std::move(dependencies));
    store.setAll(std::move(loaded.lites));
    // With no `--source`, no source filter is set on the store.
    if (!sources.empty())
        store.setSourceFilter(sources);
    store.setTimeFilter(timeFilter);
    store.setSearchQuery(search);

    // These pointers point into the store's storage and stay valid only while `store` lives, which
    // covers all the printing below.
    std::vector<const ConversationLite *> shown;
    for (const auto &lite : store.filteredConversations())
        if (project.empty() || text::toLower(lite.cwd).find(project) != std::string::npos)
            shown.push_back(&lite);
    if (json)
        printJsonList(shown);
    else
        printTable(shown, store.allConversations().size(), limit);
    std::cout.flush();
    // Printed first: what was shown does not depend on the cache being written.
    loaded.saveCache();
    return 0;
}

} // namespace quorral::cli
