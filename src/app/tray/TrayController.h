#pragma once

#include "tray/TrayPanelView.h"
#include "tray/TrayPanelViewModel.h"
#include "wizard/SetupWizardModel.h"
#include "wizard/SetupWizardView.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace quorral::app {

// The tray icon, its menu and the panel it toggles; opens quick-input panels. When no
// tray host is there yet (the desktop still starting) it retries for a while, says so
// once, and then shows the panel as an ordinary window so the application is reachable.
class TrayController : public QObject {
    Q_OBJECT
public:
    TrayController(services::ServiceRoot &services, TrayPanelEnvironment environment, QObject *parent = nullptr);
    ~TrayController() override;

    TrayPanelViewModel &model() { return m_model; }
    TrayPanelView &panel() { return *m_panel; }

    // What the setup wizard works with; set before it is first shown.
    void setWizardEnvironment(WizardEnvironment environment) { m_wizardEnvironment = std::move(environment); }
    // The wizard's window while it is open.
    SetupWizardView *onboardingWindow() const { return m_onboardingWindow; }
    SetupWizardModel *wizardModel() const { return m_wizardModel.get(); }

public Q_SLOTS:
    void togglePanel();
    void showPanel();
    void showQuickInput();
    // Opens the setup wizard (or brings its open window forward). Finishing it stores
    // "onboardingCompleted" and closes it; closing it earlier leaves the flag as it was.
    void showOnboarding();

Q_SIGNALS:
    void quitRequested();
    void conversationBrowserRequested();
    void onboardingWindowChanged(bool open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tryShowIcon();
    void completeOnboarding();
    void onboardingWindowClosed();

    services::ServiceRoot &m_services;
    TrayPanelViewModel m_model;
    std::unique_ptr<TrayPanelView> m_panel;
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QTimer m_trayRetry;
    int m_trayAttempts = 0;
    bool m_panelAsWindow = false;
    WizardEnvironment m_wizardEnvironment;
    std::unique_ptr<SetupWizardModel> m_wizardModel;
    QPointer<SetupWizardView> m_onboardingWindow;
};

} // namespace quorral::app
