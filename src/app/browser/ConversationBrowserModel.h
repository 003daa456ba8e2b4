#pragma once

#include "browser/ConversationListModel.h"
#include "store/ConversationStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorral::app::browser {

// What the browser needs from outside: where the logs and the summary cache are, and the
// clipboard. Tests replace the detail load and the clock.
struct BrowserEnvironment {
    store::LogRoots roots;
    std::string cacheFile;
    std::function<void(const QString &)> copyText;
    std::function<std::optional<conversation::Conversation>(conversation::ConversationSource, const std::string &)>
        loadDetail;
    std::function<conversation::Instant()> now = conversation::Instant::now;

    // The tools' log folders and the summary cache of `home`, the system clipboard.
    static BrowserEnvironment forHome(const std::string &home);
};

// The state of the conversation browser over the Qt-free store: the filters, the list rows,
// the project filter (which the store does not know), the selected conversation and the
// window of its messages that is shown. Every store notification arrives as a signal on
// the thread that owns this object.
class ConversationBrowserModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool isLoadingDetail READ isLoadingDetail NOTIFY detailChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY filtersChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY listChanged)

public:
    static constexpr std::size_t defaultWindow = 500;

    struct Project {
        std::string cwd;
        int count = 0;
    };

    explicit ConversationBrowserModel(BrowserEnvironment environment, QObject *parent = nullptr);
    ~ConversationBrowserModel() override;

    store::ConversationStore &store() { return *m_store; }
    const store::ConversationStore &store() const { return *m_store; }
    ConversationListModel &list() { return m_list; }

    // The first call loads every summary in the background; later calls do nothing.
    void ensureLoaded();
    int loadsStarted() const { return m_loadsStarted; }
    bool isLoading() const { return m_store->isLoading(); }
    bool isLoadingDetail() const { return m_store->isLoadingDetail(); }
    const std::optional<conversation::Conversation> &detail() const { return m_store->selectedDetail(); }
    // Grows with every conversation installed in the detail pane (never 0).
    std::uint64_t detailGeneration() const { return m_detailGeneration; }

    static bool isSupported(conversation::ConversationSource source);
    bool isSourceSelected(conversation::ConversationSource source) const;
    // Adds or removes a source with a loader; the others stay as they are.
    void toggleSource(conversation::ConversationSource source);
    conversation::TimeFilter timeFilter() const { return m_store->timeFilter(); }
    void setTimeFilter(conversation::TimeFilter filter);
    QString searchQuery() const { return QString::fromStdString(m_store->searchQuery()); }
    void setSearchQuery(const QString &query);

    // The loaded conversations' folders with how many conversations each holds, most first.
    const std::vector<Project> &projects() const { return m_projects; }
    const std::set<std::string> &selectedProjects() const { return m_selectedProjects; }
    void toggleProject(const std::string &cwd);

    int visibleCount() const { return m_list.rowCount(); }
    // Selects a row of the list; -1 clears the selection.
    void selectRow(int row);
    // The list row of the selection, -1 when it is not among the rows.
    int selectedRow() const;

    // The messages shown: the last `defaultWindow` until the earlier ones are asked for.
    bool loadEarlier() const { return m_loadEarlier; }
    void showEarlier();
    std::size_t firstShownMessage() const;
    std::size_t hiddenEarlierCount() const { return firstShownMessage(); }

    // The text Ctrl+Shift+C and "复制全部" put on the clipboard; false when nothing is shown.
    bool copySelectedConversation();
    void copy(const QString &text);
    std::string markdownExport() const;
    std::optional<QString> resumeCommandOf(int row) const;

    conversation::Instant now() const { return m_environment.now(); }

Q_SIGNALS:
    void loadingChanged();
    void listChanged();
    void filtersChanged();
    void projectsChanged();
    void selectionChanged();
    // The shown conversation or its loading flag changed.
    void detailChanged();
    // The shown window of messages grew (load earlier) without the conversation changing.
    void messageWindowChanged();

private:
    void onStoreChanged(store::ConversationStore::Property property);
    void rebuildProjects();

    BrowserEnvironment m_environment;
    std::unique_ptr<store::ConversationStore> m_store;
    ConversationListModel m_list;
    std::vector<Project> m_projects;
    std::set<std::string> m_selectedProjects;
    int m_loadsStarted = 0;
    bool m_loadEarlier = false;
    std::uint64_t m_detailGeneration = 1;
    std::string m_shownId, m_shownFileURL;
};

} // namespace quorral::app::browser
