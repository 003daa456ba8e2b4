/*
 * Builds the setup wizard's window from plain Qt widgets and keeps it in step with a
 * SetupWizardModel and the register and browser page models it exposes. The constructor builds the
 * sidebar, a QStackedWidget of five pages and a navigation bar once, keeping pointers to every
 * widget whose text, colour or visibility later changes. The model's `changed` signal runs
 * `redraw`, which rewrites the navigation, sidebar, register, scan and complete parts; the browser
 * page redraws only on its own model's signal. `pageChanged` starts a short fade-and-slide on the
 * page that became current. A 150 ms timer advances the scan rows' spinner glyphs, and it runs
 * only while at least one row shows a spinner.
 */
#include "wizard/SetupWizardView.h"

#include "resources/ApplicationResources.h"
#include "tray/TrayPanelView.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quorral::app {

namespace {

const QString dim = QStringLiteral("#8e8e93");
const QString green = QStringLiteral("#28a745");
const QString warning = QStringLiteral("#e08a00");
const QString accent = QStringLiteral("#4f6bed");
const QString gold = QStringLiteral("#c9a227");

// Makes a label with the given point size and weight; a `pointSize` of 0 keeps the widget's
// default size, so callers can pass only the text and parent.
QLabel *label(const QString &text, QWidget *parent, int pointSize = 0, bool bold = false)
{
    auto *result = new QLabel(text, parent);
    // Tool names and error texts come from the model, so without this setting a name that looks
    // like HTML could be rendered as markup.
    result->setTextFormat(Qt::PlainText); // tool names and error texts are data, never markup
    QFont font = result->font();
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setBold(bold);
    result->setFont(font);
    return result;
}

// Centres and word-wraps a label in place and returns it, so that it can be chained with `label`
// and `coloured` in a single expression.
QLabel *centred(QLabel *l)
{
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

QLabel *coloured(QLabel *l, const QString &colour)
{
    // Replaces the label's whole style sheet with a single colour rule. Because `redrawScan` calls
    // this on every redraw, it also drops any earlier colour the label had.
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return l;
}

// The glyphs standing in for the symbols the pages name.
QString glyph(const QString &symbol)
{
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("brain"), QStringLiteral("🧠")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("🔄")},
        {QStringLiteral("lock.shield"), QStringLiteral("🔒")},
        {QStringLiteral("globe"), QStringLiteral("🌐")},
        {QStringLiteral("circle.grid.cross"), QStringLiteral("🌀")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("🔷")},
        {QStringLiteral("shield"), QStringLiteral("🛡")},
        {QStringLiteral("safari"), QStringLiteral("🧭")},
        {QStringLiteral("circle.grid.2x2"), QStringLiteral("🔵")},
        {QStringLiteral("music.note"), QStringLiteral("🎵")},
    };
    // A symbol that is not in the table falls back to the globe glyph, so an unknown browser icon
    // still produces a row with an icon.
    return glyphs.value(symbol, QStringLiteral("🌐"));
}

// Renders at `size * ratio` device pixels and then sets the device pixel ratio, so the logo keeps
// `size` logical pixels and stays sharp. For example, size 44 at ratio 2 gives an 88×88 pixmap
// that is shown as 44×44.
QPixmap logoPixmap(int size, qreal ratio)
{
    QPixmap logo(resources::logoPath());
    if (!logo.isNull()) {
        QPixmap scaled = logo.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        return scaled;
    }
    // No logo in the resources: a gold diamond at 0.7 of the size.
    QPixmap drawn(QSize(size, size) * ratio);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(gold));
    // `half` is 0.35 of the size and the diamond spans `2*half`, which is 0.7 of it. For size 44,
    // c is 22 and half is 15.4, so the four points are (22, 6.6), (37.4, 22), (22, 37.4) and (6.6,
    // 22).
    const qreal half = size * 0.35, c = size / 2.0;
    painter.drawPolygon(QPolygonF{{c, c - half}, {c + half, c}, {c, c + half}, {c - half, c}});
    return drawn;
}

