/*
 * Checks that text taken from logs or from service error bodies reaches the terminal with its
 * control characters escaped, and that progress output overwrites itself when standard error is a
 * terminal. run() starts the executable with HOME, a cache directory, UTC and an empty DISPLAY
 * fixed; isInert scans output for bytes a terminal would act on; the log-line builder embeds
 * hostile text in both the message and the working directory. runWithTerminalErrors forks the
 * executable itself, with standard error on a pseudo-terminal and standard output on a pipe, and
 * drains both with poll until each side closes.
 */
#include "Subprocess.h"
#include "TempHome.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using quorral::test::Subprocess;
using quorral::test::TempHome;
using testing::HasSubstr;
using testing::Not;

namespace {

// Retitles the window, writes the clipboard (OSC 52) and clears the screen through a C1 CSI.
const std::string hostile = "\x1b]0;owned\x07 \x1b]52;c;cm0gLXJmIH4K\x1b\\ \xC2\x9B" "2J\r";

struct Run {
    int status;
    std::string out, err;
};

// std::map::insert leaves keys that are already present untouched, so a caller's environment
// overrides these defaults. TZ=UTC keeps printed times independent of the machine.
Run run(const TempHome &home, std::vector<std::string> args, std::map<std::string, std::string> environment = {})
{
    args.insert(args.begin(), QUORRAL_EXECUTABLE);
    environment.insert({{"HOME", home.path()}, {"XDG_CACHE_HOME", home / "cache"}, {"TZ", "UTC"}, {"DISPLAY", ""}});
    Subprocess process(args, environment);
    const int status = process.wait();
    return {status, process.output(), process.errorOutput()};
}

// Nothing that a terminal would act on: no ESC, no BEL, no CR but before a line feed, no C1 control.
testing::AssertionResult isInert(const std::string &text)
{
    // Tab and LF are allowed, and CR only directly before an LF. DEL (0x7F) and every other byte
    // below 0x20 fail.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool lineEnd = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        const bool c0 = c < 0x20 && c != '\n' && c != '\t' && !lineEnd;
        // C1 controls U+0080–U+009F are encoded in UTF-8 as 0xC2 followed by 0x80–0x9F, so the
        // pair C2 9B in the hostile string fails here.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c0 || c == 0x7F || c1)
            return testing::AssertionFailure() << "control byte " << int(c) << " at " << i;
    }
    return testing::AssertionSuccess();
}

std::string claudeLog(const std::string &text)
{
    // The hostile text is in cwd as well as in the message, so listings that show the working
    // directory are tested too.
    const nlohmann::json line = {{"type", "user"},        {"uuid", "u1"},
                                 {"sessionId", "s-esc"},  {"cwd", "/w/" + hostile},
                                 {"timestamp", "2025-06-12T10:00:00Z"},
                                 {"message", {{"role", "user"}, {"content", text}}}};
    return line.dump() + "\n";
}

} // namespace

TEST(TerminalOutput, LogTextCannotDriveTheTerminal)
{
    TempHome home;
    const auto log = home.write(".claude/projects/-w/s-esc.jsonl", claudeLog("please " + hostile + " fix it"));

    const auto shown = run(home, {"scan", "--show", log});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(isInert(shown.out));
    EXPECT_TRUE(isInert(shown.err));
    EXPECT_THAT(shown.out, HasSubstr("please \\u001b]0;owned\\u0007 \\u001b]52;c;"));

    const auto list = run(home, {"conversations"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(isInert(list.out));
    EXPECT_THAT(list.out, HasSubstr("1 of 1 conversations"));

    const auto json = run(home, {"conversations", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(isInert(json.out));
    // The parsed JSON still yields the original bytes, so escaping happens in the output encoding
    // and not by changing the data.
    EXPECT_EQ(nlohmann::json::parse(json.out)[0]["cwd"], "/w/" + hostile) << "the JSON still holds the real text";

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"conversations", "show", "s-esc"}, {"conversations", "show", "s-esc", "--markdown"}}) {
        const auto transcript = run(home, args);
        ASSERT_EQ(transcript.status, 0) << transcript.err;
        EXPECT_TRUE(isInert(transcript.out)) << args.back();
        // Both transcript formats show the C1 CSI and the bare CR as escapes.
        EXPECT_THAT(transcript.out, HasSubstr("\\u009b2J\\u000d")) << args.back();
    }
}

TEST(TerminalOutput, ServiceErrorBodyCannotDriveTheTerminal)
{
    httplib::Server service;
    // Answers every GET and POST, whatever the path, with a 500 and the hostile text in the body.
    const auto answer = [](const httplib::Request &, httplib::Response &response) {
        response.status = 500;
        response.set_content("internal " + hostile, "text/plain");
    };
    service.Get(".*", answer);
    service.Post(".*", answer);
    // Binds to a free port, then serves on its own thread so the subprocess below can reach it.
    const int port = service.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { service.listen_after_bind(); });

    TempHome home;
    home.write(".quorral/credentials", "qo_sk_0123456789abcdef");
    const auto remembered =
        run(home, {"remember", "something"}, {{"QUORRAL_API_URL", "http://127.0.0.1:" + std::to_string(port) + "/api"}});
    // stop() must come before join(); otherwise listen_after_bind never returns and the join
    // blocks.
    service.stop();
    serving.join();

    EXPECT_EQ(remembered.status, 1);
    // The error names the address and the status code and carries the body with its control
    // characters escaped.
    EXPECT_THAT(remembered.err, HasSubstr("the memory was not saved: the service at http://127.0.0.1:" + std::to_string(port) + "/api failed with 500: internal \\u001b]0;owned\\u0007"));
    EXPECT_TRUE(isInert(remembered.err));
}

