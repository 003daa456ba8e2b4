/*
 * Drives ConversationBrowserWindow end to end over in-memory conversations. The tests cover the
 * list header and empty state, sidebar filters, detail bubbles for each kind of block, code
 * folding, lazy bubble building, search hits, key-repeat handling, row menus, real log fixtures
 * and link clicks. BrowserWindow::open builds the model and window over the catalogue with
 * services that record copied text, copied images and proposed export names, and it answers the
 * file chooser with export.md in the temporary home. openConversation selects a row through the
 * list view and waits for the page and every bubble. Several tests save screenshots into
 * QUORRAL_SCREENSHOT_DIR after settle() lets layouts finish.
 */
#include "browser/ConversationBrowserWindow.h"

#include "BrowserFixtures.h"
#include "browser/CodeBlockView.h"
#include "browser/DisclosureGroup.h"
#include "browser/InlineImageView.h"
#include "browser/TextBlockView.h"
#include "conversation/MarkdownExport.h"
#include "io/ReadFile.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace quorral;
using namespace quorral::test::browser;
using namespace std::chrono_literals;
using app::browser::CodeBlockView;
using app::browser::ConversationBrowserWindow;
using app::browser::ConversationDetailView;
using app::browser::InlineImageView;
using app::browser::TextBlockView;