QLabel *logoLabel(int size, QWidget *parent)
{
    auto *logo = new QLabel(parent);
    // Reads the pixel ratio from `parent`, so `parent` must be a real widget and never null.
    logo->setPixmap(logoPixmap(size, parent->devicePixelRatioF()));
    logo->setAlignment(Qt::AlignCenter);
    return logo;
}

QPushButton *primaryButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPointSize(13);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #4f6bed; color: white; border: none; border-radius: 6px; padding: 6px 18px; }"
        "QPushButton:pressed { background: rgba(79, 107, 237, 191); }"
        "QPushButton:disabled { background: rgba(79, 107, 237, 97); color: rgba(255, 255, 255, 200); }"));
    return button;
}

QPushButton *ghostButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: #1d1d1f; padding: 6px 10px; }"
                                         "QPushButton:pressed { color: rgba(29, 29, 31, 153); }"));
    return button;
}

QProgressBar *busyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // A range of 0 to 0 makes QProgressBar show an indeterminate busy animation instead of a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(80, 6);
    return bar;
}

// Returns the page widget and hands back its vertical layout through the reference parameter, so
// each `build*` method can fill that layout below the shared margins.
QWidget *pageWithHeader(QWidget *parent, QVBoxLayout *&layout)
{
    auto *page = new QWidget(parent);
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(36, 28, 36, 8);
    layout->setSpacing(8);
    return page;
}

// Empties a layout that was built with nested row layouts. It takes items from the front until
// none are left, recurses into any sub-layout so the widgets inside it are deleted too, and then
// deletes each widget and each item.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (item->layout())
            clearLayout(item->layout());
        delete item->widget();
        delete item;
    }
}

// Four frames that `redrawScan` cycles through by index modulo 4. At the 150 ms timer interval,
// one full turn takes 600 ms.
const QStringList spinnerFrames{QStringLiteral("◐"), QStringLiteral("◓"), QStringLiteral("◑"), QStringLiteral("◒")};

} // namespace

SetupWizardView::SetupWizardView(SetupWizardModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setPalette(lightPanelPalette());
    setAutoFillBackground(true);
    setFixedSize(windowSize);

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildSidebar());

    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    // Pages are added in WizardPage order, because `redraw` and `animatePageChange` select a page
    // by `rawValue(page)`. Inserting a page elsewhere would shift every index after it.
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(buildWelcome());
    m_pages->addWidget(buildRegister());
    m_pages->addWidget(buildScan());
    m_pages->addWidget(buildBrowser());
    m_pages->addWidget(buildComplete());
    right->addWidget(m_pages, 1);
    right->addWidget(buildNavBar());
    root->addLayout(right, 1);

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(150);
    // The timer is created stopped; `redrawScan` starts and stops it depending on whether any scan
    // row is spinning.
    connect(m_spinnerTimer, &QTimer::timeout, this, &SetupWizardView::advanceSpinners);

    connect(&m_model, &SetupWizardModel::changed, this, &SetupWizardView::redraw);
    connect(&m_model, &SetupWizardModel::pageChanged, this, &SetupWizardView::animatePageChange);
    // The register and browser models signal on their own, so their parts can redraw without a
    // full `redraw`.
    connect(&m_model.registerPage(), &RegisterPageModel::changed, this, &SetupWizardView::redrawRegister);
    connect(&m_model.browserPage(), &BrowserPageModel::changed, this, &SetupWizardView::redrawBrowser);
    redraw();
    // `redraw` does not include the browser page, so the browser page is drawn once here and after
    // that only on `BrowserPageModel::changed`.
    redrawBrowser();
}

