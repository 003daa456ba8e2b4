/*
 * Builds the browser's main window around a shared ConversationBrowserModel: a fixed toolbar
 * holding the search bar, and a horizontal splitter with the sidebar, the conversation list and
 * the detail view. Window-wide shortcut actions and signal connections wire the search bar to the
 * list for arrow keys, and to the detail view for stepping through hits and showing the hit
 * counter. The detail view's export request comes back to this window. showBrowser places the
 * window on its first call only and then asks the model to load, and exportMarkdown writes the
 * model's Markdown through a QSaveFile to a path from the injected chooser or a save dialog.
 */
#include "browser/ConversationBrowserWindow.h"

#include "browser/BrowserTexts.h"

#include <QAction>
#include <QFileDialog>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>
#include <QToolBar>

namespace quorral::app::browser {

ConversationBrowserWindow::ConversationBrowserWindow(ConversationBrowserModel &model, BrowserWindowServices services,
                                                     QWidget *parent)
    : QMainWindow(parent), m_model(model), m_services(std::move(services))
{
    setWindowTitle(QStringLiteral("聊天记录"));
    setObjectName(QStringLiteral("conversationBrowser"));
    resize(initialSize);
    setMinimumSize(minimumContentSize);

    auto *toolbar = addToolBar(QStringLiteral("search"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // The expanding spacer before the search bar and the fixed 12-pixel one after it push the bar
    // to the toolbar's right edge with a small margin.
    auto *leading = new QWidget(toolbar);
    leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(leading);
    m_search = new SearchBar(m_model, toolbar);
    toolbar->addWidget(m_search);
    auto *trailing = new QWidget(toolbar);
    trailing->setFixedWidth(12);
    toolbar->addWidget(trailing);

    // These services reach every bubble through the detail view: text copies go through the model,
    // and images use this window's network manager and the injected callbacks.
    MessageBubbleView::Services bubbles;
    bubbles.copyText = [this](const QString &text) { m_model.copy(text); };
    bubbles.images.network = &m_network;
    bubbles.images.copyImage = m_services.copyImage;
    bubbles.images.choosePngFile = m_services.choosePngFile;

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: palette(mid); }"));
    m_sidebar = new SidebarView(m_model, m_splitter);
    m_sidebar->setMinimumWidth(200);
    m_sidebar->setMaximumWidth(260);
    m_list = new ConversationListView(m_model, m_splitter);
    m_list->setMinimumWidth(280);
    m_list->setMaximumWidth(400);
    m_detail = new ConversationDetailView(m_model, std::move(bubbles), m_splitter);
    // 900 − 200 − 280 = 420, so the three panes' minimum widths add up to the window's minimum
    // width of 900.
    m_detail->setMinimumWidth(minimumContentSize.width() - 200 - 280);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_list);
    m_splitter->addWidget(m_detail);
    // Only the detail pane takes extra width when the window grows; the sidebar and list stay
    // within their own minimum and maximum widths.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setStretchFactor(2, 1);
    // At the initial 1200-pixel width, 220 and 320 leave 1200 − 540 = 660 pixels for the detail
    // pane.
    m_splitter->setSizes({220, 320, initialSize.width() - 540});
    setCentralWidget(m_splitter);

    // Label-less and out of sight: only its shortcut reaches it.
    m_copyAll = new QAction(this);
    m_copyAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    // WindowShortcut makes the key work wherever focus is inside this window, not only in one
    // widget.
    m_copyAll->setShortcutContext(Qt::WindowShortcut);
    connect(m_copyAll, &QAction::triggered, &m_model, &ConversationBrowserModel::copySelectedConversation);
    addAction(m_copyAll);
    auto *find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    // The search field takes focus and its text is selected, so typing replaces the previous
    // query.
    connect(find, &QAction::triggered, this, [this] {
        m_search->field().setFocus(Qt::ShortcutFocusReason);
        m_search->field().selectAll();
    });
    addAction(find);
    auto *clearSearch = new QAction(this);
    clearSearch->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape empties the search field from anywhere in the window.
    connect(clearSearch, &QAction::triggered, this, [this] { m_search->field().clear(); });
    addAction(clearSearch);

    // Up and Down typed in the search bar move the list selection, so focus can stay in the field.
    connect(m_search, &SearchBar::upDownPressed, m_list, &ConversationListView::moveSelection);
    connect(m_search, &SearchBar::nextHitRequested, m_detail, &ConversationDetailView::nextHit);
    connect(m_search, &SearchBar::previousHitRequested, m_detail, &ConversationDetailView::previousHit);
    connect(m_detail, &ConversationDetailView::hitsChanged, m_search, &SearchBar::setHitPosition);
    connect(m_detail, &ConversationDetailView::exportRequested, this, &ConversationBrowserWindow::exportMarkdown);
}

// Members such as m_network are destroyed after this body runs, but the QMainWindow base deletes
// its child widgets only later, so the splitter and its bubbles are removed here first.
ConversationBrowserWindow::~ConversationBrowserWindow()
{
    // The images' requests go before the network manager that made them.
    delete takeCentralWidget();
}

void ConversationBrowserWindow::showBrowser()
{
    // Only the first showing centres the window; later showings keep wherever the user moved it.
    if (!m_placed) {
        m_placed = true;
        // With no primary screen the window keeps its default position.
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    m_model.ensureLoaded();
}

void ConversationBrowserWindow::exportMarkdown()
{
    // With no conversation shown there is nothing to export.
    const auto &detail = m_model.detail();
    if (!detail)
        return;
    QString name = detailTitle(*detail);
    // A slash in the title would read as a directory separator in the proposed name, so "a/b"
    // proposes "a-b.md".
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    const QString proposed = name + QStringLiteral(".md");
    // An injected chooser replaces the dialog; an empty path from either one cancels the export.
    const QString path = m_services.chooseMarkdownFile
                             ? m_services.chooseMarkdownFile(proposed)
                             : QFileDialog::getSaveFileName(this, QStringLiteral("导出 Markdown…"), proposed,
                                                            QStringLiteral("Markdown (*.md)"));
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open or a short write leaves any existing file as it was.
    QSaveFile file(path);
    const std::string markdown = m_model.markdownExport();
    if (file.open(QIODevice::WriteOnly) &&
        file.write(markdown.data(), static_cast<qint64>(markdown.size())) == static_cast<qint64>(markdown.size()))
        file.commit();
}

} // namespace quorral::app::browser
