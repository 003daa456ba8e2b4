/*
 * Holds the conversation list's rows as pointers into the store's filtered summaries, rebuilt by
 * refresh under a model reset, and serves each row's fields through custom roles.
 */
#include "browser/ConversationListModel.h"

namespace quorral::app::browser {

ConversationListModel::ConversationListModel(QObject *parent) : QAbstractListModel(parent) {}

void ConversationListModel::refresh(const std::vector<conversation::ConversationLite> &filtered,
                                    const std::set<std::string> &projects)
{
    // A full reset makes attached views drop their indexes and selection, which the list view
    // restores from the model afterwards.
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(filtered.size());
    for (const auto &lite : filtered)
        if (projects.empty() || projects.contains(lite.cwd))
            m_rows.push_back(&lite);
    endResetModel();
}

int ConversationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto &lite = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    // The display text and PreviewRole both give the preview.
    case PreviewRole:
        return QString::fromStdString(lite.preview);
    case IdRole:
        return QString::fromStdString(lite.id);
    case FileURLRole:
        return QString::fromStdString(lite.fileURL);
    case SourceRole:
        // The source is returned as its integer value.
        return static_cast<int>(lite.source);
    case SidechainRole:
        return lite.sidechain;
    default:
        return {};
    }
}

int ConversationListModel::rowOf(const std::string &id, const std::string &fileURL) const
{
    // A linear scan in row order; a row matches only when both its id and its log match, and the
    // first match is returned.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->id == id && m_rows[i]->fileURL == fileURL)
            return static_cast<int>(i);
    return -1;
}

} // namespace quorral::app::browser
