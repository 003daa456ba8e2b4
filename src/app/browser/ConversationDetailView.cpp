/*
 * Shows the selected conversation on a three-page stack: a loading page, the conversation page, or
 * a placeholder when nothing is selected, and updatePage picks the page from the model's state.
 * The conversation page's column of message bubbles is filled by rebuild and buildMore, the first
 * batch at once and the rest from a zero-interval timer. m_builtFor ties the built bubbles to the
 * model's detail generation, so batches left over from another conversation stop. Search hits are
 * collected by refreshHits across prose views, code blocks and disclosure groups, but only once
 * every bubble exists. They are painted as extra selections, and nextHit and previousHit step
 * through them, each reporting to the search bar through hitsChanged.
 */
#include "browser/ConversationDetailView.h"

#include "browser/BrowserStyle.h"
#include "browser/BrowserTexts.h"
#include "browser/CodeBlockView.h"
#include "browser/DisclosureGroup.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>

#include <map>

namespace quorral::app::browser {

using namespace conversation;

namespace {

// Makes a label of the given pixel size drawn in the secondary text colour.
QLabel *smallLabel(const QString &text, int pixels, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style::secondary());
    label->setPalette(palette);
    return label;
}

// A numeric date and hours with minutes, in the user's locale.
QString startText(Instant at)
{
    // Seconds are turned into whole milliseconds, rounded to the nearest.
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(at.unixSeconds() * 1000)));
    const QLocale locale;
    QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    if (dateFormat.contains(QStringLiteral("MMM")))
        dateFormat = QStringLiteral("yyyy-MM-dd"); // a locale whose short date names the month
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Drops the seconds field: "HH:mm:ss" becomes "HH:mm", and ".ss", ":s" and ".s" are removed
    // the same way.
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    return locale.toString(when.date(), dateFormat) + QLatin1Char(' ') + locale.toString(when.time(), timeFormat);
}

} // namespace

