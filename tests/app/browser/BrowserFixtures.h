/*
 * Shared helpers for the browser tests. They cover a lazily created QApplication, a wait that
 * pumps the event loop, builders of messages and conversations timed around the fixed testNow, and
 * a Catalogue that serves conversations to ConversationBrowserModel from memory. Tests add
 * conversations to a Catalogue, give its lites() to the model's store and its environment() to the
 * model. The model's detail loads then go through the environment's loadDetail lambda, which looks
 * the path up in the catalogue's shared state and counts each call.
 */
#pragma once

#include "TempHome.h"
#include "browser/ConversationBrowserModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace quorral::test::browser {

using namespace quorral::conversation;
using quorral::app::browser::BrowserEnvironment;
using quorral::app::browser::ConversationBrowserModel;

// Created on the first call and never deleted, so every test in the process shares one
// application. argc and argv are static because QApplication keeps references to them for as long
// as it lives.
inline QApplication &application()
{
    static int argc = 1;
    static char name[] = "browser_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// Checks done first and then processes events for up to 20 ms at a time, so queued signals, timers
// and finished loads get delivered between checks. It returns false only once the deadline has
// passed with done still false; a condition already true returns true even with a zero timeout.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline const Instant testNow = Instant::fromUnixSeconds(1796810400); // 2026-12-09 10:00 UTC

// Ids come from a process-wide counter ("m1", "m2", …), so they stay unique across tests. The
// timestamp is one hour before testNow plus the offset: an offset of 65 gives testNow minus 3535
// seconds.
inline Message message(MessageRole role, std::vector<ContentBlock> blocks, double secondsAfterStart = 0)
{
    static int counter = 0;
    return Message{"m" + std::to_string(++counter), role, Instant{testNow.secondsSince2001 - 3600 + secondsAfterStart},
                   std::move(blocks)};
}

inline Message say(MessageRole role, std::string text, double secondsAfterStart = 0)
{
    return message(role, {TextBlock{std::move(text)}}, secondsAfterStart);
}

// Start and end are taken from the first and last message in vector order, without sorting. An
// empty conversation gets testNow for both.
inline Conversation conversationOf(std::string id, std::string cwd, std::vector<Message> messages,
                                   ConversationSource source = ConversationSource::claudeCode)
{
    Conversation c;
    c.id = std::move(id);
    c.source = source;
    c.cwd = std::move(cwd);
    c.messages = std::move(messages);
    c.startAt = c.messages.empty() ? testNow : c.messages.front().timestamp;
    c.endAt = c.messages.empty() ? testNow : c.messages.back().timestamp;
    return c;
}

// Even indexes are user messages and odd ones assistant messages, one second apart, with text
// "message number i". A count of 501 gives messages 0 to 500 in the folder "/work/long".
inline Conversation longConversation(std::string id, std::size_t count)
{
    std::vector<Message> messages;
    for (std::size_t i = 0; i < count; ++i)
        messages.push_back(say(i % 2 == 0 ? MessageRole::user : MessageRole::assistant,
                               "message number " + std::to_string(i), static_cast<double>(i)));
    return conversationOf(std::move(id), "/work/long", std::move(messages));
}

// Conversations the model's detail load finds by their log's path, as if on disk.
class Catalogue {
public:
    // Adds the conversation under "/logs/<id>[-suffix].jsonl"; returns its summary.
    ConversationLite add(const Conversation &conversation, const std::string &suffix = {})
    {
        // The suffix separates logs that share an id: "s-1" with "-agent" gives
        // "/logs/s-1-agent.jsonl". Adding under an existing path replaces the stored conversation
        // but still appends a second summary.
        const std::string path = "/logs/" + conversation.id + suffix + ".jsonl";
        // The mutex is shared with the loadDetail lambda, which runs wherever the model performs
        // its detail loads.
        std::lock_guard lock(m_state->mutex);
        m_state->byPath[path] = conversation;
        auto lite = ConversationLite::from(conversation, fileURLFromPath(path));
        m_lites.push_back(lite);
        return lite;
    }
    // Summaries in the order they were added, ready for the model's store.
    const std::vector<ConversationLite> &lites() const { return m_lites; }
    // How many full loads the detail pane asked for.
    int loads() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->loads;
    }

    // Every call builds a fresh environment around the same shared state, so loads from any of
    // them count together.
    BrowserEnvironment environment(std::function<void(const QString &)> copyText = {}) const
    {
        BrowserEnvironment environment; // no folders, no cache: nothing is read from disk
        environment.copyText = std::move(copyText);
        // Time filters and relative labels are computed against testNow, not the real clock.
        environment.now = [] { return testNow; };
        // Captures the shared state rather than this, so the lambda stays valid in copies of the
        // environment. Only the path selects the conversation; the source argument is ignored, and
        // an unknown path gives nullopt.
        environment.loadDetail = [state = m_state](ConversationSource, const std::string &path)
            -> std::optional<Conversation> {
            std::lock_guard lock(state->mutex);
            // Counted before the lookup, so loads of unknown paths count too.
            ++state->loads;
            const auto found = state->byPath.find(path);
            return found == state->byPath.end() ? std::nullopt : std::optional<Conversation>(found->second);
        };
        return environment;
    }

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, Conversation> byPath;
        int loads = 0;
    };
    // Shared with every environment handed out; it lives as long as the last of them or the
    // catalogue.
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<ConversationLite> m_lites;
};

// Selects a row and waits for its conversation.
inline bool selectAndWait(ConversationBrowserModel &model, int row)
{
    // Selects first and reads the row's summary after, then waits until the loaded detail has that
    // row's id. A stale detail from the previous selection does not satisfy the wait. The default
    // 10 s timeout applies.
    model.selectRow(row);
    const auto &lite = model.list().at(row);
    return waitUntil([&] {
        return !model.isLoadingDetail() && model.detail() && model.detail()->id == lite.id;
    });
}

} // namespace quorral::test::browser
