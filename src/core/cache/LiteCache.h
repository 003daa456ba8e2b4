#pragma once

#include "conversation/Model.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

// The summaries of the previous run, keyed by the log file's plain path, kept in one file
// so that unchanged logs are not parsed again: their searchable texts first (written while
// the logs are read; a list without a search never reads them), then the entries as JSON,
// then a trailer that says where the entries begin.
namespace quorral::cache {

struct LiteCacheEntry {
    conversation::Instant mtime; // the log's modification time when it was summarised
    conversation::ConversationLite lite;

    bool operator==(const LiteCacheEntry &) const = default;
};
using LiteCacheEntries = std::unordered_map<std::string, LiteCacheEntry>;

class LiteCache {
public:
    // 2: summaries say whether they are a subagent's (earlier ones could not).
    // 3: the searchable texts follow the entries instead of sitting inside them.
    // 4: the texts come first, the entries after them, and a trailer at the end.
    // 5: a summary may be kept without its searchable text (null).
    static constexpr int version = 5;
    // The trailer: a NUL, then the offset of the entries in 20 decimal digits.
    static constexpr std::size_t trailerSize = 21;

    // `cacheFile` is normally defaultCacheFile(); tests point it elsewhere.
    explicit LiteCache(std::string cacheFile) : m_cacheFile(std::move(cacheFile)) {}
    // "<caches directory>/Quorral/lite-cache-v1.json".
    static std::string defaultCacheFile(const std::string &home);

    const std::string &cacheFile() const { return m_cacheFile; }

    // Empty when the file is missing, unreadable, malformed in any entry, or of another version.
    LiteCacheEntries load() const;
    // Atomic; failures are ignored.
    void save(const LiteCacheEntries &entries) const;

    // The file's bytes, and back (absent on any defect).
    static std::string encode(const LiteCacheEntries &entries);
    static std::optional<LiteCacheEntries> decode(std::string_view bytes);

    // Where an entry's text lies in the file.
    struct TextSpan {
        std::uint64_t at = 0;
        std::uint64_t length = 0;
    };
    // The part after the texts: the entries as JSON, `texts[i]` giving where the text of
    // the i-th entry (in the map's order) lies, then the trailer.
    static std::string entriesAndTrailer(const LiteCacheEntries &entries, std::span<const TextSpan> texts,
                                         std::uint64_t textBytes);

private:
    std::string m_cacheFile;
};

// Shortest text that reads back to exactly `value`, always with a fractional part ("3.0").
std::string roundTripDecimal(double value);

} // namespace quorral::cache
