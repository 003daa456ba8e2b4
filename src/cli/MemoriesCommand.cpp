/*
 * Implements the memories command. parse fills a Request from the arguments, and
 * runMemoriesCommand checks which options fit the chosen subcommand. It then hands off to list
 * (which also serves search), forget or exportAll, each of which calls the service client held by
 * a ServiceContext. Every service call is awaited synchronously with waitFor. Argument problems
 * end in usageError, and service failures end in commandFailure with a described reason.
 * Plain-text listings, forget messages and exports written to a terminal go through
 * escapeForTerminal, because stored text can hold control sequences.
 */
#include "cli/MemoriesCommand.h"

#include "api/APIError.h"
#include "async/WaitFor.h"
#include "cli/ServiceContext.h"
#include "cli/ServiceErrors.h"
#include "cli/Usage.h"
#include "text/DisplayWidth.h"
#include "text/TerminalText.h"
#include "text/Unicode.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace quorral::cli {
namespace {

// What the command line asked for, after the subcommand.
struct Request {
    // First non-option argument; parse reports an error if it is still empty when the arguments
    // run out.
    std::string subcommand;
    // For search these are joined into the query text; for forget the single one is the memory ID.
    std::vector<std::string> words; // the arguments that are not options
    // Filters and paging sent to the service; parse fills source, file, search, page and perPage
    // from their options.
    api::MemoryQuery query;
    // Only accepted with export; runMemoriesCommand rejects it for other subcommands, and the same
    // holds for output.
    std::optional<std::string> format;
    std::optional<std::string> output;
    bool json = false;
};

// Accepts only ASCII digits, so "+5", "-1" and "1e3" are rejected. The 18-digit cap keeps the
// value below the int64 maximum, so stoll cannot overflow. The check against 1 rejects "0" and
// "000", while "007" gives 7.
std::optional<std::int64_t> positiveNumber(const std::string &text)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::int64_t value = std::stoll(text);
    return value >= 1 ? std::optional(value) : std::nullopt;
}

// Reads the options every subcommand shares, before or after it; a problem is returned as
// its usage message. The subcommand is the first argument that is not an option.
std::optional<std::string> parse(const std::vector<std::string> &args, Request &request)
{
    // Set by "--"; every later argument, even "-x", is then a word.
    bool onlyWords = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" is a word, not an option.
        if (onlyWords || arg == "-" || !arg.starts_with("-")) {
            if (request.subcommand.empty())
                request.subcommand = arg;
            else
                request.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyWords = true;
            continue;
        }
        if (arg == "--json") {
            request.json = true;
            continue;
        }
        const bool takesValue = arg == "--source" || arg == "--file" || arg == "--search" || arg == "--page" || arg == "--per-page"
                                || arg == "--format" || arg == "--output";
        if (!takesValue)
            return "'" + arg + "' is not an option of memories";
        // The next argument is taken as the value even if it begins with '-', so `--search -x`
        // searches for "-x"; only a missing or empty value is rejected.
        if (i + 1 >= args.size() || args[i + 1].empty())
            return arg + " needs a value";
        const std::string &value = args[++i];
        if (arg == "--source") {
            request.query.source = value;
        } else if (arg == "--file") {
            request.query.file = value;
        } else if (arg == "--search") {
            request.query.search = value;
        } else if (arg == "--format") {
            request.format = value;
        } else if (arg == "--output") {
            request.output = value;
        } else {
            // --page has no upper bound; --per-page must lie in 1..200, so --per-page 500 is
            // rejected.
            const auto number = positiveNumber(value);
            if (!number || (arg == "--per-page" && *number > 200))
                return arg + (arg == "--page" ? " needs a whole number from 1 on" : " needs a whole number from 1 to 200");
            (arg == "--page" ? request.query.page : request.query.perPage) = *number;
        }
    }
    // Options alone, such as `memories --json`, end here.
    if (request.subcommand.empty())
        return "needs list, search, forget or export";
    return std::nullopt;
}

