#pragma once

#include "cache/LiteCache.h"
#include "io/TemporaryFile.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace quorral::cache {

// The next summary cache, written while the logs are still being read: each new summary's
// searchable text goes into the temporary file as soon as it is made (place(), from any
// thread), so the writing overlaps the parsing, and the summary keeps the text where the
// file has it, through a read-only mapping of that file, instead of in memory of its own.
// commit() adds the texts not placed here (the previous cache's, and any kept in memory),
// the entries and the trailer, and renames the file into place; a writer destroyed
// without a commit removes it. Nothing is created until the first text or the commit.
class LiteCacheWriter {
public:
    explicit LiteCacheWriter(std::string cacheFile);
    ~LiteCacheWriter();
    LiteCacheWriter(const LiteCacheWriter &) = delete;
    LiteCacheWriter &operator=(const LiteCacheWriter &) = delete;

    // Writes the pieces as one text and returns it, as kept in the file (JSON-escaped, as
    // the pieces are); when the file cannot be written, the text is joined in memory.
    conversation::SharedText place(std::span<const std::string_view> pieces, std::size_t length);
    // A placement for ConversationLite::fromJsonEscaped(); the writer must outlive its use.
    conversation::PlaceText placement();

    // Writes the file for exactly `entries` and renames it over the cache; false when it
    // could not be written (the previous cache then stays). Once only.
    bool commit(const LiteCacheEntries &entries);

    // The bytes written so far (the placed texts).
    std::uint64_t textBytes() const { return m_end.load(); }

private:
    struct Mapping;
    bool open();
    bool isPlacedHere(const conversation::SharedText &text) const;
    void allocateUpTo(std::uint64_t end);

    std::string m_target;
    io::TemporaryFile m_temporary;
    std::once_flag m_opened;
    bool m_usable = false;
    std::shared_ptr<const Mapping> m_mapping; // null when the file could not be mapped
    std::atomic<std::uint64_t> m_end{0};      // where the next text goes
    std::mutex m_allocating;
    std::atomic<std::uint64_t> m_allocated{0}; // blocks set aside up to here
    std::atomic<bool> m_failed{false};
    bool m_committed = false;
};

} // namespace quorral::cache
