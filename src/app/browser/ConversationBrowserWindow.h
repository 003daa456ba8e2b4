#pragma once

#include "browser/ConversationBrowserModel.h"
#include "browser/ConversationDetailView.h"
#include "browser/ConversationListView.h"
#include "browser/SearchBar.h"
#include "browser/SidebarView.h"

#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QSplitter>

#include <functional>

namespace quorral::app::browser {

// What the window asks of the desktop: the clipboard for images, and the files to write
// (empty for none; the defaults are save dialogs).
struct BrowserWindowServices {
    std::function<void(const QImage &)> copyImage;
    std::function<QString(const QString &proposedName)> choosePngFile;
    std::function<QString(const QString &proposedName)> chooseMarkdownFile;
};

// "聊天记录": sidebar, list and detail side by side, the search bar in the toolbar, and a
// hidden action copying the whole conversation (Ctrl+Shift+C). Closing only hides it; the
// first showing starts the one load of the process.
class ConversationBrowserWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize initialSize{1200, 800};
    static constexpr QSize minimumContentSize{900, 600};

    ConversationBrowserWindow(ConversationBrowserModel &model, BrowserWindowServices services,
                              QWidget *parent = nullptr);
    ~ConversationBrowserWindow() override;

    // Shows and raises the window; loads the summaries the first time.
    void showBrowser();

    ConversationBrowserModel &model() { return m_model; }
    SidebarView &sidebar() { return *m_sidebar; }
    ConversationListView &listView() { return *m_list; }
    ConversationDetailView &detailView() { return *m_detail; }
    SearchBar &searchBar() { return *m_search; }
    QSplitter &splitter() { return *m_splitter; }
    QAction &copyAllAction() { return *m_copyAll; }
    // Writes the shown conversation as Markdown to a file the user picks.
    void exportMarkdown();

private:
    ConversationBrowserModel &m_model;
    BrowserWindowServices m_services;
    QNetworkAccessManager m_network;
    SidebarView *m_sidebar = nullptr;
    ConversationListView *m_list = nullptr;
    ConversationDetailView *m_detail = nullptr;
    SearchBar *m_search = nullptr;
    QSplitter *m_splitter = nullptr;
    QAction *m_copyAll = nullptr;
    bool m_placed = false;
};

} // namespace quorral::app::browser
