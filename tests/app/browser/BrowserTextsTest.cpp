/*
 * Checks the browser's pure text helpers by calling them directly with small inputs. The helpers
 * cover duration formats, code-block folding and labels, copy formats of messages and
 * conversations, project labels, titles and resume commands. No widget or event loop is involved;
 * the fixtures are used only to build messages and conversations.
 */
#include "browser/BrowserTexts.h"

#include "BrowserFixtures.h"

using namespace quorral::app::browser;
using namespace quorral::test::browser;

TEST(BrowserTexts, DurationsInTheListAndInTheHeader)
{
    struct Case {
        double seconds;
        const char *shortForm;
        const char *longForm;
    };
    // Seconds are truncated, not rounded (59.9 gives "59s"), and negatives show as "0s". Once
    // there are hours, the short form drops zero minutes ("2h") while the long form keeps them.
    for (const auto &c : {Case{0, "0s", "0s"}, Case{59.9, "59s", "59s"}, Case{60, "1m", "1 分"},
                          Case{3599, "59m", "59 分"}, Case{3600, "1h", "1 小时 0 分"}, Case{3660, "1h1m", "1 小时 1 分"},
                          Case{7200, "2h", "2 小时 0 分"}, Case{7500, "2h5m", "2 小时 5 分"}, Case{-5, "0s", "0s"}}) {
        EXPECT_EQ(shortDuration(c.seconds), QString::fromUtf8(c.shortForm)) << c.seconds;
        EXPECT_EQ(longDuration(c.seconds), QString::fromUtf8(c.longForm)) << c.seconds;
    }
}

TEST(BrowserTexts, CodeCollapsesFromTwentySixLines)
{
    const auto lines = [](int count, bool finalLineFeed = false) {
        QStringList list;
        for (int i = 1; i <= count; ++i)
            list << QStringLiteral("line %1").arg(i);
        return list.join(QLatin1Char('\n')) + (finalLineFeed ? QStringLiteral("\n") : QString());
    };
    // 25 lines are the most shown unfolded, so there is no footer.
    const auto exactly25 = codeLines(lines(25), false);
    EXPECT_EQ(exactly25.lineCount, 25);
    EXPECT_EQ(exactly25.shown, lines(25));
    EXPECT_EQ(codeFooterLabel(exactly25), QString());

    // At 26 lines the first 25 are shown and 1 is hidden, and the footer offers the rest.
    const auto collapsed = codeLines(lines(26), false);
    EXPECT_EQ(collapsed.shown, lines(25));
    EXPECT_EQ(collapsed.hiddenLines, 1);
    EXPECT_EQ(codeFooterLabel(collapsed), QStringLiteral("查看剩余 1 行"));
    // The second argument asks for the expanded form: everything is shown and the footer offers
    // folding.
    const auto expanded = codeLines(lines(26), true);
    EXPECT_EQ(expanded.shown, lines(26));
    EXPECT_EQ(codeFooterLabel(expanded), QStringLiteral("折叠"));

    // A final line feed starts one more, empty, line.
    const auto trailing = codeLines(lines(25, true), false);
    // The trailing line feed makes 26 lines, so the text folds. The hidden line is the empty last
    // one, which is why the shown text equals the 25 lines without the feed.
    EXPECT_EQ(trailing.lineCount, 26);
    EXPECT_EQ(trailing.shown, lines(25));
    // An empty language gives the fallback label; any other language is upper-cased.
    EXPECT_EQ(codeLanguageLabel(QString()), QStringLiteral("TEXT"));
    EXPECT_EQ(codeLanguageLabel(QStringLiteral("swift")), QStringLiteral("SWIFT"));
}

TEST(BrowserTexts, CopyFormatsOfAMessageAndAConversation)
{
    const auto user = say(MessageRole::user, "What is 2+2?");
    const auto assistant = message(MessageRole::assistant,
                                   {TextBlock{"Let me check."}, ToolUseBlock{"calc", R"({"e":"2+2"})"},
                                    ImageBlock{"image/png", UnknownImage{}}});
    EXPECT_EQ(copyText(user), QStringLiteral("User:\nWhat is 2+2?"));
    // Each message is the role name and a colon, a line feed, then its blocks separated by blank
    // lines. Non-text blocks use the same plainText as elsewhere.
    const QString assistantText = QStringLiteral("Assistant:\nLet me check.\n\n") +
                                  QString::fromStdString(plainText(ToolUseBlock{"calc", R"({"e":"2+2"})"})) +
                                  QStringLiteral("\n\n") +
                                  QString::fromStdString(plainText(ImageBlock{"image/png", UnknownImage{}}));
    EXPECT_EQ(copyText(assistant), assistantText);
    // A conversation joins its messages with a line holding "---" between blank lines.
    EXPECT_EQ(copyText(conversationOf("c", "", {user, assistant})),
              QStringLiteral("User:\nWhat is 2+2?\n\n---\n\n") + assistantText);
}

TEST(BrowserTexts, ProjectsThatEndAlikeShowTheFolderAbove)
{
    // A project is labelled by its last folder name unless another project's path ends alike, in
    // which case the folder above is added. A trailing slash is ignored, an empty folder gets the
    // no-folder label, and "/" stays "/".
    EXPECT_EQ(projectLabels({"/home/a/site", "/srv/b/site/", "/home/a/api", "", "/"}),
              (QStringList{QStringLiteral("a/site"), QStringLiteral("b/site"), QStringLiteral("api"),
                           QStringLiteral("（无项目文件夹）"), QStringLiteral("/")}));
}

TEST(BrowserTexts, TitlesAndResumeCommands)
{
    // With no folder the title is the id; otherwise it is the last folder name, with a trailing
    // slash ignored.
    EXPECT_EQ(detailTitle(conversationOf("abc-123", "", {})), QStringLiteral("abc-123"));
    EXPECT_EQ(detailTitle(conversationOf("abc-123", "/home/wei/repo/quorral/", {})), QStringLiteral("quorral"));

    ConversationLite lite;
    lite.id = "0f1e";
    // The apostrophe checks shell quoting: each single quote inside a quoted word becomes '\''.
    lite.cwd = "/home/wei/it's here";
    struct Case {
        ConversationSource source;
        std::optional<QString> command;
    };
    // Sources without a resume command give nullopt, not an empty command.
    for (const auto &c :
         {Case{ConversationSource::claudeCode, QStringLiteral("cd '/home/wei/it'\\''s here' && claude --resume '0f1e'")},
          Case{ConversationSource::codex, QStringLiteral("cd '/home/wei/it'\\''s here' && codex resume '0f1e'")},
          Case{ConversationSource::geminiCli, QStringLiteral("cd '/home/wei/it'\\''s here' && gemini --resume '0f1e'")},
          Case{ConversationSource::cursor, std::nullopt}, Case{ConversationSource::openclaw, std::nullopt}}) {
        lite.source = c.source;
        EXPECT_EQ(resumeCommand(lite), c.command) << rawValue(c.source);
    }
    lite.source = ConversationSource::claudeCode;
    lite.cwd.clear();
    // With an empty folder the cd prefix is left out.
    EXPECT_EQ(resumeCommand(lite), QStringLiteral("claude --resume '0f1e'"));
}
