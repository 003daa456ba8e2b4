#pragma once

#include <string>

namespace quorral::app {

// The desktop application until it quits (tray menu, panel, SIGINT or SIGTERM): the
// process's exit status. With another one already running for this home, hands it the
// request (show the panel, open the quick input or the conversation browser) and returns 0
// at once.
enum class LaunchRequest { showPanel, quickInput, browse };
int runApplication(int argc, char **argv, const std::string &home, LaunchRequest request);

} // namespace quorral::app
