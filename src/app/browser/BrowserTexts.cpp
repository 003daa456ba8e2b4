/*
 * Builds the browser's display strings from conversation data without touching any widget. These
 * cover durations and ages bucketed into whole units, clipboard text, folder labels, collapsed
 * code windows and the shell command that resumes a session. Every function is stateless. Times
 * are counted in whole seconds, truncated toward zero.
 */
#include "browser/BrowserTexts.h"

#include <cmath>
#include <map>

namespace quorral::app::browser {

using namespace conversation;

namespace {

long wholeSeconds(double seconds)
{
    // Zero, negative and NaN inputs all yield 0, because the comparison is false for them; 59.9
    // becomes 59.
    return seconds > 0 ? static_cast<long>(std::trunc(seconds)) : 0;
}

// A word for the shell: single quotes, each quote inside closed, escaped and reopened.
QString shellQuoted(const QString &word)
{
    QString quoted = word;
    // For example, it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString shortDuration(double seconds)
{
    const long s = wholeSeconds(seconds);
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1m").arg(s / 60);
    // The remainder gives the leftover minutes: 7500 s gives "2h5m", and 7200 s drops the zero
    // minutes and gives "2h".
    const long minutes = s % 3600 / 60;
    return minutes == 0 ? QStringLiteral("%1h").arg(s / 3600) : QStringLiteral("%1h%2m").arg(s / 3600).arg(minutes);
}

QString longDuration(double seconds)
{
    const long s = wholeSeconds(seconds);
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 分").arg(s / 60);
    // Unlike shortDuration, zero minutes are still printed, so 3600 s reads "1 小时 0 分".
    return QStringLiteral("%1 小时 %2 分").arg(s / 3600).arg(s % 3600 / 60);
}

QString relativeTime(Instant at, Instant now)
{
    // An `at` later than `now` clamps to 0 and reads "刚刚".
    const long s = wholeSeconds(now.secondsSince2001 - at.secondsSince2001);
    if (s < 60)
        return QStringLiteral("刚刚");
    if (s < 3600)
        return QStringLiteral("%1 分钟前").arg(s / 60);
    if (s < 86400)
        return QStringLiteral("%1 小时前").arg(s / 3600);
    if (s < 7 * 86400)
        return QStringLiteral("%1 天前").arg(s / 86400);
    // Weeks stop at 30 days, so 29 days reads "4 周前" and 30 days reads "1 个月前".
    if (s < 30 * 86400)
        return QStringLiteral("%1 周前").arg(s / (7 * 86400));
    if (s < 365 * 86400)
        return QStringLiteral("%1 个月前").arg(s / (30 * 86400));
    // Months are 30-day blocks and years are 365 days, so 364 days reads "12 个月前".
    return QStringLiteral("%1 年前").arg(s / (365 * 86400));
}

QString copyText(const Message &message)
{
    QStringList parts;
    for (const auto &block : message.blocks)
        parts << QString::fromStdString(plainText(block));
    // Every role other than user is labelled "Assistant:".
    return (message.role == MessageRole::user ? QStringLiteral("User:") : QStringLiteral("Assistant:")) +
           QLatin1Char('\n') + parts.join(QStringLiteral("\n\n"));
}

QString copyText(const Conversation &conversation)
{
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(conversation.messages.size()));
    for (const auto &message : conversation.messages)
        parts << copyText(message);
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

QString projectName(const std::string &cwd)
{
    QString path = QString::fromStdString(cwd);
    // Trailing slashes are removed, but a lone "/" is kept. So "/" returns "/", "a/b/" returns
    // "b", and a path with no slash returns itself.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || path.size() == 1 ? path : path.mid(slash + 1);
}

QStringList projectLabels(const std::vector<std::string> &cwds)
{
    QStringList labels;
    // The first pass counts how many folders share each last component, so the second pass widens
    // only the clashing ones.
    std::map<QString, int> uses;
    for (const auto &cwd : cwds) {
        labels << projectName(cwd);
        ++uses[labels.back()];
    }
    for (std::size_t i = 0; i < cwds.size(); ++i) {
        QString &label = labels[static_cast<qsizetype>(i)];
        if (cwds[i].empty()) {
            label = QStringLiteral("（无项目文件夹）");
        } else if (uses[label] > 1) {
            QString path = QString::fromStdString(cwds[i]);
            while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            const auto last = path.lastIndexOf(QLatin1Char('/'));
            // Takes the last two components: "/x/app" and "/y/app" become "x/app" and "y/app". A
            // path with a single leading slash, such as "/app", has no earlier slash and is kept
            // whole.
            const auto before = last > 0 ? path.lastIndexOf(QLatin1Char('/'), last - 1) : -1;
            label = path.mid(before + 1);
        }
    }
    return labels;
}

QString detailTitle(const Conversation &conversation)
{
    return conversation.cwd.empty() ? QString::fromStdString(conversation.id) : projectName(conversation.cwd);
}

QString listHeader(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" 个对话");
}

QString loadEarlierLabel(qsizetype hidden)
{
    return QStringLiteral("加载更早的 ") + QString::number(hidden) + QStringLiteral(" 条");
}

CodeLines codeLines(const QString &code, bool expanded)
{
    CodeLines lines;
    // The line count is the number of feeds plus one, so "" counts as one line and "a\n" as two.
    lines.lineCount = code.count(QLatin1Char('\n')) + 1;
    if (expanded || lines.lineCount <= collapsedCodeLines) {
        lines.shown = code;
        return lines;
    }
    qsizetype end = -1;
    // After the loop, `end` sits on the 25th line feed, so left(end) keeps the first 25 lines
    // without that feed.
    for (qsizetype i = 0; i < collapsedCodeLines; ++i)
        end = code.indexOf(QLatin1Char('\n'), end + 1);
    lines.shown = code.left(end);
    lines.hiddenLines = lines.lineCount - collapsedCodeLines;
    return lines;
}

QString codeFooterLabel(const CodeLines &lines)
{
    // Blocks with 25 lines or fewer get no footer. A longer block shows the hidden count while
    // collapsed and "折叠" once expanded.
    if (lines.lineCount <= collapsedCodeLines)
        return {};
    return lines.hiddenLines > 0 ? QStringLiteral("查看剩余 ") + QString::number(lines.hiddenLines) + QStringLiteral(" 行")
                                 : QStringLiteral("折叠");
}

QString codeLanguageLabel(const QString &language)
{
    return language.isEmpty() ? QStringLiteral("TEXT") : language.toUpper();
}

QString imagePlaceholder(const QString &mediaType, const QString &reason)
{
    QString text = QStringLiteral("[image: ") + mediaType + QLatin1Char(']');
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason + QLatin1Char(')');
    return text;
}

std::optional<QString> resumeCommand(const ConversationLite &conversation)
{
    // The id is quoted once and shared by every tool's command form.
    const QString id = shellQuoted(QString::fromStdString(conversation.id));
    QString command;
    switch (conversation.source) {
    case ConversationSource::claudeCode:
        command = QStringLiteral("claude --resume ") + id;
        break;
    case ConversationSource::codex:
        command = QStringLiteral("codex resume ") + id;
        break;
    case ConversationSource::geminiCli:
        command = QStringLiteral("gemini --resume ") + id;
        break;
    // Any other source gets no command, not even the cd part.
    default:
        return std::nullopt;
    }
    // The tools look their sessions up by the folder they were started in.
    if (!conversation.cwd.empty())
        command = QStringLiteral("cd ") + shellQuoted(QString::fromStdString(conversation.cwd)) + QStringLiteral(" && ") +
                  command;
    return command;
}

} // namespace quorral::app::browser
