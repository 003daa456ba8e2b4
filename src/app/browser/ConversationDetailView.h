#pragma once

#include "browser/ConversationBrowserModel.h"
#include "browser/MessageBubbleView.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <vector>

namespace quorral::app::browser {

// The selected conversation: a loading note, or the header with the messages, or the
// placeholder. The bubbles are built a few at a time: the first ones at once, the rest
// while the event loop is idle, so a long conversation opens without waiting for all.
class ConversationDetailView : public QStackedWidget {
    Q_OBJECT
public:
    enum Page { loadingPage, conversationPage, placeholderPage };
    static constexpr int firstBatch = 12;
    static constexpr int idleBatch = 16;
    static constexpr int maximumIdleBatch = 64;
    static constexpr std::chrono::milliseconds hitRefreshDelay{150};

    ConversationDetailView(ConversationBrowserModel &model, MessageBubbleView::Services services,
                           QWidget *parent = nullptr);

    Page page() const { return static_cast<Page>(currentIndex()); }
    QString title() const { return m_title->text(); }
    QString subtitle() const { return m_subtitle->text(); }
    QPushButton &loadEarlierButton() { return *m_loadEarlier; }
    QPushButton &copyAllButton() { return *m_copyAll; }
    QPushButton &exportButton() { return *m_export; }
    QScrollArea &scrollArea() { return *m_scroll; }
    // The bubbles built so far, top to bottom, and how many the conversation window holds.
    const std::vector<MessageBubbleView *> &bubbles() const { return m_bubbles; }
    std::size_t expectedBubbles() const { return m_end - m_begin; }
    bool isFullyBuilt() const { return m_next >= m_end; }

    // Search hits in the shown conversation.
    int hitCount() const { return static_cast<int>(m_hits.size()); }
    int currentHit() const { return m_currentHit; }
    void nextHit();
    void previousHit();
    // The text and the view of the current hit.
    QString currentHitText() const;
    QTextEdit *currentHitView() const;

Q_SIGNALS:
    void hitsChanged(int current, int count);
    void exportRequested();

private:
    void updatePage();
    void rebuild();
    void buildMore(int count);
    void refreshHits();
    void paintHits();
    void showCurrentHit();

    ConversationBrowserModel &m_model;
    MessageBubbleView::Services m_services;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_copyAll = nullptr;
    QPushButton *m_export = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QPushButton *m_loadEarlier = nullptr;
    std::vector<MessageBubbleView *> m_bubbles;
    std::size_t m_begin = 0, m_end = 0, m_next = 0;
    QTimer m_idleBuild;
    // Typing refilters the list at once; the hits follow when the typing pauses, since
    // finding them needs every bubble of the conversation built.
    QTimer m_hitRefresh;
    std::uint64_t m_builtFor = 0; // the detail generation the bubbles show

    struct Hit {
        QTextEdit *view;
        QTextCursor cursor;
    };
    std::vector<Hit> m_hits;
    int m_currentHit = -1;
};

} // namespace quorral::app::browser
