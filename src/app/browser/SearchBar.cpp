/*
 * Builds a search strip that keeps its line edit and the model's search query in step both ways:
 * typing sets the query, and a filtersChanged from elsewhere writes the query back into the field.
 * An event filter on the field turns Enter, Shift+Enter, Escape and the arrow keys into hit
 * navigation and clearing. Code outside calls setHitPosition to show where the current hit sits.
 */
#include "browser/SearchBar.h"

#include "browser/BrowserStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>

namespace quorral::app::browser {

SearchBar::SearchBar(ConversationBrowserModel &model, QWidget *parent) : QFrame(parent), m_model(model)
{
    setObjectName(QStringLiteral("searchBar"));
    const QColor background = style::withAlpha(style::secondary(), 0.08);
    // The background is the secondary colour at 8% alpha, written as rgba with the 0–255 alpha
    // from QColor::alpha(). The #searchBar selector matches only this frame, so the rule does not
    // reach the children.
    setStyleSheet(QStringLiteral("#searchBar { background: rgba(%1, %2, %3, %4); border-radius: 7px; }")
                      .arg(background.red())
                      .arg(background.green())
                      .arg(background.blue())
                      .arg(background.alpha()));
    setMinimumWidth(300);
    setMaximumWidth(500);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 6, 3);
    layout->setSpacing(4);
    auto *magnifier = new QLabel(this);
    magnifier->setPixmap(style::symbol(style::Symbol::magnifier, style::secondary()).pixmap(16, 16));
    layout->addWidget(magnifier);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜索消息…"));
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_field->installEventFilter(this);
    layout->addWidget(m_field, 1);
    m_hits = new QLabel(this);
    QPalette palette = m_hits->palette();
    palette.setColor(QPalette::WindowText, style::secondary());
    m_hits->setPalette(palette);
    m_hits->hide();
    layout->addWidget(m_hits);
    m_clear = new QToolButton(this);
    m_clear->setIcon(style::symbol(style::Symbol::clear, style::secondary()));
    m_clear->setAutoRaise(true);
    m_clear->setToolTip(QStringLiteral("清除"));
    m_clear->setVisible(false);
    layout->addWidget(m_clear);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        m_model.setSearchQuery(text);
    });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_field->clear(); });
    connect(&m_model, &ConversationBrowserModel::filtersChanged, this, [this] {
        // Only a differing query is written back. The field's own edits already match, so they
        // neither reset its cursor nor emit textChanged again.
        if (m_field->text() != m_model.searchQuery())
            m_field->setText(m_model.searchQuery());
    });
}

void SearchBar::setHitPosition(int current, int count)
{
    // The count shows only while the field holds more than whitespace. current is zero-based, so
    // current 1 with count 7 reads "2/7"; count 0 shows "0" whatever current is.
    m_hits->setVisible(!m_field->text().trimmed().isEmpty());
    m_hits->setText(count == 0 ? QStringLiteral("0") : QStringLiteral("%1/%2").arg(current + 1).arg(count));
}

bool SearchBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (key->modifiers() & Qt::ShiftModifier)
                Q_EMIT previousHitRequested();
            else
                Q_EMIT nextHitRequested();
            // Returning true keeps the key from the line edit.
            return true;
        case Qt::Key_Escape:
            m_field->clear();
            return true;
        case Qt::Key_Up:
            Q_EMIT upDownPressed(-1);
            return true;
        case Qt::Key_Down:
            Q_EMIT upDownPressed(1);
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace quorral::app::browser
