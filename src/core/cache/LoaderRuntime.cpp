/*
 * Summarises a list of logs, reusing cached summaries where a file's modification time still
 * matches and running the summariser for every other file on a pool of threads. One pass reads
 * each file's time and size; the stale files are then handed out largest first through a shared
 * atomic counter, and each result goes into its own slot of `made`, so the workers need no lock.
 * After the pool joins, the next cache is built from the prior entries for the listed paths,
 * overwritten by every summary that was made.
 */
#include "cache/LoaderRuntime.h"

#include "io/ReadFile.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace quorral::cache {

using conversation::ConversationLite;
using conversation::Instant;

std::optional<Instant> modificationInstant(const std::string &path)
{
    const auto time = io::modificationFileTime(path);
    if (!time)
        return std::nullopt;
    return Instant::fromUnixParts(time->seconds, time->nanoseconds);
}

LoadLitesResult loadLites(const std::vector<std::string> &paths, const LiteCacheEntries &priorCache,
                          const ParseConversation &parse, unsigned workers)
{
    // Called with two arguments plus `workers`, so `texts` takes its default, SummaryTexts::kept.
    return loadLites(
        paths, priorCache,
        SummariseLog([&parse](const std::string &path) -> std::optional<ConversationLite> {
            // The full conversation lives only inside this call.
            const auto conversation = parse(path);
            if (!conversation)
                return std::nullopt;
            return ConversationLite::from(*conversation, conversation::fileURLFromPath(path));
        }),
        workers);
}

namespace {

struct Attributes {
    Instant mtime;
    std::uint64_t size = 0;
};

// The modification time (exactly as modificationInstant() gives it) and the size, from one call.
std::optional<Attributes> attributesOf(const std::string &path)
{
    const auto attributes = io::fileAttributes(path);
    if (!attributes)
        return std::nullopt;
    return Attributes{Instant::fromUnixParts(attributes->modified.seconds, attributes->modified.nanoseconds),
                      attributes->size};
}

} // namespace

LoadLitesResult loadLites(const std::vector<std::string> &paths, const LiteCacheEntries &priorCache,
                          const SummariseLog &summarise, unsigned workers, conversation::SummaryTexts texts)
{
    struct Stale {
        const std::string *path;
        Instant mtime;
        std::uint64_t size;
    };
    LoadLitesResult result;
    std::vector<Stale> stale;
    for (const auto &path : paths) {
        const auto attributes = attributesOf(path);
        if (!attributes)
            continue;
        const auto hit = priorCache.find(path);
        // A cached entry saved without its text is stale when texts are kept, even if its time
        // matches.
        const bool fresh = hit != priorCache.end() && hit->second.mtime == attributes->mtime &&
                           (texts == conversation::SummaryTexts::omitted || !hit->second.lite.textOmitted);
        if (fresh)
            result.lites.push_back(hit->second.lite);
        else
            stale.push_back({&path, attributes->mtime, attributes->size});
    }
    // The largest logs are parsed first, so that the last ones to finish are small and no
    // core waits long on another's large log at the end; the summaries still come out in
    // the order of `paths`, whichever finishes first.
    std::vector<std::size_t> bySize(stale.size());
    for (std::size_t i = 0; i < stale.size(); ++i)
        bySize[i] = i;
    // Sorting is stable, so logs of equal size keep the order they have in `paths`.
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&stale](std::size_t a, std::size_t b) { return stale[a].size > stale[b].size; });

    std::vector<std::optional<ConversationLite>> made(stale.size());
    std::atomic<std::size_t> nextItem{0};
    const auto work = [&] {
        // Each `nextItem++` gives one index to one thread only, so each slot of `made` has a
        // single writer; a thread leaves once the counter passes the end.
        for (std::size_t k = nextItem++; k < bySize.size(); k = nextItem++)
            made[bySize[k]] = summarise(*stale[bySize[k]].path);
    };
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    // Never more threads than stale files. For example, 8 cores and 3 stale files give 3 workers,
    // and no stale files give 0, so no thread starts and work() is skipped.
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, stale.size()));
    std::vector<std::jthread> pool;
    // The loop starts at 1 because the calling thread is a worker itself.
    for (unsigned i = 1; i < workers; ++i)
        pool.emplace_back(work);
    if (!stale.empty())
        work();
    pool.clear(); // joins

    // Prior entries are carried over for every listed path, including those whose attributes could
    // not be read or whose summary failed, so such a log keeps its old entry; entries for paths
    // not listed are dropped.
    for (const auto &path : paths)
        if (const auto old = priorCache.find(path); old != priorCache.end())
            result.next.insert_or_assign(path, old->second);
    for (std::size_t i = 0; i < stale.size(); ++i) {
        if (!made[i])
            continue;
        ++result.parsed;
        // Replaces any carried-over entry with the new summary and the time read before it was
        // parsed.
        result.next.insert_or_assign(*stale[i].path, LiteCacheEntry{stale[i].mtime, *made[i]});
        result.lites.push_back(std::move(*made[i]));
    }
    return result;
}

} // namespace quorral::cache
