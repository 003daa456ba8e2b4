// The setup wizard's scan, upload and configuration over a generated home, against the
// local service, with the wizard's window up (offscreen):
//   wizard_bench [--megabytes N]      (default 1024: about 1 GiB of Claude Code logs)
// Prints the wall time of each phase and how long the main thread went without serving its
// event loop (a 5 ms timer's lateness): the longest stall, the 99th percentile and how many
// stalls passed 50 ms.
#include "LocalServer.h"
#include "LogGenerator.h"
#include "ServicePages.h"
#include "TempHome.h"
#include "root/ServiceRoot.h"
#include "scan/PlatformScanners.h"
#include "settings/MemoryDefaultsStore.h"
#include "wizard/SetupWizardModel.h"
#include "wizard/SetupWizardView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace quorral;

namespace {

const char *phaseName(app::SetupPhase phase)
{
    switch (phase) {
    case app::SetupPhase::idle:
        return "idle";
    case app::SetupPhase::scanning:
        return "scanning";
    case app::SetupPhase::uploading:
        return "uploading";
    case app::SetupPhase::configuring:
        return "configuring";
    case app::SetupPhase::done:
        return "done";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    // Arguments are read in pairs, and an unpaired last argument is ignored. stoull throws on a
    // value that isn't a number.
    std::uint64_t megabytes = 1024;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = std::stoull(argv[i + 1]);
    // Set before QApplication is built, because the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    test::TempHome home;
    // Points XDG_CONFIG_HOME into the temporary home, so configuration files read or written
    // through it stay there.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home / "xdg-config"));
    std::printf("generating %llu MiB of logs…\n", static_cast<unsigned long long>(megabytes));
    std::fflush(stdout);
    loggen::HomeSpec spec;
    // MiB to bytes: the default 1024 gives 1073741824.
    spec.claudeBytes = megabytes << 20;
    const auto summary = loggen::LogGenerator(7).populateHome(home.path(), spec);
    std::printf("%d Claude Code sessions (%.0f MiB), %d other files\n", summary.claudeSessions,
                static_cast<double>(summary.claudeBytes) / (1 << 20), summary.otherFiles);

    test::LocalServer server(QUORRAL_SERVER_EXECUTABLE, home / "server.db");
    api::Config config = api::Config::forOrigin(QUrl(QString::fromStdString(server.origin())));
    config.apiBaseURL = QUrl(QString::fromStdString(server.origin() + "/api"));
    services::ServiceRoot services(home.path(), config, std::make_unique<settings::MemoryDefaultsStore>());

    app::WizardEnvironment env;
    // No-op hooks: no login item is registered, and tool configuration returns no results.
    env.registerLoginItem = [] {};
    const auto locations = services.toolLocations();
    env.makeScanners = [locations](scan::ScanTracker &tracker) { return scan::makeAllScanners(locations, tracker); };
    env.configureTools = [](const std::string &) { return std::vector<integrations::ConfigResult>{}; };
    int port = server.port();
    // Instead of opening a browser, approves the device login on the local server using the URL's
    // user_code.
    env.registerPage.openUrl = [port](const QUrl &url) {
        test::approveDeviceLogin(port, QUrlQuery(url).queryItemValue(QStringLiteral("user_code")).toStdString());
    };
    env.registerPage.loginPollInterval = std::chrono::milliseconds(50);
    app::SetupWizardModel model(services, env, [] {});
    app::SetupWizardView view(model);
    view.show();

    model.goNext();
    model.registerPage().signInWithWeb();
    // Events are served in slices of at most 20 ms until registration succeeds, so the timed run
    // starts after sign-in.
    while (!model.hasRegistered())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // The event loop's lateness: a 5 ms timer that should fire every 5 ms.
    std::vector<double> stalls;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Lateness is the time since the last tick minus the 5 ms interval. It can be slightly
        // negative, and the first tick counts from sinceTick's start.
        stalls.push_back(static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 5.0);
        sinceTick.restart();
    });

    QElapsedTimer clock;
    app::SetupPhase phase = model.setupPhase();
    double phaseStart = 0;
    QObject::connect(&model, &app::SetupWizardModel::changed, [&] {
        // changed can fire without a phase change, and only transitions print a line.
        if (model.setupPhase() == phase)
            return;
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // Prints the duration of the phase just left, measured from the previous transition.
        std::printf("%-12s %7.2f s\n", phaseName(phase), now - phaseStart);
        std::fflush(stdout);
        phase = model.setupPhase();
        phaseStart = now;
    });
    // Both clocks start just before goNext, so only scanning, uploading and configuring are timed.
    clock.start();
    sinceTick.start();
    ticker.start();
    model.goNext();
    while (model.setupPhase() != app::SetupPhase::done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ticker.stop();
    std::printf("%-12s %7.2f s  (%lld messages found, %lld uploaded)\n", "total",
                static_cast<double>(clock.nsecsElapsed()) / 1e9, static_cast<long long>(model.totalFound()),
                static_cast<long long>(model.uploadedCount()));

    std::sort(stalls.begin(), stalls.end());
    const auto over50 = std::count_if(stalls.begin(), stalls.end(), [](double ms) { return ms > 50; });
    // The p99 index is size*99/100: 1000 ticks give index 990. An empty list prints 0.
    std::printf("main thread: longest stall %.1f ms, p99 %.1f ms, %lld of %zu ticks late by more than 50 ms\n",
                stalls.empty() ? 0 : stalls.back(), stalls.empty() ? 0 : stalls[stalls.size() * 99 / 100],
                static_cast<long long>(over50), stalls.size());
    return 0;
}