namespace {

// Runs the executable with standard error on a pseudo-terminal and standard output on a pipe,
// as in a terminal with the results piped on; what each of them got. Absent where no
// pseudo-terminal can be opened (a chroot without /dev/pts), with the reason.
std::optional<Run> runWithTerminalErrors(const TempHome &home, const std::vector<std::string> &args, std::string &whyNot)
{
    int terminal = -1, device = -1;
    // Without a pseudo-terminal the result is empty and the caller skips. A pipe failure instead
    // returns a Run with status -1 and the reason in err, so the test fails.
    if (openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) {
        whyNot = std::string("openpty: ") + std::strerror(errno);
        return std::nullopt;
    }
    int out[2];
    if (pipe(out) != 0) {
        close(terminal);
        close(device);
        return Run{-1, {}, std::string("pipe: ") + std::strerror(errno)};
    }
    const pid_t pid = fork();
    // In the child, standard error goes to the terminal side and standard output to the pipe.
    // Every original descriptor is then closed so that only the exec'd program holds them.
    // _exit(127) reports a failed exec without running the parent's exit handlers.
    if (pid == 0) {
        dup2(device, STDERR_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(terminal);
        close(device);
        close(out[0]);
        close(out[1]);
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("DISPLAY", "", 1);
        std::vector<char *> argv{const_cast<char *>(QUORRAL_EXECUTABLE)};
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(QUORRAL_EXECUTABLE, argv.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends; while it holds them, neither descriptor
    // would report end of input after the child exits.
    close(device);
    close(out[1]);
    Run run{-1, {}, {}};
    pollfd fds[2] = {{terminal, POLLIN, 0}, {out[0], POLLIN, 0}};
    int open = 2;
    // Each poll waits up to 20 s. A timeout or an error ends the loop with whatever has been read
    // so far.
    while (open > 0 && poll(fds, 2, 20'000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            // Zero bytes or an error on either descriptor counts as that side being closed.
            if (got <= 0) { // the terminal says EIO once the child's side is closed
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.err : run.out).append(buffer, static_cast<std::size_t>(got));
        }
    }
    for (const auto &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal death maps to 128 plus the signal number, as in the shell: SIGKILL gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace

// In a terminal the progress lines replace each other and the last is wiped, so only the
// results stay on screen; the results themselves carry no terminal controls.
TEST(TerminalOutput, ProgressOverwritesItselfInATerminalAndResultsStayPlain)
{
    TempHome home;
    home.write(".claude/projects/-w/s.jsonl", claudeLog("a question about the build"));
    std::string whyNot;
    const auto ran = runWithTerminalErrors(home, {"scan"}, whyNot);
    if (!ran)
        GTEST_SKIP() << "no pseudo-terminal here (" << whyNot << ")";
    const auto &scan = *ran;
    ASSERT_EQ(scan.status, 0) << scan.err;
    // Every progress line starts with CR and the erase-line sequence ESC[K, so it replaces the
    // line before it.
    EXPECT_THAT(scan.err, HasSubstr("\r\x1b[KScanning Claude Code"));
    // The terminal turns a line feed into CR LF: there is none, every line replaced the last.
    EXPECT_EQ(scan.err.find('\n'), std::string::npos) << scan.err;
    // Ending with CR and ESC[K wipes the last progress line, leaving the screen clear for the
    // results.
    EXPECT_TRUE(scan.err.ends_with("\r\x1b[K")) << scan.err;
    EXPECT_THAT(scan.out, HasSubstr("Claude Code"));
    // Standard output goes to a pipe, so the results carry no terminal controls.
    EXPECT_TRUE(isInert(scan.out));
}
