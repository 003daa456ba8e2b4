/*
 * Loads conversation summaries from each tool's log folder at the same time, through an on-disk
 * summary cache, and keeps the browser state built on them. loadAllSummariesDeferringSave runs one
 * async loader per non-empty root against the prior cache and merges their results newest first.
 * It returns a save step that writes the next cache only when something changed. ConversationStore
 * runs that load as a background task and posts the summaries and prebuilt search keys back to the
 * owning thread, where install swaps them in and reruns the filter. Each setter notifies the
 * observer and then refilters or reloads; a shared alive flag and a random token keep late or
 * superseded results out.
 */
#include "store/ConversationStore.h"

#include "cache/LiteCache.h"
#include "cache/LiteCacheWriter.h"
#include "loaders/Loaders.h"
#include "parallel/WeightedRuns.h"
#include "platform/ToolLocations.h"
#include "text/Unicode.h"

#include <algorithm>
#include <future>
#include <random>
#include <thread>

namespace quorral::store {

using namespace conversation;

namespace {

// Each index is weighted by the size of its stored searchable text, with 8u << 20 (8,388,608) as
// the threshold passed to forEachWeightedRun. Each run fills only keys[begin, end), so the vector
// is sized up front and nothing is appended.
std::vector<SearchKey> searchKeysOf(const std::vector<ConversationLite> &lites)
{
    std::vector<SearchKey> keys(lites.size());
    parallel::forEachWeightedRun(
        lites.size(), 8u << 20, [&](std::size_t i) { return lites[i].searchableText.stored().size(); },
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                keys[i] = SearchKey::of(lites[i].searchableText);
        });
    return keys;
}

// The sort is stable, so summaries with the same start time keep the order they were gathered in:
// loader order, then each loader's own order.
void sortNewestFirst(std::vector<ConversationLite> &lites)
{
    std::stable_sort(lites.begin(), lites.end(),
                     [](const ConversationLite &a, const ConversationLite &b) { return a.startAt > b.startAt; });
}

} // namespace

// The values are given in LogRoots field order. One comes from the platform's tool locations plus
// "/projects"; the others come from each loader's default-folder helper.
LogRoots LogRoots::defaults(const std::string &home)
{
    const auto locations = platform::ToolLocations::forThisPlatform(home);
    return LogRoots{locations.claudeDir + "/projects", loaders::CursorLoader::defaultProjectsDir(home),
                    loaders::OpenClawLoader::defaultRootDir(home), loaders::CodexLoader::defaultSessionsDir(home),
                    loaders::GeminiCliLoader::defaultTmpDir(home)};
}

// Trims first and then lower-cases, so "  Foo " becomes "foo". An all-whitespace query becomes
// empty, which runFilter treats as no search at all.
std::string normalisedQuery(std::string_view query)
{
    return text::toLower(text::trimWhitespace(query));
}

std::vector<ConversationLite> loadAllSummaries(const std::string &claudeCodeDir, const std::string &cursorDir,
                                               const std::string &openclawDir, const std::string &cacheFile)
{
    // The two later roots are left empty, so their loaders are skipped.
    return loadAllSummaries(LogRoots{claudeCodeDir, cursorDir, openclawDir, {}, {}}, cacheFile);
}

std::vector<ConversationLite> loadAllSummaries(const LogRoots &roots, const std::string &cacheFile, SummaryTexts texts)
{
    // The save runs before returning, so this caller waits for the cache write as well as for the
    // loads.
    auto loaded = loadAllSummariesDeferringSave(roots, cacheFile, texts);
    loaded.saveCache();
    return std::move(loaded.lites);
}

