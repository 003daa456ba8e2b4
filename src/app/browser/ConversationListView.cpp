/*
 * Shows the model's visible conversations in a list under a header with their count and a busy
 * indicator. When no row matches and loading has finished, it switches to an empty-state page. A
 * selection travels from the list to the model through choose, which holds back rapid moves with a
 * settle timer. It comes back from the model through syncSelection, where m_syncing keeps that
 * echo from counting as a user choice. The search bar's arrow keys drive moveSelection, and a
 * right-click on a row offers to copy its resume command when the model has one.
 */
#include "browser/ConversationListView.h"

#include "browser/BrowserStyle.h"
#include "browser/BrowserTexts.h"
#include "browser/ConversationRowDelegate.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

namespace quorral::app::browser {

ConversationListView::ConversationListView(ConversationBrowserModel &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *headerRow = new QHBoxLayout();
    headerRow->setContentsMargins(12, 8, 12, 8);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("listHeader"));
    QFont headerFont = m_header->font();
    headerFont.setPixelSize(12);
    headerFont.setWeight(QFont::Medium);
    m_header->setFont(headerFont);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 8);
    headerRow->addWidget(m_header);
    headerRow->addStretch();
    headerRow->addWidget(m_progress);
    layout->addLayout(headerRow);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    m_stack = new QStackedWidget(this);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("conversationList"));
    m_list->setModel(&m_model.list());
    m_list->setItemDelegate(new ConversationRowDelegate(m_model, m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    // Uniform item sizes let the view size every row like the first one instead of measuring each.
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Stack index 0 is the list and index 1 the empty page, and refresh picks between them by
    // number.
    m_stack->addWidget(m_list);

    auto *empty = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    auto *title = new QLabel(QStringLiteral("没有对话"), empty);
    QFont titleFont = title->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto *subtitle = new QLabel(QStringLiteral("当前筛选没有匹配结果"), empty);
    subtitle->setAlignment(Qt::AlignCenter);
    QPalette palette = subtitle->palette();
    palette.setColor(QPalette::WindowText, style::secondary());
    subtitle->setPalette(palette);
    emptyLayout->addWidget(title);
    emptyLayout->addWidget(subtitle);
    emptyLayout->addStretch();
    m_stack->addWidget(empty);
    layout->addWidget(m_stack, 1);

    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        // A list reset leaves no current row; the selection stays with the store.
        if (!m_syncing && current.isValid())
            choose(current.row());
    });
    m_settle.setSingleShot(true);
    // rapidMoves is both the settle delay and the gap below which two moves count as rapid.
    m_settle.setInterval(rapidMoves);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        // The pending row is looked up by id and log only when the timer fires, because the list
        // may have changed meanwhile; if it is gone, nothing is selected.
        const int row = m_model.list().rowOf(m_pendingId, m_pendingFileURL);
        if (row >= 0)
            m_model.selectRow(row);
    });
    connect(m_list, &QListView::customContextMenuRequested, this, &ConversationListView::showContextMenu);
    connect(&m_model, &ConversationBrowserModel::listChanged, this, [this] {
        refresh();
        syncSelection();
    });
    connect(&m_model, &ConversationBrowserModel::loadingChanged, this, &ConversationListView::refresh);
    connect(&m_model, &ConversationBrowserModel::selectionChanged, this, &ConversationListView::syncSelection);
    refresh();
}

void ConversationListView::choose(int row)
{
    // A key held down moves through many rows: each would start loading a whole log. The
    // first move opens its row at once; moves that follow quickly open only where they stop.
    const bool rapid = m_lastMove.isValid() && m_lastMove.elapsed() < rapidMoves.count();
    m_lastMove.restart();
    // While a settle is pending every move is deferred and restarts the timer, so only the row
    // where the moves stop opens.
    if (!rapid && !m_settle.isActive()) {
        m_model.selectRow(row);
        return;
    }
    const auto &lite = m_model.list().at(row);
    m_pendingId = lite.id;
    m_pendingFileURL = lite.fileURL;
    m_settle.start();
}

void ConversationListView::refresh()
{
    m_header->setText(listHeader(m_model.visibleCount()));
    m_progress->setVisible(m_model.isLoading());
    // The empty page shows only when nothing is visible and loading has finished, so an empty list
    // during a load keeps the list page with its busy indicator.
    m_stack->setCurrentIndex(m_model.visibleCount() == 0 && !m_model.isLoading() ? 1 : 0);
}

void ConversationListView::syncSelection()
{
    // A new list keeps the selected conversation selected when it is still among the rows.
    m_syncing = true;
    const int row = m_model.selectedRow();
    if (row >= 0)
        m_list->selectionModel()->setCurrentIndex(m_model.list().index(row), QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clearSelection();
    m_syncing = false;
}

void ConversationListView::moveSelection(int delta)
{
    const int count = m_model.visibleCount();
    if (count == 0)
        return;
    // With no current row, Down starts before the first row (−1 + 1 = 0) and Up after the last
    // one; the clamp then keeps the result in 0..count−1.
    const int current = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : (delta > 0 ? -1 : count);
    const int next = std::clamp(current + delta, 0, count - 1);
    // Setting the current index sends currentChanged to choose, so keyboard moves get the same
    // throttling as clicks.
    m_list->setCurrentIndex(m_model.list().index(next));
    m_list->scrollTo(m_model.list().index(next));
}

std::unique_ptr<QMenu> ConversationListView::rowMenu(int row)
{
    // A row without a resume command gets no menu.
    const auto command = m_model.resumeCommandOf(row);
    if (!command)
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    auto *copy = menu->addAction(QStringLiteral("复制恢复命令"));
    // The lambda keeps its own copy of the command text, so it does not depend on the optional
    // that held it.
    connect(copy, &QAction::triggered, this, [this, text = *command] { m_model.copy(text); });
    return menu;
}

void ConversationListView::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    // exec blocks until the menu closes, and then the unique_ptr deletes the menu.
    if (auto menu = rowMenu(index.row()))
        menu->exec(m_list->viewport()->mapToGlobal(position));
}

} // namespace quorral::app::browser
