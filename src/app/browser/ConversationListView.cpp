#include "browser/ConversationListView.h"

#include "browser/BrowserStyle.h"
#include "browser/BrowserTexts.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace quorral::app::browser {

using namespace conversation;

namespace {

constexpr int rowPadding = 8;

QString sourceGlyph(ConversationSource source)
{
    switch (source) {
    case ConversationSource::claudeCode:
        return QStringLiteral(">_");
    case ConversationSource::cursor:
        return QStringLiteral("➚");
    case ConversationSource::openclaw:
        return QStringLiteral("▣");
    case ConversationSource::vscodeCopilot:
        return QStringLiteral("</>");
    case ConversationSource::doubao:
        return QStringLiteral("◌");
    case ConversationSource::codex:
        return QStringLiteral("◎");
    case ConversationSource::geminiCli:
        return QStringLiteral("✦");
    }
    return {};
}

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Lays `text` out in at most `maxLines` lines of `width`, the last one elided.
int drawWrapped(QPainter *painter, const QString &text, const QFont &font, QRect area, int maxLines, bool draw)
{
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    int y = 0, lines = 0;
    QString remaining = text;
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        ++lines;
        const QString part = text.mid(line.textStart(), line.textLength());
        if (draw) {
            if (lines == maxLines && line.textStart() + line.textLength() < text.size()) {
                painter->setFont(font);
                painter->drawText(area.left(), area.top() + y + metrics.ascent(),
                                  metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, area.width()));
            } else {
                painter->setFont(font);
                painter->drawText(area.left(), area.top() + y + metrics.ascent(), part.trimmed());
            }
        }
        y += metrics.lineSpacing();
    }
    layout.endLayout();
    return y;
}

} // namespace

ConversationRowDelegate::ConversationRowDelegate(ConversationBrowserModel &model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row leaves room for two preview lines: uniform rows keep a long list cheap.
    const QFont base = option.font;
    return {option.rect.width(), rowPadding * 2 + QFontMetrics(sized(base, 11)).lineSpacing() + 3 +
                                     2 * QFontMetrics(sized(base, 13)).lineSpacing() + 3 +
                                     QFontMetrics(sized(base, 10)).lineSpacing()};
}

void ConversationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const auto &lite = m_model.list().at(index.row());
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondaryText = selected ? text : style::secondary();
    const QFont base = option.font;
    const QRect area = option.rect.adjusted(rowPadding + 4, rowPadding, -rowPadding, -rowPadding);

    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    int x = area.left();
    const int firstBaseline = area.top() + QFontMetrics(sized(base, 11)).ascent();
    const auto put = [&](const QString &part, const QFont &font, const QColor &colour) {
        painter->setFont(font);
        painter->setPen(colour);
        painter->drawText(x, firstBaseline, part);
        x += QFontMetrics(font).horizontalAdvance(part) + 4;
    };
    put(sourceGlyph(lite.source), sized(base, 10), selected ? text : style::t3);
    const auto name = displayName(lite.source);
    put(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), sized(base, 10, QFont::Medium),
        selected ? text : style::t3);
    put(QStringLiteral("·"), sized(base, 10), secondaryText);
    put(relativeTime(lite.startAt, m_model.now()), sized(base, 11), secondaryText);
    if (lite.sidechain) {
        // A subagent's log shares its session's id and opening; the tag tells them apart.
        const QFont tagFont = sized(base, 9, QFont::Medium);
        const QString tag = QStringLiteral("子代理");
        const QRect tagRect(x + 2, area.top(), QFontMetrics(tagFont).horizontalAdvance(tag) + 8,
                            QFontMetrics(sized(base, 11)).height());
        painter->setPen(Qt::NoPen);
        painter->setBrush(style::withAlpha(selected ? text : style::gold, 0.35));
        painter->drawRoundedRect(tagRect, 4, 4);
        painter->setPen(selected ? text : style::t3);
        painter->setFont(tagFont);
        painter->drawText(tagRect, Qt::AlignCenter, tag);
    }

    int y = area.top() + QFontMetrics(sized(base, 11)).lineSpacing() + 3;
    painter->setPen(text);
    y += drawWrapped(painter, QString::fromStdString(lite.preview), sized(base, 13), QRect(area.left(), y, area.width(), 0),
                     2, true);
    y += 3;
    painter->setFont(sized(base, 10));
    painter->setPen(secondaryText);
    painter->drawText(area.left(), y + QFontMetrics(sized(base, 10)).ascent(),
                      QString::number(lite.messageCount) + QStringLiteral(" 条 · ") + shortDuration(lite.duration()));
    painter->restore();
}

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
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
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
            m_model.selectRow(current.row());
    });
    connect(m_list, &QListView::customContextMenuRequested, this, &ConversationListView::showContextMenu);
    connect(&m_model, &ConversationBrowserModel::listChanged, this, [this] {
        update();
        syncSelection();
    });
    connect(&m_model, &ConversationBrowserModel::loadingChanged, this, &ConversationListView::update);
    connect(&m_model, &ConversationBrowserModel::selectionChanged, this, &ConversationListView::syncSelection);
    update();
}

void ConversationListView::update()
{
    m_header->setText(listHeader(m_model.visibleCount()));
    m_progress->setVisible(m_model.isLoading());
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
    const int current = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : (delta > 0 ? -1 : count);
    const int next = std::clamp(current + delta, 0, count - 1);
    m_list->setCurrentIndex(m_model.list().index(next));
    m_list->scrollTo(m_model.list().index(next));
}

void ConversationListView::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    const auto command = m_model.resumeCommandOf(index.row());
    if (!command)
        return;
    QMenu menu(this);
    auto *copy = menu.addAction(QStringLiteral("复制恢复命令"));
    connect(copy, &QAction::triggered, this, [this, text = *command] { m_model.copy(text); });
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

} // namespace quorral::app::browser
