/*
 * Runs the commands that talk to the memory service: sign-in, sign-out, account status, saving one
 * memory, a manual or dry-run sync, the dashboard link and a daemon that syncs without a window.
 * Each command checks its arguments first and reports a usage error before a ServiceContext is
 * built. The context's QCoreApplication and ServiceRoot then supply the API client, the defaults,
 * the tracker and the sync state. Service calls are awaited with async::waitFor, while login and
 * the daemon run an event loop that signal pipes end. Sync and daemon take the same SyncLock on
 * the home, so at most one process syncs it at a time.
 */
#include "cli/ServiceCommands.h"

#include "api/APIClient.h"
#include "api/DeviceLoginFlow.h"
#include "async/WaitFor.h"
#include "async/SignalPipe.h"
#include "cli/HumanBytes.h"
#include "cli/ProgressLine.h"
#include "cli/ServiceContext.h"
#include "cli/ServiceErrors.h"
#include "cli/Usage.h"
#include "credentials/KeychainHelper.h"
#include "integrations/RulesFileManager.h"
#include "platform/HomeDirectory.h"
#include "platform/ToolLocations.h"
#include "privacy/PrivacySettings.h"
#include "scan/PendingClaims.h"
#include "scan/PlatformScanners.h"
#include "root/ServiceRoot.h"
#include "settings/MemoryDefaultsStore.h"
#include "sync/ManualSync.h"
#include "sync/SyncLock.h"
#include "sync/UnsentFiles.h"
#include "text/TerminalText.h"
#include "watch/FileWatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace quorral::cli {

// Only the message is escaped; the fixed prefix is written as it is. The returned 1 is the failure
// status the manual page documents.
int commandFailure(const std::string &what)
{
    std::cerr << "quorral: " << text::escapeForTerminal(what) << "\n";
    return 1;
}

// Reads the configured base URL and sends no request, so it is safe to call in error paths after a
// failed call.
std::string serviceName(const api::APIClient &client)
{
    return client.config().apiBaseURL.toString().toStdString();
}

namespace {

// Hands `url` to the desktop's opener; false when there is no desktop or no opener.
bool openInDesktopBrowser(const QUrl &url)
{
    // The && skips xdg-open when there is no graphical session; true means the opener process
    // started, not that a page was shown.
    return platform::hasGraphicalSession() && QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()});
}

// The terminal as a login front end: prints the page and opens it when a desktop is there.
class TerminalLoginView final : public api::DeviceLoginView {
public:
    // The terminal shows no spinner; the waiting line printed by openInBrowser stands in its
    // place.
    void setPolling(bool) override {}
    // The flow's texts are the tray's; the command words the outcome itself.
    void setErrorText(const QString &) override {}
    void setDeviceLoginURL(const std::optional<QUrl> &) override {}
    // The link goes to standard output so it can be captured, and the prompts go to standard
    // error; the opener's result is ignored because the printed link works either way.
    void openInBrowser(const QUrl &url) override
    {
        std::cout << "Open this page to sign in: " << url.toString().toStdString() << std::endl;
        openInDesktopBrowser(url);
        std::cerr << "Waiting for the sign-in to finish (Ctrl-C cancels)…" << std::endl;
    }
    // The success line comes from the finished handler in runLogin, which reads the key prefix
    // from the client.
    void loginSucceeded(const std::string &) override {}
};