void SetupWizardView::showAsWindow()
{
    setWindowTitle(windowTitleText);
    // On a visible widget, changing window flags hides it, so the flags are set before `show`. The
    // fixed size is applied again after the flags change.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(windowSize);
    // Centres the window on the primary screen's available area, which excludes taskbars and
    // docks. With no primary screen, the window keeps its default position.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), windowSize);
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

QWidget *SetupWizardView::buildSidebar()
{
    auto *sidebar = new QWidget(this);
    sidebar->setFixedWidth(180);
    sidebar->setAutoFillBackground(true);
    QPalette palette = sidebar->palette();
    palette.setColor(QPalette::Window, QColor(0xf0, 0xf1, 0xf5));
    sidebar->setPalette(palette);
    auto *layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(16, 24, 16, 16);
    layout->setSpacing(6);
    layout->addWidget(logoLabel(44, sidebar));
    layout->addWidget(centred(label(QStringLiteral("Quorral"), sidebar, 14, true)));
    layout->addWidget(centred(coloured(label(QStringLiteral("设置向导"), sidebar, 10), dim)));
    layout->addSpacing(18);
    // Rows are pushed in the order of `allWizardPages`, and `redrawSidebar` indexes these three
    // vectors by `rawValue(page)`. The two orders must therefore match.
    for (const WizardPage page : allWizardPages) {
        auto *row = new QWidget(sidebar);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 5, 8, 5);
        auto *badge = label(QString(), row, 9, true);
        badge->setFixedSize(20, 20);
        badge->setAlignment(Qt::AlignCenter);
        auto *title = label(sidebarTitle(page), row, 11);
        rowLayout->addWidget(badge);
        rowLayout->addWidget(title, 1);
        layout->addWidget(row);
        m_sidebarRows.push_back(row);
        m_sidebarBadges.push_back(badge);
        m_sidebarTitles.push_back(title);
    }
    layout->addStretch(1);
    layout->addWidget(centred(coloured(label(QStringLiteral("v1.0.0"), sidebar, 9), dim)));
    return sidebar;
}

QWidget *SetupWizardView::buildWelcome()
{
    QVBoxLayout *layout = nullptr;
    auto *page = pageWithHeader(this, layout);
    layout->addStretch(1);
    layout->addWidget(logoLabel(72, page));
    layout->addWidget(centred(label(QStringLiteral("欢迎使用 Quorral"), page, 20, true)));
    layout->addWidget(centred(coloured(label(QStringLiteral("让所有 AI 记住你"), page, 12), dim)));
    layout->addSpacing(16);
    const std::pair<const char *, const char *> features[] = {
        {"brain", "自动学习你和 AI 的对话"},
        {"arrow.triangle.2.circlepath", "跨平台同步，所有 AI 共享记忆"},
        {"lock.shield", "你的数据，完全由你掌控"},
    };
    for (const auto &[symbol, text] : features) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        auto *icon = label(glyph(QString::fromLatin1(symbol)), page, 14);
        icon->setFixedWidth(30);
        row->addWidget(icon);
        auto *line = label(QString::fromUtf8(text), page, 12);
        line->setFixedWidth(260);
        row->addWidget(line);
        row->addStretch(1);
        layout->addLayout(row);
    }
    layout->addStretch(2);
    return page;
}

