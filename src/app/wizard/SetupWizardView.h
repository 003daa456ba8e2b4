#pragma once

#include "wizard/SetupWizardModel.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QProgressBar;
class QTimer;

namespace quorral::app {

// The setup wizard's window content: the sidebar, the five pages and the navigation bar.
// It lays out what the model says and forwards the clicks.
class SetupWizardView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize windowSize{700, 500};
    static inline const QString windowTitleText = QStringLiteral("Quorral 设置向导");

    explicit SetupWizardView(SetupWizardModel &model, QWidget *parent = nullptr);

    // Puts the view up as the wizard's window: fixed size, above other windows, centred.
    void showAsWindow();

private:
    QWidget *buildSidebar();
    QWidget *buildWelcome();
    QWidget *buildRegister();
    QWidget *buildScan();
    QWidget *buildBrowser();
    QWidget *buildComplete();
    QWidget *buildNavBar();
    void redraw();
    void redrawSidebar();
    void redrawRegister();
    void redrawScan();
    void redrawBrowser();
    void redrawComplete();
    void animatePageChange(WizardPage page, bool forward);
    void advanceSpinners();

    SetupWizardModel &m_model;

    std::vector<QLabel *> m_sidebarBadges;
    std::vector<QLabel *> m_sidebarTitles;
    std::vector<QWidget *> m_sidebarRows;
    QStackedWidget *m_pages = nullptr;

    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;

    // Register page
    QLabel *m_registerTitle = nullptr;
    QLabel *m_registerLine = nullptr;
    QLabel *m_registerDone = nullptr;
    QWidget *m_registerIdle = nullptr;
    QWidget *m_registerPolling = nullptr;
    QLabel *m_registerError = nullptr;

    // Scan page
    QLabel *m_scanTitle = nullptr;
    QLabel *m_scanSubtitle = nullptr;
    QVBoxLayout *m_scanRows = nullptr;
    std::vector<std::pair<QLabel *, QLabel *>> m_scanRowLabels; // icon, label
    QWidget *m_progressLine = nullptr;
    QLabel *m_progressText = nullptr;
    QLabel *m_poolSummary = nullptr;
    QVBoxLayout *m_configRows = nullptr;
    std::size_t m_configRowCount = 0;

    // Browser page
    QVBoxLayout *m_browserRows = nullptr;
    QLabel *m_connected = nullptr;

    // Complete page
    QLabel *m_completeSummary = nullptr;

    QTimer *m_spinnerTimer = nullptr;
    int m_spinnerFrame = 0;
};

} // namespace quorral::app
