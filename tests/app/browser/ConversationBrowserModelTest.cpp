/*
 * Exercises ConversationBrowserModel without any window. The tests cover the initial load, the
 * source, project and search filters, the window of the last 500 messages, copying and markdown
 * export, and subagent rows. Most tests fill the model's store straight from a Catalogue with
 * setAll and pass the catalogue's environment, so detail loads come from memory and copied text
 * lands in copied. The first test instead points the model at a real, empty temporary home.
 */
#include "browser/ConversationBrowserModel.h"

#include "BrowserFixtures.h"
#include "browser/BrowserTexts.h"
#include "conversation/MarkdownExport.h"

#include <QSignalSpy>

using namespace quorral;
using namespace quorral::test::browser;
using app::browser::copyText;

namespace {

class BrowserModel : public testing::Test {
protected:
    BrowserModel() { application(); }

    // Ids of the rows the list currently shows, in list order.
    std::vector<std::string> rowIds(ConversationBrowserModel &model)
    {
        std::vector<std::string> ids;
        for (int row = 0; row < model.visibleCount(); ++row)
            ids.push_back(model.list().at(row).id);
        return ids;
    }

    Catalogue catalogue;
    QStringList copied;
};

} // namespace

TEST_F(BrowserModel, LoadsOnceAndAnEmptyHomeGivesNoRows)
{
    quorral::test::TempHome home;
    auto environment = BrowserEnvironment::forHome(home.path());
    // The cache file is kept inside the temporary home, so the test reads and writes nothing
    // outside it.
    environment.cacheFile = home / "cache/lite-cache-v1.json";
    ConversationBrowserModel model(environment);
    QSignalSpy loading(&model, &ConversationBrowserModel::loadingChanged);
    // The first call starts the load without waiting for it, so isLoading is already true on
    // return.
    model.ensureLoaded();
    EXPECT_TRUE(model.isLoading());
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    model.ensureLoaded(); // the window shown again
    // Calling again after the load finished must not start a second one. The loading flag changed
    // exactly twice, on and off.
    EXPECT_EQ(model.loadsStarted(), 1);
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(loading.count(), 2);
    EXPECT_EQ(model.visibleCount(), 0);
}

TEST_F(BrowserModel, SourcesWithoutALoaderCannotBeToggledAndUntickingAllEmptiesTheList)
{
    catalogue.add(conversationOf("claude", "/p/a", {say(MessageRole::user, "hello")}));
    catalogue.add(conversationOf("cursor", "/p/b", {say(MessageRole::user, "hello")}, ConversationSource::cursor));
    catalogue.add(conversationOf("codex", "/p/b", {say(MessageRole::user, "hello")}, ConversationSource::codex));
    ConversationBrowserModel model(catalogue.environment());
    model.store().setAll(catalogue.lites());
    ASSERT_EQ(model.visibleCount(), 3);

    const auto before = model.store().sourceFilter();
    // These sources have no loader; toggling them is ignored and leaves the filter and rows as
    // they were.
    model.toggleSource(ConversationSource::vscodeCopilot);
    model.toggleSource(ConversationSource::doubao);
    EXPECT_EQ(model.store().sourceFilter(), before);
    EXPECT_EQ(model.visibleCount(), 3);

    model.toggleSource(ConversationSource::cursor);
    EXPECT_EQ(rowIds(model), (std::vector<std::string>{"claude", "codex"}));
    // Unticks every supported source that is still ticked. An empty source filter shows no rows,
    // unlike an empty project filter.
    for (const auto source : allConversationSources)
        if (ConversationBrowserModel::isSupported(source) && model.isSourceSelected(source))
            model.toggleSource(source);
    EXPECT_TRUE(model.store().sourceFilter().empty());
    EXPECT_EQ(model.visibleCount(), 0);
    // Ticking one source back shows only its conversations.
    model.toggleSource(ConversationSource::cursor);
    EXPECT_EQ(rowIds(model), std::vector<std::string>{"cursor"});
}

TEST_F(BrowserModel, TheProjectFilterCombinesWithTheOthers)
{
    catalogue.add(conversationOf("a1", "/w/alpha", {say(MessageRole::user, "fix the parser")}));
    catalogue.add(conversationOf("a2", "/w/alpha", {say(MessageRole::user, "write docs")}));
    catalogue.add(conversationOf("b1", "/w/beta", {say(MessageRole::user, "fix the build")}, ConversationSource::cursor));
    catalogue.add(conversationOf("n1", "", {say(MessageRole::user, "fix nothing")}));
    ConversationBrowserModel model(catalogue.environment());
    QSignalSpy projects(&model, &ConversationBrowserModel::projectsChanged);
    model.store().setAll(catalogue.lites());
    // One setAll emits projectsChanged once.
    EXPECT_EQ(projects.count(), 1);
    // Three projects: alpha, beta and the one without a folder. Alpha comes first here with its
    // two conversations.
    ASSERT_EQ(model.projects().size(), 3u);
    EXPECT_EQ(model.projects()[0].cwd, "/w/alpha");
    EXPECT_EQ(model.projects()[0].count, 2);

    // Chosen projects add up: alpha alone gives 2 rows, alpha and beta give 3.
    model.toggleProject("/w/alpha");
    EXPECT_EQ(model.visibleCount(), 2);
    model.toggleProject("/w/beta");
    EXPECT_EQ(model.visibleCount(), 3);
    // The search matches case-insensitively, so "FIX" keeps a1 and b1 and drops a2.
    model.setSearchQuery(QStringLiteral("FIX"));
    EXPECT_EQ(model.visibleCount(), 2) << "alpha's docs conversation does not match";
    // Unticking that source removes b1, leaving only a1.
    model.toggleSource(ConversationSource::cursor);
    EXPECT_EQ(rowIds(model), std::vector<std::string>{"a1"});
    // Unticking both projects leaves none chosen, which shows every project again, the one without
    // a folder included.
    model.toggleProject("/w/alpha");
    model.toggleProject("/w/beta");
    EXPECT_EQ(model.visibleCount(), 2) << "no project chosen: every project, the one without a folder too";
}

