/*
 * Shows one fenced code block as a rounded panel. A header holds the language label and a copy
 * button, the body is read-only and filled with syntax-highlighted tokens, and a footer switches
 * between the first 25 lines and all of them. The constructor builds the widgets and then calls
 * render. render rebuilds the body from m_code on every toggle. copy hands the full code, not only
 * the shown part, to the injected callback and shows a checkmark until a single-shot timer
 * restores the copy icon.
 */
#include "browser/CodeBlockView.h"

#include "browser/BrowserStyle.h"
#include "highlight/SyntaxHighlighter.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace quorral::app::browser {

namespace {

QColor tokenColour(highlight::HighlightTokenKind kind)
{
    // Plain tokens, and any kind not listed, fall through to t1.
    switch (kind) {
    case highlight::HighlightTokenKind::keyword:
        return style::gold;
    case highlight::HighlightTokenKind::string:
        return style::codeString;
    case highlight::HighlightTokenKind::comment:
        return style::t3;
    case highlight::HighlightTokenKind::plain:
        break;
    }
    return style::t1;
}

QFont monospace(int pixels)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    return font;
}

// The body: no wrapping, as tall as its lines, scrolling sideways.
class CodeBody : public QTextEdit {
public:
    explicit CodeBody(QWidget *parent) : QTextEdit(parent)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setLineWrapMode(QTextEdit::NoWrap);
        // Vertical scrolling is off because refit sizes the widget to its whole content.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFrameShape(QFrame::NoFrame);
        viewport()->setAutoFillBackground(false); // the block paints the background
        document()->setDocumentMargin(8);
        document()->setDefaultFont(monospace(12));
    }
    QSize sizeHint() const override
    {
        // The width is the document's ideal width plus a small margin, capped at 580, so long
        // lines scroll sideways instead of widening the block.
        const int width = static_cast<int>(std::ceil(document()->idealWidth())) + 4;
        return {std::min(width, 580), fittedHeight()};
    }
    QSize minimumSizeHint() const override { return {60, fittedHeight()}; }
    int fittedHeight() const
    {
        // Room for the horizontal scroll bar is reserved only once the viewport has a width and
        // the content is wider than it.
        const int scrollBar = document()->idealWidth() > viewport()->width() && viewport()->width() > 0
                                  ? horizontalScrollBar()->sizeHint().height()
                                  : 0;
        return static_cast<int>(std::ceil(document()->size().height())) + scrollBar + 2;
    }
    void refit()
    {
        // A fixed height stops the layout from stretching or squeezing the body away from its
        // content.
        setFixedHeight(fittedHeight());
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QTextEdit::resizeEvent(event);
        // A width change can add or remove the scroll bar, so the height is refitted. The
        // comparison stops the resize that setFixedHeight itself causes from refitting again.
        if (height() != fittedHeight())
            refit();
    }
};

} // namespace

CodeBlockView::CodeBlockView(const QString &language, const QString &code, std::function<void(const QString &)> copyText,
                             QWidget *parent, std::chrono::milliseconds copiedFor)
    : RoundedPanel(style::sf2, 6, parent), m_languageName(language), m_code(code), m_copyText(std::move(copyText))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(8, 0, 4, 0);
    m_language = new QLabel(codeLanguageLabel(language), this);
    m_language->setFont(monospace(10));
    QPalette languagePalette = m_language->palette();
    languagePalette.setColor(QPalette::WindowText, style::t3);
    m_language->setPalette(languagePalette);
    header->addWidget(m_language);
    header->addStretch();
    m_copy = new QToolButton(this);
    m_copy->setAutoRaise(true);
    m_copy->setToolTip(QStringLiteral("复制代码块"));
    m_copy->setIcon(style::symbol(style::Symbol::copy, style::t2, 14));
    m_copy->setIconSize(QSize(14, 14));
    header->addWidget(m_copy);
    layout->addLayout(header);

    m_body = new CodeBody(this);
    layout->addWidget(m_body);

    m_footer = new QPushButton(this);
    m_footer->setFlat(true);
    m_footer->setCursor(Qt::PointingHandCursor);
    QPalette footerPalette = m_footer->palette();
    footerPalette.setColor(QPalette::ButtonText, style::t2);
    m_footer->setPalette(footerPalette);
    layout->addWidget(m_footer);

    m_copiedReset.setSingleShot(true);
    m_copiedReset.setInterval(copiedFor);
    // When the timer fires, the copied state and the copy icon return to normal.
    connect(&m_copiedReset, &QTimer::timeout, this, [this] {
        m_copied = false;
        m_copy->setIcon(style::symbol(style::Symbol::copy, style::t2, 14));
    });
    connect(m_copy, &QToolButton::clicked, this, &CodeBlockView::copy);
    connect(m_footer, &QPushButton::clicked, this, &CodeBlockView::toggleExpanded);
    render();
}

QString CodeBlockView::shownCode() const
{
    return m_body->toPlainText();
}

void CodeBlockView::copy()
{
    // Without a callback nothing is copied, but the checkmark feedback still shows.
    if (m_copyText)
        m_copyText(m_code);
    m_copied = true;
    m_copy->setIcon(style::symbol(style::Symbol::checkmark, style::codeString, 14));
    // start() restarts a running timer, so repeated clicks extend how long the checkmark stays.
    m_copiedReset.start();
}

void CodeBlockView::toggleExpanded()
{
    m_expanded = !m_expanded;
    render();
}

void CodeBlockView::render()
{
    const CodeLines lines = codeLines(m_code, m_expanded);
    // The body is cleared first; otherwise the new tokens would be appended after the previous
    // render's text.
    m_body->clear();
    QTextCursor cursor(m_body->document());
    QTextCharFormat format;
    const auto shown = lines.shown.toStdString();
    // The highlighter gets only the shown text. Its tokens are inserted in order, each coloured by
    // kind.
    for (const auto &token : highlight::SyntaxHighlighter::highlight(m_languageName.toStdString(), shown)) {
        format.setForeground(tokenColour(token.kind));
        cursor.insertText(QString::fromStdString(token.text), format);
    }
    if (shown.empty())
        cursor.insertText(QString());
    // m_body is always the CodeBody made in the constructor, so this cast holds.
    static_cast<CodeBody *>(m_body)->refit();
    const QString footer = codeFooterLabel(lines);
    // The footer is hidden for blocks of 25 lines or fewer.
    m_footer->setVisible(!footer.isEmpty());
    m_footer->setText(footer);
    // The chevron points down while lines are hidden and up once the block is expanded.
    m_footer->setIcon(style::symbol(lines.hiddenLines > 0 ? style::Symbol::chevronDown : style::Symbol::chevronUp,
                                    style::t2, 12));
}

} // namespace quorral::app::browser
