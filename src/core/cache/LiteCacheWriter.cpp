#include "cache/LiteCacheWriter.h"

#include "io/AtomicWrite.h"
#include "text/JsonString.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace quorral::cache {
namespace {

using conversation::SharedText;

// Writes the pieces one after another at `offset`, however the kernel splits the writes.
bool writeAt(int fd, std::uint64_t offset, std::span<const std::string_view> pieces)
{
    constexpr int batch = 256;
    std::size_t next = 0, done = 0; // the next piece, and how much of it is written
    for (;;) {
        while (next < pieces.size() && done == pieces[next].size()) {
            ++next;
            done = 0;
        }
        if (next == pieces.size())
            return true;
        iovec vectors[batch];
        int count = 0;
        for (std::size_t i = next; i < pieces.size() && count < batch; ++i) {
            const auto piece = pieces[i].substr(i == next ? done : 0);
            vectors[count++] = {const_cast<char *>(piece.data()), piece.size()};
        }
        const ssize_t written = ::pwritev(fd, vectors, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        offset += static_cast<std::uint64_t>(written);
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            const std::size_t rest = pieces[next].size() - done;
            if (left < rest) {
                done += left;
                break;
            }
            left -= rest;
            ++next;
            done = 0;
        }
    }
}

// The same pieces with every run of small ones joined in `small` (the thread's own): each
// vector element costs the kernel more than copying a few bytes does.
std::span<const std::string_view> withSmallPiecesJoined(std::span<const std::string_view> pieces)
{
    constexpr std::size_t smallPiece = 256;
    thread_local std::string small;
    thread_local std::vector<std::string_view> joined;
    std::size_t smallBytes = 0;
    for (const auto piece : pieces)
        if (piece.size() < smallPiece)
            smallBytes += piece.size();
    small.clear();
    small.reserve(smallBytes); // the views into it stay valid while it is filled
    joined.clear();
    bool lastSmall = false;
    for (const auto piece : pieces) {
        if (piece.size() >= smallPiece) {
            joined.push_back(piece);
            lastSmall = false;
            continue;
        }
        const char *at = small.data() + small.size();
        small += piece;
        if (lastSmall)
            joined.back() = std::string_view(joined.back().data(), joined.back().size() + piece.size());
        else
            joined.emplace_back(at, piece.size());
        lastSmall = true;
    }
    return joined;
}

SharedText joinedInMemory(std::span<const std::string_view> pieces, std::size_t length)
{
    auto joined = std::make_shared<std::string>();
    joined->reserve(length);
    for (const auto piece : pieces)
        *joined += piece;
    const std::string_view view = *joined;
    return SharedText::fromJsonEscaped(std::move(joined), view);
}

// Address space for the file's texts: far more than any cache needs (only the pages that
// are read ever cost memory); a smaller range where the process's address space is limited.
constexpr std::size_t reservations[] = {std::size_t{1} << 38, std::size_t{1} << 33};

} // namespace

struct LiteCacheWriter::Mapping {
    const char *base;
    std::size_t size;
    Mapping(const char *at, std::size_t length) : base(at), size(length) {}
    ~Mapping() { ::munmap(const_cast<char *>(base), size); }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
};

LiteCacheWriter::LiteCacheWriter(std::string cacheFile)
    : m_target(io::resolveLinks(cacheFile)), m_temporary(m_target + ".tmp")
{
}

LiteCacheWriter::~LiteCacheWriter() = default; // the temporary file goes unless committed

bool LiteCacheWriter::open()
{
    std::call_once(m_opened, [this] {
        // A read-only cache is the user's choice: it is left as it is.
        if (io::isReadOnly(m_target))
            return;
        io::createDirectories(io::parentDirectory(m_target));
        // Unnamed while it is written: a cold load takes a while, and another process may
        // build the same cache meanwhile.
        if (m_temporary.createUnnamed())
            return;
        m_usable = true;
        // The file is mapped once, far beyond its end: a page becomes readable as soon as
        // the text on it is written, and the mapping stays valid after the rename (and
        // after the file is removed, when there is no commit).
        for (const auto size : reservations) {
            void *base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_NORESERVE, m_temporary.fd(), 0);
            if (base != MAP_FAILED) {
                m_mapping = std::make_shared<const Mapping>(static_cast<const char *>(base), size);
                break;
            }
        }
    });
    return m_usable && !m_failed;
}