namespace {

// Layout requests travel up one parent per event-loop pass: a few passes let them settle.
void settle()
{
    // Ten passes of up to 10 ms each.
    for (int pass = 0; pass < 10; ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void screenshot(QWidget &widget, const char *name)
{
    settle();
    // The directory macro is joined to "/" as string literals at compile time; the file name is
    // appended at run time.
    widget.grab().save(QString::fromUtf8(QUORRAL_SCREENSHOT_DIR "/") + QString::fromUtf8(name));
}

// Encodes a solid-colour image of the given size as PNG in base64, for a data URL whose decoded
// size a test can check.
std::string pngBase64(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

std::string numberedLines(int count, const std::string &prefix = "let x")
{
    std::string code;
    for (int i = 1; i <= count; ++i)
        code += (i > 1 ? "\n" : "") + prefix + std::to_string(i) + " = \"value\" // line " + std::to_string(i);
    return code;
}

class BrowserWindow : public testing::Test {
protected:
    BrowserWindow() { application(); }

    // The window over the catalogue's conversations, shown and laid out.
    void open()
    {
        // The model is built before the window, which keeps a reference to it; text copied through
        // the environment lands in copied.
        model = std::make_unique<ConversationBrowserModel>(
            catalogue.environment([this](const QString &text) { copied << text; }));
        model->store().setAll(catalogue.lites());
        app::browser::BrowserWindowServices services;
        services.copyImage = [this](const QImage &image) { copiedImages << image; };
        services.chooseMarkdownFile = [this](const QString &proposed) {
            proposedNames << proposed;
            // The chooser ignores the proposed name and always returns export.md in the temporary
            // home, so exports can be read back from there.
            return QString::fromStdString(home / "export.md");
        };
        window = std::make_unique<ConversationBrowserWindow>(*model, std::move(services));
        window->show();
        // One event pass lets the window's first layout and signals run before the test looks at
        // it.
        QApplication::processEvents();
    }

    // Returns -1 when no visible row has that id.
    int rowOf(const std::string &id)
    {
        for (int row = 0; row < model->visibleCount(); ++row)
            if (model->list().at(row).id == id)
                return row;
        return -1;
    }

    // Selects through the list, as a click does, and waits until every bubble is built.
    void openConversation(const std::string &id)
    {
        const int row = rowOf(id);
        ASSERT_GE(row, 0) << id;
        // Sets the list view's current index, so the selection goes through the view as a click
        // would, not through model->selectRow.
        window->listView().list().setCurrentIndex(model->list().index(row));
        ASSERT_TRUE(waitUntil([&] {
            return window->detailView().page() == ConversationDetailView::conversationPage && model->detail() &&
                   model->detail()->id == id;
        }));
        // A second wait, because the bubbles are built in batches after the page switches.
        ASSERT_TRUE(waitUntil([&] { return window->detailView().isFullyBuilt(); }));
        QApplication::processEvents();
    }

    quorral::test::TempHome home;
    Catalogue catalogue;
    QStringList copied;
    QList<QImage> copiedImages;
    QStringList proposedNames;
    std::unique_ptr<ConversationBrowserModel> model;
    std::unique_ptr<ConversationBrowserWindow> window;
};

} // namespace

TEST_F(BrowserWindow, AnEmptyHomeShowsTheCountZeroAndTheEmptyState)
{
    auto environment = BrowserEnvironment::forHome(home.path());
    environment.cacheFile = home / "cache/lite-cache-v1.json";
    ConversationBrowserModel emptyModel(environment);
    // Empty services: this test copies and exports nothing.
    ConversationBrowserWindow emptyWindow(emptyModel, {});
    EXPECT_EQ(emptyWindow.windowTitle(), QStringLiteral("聊天记录"));
    EXPECT_EQ(emptyWindow.size(), QSize(1200, 800));
    EXPECT_EQ(emptyWindow.minimumSize(), QSize(900, 600));
    // Showing the browser starts the load, and the list shows progress until the load ends.
    emptyWindow.showBrowser();
    EXPECT_TRUE(emptyWindow.listView().showsProgress());
    ASSERT_TRUE(waitUntil([&] { return !emptyModel.isLoading(); }));
    EXPECT_FALSE(emptyWindow.listView().showsProgress());
    EXPECT_EQ(emptyWindow.listView().headerText(), QStringLiteral("0 个对话"));
    EXPECT_TRUE(emptyWindow.listView().showsEmptyState());
    EXPECT_EQ(emptyWindow.detailView().page(), ConversationDetailView::placeholderPage);

    emptyWindow.close();
    emptyWindow.showBrowser();
    // Closing and showing again must not start another load.
    EXPECT_EQ(emptyModel.loadsStarted(), 1) << "showing it again loads nothing";
    EXPECT_FALSE(emptyModel.isLoading());
    // The columns keep their limits at the smallest window.
    emptyWindow.resize(900, 600);
    QApplication::processEvents();
    const auto sizes = emptyWindow.splitter().sizes();
    // At 900 by 600 the sidebar stays between 200 and 260 pixels wide and the list between 280 and
    // 400.
    EXPECT_GE(sizes[0], 200);
    EXPECT_LE(sizes[0], 260);
    EXPECT_GE(sizes[1], 280);
    EXPECT_LE(sizes[1], 400);
    emptyWindow.resize(1200, 800);
    QApplication::processEvents();
    screenshot(emptyWindow, "browser-empty.png");
}

TEST_F(BrowserWindow, TheV2RowsDoNothingAndUntickingEverySourceEmptiesTheList)
{
    catalogue.add(conversationOf("c1", "/w/a", {say(MessageRole::user, "hello")}));
    catalogue.add(conversationOf("c2", "/w/a", {say(MessageRole::user, "hello")}, ConversationSource::openclaw));
    open();
    auto &sidebar = window->sidebar();
    const auto before = model->store().sourceFilter();
    // These sources have no loader, so their buttons change neither the filter nor the row count.
    sidebar.sourceButton(ConversationSource::vscodeCopilot)->click();
    sidebar.sourceButton(ConversationSource::doubao)->click();
    EXPECT_EQ(model->store().sourceFilter(), before);
    EXPECT_EQ(window->listView().headerText(), QStringLiteral("2 个对话"));

    // Clicking each supported source unticks them all, which empties the list and shows the empty
    // state.
    for (const auto source : {ConversationSource::claudeCode, ConversationSource::cursor, ConversationSource::openclaw,
                              ConversationSource::codex, ConversationSource::geminiCli})
        sidebar.sourceButton(source)->click();
    EXPECT_EQ(window->listView().headerText(), QStringLiteral("0 个对话"));
    EXPECT_TRUE(window->listView().showsEmptyState());

    // Re-ticking one source leaves only c2, which the today filter keeps.
    sidebar.sourceButton(ConversationSource::openclaw)->click();
    sidebar.timeButton(TimeFilter::today)->click();
    EXPECT_EQ(model->timeFilter(), TimeFilter::today);
    EXPECT_EQ(window->listView().headerText(), QStringLiteral("1 个对话"));
}

TEST_F(BrowserWindow, ProjectRowsFilterTheList)
{
    catalogue.add(conversationOf("a1", "/w/alpha", {say(MessageRole::user, "one")}));
    catalogue.add(conversationOf("a2", "/w/alpha", {say(MessageRole::user, "two")}));
    catalogue.add(conversationOf("b1", "/w/beta", {say(MessageRole::user, "three")}));
    open();
    const auto &rows = window->sidebar().projectButtons();
    // Two project rows. Each is labelled with its last folder name, two spaces and its
    // conversation count.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("alpha  2"));
    // The second row is beta, whose single conversation remains.
    rows[1]->click();
    ASSERT_TRUE(waitUntil([&] { return model->visibleCount() == 1; }));
    EXPECT_EQ(window->listView().headerText(), QStringLiteral("1 个对话"));
}

TEST_F(BrowserWindow, TwoThousandConversations)
{
    const char *projects[] = {"/home/wei/repo/quorral", "/home/wei/repo/website", "/srv/api", ""};
    const ConversationSource sources[] = {ConversationSource::claudeCode, ConversationSource::cursor,
                                          ConversationSource::openclaw, ConversationSource::codex,
                                          ConversationSource::geminiCli};
    for (int i = 0; i < 2000; ++i) {
        // The 2000 conversations cycle through four projects (one without a folder) and five
        // sources. Every third opens in Chinese, and each starts 997 s before the previous one.
        // The reply comes 0 to 6 times 400 s later, and every 50th from index 7 on (7, 57, …) is a
        // subagent.
        auto c = conversationOf("conv-" + std::to_string(i), projects[i % 4],
                                {say(MessageRole::user, i % 3 == 0 ? "帮我把登录页面的按钮改成圆角，并且检查一下移动端的布局是否正常"
                                                                   : "Refactor the sync module " + std::to_string(i),
                                     -i * 997.0),
                                 say(MessageRole::assistant, "Done.", -i * 997.0 + i % 7 * 400)},
                                sources[i % 5]);
        c.sidechain = i % 50 == 7;
        catalogue.add(c);
    }
    open();
    EXPECT_EQ(window->listView().headerText(), QStringLiteral("2000 个对话"));
    // The list view's model holds all 2000 rows.
    EXPECT_EQ(window->listView().list().model()->rowCount(), 2000);
    openConversation(model->list().at(1).id);
    screenshot(*window, "browser-2000-conversations.png");
}

TEST_F(BrowserWindow, ADetailWithEveryKindOfBlock)
{
    const std::string dataUrl = "data:image/png;base64," + pngBase64({480, 240}, QColor(80, 140, 220));
    // The first message mixes markdown, raw HTML and an image link to a local file. The last
    // message has five images that each end differently: one decodes, one has an unknown source,
    // one has bad base64, one has an unparsable URL and one has a file URL.
    catalogue.add(conversationOf(
        "rich", "/home/wei/repo/quorral",
        {say(MessageRole::user, "Why does **login** fail? See <b>this</b> and ![x](file:///etc/passwd)", 0),
         message(MessageRole::assistant,
                 {ThinkingBlock{"The token probably expired."},
                  TextBlock{"The token expires too early. Fix:\n\n```swift\nlet ttl = 3600 // seconds\nprint(\"ok\")\n```\n\n"
                            "- check the *clock*\n- retry"},
                  ToolUseBlock{"Bash", R"({"command":"grep -rn ttl src"})"},
                  ToolResultBlock{"src/auth.swift:12: let ttl = 60"}},
                 65),
         message(MessageRole::user, {ImageBlock{"image/png", Base64Image{dataUrl}},
                                     ImageBlock{"image/webp", UnknownImage{}},
                                     ImageBlock{"image/png", Base64Image{"not an image at all"}},
                                     ImageBlock{"image/png", UrlImage{"::not a url"}},
                                     ImageBlock{"image/png", UrlImage{"file:///etc/hostname"}}},
                 130)}));
    open();
    openConversation("rich");
    auto &detail = window->detailView();
    EXPECT_EQ(detail.title(), QStringLiteral("quorral"));
    // Three messages spanning 130 s; the long duration form truncates that to 2 minutes.
    EXPECT_TRUE(detail.subtitle().endsWith(QStringLiteral(" · 3 条 · 2 分"))) << detail.subtitle().toStdString();
    ASSERT_EQ(detail.bubbles().size(), 3u);
    EXPECT_FALSE(detail.loadEarlierButton().isVisible());

    // Markdown is rendered, raw HTML stays text and nothing is fetched by the document.
    auto *userProse = static_cast<TextBlockView *>(detail.bubbles()[0]->proseViews().at(0));
    EXPECT_TRUE(userProse->toPlainText().contains(QStringLiteral("<b>this</b>")));
    EXPECT_FALSE(userProse->toPlainText().contains(QStringLiteral("**")));
    // The document asked for the linked image at least once.
    EXPECT_GT(userProse->offlineDocument().resourceRequests(), 0) << "the image was asked for, and got nothing";
    // The local file is not in the document's resources after that request.
    EXPECT_TRUE(userProse->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/passwd")))
                    .isNull());

    const auto *assistant = detail.bubbles()[1];
    // Thinking, the tool call and the tool result each get a disclosure group, and all start
    // folded.
    ASSERT_EQ(assistant->disclosures().size(), 3u);
    EXPECT_EQ(assistant->disclosures()[0]->title(), QStringLiteral("💭 thinking"));
    EXPECT_EQ(assistant->disclosures()[1]->title(), QStringLiteral("🔧 Bash"));
    EXPECT_EQ(assistant->disclosures()[2]->title(), QStringLiteral("⏎ tool result"));
    for (auto *group : assistant->disclosures())
        EXPECT_FALSE(group->isExpanded());
    ASSERT_EQ(assistant->codeBlocks().size(), 1u);
    EXPECT_EQ(assistant->codeBlocks()[0]->languageLabel(), QStringLiteral("SWIFT"));
    // The fence lines and language are stripped, and no trailing line feed is kept.
    EXPECT_EQ(assistant->codeBlocks()[0]->shownCode(), QStringLiteral("let ttl = 3600 // seconds\nprint(\"ok\")"));
    // Two prose views, one before and one after the code block.
    EXPECT_EQ(assistant->proseViews().size(), 2u);

    const auto &images = detail.bubbles()[2]->images();
    ASSERT_EQ(images.size(), 5u);
    // Only the data URL decodes, at its encoded size of 480 by 240.
    EXPECT_EQ(images[0]->state(), InlineImageView::State::image);
    EXPECT_EQ(images[0]->image().size(), QSize(480, 240));
    EXPECT_EQ(images[1]->placeholderText(), QStringLiteral("[image: image/webp]"));
    EXPECT_EQ(images[2]->placeholderText(), QStringLiteral("[image: image/png] (decode failed)"));
    EXPECT_EQ(images[3]->placeholderText(), QStringLiteral("[image: image/png] (bad url)"));
    EXPECT_EQ(images[4]->placeholderText(), QStringLiteral("[image: image/png] (load failed)")) << "only http(s)";
    // Copying goes through services.copyImage and hands over the decoded image.
    images[0]->copyImage();
    ASSERT_EQ(copiedImages.size(), 1);
    EXPECT_EQ(copiedImages[0].size(), QSize(480, 240));

    // A message is copied as its source text, markdown and HTML included, not as rendered text.
    detail.bubbles()[0]->copyMessage();
    EXPECT_EQ(copied.back(), QStringLiteral("User:\nWhy does **login** fail? See <b>this</b> and ![x](file:///etc/passwd)"));
    for (auto *group : assistant->disclosures())
        group->setExpanded(true);
    QApplication::processEvents();
    screenshot(*window, "browser-detail.png");

    // The export proposes the title plus ".md" and writes the detail's markdown to the chosen
    // path.
    detail.exportButton().click();
    EXPECT_EQ(proposedNames, QStringList{QStringLiteral("quorral.md")});
    EXPECT_EQ(io::readWholeFile(home / "export.md"), markdownOf(*model->detail()));

    // Ctrl+Shift+C anywhere in the window copies the whole conversation, the same text as the
    // copy-all button.
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(copied.back(), app::browser::copyText(*model->detail()));
    detail.copyAllButton().click();
    EXPECT_EQ(copied.back(), app::browser::copyText(*model->detail()));
}

TEST_F(BrowserWindow, AConversationWithoutAFolderIsTitledByItsId)
{
    catalogue.add(conversationOf("5d0c-no-folder", "", {say(MessageRole::user, "hi"), say(MessageRole::assistant, "yo", 59)}));
    open();
    openConversation("5d0c-no-folder");
    EXPECT_EQ(window->detailView().title(), QStringLiteral("5d0c-no-folder"));
    // 59 s is under a minute, so the subtitle shows seconds.
    EXPECT_TRUE(window->detailView().subtitle().endsWith(QStringLiteral(" · 2 条 · 59s")));
}

TEST_F(BrowserWindow, CodeBlocksCollapseFromTwentySixLinesAndCopyWhole)
{
    QStringList clipboard;
    const auto copy = [&](const QString &text) { clipboard << text; };
    CodeBlockView exactly25(QStringLiteral("swift"), QString::fromStdString(numberedLines(25)), copy);
    EXPECT_EQ(exactly25.footerText(), QString());

    const QString code26 = QString::fromStdString(numberedLines(26));
    // Built with a 50 ms argument; below, the copied state is expected to clear within 2 s.
    CodeBlockView block(QStringLiteral("swift"), code26, copy, nullptr, 50ms);
    EXPECT_EQ(block.footerText(), QStringLiteral("查看剩余 1 行"));
    // 25 shown lines hold 24 line feeds.
    EXPECT_EQ(block.shownCode().count(QLatin1Char('\n')), 24);
    block.copyButton().click();
    EXPECT_EQ(clipboard, QStringList{code26}) << "the whole code, not the shown part";
    EXPECT_TRUE(block.isCopied());
    // The tooltip keeps its normal text while the copied state is shown.
    EXPECT_EQ(block.copyButton().toolTip(), QStringLiteral("复制代码块"));
    EXPECT_TRUE(waitUntil([&] { return !block.isCopied(); }, 2s));
    // The footer toggles between expanded and folded, and the shown code follows.
    block.footer().click();
    EXPECT_TRUE(block.isExpanded());
    EXPECT_EQ(block.shownCode(), code26);
    EXPECT_EQ(block.footerText(), QStringLiteral("折叠"));
    block.footer().click();
    EXPECT_EQ(block.shownCode().count(QLatin1Char('\n')), 24);

    CodeBlockView plain(QString(), QStringLiteral("x"), copy);
    EXPECT_EQ(plain.languageLabel(), QStringLiteral("TEXT"));

    // 40 code lines fold to 25 shown, which leaves 15 hidden.
    catalogue.add(conversationOf("code", "/w/code",
                                 {say(MessageRole::user, "Show me the whole file"),
                                  say(MessageRole::assistant, "Here it is:\n\n```swift\n" + numberedLines(40) + "\n```", 30)}));
    open();
    openConversation("code");
    const auto &blocks = window->detailView().bubbles()[1]->codeBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->footerText(), QStringLiteral("查看剩余 15 行"));
    screenshot(*window, "browser-collapsed-code.png");
}

TEST_F(BrowserWindow, LongConversationsShowTheLastFiveHundredAndBuildTheBubblesLazily)
{
    catalogue.add(longConversation("long", 501));
    catalogue.add(conversationOf("other", "/w/o", {say(MessageRole::user, "hi")}));
    open();
    const int row = rowOf("long");
    window->listView().list().setCurrentIndex(model->list().index(row));
    auto &detail = window->detailView();
    ASSERT_TRUE(waitUntil([&] { return detail.page() == ConversationDetailView::conversationPage; }));
    // 501 messages give 500 expected bubbles, the last 500.
    EXPECT_EQ(detail.expectedBubbles(), 500u);
    // Checked right after the page switches, while bubbles are still being built.
    EXPECT_LT(detail.bubbles().size(), 100u) << "opening does not wait for every bubble";
    ASSERT_TRUE(waitUntil([&] { return detail.isFullyBuilt(); }));
    EXPECT_EQ(detail.bubbles().size(), 500u);
    // The load-earlier button names the one hidden message.
    EXPECT_TRUE(detail.loadEarlierButton().isVisibleTo(window.get()));
    EXPECT_EQ(detail.loadEarlierButton().text(), QStringLiteral("加载更早的 1 条"));

    // Loading the earlier one builds all 501 bubbles and hides the button.
    detail.loadEarlierButton().click();
    ASSERT_TRUE(waitUntil([&] { return detail.isFullyBuilt(); }));
    EXPECT_EQ(detail.bubbles().size(), 501u);
    EXPECT_FALSE(detail.loadEarlierButton().isVisibleTo(window.get()));

    openConversation("other");
    // Opening the conversation again returns to the last 500.
    openConversation("long");
    EXPECT_EQ(detail.bubbles().size(), 500u);
    EXPECT_TRUE(detail.loadEarlierButton().isVisibleTo(window.get()));

    // With a search running, opening still shows the first bubbles at once; the hits
    // (messages 50 and 500 of the 500 shown) follow when the last bubble is built.
    window->searchBar().field().setText(QStringLiteral("message number 50"));
    // Deselecting first makes the reselection build the detail anew with the search running.
    model->selectRow(-1);
    ASSERT_TRUE(waitUntil([&] { return detail.page() == ConversationDetailView::placeholderPage; }));
    model->selectRow(rowOf("long"));
    ASSERT_TRUE(waitUntil([&] { return detail.page() == ConversationDetailView::conversationPage; }));
    EXPECT_LT(detail.bubbles().size(), 100u);
    ASSERT_TRUE(waitUntil([&] { return detail.hitCount() == 2; }));
    // The hit text shows the current hit and the total.
    EXPECT_EQ(window->searchBar().hitText(), QStringLiteral("1/2"));
}

TEST_F(BrowserWindow, SearchHitsAreHighlightedAndWalkedWithEnter)
{
    catalogue.add(conversationOf(
        "search", "/w/search",
        {say(MessageRole::user, "The cache is stale after a restart."),
         message(MessageRole::assistant,
                 {TextBlock{"Clear the cache, then warm the CACHE again:\n\n```sh\nrm -rf ~/.cache/app\n```"},
                  ToolResultBlock{"removed cache entries: 12"}},
                 20)}));
    catalogue.add(conversationOf("unrelated", "/w/x", {say(MessageRole::user, "nothing here")}));
    open();
    auto &field = window->searchBar().field();
    // Ctrl+F on the window moves focus to the search field.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(field.hasFocus());
    // Typing filters the list down to the one conversation that mentions the word.
    QTest::keyClicks(&field, QStringLiteral("cache"));
    EXPECT_EQ(model->visibleCount(), 1);
    EXPECT_TRUE(window->searchBar().clearButton().isVisibleTo(window.get()));
    QTest::keyClick(&field, Qt::Key_Down); // the list moves from the search field
    auto &detail = window->detailView();
    // The detail shows its loading page until the conversation arrives.
    EXPECT_EQ(detail.page(), ConversationDetailView::loadingPage);
    ASSERT_TRUE(waitUntil([&] { return model->detail() && detail.isFullyBuilt() && detail.hitCount() > 0; }));
    // Hits are case-insensitive and counted in order: "cache" in the user message (0), "cache" and
    // "CACHE" in the prose (1, 2), ".cache" in the code (3) and "cache" in the tool result (4).
    EXPECT_EQ(detail.hitCount(), 5);
    EXPECT_EQ(detail.currentHit(), 0);
    EXPECT_EQ(window->searchBar().hitText(), QStringLiteral("1/5"));
    // Return moves to the next hit and Shift+Return to the previous one; two presses go from hit 0
    // to hit 2.
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(detail.currentHit(), 2);
    EXPECT_EQ(detail.currentHitText(), QStringLiteral("CACHE"));
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(detail.currentHit(), 4);
    // The last hit is in a folded tool result, which opens.
    auto *group = detail.bubbles()[1]->disclosures()[0];
    EXPECT_TRUE(group->isExpanded());
    EXPECT_EQ(detail.currentHitView(), group->content());
    // Back to hit 3, shown one-based as "4/5".
    QTest::keyClick(&field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(detail.currentHit(), 3);
    EXPECT_EQ(window->searchBar().hitText(), QStringLiteral("4/5"));
    QApplication::processEvents();
    screenshot(*window, "browser-search-highlight.png");

    // Escape clears the text, the filter and the hits, but keeps the detail open.
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(model->visibleCount(), 2);
    EXPECT_TRUE(waitUntil([&] { return detail.hitCount() == 0; }));
    EXPECT_EQ(window->searchBar().hitText(), QStringLiteral("0"));
    EXPECT_TRUE(model->detail()) << "clearing the search keeps the conversation open";

    // Escape clears it from anywhere in the window.
    QTest::keyClicks(&field, QStringLiteral("stale"));
    // Escape clears the search even when focus is in the list.
    window->listView().list().setFocus();
    QTest::keyClick(&window->listView().list(), Qt::Key_Escape);
    EXPECT_EQ(field.text(), QString());
}

TEST_F(BrowserWindow, HoldingDownAKeyOpensOnlyTheRowWhereItStops)
{
    // Twelve rows in one project, each a minute earlier than the last.
    for (int i = 0; i < 12; ++i)
        catalogue.add(conversationOf("row-" + std::to_string(i), "/w/keys",
                                     {say(MessageRole::user, "hello " + std::to_string(i), -i * 60.0)}));
    open();
    auto &list = window->listView().list();
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down); // one move, opened at once
    ASSERT_TRUE(waitUntil([&] { return model->detail().has_value(); }));
    // A single move opens its row with exactly one load.
    EXPECT_EQ(catalogue.loads(), 1);
    const int first = list.currentIndex().row();
    // Ten presses in a row with no event processing between them, like a held key.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(&list, Qt::Key_Down); // key repeat
    ASSERT_EQ(list.currentIndex().row(), first + 10);
    const std::string last = model->list().at(first + 10).id;
    ASSERT_TRUE(waitUntil([&] { return model->detail() && model->detail()->id == last; }));
    // Passing over ten rows must not load each of them. The allowance of 3 covers the first row,
    // the row where the keys stop and at most one in between.
    EXPECT_LE(catalogue.loads(), 3) << "not one load per row passed over";
}

TEST_F(BrowserWindow, AHitInTheFoldedPartOfACodeBlockUnfoldsIt)
{
    // 27 numbered lines plus the export line make 28, so the token sits on a line beyond the 25
    // shown.
    catalogue.add(conversationOf("folded", "/w/f",
                                 {say(MessageRole::user, "the config?"),
                                  say(MessageRole::assistant, "```sh\n" + numberedLines(27, "x") + "\nexport TOKEN=1\n```", 5)}));
    open();
    // The search text is set before opening, so hits are found as the bubbles are built.
    window->searchBar().field().setText(QStringLiteral("token"));
    openConversation("folded");
    auto &detail = window->detailView();
    ASSERT_TRUE(waitUntil([&] { return detail.hitCount() > 0; }));
    EXPECT_EQ(detail.hitCount(), 1);
    const auto *block = detail.bubbles()[1]->codeBlocks().at(0);
    // The hit is in the folded part, so the block expands to show it.
    EXPECT_TRUE(block->isExpanded());
    EXPECT_EQ(detail.currentHitText(), QStringLiteral("TOKEN"));
}

TEST_F(BrowserWindow, TheResumeCommandOfARow)
{
    auto claude = conversationOf("9a1b", "/w/app", {say(MessageRole::user, "hi")});
    catalogue.add(claude);
    catalogue.add(conversationOf("cur", "/w/app", {say(MessageRole::user, "hi")}, ConversationSource::cursor));
    open();
    // A row whose source has a resume command gets a menu with one action; a source without one
    // gets no menu.
    auto menu = window->listView().rowMenu(rowOf("9a1b"));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("复制恢复命令"));
    menu->actions()[0]->trigger();
    // The action copies through the environment's copyText.
    EXPECT_EQ(copied, QStringList{QStringLiteral("cd '/w/app' && claude --resume '9a1b'")});
    EXPECT_FALSE(window->listView().rowMenu(rowOf("cur"))) << "Cursor has no command to resume a session";
}

TEST_F(BrowserWindow, RealClaudeCodeLogsOpenOneAfterAnother)
{
    // The fixture logs are copied into the temporary home's projects folder, where forHome looks
    // for them.
    const std::filesystem::path fixtures = quorral::test::fixturesDirectory() + "/claude-code";
    if (!std::filesystem::exists(fixtures))
        GTEST_SKIP() << "no fixtures at " << fixtures;
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(fixtures)) {
        std::filesystem::copy_file(entry.path(), home.mkdir(".claude/projects/fixtures") + "/" +
                                                     entry.path().filename().string());
        ++files;
    }
    auto environment = BrowserEnvironment::forHome(home.path());
    environment.cacheFile = home / "cache/lite-cache-v1.json";
    environment.copyText = [this](const QString &text) { copied << text; };
    ConversationBrowserModel realModel(environment);
    ConversationBrowserWindow realWindow(realModel, {});
    realWindow.showBrowser();
    ASSERT_TRUE(waitUntil([&] { return !realModel.isLoading(); }));
    ASSERT_GT(realModel.visibleCount(), 0);
    // Each file gives at most one row.
    EXPECT_LE(static_cast<std::size_t>(realModel.visibleCount()), files);

