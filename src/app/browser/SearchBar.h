#pragma once

#include "browser/ConversationBrowserModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace quorral::app::browser {

// The search field bound to the store's query (every keystroke refilters), a clear button
// while there is a query, and the hits in the open conversation ("2/7", Enter and
// Shift+Enter move between them).
class SearchBar : public QFrame {
    Q_OBJECT
public:
    explicit SearchBar(ConversationBrowserModel &model, QWidget *parent = nullptr);

    QLineEdit &field() { return *m_field; }
    QToolButton &clearButton() { return *m_clear; }
    void setHitPosition(int current, int count);
    QString hitText() const { return m_hits->text(); }

Q_SIGNALS:
    void nextHitRequested();
    void previousHitRequested();
    void upDownPressed(int delta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ConversationBrowserModel &m_model;
    QLineEdit *m_field = nullptr;
    QToolButton *m_clear = nullptr;
    QLabel *m_hits = nullptr;
};

} // namespace quorral::app::browser
