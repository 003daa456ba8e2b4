#pragma once

#include "api/APIClient.h"
#include "root/ServiceRoot.h"

#include <QCoreApplication>

#include <string>

namespace quorral::cli {

// The Qt event loop a command runs on, and the shared services on top of it.
struct ServiceContext {
    explicit ServiceContext(const std::string &home) : app(argc, argv), root(home) {}

    static inline int argc = 1;
    static inline char name[] = "quorral";
    static inline char *argv[] = {name, nullptr};
    QCoreApplication app;
    services::ServiceRoot root;
    api::APIClient &client = root.client();
};

// Prints "quorral: <what>" on standard error and returns 1. `what` may quote a response
// body of the service: it is escaped, so it cannot drive the terminal.
int commandFailure(const std::string &what);

// The service's base URL, for messages.
std::string serviceName(const api::APIClient &client);

} // namespace quorral::cli
