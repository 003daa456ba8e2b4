#pragma once

#include "integrations/ConfigResult.h"
#include "root/ServiceRoot.h"
#include "scan/ScanCoordinator.h"
#include "wizard/BrowserPageModel.h"
#include "wizard/RegisterPageModel.h"
#include "wizard/WizardNavigation.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace quorral::app {

// What the wizard reaches outside its window through; the desktop application fills it in,
// tests replace parts of it.
struct WizardEnvironment {
    // Makes the application start at login; failures are ignored.
    std::function<void()> registerLoginItem;
    // Asks for the right to upload and record in the tracker (the sync lock): false while
    // another process syncs this home. `endSync` follows every `beginSync`, whatever it said.
    std::function<bool()> beginSync = [] { return true; };
    std::function<void()> endSync = [] {};
    // The tools' MCP entries and rules blocks for `apiKey` (run off the main thread).
    std::function<std::vector<integrations::ConfigResult>(const std::string &apiKey)> configureTools;
    // The tool scanners of the wizard's scan, claiming through `tracker`.
    std::function<std::vector<std::unique_ptr<scan::PlatformScanner>>(scan::ScanTracker &tracker)> makeScanners;
    BrowserPageEnvironment browserPage;
    RegisterPageEnvironment registerPage;
};

// The setup wizard's state and its pipeline: scan every tool afresh, upload what was found
// in batches of 50 as "import", configure the tools. Main thread only; every change emits
// `changed`.
class SetupWizardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentPage READ currentPageValue NOTIFY changed)
    Q_PROPERTY(bool hasRegistered READ hasRegistered NOTIFY changed)
    Q_PROPERTY(int setupPhase READ setupPhaseValue NOTIFY changed)
    Q_PROPERTY(qint64 uploadedCount READ uploadedCount NOTIFY changed)
    Q_PROPERTY(qint64 uploadTotal READ uploadTotal NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canAdvance READ canAdvance NOTIFY changed)
    Q_PROPERTY(QString nextLabel READ nextLabel NOTIFY changed)

public:
    static constexpr std::size_t batchSize = 50;
    static inline const std::string uploadSource = "import";

    SetupWizardModel(services::ServiceRoot &services, WizardEnvironment environment, std::function<void()> onComplete,
                     QObject *parent = nullptr);
    ~SetupWizardModel() override;

    WizardPage currentPage() const { return m_currentPage; }
    const std::set<WizardPage> &completedPages() const { return m_completedPages; }
    bool hasRegistered() const { return m_hasRegistered; }
    SetupPhase setupPhase() const { return m_setupPhase; }
    const std::vector<integrations::ConfigResult> &configResults() const { return m_configResults; }
    qint64 uploadedCount() const { return m_uploadedCount; }
    qint64 uploadTotal() const { return m_uploadTotal; }
    bool isPipelineRunning() const { return m_pipelineRunning; }

    const scan::ScanCoordinator &scanCoordinator() const { return *m_coordinator; }
    qint64 totalFound() const { return m_coordinator->totalFound(); }
    // Tools with at least one memory found.
    qint64 platformCount() const;
    QString phaseStatus() const;

    bool canGoBack() const;
    bool canAdvance() const;
    QString nextLabel() const;

    RegisterPageModel &registerPage() { return m_registerPage; }
    BrowserPageModel &browserPage() { return m_browserPage; }

public Q_SLOTS:
    void goBack();
    void goNext();

Q_SIGNALS:
    void changed();
    // The page shown changed; `forward` tells the direction (for the view's animation).
    void pageChanged(WizardPage page, bool forward);
    // The pipeline reached `done` (or its model is going away mid-way).
    void pipelineFinished();

private:
    int currentPageValue() const { return rawValue(m_currentPage); }
    int setupPhaseValue() const { return static_cast<int>(m_setupPhase); }
    void setPage(WizardPage page, bool forward);
    void setPhase(SetupPhase phase);
    void onRegistered(const std::string &apiKey);
    QCoro::Task<> runPipeline();
    QCoro::Task<> startUploadAndConfigure(bool mayUpload);

    services::ServiceRoot &m_services;
    WizardEnvironment m_env;
    std::function<void()> m_onComplete;
    // Used when another process syncs this home: the scan then shows what is there
    // without touching the shared records.
    std::unique_ptr<settings::DefaultsStore> m_scratchStore;
    std::unique_ptr<scan::ScanTracker> m_scratchTracker;
    std::unique_ptr<scan::ScanCoordinator> m_coordinator;
    RegisterPageModel m_registerPage;
    BrowserPageModel m_browserPage;

    WizardPage m_currentPage = WizardPage::welcome;
    std::set<WizardPage> m_completedPages;
    bool m_hasRegistered = false;
    SetupPhase m_setupPhase = SetupPhase::idle;
    std::vector<integrations::ConfigResult> m_configResults;
    qint64 m_uploadedCount = 0;
    qint64 m_uploadTotal = 0;
    bool m_pipelineRunning = false;
    bool m_completed = false;
};

} // namespace quorral::app
