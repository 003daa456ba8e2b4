/*
 * Finds log files by walking folders, parses internet date-times into Instants, and reads logs
 * into buffers the simdjson parser can read in place. The enumerators share one recursive walk and
 * differ only in the predicate each passes to it. The timestamp parser checks fixed-position digit
 * fields with digits(), checks day ranges with isLeap(), and counts days with daysFromCivil().
 * JsonLinesFile::read and forEachLogLine each keep their own thread_local buffer that is reused
 * across calls. In both, the padding after the usable text is zeroed before the parser sees it.
 */
#include "loaders/LogFiles.h"

#include "io/ReadFile.h"
#include "text/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

namespace quorral::loaders {
namespace {

namespace fs = std::filesystem;

// A name starting with '.' is never kept, and recursion into it is turned off so nothing below a
// hidden folder is listed. An error while advancing ends the walk with the files found so far.
template <typename Keep>
std::vector<std::string> walk(const std::string &directory, Keep keep)
{
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::exists(directory, ec))
        return files;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return files;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const auto &path = it->path();
        const auto name = path.filename().string();
        if (name.starts_with('.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (keep(path))
            files.push_back(path.string());
    }
    return files;
}

// Returns -1 when the field runs past the end or holds a non-digit, so callers can reject with one
// comparison; digits("2024-", 0, 4) gives 2024.
int digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Returns days since 1970-01-01 by counting years from March, which puts the leap day at the end
// of the year. Tracing 1970-01-01: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306,
// dayOfEra 135080, and 4*146097 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

} // namespace

std::vector<std::string> enumerateJsonl(const std::string &directory)
{
    return walk(directory, [](const fs::path &path) { return path.extension() == ".jsonl"; });
}

std::vector<std::string> enumerateSessionJsonl(const std::string &root)
{
    return walk(root, [](const fs::path &path) {
        return path.extension() == ".jsonl" && path.parent_path().filename() == "sessions";
    });
}

std::vector<std::string> enumerateCodexRollouts(const std::string &root)
{
    return walk(root, [](const fs::path &path) {
        return path.extension() == ".jsonl" && path.filename().string().starts_with("rollout-");
    });
}

std::vector<std::string> enumerateGeminiChats(const std::string &root)
{
    return walk(root, [](const fs::path &path) {
        return (path.extension() == ".json" || path.extension() == ".jsonl") && path.parent_path().filename() == "chats"
            && path.filename().string().starts_with("session-");
    });
}

std::optional<conversation::Instant> parseInternetDateTime(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // The digit fields are tested first, and the || stops at the first failure, so the separator
    // checks run only once second proved the text holds at least 19 characters. A second of 60 is
    // let through.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gains a day only in leap years, so 2024-02-29 passes while 1900-02-29 fails,
    // because 1900 is divisible by 100 but not by 400.
    if (day > monthDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0))
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        std::uint64_t numerator = 0, denominator = 1;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits after the eighteenth are consumed but ignored, which keeps the denominator at
            // most 10^18 and inside uint64_t.
            if (at - first < 18) {
                numerator = numerator * 10 + static_cast<std::uint64_t>(text[at] - '0');
                denominator *= 10;
            }
            ++at;
        }
        if (at == first)
            return std::nullopt;
        fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
    }
    if (at >= text.size())
        return std::nullopt; // the zone is required
    int offset = 0;
    if (text[at] == 'Z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        const int sign = text[at] == '+' ? 1 : -1;
        const int hours = digits(text, at + 1, 2);
        std::size_t minutesAt = at + 3;
        if (minutesAt < text.size() && text[minutesAt] == ':')
            ++minutesAt;
        const int minutes = digits(text, minutesAt, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return std::nullopt;
        // The offset is subtracted below to reach UTC. For "12:00:00+01:30" it is 5400, giving
        // 10:30:00 UTC; the colon between hours and minutes may be left out.
        offset = sign * (hours * 3600 + minutes * 60);
        at = minutesAt + 2;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    const std::int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                                 hour * 3600 + minute * 60 + second - offset;
    // The integer seconds are counted from the Unix epoch and shifted by Instant's
    // unixEpochOffset, and the fraction is added only after all integer arithmetic is done.
    return conversation::Instant{static_cast<double>(seconds - static_cast<std::int64_t>(conversation::Instant::unixEpochOffset)) +
                                 fraction};
}

std::optional<JsonLinesFile> JsonLinesFile::read(const std::string &path, LoadError *error)
{
    const auto fail = [&](const char *reason) -> std::optional<JsonLinesFile> {
        if (error)
            *error = LoadError{path, reason};
        return std::nullopt;
    };
    auto file = io::openRegularFile(path);
    if (!file)
        return fail("cannot be opened as a regular file");
    // The thread's buffer grows to its largest log; a huge one is not kept afterwards.
    thread_local std::unique_ptr<char[]> buffer;
    thread_local std::size_t capacity = 0;
    const auto size = static_cast<std::size_t>(file->size);
    const std::size_t needed = size + simdjson::SIMDJSON_PADDING;
    // The buffer is replaced when it is too small, or when it is above 64 MiB and this log needs
    // under a quarter of it. Nothing is copied over, since the new content replaces the old.
    if (needed > capacity || (capacity > (64u << 20) && needed < capacity / 4)) {
        buffer.reset(new char[needed]);
        capacity = needed;
    }
    // A log that grows while it is read is read up to the size it had when opened.
    const auto read = io::readInto(*file, 0, buffer.get(), size);
    if (!read)
        return fail("cannot be read");
    // The read may return fewer bytes than size, so the padding is zeroed after the bytes actually
    // read.
    std::memset(buffer.get() + *read, 0, simdjson::SIMDJSON_PADDING);
    // A last line caught mid-write may end inside a character; the lines before it are
    // whole and still make the conversation.
    const auto usable = text::validUtf8LinesLength(std::string_view(buffer.get(), *read));
    // A nonempty read with no usable prefix has no whole valid line, and it is rejected rather
    // than returned as an empty log.
    if (!usable || (*usable == 0 && *read > 0))
        return fail("is not valid UTF-8 text");
    // The padding is zeroed again at the usable length, so the cut line's bytes are hidden from
    // the parser.
    if (*usable < *read)
        std::memset(buffer.get() + *usable, 0, simdjson::SIMDJSON_PADDING);
    return JsonLinesFile(buffer.get(), *usable);
}

bool forEachLogLine(const std::string &path, LoadError *error, const VisitLine &visit)
{
    const auto fail = [&](const char *reason) {
        if (error)
            *error = LoadError{path, reason};
        return false;
    };
    auto file = io::openRegularFile(path);
    if (!file)
        return fail("cannot be opened as a regular file");
    // A window is read after the unfinished line the previous one ended with; a line longer
    // than a window grows the thread's buffer, and a huge one is not kept afterwards.
    constexpr std::size_t window = 256u << 10;
    constexpr std::size_t padding = simdjson::SIMDJSON_PADDING;
    thread_local std::unique_ptr<char[]> buffer;
    thread_local std::size_t capacity = 0;
    // Each call starts from a single window: the buffer is allocated on first use, or shrunk when
    // an earlier long line grew it above 64 MiB.
    if (capacity > (64u << 20) || capacity < window + padding) {
        buffer.reset(new char[window + padding]);
        capacity = window + padding;
    }
    const auto size = static_cast<std::uint64_t>(file->size);
    std::uint64_t offset = 0;
    // `held` bytes are in the buffer, the first `searched` of them known to hold no line feed.
    std::size_t held = 0, searched = 0, index = 0;
    for (;;) {
        // A long line is read in ever larger pieces.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(window, held), size - offset));
        if (held + wanted + padding > capacity) {
            const std::size_t grown = std::max(capacity * 2, held + wanted + padding);
            std::unique_ptr<char[]> larger(new char[grown]);
            std::memcpy(larger.get(), buffer.get(), held);
            buffer = std::move(larger);
            capacity = grown;
        }
        // Once offset reaches size, nothing is read and atEnd becomes true, which flushes the last
        // line.
        const auto read = wanted == 0 ? std::optional<std::size_t>(0) : io::readInto(*file, offset, buffer.get() + held, wanted);
        if (!read)
            return fail("cannot be read");
        offset += *read;
        held += *read;
        // A log that shrank while it is read ends where its reading did.
        const bool atEnd = offset >= size || *read < wanted;
        std::memset(buffer.get() + held, 0, padding);
        const char *data = buffer.get();
        std::size_t start = 0;
        for (;;) {
            // Bytes of the carried line already searched on an earlier round are skipped, so a
            // long line is scanned once overall.
            const std::size_t from = std::max(start, searched);
            const void *feed = std::memchr(data + from, '\n', held - from);
            if (!feed && !atEnd)
                break;
            // Without a feed at the end, the line runs to `held`. A log ending in a line feed
            // therefore gets a final empty visit.
            const std::size_t end = feed ? static_cast<std::size_t>(static_cast<const char *>(feed) - data) : held;
            const std::string_view line(data + start, end - start);
            // The padded view's capacity runs from the line start to the zeroed padding after
            // `held`, which the parser may read past the line.
            if (!visit(line, index, simdjson::padded_string_view(line.data(), line.size(), held - start + padding)) &&
                !text::isValidUtf8(line)) {
                // Only the last line may be cut short, and only after a whole one.
                if (feed || index == 0)
                    return fail("is not valid UTF-8 text");
            }
            ++index;
            if (!feed)
                return true;
            start = end + 1;
        }
        // The unfinished line moves to the front, once: while it grows, nothing before it is left.
        if (start > 0) {
            std::memmove(buffer.get(), data + start, held - start);
            held -= start;
        }
        // After the move, every byte kept is part of a line with no line feed in it, so the next
        // round searches only what is newly read.
        searched = held;
    }
}

std::string fileStem(const std::string &path)
{
    return fs::path(path).stem().string();
}

} // namespace quorral::loaders
