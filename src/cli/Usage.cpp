/*
 * Keeps one table of commands, each with its argument form, summary, options and subcommands, and
 * builds every help output from it: the general usage, one command's usage, a roff manual page and
 * a bash completion script. Each output walks table() in the same order, so an entry added there
 * shows up in all four. synopsis() gives the one-line form shared by command usage and the manual
 * page, and roff() escapes text for the page. The two usageError overloads print to standard error
 * and return usageExitStatus. The version shown comes from QUORRAL_VERSION at build time.
 */
#include "cli/Usage.h"

#include <algorithm>
#include <iostream>

#ifndef QUORRAL_VERSION
// Builds that do not define the macro report 0.0.0.
#define QUORRAL_VERSION "0.0.0"
#endif

namespace quorral::cli {
namespace {

// Built once on first use as a function-local static, so the spans and pointers handed out below
// stay valid for the rest of the program; entry order is the order of every listing.
const std::vector<CommandUsage> &table()
{
    static const std::vector<CommandUsage> commands{
        {"scan", "", "show what a full scan of your AI tools would find",
         {{"--json", "", "print the result as JSON"},
          {"--show", "PATH", "print the transcript that would be uploaded for one log file"}},
         {}},
        {"login", "", "sign in to the memory service in the browser", {}, {}},
        {"logout", "", "forget the stored key", {}, {}},
        {"status", "", "the account, its statistics, the last sync and the files it could not upload", {}, {}},
        {"remember", "[TEXT... | -]",
         "save one memory (TEXT, or standard input when it is - or left out; -- before a text starting with -)",
         {},
         {}},
        {"sync", "", "upload what is new in your AI tools",
         {{"--dry-run", "", "list what would be sent, send and record nothing"}},
         {}},
        {"memories", "list | search TEXT... | forget ID | forget --source TOOL --file PATH | export",
         "the memories stored in the service: list them (newest first), search them, forget one or a whole file, "
         "export them",
         {{"--source", "TOOL", "only the memories from this tool (claude-code, cursor, manual, …)"},
          {"--file", "PATH", "only the memories from this file of the tool"},
          {"--search", "TEXT", "with list or export: only memories whose text or file name contains TEXT"},
          {"--page", "N", "with list or search: show page N (default 1)"},
          {"--per-page", "N", "with list or search: N memories a page, up to 200 (default 50)"},
          {"--json", "", "with list or search: print the page as JSON"},
          {"--format", "FORMAT", "with export: jsonl (one JSON object a line, the default) or markdown"},
          {"--output", "FILE", "with export: write to FILE (readable by you alone) instead of standard output"}},
         {"list", "search", "forget", "export"}},
        {"dashboard", "", "open the web dashboard in the browser, signed in (prints the link without a desktop)", {}, {}},
        {"daemon", "", "keep syncing in the background until stopped",
         {{"--max-watches", "N", "use at most N inotify watches"}},
         {}},
        {"conversations", "[show ID [--markdown]]",
         "list your local conversations, newest first; `show ID` prints one (--markdown as Markdown)",
         {{"--source", "TOOLS", "only these tools, comma-separated (claude-code, cursor, openclaw, codex, gemini-cli)"},
          {"--time", "WHEN", "today, thisWeek, thisMonth or all"},
          {"--search", "TEXT", "only conversations whose text contains TEXT (any case)"},
          {"--project", "TEXT", "only conversations whose project folder contains TEXT"},
          {"--limit", "N", "show at most N (default: one screen on a terminal, all otherwise; 0 for all)"},
          {"--json", "", "print the list as JSON"},
          {"--markdown", "", "with show: print the conversation as Markdown"}},
         {"show"}},
        {"browse", "", "open the conversation browser (in the running application, else starting it)", {}, {}},
        {"exclude", "add RULE... | remove RULE... | list",
         "keep files out of every upload: a path, a glob (~ allowed) or tool:ID (ids as in `scan --json`)",
         {},
         {"add", "remove", "list"}},
        {"config", "redact [on|off]", "whether secrets are replaced by [redacted:KIND] before upload (on by default)",
         {},
         {"redact"}},
        {"configure", "", "connect your AI tools and browsers to the memory service", {}, {}},
        {"unconfigure", "", "take out what configure put in: MCP entries, rules blocks, host manifests", {}, {}},
    };
    return commands;
}

// Each option becomes a bracketed part placed before the argument form: sync gives "quorral sync
// [--dry-run]" and daemon gives "quorral daemon [--max-watches N]". --markdown is skipped because
// the argument form "[show ID [--markdown]]" already contains it.
std::string synopsis(const CommandUsage &command)
{
    std::string line = "quorral " + std::string(command.name);
    for (const auto &option : command.options) {
        if (option.flag == "--markdown")
            continue; // part of the `show` form
        line += " [" + std::string(option.flag) + (option.argument.empty() ? "" : " " + std::string(option.argument)) + "]";
    }
    if (!command.arguments.empty())
        line += " " + std::string(command.arguments);
    return line;
}

// Roff takes a backslash as an escape, a leading dot or quote as a request and "-" as a hyphen.
std::string roff(std::string_view text)
{
    std::string out;
    if (!text.empty() && (text.front() == '.' || text.front() == '\''))
        out += "\\&";
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

} // namespace

// A view over the static table; it copies nothing.
std::span<const CommandUsage> commandUsages()
{
    return table();
}

// A linear search by exact name; an unknown name gives nullptr, and a hit points into the static
// table.
const CommandUsage *findCommandUsage(std::string_view name)
{
    const auto &commands = table();
    const auto it = std::find_if(commands.begin(), commands.end(), [&](const auto &c) { return c.name == name; });
    return it == commands.end() ? nullptr : &*it;
}

std::string_view programVersion()
{
    return QUORRAL_VERSION;
}

// Command names are padded to column 15: "status" (6 characters) gets 9 spaces, and a name of 15
// or more gets a single space.
std::string usageText()
{
    std::string text = "usage: quorral                  start the tray application (needs a graphical session)\n"
                       "       quorral --quick-input    open the running application's quick input\n"
                       "       quorral COMMAND [OPTIONS]\n\ncommands:\n";
    for (const auto &command : table()) {
        std::string name(command.name);
        text += "  " + name + std::string(name.size() < 15 ? 15 - name.size() : 1, ' ') + std::string(command.summary) + "\n";
    }
    text += "\n  quorral COMMAND --help   options of one command\n"
            "  quorral --version        the program's version\n";
    return text;
}

// Flags with their argument are padded to column 18, and the fixed --help line is spaced to the
// same column. The options header appears only for commands that have options, but the --help line
// is always added.
std::string commandUsageText(const CommandUsage &command)
{
    std::string text = "usage: " + synopsis(command) + "\n\n" + std::string(command.summary) + "\n";
    if (!command.options.empty()) {
        text += "\noptions:\n";
        for (const auto &option : command.options) {
            std::string flag(option.flag);
            if (!option.argument.empty())
                flag += " " + std::string(option.argument);
            text += "  " + flag + std::string(flag.size() < 18 ? 18 - flag.size() : 1, ' ') + std::string(option.help) + "\n";
        }
    }
    text += "  --help            this text\n";
    return text;
}

// Scanning stops at "--", so `remember -- --help` saves "--help" as text instead of showing help;
// "-h" anywhere before it counts.
bool wantsHelp(const std::vector<std::string> &args)
{
    for (const auto &arg : args) {
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

// Shows the general usage because there is no command to describe.
int usageError(std::string_view problem)
{
    std::cerr << "quorral: " << problem << "\n" << usageText();
    return usageExitStatus;
}

// An unknown command name falls back to the general usage, so a mistyped command still gets a
// useful text.
int usageError(std::string_view command, std::string_view problem)
{
    const auto *usage = findCommandUsage(command);
    if (usage == nullptr)
        return usageError(problem);
    std::cerr << "quorral " << command << ": " << problem << "\n" << commandUsageText(*usage);
    return usageExitStatus;
}

std::string manualPage()
{
    // The date field of .TH is left empty, and the version goes in the footer.
    std::string page = ".TH QUORRAL 1 \"\" \"quorral " + std::string(programVersion()) + "\" \"User Commands\"\n";
    page += ".SH NAME\nquorral \\- sync the conversations of your AI tools to your memory service\n";
    page += ".SH SYNOPSIS\n";
    // Each synopsis goes on its own line through .br, escaped the same way as in the command
    // sections.
    for (const auto &command : table())
        page += ".br\n.B " + roff(synopsis(command)) + "\n";
    page += ".br\n.B quorral \\-\\-version\n";
    page += ".SH COMMANDS\n";
    for (const auto &command : table()) {
        page += ".TP\n.B " + roff(synopsis(command)) + "\n" + roff(command.summary) + "\n";
        for (const auto &option : command.options) {
            // Each option is an indented .TP item under its command, its argument set in italics
            // and the font reset with \fR.
            page += ".RS\n.TP\n.B " + roff(option.flag);
            if (!option.argument.empty())
                page += " \\fI" + roff(option.argument) + "\\fR";
            page += "\n" + roff(option.help) + "\n.RE\n";
        }
    }
    page += ".SH \"EXIT STATUS\"\n0 on success, 1 when the command fails (it says why on standard error), "
            "2 when the command line is not understood.\n";
    page += ".SH ENVIRONMENT\n.TP\n.B QUORRAL_API_URL\nthe memory service's API base URL (used by the commands that talk to it)\n";
    page += ".SH FILES\n.TP\n.I ~/.quorral/credentials\nthe stored key\n";
    page += ".TP\n.I ~/.quorral/exclude\nthe exclude rules, one a line: a glob matched against the absolute path of a log "
            "or file (~ for the home folder; * and ? within a folder, ** across folders; a folder covers what is "
            "below it), or tool:ID; lines starting with # are comments\n";
    page += ".TP\n.I .quorral\\-ignore\nin a project's working folder: the logs of its sessions are never uploaded\n";
    return page;
}

// Words typed in first position complete to the command names plus --help and --version. After
// that, the previous word can pick values or files, and otherwise the command's own flags and
// subcommands from the table apply.
std::string bashCompletion()
{
    std::string commands;
    // Space-separated names in table order, placed inside the single-quoted compgen word list.
    for (const auto &command : table())
        commands += (commands.empty() ? "" : " ") + std::string(command.name);
    std::string script = "# bash completion for quorral\n"
                         "_quorral()\n{\n"
                         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                         "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
                         "        COMPREPLY=($(compgen -W '" + commands + " --help --version' -- \"$cur\"))\n"
                         "        return\n"
                         "    fi\n"
                         "    case $prev in\n"
                         "        --show) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
                         "        --source) COMPREPLY=($(compgen -W 'claude-code cursor openclaw' -- \"$cur\")); return ;;\n"
                         "        --time) COMPREPLY=($(compgen -W 'today thisWeek thisMonth all' -- \"$cur\")); return ;;\n"
                         "        --max-watches|--limit|--search|--project|--page|--per-page|--file) return ;;\n"
                         "        --format) COMPREPLY=($(compgen -W 'jsonl markdown' -- \"$cur\")); return ;;\n"
                         "        --output) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
                         "        add|remove) [[ ${COMP_WORDS[1]} == exclude ]] && COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
                         "        redact) COMPREPLY=($(compgen -W 'on off' -- \"$cur\")); return ;;\n"
                         "    esac\n"
                         "    local words\n"
                         "    case ${COMP_WORDS[1]} in\n";
    // Gives each command one case arm of --help, its flags and its subcommands; sync, for example,
    // gets words='--help --dry-run'.
    for (const auto &command : table()) {
        std::string words = "--help";
        for (const auto &option : command.options)
            words += " " + std::string(option.flag);
        for (const auto &sub : command.subcommands)
            words += " " + std::string(sub);
        script += "        " + std::string(command.name) + ") words='" + words + "' ;;\n";
    }
    // Commands not in the table return without completing anything.
    script += "        *) return ;;\n"
              "    esac\n"
              "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
              "}\n"
              "complete -F _quorral quorral\n";
    return script;
}

} // namespace quorral::cli
