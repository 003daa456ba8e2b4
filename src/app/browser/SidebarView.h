#pragma once

#include "browser/ConversationBrowserModel.h"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>

namespace quorral::app::browser {

// Three sections: the tools (a check box each; the two without a loader are marked "V2"
// and do nothing), the time range (radio rows) and the projects of the loaded
// conversations (check boxes with counts, several at once).
class SidebarView : public QScrollArea {
    Q_OBJECT
public:
    explicit SidebarView(ConversationBrowserModel &model, QWidget *parent = nullptr);

    QPushButton *sourceButton(conversation::ConversationSource source) const { return m_sources.at(source); }
    QPushButton *timeButton(conversation::TimeFilter filter) const { return m_times.at(filter); }
    // The project rows in their order.
    const std::vector<QPushButton *> &projectButtons() const { return m_projectButtons; }

private:
    void updateChecks();
    void rebuildProjects();
    QPushButton *row(const QString &text, QWidget *parent);

    ConversationBrowserModel &m_model;
    std::map<conversation::ConversationSource, QPushButton *> m_sources;
    std::map<conversation::TimeFilter, QPushButton *> m_times;
    QVBoxLayout *m_projectLayout = nullptr;
    std::vector<QPushButton *> m_projectButtons;
};

} // namespace quorral::app::browser