TEST_F(BrowserModel, TheLastFiveHundredMessagesUntilTheEarlierOnesAreAskedFor)
{
    catalogue.add(longConversation("long", 501));
    catalogue.add(conversationOf("short", "/w/s", {say(MessageRole::user, "hi")}));
    ConversationBrowserModel model(catalogue.environment([this](const QString &text) { copied << text; }));
    model.store().setAll(catalogue.lites());
    // The list order of the two rows is not assumed; the long one is found by id.
    const int longRow = model.list().at(0).id == "long" ? 0 : 1;

    ASSERT_TRUE(selectAndWait(model, longRow));
    // 501 messages leave the first one hidden: the window starts at index 1.
    EXPECT_EQ(model.firstShownMessage(), 1u);
    EXPECT_EQ(model.hiddenEarlierCount(), 1u);
    QSignalSpy window(&model, &ConversationBrowserModel::messageWindowChanged);
    // showEarlier emits messageWindowChanged once and moves the window's start to 0.
    model.showEarlier();
    EXPECT_EQ(window.count(), 1);
    EXPECT_EQ(model.firstShownMessage(), 0u);

    // Copying takes every message, not only the shown ones.
    ASSERT_TRUE(model.copySelectedConversation());
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied.back(), copyText(*model.detail()));
    // 501 messages joined by separators give 500 of them, proving the hidden message is copied
    // too.
    EXPECT_EQ(copied.back().count(QStringLiteral("\n\n---\n\n")), 500);
    EXPECT_EQ(model.markdownExport(), markdownOf(*model.detail()));

    // The short conversation has one message, so its window starts at 0.
    ASSERT_TRUE(selectAndWait(model, 1 - longRow));
    EXPECT_EQ(model.firstShownMessage(), 0u);
    ASSERT_TRUE(selectAndWait(model, longRow));
    // Selecting the long one again brings back the default window starting at 1.
    EXPECT_FALSE(model.loadEarlier()) << "coming back shows the last 500 again";
    EXPECT_EQ(model.firstShownMessage(), 1u);
}

TEST_F(BrowserModel, NothingSelectedCopiesNothing)
{
    ConversationBrowserModel model(catalogue.environment([this](const QString &text) { copied << text; }));
    EXPECT_FALSE(model.copySelectedConversation());
    EXPECT_TRUE(copied.isEmpty());
    // With no detail the export is an empty string.
    EXPECT_EQ(model.markdownExport(), "");
}

TEST_F(BrowserModel, ASubagentRowOpensTheSubagentsLog)
{
    // Both conversations share the id "s-1". Only their log paths differ, so opening the right one
    // depends on the row carrying its own path.
    auto session = conversationOf("s-1", "/w/a", {say(MessageRole::user, "main task")});
    auto subagent = conversationOf("s-1", "/w/a", {say(MessageRole::user, "side task"), say(MessageRole::assistant, "ok")});
    subagent.sidechain = true;
    catalogue.add(session);
    catalogue.add(subagent, "-agent");
    ConversationBrowserModel model(catalogue.environment());
    model.store().setAll(catalogue.lites());
    ASSERT_EQ(model.visibleCount(), 2);
    // Row order is not assumed; the sidechain flag finds the subagent row.
    const int subRow = model.list().at(0).sidechain ? 0 : 1;
    EXPECT_TRUE(model.list().data(model.list().index(subRow), app::browser::ConversationListModel::SidechainRole).toBool());

    ASSERT_TRUE(selectAndWait(model, subRow));
    // Two messages show the subagent's log was loaded, not the main session's.
    EXPECT_EQ(model.detail()->messageCount(), 2u);
    EXPECT_EQ(model.selectedRow(), subRow);
    model.selectRow(1 - subRow);
    // Selecting the other row loads the main session, with its single message.
    ASSERT_TRUE(waitUntil([&] { return !model.isLoadingDetail() && model.detail()->messageCount() == 1; }));
    EXPECT_EQ(model.selectedRow(), 1 - subRow);
}
