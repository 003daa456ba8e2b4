#pragma once

#include "browser/BrowserTexts.h"
#include "browser/RoundedPanel.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <functional>

namespace quorral::app::browser {

// Fenced code: the language, a copy button (the whole code, collapsed or not), the
// highlighted body in a horizontally scrolling area, and past 25 lines a footer that
// shows the rest or folds it again.
class CodeBlockView : public RoundedPanel {
    Q_OBJECT
public:
    CodeBlockView(const QString &language, const QString &code, std::function<void(const QString &)> copyText,
                  QWidget *parent = nullptr, std::chrono::milliseconds copiedFor = std::chrono::milliseconds(1500));

    bool isExpanded() const { return m_expanded; }
    bool isCopied() const { return m_copied; }
    QString languageLabel() const { return m_language->text(); }
    QString shownCode() const;
    const QString &code() const { return m_code; }
    // The footer's text; empty when the block has none.
    QString footerText() const { return m_footer->isHidden() ? QString() : m_footer->text(); }
    QToolButton &copyButton() { return *m_copy; }
    QPushButton &footer() { return *m_footer; }
    QTextEdit &body() { return *m_body; }

public Q_SLOTS:
    void copy();
    void toggleExpanded();

private:
    void render();

    QString m_languageName;
    QString m_code;
    std::function<void(const QString &)> m_copyText;
    bool m_expanded = false;
    bool m_copied = false;
    QLabel *m_language = nullptr;
    QToolButton *m_copy = nullptr;
    QTextEdit *m_body = nullptr;
    QPushButton *m_footer = nullptr;
    QTimer m_copiedReset;
};

} // namespace quorral::app::browser
