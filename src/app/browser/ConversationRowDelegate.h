#pragma once

#include "browser/ConversationBrowserModel.h"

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

} // namespace quorral::app::browser