// localtime_r fills a local tm without shared static state; the format gives a 16-character minute
// stamp, well within the 32-byte buffer.
std::string localTime(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

// Reads the list the last sync saved under home and prints nothing when it is empty, so status
// shows no section then.
void printUnsentFiles(std::ostream &out, const std::string &home)
{
    const auto unsent = sync::loadUnsentFiles(home);
    if (unsent.empty())
        return;
    out << "Files the last sync did not upload (" << unsent.size() << "):\n";
    for (const auto &file : unsent)
        out << "  " << (file.status == api::UploadStatus::refused ? "refused (too large)  " : "failed, sent again  ")
            << file.tool << "  " << file.path << "\n";
}

// Separate arguments are joined with one space each, so `remember a   b` given as two words
// becomes "a b"; an empty range gives an empty string.
std::string joined(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end)
{
    std::string text;
    for (auto it = begin; it != end; ++it)
        text += (text.empty() ? "" : " ") + *it;
    return text;
}

// What a sync would send, tool by tool; the claims are released again, so nothing is recorded.
int previewSync(const std::string &home)
{
    // No key is checked here: the dry run never calls the service.
    ServiceContext context(home);
    // The scan reads the recorded offsets but writes to a copy: a dry run records nothing,
    // not even the files it finds unusable, and never races a syncing process on the store.
    settings::MemoryDefaultsStore scratch;
    // Copies the recorded modification times, message counts and sizes, plus the redaction
    // setting, so the scan skips and redacts as a real sync would; keys absent from the real store
    // stay unset.
    for (const char *key : {scan::ScanTracker::mtimesKey, scan::ScanTracker::countsKey, scan::ScanTracker::sizesKey,
                            privacy::redactSecretsKey}) {
        if (const auto value = context.root.defaults().value(key))
            scratch.setValue(key, *value);
    }
    // Whatever this tracker records stays in the scratch store and is dropped when the function
    // returns.
    scan::ScanTracker tracker(scratch);
    auto progress = ProgressLine::forStandardError();
    std::size_t totalFiles = 0, tools = 0;
    std::uint64_t totalBytes = 0;
    std::ostringstream out;
    // The same scanner set runSync builds, so the preview lists what a sync would look at.
    for (const auto &scanner :
         sync::manualSyncScanners(scan::makeAllScanners(context.root.toolLocations(), tracker))) {
        // Undetected tools are neither scanned nor counted, so `tools` counts detected tools,
        // including those that return no files.
        if (!scanner->detect())
            continue;
        ++tools;
        progress.show("Scanning " + scanner->name() + "…");
        const auto files = scanner->scan();
        const scan::PendingClaims released(tracker, files);
        for (const auto &file : files) {
            // The size shown is the content that would be uploaded, not the size of the log on
            // disk.
            out << scanner->id() << "  " << file.messageCount << " msgs  " << humanBytes(file.content.size()) << "  "
                << file.path << "\n";
            totalBytes += file.content.size();
        }
        totalFiles += files.size();
    }
    progress.clear();
    out << totalFiles << " files from " << tools << " tools would be sent (" << humanBytes(totalBytes)
        << "); nothing was sent or recorded.\n";
    // The whole report is escaped at once because file paths come from disk and may hold control
    // characters.
    std::cout << text::escapeForTerminal(out.view()) << std::flush;
    return 0;
}

} // namespace

int runLogin(const std::vector<std::string> &args, const std::string &home)
{
    if (!args.empty())
        return usageError("login", "takes no arguments");
    ServiceContext context(home);
    TerminalLoginView view;
    api::DeviceLoginFlow flow(context.client, view, api::LoginFrontEnd::trayPanel);

    // Ctrl-C cancels the flow through the event loop, never inside the signal handler.
    async::SignalPipe interrupted({SIGINT});
    QEventLoop loop;
    // Stays 1 unless one of the two handlers sets it before quitting the loop.
    int status = 1;
    QObject::connect(&interrupted, &async::SignalPipe::received, &loop, [&] {
        flow.cancel();
        std::cerr << "\nLogin cancelled.\n";
        // 130 is the shell's 128 + SIGINT, the same status the cancelled outcome sets, so either
        // handler gives the same exit status.
        status = 130;
        loop.quit();
    });
    QObject::connect(&flow, &api::DeviceLoginFlow::finished, &loop, [&](api::DeviceLoginFlow::Outcome outcome) {
        switch (outcome) {
        case api::DeviceLoginFlow::Outcome::success:
            // Only the key's prefix is printed; value_or("") keeps an absent key from being
            // dereferenced.
            std::cout << "Signed in (key " << credentials::keyPrefixForLog(context.client.apiKey().value_or("")) << "...)."
                      << std::endl;
            status = 0;
            break;
        case api::DeviceLoginFlow::Outcome::timeout:
            status = commandFailure("the sign-in was not approved in time; run `quorral login` again");
            break;
        case api::DeviceLoginFlow::Outcome::error:
            status = commandFailure("sign-in failed: " + describeServiceFailure(flow.failure(), serviceName(context.client)));
            break;
        // No message here: when Ctrl-C caused the cancellation, the signal handler has already
        // printed one.
        case api::DeviceLoginFlow::Outcome::cancelled:
            status = 130;
            break;
        }
        loop.quit();
    });
    // Both handlers are connected before the flow starts, and exec returns only after one of them
    // calls quit.
    flow.start();
    loop.exec();
    return status;
}

