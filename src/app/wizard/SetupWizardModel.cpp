/*
 * Drives the setup wizard: page navigation gated by free functions of the current page and phase,
 * and a pipeline that leaving the register page in the idle phase starts. The pipeline takes the
 * sync lock, scans, uploads in batches, configures tools on a worker thread, then marks the phase
 * done and releases the lock. If another process holds the lock, scanning runs against a scratch
 * store and nothing is uploaded. Both coroutines hold a QPointer to the model and stop after any
 * await that finds it gone; in that case the destructor has already released the lock and emitted
 * pipelineFinished.
 */
#include "wizard/SetupWizardModel.h"

#include "api/ScannedFilePayload.h"
#include "privacy/PrivacySettings.h"
#include "scan/PendingClaims.h"
#include "scan/PlatformScanners.h"
#include "settings/MemoryDefaultsStore.h"
#include "sync/SyncState.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <numeric>

namespace {
Q_LOGGING_CATEGORY(lcWizard, "quorral.wizard")
} // namespace

namespace quorral::app {

// The page models are built from m_env, not from environment, which has already been moved into
// m_env by then.
SetupWizardModel::SetupWizardModel(services::ServiceRoot &services, WizardEnvironment environment,
                                   std::function<void()> onComplete, QObject *parent)
    : QObject(parent), m_services(services), m_env(std::move(environment)), m_onComplete(std::move(onComplete)),
      m_registerPage(services.client(), m_env.registerPage), m_browserPage(m_env.browserPage)
{
    if (!m_env.makeScanners) {
        const auto locations = services.toolLocations();
        // The tool locations are captured by value, so the same factory can build scanners again
        // in runPipeline against a scratch tracker.
        m_env.makeScanners = [locations](scan::ScanTracker &tracker) { return scan::makeAllScanners(locations, tracker); };
    }
    m_coordinator = std::make_unique<scan::ScanCoordinator>(m_env.makeScanners(services.tracker()), services.tracker());
    connect(m_coordinator.get(), &scan::ScanCoordinator::resultsChanged, this, &SetupWizardModel::changed);
    connect(m_coordinator.get(), &scan::ScanCoordinator::totalFoundChanged, this, &SetupWizardModel::changed);
    connect(&m_registerPage, &RegisterPageModel::registered, this, &SetupWizardModel::onRegistered);
}

// Stops the browser page's polling timer in case the wizard is destroyed on that page.
SetupWizardModel::~SetupWizardModel()
{
    m_browserPage.disappeared();
    if (m_pipelineRunning) {
        // Whatever it had claimed is released by its pending claims; the lock goes back.
        m_pipelineRunning = false;
        m_env.endSync();
        Q_EMIT pipelineFinished();
    }
}

// Counts rows found with at least one item. For example, rows Found(5), Found(0) and a row not
// found give 1.
qint64 SetupWizardModel::platformCount() const
{
    const auto &results = m_coordinator->results();
    return std::count_if(results.begin(), results.end(), [](const scan::PlatformScanResult &row) {
        const auto *found = std::get_if<scan::ScanStatus::Found>(&row.status.state);
        return found && found->count >= 1;
    });
}

QString SetupWizardModel::phaseStatus() const
{
    return app::phaseStatus(m_setupPhase, totalFound(), m_uploadedCount, m_uploadTotal);
}

bool SetupWizardModel::canGoBack() const
{
    return app::canGoBack(m_currentPage, m_setupPhase);
}

bool SetupWizardModel::canAdvance() const
{
    return app::canAdvance(m_currentPage, m_setupPhase, m_hasRegistered);
}

QString SetupWizardModel::nextLabel() const
{
    return app::nextLabel(m_currentPage, m_setupPhase);
}

// Leaving the browser page stops its polling, and entering it starts it; forward is passed on
// unchanged to pageChanged.
void SetupWizardModel::setPage(WizardPage page, bool forward)
{
    if (page == m_currentPage)
        return;
    if (m_currentPage == WizardPage::browser)
        m_browserPage.disappeared();
    m_currentPage = page;
    if (page == WizardPage::browser)
        m_browserPage.appeared();
    Q_EMIT changed();
    Q_EMIT pageChanged(page, forward);
}

void SetupWizardModel::setPhase(SetupPhase phase)
{
    m_setupPhase = phase;
    Q_EMIT changed();
}

void SetupWizardModel::goBack()
{
    if (!canGoBack())
        return;
    // previousPage may give nothing, and the page then stays as it is.
    if (const auto previous = previousPage(m_currentPage))
        setPage(*previous, false);
}

void SetupWizardModel::goNext()
{
    // The view disables the button; a call that comes anyway (a shortcut, a double
    // click racing the update) must not skip a page whose work is not done.
    if (!canAdvance())
        return;
    m_completedPages.insert(m_currentPage);
    if (m_currentPage == WizardPage::complete) {
        // m_completed makes the completion callback run only once, even if goNext is called again
        // on the complete page.
        if (!m_completed) {
            m_completed = true;
            Q_EMIT changed();
            if (m_onComplete)
                m_onComplete();
        }
        return;
    }
    // The pipeline starts once: after it runs the phase is no longer idle. The task is not awaited
    // here, so goNext moves on to the next page while scanning continues.
    if (m_currentPage == WizardPage::registerPage && m_setupPhase == SetupPhase::idle) {
        if (m_env.registerLoginItem)
            m_env.registerLoginItem();
        runPipeline();
    }
    if (const auto next = nextPage(m_currentPage))
        setPage(*next, true);
    else
        Q_EMIT changed();
}

void SetupWizardModel::onRegistered(const std::string &apiKey)
{
    // Stores the key (credentials file) and tells the rest of the application about the login.
    m_services.client().setApiKey(apiKey);
    // This flag is what canAdvance needs before the register page can be left.
    m_hasRegistered = true;
    m_completedPages.insert(WizardPage::registerPage);
    Q_EMIT changed();
}

QCoro::Task<> SetupWizardModel::runPipeline()
{
    QPointer<SetupWizardModel> self(this);
    m_pipelineRunning = true;
    // The lock first: from `scanning` on, no other sync in this process touches the records.
    const bool mayUpload = m_env.beginSync();
    setPhase(SetupPhase::scanning);
    if (!mayUpload) {
        qCInfo(lcWizard) << "another Quorral process syncs this home: the wizard shows what it finds and leaves "
                            "the upload to that process";
        // Scanning must not touch the records the other process keeps.
        auto scratch = std::make_unique<settings::MemoryDefaultsStore>();
        // Only the redaction setting is copied into the scratch store, so the preview scan redacts
        // the same way the real store would.
        if (auto redact = m_services.defaults().value(privacy::redactSecretsKey))
            scratch->setValue(privacy::redactSecretsKey, *redact);
        m_scratchStore = std::move(scratch);
        m_scratchTracker = std::make_unique<scan::ScanTracker>(*m_scratchStore);
        // Replacing the coordinator destroys the old one together with its connections, which is
        // why both are connected again below.
        m_coordinator = std::make_unique<scan::ScanCoordinator>(m_env.makeScanners(*m_scratchTracker), *m_scratchTracker);
        connect(m_coordinator.get(), &scan::ScanCoordinator::resultsChanged, this, &SetupWizardModel::changed);
        connect(m_coordinator.get(), &scan::ScanCoordinator::totalFoundChanged, this, &SetupWizardModel::changed);
        Q_EMIT changed();
    }
    co_await m_coordinator->startScan();
    // The model may be deleted while the scan is awaited; nothing after this point may touch its
    // members then.
    if (!self)
        co_return;
    co_await startUploadAndConfigure(mayUpload);
    if (!self)
        co_return;
    // The lock is released only after the phase reads done, and pipelineFinished comes last, so
    // anyone deleting the model on that signal finds the work finished.
    m_completedPages.insert(WizardPage::scan);
    m_pipelineRunning = false;
    setPhase(SetupPhase::done);
    m_env.endSync();
    Q_EMIT pipelineFinished();
}

// Kept free of `continue` and of temporaries inside co_await expressions: GCC 12
// destroys such locals twice in coroutine loops.
QCoro::Task<> SetupWizardModel::startUploadAndConfigure(bool mayUpload)
{
    QPointer<SetupWizardModel> self(this);
    std::vector<scan::ScannedFile> files = m_coordinator->takeAllScannedFiles();
    // Sums the message counts; for example, files with 10, 0 and 5 messages give an upload total
    // of 15.
    const std::int64_t totalMessages = std::accumulate(
        files.begin(), files.end(), std::int64_t{0}, [](std::int64_t sum, const scan::ScannedFile &f) { return sum + f.messageCount; });
    m_uploadTotal = totalMessages;
    m_uploadedCount = 0;
    setPhase(SetupPhase::uploading);

    if (mayUpload && !files.empty()) {
        auto &tracker = m_services.tracker();
        auto &client = m_services.client();
        std::size_t acceptedFiles = 0;
        const std::size_t payloadCount = files.size();
        // Splits the files into consecutive batches. With 250 files and a batch size of 100, the
        // batches are [0,100), [100,200) and [200,250).
        for (std::size_t begin = 0; begin < files.size(); begin += batchSize) {
            const std::size_t end = std::min(files.size(), begin + batchSize);
            // The batch's files are moved out of files, so their content is not copied; the
            // emptied entries in files are not read again.
            std::vector<scan::ScannedFile> batchFiles(std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(begin)),
                                                      std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(end)));
            // Each batch settles its own claims: a file is recorded only once the service
            // stored it, and one whose batch failed is read again by the next sync.
            scan::PendingClaims claims(tracker, batchFiles);
            std::int64_t batchMessages = 0;
            std::vector<api::ScannedFilePayload> payloads;
            payloads.reserve(batchFiles.size());
            for (auto &file : batchFiles) {
                batchMessages += file.messageCount;
                payloads.push_back({file.path, std::move(file.content), file.contextTag});
            }
            auto uploading = client.uploadScannedFilesReporting(std::move(payloads), uploadSource);
            const api::UploadResult result = co_await std::move(uploading);
            // Claims are settled before the self check, so they are recorded or released even when
            // the model is gone.
            claims.settle(result.finished());
            if (!self)
                co_return;
            const std::size_t accepted = result.accepted();
            if (accepted > 0) {
                acceptedFiles += accepted;
                // Once any file in a batch is accepted, the whole batch's message count is added
                // to the progress.
                m_uploadedCount += batchMessages;
                Q_EMIT changed();
            }
        }
        if (acceptedFiles >= 1)
            m_services.syncState().recordSync(sync::estimateNewMemories(acceptedFiles, payloadCount, totalMessages));
        m_services.flush();
    }

    setPhase(SetupPhase::configuring);
    // Without a stored key the tools are configured with an empty string.
    const std::string key = m_services.client().apiKey().value_or(std::string());
    // The function and the key are copied into the worker lambda, so the worker thread never reads
    // m_env.
    auto configure = m_env.configureTools;
    QFuture<std::vector<integrations::ConfigResult>> configuring =
        QtConcurrent::run([configure, key] { return configure ? configure(key) : std::vector<integrations::ConfigResult>{}; });
    std::vector<integrations::ConfigResult> results = co_await configuring;
    if (!self)
        co_return;
    m_configResults = std::move(results);
    Q_EMIT changed();
}

} // namespace quorral::app
