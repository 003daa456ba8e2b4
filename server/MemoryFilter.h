#pragma once

#include "Database.h"

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorral::server {

// Which of a user's memories a page, a listing or an export covers: one tool, one file of
// it, and those whose text or file name contains a phrase. Read from the query parameters
// "source", "file" and "q"; an empty parameter filters nothing.
struct MemoryFilter {
    std::optional<std::string> source;
    std::optional<std::string> file;
    std::optional<std::string> search;

    static MemoryFilter fromRequest(const httplib::Request &request);
    bool any() const { return source || file || search; }

    // "user_id = ? AND …" over the memories table, and its values bound from `first` on;
    // the index after the last one is returned.
    std::string whereSql() const;
    int bind(Statement &statement, int first, std::int64_t userId) const;
};

// A LIKE pattern matching text that contains `text` literally: "%", "_" and the escape
// character itself are escaped with "\" (use with ESCAPE '\').
std::string containsPattern(std::string_view text);

// "name=value&…" of the filter's parameters, percent-encoded, for links that keep it.
std::string filterQuery(const MemoryFilter &filter);

// Percent-encodes everything but unreserved characters, for a query parameter's value.
std::string queryEscape(std::string_view text);

} // namespace quorral::server
