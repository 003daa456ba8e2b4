/*
 * Runs the scan command, which reports what a sync would pick up from local tool logs.
 * runScanCommand parses --json and --show and creates the QCoreApplication that the Qt-based
 * scanning needs. It then calls runFullScan, which runs all platform scanners through a
 * ScanCoordinator and prints a per-tool table or JSON, or showOneFile, which prints one file's
 * prepared content. Both build an in-memory defaults store carrying only the user's redaction
 * choice, with a ScanTracker over it that supplies per-tool excluded counts and can be restricted
 * to one path.
 */
#include "cli/ScanCommand.h"

#include "cli/HumanBytes.h"
#include "cli/ProgressLine.h"
#include "cli/Usage.h"
#include "platform/ToolLocations.h"
#include "privacy/ExcludeRules.h"
#include "privacy/PrivacySettings.h"
#include "scan/PlatformScanners.h"
#include "scan/ProjectOptOut.h"
#include "scan/ScanCoordinator.h"
#include "settings/MemoryDefaultsStore.h"
#include "settings/QSettingsDefaultsStore.h"
#include "text/TerminalText.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <numeric>

namespace quorral::cli {
namespace {

// showPath is set by --show and cannot be combined with json.
struct ScanOptions {
    bool json = false;
    std::optional<std::string> showPath;
};

// One output row per tool. excluded comes from the tracker; the other counts are summed from the
// scanned files.
struct ToolRow {
    std::string id;
    std::string name;
    bool detected = false;
    std::size_t records = 0;
    std::int64_t messages = 0;
    std::uint64_t bytes = 0;
    std::int64_t redacted = 0;
    std::int64_t excluded = 0;
};

// A tool counts as detected only when its status is Found. records is the number of files, and
// bytes is the size of their prepared content, not of the logs on disk.
ToolRow summarise(const scan::PlatformScanResult &result, std::int64_t excluded)
{
    ToolRow row{result.id, result.name};
    row.detected = std::holds_alternative<scan::ScanStatus::Found>(result.status.state);
    row.records = result.files.size();
    row.excluded = excluded;
    for (const auto &file : result.files) {
        row.messages += file.messageCount;
        row.bytes += file.content.size();
        row.redacted += file.redactedValues;
    }
    return row;
}

// The scan's own store is never written to disk; it only takes the user's privacy choice,
// so that what is shown is what a sync would send.
void takePrivacyChoice(settings::MemoryDefaultsStore &scratch)
{
    // The user's persisted settings are only read here, to copy the redaction choice.
    const settings::QSettingsDefaultsStore user;
    privacy::setRedactionEnabled(scratch, privacy::redactionEnabled(user));
}

void printTable(const std::vector<ToolRow> &rows)
{
    // The column widths here must match the row and total lines below, or the table misaligns.
    std::cout << std::left << std::setw(16) << "TOOL" << std::setw(10) << "DETECTED" << std::right << std::setw(9)
              << "RECORDS" << std::setw(10) << "MESSAGES" << std::setw(12) << "BYTES" << std::setw(10) << "REDACTED"
              << std::setw(10) << "EXCLUDED" << "\n";
    // Only the label is set; the counts start at zero and are summed in the loop.
    ToolRow total{"", "Total"};
    for (const auto &row : rows) {
        std::cout << std::left << std::setw(16) << row.name << std::setw(10) << (row.detected ? "yes" : "no")
                  << std::right << std::setw(9) << row.records << std::setw(10) << row.messages << std::setw(12)
                  << humanBytes(row.bytes) << std::setw(10) << row.redacted << std::setw(10) << row.excluded << "\n";
        total.records += row.records;
        total.messages += row.messages;
        total.bytes += row.bytes;
        total.redacted += row.redacted;
        total.excluded += row.excluded;
    }
    // The label width of 26 spans the TOOL and DETECTED columns (16 + 10), so the totals line up
    // under the rows.
    std::cout << std::left << std::setw(26) << "Total" << std::right << std::setw(9) << total.records << std::setw(10)
              << total.messages << std::setw(12) << humanBytes(total.bytes) << std::setw(10) << total.redacted
              << std::setw(10) << total.excluded << "\n";
}

void printJson(const std::vector<ToolRow> &rows)
{
    nlohmann::json tools = nlohmann::json::array();
    for (const auto &row : rows) {
        tools.push_back({{"id", row.id},
                         {"name", row.name},
                         {"detected", row.detected},
                         {"records", row.records},
                         {"messages", row.messages},
                         {"bytes", row.bytes},
                         {"redacted", row.redacted},
                         {"excluded", row.excluded}});
    }
    std::cout << nlohmann::json{{"tools", tools}}.dump(2) << "\n";
}

int runFullScan(const ScanOptions &options, const std::string &home)
{
    // The tracker refers to the store, and the scanners and coordinator refer to the tracker, so
    // they are declared in this order.
    settings::MemoryDefaultsStore store;
    takePrivacyChoice(store);
    scan::ScanTracker tracker(store);
    scan::ScanCoordinator coordinator(scan::makeAllScanners(platform::ToolLocations::forThisPlatform(home), tracker),
                                      tracker);
    auto progress = ProgressLine::forStandardError();
    std::string shown;
    // The progress line is redrawn only when a scanning tool's name differs from the last one
    // shown, so repeated signals for the same tool do not repaint.
    QObject::connect(&coordinator, &scan::ScanCoordinator::resultsChanged, [&] {
        for (const auto &row : coordinator.results()) {
            if (std::holds_alternative<scan::ScanStatus::Scanning>(row.status.state) && row.name != shown) {
                shown = row.name;
                progress.show("Scanning " + row.name + "…");
            }
        }
    });
    // Runs the Qt event loop until the scan task finishes, which needs the QCoreApplication made
    // in runScanCommand.
    QCoro::waitFor(coordinator.startScan());
    progress.clear();

    // Indexing with [] yields 0 for a tool id that has no exclusions.
    auto excluded = tracker.takeExcludedCounts();
    std::vector<ToolRow> rows;
    for (const auto &result : coordinator.results())
        rows.push_back(summarise(result, excluded[result.id]));
    if (options.json)
        printJson(rows);
    else
        printTable(rows);
    return 0;
}

int showOneFile(const std::string &requested, const std::string &home)
{
    // The path is made absolute and normalised because matching below is plain string equality
    // with the scanners' paths.
    const std::string path = std::filesystem::absolute(requested).lexically_normal().string();
    settings::MemoryDefaultsStore store;
    takePrivacyChoice(store);
    scan::ScanTracker tracker(store);
    // The restriction is applied before the scanners are built from this tracker.
    tracker.restrictClaimsTo(path);
    for (const auto &scanner : scan::makeAllScanners(platform::ToolLocations::forThisPlatform(home), tracker)) {
        if (!scanner->detect())
            continue;
        // Each detected tool is fully scanned, and the first file whose path matches wins. The
        // header goes to standard error and the content to standard output, so the content can be
        // redirected alone.
        for (const auto &file : scanner->scan()) {
            if (file.path != path)
                continue;
            // The tag and the transcript come from the log: escaped, so it cannot drive the terminal.
            std::cerr << scanner->name() << " · " << file.memoryTypeHint.value_or("no type")
                      << (file.contextTag ? " · tag " + text::escapeForTerminal(*file.contextTag) : std::string())
                      << " · " << file.messageCount << (file.messageCount == 1 ? " record" : " messages")
                      << (file.redactedValues > 0 ? " · " + std::to_string(file.redactedValues) + " redacted"
                                                  : std::string())
                      << "\n";
            std::cout << text::escapeForTerminal(file.content);
            return 0;
        }
    }
    // When no scanner produced the file, the exclude rules and the project opt-out choose which
    // explanation to give; both cases return 1.
    scan::ProjectOptOut projects;
    if (!privacy::ExcludeRules::load(home).excludesPath(path) && !projects.excludes(path)) {
        std::cerr << "quorral: nothing would be uploaded for " << text::escapeForTerminal(path)
                  << " (not a file any tool scanner reads, its tool is excluded, or nothing usable in it)\n";
    } else {
        std::cerr << "quorral: nothing would be uploaded for " << text::escapeForTerminal(path)
                  << ": it is excluded (see `quorral exclude list`, or a .quorral-ignore file in its project)\n";
    }
    return 1;
}

} // namespace

int runScanCommand(const std::vector<std::string> &args, const std::string &home)
{
    ScanOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto &arg = args[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--show") {
            // The next argument is taken as the path even if it begins with '-'.
            if (i + 1 >= args.size())
                return usageError("scan", "--show needs a PATH");
            options.showPath = args[++i];
        } else {
            return usageError("scan", "unexpected '" + arg + "'");
        }
    }
    if (options.showPath && options.json)
        return usageError("scan", "--show and --json cannot be combined");

    // QCoreApplication keeps references to argc and argv, so they are locals living as long as
    // app, with a writable name and a null-terminated argv.
    int argc = 1;
    char name[] = "quorral";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    if (options.showPath)
        return showOneFile(*options.showPath, home);
    return runFullScan(options, home);
}

} // namespace quorral::cli