QWidget *SetupWizardView::buildRegister()
{
    QVBoxLayout *layout = nullptr;
    auto *page = pageWithHeader(this, layout);
    auto &registerPage = m_model.registerPage();
    layout->addStretch(1);
    // The check mark, title and sub-line are built once here; `redrawRegister` switches between
    // the signed-in and not-signed-in states by changing text and visibility.
    m_registerDone = centred(coloured(label(QStringLiteral("✔"), page, 40, true), green));
    layout->addWidget(m_registerDone);
    m_registerTitle = centred(label(QStringLiteral("创建账号"), page, 20, true));
    layout->addWidget(m_registerTitle);
    m_registerLine = centred(coloured(label(QStringLiteral("用于同步你的记忆数据"), page, 12), dim));
    layout->addWidget(m_registerLine);
    layout->addSpacing(16);

    // The idle panel (sign-in button) and the polling panel (busy bar, reopen and cancel) are
    // siblings, and `redrawRegister` shows at most one of them.
    m_registerIdle = new QWidget(page);
    auto *idle = new QVBoxLayout(m_registerIdle);
    idle->setContentsMargins(0, 0, 0, 0);
    auto *signIn = primaryButton(QStringLiteral("🌐  在浏览器中登录"), m_registerIdle);
    signIn->setFixedWidth(260);
    connect(signIn, &QPushButton::clicked, &registerPage, &RegisterPageModel::signInWithWeb);
    idle->addWidget(signIn, 0, Qt::AlignHCenter);
    idle->addWidget(centred(coloured(label(QStringLiteral("支持 Google · GitHub · 邮箱验证码"), m_registerIdle, 10), dim)));
    layout->addWidget(m_registerIdle);

    m_registerPolling = new QWidget(page);
    auto *polling = new QVBoxLayout(m_registerPolling);
    polling->setContentsMargins(0, 0, 0, 0);
    polling->addWidget(busyBar(m_registerPolling), 0, Qt::AlignHCenter);
    polling->addWidget(centred(label(QStringLiteral("等待网页登录…"), m_registerPolling, 12)));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *reopen = new QPushButton(QStringLiteral("↻ 重新打开网页"), m_registerPolling);
    auto *cancel = new QPushButton(QStringLiteral("取消"), m_registerPolling);
    connect(reopen, &QPushButton::clicked, &registerPage, &RegisterPageModel::reopenLoginPage);
    connect(cancel, &QPushButton::clicked, &registerPage, &RegisterPageModel::cancelDeviceAuth);
    buttons->addWidget(reopen);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    polling->addLayout(buttons);
    layout->addWidget(m_registerPolling);

    m_registerError = centred(coloured(label(QString(), page, 10), QStringLiteral("#d70015")));
    layout->addWidget(m_registerError);
    layout->addStretch(2);
    return page;
}

QWidget *SetupWizardView::buildScan()
{
    QVBoxLayout *layout = nullptr;
    auto *page = pageWithHeader(this, layout);
    m_scanTitle = label(QString(), page, 17, true);
    layout->addWidget(m_scanTitle);
    m_scanSubtitle = coloured(label(QString(), page, 11), dim);
    layout->addWidget(m_scanSubtitle);
    layout->addSpacing(6);
    // Row layouts for the tools are added later by `redrawScan`, once the number of scan results
    // is known.
    m_scanRows = new QVBoxLayout;
    m_scanRows->setSpacing(1);
    layout->addLayout(m_scanRows);
    layout->addSpacing(6);

    m_progressLine = new QWidget(page);
    auto *progress = new QHBoxLayout(m_progressLine);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->addWidget(busyBar(m_progressLine));
    m_progressText = label(QString(), m_progressLine, 10);
    progress->addWidget(m_progressText, 1);
    layout->addWidget(m_progressLine);

    // The summary and the progress line share this page. `redrawScan` shows the summary only in
    // the `done` phase and shows the progress line in every other phase.
    m_poolSummary = coloured(label(QString(), page, 11, true), green);
    layout->addWidget(m_poolSummary);
    m_configRows = new QVBoxLayout;
    m_configRows->setSpacing(1);
    layout->addLayout(m_configRows);
    layout->addStretch(1);
    return page;
}