ConversationDetailView::ConversationDetailView(ConversationBrowserModel &model, MessageBubbleView::Services services,
                                               QWidget *parent)
    : QStackedWidget(parent), m_model(model), m_services(std::move(services))
{
    // Loading.
    auto *loading = new QWidget(this);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    auto *spinner = new QProgressBar(loading);
    // A 0..0 range makes the bar an indeterminate busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 8);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *loadingText = smallLabel(QStringLiteral("加载会话内容…"), 11, loading);
    loadingLayout->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    // The pages are added in the order of the Page enum (loading 0, conversation 1, placeholder
    // 2), and setCurrentIndex and page() rely on that order.
    addWidget(loading);

    // The conversation.
    auto *page = new QWidget(this);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    auto *header = new QHBoxLayout();
    header->setContentsMargins(16, 10, 12, 10);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(2);
    m_title = new QLabel(page);
    m_title->setObjectName(QStringLiteral("detailTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_subtitle = smallLabel(QString(), 11, page);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    m_export = new QPushButton(QStringLiteral("导出 Markdown…"), page);
    m_copyAll = new QPushButton(QStringLiteral("复制全部"), page);
    header->addWidget(m_export);
    header->addWidget(m_copyAll);
    pageLayout->addLayout(header);
    auto *divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    pageLayout->addWidget(divider);

    m_scroll = new QScrollArea(page);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With horizontal scrolling off and a resizable widget, bubbles wrap to the viewport's width.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column = new QWidget(m_scroll);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 8, 0, 8);
    m_columnLayout->setSpacing(2);
    m_loadEarlier = new QPushButton(m_column);
    m_loadEarlier->setFlat(true);
    m_loadEarlier->setCursor(Qt::PointingHandCursor);
    QFont earlierFont = m_loadEarlier->font();
    earlierFont.setPixelSize(11);
    m_loadEarlier->setFont(earlierFont);
    m_loadEarlier->setStyleSheet(QStringLiteral("QPushButton { color: rgb(135, 132, 143); border: none; padding: 6px; }"));
    m_columnLayout->addWidget(m_loadEarlier, 0, Qt::AlignHCenter);
    // This stretch stays the column's last item: buildMore inserts bubbles just before it, and it
    // keeps a short conversation at the top.
    m_columnLayout->addStretch(1);
    m_scroll->setWidget(m_column);
    pageLayout->addWidget(m_scroll, 1);
    addWidget(page);

    // Nothing selected.
    auto *placeholder = new QWidget(this);
    auto *placeholderLayout = new QVBoxLayout(placeholder);
    placeholderLayout->addStretch();
    auto *symbol = new QLabel(placeholder);
    symbol->setPixmap(style::symbol(style::Symbol::bubbles, style::secondary(), 40).pixmap(40, 40));
    placeholderLayout->addWidget(symbol, 0, Qt::AlignHCenter);
    placeholderLayout->addWidget(smallLabel(QStringLiteral("从左侧选择一个对话"), 13, placeholder), 0, Qt::AlignHCenter);
    placeholderLayout->addStretch();
    addWidget(placeholder);

    // A zero interval fires as soon as the event loop has no other pending events.
    m_idleBuild.setInterval(0);
    // Every batch lays the whole column out again: batches grow with the column, so a long
    // conversation needs few layouts, yet none blocks for long.
    connect(&m_idleBuild, &QTimer::timeout, this, [this] {
        // A batch is half the bubbles built so far, clamped to 16..64: 12 built gives 16, 60 gives
        // 30, and 200 gives 64.
        buildMore(std::clamp(static_cast<int>(m_bubbles.size() / 2), idleBatch, maximumIdleBatch));
    });
    connect(m_copyAll, &QPushButton::clicked, &m_model, &ConversationBrowserModel::copySelectedConversation);
    connect(m_export, &QPushButton::clicked, this, &ConversationDetailView::exportRequested);
    connect(m_loadEarlier, &QPushButton::clicked, &m_model, &ConversationBrowserModel::showEarlier);
    // A detail change may only switch the page, but a change of the message window, such as
    // showing earlier messages, always rebuilds the column.
    connect(&m_model, &ConversationBrowserModel::detailChanged, this, &ConversationDetailView::updatePage);
    connect(&m_model, &ConversationBrowserModel::messageWindowChanged, this, &ConversationDetailView::rebuild);
    m_hitRefresh.setSingleShot(true);
    m_hitRefresh.setInterval(hitRefreshDelay);
    connect(&m_hitRefresh, &QTimer::timeout, this, &ConversationDetailView::refreshHits);
    // Each filter change restarts the 150 ms single-shot timer, so the hits are found once, after
    // the typing pauses.
    connect(&m_model, &ConversationBrowserModel::filtersChanged, &m_hitRefresh, qOverload<>(&QTimer::start));
    updatePage();
}

void ConversationDetailView::updatePage()
{
    const auto &detail = m_model.detail();
    // Loading is checked before the detail, so a pending load shows the loading page even while an
    // older detail still exists.
    if (m_model.isLoadingDetail()) {
        setCurrentIndex(loadingPage);
        return;
    }
    if (!detail) {
        setCurrentIndex(placeholderPage);
        // Forgetting the built generation makes the next shown detail build its page again.
        m_builtFor = 0;
        return;
    }
    setCurrentIndex(conversationPage);
    // The bubbles already show this generation, for example when a load finishes without the
    // detail changing, so the header and column are kept.
    if (m_builtFor == m_model.detailGeneration())
        return;
    m_title->setText(detailTitle(*detail));
    m_subtitle->setText(startText(detail->startAt) + QStringLiteral(" · ") + QString::number(detail->messageCount()) +
                        QStringLiteral(" 条 · ") + longDuration(detail->duration()));
    rebuild();
}

void ConversationDetailView::rebuild()
{
    // Pending idle batches are stopped and the hits, which point into the old bubbles, are dropped
    // before those bubbles are deleted.
    m_idleBuild.stop();
    m_hits.clear();
    m_currentHit = -1;
    for (auto *bubble : m_bubbles)
        delete bubble;
    m_bubbles.clear();
    const auto &detail = m_model.detail();
    m_builtFor = detail ? m_model.detailGeneration() : 0;
    if (!detail) {
        m_begin = m_end = m_next = 0;
        return;
    }
    // Only the messages from firstShownMessage to the end are built; the button counts the m_begin
    // earlier ones and is hidden when there are none.
    m_begin = m_model.firstShownMessage();
    m_end = detail->messages.size();
    m_next = m_begin;
    m_loadEarlier->setVisible(m_begin > 0);
    m_loadEarlier->setText(loadEarlierLabel(static_cast<qsizetype>(m_begin)));
    m_scroll->verticalScrollBar()->setValue(0);
    // The search bar is told there are no hits while the new column is being built.
    Q_EMIT hitsChanged(m_currentHit, 0);
    buildMore(firstBatch); // the hits are found once the last bubble is built
}

void ConversationDetailView::buildMore(int count)
{
    const auto &detail = m_model.detail();
    // A rebuild for another detail, or no detail at all, ends this chain of batches.
    if (!detail || m_builtFor != m_model.detailGeneration()) {
        m_idleBuild.stop();
        return;
    }
    for (int i = 0; i < count && m_next < m_end; ++i, ++m_next) {
        auto *bubble = new MessageBubbleView(detail->messages[m_next], m_services, m_column);
        // Before the closing stretch.
        m_columnLayout->insertWidget(m_columnLayout->count() - 1, bubble);
        m_bubbles.push_back(bubble);
    }
    // After the last bubble is built, a pending query is searched, since refreshHits finds nothing
    // while bubbles are still missing.
    if (m_next < m_end) {
        m_idleBuild.start();
    } else {
        m_idleBuild.stop();
        if (count > 0 && !m_model.searchQuery().trimmed().isEmpty())
            refreshHits();
    }
}

void ConversationDetailView::refreshHits()
{
    // A direct call covers the pending debounce, so the timer is stopped.
    m_hitRefresh.stop();
    m_hits.clear();
    m_currentHit = -1;
    const QString query = m_model.searchQuery().trimmed();
    // Every hit counts: while bubbles are still being built, the last batch comes back here.
    if (!query.isEmpty() && currentIndex() == conversationPage && isFullyBuilt()) {
        const auto collect = [&](QTextEdit *view) {
            // Each find continues from the end of the previous match, and the null cursor returned
            // after the last match ends the loop.
            QTextCursor cursor = view->document()->find(query);
            while (!cursor.isNull()) {
                m_hits.push_back({view, cursor});
                cursor = view->document()->find(query, cursor);
            }
        };
        for (auto *bubble : m_bubbles) {
            for (auto *prose : bubble->proseViews())
                collect(prose);
            for (auto *code : bubble->codeBlocks()) {
                // A hit in the folded part of a block unfolds it, as it does a folded group.
                if (!code->isExpanded() &&
                    code->code().mid(codeLines(code->code(), false).shown.size()).contains(query, Qt::CaseInsensitive))
                    code->toggleExpanded();
                collect(&code->body());
            }
            for (auto *group : bubble->disclosures()) {
                // A folded group is searched too; its text view is made only when it holds a hit.
                if (group->content() || group->text().contains(query, Qt::CaseInsensitive))
                    collect(&group->ensureContent());
            }
        }
        // The current hit starts at the first one in column order.
        if (!m_hits.empty())
            m_currentHit = 0;
    }
    // Painting happens even with no hits, which clears the previous query's highlights.
    paintHits();
    if (m_currentHit >= 0)
        showCurrentHit();
    Q_EMIT hitsChanged(m_currentHit, hitCount());
}

void ConversationDetailView::paintHits()
{
    // Each view gets an entry, even an empty one, so views that no longer hold hits have their old
    // highlights cleared.
    std::map<QTextEdit *, QList<QTextEdit::ExtraSelection>> selections;
    for (auto *bubble : m_bubbles) {
        for (auto *prose : bubble->proseViews())
            selections[prose];
        for (auto *code : bubble->codeBlocks())
            selections[&code->body()];
        for (auto *group : bubble->disclosures())
            if (group->content())
                selections[group->content()];
    }
    for (int i = 0; i < hitCount(); ++i) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = m_hits[static_cast<std::size_t>(i)].cursor;
        // The current hit is orange and the others translucent gold, both with black text.
        selection.format.setBackground(i == m_currentHit ? QColor(255, 159, 10) : style::withAlpha(style::gold, 0.55));
        selection.format.setForeground(Qt::black);
        selections[m_hits[static_cast<std::size_t>(i)].view].append(selection);
    }
    for (auto &[view, list] : selections)
        view->setExtraSelections(list);
}

void ConversationDetailView::showCurrentHit()
{
    if (m_currentHit < 0)
        return;
    const Hit &hit = m_hits[static_cast<std::size_t>(m_currentHit)];
    // A hit inside a folded group unfolds it.
    for (QWidget *w = hit.view->parentWidget(); w != nullptr && w != m_column; w = w->parentWidget())
        if (auto *group = qobject_cast<DisclosureGroup *>(w); group && !group->isExpanded())
            group->setExpanded(true);
    // Activating the layout now updates the geometry for the expanded groups before the cursor's
    // position is measured.
    m_column->layout()->activate();
    const QRect rect = hit.view->cursorRect(hit.cursor);
    const QPoint inColumn = hit.view->viewport()->mapTo(m_column, rect.center());
    // The margins of 20 pixels and a third of the viewport's height keep the hit away from the
    // visible edges.
    m_scroll->ensureVisible(inColumn.x(), inColumn.y(), 20, m_scroll->viewport()->height() / 3);
}

void ConversationDetailView::nextHit()
{
    if (m_hits.empty())
        return;
    // Wraps around: with 5 hits, moving on from hit 4 gives hit 0.
    m_currentHit = (m_currentHit + 1) % hitCount();
    paintHits();
    showCurrentHit();
    Q_EMIT hitsChanged(m_currentHit, hitCount());
}

void ConversationDetailView::previousHit()
{
    if (m_hits.empty())
        return;
    // Adding hitCount first keeps the value non-negative: from 0 with 5 hits, (0 + 5 − 1) % 5 = 4.
    m_currentHit = (m_currentHit + hitCount() - 1) % hitCount();
    paintHits();
    showCurrentHit();
    Q_EMIT hitsChanged(m_currentHit, hitCount());
}

QString ConversationDetailView::currentHitText() const
{
    // Without a current hit this returns an empty string.
    return m_currentHit < 0 ? QString() : m_hits[static_cast<std::size_t>(m_currentHit)].cursor.selectedText();
}

QTextEdit *ConversationDetailView::currentHitView() const
{
    return m_currentHit < 0 ? nullptr : m_hits[static_cast<std::size_t>(m_currentHit)].view;
}

} // namespace quorral::app::browser