LoadedSummaries loadAllSummariesDeferringSave(const LogRoots &roots, const std::string &cacheFile,
                                              SummaryTexts texts)
{
    // With an empty cacheFile there are no prior entries and no writer, so every log is parsed
    // afresh and saveCache stays a no-op.
    const auto prior = cacheFile.empty() ? cache::LiteCacheEntries{} : cache::LiteCache(cacheFile).load();
    // The next cache is written while the logs are read: each new summary's text goes
    // straight into its file, and the summary reads it from there.
    const auto writer = cacheFile.empty() ? nullptr : std::make_shared<cache::LiteCacheWriter>(cacheFile);
    // Without a writer a default PlaceText is passed to every loader.
    const auto place = writer ? writer->placement() : conversation::PlaceText{};
    // The tools load side by side, each with the same prior cache.
    using LoadAllLite = cache::LoadLitesResult (*)(const std::string &, const cache::LiteCacheEntries &,
                                                   const conversation::PlaceText &, SummaryTexts);
    const auto load = [&](const std::string &dir, LoadAllLite loadAllLite) {
        // prior and place are captured by reference. That holds only because all five futures are
        // joined with get() below, before this function returns.
        return std::async(std::launch::async, [&prior, &place, dir, loadAllLite, texts] {
            return dir.empty() ? cache::LoadLitesResult{} : loadAllLite(dir, prior, place, texts);
        });
    };
    auto claude = load(roots.claudeCode, loaders::ClaudeCodeLoader::loadAllLite);
    auto cursor = load(roots.cursor, loaders::CursorLoader::loadAllLite);
    auto openclaw = load(roots.openclaw, loaders::OpenClawLoader::loadAllLite);
    auto codex = load(roots.codex, loaders::CodexLoader::loadAllLite);
    auto gemini = load(roots.geminiCli, loaders::GeminiCliLoader::loadAllLite);
    // get() blocks on each future in turn; results stay in this fixed order whichever loader
    // finishes first.
    cache::LoadLitesResult results[] = {claude.get(), cursor.get(), openclaw.get(), codex.get(), gemini.get()};

    std::vector<ConversationLite> lites;
    cache::LiteCacheEntries next;
    std::size_t parsed = 0;
    // For the same path, an entry from a later loader replaces an earlier one through
    // insert_or_assign.
    for (auto &result : results) {
        parsed += result.parsed;
        lites.insert(lites.end(), std::make_move_iterator(result.lites.begin()),
                     std::make_move_iterator(result.lites.end()));
        for (auto &[path, entry] : result.next)
            next.insert_or_assign(path, std::move(entry));
    }
    sortNewestFirst(lites);
    // Nothing parsed and nothing dropped: the file already holds exactly these entries.
    LoadedSummaries loaded{std::move(lites), [] {}};
    // A save is needed even with nothing parsed when the entry count changed. For example, a
    // deleted log leaves parsed at 0 but next one entry short of prior. The lambda holds the
    // writer's shared_ptr, so the writer lives until saveCache runs.
    if (writer && (parsed > 0 || next.size() != prior.size()))
        loaded.saveCache = [writer, next = std::move(next)] { writer->commit(next); };
    return loaded;
}

// postToOwner gets no default and is called without a check, so it must be supplied.
ConversationStore::ConversationStore(Dependencies dependencies) : m_deps(std::move(dependencies))
{
    if (!m_deps.runInBackground)
        m_deps.runInBackground = [](Task task) { std::thread(std::move(task)).detach(); };
    if (!m_deps.loadDetail)
        m_deps.loadDetail = [](ConversationSource source, const std::string &path) {
            return loaders::loadConversationFor(source, path);
        };
}

ConversationStore::~ConversationStore()
{
    *m_alive = false; // results that arrive later are dropped
}

void ConversationStore::notify(Property property)
{
    if (m_observer)
        m_observer(property);
}

void ConversationStore::loadAsync(const std::string &claudeCodeDir, const std::string &cursorDir,
                                  const std::string &openclawDir)
{
    loadAsync(LogRoots{claudeCodeDir, cursorDir, openclawDir, {}, {}});
}

void ConversationStore::loadAsync(LogRoots roots)
{
    // The flag is set and announced before the task is handed off, so the observer sees loading
    // even when runInBackground runs the task at once.
    m_isLoading = true;
    notify(Property::isLoading);
    m_deps.runInBackground([this, alive = m_alive, roots = std::move(roots), cacheFile = m_deps.cacheFile,
                            post = m_deps.postToOwner] {
        auto loaded = loadAllSummariesDeferringSave(roots, cacheFile);
        // The search keys are built here too, so the owning thread only swaps them in.
        auto keys = std::make_shared<std::vector<SearchKey>>(searchKeysOf(loaded.lites));
        // The results go into shared_ptrs because std::function needs a copyable callable; the
        // posted task can then still move the vectors out.
        auto shared = std::make_shared<std::vector<ConversationLite>>(std::move(loaded.lites));
        post([this, alive, shared, keys] {
            if (!*alive)
                return;
            // install runs before the flag clears, so the observer gets the new list before
            // isLoading turns false.
            install(std::move(*shared), std::move(*keys));
            m_isLoading = false;
            notify(Property::isLoading);
        });
        // The list is on its way to the screen; what it shows does not depend on the save.
        loaded.saveCache();
    });
}

void ConversationStore::setAll(std::vector<ConversationLite> lites)
{
    // No keys are passed: searchKeys() builds them on the first non-empty search.
    install(std::move(lites), std::nullopt);
}

const std::vector<SearchKey> &ConversationStore::searchKeys() const
{
    // Built lazily and cached in the mutable member until the next install replaces it.
    if (!m_searchKeys)
        m_searchKeys = searchKeysOf(m_all);
    return *m_searchKeys;
}

void ConversationStore::install(std::vector<ConversationLite> lites, std::optional<std::vector<SearchKey>> keys)
{
    m_all = std::move(lites);
    // Keys always replace or clear together with the list, so every stored key matches the summary
    // at the same index.
    m_searchKeys = std::move(keys);
    notify(Property::allConversations);
    runFilter();
}

