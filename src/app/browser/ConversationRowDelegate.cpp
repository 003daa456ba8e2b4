/*
 * Paints each conversation row by hand from the model's list rather than from item data: a header
 * line of tool glyph, tool name, a dot and the relative start time, then up to two wrapped preview
 * lines, then a footer with the message count and duration. sizeHint and paint derive their
 * vertical layout from the same three font sizes and the same 3-pixel gaps, so the two must change
 * together or text will be clipped or spaced unevenly. Colours switch to the palette's highlighted
 * text whenever the row is selected.
 */
#include "browser/ConversationRowDelegate.h"

#include "browser/BrowserStyle.h"
#include "browser/BrowserTexts.h"
#include "conversation/ListPreview.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

namespace quorral::app::browser {

using namespace conversation;

namespace {

// Inset on every side of a row. paint adds another 4 on the left, and sizeHint counts it twice for
// top and bottom.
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
    // Reached only for a value outside the listed sources. The empty glyph still advances the
    // header by the 4-pixel gap in paint.
    return {};
}

// Takes the font by value, so the caller's font is left untouched and each call returns an
// adjusted copy.
QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Lays `text` out in at most `maxLines` lines of `width`, the last one elided.
int drawWrapped(QPainter *painter, const QString &text, const QFont &font, QRect area, int maxLines, bool draw)
{
    // Each pass takes the next line from QTextLayout at the area's width. It stops after maxLines
    // lines or when the text runs out. The result is lines laid out × lineSpacing, so with draw
    // false this only measures. The painter's current pen is used, so callers set the colour
    // first.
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
            // The last allowed line only gets an ellipsis when text remains past it. It is then
            // drawn from its start through the whole rest of the text, elided to the width, rather
            // than just the line's own slice.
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

// Ignores the index, so every row has the same height whether its preview takes one line or two.
QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row leaves room for two preview lines: uniform rows keep a long list cheap.
    const QFont base = option.font;
    // Example: with line spacings of 14 for 11 px, 16 for 13 px and 13 for 10 px, the height is 16
    // + 14 + 3 + 32 + 3 + 13 = 81.
    return {option.rect.width(), rowPadding * 2 + QFontMetrics(sized(base, 11)).lineSpacing() + 3 +
                                     2 * QFontMetrics(sized(base, 13)).lineSpacing() + 3 +
                                     QFontMetrics(sized(base, 10)).lineSpacing()};
}

void ConversationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws only the row's background, selection and hover. All text is painted below
    // from the model entry.
    background.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    // The row number indexes the model's list directly, so the view's rows must stay in step with
    // that list.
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
    // Draws one header piece on the shared first baseline and moves x past it plus a 4-pixel gap.
    // Each piece's start depends on the widths of those before it.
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
        // The tag sits just after the time and is as tall as the header font, with 4 pixels of
        // padding either side of its text.
        const QRect tagRect(x + 2, area.top(), QFontMetrics(tagFont).horizontalAdvance(tag) + 8,
                            QFontMetrics(sized(base, 11)).height());
        painter->setPen(Qt::NoPen);
        painter->setBrush(style::withAlpha(selected ? text : style::gold, 0.35));
        painter->drawRoundedRect(tagRect, 4, 4);
        painter->setPen(selected ? text : style::t3);
        painter->setFont(tagFont);
        painter->drawText(tagRect, Qt::AlignCenter, tag);
    }

    // The preview starts one header line plus 3 pixels below the top. drawWrapped returns the
    // height it used, so the footer follows directly under one or two preview lines.
    int y = area.top() + QFontMetrics(sized(base, 11)).lineSpacing() + 3;
    painter->setPen(text);
    y += drawWrapped(painter, QString::fromStdString(listPreview(lite.preview)), sized(base, 13), QRect(area.left(), y, area.width(), 0),
                     2, true);
    y += 3;
    painter->setFont(sized(base, 10));
    painter->setPen(secondaryText);
    // The footer shows the message count and the short duration, in the secondary colour unless
    // the row is selected.
    painter->drawText(area.left(), y + QFontMetrics(sized(base, 10)).ascent(),
                      QString::number(lite.messageCount) + QStringLiteral(" 条 · ") + shortDuration(lite.duration()));
    painter->restore();
}

} // namespace quorral::app::browser