    int withImage = -1;
    // Opens each row in turn and waits for it to be fully built. The bubble count must equal the
    // message count, capped at 500.
    for (int row = 0; row < realModel.visibleCount(); ++row) {
        realWindow.listView().list().setCurrentIndex(realModel.list().index(row));
        const auto &lite = realModel.list().at(row);
        ASSERT_TRUE(waitUntil([&] {
            return !realModel.isLoadingDetail() && realModel.detail() && realModel.detail()->id == lite.id &&
                   realWindow.detailView().isFullyBuilt();
        })) << lite.id;
        const auto &bubbles = realWindow.detailView().bubbles();
        EXPECT_EQ(bubbles.size(), std::min<std::size_t>(realModel.detail()->messageCount(), 500)) << lite.id;
        for (const auto *bubble : bubbles)
            for (const auto *image : bubble->images())
                if (image->state() == InlineImageView::State::image && withImage < 0)
                    withImage = row;
    }
    // Reopens that row, if any, so the screenshot shows an image.
    if (withImage >= 0) {
        realWindow.listView().list().setCurrentIndex(realModel.list().index(withImage));
        ASSERT_TRUE(waitUntil([&] {
            return !realModel.isLoadingDetail() && realWindow.detailView().isFullyBuilt() &&
                   realModel.detail()->id == realModel.list().at(withImage).id;
        }));
    }
    screenshot(realWindow, "browser-real-logs.png");
}

