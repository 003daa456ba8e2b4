/*
 * Builds one message as a rounded bubble inside a column at most 600 wide. The column is pushed
 * right for the user and left for the assistant, with its time underneath. Each block becomes a
 * child widget in message order: markdown text is split into prose views and code views, tool
 * calls, tool results and thinking become folded disclosure groups, and images become inline image
 * views. Each kind is also kept in its own list for the accessors. The copy callback is shared by
 * code blocks and the message's context menu, and the image services pass straight through to each
 * image view.
 */
#include "browser/MessageBubbleView.h"

#include "browser/BrowserStyle.h"
#include "browser/BrowserTexts.h"
#include "browser/CodeBlockView.h"
#include "browser/DisclosureGroup.h"
#include "browser/RoundedPanel.h"
#include "browser/TextBlockView.h"
#include "markdown/MarkdownSegmenter.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace quorral::app::browser {

using namespace conversation;

namespace {

QString timeOf(Instant at)
{
    // Seconds with a fraction are rounded to whole milliseconds. The time is shown in local time
    // as hours, minutes and seconds.
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(at.unixSeconds() * 1000)));
    return QLocale().toString(when.time(), QStringLiteral("HH:mm:ss"));
}

} // namespace

MessageBubbleView::MessageBubbleView(const Message &message, const Services &services, QWidget *parent)
    : QWidget(parent), m_role(message.role), m_copyText(copyText(message)), m_copy(services.copyText)
{
    const bool user = message.role == MessageRole::user;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(0);
    auto *column = new QWidget(this);
    column->setMaximumWidth(maximumColumnWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(4);

    // The user's bubble is tinted with the accent colour at 15% and the assistant's with the
    // secondary colour at 8%.
    m_bubble = new RoundedPanel(user ? style::withAlpha(style::accent(), 0.15) : style::withAlpha(style::secondary(), 0.08),
                                10, column);
    auto *blocks = new QVBoxLayout(m_bubble);
    blocks->setContentsMargins(10, 10, 10, 10);
    blocks->setSpacing(6);

    // Used both for code fenced inside markdown text and for standalone code blocks, so both end
    // up in m_codeBlocks.
    const auto addCode = [&](const std::string &language, const std::string &code) {
        auto *view = new CodeBlockView(QString::fromStdString(language), QString::fromStdString(code), services.copyText,
                                       m_bubble);
        m_codeBlocks.push_back(view);
        blocks->addWidget(view);
    };
    const auto addDisclosure = [&](const QString &title, const std::string &text) {
        auto *group = new DisclosureGroup(title, QString::fromStdString(text), m_bubble);
        m_disclosures.push_back(group);
        blocks->addWidget(group);
    };
    for (const auto &block : message.blocks) {
        if (const auto *text = std::get_if<TextBlock>(&block)) {
            // A text block may produce several widgets: prose and fenced code alternate in the
            // order the segmenter returns them.
            for (const auto &segment : markdown::MarkdownSegmenter::split(text->text)) {
                if (const auto *prose = std::get_if<markdown::ProseSegment>(&segment)) {
                    auto *view = new TextBlockView(QString::fromStdString(prose->text), TextBlockView::Format::markdown,
                                                   m_bubble);
                    m_prose.push_back(view);
                    blocks->addWidget(view);
                } else {
                    const auto &code = std::get<markdown::CodeSegment>(segment);
                    addCode(code.language, code.body);
                }
            }
        } else if (const auto *code = std::get_if<CodeBlock>(&block)) {
            addCode(code->language, code->text);
        } else if (const auto *toolUse = std::get_if<ToolUseBlock>(&block)) {
            addDisclosure(QStringLiteral("🔧 ") + QString::fromStdString(toolUse->name), toolUse->input);
        } else if (const auto *toolResult = std::get_if<ToolResultBlock>(&block)) {
            addDisclosure(QStringLiteral("⏎ tool result"), toolResult->text);
        } else if (const auto *thinking = std::get_if<ThinkingBlock>(&block)) {
            addDisclosure(QStringLiteral("💭 thinking"), thinking->text);
        } else if (const auto *image = std::get_if<ImageBlock>(&block)) {
            auto *view = new InlineImageView(*image, services.images, m_bubble);
            m_images.push_back(view);
            blocks->addWidget(view);
        }
    }

    auto *time = new QLabel(timeOf(message.timestamp), column);
    QFont font = time->font();
    font.setPixelSize(10);
    time->setFont(font);
    QPalette palette = time->palette();
    palette.setColor(QPalette::WindowText, style::secondary());
    time->setPalette(palette);
    const Qt::Alignment side = user ? Qt::AlignRight : Qt::AlignLeft;
    columnLayout->addWidget(m_bubble, 0, side);
    columnLayout->addWidget(time, 0, side);

    // The user's side is 40 of fixed space and then a stretch before the column, keeping it on the
    // right. The assistant's order is mirrored, keeping it on the left.
    if (user) {
        row->addSpacing(40);
        row->addStretch(1);
        row->addWidget(column, 0, Qt::AlignTop);
    } else {
        row->addWidget(column, 0, Qt::AlignTop);
        row->addStretch(1);
        row->addSpacing(40);
    }
}

void MessageBubbleView::copyMessage()
{
    // Without a copy callback, the menu entry does nothing.
    if (m_copy)
        m_copy(m_copyText);
}

void MessageBubbleView::contextMenuEvent(QContextMenuEvent *event)
{
    // Offered for the whole message, including over child widgets that pass their context menu
    // events up.
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("复制本条消息")), &QAction::triggered, this, &MessageBubbleView::copyMessage);
    menu.exec(event->globalPos());
    event->accept();
}

} // namespace quorral::app::browser