int runLogout(const std::vector<std::string> &args, const std::string &home)
{
    if (!args.empty())
        return usageError("logout", "takes no arguments");
    ServiceContext context(home);
    // Runs whether or not a key was stored, so signing out twice still prints "Signed out."
    context.client.clearApiKey();
    // Removes the rules files installed under home together with the key.
    integrations::RulesFileManager::removeAll(home);
    std::cout << "Signed out." << std::endl;
    return 0;
}

int runStatus(const std::vector<std::string> &args, const std::string &home)
{
    if (!args.empty())
        return usageError("status", "takes no arguments");
    ServiceContext context(home);
    if (!context.client.hasValidKey())
        return commandFailure("not signed in; run `quorral login` to sign in to " + serviceName(context.client));
    try {
        // The profile and the statistics are awaited one after the other; a throw from either
        // lands in the catch below.
        const auto profile = async::waitFor(context.client.getProfile());
        const auto stats = async::waitFor(context.client.getStats());
        // The names and labels are the service's text, shown escaped.
        std::ostringstream out;
        out << "Signed in as " << profile.displayName;
        if (profile.qoId)
            out << " (" << *profile.qoId << ")";
        out << ", plan " << profile.plan << "\n";
        out << "Level " << profile.level << " · " << profile.levelLabel << " · " << profile.xp << " XP";
        // The max-level note takes precedence: with xpNextLevel 500 and not at max level, the line
        // ends "(next level at 500)".
        if (profile.isMaxLevel)
            out << " (max level)";
        else if (profile.xpNextLevel)
            out << " (next level at " << *profile.xpNextLevel << ")";
        out << "\nMemories: " << stats.totalMemories << " · conversations: " << stats.totalConversations
            << " · uploads: " << stats.ingestCalls << "\n";
        if (stats.today)
            out << "Today: " << stats.today->newMemories << " new memories, " << stats.today->ingests << " uploads, "
                << stats.today->recalls << " recalls\n";
        const auto &state = context.root.syncState();
        // Omitted when this machine has never recorded a sync.
        if (const auto last = state.lastSyncAt())
            out << "Last sync from this machine: " << localTime(*last) << "\n";
        out << "Service: " << serviceName(context.client) << "\n";
        printUnsentFiles(out, home);
        std::cout << text::escapeForTerminal(out.view()) << std::flush;
    } catch (const std::exception &error) {
        return commandFailure("cannot read the account: " + describeServiceFailure(error, serviceName(context.client)));
    }
    return 0;
}

// Text source by arguments: none or a lone "-" reads standard input; `remember -- -x y` saves "-x
// y"; `remember -x` is rejected; `remember - foo` is also rejected, since "-" is then not alone
// and starts with "-".
int runRemember(const std::vector<std::string> &args, const std::string &home)
{
    std::string text;
    if (args.empty() || (args.size() == 1 && args.front() == "-")) {
        // The prompt appears only on a terminal and goes to standard error, so piped input runs
        // silently.
        if (::isatty(STDIN_FILENO) == 1)
            std::cerr << "Type the memory, then Ctrl-D on a line of its own:\n";
        std::ostringstream input;
        // Reads to end of file and keeps every newline of the text.
        input << std::cin.rdbuf();
        text = input.str();
    } else if (args.front() == "--") {
        text = joined(args.begin() + 1, args.end());
    } else if (args.front().starts_with("-")) {
        return usageError("remember", "'" + args.front() + "' is not an option; put -- before a text that starts with -");
    } else {
        text = joined(args.begin(), args.end());
    }
    // Blank or whitespace-only text, including a bare `remember --`, is refused before any context
    // or service call.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return usageError("remember", "needs the TEXT to remember (as arguments, or on standard input)");
    ServiceContext context(home);
    // The key is checked only after the text is read, so a missing sign-in is reported after the
    // user has typed.
    if (!context.client.hasValidKey())
        return commandFailure("not signed in; run `quorral login` first");
    try {
        async::waitFor(context.client.saveMemory(text));
    } catch (const std::exception &error) {
        return commandFailure("the memory was not saved: " + describeServiceFailure(error, serviceName(context.client)));
    }
    std::cout << "Remembered." << std::endl;
    return 0;
}