QWidget *SetupWizardView::buildBrowser()
{
    QVBoxLayout *layout = nullptr;
    auto *page = pageWithHeader(this, layout);
    layout->addWidget(label(QStringLiteral("安装浏览器扩展"), page, 17, true));
    layout->addWidget(coloured(label(QStringLiteral("为 ChatGPT、Claude 等网页端 AI 注入你的记忆上下文"), page, 11), dim));
    layout->addSpacing(10);
    m_browserRows = new QVBoxLayout;
    m_browserRows->setSpacing(4);
    layout->addLayout(m_browserRows);
    layout->addSpacing(8);
    m_connected = coloured(label(QStringLiteral("✔ 浏览器扩展已连接"), page, 12, true), green);
    layout->addWidget(m_connected);
    layout->addStretch(1);
    layout->addWidget(coloured(label(QStringLiteral("此步骤可跳过，稍后安装"), page, 10), dim));
    return page;
}

QWidget *SetupWizardView::buildComplete()
{
    QVBoxLayout *layout = nullptr;
    auto *page = pageWithHeader(this, layout);
    layout->addStretch(1);
    layout->addWidget(centred(coloured(label(QStringLiteral("✔"), page, 44, true), green)));
    layout->addWidget(centred(label(QStringLiteral("一切就绪"), page, 20, true)));
    m_completeSummary = centred(label(QString(), page, 12));
    layout->addWidget(m_completeSummary);
    layout->addSpacing(10);
    layout->addWidget(centred(label(QStringLiteral("现在去 Cursor 或 Claude Code 开始一段对话"), page, 12)));
    layout->addWidget(centred(coloured(label(QStringLiteral("Quorral 会自动记住你教过 AI 的一切"), page, 11), dim)));
    layout->addStretch(2);
    return page;
}

QWidget *SetupWizardView::buildNavBar()
{
    auto *bar = new QWidget(this);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 10, 24, 16);
    m_back = ghostButton(QStringLiteral("‹  上一步"), bar);
    connect(m_back, &QPushButton::clicked, &m_model, &SetupWizardModel::goBack);
    m_next = primaryButton(QString(), bar);
    m_next->setMinimumWidth(110);
    connect(m_next, &QPushButton::clicked, &m_model, &SetupWizardModel::goNext);
    layout->addWidget(m_back);
    layout->addStretch(1);
    layout->addWidget(m_next);
    return bar;
}

void SetupWizardView::redraw()
{
    // Selects the stacked page by its raw value and updates the navigation buttons. The back
    // button is hidden, not just disabled, when the model says the user cannot go back.
    m_pages->setCurrentIndex(rawValue(m_model.currentPage()));
    m_back->setVisible(m_model.canGoBack());
    m_next->setText(m_model.nextLabel() + QStringLiteral("  ›"));
    m_next->setEnabled(m_model.canAdvance());
    redrawSidebar();
    redrawRegister();
    redrawScan();
    redrawComplete();
}

void SetupWizardView::redrawSidebar()
{
    const auto &completed = m_model.completedPages();
    for (const WizardPage page : allWizardPages) {
        const auto i = static_cast<std::size_t>(rawValue(page));
        const bool done = completed.contains(page);
        const bool current = page == m_model.currentPage();
        // A completed page shows a check mark; any other page shows its position counted from 1,
        // so the page with raw value 2 shows "3".
        m_sidebarBadges[i]->setText(done ? QStringLiteral("✓") : QString::number(rawValue(page) + 1));
        m_sidebarBadges[i]->setStyleSheet(
            done ? QStringLiteral("background: #28a745; color: white; border-radius: 10px;")
                 : QStringLiteral("background: %1; color: %2; border-radius: 10px;")
                       .arg(current ? accent : QStringLiteral("#d8dae0"), current ? QStringLiteral("white") : QStringLiteral("#1d1d1f")));
        QFont font = m_sidebarTitles[i]->font();
        font.setBold(current);
        m_sidebarTitles[i]->setFont(font);
        m_sidebarRows[i]->setStyleSheet(current ? QStringLiteral("QWidget#row { background: white; border-radius: 6px; }")
                                                : QString());
        // The object name is what the `QWidget#row` selector in the style sheet above matches, so
        // only the current row gets the white background.
        m_sidebarRows[i]->setObjectName(QStringLiteral("row"));
    }
}

