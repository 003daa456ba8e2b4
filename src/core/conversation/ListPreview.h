#pragma once

#include <string>
#include <string_view>

namespace quorral::conversation {

// A preview as lists show it: the tools' markup (`<command-name>/clear</command-name>`,
// `<user_query>`) taken out, the repeated command message dropped, blanks collapsed;
// "(no text)" when nothing is left.
std::string listPreview(std::string_view preview);

} // namespace quorral::conversation
