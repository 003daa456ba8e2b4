/*
 * Replaces a file's contents atomically: the bytes go to a sibling temporary file, which is then
 * renamed over the target. writeFileAtomically does this in one call for a buffer already in
 * memory. AtomicFileWriter does it in pieces: the caller appends, each full buffer is handed to a
 * BackgroundWriter thread, and commit() writes the tail and renames. Both paths follow a symbolic
 * link first, refuse a read-only target, and choose the final permissions with modeFor. The
 * streaming writer holds its first error and reports it only from commit().
 */
#include "io/AtomicWrite.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorral::io {
namespace {

WriteError errorAt(std::string step, std::string path, int error)
{
    return WriteError{std::move(step), std::move(path), error};
}

// The permissions the new file gets: the old file's when they are to be kept.
unsigned modeFor(const std::string &target, const AtomicWriteOptions &options)
{
    // stat() follows links, so this reads the mode of the file itself. 07777 keeps the permission,
    // set-id and sticky bits and drops the file-type bits. A missing target, or one that is not a
    // regular file, gets options.mode.
    if (struct stat st {}; options.keepExistingMode && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return options.mode;
}

std::optional<WriteError> refuseReadOnly(const std::string &target)
{
    // The refusal is reported as EACCES whichever of isReadOnly's two tests caught it.
    if (isReadOnly(target))
        return errorAt("replace read-only file", target, EACCES);
    return std::nullopt;
}

} // namespace

std::string resolveLinks(const std::string &path)
{
    struct stat st {};
    // lstat() does not follow the link, so only a path that is itself a link gets resolved; a
    // missing path or a plain file comes back unchanged.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    std::error_code ec;
    const auto target = std::filesystem::weakly_canonical(path, ec);
    // When resolving fails, the path as given is used, and the link itself would then be what gets
    // replaced.
    return ec ? path : target.string();
}

std::string WriteError::message() const
{
    // Produces, for example, "cannot create /a/b: No such file or directory".
    return "cannot " + step + " " + path + ": " + std::strerror(error);
}

bool isReadOnly(const std::string &path)
{
    struct stat st {};
    // A missing path is not read-only, so writing a new file is never refused here.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // access() uses the real user id; the 0222 test catches a file the superuser could still
    // write.
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

std::optional<WriteError> writeFileAtomically(const std::string &path, std::string_view bytes,
                                              const AtomicWriteOptions &options)
{
    // Resolving comes first so that the read-only check, the temporary name and the rename all
    // work on the linked-to file.
    const std::string target = options.followSymlink ? resolveLinks(path) : path;
    if (auto refused = refuseReadOnly(target))
        return refused;
    // For example, "/a/b.json" with the default suffix gives "/a/b.json.tmp".
    TemporaryFile temporary(target + options.temporarySuffix);
    // On any early return, the TemporaryFile destructor removes whatever file it has created.
    if (auto failure = temporary.create())
        return failure;
    if (auto failure = temporary.write(bytes))
        return failure;
    // The mode is read from the old file only now, just before the rename replaces it.
    return temporary.moveOnto(target, static_cast<mode_t>(modeFor(target, options)));
}

// Writes one buffer at a time on its own thread; the producer hands over a full buffer
// and gets the previous one back, emptied, once it has been written.
struct AtomicFileWriter::BackgroundWriter {
    std::mutex lock;
    std::condition_variable changed;
    // The buffer being written; it is read and changed only by the thread while busy is set, and
    // only by handOver while it is clear.
    std::string pending;
    bool busy = false;
    bool stopping = false;
    // The first write error; once it is set, later buffers are dropped without being written.
    std::optional<WriteError> failure;
    std::jthread thread;

    explicit BackgroundWriter(const TemporaryFile &file)
    {
        // The thread keeps a reference to the file, so the TemporaryFile must outlive this object;
        // the owner's member order and destructor ensure that.
        thread = std::jthread([this, &file] {
            std::unique_lock guard(lock);
            for (;;) {
                changed.wait(guard, [this] { return busy || stopping; });
                // busy is tested before stopping, so a buffer handed over just before shutdown is
                // still written.
                if (!busy)
                    return;
                // The lock is released during the write so that the producer can keep filling its
                // next buffer.
                guard.unlock();
                auto result = failure ? std::nullopt : file.write(pending);
                guard.lock();
                if (result)
                    failure = std::move(result);
                pending.clear();
                busy = false;
                changed.notify_all();
            }
        });
    }
    // This body only sets stopping; the jthread member is joined after the body runs, once any
    // write in progress has finished.
    ~BackgroundWriter()
    {
        {
            const std::lock_guard guard(lock);
            stopping = true;
        }
        changed.notify_all();
    }
    // Swaps `full` for the buffer written last (empty); waits while a write is running.
    void handOver(std::string &full)
    {
        std::unique_lock guard(lock);
        // Only one buffer is ever in flight, so the producer can be at most one buffer ahead of
        // the disk.
        changed.wait(guard, [this] { return !busy; });
        pending.swap(full);
        busy = true;
        changed.notify_all();
    }
    std::optional<WriteError> drain()
    {
        std::unique_lock guard(lock);
        // Waits for the last write, so that a later write from the caller's thread cannot overlap
        // it.
        changed.wait(guard, [this] { return !busy; });
        return failure;
    }
};

// Members are initialised in declaration order, so m_target is ready before the temporary name and
// the mode are derived from it. followSymlink is read before path may be moved from.
AtomicFileWriter::AtomicFileWriter(std::string path, AtomicWriteOptions options)
    : m_target(options.followSymlink ? resolveLinks(path) : std::move(path)),
      m_temporary(m_target + options.temporarySuffix), m_mode(modeFor(m_target, options))
{
    // Errors are held rather than thrown; appends after a failure are dropped, and commit()
    // reports the failure.
    m_failure = refuseReadOnly(m_target);
    if (!m_failure)
        m_failure = m_temporary.create();
    // 1.25 × flushSize, which is 1,310,720 bytes, so a buffer that crosses 1 MiB during an append
    // seldom has to reallocate.
    m_buffer.reserve(flushSize + (flushSize >> 2));
}

AtomicFileWriter::~AtomicFileWriter()
{
    // Resetting here joins the thread before the TemporaryFile destructor unlinks the file that
    // thread writes to.
    m_background.reset(); // joins the thread before the temporary file is removed
}

void AtomicFileWriter::append(std::string_view bytes)
{
    m_buffer.append(bytes);
    flushIfLarge();
}

void AtomicFileWriter::flush()
{
    if (m_failure) {
        // Dropping data after a failure keeps memory from growing while nothing can be written.
        m_buffer.clear();
        return;
    }
    // The thread is started at the first flush, so a file that never reaches flushSize never gets
    // one.
    if (!m_background)
        m_background = std::make_unique<BackgroundWriter>(m_temporary);
    m_background->handOver(m_buffer);
    // The buffer swapped back may have less capacity, so the reserve is made again.
    m_buffer.reserve(flushSize + (flushSize >> 2));
}

std::optional<WriteError> AtomicFileWriter::commit()
{
    if (m_background) {
        // The first failure is kept: one from the constructor wins over any write error.
        if (auto failure = m_background->drain(); failure && !m_failure)
            m_failure = std::move(failure);
        // Joining the thread before the final write leaves the caller's thread as the only writer.
        m_background.reset();
    }
    if (!m_failure)
        m_failure = m_temporary.write(m_buffer);
    m_buffer.clear();
    if (!m_failure)
        m_failure = m_temporary.moveOnto(m_target, static_cast<mode_t>(m_mode));
    return m_failure;
}

std::optional<WriteError> createDirectories(const std::string &directory)
{
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    // An existing directory is not an error for create_directories, so only a real failure ends up
    // here.
    if (ec)
        return errorAt("create", directory, ec.value());
    return std::nullopt;
}

std::string parentDirectory(const std::string &path)
{
    // Examples: "/a" gives "/", "a/b" gives "a", and "/a/b/" gives "/a/b".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace quorral::io
