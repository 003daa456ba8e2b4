/*
 * Keeps the browser's state on top of a ConversationStore. Store notifications come back through
 * onStoreChanged, which rebuilds the project counts, refreshes the list with the project filter
 * applied, and re-emits them as Qt signals. Store tasks are posted as queued calls on the
 * application object. The filter setters only forward to the store and let its notification drive
 * the signals. The project filter lives only here, so toggleProject refreshes the list itself. The
 * detail pane starts on the last defaultWindow messages, and showEarlier widens it until a
 * different conversation arrives.
 */
#include "browser/ConversationBrowserModel.h"

#include "browser/BrowserTexts.h"
#include "cache/LiteCache.h"
#include "conversation/MarkdownExport.h"

#include <QMetaObject>
#include <QCoreApplication>

#include <algorithm>
#include <map>

namespace quorral::app::browser {

using namespace conversation;

BrowserEnvironment BrowserEnvironment::forHome(const std::string &home)
{
    BrowserEnvironment environment;
    environment.roots = store::LogRoots::defaults(home);
    environment.cacheFile = cache::LiteCache::defaultCacheFile(home);
    return environment;
}

ConversationBrowserModel::ConversationBrowserModel(BrowserEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{
    store::ConversationStore::Dependencies dependencies;
    // Queued on the application object, which outlives this one: the store drops a task
    // that arrives after it is gone.
    dependencies.postToOwner = [](store::ConversationStore::Task task) {
        // Each task runs later on the application's thread, not inside the caller's stack.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    };
    dependencies.cacheFile = m_environment.cacheFile;
    dependencies.now = m_environment.now;
    dependencies.loadDetail = m_environment.loadDetail;
    m_store = std::make_unique<store::ConversationStore>(std::move(dependencies));
    // The observer captures `this`; the destructor clears it before the model goes away.
    m_store->setObserver([this](store::ConversationStore::Property property) { onStoreChanged(property); });
}

ConversationBrowserModel::~ConversationBrowserModel()
{
    // Clearing the observer first keeps any notification that comes after this point from reaching
    // a destroyed model.
    m_store->setObserver({});
}

void ConversationBrowserModel::ensureLoaded()
{
    // The counter only ever reaches 1, so the summaries are loaded at most once per model.
    if (m_loadsStarted > 0)
        return;
    ++m_loadsStarted;
    m_store->loadAsync(m_environment.roots);
}

void ConversationBrowserModel::onStoreChanged(store::ConversationStore::Property property)
{
    using Property = store::ConversationStore::Property;
    switch (property) {
    case Property::allConversations:
        rebuildProjects();
        break;
    case Property::filteredConversations:
        m_list.refresh(m_store->filteredConversations(), m_selectedProjects);
        Q_EMIT listChanged();
        break;
    case Property::isLoading:
        Q_EMIT loadingChanged();
        break;
    case Property::selectedConversationId:
        Q_EMIT selectionChanged();
        break;
    case Property::selectedDetail: {
        // The generation rises on every detail notification, including a reload of the same
        // conversation, so views can tell that a new detail was installed.
        ++m_detailGeneration;
        const auto &detail = m_store->selectedDetail();
        const std::string id = detail ? detail->id : std::string();
        const std::string fileURL = detail ? m_store->selectedFileURL().value_or(std::string()) : std::string();
        // The widened window is reset only when the id or file changes. A missing detail counts as
        // the empty id.
        if (id != m_shownId || fileURL != m_shownFileURL) {
            m_loadEarlier = false; // every conversation opens on its last messages
            m_shownId = id;
            m_shownFileURL = fileURL;
        }
        Q_EMIT detailChanged();
        break;
    }
    case Property::isLoadingDetail:
        Q_EMIT detailChanged();
        break;
    case Property::timeFilter:
    case Property::sourceFilter:
    case Property::searchQuery:
        Q_EMIT filtersChanged();
        break;
    }
}

void ConversationBrowserModel::rebuildProjects()
{
    // The map is ordered by folder and includes the empty folder. The stable sort then keeps ties
    // in alphabetical order.
    std::map<std::string, int> counts;
    for (const auto &lite : m_store->allConversations())
        ++counts[lite.cwd];
    m_projects.clear();
    for (const auto &[cwd, count] : counts)
        m_projects.push_back({cwd, count});
    std::stable_sort(m_projects.begin(), m_projects.end(),
                     [](const Project &a, const Project &b) { return a.count > b.count; });
    // A chosen project that is no longer loaded would hide every row.
    std::erase_if(m_selectedProjects, [&](const std::string &cwd) { return !counts.contains(cwd); });
    Q_EMIT projectsChanged();
}

bool ConversationBrowserModel::isSupported(ConversationSource source)
{
    return source != ConversationSource::vscodeCopilot && source != ConversationSource::doubao;
}

bool ConversationBrowserModel::isSourceSelected(ConversationSource source) const
{
    return m_store->sourceFilter().contains(source);
}

void ConversationBrowserModel::toggleSource(ConversationSource source)
{
    if (!isSupported(source))
        return;
    auto sources = m_store->sourceFilter();
    // erase returns 0 when the source was absent, so the source is added instead; the result is a
    // toggle.
    if (!sources.erase(source))
        sources.insert(source);
    m_store->setSourceFilter(std::move(sources));
}

void ConversationBrowserModel::setTimeFilter(TimeFilter filter)
{
    m_store->setTimeFilter(filter);
}

void ConversationBrowserModel::setSearchQuery(const QString &query)
{
    // An unchanged query is not sent, so the store raises no needless notification.
    if (query.toStdString() == m_store->searchQuery())
        return;
    m_store->setSearchQuery(query.toStdString());
}

void ConversationBrowserModel::toggleProject(const std::string &cwd)
{
    if (!m_selectedProjects.erase(cwd))
        m_selectedProjects.insert(cwd);
    // The store knows nothing of projects, so the list is refreshed here and both signals are
    // emitted directly.
    m_list.refresh(m_store->filteredConversations(), m_selectedProjects);
    Q_EMIT projectsChanged();
    Q_EMIT listChanged();
}

void ConversationBrowserModel::selectRow(int row)
{
    // Any out-of-range row, including -1, clears the selection.
    if (row < 0 || row >= m_list.rowCount()) {
        m_store->setSelectedConversation(std::nullopt, std::nullopt);
        return;
    }
    const auto &lite = m_list.at(row);
    // Picking the conversation that is already selected, with the same file, is ignored, so its
    // detail is not loaded again.
    if (m_store->selectedConversationId() == lite.id && m_store->selectedFileURL() == lite.fileURL)
        return;
    m_store->setSelectedConversation(lite.id, lite.fileURL);
}

int ConversationBrowserModel::selectedRow() const
{
    const auto &id = m_store->selectedConversationId();
    // A selection that has no file URL is looked up with an empty one.
    return id ? m_list.rowOf(*id, m_store->selectedFileURL().value_or(std::string())) : -1;
}

void ConversationBrowserModel::showEarlier()
{
    if (m_loadEarlier)
        return;
    m_loadEarlier = true;
    Q_EMIT messageWindowChanged();
}

std::size_t ConversationBrowserModel::firstShownMessage() const
{
    const auto &detail = m_store->selectedDetail();
    // For example, 800 messages give 300 as the first shown message. 500 or fewer, or a widened
    // window, start at 0.
    if (!detail || m_loadEarlier || detail->messages.size() <= defaultWindow)
        return 0;
    return detail->messages.size() - defaultWindow;
}

void ConversationBrowserModel::copy(const QString &text)
{
    // With no clipboard function set, the copy does nothing.
    if (m_environment.copyText)
        m_environment.copyText(text);
}

bool ConversationBrowserModel::copySelectedConversation()
{
    const auto &detail = m_store->selectedDetail();
    if (!detail)
        return false;
    copy(copyText(*detail));
    return true;
}

std::string ConversationBrowserModel::markdownExport() const
{
    const auto &detail = m_store->selectedDetail();
    return detail ? markdownOf(*detail) : std::string();
}

std::optional<QString> ConversationBrowserModel::resumeCommandOf(int row) const
{
    // Out-of-range rows yield no command, the same as unsupported tools.
    if (row < 0 || row >= m_list.rowCount())
        return std::nullopt;
    return resumeCommand(m_list.at(row));
}

} // namespace quorral::app::browser
