/*
 * Turns a conversation preview into a single line for lists. Tag-like markup becomes a blank, and
 * a command-message element is dropped with its contents. Line breaks and tabs become blanks, then
 * runs of blanks are collapsed and trimmed.
 */
#include "conversation/ListPreview.h"

#include <algorithm>

namespace quorral::conversation {

std::string listPreview(std::string_view preview)
{
    std::string out;
    for (std::size_t i = 0; i < preview.size();) {
        if (preview[i] == '<') {
            const auto close = preview.find('>', i);
            const auto name = close == std::string_view::npos ? std::string_view() : preview.substr(i + 1, close - i - 1);
            // A tag name has 1 to 40 lowercase letters, '-', '_' or '/', with '/' allowed only
            // first, so "<B>", "<a/b>" or a '<' with no later '>' stay as text. Example:
            // "<user_query>\nhi</user_query>" gives "  hi " here and "hi" after collapsing.
            const bool isTag = !name.empty() && name.size() <= 40 &&
                               std::all_of(name.begin(), name.end(), [](char c) {
                                   return (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '/';
                               }) &&
                               name.find('/', 1) == std::string_view::npos;
            if (isTag) {
                if (name == "command-message") {
                    const auto end = preview.find("</command-message>", close);
                    // Without a closing tag, only the opening tag is skipped and the message text
                    // stays.
                    i = end == std::string_view::npos ? close + 1 : end + std::string_view("</command-message>").size();
                } else {
                    i = close + 1;
                }
                out += ' ';
                continue;
            }
        }
        const char c = preview[i++];
        out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    std::string collapsed;
    for (const char c : out)
        if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' '))
            collapsed += c;
    while (!collapsed.empty() && collapsed.back() == ' ')
        collapsed.pop_back();
    return collapsed.empty() ? std::string("(no text)") : collapsed;
}

} // namespace quorral::conversation
