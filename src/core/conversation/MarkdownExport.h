#pragma once

#include "conversation/Model.h"

#include <ostream>
#include <string>

namespace quorral::conversation {

// The conversation as a Markdown document: a title and the facts, then one section per
// message; tool calls, results and thinking fold into <details> blocks, and every fence is
// longer than any run of backquotes inside what it holds.
void writeMarkdown(std::ostream &out, const Conversation &conversation);
std::string markdownOf(const Conversation &conversation);

} // namespace quorral::conversation
