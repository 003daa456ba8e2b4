#pragma once

#include <cstdint>
#include <string>

namespace quorral::cli {

// A size as people read it: "512 B", "1.5 KiB", "12.0 MiB".
std::string humanBytes(std::uint64_t bytes);

} // namespace quorral::cli
