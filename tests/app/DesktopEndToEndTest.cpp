// The desktop application as a user meets it: a real X server (Xvfb), a window manager
// (openbox) and a tray host (trayer) on a session bus of their own, the built `quorral`
// against the real local service, and xdotool for the mouse and keyboard.
#include "AccountHelpers.h"
#include "LocalServer.h"
#include "Subprocess.h"
#include "TempHome.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using quorral::test::LocalServer;
using quorral::test::Subprocess;
using quorral::test::TempHome;
using testing::HasSubstr;

namespace {

// The program's full path on PATH, empty when it is not installed.
std::string which(const std::string &program)
{
    // PATH is split on ':' and each directory is tried in order, so the first executable match
    // wins; an unset PATH is read as an empty string and yields no match.
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    // Empty PATH components are skipped here rather than being read as the current directory.
    for (std::string dir; std::getline(path, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return dir + "/" + program;
    // Callers treat an empty result as the program being absent, as SetUp does before skipping.
    return {};
}

// The first argument names a program and is resolved through PATH. The rest of the arguments and
// the environment go to the Subprocess unchanged.
std::unique_ptr<Subprocess> start(std::vector<std::string> args, const std::map<std::string, std::string> &env)
{
    args.front() = which(args.front());
    return std::make_unique<Subprocess>(args, env);
}

// Polls `done` every 100 ms until it holds or the deadline passes. With the default 15 s that is
// about 150 tries. Returns false only on timeout.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds timeout = 15s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // `done` is checked before the clock, so a condition that already holds returns true even
        // with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A window as xdotool names it (its id as text) and its absolute screen geometry read from
// xwininfo; fields not found stay 0.
struct Window {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

// A display of its own: the X server, a session bus, the window manager and the tray host.
class Desktop {
public:
    Desktop()
    {
        // With -displayfd 1, Xvfb picks a free display number and writes it on stdout, which the
        // next line reads. -nolisten tcp keeps the server to local connections.
        m_xvfb = start(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            {});
        const auto number = m_xvfb->readLine(10s);
        if (!number)
            throw std::runtime_error("Xvfb did not start: " + m_xvfb->errorOutput());
        // A printed number such as 3 becomes the display name ":3".
        m_display = ":" + *number;
        // --print-address=1 makes the bus write its address on stdout as its first line, so
        // clients can be pointed at this bus and not the user's.
        m_bus = start(
            {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            {});
        const auto address = m_bus->readLine(10s);
        if (!address)
            throw std::runtime_error("dbus-daemon did not start");
        m_busAddress = *address;
        // The window manager gets environment(), so it joins this display and this bus.
        m_windowManager = start({"openbox"}, environment());
        // The tray host docks itself through the window manager: start it once that runs.
        if (!eventually([&] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; }))
            throw std::runtime_error("openbox did not start");
        // The panel is 24 pixels high on the top edge, aligned right. That is why isTrayIcon
        // expects icons with y below 30 and the panel test expects it right under the icon.
        m_trayHost = start(
            {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--SetDockType", "true"},
            environment());
        // A missing tray panel is not thrown as an error. It is recorded so that SetUp can skip
        // the test instead of failing it.
        if (!eventually([&] { return !run({"xdotool", "search", "--onlyvisible", "--class", "trayer"}).empty(); })) {
            // The tray host is stopped and waited for before its error output is read, so the text
            // is complete.
            m_trayHost->signal(SIGTERM);
            m_trayHost->wait();
            m_trayHostProblem = "trayer did not put up its panel: " + m_trayHost->errorOutput();
        }
    }

    // Teardown runs in reverse order of start: the screenshot client first, then the tray host,
    // the window manager, the bus, and the X server last, so no client outlives its display.
    ~Desktop()
    {
        m_screen.reset();
        for (auto *process : {m_trayHost.get(), m_windowManager.get(), m_bus.get(), m_xvfb.get()}) {
            process->signal(SIGTERM);
            process->wait();
        }
    }

    // These variables point every child process at this X display and session bus. WAYLAND_DISPLAY
    // is set empty so the children use X here rather than a Wayland session they might inherit.
    std::map<std::string, std::string> environment() const
    {
        return {{"DISPLAY", m_display}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", m_busAddress}};
    }
    const std::string &display() const { return m_display; }
    // Empty when the tray host is up.
    const std::string &trayHostProblem() const { return m_trayHostProblem; }

    // Runs an X client to its end and returns what it printed.
    std::string run(const std::vector<std::string> &args) const
    {
        // Output is read line by line until readLine gives nothing, either at the end of output or
        // after 10 s with no line, and then the client is waited for.
        auto client = start(args, environment());
        std::string out;
        while (auto line = client->readLine(10s))
            out += *line + "\n";
        client->wait();
        return out;
    }

    // Prepends the program name and discards the output; used for input events and window actions.
    void xdotool(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "xdotool");
        run(args);
    }

    // The application's windows that are on screen now, with their position on the screen.
    std::vector<Window> visibleWindows() const
    {
        std::vector<Window> windows;
        // xdotool prints one window id per line for each visible window whose class name is
        // quorral.
        std::istringstream ids(run({"xdotool", "search", "--onlyvisible", "--classname", "quorral"}));
        for (std::string id; std::getline(ids, id);) {
            const std::string info = run({"xwininfo", "-id", id});
            Window window{id};
            const auto field = [&](const std::string &name) {
                std::smatch match;
                // Matches xwininfo lines such as "Width:    320" and captures a possibly negative
                // integer. A field that is absent reads as 0.
                const std::regex pattern(name + ":\\s+(-?\\d+)");
                return std::regex_search(info, match, pattern) ? std::stoi(match[1]) : 0;
            };
            window.x = field("Absolute upper-left X");
            window.y = field("Absolute upper-left Y");
            window.width = field("Width");
            window.height = field("Height");
            // Only windows that xwininfo reports as IsViewable are kept.
            if (info.find("IsViewable") != std::string::npos)
                windows.push_back(window);
        }
        return windows;
    }

    // On each poll the last matching window in the list wins. The result is empty if nothing
    // matches before the timeout.
    std::optional<Window> waitForWindow(const std::function<bool(const Window &)> &matches,
                                        std::chrono::milliseconds timeout = 15s) const
    {
        std::optional<Window> found;
        eventually(
            [&] {
                for (const auto &window : visibleWindows())
                    if (matches(window))
                        found = window;
                return found.has_value();
            },
            timeout);
        return found;
    }

    // The screen's pixels under a window, as the user sees them.
    void screenshot(const Window &window, const std::string &name) const
    {
        // The Qt client is made lazily on the first screenshot. argc and argv are static because
        // QGuiApplication keeps references to them for its whole life.
        if (!m_screen) {
            static int argc = 1;
            static char arg0[] = "desktop_e2e";
            static char *argv[] = {arg0, nullptr};
            // DISPLAY and the xcb platform are set before the QGuiApplication is built, so it
            // connects to this Xvfb rather than the caller's display.
            qputenv("DISPLAY", QByteArray::fromStdString(m_display));
            qputenv("QT_QPA_PLATFORM", "xcb");
            m_screen = std::make_unique<QGuiApplication>(argc, argv);
        }
        // Grabbing window 0 (the root) over the window's rectangle captures what is composed on
        // screen there, menus and overlaps included.
        const QPixmap pixels = QGuiApplication::primaryScreen()->grabWindow(0, window.x, window.y, window.width,
                                                                            window.height);
        EXPECT_TRUE(pixels.save(QString::fromStdString(std::string(QUORRAL_SCREENSHOT_DIR) + "/" + name)));
    }

private:
    // Started in this order and stopped in reverse by the destructor.
    std::unique_ptr<Subprocess> m_xvfb, m_bus, m_windowManager, m_trayHost;
    // Made on the first screenshot; a client of this display, so it goes first.
    mutable std::unique_ptr<QGuiApplication> m_screen;
    std::string m_display, m_busAddress, m_trayHostProblem;
};

// Trayer's 24-pixel panel sits at the top edge, so an icon is small and near y 0; for example,
// 24x24 at y 0 passes.
bool isTrayIcon(const Window &w) { return w.width >= 16 && w.width <= 48 && w.height <= 48 && w.y < 30; }
// The panel and the quick input are recognised only by their exact sizes: 320x400 and 480x120.
bool isPanel(const Window &w) { return w.width == 320 && w.height == 400; }
bool isQuickInput(const Window &w) { return w.width == 480 && w.height == 120; }
// A menu is anything short and wide that is neither icon nor panel. A 480x120 quick input also
// fits this rule, so the menu checks are made while it is closed.
bool isMenu(const Window &w) { return !isTrayIcon(w) && !isPanel(w) && w.height < 200 && w.width >= 100; }
// Only the conversation browser is expected to be at least 900x500.
bool isBrowser(const Window &w) { return w.width >= 900 && w.height >= 500; }

// Clicks at the centre of the window (integer halves). Button 1 is the left button and button 3
// the right.
void clickAt(const Desktop &desktop, const Window &w, const char *button)
{
    desktop.xdotool({"mousemove", std::to_string(w.x + w.width / 2), std::to_string(w.y + w.height / 2), "click",
                     button});
}

// Reads the service's SQLite database read-only and returns every memory's content. If the open or
// the prepare fails, the result is an empty list, which the polling callers treat as not yet
// stored.
std::vector<std::string> storedMemories(const std::string &database)
{
    std::vector<std::string> contents;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT content FROM memories", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                contents.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
        }
    }
    // Closed in all cases, because sqlite3_open_v2 can hand back a handle even when it fails, and
    // closing a null handle does nothing.
    sqlite3_close(db);
    return contents;
}

class DesktopEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        // Each external tool is checked first, so a machine without one of them skips the test
        // instead of failing it.
        for (const char *program : {"Xvfb", "dbus-daemon", "openbox", "trayer", "xdotool", "xwininfo", "xprop", "xmessage"})
            if (which(program).empty())
                GTEST_SKIP() << program << " is missing: scripts/install-deps.sh installs it";
        // The Desktop constructor throws if Xvfb, the bus or openbox fails to come up, which fails
        // the test.
        desktop = std::make_unique<Desktop>();
        // Some minimal containers cannot run the tray host; the application's own tray
        // fallback is tested offscreen, so only this run needs it.
        if (!desktop->trayHostProblem().empty())
            GTEST_SKIP() << desktop->trayHostProblem();
        // The settings file lives under XDG_CONFIG_HOME, which startQuorral points at this same
        // directory.
        std::filesystem::create_directories(home / ".config/Quorral");
        // The setup wizard is tested on its own; here the user has been through it.
        std::ofstream(home / ".config/Quorral/Quorral.conf") << "[General]\nonboardingCompleted=true\n";
    }

    std::unique_ptr<Subprocess> startQuorral(const std::vector<std::string> &args = {})
    {
        auto env = desktop->environment();
        // map::insert keeps existing keys; none of these are in environment(), so all five are
        // added.
        env.insert({{"HOME", home.path()},
                    {"XDG_CONFIG_HOME", home / ".config"},
                    {"XDG_RUNTIME_DIR", runtimeDir},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"QUORRAL_API_URL", server.origin() + "/api"}});
        std::vector<std::string> command{QUORRAL_EXECUTABLE};
        command.insert(command.end(), args.begin(), args.end());
        return std::make_unique<Subprocess>(command, env);
    }

