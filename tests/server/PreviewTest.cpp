/*
 * Runs makePreview over a table of cases. Each case gives the text, whether it is the whole text
 * or only a prefix, the line and character limits, and the head, rest and cut flag expected back.
 * The cases show that a character is a whole user-perceived cluster, so a joined family emoji or a
 * pair of flag letters counts as one. When the text is marked incomplete, its final cluster is
 * left out of both head and rest, even if that cluster is whole, and cut is true.
 */
#include "Preview.h"

#include <gtest/gtest.h>

#include <string>

using quorral::server::makePreview;

namespace {

// Man, ZWJ, woman, ZWJ, girl: one character of five code points (18 bytes).
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

} // namespace

TEST(Preview, TheHeadIsTheFirstLinesAndNeverEndsInsideACharacter)
{
    const struct {
        const char *what;
        std::string text;
        bool complete;
        // The line and character limits passed to makePreview; the head ends at whichever is
        // reached first.
        std::size_t lines, characters;
        std::string head, rest;
        bool cut;
    } cases[] = {
        {"short text", "one line", true, 3, 240, "one line", "", false},
        {"three of five lines", "a\nb\nc\nd\ne", true, 3, 240, "a\nb\nc", "\nd\ne", false},
        {"CR LF stays whole", "a\r\nb\r\nc", true, 2, 240, "a\r\nb", "\r\nc", false},
        {"character limit on one line", "你好世界", true, 3, 2, "你好", "世界", false},
        {"emoji sequence is one character", "x" + family + family, true, 3, 2, "x" + family, family, false},
        {"flag is one character", "🇨🇳🇯🇵", true, 3, 1, "🇨🇳", "🇯🇵", false},
        // A prefix read from the database may stop inside a cluster: that cluster is left out.
        {"prefix cut inside a cluster", "ab" + family.substr(0, 11), false, 3, 240, "ab", "", true},
        {"prefix cut after a whole character", "ab你", false, 3, 240, "ab", "", true},
        {"empty", "", true, 3, 240, "", "", false},
    };
    // Each case's description is streamed into every expectation, so a failure names its row.
    for (const auto &c : cases) {
        const auto preview = makePreview(c.text, c.complete, c.lines, c.characters);
        EXPECT_EQ(preview.head, c.head) << c.what;
        EXPECT_EQ(preview.rest, c.rest) << c.what;
        EXPECT_EQ(preview.cut, c.cut) << c.what;
    }
}
