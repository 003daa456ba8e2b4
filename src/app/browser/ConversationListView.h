#pragma once

#include "browser/ConversationBrowserModel.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>

namespace quorral::app::browser {

// One row: the tool, the start relative to now, the preview (two lines at most), and the
// message count with the duration; a subagent's conversation carries a small tag.
class ConversationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ConversationRowDelegate(ConversationBrowserModel &model, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ConversationBrowserModel &m_model;
};

// "N 个对话" with a busy indicator while loading, then the rows or the empty state.
class ConversationListView : public QWidget {
    Q_OBJECT
public:
    explicit ConversationListView(ConversationBrowserModel &model, QWidget *parent = nullptr);

    QListView &list() { return *m_list; }
    QString headerText() const { return m_header->text(); }
    bool showsEmptyState() const { return m_stack->currentIndex() == 1; }
    bool showsProgress() const { return m_progress->isVisible(); }
    // Up and Down from elsewhere in the window.
    void moveSelection(int delta);

private:
    void update();
    void syncSelection();
    void showContextMenu(const QPoint &position);

    ConversationBrowserModel &m_model;
    QLabel *m_header = nullptr;
    QProgressBar *m_progress = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    bool m_syncing = false;
};

} // namespace quorral::app::browser