    // Right click on the icon, then the menu's last item.
    int quitFromTheMenu(Subprocess &app, const Window &icon)
    {
        // Button 3 is a right click, which opens the context menu.
        clickAt(*desktop, icon, "3");
        EXPECT_TRUE(desktop->waitForWindow(isMenu)) << "the menu did not open";
        desktop->xdotool({"key", "Up", "Return"});
        // Returns the application's exit code once it has quit.
        return app.wait();
    }

    TempHome home;
    // The runtime directory is made owner-only (0700), as XDG_RUNTIME_DIR requires.
    std::string runtimeDir = [this] {
        const std::string dir = home.mkdir("run");
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        return dir;
    }();
    // The service keeps its data in home/server.db, the same file storedMemories reads.
    LocalServer server{QUORRAL_SERVER_EXECUTABLE, home / "server.db"};
    std::unique_ptr<Desktop> desktop;
};

TEST_F(DesktopEndToEnd, TrayPanelShortcutQuickInputAndQuit)
{
    // Signed out: the icon appears in the tray, a click shows the panel with its login card.
    {
        auto app = startQuorral();
        const auto icon = desktop->waitForWindow(isTrayIcon);
        // Before failing, the window tree is captured and the app is stopped, so the message holds
        // both its stderr and what was on screen.
        if (!icon) {
            const std::string tree = desktop->run({"xwininfo", "-root", "-tree"});
            app->signal(SIGTERM);
            app->wait();
            FAIL() << "no tray icon appeared: " << app->errorOutput() << "\n" << tree;
        }
        clickAt(*desktop, *icon, "1");
        const auto panel = desktop->waitForWindow(isPanel);
        ASSERT_TRUE(panel) << "the panel did not open; icon at " << icon->x << "," << icon->y << " " << icon->width << "x" << icon->height;
        // Next to the icon, inside the screen.
        EXPECT_LE(panel->x + panel->width, 1280);
        // The panel's top lies within 40 pixels of the icon's bottom edge.
        EXPECT_LT(std::abs(panel->y - (icon->y + icon->height)), 40);
        // The pause gives the panel time to paint before the screenshot.
        std::this_thread::sleep_for(500ms);
        desktop->screenshot(*panel, "e2e-panel-signed-out.png");
        // Escape hides the panel before the right click opens the menu.
        desktop->xdotool({"key", "Escape"});
        EXPECT_EQ(quitFromTheMenu(*app, *icon), 0) << app->errorOutput();
    }

    // Signed in: the watcher runs, the shortcut opens the quick input over another window.
    std::filesystem::create_directories(home / ".quorral");
    // The key file and a session log are written before this second launch, so the app starts
    // signed in and has a log for the watcher to find.
    std::ofstream(home / ".quorral/credentials") << quorral::test::newAccountKey(server.port());
    home.write(".claude/projects/-home-dev-shop/6f1d.jsonl",
               R"({"type":"user","uuid":"u1","sessionId":"6f1d","cwd":"/home/dev/shop","timestamp":"2026-12-01T09:00:00Z","message":{"role":"user","content":"Why does the **cart** total round down?"}})"
               "\n"
               R"({"type":"assistant","uuid":"u2","sessionId":"6f1d","cwd":"/home/dev/shop","timestamp":"2026-12-01T09:01:30Z","message":{"role":"assistant","content":[{"type":"text","text":"It truncates cents:\n\n```js\nconst total = Math.floor(sum * 100) / 100;\n```\n\nUse `Math.round` instead."}]}})");
    auto app = startQuorral();
    const auto icon = desktop->waitForWindow(isTrayIcon);
    ASSERT_TRUE(icon) << app->errorOutput();
    clickAt(*desktop, *icon, "1");
    auto panel = desktop->waitForWindow(isPanel);
    ASSERT_TRUE(panel);
    // The panel takes the focus, so that a click elsewhere takes it away and hides it.
    EXPECT_TRUE(eventually([&] {
        const std::string active = desktop->run({"xdotool", "getactivewindow"});
        return active == panel->id + "\n";
    })) << "the panel did not take the focus";
    std::this_thread::sleep_for(1s); // the statistics arrive from the service
    desktop->screenshot(*panel, "e2e-panel-signed-in.png");

    // xmessage provides a window from another program that can take the focus away from the panel.
    auto other = start({"xmessage", "-center", "another program"}, desktop->environment());
    const std::string otherWindow = [&] {
        std::string id;
        eventually([&] {
            std::istringstream ids(desktop->run({"xdotool", "search", "--onlyvisible", "--class", "Xmessage"}));
            // The first id line is taken; getline fails, and the poll retries, while none is
            // listed.
            return static_cast<bool>(std::getline(ids, id));
        });
        return id;
    }();
    ASSERT_FALSE(otherWindow.empty());
    // --sync makes xdotool wait until the window is actually active.
    desktop->xdotool({"windowactivate", "--sync", otherWindow});
    // The panel loses focus and hides.
    EXPECT_TRUE(eventually([&] {
        const auto windows = desktop->visibleWindows();
        return std::none_of(windows.begin(), windows.end(), isPanel);
    }));

    desktop->xdotool({"key", "ctrl+shift+m"});
    const auto quick = desktop->waitForWindow(isQuickInput);
    ASSERT_TRUE(quick) << "Ctrl+Shift+M did not open the quick input: " << app->errorOutput();
    const std::string memory = "remember from the desktop: the staging database is on port 5433";
    // Typed with a 5 ms delay between keys.
    desktop->xdotool({"type", "--delay", "5", memory});
    desktop->screenshot(*quick, "e2e-quick-input.png");
    desktop->xdotool({"key", "Return"});
    // The database is polled directly, so the check sees what the service stored; a substring
    // match allows for extra text around the content.
    EXPECT_TRUE(eventually([&] {
        const auto stored = storedMemories(home / "server.db");
        return std::any_of(stored.begin(), stored.end(), [&](const std::string &c) { return c.find(memory) != c.npos; });
    })) << "the memory did not reach the service";

    // With Alt held as well the shortcut still opens it; Escape closes it again.
    EXPECT_TRUE(eventually([&] {
        const auto windows = desktop->visibleWindows();
        return std::none_of(windows.begin(), windows.end(), isQuickInput);
    })) << "the quick input did not close after saving";
    desktop->xdotool({"key", "ctrl+alt+shift+m"});
    const auto again = desktop->waitForWindow(isQuickInput);
    ASSERT_TRUE(again) << "Ctrl+Alt+Shift+M did not open the quick input";
    desktop->xdotool({"key", "Escape"});
    EXPECT_TRUE(eventually([&] {
        const auto windows = desktop->visibleWindows();
        return std::none_of(windows.begin(), windows.end(), isQuickInput);
    })) << "Escape did not close the quick input";

    // The menu's first item opens the conversation browser; closed, `quorral browse` brings it back.
    clickAt(*desktop, *icon, "3");
    ASSERT_TRUE(desktop->waitForWindow(isMenu)) << "the menu did not open";
    // Down followed by Return picks the menu's first item.
    desktop->xdotool({"key", "Down", "Return"});
    auto browser = desktop->waitForWindow(isBrowser);
    ASSERT_TRUE(browser) << "打开聊天记录… did not open the browser: " << app->errorOutput();
    // xdotool prints the title followed by a newline.
    EXPECT_EQ(desktop->run({"xdotool", "getwindowname", browser->id}), "聊天记录\n");
    std::this_thread::sleep_for(1s); // the summaries are read
    desktop->screenshot(*browser, "e2e-browser.png");
    // One xdotool run activates the browser and then sends Alt+F4 to it.
    desktop->xdotool({"windowactivate", "--sync", browser->id, "key", "alt+F4"});
    EXPECT_TRUE(eventually([&] {
        const auto windows = desktop->visibleWindows();
        return std::none_of(windows.begin(), windows.end(), isBrowser);
    })) << "the browser did not close";
    // A second process with the browse argument must exit with 0, and the browser window must
    // appear on screen again.
    auto browse = startQuorral({"browse"});
    EXPECT_EQ(browse->wait(), 0) << browse->errorOutput();
    EXPECT_TRUE(desktop->waitForWindow(isBrowser)) << "quorral browse did not show the browser again";

    // The other program is closed so that only the application is left before quitting.
    other->signal(SIGTERM);
    other->wait();
    EXPECT_EQ(quitFromTheMenu(*app, *icon), 0) << app->errorOutput();
    // The application's stderr must show the watcher starting and then stopping on quit.
    EXPECT_THAT(app->errorOutput(), HasSubstr("watching the AI tools' logs"));
    EXPECT_THAT(app->errorOutput(), HasSubstr("stopped watching; quitting"));
}

} // namespace
