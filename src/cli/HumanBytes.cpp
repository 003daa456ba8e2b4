/*
 * Formats a byte count in binary units with one decimal from 1024 bytes up. For example, 1536
 * gives "1.5 KiB", and every size from 1 MiB on stays in MiB.
 */
#include "HumanBytes.h"

#include <cstdio>

namespace quorral::cli {

std::string humanBytes(std::uint64_t bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

} // namespace quorral::cli
