#include "browser/DisclosureGroup.h"

#include "browser/BrowserStyle.h"

#include <QVBoxLayout>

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
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
}

TextBlockView &DisclosureGroup::ensureContent()
{
    if (!m_content) {
        m_content = new TextBlockView(m_text, TextBlockView::Format::monospace, this);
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
    if (m_content)
        m_content->setVisible(expanded);
}

} // namespace quorral::app::browser
