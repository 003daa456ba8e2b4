#pragma once

#include "conversation/Model.h"

#include <QAbstractListModel>

#include <set>
#include <string>
#include <vector>

namespace quorral::app::browser {

// The rows of the conversation list: the store's filtered summaries that also lie in one of
// the chosen projects (all of them when none is chosen). It refers to the store's list, so
// `refresh` must follow every change of it.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PreviewRole = Qt::UserRole + 1, IdRole, FileURLRole, SourceRole, SidechainRole };

    explicit ConversationListModel(QObject *parent = nullptr);

    void refresh(const std::vector<conversation::ConversationLite> &filtered, const std::set<std::string> &projects);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const conversation::ConversationLite &at(int row) const { return *m_rows[static_cast<std::size_t>(row)]; }
    // The row of the summary with this id and log; -1 when it is not shown.
    int rowOf(const std::string &id, const std::string &fileURL) const;

private:
    std::vector<const conversation::ConversationLite *> m_rows;
};

} // namespace quorral::app::browser
