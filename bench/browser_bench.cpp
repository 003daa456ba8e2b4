// The conversation browser over the generated tree of conversations_bench (run that first;
// it writes /tmp/quorral-conversations-bench-home), offscreen:
//   browser_bench [--home DIR] [--phase cold|warm] [--keystrokes N]
// prints, for one process: window shown → list painted (cold: no summary cache; warm: the
// cache written by an earlier load), a keystroke in the search field → list repainted
// (median and p90), selecting a conversation of 500 or more messages → detail painted,
// scrolling that detail (time per scroll step to its paint, p50 and p95), and the resident
// memory with the window open.
#include "browser/ConversationBrowserModel.h"
#include "browser/ConversationBrowserWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quorral;
using namespace quorral::app::browser;

namespace {

// Watches the paint events of a widget and of everything inside it: how many, and the
// time of the first one that comes while `ready` holds (armed by `arm`).
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *widget) : m_widget(widget) { QCoreApplication::instance()->installEventFilter(this); }
    int paints = 0;

    void arm(std::function<bool()> ready)
    {
        m_ready = std::move(ready);
        m_painted = false;
        m_clock.start();
    }
    bool painted() const { return m_painted; }
    double paintedAfterMs() const { return m_paintedAfter; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget != m_widget && !m_widget->isAncestorOf(widget))
            return false;
        ++paints;
        if (!m_painted && m_ready && m_ready()) {
            m_painted = true;
            m_paintedAfter = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
        }
        return false;
    }

private:
    QWidget *m_widget;
    std::function<bool()> m_ready;
    QElapsedTimer m_clock;
    bool m_painted = false;
    double m_paintedAfter = 0;
};