void SetupWizardView::redrawRegister()
{
    const auto &page = m_model.registerPage();
    // The page counts as done when either model reports a registration, so the success state stays
    // shown even if the register page model loses its own flag.
    const bool done = page.isRegistered() || m_model.hasRegistered();
    m_registerDone->setVisible(done);
    m_registerTitle->setText(done ? QStringLiteral("登录成功") : QStringLiteral("创建账号"));
    m_registerLine->setVisible(!done);
    m_registerIdle->setVisible(!done && !page.isDeviceAuthPolling());
    m_registerPolling->setVisible(!done && page.isDeviceAuthPolling());
    m_registerError->setText(page.errorMessage());
    // The error line is shown whenever the message is not empty, even in the signed-in state.
    m_registerError->setVisible(!page.errorMessage().isEmpty());
}

void SetupWizardView::redrawScan()
{
    const SetupPhase phase = m_model.setupPhase();
    m_scanTitle->setText(scanHeaderTitle(phase));
    m_scanSubtitle->setText(scanHeaderSubtitle(phase));

    const auto &results = m_model.scanCoordinator().results();
    // Rows are rebuilt only when the number of results changes. Tool names are written only while
    // building, and each later redraw updates just the icon and the status of each row.
    if (m_scanRowLabels.size() != results.size()) {
        clearLayout(m_scanRows);
        m_scanRowLabels.clear();
        for (const auto &row : results) {
            auto *line = new QHBoxLayout;
            auto *icon = label(QString(), this, 12);
            icon->setFixedWidth(22);
            auto *name = label(QString::fromStdString(row.name), this, 11);
            auto *status = label(QString(), this, 10);
            line->addWidget(icon);
            line->addWidget(name, 1);
            line->addWidget(status);
            m_scanRows->addLayout(line);
            m_scanRowLabels.emplace_back(icon, status);
        }
    }
    bool anySpinner = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto [icon, status] = m_scanRowLabels[i];
        status->setText(statusLabel(results[i].status));
        switch (statusIcon(results[i].status)) {
        case StatusIcon::dimCircle:
            coloured(icon, dim)->setText(QStringLiteral("○"));
            coloured(status, dim);
            break;
        case StatusIcon::spinner:
            anySpinner = true;
            // The frame is picked by the counter modulo 4, so a counter of 6 shows the frame at
            // index 2. Every spinning row shows the same frame.
            coloured(icon, accent)->setText(spinnerFrames[m_spinnerFrame % spinnerFrames.size()]);
            coloured(status, QStringLiteral("#1d1d1f"));
            break;
        case StatusIcon::dimCheck:
            coloured(icon, dim)->setText(QStringLiteral("✓"));
            coloured(status, dim);
            break;
        case StatusIcon::greenCheck:
            coloured(icon, green)->setText(QStringLiteral("✔"));
            coloured(status, QStringLiteral("#1d1d1f"));
            break;
        case StatusIcon::warning:
            coloured(icon, warning)->setText(QStringLiteral("!"));
            coloured(status, warning);
            break;
        }
    }
    // The timer is started only if it is not already running, because restarting it would push
    // back the next tick. Stopping it when nothing spins ends the `advanceSpinners` redraws.
    if (anySpinner && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
    else if (!anySpinner)
        m_spinnerTimer->stop();

    m_progressLine->setVisible(phase != SetupPhase::done);
    m_progressText->setText(m_model.phaseStatus());
    m_poolSummary->setVisible(phase == SetupPhase::done);
    // The text is written even while the label is hidden, so it is already correct when the phase
    // reaches `done`.
    m_poolSummary->setText(QStringLiteral("✔ ") + poolSummary(m_model.totalFound()));

    const auto &configResults = m_model.configResults();
    // Like the scan rows, the configuration rows are rebuilt only when their count changes; a
    // result that changes while the count stays the same is not redrawn.
    if (configResults.size() != m_configRowCount) {
        clearLayout(m_configRows);
        for (const auto &result : configResults) {
            auto *line = new QHBoxLayout;
            auto *icon = result.success ? coloured(label(QStringLiteral("✔"), this, 11), green)
                                        : coloured(label(QStringLiteral("⚠"), this, 11), warning);
            icon->setFixedWidth(22);
            line->addWidget(icon);
            line->addWidget(label(QString::fromStdString(result.label), this, 10), 1);
            m_configRows->addLayout(line);
        }
        m_configRowCount = configResults.size();
    }
}

