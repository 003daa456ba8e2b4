/*
 * Splits a memory's text into a head of at most headLines lines and headCharacters grapheme
 * clusters, and the rest after it. A text that is only a prefix first loses its last cluster and
 * is marked cut.
 */
#include "Preview.h"

#include "text/Unicode.h"

namespace quorral::server {

Preview makePreview(std::string_view text, bool complete, std::size_t headLines, std::size_t headCharacters)
{
    Preview preview;
    if (!complete) {
        const std::size_t characters = text::graphemeCount(text);
        // For example, 10 clusters keep the first 9. An empty text stays empty.
        text = text.substr(0, text::graphemePrefixLength(text, characters == 0 ? 0 : characters - 1));
        preview.cut = true;
    }
    std::size_t headEnd = text::graphemePrefixLength(text, headCharacters);
    std::size_t lineEnd = 0;
    // Ends at the headLines-th newline. With fewer lines lineEnd is npos, and the character limit
    // alone decides.
    for (std::size_t line = 0; line < headLines && lineEnd != std::string_view::npos; ++line)
        lineEnd = text.find('\n', line == 0 ? 0 : lineEnd + 1);
    // A CR LF pair is one character: the head stops before the CR.
    if (lineEnd != std::string_view::npos && lineEnd > 0 && text[lineEnd - 1] == '\r')
        --lineEnd;
    if (lineEnd < headEnd)
        headEnd = lineEnd;
    preview.head = std::string(text.substr(0, headEnd));
    preview.rest = std::string(text.substr(headEnd));
    return preview;
}

} // namespace quorral::server
