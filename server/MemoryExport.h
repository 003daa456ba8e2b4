#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorral::server {

struct ExportedMemory {
    std::int64_t id = 0;
    std::string source;
    std::optional<std::string> path; // absent for a memory typed in by the user
    std::optional<std::string> contextTag;
    std::string content;
    double createdAt = 0;
};

enum class ExportFormat { jsonLines, markdown };

// "jsonl" or "markdown"; absent for anything else.
std::optional<ExportFormat> exportFormatNamed(std::string_view name);

// "2026-12-11T18:00:00Z" for seconds since 1970.
std::string isoTimestamp(double seconds);

// All of a user's memories (or a filtered part) as one download: JSON Lines, one memory an
// object a line, or Markdown with a heading per file. For Markdown, memories are added in
// file order, each file's oldest first, for the headings to group them. The document is
// taken in parts as it grows, so a large one is sent without being held whole.
class MemoryExport {
public:
    explicit MemoryExport(ExportFormat format) : m_format(format) {}

    void add(const ExportedMemory &memory);
    // The text added since the last take.
    std::string take();
    // The rest of the document: a Markdown one gets its title even when nothing was added.
    std::string finish();

    static const char *contentType(ExportFormat format);
    static const char *fileName(ExportFormat format);

private:
    ExportFormat m_format;
    std::string m_text;
    std::optional<std::pair<std::string, std::optional<std::string>>> m_file; // the last heading's
    bool m_added = false;
};

} // namespace quorral::server
