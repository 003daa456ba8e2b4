#pragma once

#include "conversation/Model.h"

#include <QString>
#include <QStringList>

#include <optional>

// The browser's texts that are pure functions of the data: durations, copy formats, labels.
namespace quorral::app::browser {

// List rows: "59s", "1m", "2h", "2h5m" (the seconds truncated).
QString shortDuration(double seconds);
// The detail header: "59s", "1 分", "1 小时 0 分".
QString longDuration(double seconds);
// "2 分钟前", "3 天前" … the start of a row relative to `now`.
QString relativeTime(conversation::Instant at, conversation::Instant now);

// "User:" or "Assistant:", a line feed, then the blocks' plain texts joined by blank lines.
QString copyText(const conversation::Message &message);
// Every message's copy text, separated by "\n\n---\n\n".
QString copyText(const conversation::Conversation &conversation);

// The last path component of `cwd`, or the id when there is no folder.
QString detailTitle(const conversation::Conversation &conversation);
QString projectName(const std::string &cwd);
// The sidebar's names of these folders: the last component, with the one above it where
// two folders end alike; "（无项目文件夹）" for conversations without one.
QStringList projectLabels(const std::vector<std::string> &cwds);
QString listHeader(qsizetype count);
QString loadEarlierLabel(qsizetype hidden);

// Code split at line feeds (a final line feed starts one more, empty, line).
struct CodeLines {
    QString shown;
    qsizetype lineCount = 0;
    qsizetype hiddenLines = 0; // above zero only while collapsed
};
inline constexpr qsizetype collapsedCodeLines = 25;
CodeLines codeLines(const QString &code, bool expanded);
QString codeFooterLabel(const CodeLines &lines);
QString codeLanguageLabel(const QString &language);

QString imagePlaceholder(const QString &mediaType, const QString &reason = {});

// The command that resumes this session in its own tool, from its folder; absent for the
// tools that cannot resume a session by id.
std::optional<QString> resumeCommand(const conversation::ConversationLite &conversation);

} // namespace quorral::app::browser
