/*
 * Renders a conversation as Markdown on an output stream. It writes a heading from the preview and
 * a list of source, project, branch, start time and message count. Then each message gets a
 * second-level heading with its role and time. Blocks are written by type: text as is, and code,
 * tool inputs and tool results in backquote fences. Tool calls, results and thinking go inside
 * <details> elements, and images appear as their media type only. markdownOf runs the same writer
 * into a string.
 */
#include "conversation/MarkdownExport.h"

#include "sync/SettingsCache.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace quorral::conversation {
namespace {

std::string dateTime(Instant at)
{
    // Turns seconds since 2001 back into Unix seconds, then into a system clock time point;
    // duration_cast truncates the fraction to the clock's resolution.
    return sync::internetDateTime(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(at.unixSeconds()))));
}

std::string fence(std::string_view body)
{
    // Counts the longest run of consecutive backquotes, since any other character resets the run.
    // Example: for "a ``` b `` c" the longest run is 3, so the fence is four backquotes. A body
    // with none gets the minimum of three.
    std::size_t longest = 0, run = 0;
    for (char c : body) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

} // namespace

void writeMarkdown(std::ostream &out, const Conversation &conversation)
{
    out << "# " << conversation.preview() << "\n\n";
    out << "- Source: " << displayName(conversation.source) << "\n";
    if (!conversation.cwd.empty())
        out << "- Project: `" << conversation.cwd << "`\n";
    if (conversation.gitBranch)
        out << "- Branch: `" << *conversation.gitBranch << "`\n";
    out << "- Started: " << dateTime(conversation.startAt) << "\n";
    out << "- Messages: " << conversation.messageCount() << "\n";
    for (const auto &message : conversation.messages) {
        out << "\n## " << (message.role == MessageRole::user ? "User" : "Assistant") << " — "
            << dateTime(message.timestamp) << "\n\n";
        for (const auto &block : message.blocks) {
            if (const auto *textBlock = std::get_if<TextBlock>(&block)) {
                out << textBlock->text << "\n\n";
            } else if (const auto *codeBlock = std::get_if<CodeBlock>(&block)) {
                const auto f = fence(codeBlock->text);
                out << f << codeBlock->language << "\n" << codeBlock->text << "\n" << f << "\n\n";
            } else if (const auto *toolUse = std::get_if<ToolUseBlock>(&block)) {
                const auto f = fence(toolUse->input);
                // The tool input is fenced and tagged json, so a fence inside the JSON text cannot
                // close it early.
                out << "<details><summary>Tool: " << toolUse->name << "</summary>\n\n" << f << "json\n" << toolUse->input
                    << "\n" << f << "\n\n</details>\n\n";
            } else if (const auto *toolResult = std::get_if<ToolResultBlock>(&block)) {
                const auto f = fence(toolResult->text);
                out << "<details><summary>Tool result</summary>\n\n" << f << "\n" << toolResult->text << "\n" << f
                    << "\n\n</details>\n\n";
            } else if (const auto *thinking = std::get_if<ThinkingBlock>(&block)) {
                // Thinking text is written as Markdown, unfenced, unlike tool output.
                out << "<details><summary>Thinking</summary>\n\n" << thinking->text << "\n\n</details>\n\n";
            } else if (const auto *image = std::get_if<ImageBlock>(&block)) {
                out << "*[image: " << image->mediaType << "]*\n\n";
            }
        }
    }
}

std::string markdownOf(const Conversation &conversation)
{
    std::ostringstream out;
    writeMarkdown(out, conversation);
    // Taking str() from an rvalue stream hands over its buffer instead of copying it.
    return std::move(out).str();
}

} // namespace quorral::conversation
