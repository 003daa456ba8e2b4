/*
 * Maps a regular file read-only inside a larger anonymous reservation, so that the bytes after the
 * file's end, up to at least the requested padding, read as zeros. open() fails with nothing left
 * mapped. The move constructor passes on ownership of the whole reservation, and the destructor
 * unmaps all of it.
 */
#include "io/MappedFile.h"

#include "io/FileDescriptor.h"
#include "io/Pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorral::io {
namespace {

#ifdef MAP_POPULATE
// MAP_POPULATE loads the pages when the mapping is made. Where it does not exist, Pages::upFront
// maps the file just like lazily.
constexpr int populate = MAP_POPULATE;
#else
constexpr int populate = 0;
#endif

} // namespace

std::optional<MappedFile> MappedFile::open(const std::string &path, std::size_t padding, Pages pages)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    // For example, a 5,000-byte file with 64 bytes of padding and 4,096-byte pages maps 8,192
    // bytes.
    const std::size_t mapped = roundUp(size + padding, pageSize());
    // Reserve the whole range as zero pages, then lay the file over its start; the rest
    // of the file's last page reads as zeros too.
    void *base = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return std::nullopt;
    // An empty file keeps only the zero reservation. MAP_FIXED replaces the start of that
    // reservation with the file.
    if (size > 0 &&
        ::mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | (pages == Pages::upFront ? populate : 0), fd.get(), 0) == MAP_FAILED) {
        ::munmap(base, mapped);
        return std::nullopt;
    }
    return MappedFile(base, size, mapped);
}

MappedFile::MappedFile(MappedFile &&other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)), m_size(other.m_size), m_mapped(std::exchange(other.m_mapped, 0))
{
}

MappedFile::~MappedFile()
{
    if (m_base)
        ::munmap(m_base, m_mapped);
}

} // namespace quorral::io