void ConversationStore::runFilter()
{
    const std::string lowered = normalisedQuery(m_searchQuery);
    const auto queries = SearchQueries::of(lowered);
    std::vector<std::size_t> candidates;
    candidates.reserve(m_all.size());
    // The first pass keeps only indices that pass the cheap source and time checks; the text
    // search then runs on those alone.
    for (std::size_t i = 0; i < m_all.size(); ++i) {
        const auto &lite = m_all[i];
        if (m_sourceFilter.contains(lite.source) && matches(m_timeFilter, lite.startAt, m_deps.now(), m_deps.calendar))
            candidates.push_back(i);
    }

    // With an empty query every candidate counts as found, and searchKeys() is never called.
    std::vector<char> found(candidates.size(), lowered.empty() ? 1 : 0);
    if (!lowered.empty()) {
        const auto &keys = searchKeys();
        const auto searchRange = [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t i = candidates[k];
                found[k] = keys[i].matches(m_all[i].searchableText, queries) ? 1 : 0;
            }
        };
        // Large sets are searched on all cores.
        parallel::forEachWeightedRun(
            candidates.size(), 8u << 20, [&](std::size_t k) { return m_all[candidates[k]].searchableText.stored().size(); },
            searchRange);
    }

    // Copies are taken in m_all order, so the filtered list stays newest first.
    std::vector<ConversationLite> filtered;
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (found[k])
            filtered.push_back(m_all[candidates[k]]);
    m_filtered = std::move(filtered);
    notify(Property::filteredConversations);
}

void ConversationStore::setTimeFilter(TimeFilter filter)
{
    m_timeFilter = filter;
    notify(Property::timeFilter);
    runFilter();
}

void ConversationStore::setSourceFilter(std::set<ConversationSource> sources)
{
    m_sourceFilter = std::move(sources);
    notify(Property::sourceFilter);
    runFilter();
}

void ConversationStore::setSearchQuery(std::string query)
{
    m_searchQuery = std::move(query);
    notify(Property::searchQuery);
    runFilter();
}

void ConversationStore::setSelectedConversationId(std::optional<std::string> id)
{
    setSelectedConversation(std::move(id), {});
}

void ConversationStore::setSelectedConversation(std::optional<std::string> id, std::optional<std::string> fileURL)
{
    m_selectedId = std::move(id);
    // A file URL is kept only alongside an id; clearing the id drops it too.
    m_selectedFileURL = m_selectedId ? std::move(fileURL) : std::nullopt;
    notify(Property::selectedConversationId);
    loadSelectedDetail();
}

void ConversationStore::loadSelectedDetail()
{
    // Resetting the token makes any load still in flight discard its result.
    const auto clear = [this] {
        m_detail.reset();
        notify(Property::selectedDetail);
        m_isLoadingDetail = false;
        notify(Property::isLoadingDetail);
        m_detailLoadToken.reset();
    };
    if (!m_selectedId)
        return clear();
    // A subagent's log shares its session's id: the log's URL, when given, tells them apart.
    auto summary = m_all.end();
    // The lookup tries id plus file URL first, then falls back to the first summary with that id.
    if (m_selectedFileURL)
        summary = std::find_if(m_all.begin(), m_all.end(), [&](const ConversationLite &lite) {
            return lite.id == *m_selectedId && lite.fileURL == *m_selectedFileURL;
        });
    if (summary == m_all.end())
        summary = std::find_if(m_all.begin(), m_all.end(),
                               [&](const ConversationLite &lite) { return lite.id == *m_selectedId; });
    // When the id matches but no summary is found, the current detail is kept.
    if (m_detail && m_detail->id == *m_selectedId &&
        (summary == m_all.end() || m_detailFileURL == summary->fileURL))
        return; // already shown
    if (summary == m_all.end())
        return clear(); // and no earlier load may install its result
    // The generator is thread_local and seeded once per thread; two 64-bit draws make a token that
    // a stale load is unlikely to share.
    thread_local std::mt19937_64 random{std::random_device{}()};
    const Token token{random(), random()};
    m_detailLoadToken = token;
    m_isLoadingDetail = true;
    notify(Property::isLoadingDetail);

    const auto path = pathFromFileURL(summary->fileURL);
    m_deps.runInBackground([this, alive = m_alive, token, source = summary->source, path, load = m_deps.loadDetail,
                            post = m_deps.postToOwner, fileURL = summary->fileURL] {
        // When pathFromFileURL gives nothing, the result is nullopt, so the pane empties but the
        // loading flag still clears.
        auto detail = std::make_shared<std::optional<Conversation>>(path ? load(source, *path) : std::nullopt);
        post([this, alive, token, detail, fileURL] {
            if (!*alive || m_detailLoadToken != token)
                return; // a newer selection owns the detail pane
            m_detail = std::move(*detail);
            // The log URL is recorded so that selecting the same summary again returns early
            // instead of reloading.
            m_detailFileURL = fileURL;
            notify(Property::selectedDetail);
            m_isLoadingDetail = false;
            notify(Property::isLoadingDetail);
        });
    });
}

} // namespace quorral::store
