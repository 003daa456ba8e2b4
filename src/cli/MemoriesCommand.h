#pragma once

#include <string>
#include <vector>

namespace quorral::cli {

// `quorral memories list|search|forget|export`: the memories stored in the service, as the
// dashboard shows them. Returns the process exit status.
int runMemoriesCommand(const std::vector<std::string> &args, const std::string &home);

} // namespace quorral::cli