// The start of `text` that fits in `columns` terminal columns, cut between characters.
std::string fitted(std::string_view text, std::size_t columns)
{
    // Text that already fits is returned whole, with no ellipsis.
    if (text::displayWidth(text) <= columns)
        return std::string(text);
    std::size_t keep = 0;
    // Grows the prefix one grapheme at a time. The loop stops when the length stops growing (end
    // of text) or the width passes columns - 1, which leaves one column for the "…". For 100 ASCII
    // characters and 96 columns, 95 are kept plus "…".
    for (std::size_t n = 1;; ++n) {
        const std::size_t length = text::graphemePrefixLength(text, n);
        if (length == keep || text::displayWidth(text.substr(0, length)) > columns - 1)
            break;
        keep = length;
    }
    return std::string(text.substr(0, keep)) + "…";
}

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" in two bytes counts as
// one. list compares this with the service's character count to tell whether the preview was cut.
std::int64_t codePoints(std::string_view text)
{
    std::int64_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// "2026-12-11T18:00:00Z" as "2026-12-11 18:00 UTC".
std::string shownTime(const std::string &iso)
{
    // Needs at least "YYYY-MM-DDTHH:MM"; shorter or differently shaped text is shown unchanged.
    // Seconds and any zone suffix are dropped, and " UTC" is appended.
    if (iso.size() < 16 || iso[10] != 'T')
        return iso;
    return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

// An absent path or tag becomes JSON null rather than a missing key, so every record has the same
// keys.
nlohmann::json asJson(const api::MemoryRecord &m)
{
    return {{"id", m.id},
            {"source", m.source},
            {"path", m.path ? nlohmann::json(*m.path) : nlohmann::json(nullptr)},
            {"context_tag", m.contextTag ? nlohmann::json(*m.contextTag) : nlohmann::json(nullptr)},
            {"preview", m.preview},
            {"characters", m.characters},
            {"created_at", m.createdAt}};
}

// Serves both list and search; search differs only by query.search, which runMemoriesCommand has
// set.
int list(ServiceContext &context, const Request &request)
{
    api::MemoryPage page;
    try {
        page = async::waitFor(context.client.listMemories(request.query));
    } catch (const std::exception &error) {
        return commandFailure("cannot list the memories: " + describeServiceFailure(error, serviceName(context.client)));
    }
    if (request.json) {
        nlohmann::json memories = nlohmann::json::array();
        for (const auto &m : page.memories)
            memories.push_back(asJson(m));
        // The replace handler turns invalid UTF-8 in stored text into U+FFFD instead of letting
        // dump throw.
        std::cout << nlohmann::json{{"memories", memories}, {"total", page.total}, {"page", page.page}, {"per_page", page.perPage}}
                         .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << std::endl;
        return 0;
    }
    std::ostringstream out;
    for (const auto &m : page.memories) {
        // A memory without a path is shown as "(typed by you)".
        out << "#" << m.id << "  " << shownTime(m.createdAt) << "  " << m.source << "  " << m.path.value_or("(typed by you)");
        if (m.contextTag)
            out << "  [" << *m.contextTag << "]";
        const std::string_view preview = text::trimWhitespace(m.preview);
        // Only the first line of the trimmed preview is shown, trimmed again.
        const std::string_view firstLine = text::trimWhitespace(preview.substr(0, preview.find('\n')));
        const std::string shown = fitted(firstLine, 96);
        // More text exists if the preview has further lines, or if the service's character count
        // exceeds the preview's code points. In that case " …" is added, unless fitted already
        // ended with "…".
        const bool more = firstLine.size() < preview.size() || m.characters > codePoints(m.preview);
        out << "\n    " << shown << (more && !shown.ends_with("…") ? " …" : "") << "\n";
    }
    // Ceiling division: total 45 with perPage 20 gives 3 pages.
    const std::int64_t pages = (page.total + page.perPage - 1) / page.perPage;
    if (page.total == 0) {
        // "No memories match." is used only when a filter was given, since an empty account and an
        // empty filter result need different wording.
        out << (request.query.search || request.query.source || request.query.file ? "No memories match.\n" : "No memories yet.\n");
    } else if (page.memories.empty()) {
        out << "Page " << page.page << " is past the end: " << page.total << " memories fill " << pages << " pages.\n";
    } else {
        // The numbering is 1-based: page 3 at 20 per page starts at 41, and 5 records there print
        // "41–45".
        const std::int64_t first = (page.page - 1) * page.perPage + 1;
        out << "Memories " << first << "–" << first + static_cast<std::int64_t>(page.memories.size()) - 1 << " of " << page.total;
        // The hint for the next page appears only while pages remain.
        if (page.page < pages)
            out << " (page " << page.page << " of " << pages << "; --page " << page.page + 1 << " for more)";
        out << "\n";
    }
    // The whole listing is escaped once, since ids, paths, tags and previews come from the
    // service.
    std::cout << text::escapeForTerminal(out.view()) << std::flush;
    return 0;
}

int forget(ServiceContext &context, const Request &request)
{
    const auto &q = request.query;
    const bool byId = !request.words.empty();
    const bool byFile = q.source || q.file;
    // byId == byFile rejects both an ID and a file, or neither. The second test rejects --source
    // or --file given alone.
    if (byId == byFile || (byFile && !(q.source && q.file)))
        return usageError("memories", "forget needs an ID, or --source TOOL and --file PATH for a whole file");
    if (request.words.size() > 1 || q.search)
        return usageError("memories", "forget takes one ID, or one file");
    if (!request.words.empty()) {
        // Accepts "#12" as list shows it, or plain "12".
        const auto id = positiveNumber(request.words.front().starts_with('#') ? request.words.front().substr(1) : request.words.front());
        if (!id)
            return usageError("memories", "'" + request.words.front() + "' is not a memory ID (the number `memories list` shows)");
        try {
            async::waitFor(context.client.forgetMemory(*id));
        } catch (const api::APIError &error) {
            // A 404 means the ID is not in this account, so it gets its own message.
            if (error.statusCode() == 404)
                return commandFailure("no memory " + std::to_string(*id) + " in your account (see `quorral memories list`)");
            return commandFailure("the memory was not forgotten: " + describeServiceFailure(error, serviceName(context.client)));
        } catch (const std::exception &error) {
            return commandFailure("the memory was not forgotten: " + describeServiceFailure(error, serviceName(context.client)));
        }
        std::cout << "Forgot memory " << *id << "." << std::endl;
        return 0;
    }
    std::int64_t deleted = 0;
    // Names the file and tool for both the 404 message and the success message.
    const std::string what = *q.file + " from " + *q.source;
    try {
        // The service returns how many memories it deleted for that file.
        deleted = async::waitFor(context.client.forgetFile(*q.source, *q.file));
    } catch (const api::APIError &error) {
        if (error.statusCode() == 404)
            return commandFailure("nothing is stored for " + what + " (see `quorral memories list --source " + *q.source + "`)");
        return commandFailure("the file's memories were not forgotten: " + describeServiceFailure(error, serviceName(context.client)));
    } catch (const std::exception &error) {
        return commandFailure("the file's memories were not forgotten: " + describeServiceFailure(error, serviceName(context.client)));
    }
    std::cout << text::escapeForTerminal("Forgot " + std::to_string(deleted) + (deleted == 1 ? " memory" : " memories") + " of " + what + ".")
              << std::endl;
    return 0;
}

int exportAll(ServiceContext &context, const Request &request)
{
    // The format defaults to jsonl when --format is absent.
    const std::string formatName = request.format.value_or("jsonl");
    if (formatName != "jsonl" && formatName != "markdown")
        return usageError("memories", "--format is jsonl or markdown, not '" + formatName + "'");
    if (!request.words.empty())
        return usageError("memories", "export takes no arguments but options (unexpected '" + request.words.front() + "')");
    const auto format = formatName == "markdown" ? api::MemoryExportFormat::markdown : api::MemoryExportFormat::jsonLines;
    std::string document;
    try {
        // The whole export is held in memory as one string before anything is written.
        document = async::waitFor(context.client.exportMemories(format, request.query));
    } catch (const std::exception &error) {
        return commandFailure("cannot export the memories: " + describeServiceFailure(error, serviceName(context.client)));
    }
    if (!request.output || *request.output == "-") {
        // Raw into a file or a pipe; a terminal gets it escaped, so stored text cannot drive it.
        if (::isatty(STDOUT_FILENO) == 1)
            std::cout << text::escapeForTerminal(document) << std::flush;
        else
            std::cout << document << std::flush;
        // A failed stream, such as a closed pipe, turns into a failure status.
        return std::cout ? 0 : commandFailure("cannot write the export to standard output");
    }
    // The memories are the user's conversations: the file is theirs alone.
    const int fd = ::open(request.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return commandFailure("cannot write " + *request.output + ": " + std::strerror(errno));
    std::size_t done = 0;
    // write may be partial, so the loop advances by what was written. EINTR is retried, and a zero
    // or negative result stops the loop instead of spinning.
    while (done < document.size()) {
        const ssize_t n = ::write(fd, document.data() + done, document.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(fd);
            return commandFailure("cannot write " + *request.output + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a deferred write error, so its result is checked too.
    if (::close(fd) != 0)
        return commandFailure("cannot write " + *request.output + ": " + std::strerror(errno));
    // The confirmation goes to standard error, keeping standard output for data.
    std::cerr << "Exported to " << text::escapeForTerminal(*request.output) << " (" << document.size() << " bytes)." << std::endl;
    return 0;
}

} // namespace

// Every argument check runs before the ServiceContext is built, so a bad command line never
// reaches the service or the sign-in check.
int runMemoriesCommand(const std::vector<std::string> &args, const std::string &home)
{
    Request request;
    if (const auto problem = parse(args, request))
        return usageError("memories", *problem);
    const std::string &sub = request.subcommand;
    if (sub != "list" && sub != "search" && sub != "forget" && sub != "export")
        return usageError("memories", "'" + sub + "' is not list, search, forget or export");
    if (sub == "list" && !request.words.empty())
        return usageError("memories", "list takes no arguments but options (unexpected '" + request.words.front() + "')");
    // Words are joined with single spaces, so `search foo bar` looks for "foo bar". This replaces
    // any --search value.
    if (sub == "search") {
        if (request.words.empty())
            return usageError("memories", "search needs the TEXT to look for");
        std::string text;
        for (const auto &word : request.words)
            text += (text.empty() ? "" : " ") + word;
        request.query.search = text;
    }
    if ((sub == "forget" || sub == "export") && request.json)
        return usageError("memories", "--json is for list and search");
    if (request.format && sub != "export")
        return usageError("memories", "--format is for export");
    if (request.output && sub != "export")
        return usageError("memories", "--output is for export");
    ServiceContext context(home);
    // Without a valid key nothing is sent; the user is pointed to login.
    if (!context.client.hasValidKey())
        return commandFailure("not signed in; run `quorral login` first");
    if (sub == "forget")
        return forget(context, request);
    if (sub == "export")
        return exportAll(context, request);
    // Both list and search end here.
    return list(context, request);
}

} // namespace quorral::cli