int runSync(const std::vector<std::string> &args, const std::string &home)
{
    // --dry-run counts only when alone: `sync --dry-run x` falls through to the check below and
    // reports "unexpected '--dry-run'".
    if (args.size() == 1 && args.front() == "--dry-run")
        return previewSync(home);
    if (!args.empty())
        return usageError("sync", "unexpected '" + args.front() + "'");
    ServiceContext context(home);
    if (!context.client.hasValidKey())
        return commandFailure("not signed in; run `quorral login` first");
    // The lock is held until the function returns, covering the scan, the upload and the saving of
    // the unsent list.
    sync::SyncLock lock(home);
    if (!lock.tryLock()) {
        const auto holder = lock.holder();
        return commandFailure("another Quorral process is syncing this home ("
                       + (holder ? sync::describe(*holder).toStdString() : std::string("holder unknown"))
                       + "); it uploads changes as they happen. Stop it to sync by hand.");
    }
    // Unlike the dry run, this uses the root's real tracker, so what is sent is recorded.
    auto &tracker = context.root.tracker();
    auto scanners = sync::manualSyncScanners(scan::makeAllScanners(context.root.toolLocations(), tracker));
    auto progress = ProgressLine::forStandardError();
    const auto result = async::waitFor(sync::syncLocalMemories(
        std::move(scanners), tracker, context.client, context.root.syncState(),
        [&progress](const std::string &name) { progress.show("Scanning " + name + "…"); }));
    progress.clear();
    // Flushed before the report is printed, so what the sync recorded is kept even if printing
    // fails.
    context.root.flush();
    // Failing to save the list is only a warning and leaves the exit status as the upload result
    // sets it.
    if (const auto error = sync::saveUnsentFiles(home, result.pathsSent, result.unsent))
        std::cerr << "quorral: cannot keep the list of unsent files: " << error->message() << "\n";
    // The result's message is the tray's; the command line says it from the numbers.
    std::cout << "Scanned " << result.tools << (result.tools == 1 ? " tool" : " tools") << ": ";
    // With 3 files uploaded, for example, the line reads "3 files uploaded, about N new
    // conversations."
    if (result.filesUploaded == 0)
        std::cout << "nothing new uploaded.\n";
    else
        std::cout << result.filesUploaded << (result.filesUploaded == 1 ? " file" : " files") << " uploaded, about "
                  << result.conversations << " new conversations.\n";
    std::cout.flush();
    // Any file left unsent makes the exit status 1. For example, 5 unsent of 40 found, 2 of them
    // refused, is reported as 3 failed and 2 refused.
    if (!result.unsent.empty()) {
        const auto refused = static_cast<std::size_t>(std::count_if(
            result.unsent.begin(), result.unsent.end(),
            [](const sync::UnsentFile &file) { return file.status == api::UploadStatus::refused; }));
        std::cerr << "quorral: " << result.unsent.size() << " of " << result.filesFound << " files were not uploaded to "
                  << serviceName(context.client) << " (" << result.unsent.size() - refused
                  << " failed and are sent again by the next sync, " << refused
                  << " refused as too large); `quorral status` lists them\n";
        return 1;
    }
    return 0;
}

int runDashboard(const std::vector<std::string> &args, const std::string &home)
{
    if (!args.empty())
        return usageError("dashboard", "takes no arguments");
    ServiceContext context(home);
    if (!context.client.hasValidKey())
        return commandFailure("not signed in; run `quorral login` first");
    QUrl link;
    try {
        // The link is fetched before the opener is tried, so a failed request never starts a
        // browser.
        link = async::waitFor(context.client.getMagicLoginURL());
    } catch (const std::exception &error) {
        return commandFailure("cannot get a sign-in link for the dashboard: " + describeServiceFailure(error, serviceName(context.client)));
    }
    // Falls back to printing the link when there is no desktop or xdg-open could not start.
    if (openInDesktopBrowser(link)) {
        std::cout << "Opened the dashboard in your browser." << std::endl;
        return 0;
    }
    // The link signs the browser in once, within five minutes.
    std::cout << "Open this page to see your memories (it signs you in once, within 5 minutes): "
              << link.toString().toStdString() << std::endl;
    return 0;
}

