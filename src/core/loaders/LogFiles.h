#pragma once

#include "conversation/Model.h"

#include <simdjson.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorral::loaders {

// Why a log could not be read at all (as opposed to holding no conversation).
struct LoadError {
    std::string path;
    std::string reason;
};

// Every "*.jsonl" (exact, case-sensitive extension) below `directory`, hidden files and
// folders skipped, in walk order. Empty when the folder is not there or cannot be walked.
std::vector<std::string> enumerateJsonl(const std::string &directory);

// The same, keeping only files whose parent folder is named exactly "sessions".
std::vector<std::string> enumerateSessionJsonl(const std::string &root);

// Codex rollouts: every "rollout-*.jsonl" below `root`.
std::vector<std::string> enumerateCodexRollouts(const std::string &root);

// Gemini CLI chats: every "session-*.json" and "session-*.jsonl" in a "chats" folder below `root`.
std::vector<std::string> enumerateGeminiChats(const std::string &root);

// ISO 8601 internet date-time, with or without fractional seconds, with "Z" or any
// "+hh:mm" / "-hh:mm" (or "+hhmm") offset. Absent for anything else, a bare date included.
std::optional<conversation::Instant> parseInternetDateTime(std::string_view text);

// Every line of a log, the empty ones included, as `visit(line, index, padded)`: `padded`
// is the same line, readable by the JSON parser in place. The log is read a window at a
// time, so that its lines are parsed while they are still in the processor's cache, up to
// the size it had when opened. `visit` returns whether it found the line to be UTF-8 itself
// (the parser checks every line it accepts); the others are checked here. False, with the
// reason in `error` and no further visits, when the log cannot be read or is not UTF-8
// text as JsonLinesFile::read() finds it: a last line cut inside a character (a log caught
// mid-write) is passed over instead, after other lines.
using VisitLine = std::function<bool(std::string_view line, std::size_t index, simdjson::padded_string_view padded)>;
bool forEachLogLine(const std::string &path, LoadError *error, const VisitLine &visit);

// A whole log in a buffer the JSON parser can read in place, for a log kept as one JSON
// document (logs of JSON lines are read with forEachLogLine()). The buffer is
// the reading thread's own and is reused by its next read (logs are read one at a time
// per thread, and a fresh buffer per log costs a page fault per page); so a JsonLinesFile
// is valid until the same thread reads the next one.
class JsonLinesFile {
public:
    // Absent (with the reason) when the file cannot be read or is not valid UTF-8. A last
    // line cut inside a character (a log caught mid-write) is left out instead.
    static std::optional<JsonLinesFile> read(const std::string &path, LoadError *error = nullptr);
    JsonLinesFile(JsonLinesFile &&) = default;
    JsonLinesFile(const JsonLinesFile &) = delete;

    std::size_t size() const { return m_size; }
    // The whole text, followed by the parser's padding.
    std::string_view text() const { return {m_data, m_size}; }

private:
    JsonLinesFile(const char *data, std::size_t size) : m_data(data), m_size(size) {}
    const char *m_data;
    std::size_t m_size;
};

// The file's name without its extension.
std::string fileStem(const std::string &path);

} // namespace quorral::loaders
