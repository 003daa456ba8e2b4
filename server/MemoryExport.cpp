/*
 * Builds the memory export text bit by bit in a buffer that take() empties. In JSON Lines mode
 * each memory becomes one compact object on its own line. In Markdown mode a title comes first. A
 * "source · file" heading is written whenever that pair differs from the previous memory's, and
 * each memory gets a timestamp heading and its content inside a fence longer than any run of
 * backticks in it. finish() returns whatever is left, or a stand-alone "No memories" document for
 * an empty Markdown export.
 */
#include "MemoryExport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace quorral::server {
namespace {

std::size_t longestBacktickRun(std::string_view text)
{
    std::size_t longest = 0, run = 0;
    for (char c : text) {
        // Any character other than a backtick resets the run, so "a``b```" gives 3.
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A fence longer than any run of backticks in `content`, so the text cannot close it.
std::string fenceFor(std::string_view content)
{
    // The fence has at least three backticks: content containing "````" gets a fence of 5.
    return std::string(std::max<std::size_t>(3, longestBacktickRun(content) + 1), '`');
}

} // namespace

std::optional<ExportFormat> exportFormatNamed(std::string_view name)
{
    if (name == "jsonl")
        return ExportFormat::jsonLines;
    if (name == "markdown")
        return ExportFormat::markdown;
    return std::nullopt;
}

std::string isoTimestamp(double seconds)
{
    // The fraction is dropped, and gmtime_r formats the time in UTC.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

void MemoryExport::add(const ExportedMemory &memory)
{
    const bool first = !m_added;
    m_added = true;
    if (m_format == ExportFormat::jsonLines) {
        // A missing path or context tag is written as JSON null, not left out.
        const nlohmann::json line = {{"id", memory.id},
                                     {"source", memory.source},
                                     {"path", memory.path ? nlohmann::json(*memory.path) : nlohmann::json(nullptr)},
                                     {"context_tag", memory.contextTag ? nlohmann::json(*memory.contextTag) : nlohmann::json(nullptr)},
                                     {"created_at", isoTimestamp(memory.createdAt)},
                                     {"content", memory.content}};
        // Stored texts came in as JSON and are valid UTF-8; a replacement character beats a failed export.
        m_text += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        return;
    }
    if (first)
        m_text = "# Quorral memories\n";
    auto file = std::pair(memory.source, memory.path);
    // m_file starts out empty, so the first memory always gets a heading; after that a heading
    // appears only when source or path changes.
    if (m_file != file) {
        // A path is shown as code: Markdown in a file name stays literal.
        std::string where = "typed by you";
        if (memory.path) {
            // The span's delimiter is one backtick longer than the path's longest run, with spaces
            // as padding; a path containing "`" gets "``".
            const std::string ticks(longestBacktickRun(*memory.path) + 1, '`');
            where = ticks + " " + *memory.path + " " + ticks;
        }
        m_text += "\n## " + memory.source + " · " + where + "\n";
        m_file = std::move(file);
    }
    m_text += "\n### " + isoTimestamp(memory.createdAt) + (memory.contextTag ? " · " + *memory.contextTag : std::string())
        + "\n\n";
    const std::string fence = fenceFor(memory.content);
    // A newline is added when the content lacks one, so the closing fence sits on its own line.
    m_text += fence + "\n" + memory.content + (memory.content.ends_with('\n') ? "" : "\n") + fence + "\n";
}

std::string MemoryExport::take()
{
    std::string text;
    text.swap(m_text);
    return text;
}

std::string MemoryExport::finish()
{
    // A JSON Lines export with nothing added returns an empty string from take().
    if (m_format == ExportFormat::markdown && !m_added)
        return "# Quorral memories\n\nNo memories.\n";
    return take();
}

const char *MemoryExport::contentType(ExportFormat format)
{
    return format == ExportFormat::jsonLines ? "application/jsonl; charset=utf-8" : "text/markdown; charset=utf-8";
}

const char *MemoryExport::fileName(ExportFormat format)
{
    return format == ExportFormat::jsonLines ? "quorral-memories.jsonl" : "quorral-memories.md";
}

} // namespace quorral::server
