#include "browser/TextBlockView.h"

#include "browser/BrowserStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QApplication>
#include <QMouseEvent>
#include <QFontDatabase>
#include <QResizeEvent>

#include <cmath>

namespace quorral::app::browser {

void setMarkdownOrPlain(QTextDocument &document, const QString &text)
{
    document.setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                               QTextDocument::MarkdownNoHTML));
    // The parser gives up on nothing in practice, but a non-empty text that produced an
    // empty document is shown as written.
    if (document.isEmpty() && !text.trimmed().isEmpty())
        document.setPlainText(text);
}

TextBlockView::TextBlockView(const QString &text, Format format, QWidget *parent)
    : QTextEdit(parent), m_document(new OfflineDocument(this))
{
    setDocument(m_document);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    m_document->setDocumentMargin(0);
    if (format == Format::monospace) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(11);
        m_document->setDefaultFont(font);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Text, style::secondary());
        setPalette(palette);
    }
    if (format == Format::markdown)
        setMarkdownOrPlain(*m_document, text);
    else
        m_document->setPlainText(text);
    setContextMenuPolicy(Qt::NoContextMenu); // the bubble's menu applies
    // One layout at the widest a block may be gives both the width it needs (its widest line)
    // and its height at that width: lines that fit the widest break the same at any width from
    // their own up, so the hint needs no second layout. (Each layout shapes the text again, and
    // colour emoji glyphs are decoded anew every time.)
    m_document->setTextWidth(maximumTextWidth);
    m_naturalWidth = static_cast<int>(std::ceil(m_document->idealWidth())) + 4;
    m_hintHeight = static_cast<int>(std::ceil(m_document->size().height())) + 2;
}

int TextBlockView::heightForWidth(int width) const
{
    QTextDocument *doc = m_document;
    if (doc->textWidth() != width)
        doc->setTextWidth(width);
    return static_cast<int>(std::ceil(doc->size().height())) + 2;
}

QSize TextBlockView::sizeHint() const
{
    // Once laid out, the height fitted to the real width: asking the document for another
    // width would lay it out again on every call, and layouts call often.
    const int width = std::min(m_naturalWidth, maximumTextWidth);
    return {width, m_fittedWidth > 0 ? m_fittedHeight : m_hintHeight};
}

QSize TextBlockView::minimumSizeHint() const
{
    return {40, sizeHint().height()};
}

void TextBlockView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    if (event->size().width() != m_fittedWidth)
        fitHeight();
}

namespace {

bool isWebLink(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

void TextBlockView::mouseMoveEvent(QMouseEvent *event)
{
    QTextEdit::mouseMoveEvent(event);
    viewport()->setCursor(isWebLink(QUrl(anchorAt(event->position().toPoint()))) ? Qt::PointingHandCursor
                                                                                  : Qt::IBeamCursor);
}

void TextBlockView::mousePressEvent(QMouseEvent *event)
{
    QTextEdit::mousePressEvent(event);
    m_pressedAnchor = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    m_pressedAt = event->position().toPoint();
}

void TextBlockView::mouseReleaseEvent(QMouseEvent *event)
{
    QTextEdit::mouseReleaseEvent(event);
    // A click, not the end of a selection dragged from the link.
    const bool click = (event->position().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance();
    const QString anchor = anchorAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && click && !anchor.isEmpty() && anchor == m_pressedAnchor &&
        isWebLink(QUrl(anchor)))
        QDesktopServices::openUrl(QUrl(anchor));
    m_pressedAnchor.clear();
}

void TextBlockView::fitHeight()
{
    m_fittedWidth = width();
    const int height = heightForWidth(viewport()->width());
    m_fittedHeight = height;
    if (height != this->height()) {
        setFixedHeight(height);
        updateGeometry();
    }
}

} // namespace quorral::app::browser