namespace {

// Stands in for the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // URLs handed to the handler, in order.
    QList<QUrl> opened;
public Q_SLOTS:
    // A slot, so setUrlHandler can call it by the name "open".
    void open(const QUrl &url) { opened << url; }
};

} // namespace

TEST_F(BrowserWindow, AClickOnAWebLinkOpensItAndOtherLinksDoNothing)
{
    UrlCatcher catcher;
    // The file scheme is routed here too, so a file link that reached the desktop services would
    // be recorded.
    for (const char *scheme : {"https", "http", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    TextBlockView view(QStringLiteral("[docs](https://example.org/docs) and [local](file:///etc/passwd)"),
                       TextBlockView::Format::markdown);
    view.resize(400, 40);
    view.show();
    QApplication::processEvents();
    const auto clickOn = [&](const QString &word) {
        QTextCursor cursor = view.document()->find(word);
        ASSERT_FALSE(cursor.isNull());
        // Moves one character into the found word, so the click lands inside the link text.
        cursor.setPosition(cursor.selectionStart() + 1);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(cursor).center());
    };
    clickOn(QStringLiteral("docs"));
    clickOn(QStringLiteral("local"));
    // Handlers are removed before the check, since the catcher goes away at the end of the test.
    for (const char *scheme : {"https", "http", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // Only the https link was opened; the file link did nothing.
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/docs"))});
}

#include "ConversationBrowserWindowTest.moc"
