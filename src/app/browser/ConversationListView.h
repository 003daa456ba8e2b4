#pragma once

#include "browser/ConversationBrowserModel.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

namespace quorral::app::browser {

// "N 个对话" with a busy indicator while loading, then the rows or the empty state.
class ConversationListView : public QWidget {
    Q_OBJECT
public:
    // Row changes closer together than this are one move: only where it stops is opened.
    static constexpr std::chrono::milliseconds rapidMoves{150};

    explicit ConversationListView(ConversationBrowserModel &model, QWidget *parent = nullptr);

    QListView &list() { return *m_list; }
    QString headerText() const { return m_header->text(); }
    bool showsEmptyState() const { return m_stack->currentIndex() == 1; }
    bool showsProgress() const { return m_progress->isVisible(); }
    // Up and Down from elsewhere in the window.
    void moveSelection(int delta);
    // A row's context menu: "复制恢复命令" for the tools that resume a session by id, else none.
    std::unique_ptr<QMenu> rowMenu(int row);

private:
    void refresh();
    void choose(int row);
    void syncSelection();
    void showContextMenu(const QPoint &position);

    ConversationBrowserModel &m_model;
    QLabel *m_header = nullptr;
    QProgressBar *m_progress = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    bool m_syncing = false;
    QElapsedTimer m_lastMove;
    QTimer m_settle;
    std::string m_pendingId, m_pendingFileURL;
};

} // namespace quorral::app::browser
