/*
 * Builds the tray icon with its menu and the popover panel it toggles, and opens quick-input and
 * setup-wizard windows. The constructor calls tryShowIcon once; if no tray host exists yet, a
 * timer keeps calling it until the icon can be shown or the attempts run out. When they run out,
 * m_panelAsWindow turns the panel into an ordinary window, which also stops showPanel from
 * positioning it and stops eventFilter from hiding it on deactivation. The wizard model is owned
 * by m_wizardModel while its window is open. When that window is destroyed, ownership moves to Qt
 * parenting and the model is deleted once any running pipeline has finished.
 */
#include "tray/TrayController.h"

#include "quickinput/QuickInputModel.h"
#include "quickinput/QuickInputView.h"
#include "resources/ApplicationResources.h"
#include "tray/PanelPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QScreen>
#include <nlohmann/json.hpp>

namespace {
Q_LOGGING_CATEGORY(lcTray, "quorral.tray")
} // namespace

namespace quorral::app {

namespace {

// About a minute: a tray host that comes later than that is not waited for.
constexpr int trayAttempts = 30;
// With 30 attempts two seconds apart, the first at construction time and the thirtieth 58 seconds
// later, the wait ends a little under a minute.
constexpr auto trayRetryInterval = std::chrono::seconds(2);

QScreen *screenAt(QPoint point)
{
    // Falls back to the primary screen when no screen contains the point, for example a point in a
    // gap between monitors; the primary screen itself can still be null, so callers check the
    // result.
    if (QScreen *screen = QGuiApplication::screenAt(point))
        return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

TrayController::TrayController(services::ServiceRoot &services, TrayPanelEnvironment environment, QObject *parent)
    : QObject(parent), m_services(services), m_model(services, std::move(environment))
{
    m_panel = std::make_unique<TrayPanelView>(m_model);
    m_panel->setWindowTitle(QStringLiteral("Quorral"));
    m_panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The controller watches the panel's events so that eventFilter can see it lose activation.
    m_panel->installEventFilter(this);

    // A logo that fails to load gives a null icon; the theme icon then takes its place so the tray
    // entry is not blank.
    QIcon logo(resources::logoPath());
    if (logo.isNull())
        logo = QIcon::fromTheme(QStringLiteral("emblem-favorite"));
    m_icon.setIcon(logo);
    m_icon.setToolTip(QStringLiteral("Quorral"));

    auto *browser = m_menu.addAction(QStringLiteral("打开聊天记录…"));
    browser->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+H")));
    browser->setShortcutVisibleInContextMenu(true);
    connect(browser, &QAction::triggered, this, &TrayController::conversationBrowserRequested);
    m_menu.addSeparator();
    auto *quit = m_menu.addAction(QStringLiteral("退出 Quorral"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setShortcutVisibleInContextMenu(true);
    connect(quit, &QAction::triggered, this, &TrayController::quitRequested);
    m_icon.setContextMenu(&m_menu);

    // Only a plain click toggles the panel; the context-menu reason is left to the menu set above.
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePanel();
    });
    connect(&m_model, &TrayPanelViewModel::quitRequested, this, &TrayController::quitRequested);
    connect(&m_model, &TrayPanelViewModel::quickInputRequested, this, &TrayController::showQuickInput);

    m_trayRetry.setInterval(trayRetryInterval);
    connect(&m_trayRetry, &QTimer::timeout, this, &TrayController::tryShowIcon);
    // This first call starts the retry timer itself when needed, so the timer is never started
    // here directly.
    tryShowIcon();
}

// The destroyed connection is cut before the window is deleted. Otherwise deleting it would call
// onboardingWindowClosed and emit a signal from a controller that is partway through destruction.
// The window also goes before m_wizardModel, so the view never outlives the model it refers to.
TrayController::~TrayController()
{
    if (m_onboardingWindow) {
        disconnect(m_onboardingWindow, nullptr, this, nullptr);
        delete m_onboardingWindow;
    }
}

void TrayController::tryShowIcon()
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayRetry.stop();
        m_icon.show();
        // m_trayAttempts is still 0 when the tray was there at the first call, so the message is
        // logged only after at least one miss.
        if (m_trayAttempts > 0)
            qCInfo(lcTray) << "the system tray appeared; the icon is in it now";
        return;
    }
    // Only the first miss starts the timer; later misses come from its own timeouts, while it is
    // already running.
    if (++m_trayAttempts == 1)
        m_trayRetry.start();
    // The test is an exact match, which is enough because the timer stops here, and with it the
    // calls.
    if (m_trayAttempts == trayAttempts) {
        m_trayRetry.stop();
        qCWarning(lcTray).noquote()
            << "no system tray on this desktop (no StatusNotifierItem host or XEmbed tray); the panel opens as a "
               "window instead. Run `quorral` again to bring it back after closing it.";
        m_panelAsWindow = true;
        // Changing window flags hides a widget in Qt, so showPanel below is what makes the window
        // visible again.
        m_panel->setWindowFlags(Qt::Window);
        showPanel();
    }
}

void TrayController::togglePanel()
{
    if (m_panel->isVisible())
        m_panel->hide();
    else
        showPanel();
}

void TrayController::showPanel()
{
    if (!m_panelAsWindow) {
        const QRect iconGeometry = m_icon.geometry();
        const QPoint cursor = QCursor::pos();
        // The panel is placed on the screen holding the tray icon when the icon reports a valid
        // geometry, and on the cursor's screen otherwise.
        QScreen *screen = screenAt(iconGeometry.isValid() ? iconGeometry.center() : cursor);
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
        // When there is no valid icon geometry, placePanel receives nullopt and has only the
        // cursor to place the panel by.
        const auto place = placePanel(TrayPanelView::panelSize, available,
                                      iconGeometry.isValid() ? std::optional(iconGeometry) : std::nullopt, cursor);
        m_panel->move(place.topLeft());
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    // On X11 the request above can reach the window manager before the window is mapped
    // and be dropped; without the focus the panel would never see the click elsewhere
    // that hides it. Ask once more when the window is surely on screen.
    QTimer::singleShot(std::chrono::milliseconds(150), m_panel.get(), [panel = m_panel.get()] {
        if (panel->isVisible() && !panel->isActiveWindow())
            panel->activateWindow();
    });
}

// The panel has no fixed owner; it is shown even when no tray icon exists.
void TrayController::showQuickInput()
{
    // Every request opens a fresh panel; it deletes itself (and its model) when closed.
    auto *model = new QuickInputModel(m_services.client());
    auto *view = new QuickInputView(*model);
    // Parenting the model to the view ties their lifetimes, so WA_DeleteOnClose deleting the view
    // also deletes the model.
    model->setParent(view);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    view->setWindowTitle(QStringLiteral("Quorral"));
    const QScreen *screen = screenAt(QCursor::pos());
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Centres the panel on the available area of the cursor's screen. For example, with an
        // area centred at (960, 540) and a 600×400 panel, the top-left corner goes to (660, 340).
        view->move(area.center() - QPoint(QuickInputView::panelSize.width() / 2, QuickInputView::panelSize.height() / 2));
    }
    view->show();
    view->raise();
    view->activateWindow();
}

bool TrayController::eventFilter(QObject *watched, QEvent *event)
{
    // The panel is a popover: it goes away when the user clicks elsewhere.
    if (watched == m_panel.get() && event->type() == QEvent::WindowDeactivate && !m_panelAsWindow)
        m_panel->hide();
    // The base call lets every event continue, so hiding on deactivation never swallows the event.
    return QObject::eventFilter(watched, event);
}

void TrayController::showOnboarding()
{
    // Only one wizard window exists at a time; a second request brings the open one forward
    // instead of building a new model.
    if (m_onboardingWindow) {
        m_onboardingWindow->raise();
        m_onboardingWindow->activateWindow();
        return;
    }
    // Each opening builds a fresh model. The completion callback captures this, which stays valid
    // because the controller outlives the model (see onboardingWindowClosed).
    m_wizardModel = std::make_unique<SetupWizardModel>(m_services, m_wizardEnvironment, [this] { completeOnboarding(); });
    auto *window = new SetupWizardView(*m_wizardModel);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The window's destruction drives the cleanup, whether it came from the user closing it, from
    // completeOnboarding, or from the destructor (which disconnects first).
    connect(window, &QObject::destroyed, this, &TrayController::onboardingWindowClosed);
    m_onboardingWindow = window;
    window->showAsWindow();
    Q_EMIT onboardingWindowChanged(true);
}

void TrayController::completeOnboarding()
{
    // The flag is written and flushed before the window closes, so it is stored even if closing
    // leads to shutdown. Closing a WA_DeleteOnClose window defers its deletion, so the model whose
    // goNext called this is not destroyed while that call is still running.
    m_services.defaults().setValue("onboardingCompleted", true);
    m_services.flush();
    if (m_onboardingWindow)
        m_onboardingWindow->close();
}

void TrayController::onboardingWindowClosed()
{
    // A fresh wizard next time; a pipeline still running is not cancelled but runs to its
    // end first (its model goes then).
    if (auto *model = m_wizardModel.release()) {
        // The controller becomes the parent so that Qt deletes a model still running its pipeline
        // if the controller is destroyed first.
        model->setParent(this);
        if (model->isPipelineRunning())
            connect(model, &SetupWizardModel::pipelineFinished, model, &QObject::deleteLater);
        else
            model->deleteLater();
    }
    Q_EMIT onboardingWindowChanged(false);
}

} // namespace quorral::app
