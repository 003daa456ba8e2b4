/*
 * Turns the command line into either a launch of the tray application or a run of one command.
 * With no arguments, or with a lone "--quick-input" or "browse", it checks for a graphical session
 * and a usable service configuration, then hands the original argv to the application with the
 * matching launch request. Otherwise the first argument names the command and the remaining
 * arguments go to its handler along with the home directory. Help and version answers come before
 * the configuration check, so they work without one. A missing graphical session exits 1 and a
 * configuration error exits 2.
 */
#include "Application.h"
#include "api/Config.h"
#include "cli/ScanCommand.h"
#include "cli/ServiceCommands.h"
#include "cli/ConversationsCommand.h"
#include "cli/IntegrationCommands.h"
#include "cli/MemoriesCommand.h"
#include "cli/PrivacyCommands.h"
#include "cli/Usage.h"
#include "platform/HomeDirectory.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    // The native-messaging host never gets here: the Qt-free launcher serves it.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Both launch modes match only when the word is the sole argument; "--quick-input x" falls
    // through to the command lookup and is rejected there.
    const bool quickInput = args.size() == 1 && args[0] == "--quick-input";
    const bool browse = args.size() == 1 && args[0] == "browse";
    if (args.empty() || quickInput || browse) {
        if (!quorral::platform::hasGraphicalSession()) {
            std::cerr << "quorral: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set), so the tray "
                         "application cannot start. Everything it does is also a command:\n"
                      << quorral::cli::usageText();
            return 1;
        }
        try {
            // The result is discarded; the call only reports a bad configuration on stderr with
            // exit 2 before any window opens.
            quorral::api::Config::fromEnvironment();
        } catch (const quorral::api::ConfigError &error) {
            std::cerr << "quorral: " << error.what() << "\n";
            return 2;
        }
        using quorral::app::LaunchRequest;
        // The untrimmed argc and argv are passed on, not the args vector.
        return quorral::app::runApplication(argc, argv, quorral::platform::homeDirectory(),
                                            quickInput ? LaunchRequest::quickInput
                                            : browse   ? LaunchRequest::browse
                                                       : LaunchRequest::showPanel);
    }
    const std::string command = args.front();
    // Handlers see only the arguments after the command name.
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << quorral::cli::usageText();
        return 0;
    }
    if (command == "--version" || command == "-V") {
        std::cout << "quorral " << quorral::cli::programVersion() << "\n";
        return 0;
    }
    // An unknown name is rejected before the help check, so "foo --help" is a usage error rather
    // than help.
    const auto *usage = quorral::cli::findCommandUsage(command);
    if (usage == nullptr)
        return quorral::cli::usageError("unknown command '" + command + "'");
    // A command's own help is printed before the configuration check below, so it works with a
    // broken service address.
    if (quorral::cli::wantsHelp(args)) {
        std::cout << quorral::cli::commandUsageText(*usage);
        return 0;
    }
    // A service address that cannot be used stops the commands that talk to the service;
    // the ones that only read local logs run without it.
    if (command != "scan" && command != "conversations" && command != "unconfigure" && command != "exclude"
        && command != "config") {
        // Reached for every known command except the five named above, which then run even when
        // the configuration cannot be read.
        try {
            quorral::api::Config::fromEnvironment();
        } catch (const quorral::api::ConfigError &error) {
            std::cerr << "quorral: " << error.what() << "\n";
            return 2;
        }
    }
    const std::string home = quorral::platform::homeDirectory();
    if (command == "scan")
        return quorral::cli::runScanCommand(args, home);
    if (command == "login")
        return quorral::cli::runLogin(args, home);
    if (command == "logout")
        return quorral::cli::runLogout(args, home);
    if (command == "status")
        return quorral::cli::runStatus(args, home);
    if (command == "remember")
        return quorral::cli::runRemember(args, home);
    if (command == "sync")
        return quorral::cli::runSync(args, home);
    if (command == "memories")
        return quorral::cli::runMemoriesCommand(args, home);
    if (command == "dashboard")
        return quorral::cli::runDashboard(args, home);
    if (command == "daemon")
        return quorral::cli::runDaemon(args, home);
    if (command == "conversations")
        return quorral::cli::runConversationsCommand(args, home);
    if (command == "configure")
        return quorral::cli::runConfigure(args, home);
    if (command == "unconfigure")
        return quorral::cli::runUnconfigure(args, home);
    if (command == "exclude")
        return quorral::cli::runExcludeCommand(args, home);
    if (command == "config")
        return quorral::cli::runConfigCommand(args, home);
    // A bare "browse" launched the tray above, so reaching here means it came with arguments.
    if (command == "browse")
        return quorral::cli::usageError("browse", "takes no arguments");
    // Catches a name that has a usage entry but no handler in the chain above.
    return quorral::cli::usageError("unknown command '" + command + "'");
}