void SetupWizardView::redrawBrowser()
{
    const auto &page = m_model.browserPage();
    // Every call rebuilds all rows, deleting the old install buttons together with their
    // connections.
    clearLayout(m_browserRows);
    if (page.hasDetected()) {
        const auto installed = page.installedBrowsers();
        // Once detection has run and found no supported browser, a single dim line replaces the
        // list. Before detection has run, the list stays empty.
        if (installed.empty())
            m_browserRows->addWidget(coloured(label(QStringLiteral("未检测到支持的浏览器"), this, 11), dim));
        for (const auto &browser : installed) {
            auto *row = new QHBoxLayout;
            auto *icon = label(glyph(QString::fromStdString(browser.icon)), this, 14);
            icon->setFixedWidth(30);
            row->addWidget(icon);
            row->addWidget(label(QString::fromStdString(browser.name), this, 12), 1);
            if (!browser.storeURL.empty()) {
                auto *install = new QPushButton(QStringLiteral("安装扩展"), this);
                const QString id = QString::fromStdString(browser.id);
                // The browser ID is captured by value because the lambda outlives this loop. Using
                // the browser page model as the connection context drops the connection if that
                // model is destroyed.
                connect(install, &QPushButton::clicked, &m_model.browserPage(),
                        [this, id] { m_model.browserPage().installExtension(id); });
                row->addWidget(install);
            } else {
                row->addWidget(coloured(label(QStringLiteral("即将支持"), this, 10), dim));
            }
            m_browserRows->addLayout(row);
        }
    }
    m_connected->setVisible(page.extensionConnected());
}

void SetupWizardView::redrawComplete()
{
    const auto summary = completeSummary(m_model.totalFound(), m_model.platformCount());
    // When `completeSummary` returns no value, the line is hidden and its text is cleared.
    m_completeSummary->setVisible(summary.has_value());
    m_completeSummary->setText(summary.value_or(QString()));
}

void SetupWizardView::animatePageChange(WizardPage page, bool forward)
{
    // A page index with no widget in the stack is ignored.
    QWidget *shown = m_pages->widget(rawValue(page));
    if (!shown)
        return;
    // The new page fades in while it slides a little from the side it comes from.
    auto *effect = new QGraphicsOpacityEffect(shown);
    shown->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", shown);
    fade->setDuration(220);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    // Removing the effect when the fade ends deletes it, so the finished page paints without an
    // opacity effect.
    connect(fade, &QPropertyAnimation::finished, shown, [shown] { shown->setGraphicsEffect(nullptr); });
    const QPoint end = shown->pos();
    auto *slide = new QPropertyAnimation(shown, "pos", shown);
    slide->setDuration(220);
    // Going forward, the page starts 40 px to the right of its resting position; going back, it
    // starts 40 px to the left. Both moves last 220 ms and end at the position it had before the
    // animation.
    slide->setStartValue(end + QPoint(forward ? 40 : -40, 0));
    slide->setEndValue(end);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void SetupWizardView::advanceSpinners()
{
    // Only the scan page uses the frame counter, so only that page is redrawn on each tick.
    ++m_spinnerFrame;
    redrawScan();
}

} // namespace quorral::app
