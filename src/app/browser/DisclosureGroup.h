#pragma once

#include "browser/TextBlockView.h"

#include <QToolButton>
#include <QWidget>

namespace quorral::app::browser {

// A title that folds its text away: tool inputs, tool results and thinking start folded.
class DisclosureGroup : public QWidget {
    Q_OBJECT
public:
    DisclosureGroup(const QString &title, const QString &text, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QString title() const { return m_toggle->text(); }
    const QString &text() const { return m_text; }
    QToolButton &toggle() { return *m_toggle; }
    // Made on the first unfolding: a folded group costs no text layout.
    TextBlockView *content() const { return m_content; }
    TextBlockView &ensureContent();
    // As wide folded as unfolded, so that opening a group does not reflow its bubble.
    QSize sizeHint() const override;

private:
    QToolButton *m_toggle = nullptr;
    QString m_text;
    TextBlockView *m_content = nullptr;
    bool m_expanded = false;
    int m_textWidth = 0;
};

} // namespace quorral::app::browser