// Runs the event loop until `done` or `limit` milliseconds.
template <typename Done>
bool spinUntil(Done done, qint64 limit = 60'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string home = "/tmp/quorral-conversations-bench-home";
    std::string phase = "warm";
    int keystrokes = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--home") == 0)
            home = argv[i + 1];
        else if (std::strcmp(argv[i], "--phase") == 0)
            phase = argv[i + 1];
        else if (std::strcmp(argv[i], "--keystrokes") == 0)
            keystrokes = std::stoi(argv[i + 1]);
    }
    if (!std::filesystem::is_directory(home + "/.claude/projects")) {
        std::fprintf(stderr, "no generated tree at %s: run build/bench/conversations_bench first\n", home.c_str());
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    BrowserEnvironment environment = BrowserEnvironment::forHome(home);
    environment.cacheFile = "/tmp/quorral-browser-bench-cache.json";
    if (phase == "cold") {
        std::filesystem::remove(environment.cacheFile);
    } else if (!std::filesystem::exists(environment.cacheFile)) {
        // The warm run needs the cache an earlier load leaves.
        ConversationBrowserModel warmup(environment);
        warmup.ensureLoaded();
        spinUntil([&] { return !warmup.isLoading() && std::filesystem::exists(environment.cacheFile); });
    }

    ConversationBrowserModel model(environment);
    ConversationBrowserWindow window(model, {});
    PaintWatch listPaints(window.listView().list().viewport());

    // Shown → the list painted with its rows.
    listPaints.arm([&] { return !model.isLoading() && model.visibleCount() > 0; });
    window.showBrowser();
    spinUntil([&] { return listPaints.painted(); });
    std::printf("window shown -> list painted (%s): %.0f ms, %d conversations\n", phase.c_str(),
                listPaints.paintedAfterMs(), model.visibleCount());
    std::fflush(stdout);

    // Keystrokes: words typed letter by letter, the field cleared between words.
    const char *words[] = {"token", "database", "login", "refactor", "cache", "error", "部署", "test"};
    std::vector<double> keys;
    int unchanged = 0;
    QLineEdit &field = window.searchBar().field();
    for (int typed = 0, w = 0; typed < keystrokes; ++w) {
        field.clear();
        QCoreApplication::processEvents();
        const QString word = QString::fromUtf8(words[w % std::size(words)]);
        for (const QChar c : word) {
            if (typed++ >= keystrokes)
                break;
            bool changed = false;
            const auto connection = QObject::connect(&model, &ConversationBrowserModel::listChanged, [&] { changed = true; });
            listPaints.arm([&] { return changed; });
            // As typed, also for letters a keyboard has no key of its own for.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(&field, &press);
            QCoreApplication::sendEvent(&field, &release);
            // A keystroke that leaves the same rows changes nothing to paint: not counted.
            if (spinUntil([&] { return listPaints.painted(); }, 2'000))
                keys.push_back(listPaints.paintedAfterMs());
            else
                ++unchanged;
            QObject::disconnect(connection);
        }
    }
    field.clear();
    QCoreApplication::processEvents();
    std::printf("keystroke -> list repainted: median %.1f ms, p90 %.1f ms, max %.1f ms (%zu keystrokes; %d more left "
                "the rows as they were)\n",
                percentile(keys, 0.5), percentile(keys, 0.9), percentile(keys, 1.0), keys.size(), unchanged);
    std::fflush(stdout);

    // Conversations of about 500 messages (as many as the detail shows at once), then the
    // longest ones (the detail shows their last 500, but their whole log is read).
    std::vector<std::pair<std::int64_t, int>> bySize;
    for (int row = 0; row < model.visibleCount(); ++row)
        bySize.emplace_back(model.list().at(row).messageCount, row);
    std::sort(bySize.rbegin(), bySize.rend());
    std::vector<std::pair<std::int64_t, int>> nearFiveHundred;
    for (const auto &entry : bySize)
        if (entry.first >= 500)
            nearFiveHundred.push_back(entry);
    std::sort(nearFiveHundred.begin(), nearFiveHundred.end());
    nearFiveHundred.resize(std::min<std::size_t>(5, nearFiveHundred.size()));
    bySize.resize(std::min<std::size_t>(5, bySize.size()));
    auto &detail = window.detailView();
    PaintWatch detailPaints(detail.scrollArea().viewport());
    const auto openEach = [&](const std::vector<std::pair<std::int64_t, int>> &rows) {
        std::vector<double> opens;
        for (const auto &[messages, row] : rows) {
            if (messages < 500)
                break;
            const auto generation = model.detailGeneration();
            detailPaints.arm([&] {
                return model.detailGeneration() != generation && !model.isLoadingDetail() &&
                       detail.page() == ConversationDetailView::conversationPage && !detail.bubbles().empty();
            });
            model.selectRow(row);
            if (!spinUntil([&] { return detailPaints.painted(); }, 20'000)) {
                std::printf("(a %lld-message conversation was not painted within 20 s)\n", static_cast<long long>(messages));
                continue;
            }
            opens.push_back(detailPaints.paintedAfterMs());
            std::printf("select a %lld-message conversation -> detail painted: %.0f ms\n", static_cast<long long>(messages),
                        opens.back());
        }
        return opens;
    };
    const std::vector<double> fiveHundred = openEach(nearFiveHundred);
    if (!fiveHundred.empty())
        std::printf("select (about 500 messages) -> detail painted: median %.0f ms\n", percentile(fiveHundred, 0.5));
    const std::vector<double> opens = openEach(bySize);
    if (opens.empty()) {
        std::printf("no conversation of 500 messages or more in the tree\n");
    } else {
        std::printf("select (the longest) -> detail painted: median %.0f ms\n", percentile(opens, 0.5));
        // Scroll the last one opened from top to bottom, a third of a page a step.
        spinUntil([&] { return detail.isFullyBuilt(); });
        QScrollBar *bar = detail.scrollArea().verticalScrollBar();
        bar->setValue(0);
        QCoreApplication::processEvents();
        std::vector<double> frames;
        const int step = std::max(1, detail.scrollArea().viewport()->height() / 3);
        for (int value = step; value <= bar->maximum() && frames.size() < 400; value += step) {
            detailPaints.arm([] { return true; });
            bar->setValue(value);
            if (spinUntil([&] { return detailPaints.painted(); }, 2'000))
                frames.push_back(detailPaints.paintedAfterMs());
        }
        std::printf("scrolling the detail: %zu steps, frame p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", frames.size(),
                    percentile(frames, 0.5), percentile(frames, 0.95), percentile(frames, 1.0));
    }
    std::printf("resident memory with the window open: %.0f MiB\n", static_cast<double>(residentKiB()) / 1024);
    return 0;
}