SharedText LiteCacheWriter::place(std::span<const std::string_view> pieces, std::size_t length)
{
    if (length == 0)
        return SharedText::fromJsonEscaped(nullptr, {});
    if (open()) {
        const std::uint64_t at = m_end.fetch_add(length);
        allocateUpTo(at + length);
        if (!writeAt(m_temporary.fd(), at, withSmallPiecesJoined(pieces)))
            m_failed = true; // no commit then; the texts stay in memory
        else if (m_mapping && at + length <= m_mapping->size)
            return SharedText::fromJsonEscaped(m_mapping, std::string_view(m_mapping->base + at, length));
    }
    return joinedInMemory(pieces, length);
}

void LiteCacheWriter::allocateUpTo(std::uint64_t end)
{
    // Blocks are set aside ahead of the writes, many pages at a time: writing into them
    // spares the file system its reservation for delayed allocation, page by page.
    constexpr std::uint64_t step = 64u << 20;
    if (end <= m_allocated.load())
        return;
    const std::lock_guard guard(m_allocating);
    const std::uint64_t allocated = m_allocated.load();
    if (end <= allocated)
        return;
    const std::uint64_t upTo = (end / step + 1) * step;
    // Where it is not supported the writes allocate as they go.
    if (::fallocate(m_temporary.fd(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(allocated),
                    static_cast<off_t>(upTo - allocated)) != 0)
        m_allocated = UINT64_MAX;
    else
        m_allocated = upTo;
}

conversation::PlaceText LiteCacheWriter::placement()
{
    return [this](std::span<const std::string_view> pieces, std::size_t length) { return place(pieces, length); };
}

bool LiteCacheWriter::isPlacedHere(const SharedText &text) const
{
    if (!m_mapping || !text.isJsonEscaped() || text.empty())
        return false;
    const auto stored = text.stored();
    const char *base = m_mapping->base;
    return stored.data() >= base && stored.data() + stored.size() <= base + m_end.load();
}

bool LiteCacheWriter::commit(const LiteCacheEntries &entries)
{
    if (m_committed || !open())
        return false;
    m_committed = true;
    const int fd = m_temporary.fd();
    // The texts not yet here follow the placed ones: small ones gathered, large ones
    // written from where they lie (the previous cache's mapping).
    std::uint64_t end = m_end.load();
    std::string gathered;
    bool written = true;
    const auto flushGathered = [&] {
        const std::string_view piece = gathered;
        allocateUpTo(end + gathered.size());
        written = written && writeAt(fd, end, {&piece, 1});
        end += gathered.size();
        gathered.clear();
    };
    std::vector<LiteCache::TextSpan> spans;
    spans.reserve(entries.size());
    for (const auto &[path, entry] : entries) {
        const auto &text = entry.lite.searchableText;
        const auto stored = text.stored();
        if (isPlacedHere(text)) {
            spans.push_back({static_cast<std::uint64_t>(stored.data() - m_mapping->base), stored.size()});
        } else if (text.isJsonEscaped() && stored.size() >= (64u << 10)) {
            flushGathered();
            allocateUpTo(end + stored.size());
            written = written && writeAt(fd, end, {&stored, 1});
            spans.push_back({end, stored.size()});
            end += stored.size();
        } else {
            const std::uint64_t at = end + gathered.size();
            if (text.isJsonEscaped())
                gathered += stored;
            else
                text::appendJsonEscaped(gathered, stored);
            spans.push_back({at, end + gathered.size() - at});
            if (gathered.size() >= (1u << 20))
                flushGathered();
        }
    }
    flushGathered();
    const std::string tail = LiteCache::entriesAndTrailer(entries, spans, end);
    const std::string_view tailView = tail;
    // Every byte goes into blocks set aside: ext4 writes a file with blocks still to
    // allocate back in full, in this process, when it is renamed over an existing one.
    allocateUpTo(end + tail.size());
    if (!written || !writeAt(fd, end, {&tailView, 1}) || m_failed)
        return false;
    // The blocks set aside beyond the end are given back.
    if (m_allocated.load() > end + tail.size() && ::ftruncate(fd, static_cast<off_t>(end + tail.size())) != 0)
        return false;
    // The summaries quote every conversation: readable by the user only, an older cache too.
    return !m_temporary.moveOnto(m_target, 0600);
}

} // namespace quorral::cache
