#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorral::server {

// What a page shows of a memory: its first lines, and what follows them up to a limit.
// Both parts end on a character boundary (a grapheme cluster, so never inside a UTF-8
// sequence nor between an emoji and its modifiers); head + rest is a prefix of the text.
struct Preview {
    std::string head;
    std::string rest;
    bool cut = false; // the memory goes on beyond head + rest
};

// `text` is the memory, or only its start when `complete` is false (a prefix read with
// SQL substr): its last character may then be part of a longer cluster and is left out.
Preview makePreview(std::string_view text, bool complete, std::size_t headLines, std::size_t headCharacters);

} // namespace quorral::server
