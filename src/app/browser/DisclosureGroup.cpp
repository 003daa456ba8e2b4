/*
 * Shows a flat toggle button titled with the caller's label, which folds and unfolds a monospace
 * text view. The text view is built only on the first unfolding, through ensureContent. The
 * constructor measures the widest of the leading lines once. sizeHint reports that width in both
 * states, so the group's width does not change when it opens.
 */
#include "browser/DisclosureGroup.h"

#include "browser/BrowserStyle.h"

#include <QFontDatabase>
#include <QVBoxLayout>

#include <algorithm>

namespace quorral::app::browser {

DisclosureGroup::DisclosureGroup(const QString &title, const QString &text, QWidget *parent)
    : QWidget(parent), m_text(text)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_toggle = new QToolButton(this);
    m_toggle->setText(title);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setAutoRaise(true);
    m_toggle->setIconSize(QSize(12, 12));
    m_toggle->setIcon(style::symbol(style::Symbol::chevronRight, style::secondary(), 12));
    m_toggle->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_toggle, 0, Qt::AlignLeft);
    // Toggles the stored state. setExpanded swaps the chevron and creates the content if it is
    // needed.
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });

    // The widest of the first lines is enough: wider text wraps at the bubble's limit anyway.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    const QFontMetrics metrics(font);
    qsizetype start = 0;
    // At most 200 lines and 200 characters per line are measured. The scan stops early once the
    // maximum text width is reached. A trailing newline yields one empty line, measured as 0, and
    // empty text measures 0.
    for (int line = 0; line < 200 && start <= m_text.size() && m_textWidth < TextBlockView::maximumTextWidth; ++line) {
        qsizetype end = m_text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = m_text.size();
        m_textWidth = std::max(m_textWidth, metrics.horizontalAdvance(m_text.mid(start, std::min<qsizetype>(end - start, 200))));
        start = end + 1;
    }
    // Adds 6 pixels of slack and caps the result. A widest line of 300 gives 306, or the cap if
    // that is smaller.
    m_textWidth = std::min(m_textWidth + 6, static_cast<int>(TextBlockView::maximumTextWidth));
}

QSize DisclosureGroup::sizeHint() const
{
    const QSize hint = QWidget::sizeHint();
    return {std::max(hint.width(), m_textWidth), hint.height()};
}

TextBlockView &DisclosureGroup::ensureContent()
{
    if (!m_content) {
        m_content = new TextBlockView(m_text, TextBlockView::Format::monospace, this);
        // Follows the current state, so calling this while folded builds the view but keeps it
        // hidden.
        m_content->setVisible(m_expanded);
        layout()->addWidget(m_content);
    }
    return *m_content;
}

void DisclosureGroup::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_toggle->setIcon(style::symbol(expanded ? style::Symbol::chevronDown : style::Symbol::chevronRight,
                                    style::secondary(), 12));
    if (expanded)
        ensureContent();
    // Folding before any unfolding leaves m_content null, so nothing is built.
    if (m_content)
        m_content->setVisible(expanded);
}

} // namespace quorral::app::browser
