#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorral::api {

// Which stored memories a listing or an export asks for; unset parts filter nothing.
struct MemoryQuery {
    std::optional<std::string> search; // in the text or the file name, literally
    std::optional<std::string> source; // one tool
    std::optional<std::string> file;   // one file of it
    std::int64_t page = 1;
    std::int64_t perPage = 50;
};

enum class MemoryExportFormat { jsonLines, markdown };

} // namespace quorral::api
