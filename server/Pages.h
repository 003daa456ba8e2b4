#pragma once

#include "MemoryFilter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorral::server {

// One upload of a file's new part (or one typed memory), as far as a page shows it.
struct MemoryIncrement {
    std::int64_t id = 0;
    std::optional<std::string> contextTag;
    std::string head;  // the first lines
    std::string rest;  // what follows them, up to the page's limit
    bool cut = false;  // true when the memory goes on beyond head + rest
    std::int64_t characters = 0;
    double createdAt = 0;
};

// Everything stored for one file of one tool, oldest increment first. Typed memories of a
// tool (no file) form one history too.
struct FileHistory {
    std::string source;
    std::optional<std::string> path;
    std::vector<MemoryIncrement> increments;
};

std::string htmlEscape(const std::string &text);

// The service's own browser pages. `formToken` goes into every form that changes something.
std::string devicePage(const std::string &userCode, const std::string &state, const std::string &formToken);

// One page of the dashboard: the memories that pass the filter, 50 a page, grouped by file.
struct DashboardView {
    std::string displayName;
    std::string formToken;
    MemoryFilter filter;
    std::vector<std::string> sources; // every tool the user has memories from, for the filter
    std::vector<FileHistory> files;   // this page's memories
    std::int64_t totalMemories = 0;   // that pass the filter, on all pages
    std::int64_t totalFiles = 0;
    std::int64_t page = 1;
    std::int64_t pages = 1;
    std::optional<std::int64_t> forgotten; // how many the last "Forget" took away
};

// "/dashboard?…" with the filter and the page (page 1 left out).
std::string dashboardLink(const MemoryFilter &filter, std::int64_t page);

std::string dashboardPage(const DashboardView &view);
// The confirmation steps before a memory or a whole file is forgotten; `back` is the
// dashboard page to return to.
std::string forgetMemoryPage(const FileHistory &file, const std::string &back, const std::string &formToken);
std::string forgetFilePage(const std::string &source, const std::string &path, std::int64_t count, const std::string &back,
                           const std::string &formToken);
std::string settingsPage(bool incognitoGlobal, const std::vector<std::pair<std::string, bool>> &sources, bool saved,
                         const std::string &formToken);
std::string messagePage(const std::string &title, const std::string &text);

} // namespace quorral::server
