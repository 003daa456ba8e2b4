#pragma once

#include "browser/OfflineDocument.h"

#include <QTextEdit>

namespace quorral::app::browser {

// Read-only, selectable text that is exactly as tall as its content at the width it gets:
// rendered Markdown (raw HTML off), or plain text.
class TextBlockView : public QTextEdit {
    Q_OBJECT
public:
    enum class Format { markdown, plain, monospace };
    static constexpr int maximumTextWidth = 580;

    TextBlockView(const QString &text, Format format, QWidget *parent = nullptr);

    OfflineDocument &offlineDocument() { return *m_document; }
    // Its height follows its width through a fixed height set on every resize (a layout
    // that asked heights for widths would squeeze its siblings instead).
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // A click on a web link opens it in the browser; other schemes are left alone.
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void fitHeight();

    OfflineDocument *m_document;
    int m_fittedWidth = -1;
    int m_fittedHeight = 0;
    int m_naturalWidth = 0; // the widest line, wrapped at the widest a block may be
    int m_hintHeight = 0;   // the height there
    QString m_pressedAnchor;
    QPoint m_pressedAt;
};

// Markdown with raw HTML off; text that does not parse is shown as it is.
void setMarkdownOrPlain(QTextDocument &document, const QString &text);

} // namespace quorral::app::browser