int runDaemon(const std::vector<std::string> &args, const std::string &home)
{
    watch::DirectoryWatcherOptions options;
    // Only --max-watches N is accepted, and a repeat keeps the last value; a missing or
    // non-numeric value is a usage error.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--max-watches") {
            if (i + 1 >= args.size())
                return usageError("daemon", "--max-watches needs a number");
            try {
                options.maxWatches = std::stoi(args[++i]);
            } catch (const std::exception &) {
                return usageError("daemon", "--max-watches needs a number");
            }
        } else {
            return usageError("daemon", "unexpected '" + args[i] + "'");
        }
    }
    ServiceContext context(home);
    auto &tracker = context.root.tracker();
    auto &watcher = context.root.makeWatcher(options);
    // Runs after each sync: the root is flushed every time, but the unsent list is rewritten only
    // when something was sent, so a quiet sync keeps the previous list.
    QObject::connect(&watcher, &watch::FileWatcher::syncFinished, [&context, &home](const watch::SyncReport &report) {
        context.root.flush();
        if (!report.sent.empty()) {
            if (const auto error = sync::saveUnsentFiles(home, report.sent, report.unsent))
                std::cerr << "quorral: cannot keep the list of unsent files: " << error->message() << "\n";
        }
        // Syncs with nothing new print no line, which keeps the daemon's output to real activity.
        if (report.outcome == watch::SyncReport::Outcome::nothingNew)
            return;
        std::cout << localTime(std::chrono::system_clock::now()) << " " << text::escapeForTerminal(watch::describe(report))
                  << std::endl;
    });
    async::SignalPipe stop({SIGINT, SIGTERM});
    // Stops the watchers before the loop ends; the root is flushed once more after exec returns.
    QObject::connect(&stop, &async::SignalPipe::received, &context.app, [&](int) {
        watcher.stopAll();
        std::cout << "Stopped." << std::endl;
        QCoreApplication::quit();
    });
    // Only the holder of the sync lock watches; otherwise this one waits for its turn.
    sync::SyncLock lock(home);
    // While another process holds the lock, this timer tries again every 2 seconds.
    QTimer retry;
    // Can be reached from either branch below and runs only once the lock is held.
    const auto start = [&] {
        watcher.startWatching();
        int present = 0;
        for (const auto &target : watcher.targets()) {
            std::error_code error;
            // The error_code overload counts a missing or unreadable folder as absent instead of
            // throwing.
            present += std::filesystem::is_directory(target.path, error) ? 1 : 0;
        }
        std::cout << "Watching " << present << " of " << watcher.targets().size()
                  << " tool folders, and the others as they appear (" << watcher.directories().watchCount()
                  << " watches); syncing to " << serviceName(context.client)
                  << "; a full check runs now and every 30 minutes." << std::endl;
        // Watching goes on without a key; only the syncs are skipped.
        if (!context.client.hasValidKey())
            std::cout << "Not signed in yet: syncs are skipped until `quorral login`." << std::endl;
        // Prunes tracker entries for files that are gone before the first full check compares
        // against them.
        tracker.pruneMissing();
        // What changed while nothing watched is sent now, not at the first periodic check.
        watcher.runFullCheck();
    };
    if (lock.tryLock()) {
        start();
    } else {
        const auto holder = lock.holder();
        std::cout << "Another Quorral process is syncing this home ("
                  << (holder ? sync::describe(*holder).toStdString() : std::string("holder unknown"))
                  << "); this one starts watching when it stops." << std::endl;
        retry.setInterval(std::chrono::seconds(2));
        QObject::connect(&retry, &QTimer::timeout, [&] {
            if (!lock.tryLock())
                return;
            // The timer is stopped before start runs, so a later tick cannot start the watchers a
            // second time.
            retry.stop();
            start();
        });
        retry.start();
    }
    // Blocks until the stop handler calls quit.
    QCoreApplication::exec();
    context.root.flush();
    return 0;
}

} // namespace quorral::cli
