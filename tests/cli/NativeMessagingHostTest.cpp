// The host as the browser starts it: the built executable with frames on its stdin.
#include "Subprocess.h"
#include "Frames.h"
#include "TempHome.h"
#include "io/ReadFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <elf.h>

using quorral::test::Subprocess;
using quorral::test::frameOf;
using quorral::test::TempHome;
using nlohmann::json;

namespace {

// Splits standard output into frames; fails the test on anything that is not one.
std::vector<json> framesIn(const std::string &output)
{
    std::vector<json> frames;
    std::size_t position = 0;
    // Each frame is a 4-byte length, copied raw and so read in host byte order, followed by that
    // many bytes of JSON. For example, a 15-byte body `{"type":"ping"}` moves position on by 19.
    while (position < output.size()) {
        std::uint32_t length = 0;
        // Fewer than 4 bytes left cannot hold a length, so they are reported and the loop stops
        // instead of reading past the end.
        if (output.size() - position < 4) {
            ADD_FAILURE() << "stray bytes after the frames";
            break;
        }
        std::memcpy(&length, output.data() + position, 4);
        // The check above leaves at least 4 bytes, so this subtraction cannot go below zero. A
        // declared length larger than what remains means the output ended partway through a frame.
        if (output.size() - position - 4 < length) {
            ADD_FAILURE() << "a frame is cut short";
            break;
        }
        // nlohmann's parse throws on a body that is not JSON, so a malformed reply ends the test
        // with an exception.
        frames.push_back(json::parse(output.substr(position + 4, length)));
        position += 4 + length;
    }
    return frames;
}

// The exit status, the decoded reply frames, and standard error, which is kept for failure
// messages.
struct HostRun {
    int status;
    std::vector<json> replies;
    std::string errorOutput;
};

// Starts the executable with HOME set to the temporary home and either the host flag or another
// first argument. Each input goes in its own write, then stdin is closed so the host sees the end
// of input and can exit before wait() returns.
HostRun runHost(const TempHome &home, const std::vector<std::string> &inputs,
                const std::string &argument = "--native-messaging")
{
    Subprocess host({QUORRAL_EXECUTABLE, argument}, {{"HOME", home.path()}}, /*pipeInput=*/true);
    for (const auto &input : inputs)
        if (!host.writeInput(input))
            break; // the host has stopped reading
    host.closeInput();
    const int status = host.wait();
    return {status, framesIn(host.output()), host.errorOutput()};
}

// Compared as a whole object, so a missing or extra field in a ping reply fails the match.
const json pong = {{"type", "pong"}, {"version", "0.1.0"}, {"app", "Quorral"}};
// The one error that malformed frames get: a body that is not JSON, a JSON array, or a `type` that
// is not a string.
const json invalid = {{"type", "error"}, {"message", "Invalid message format"}};

// A ping request padded with white space to exactly `size` bytes.
std::string paddedPing(std::size_t size)
{
    // The body is 15 bytes, so paddedPing(1048575) adds 1048560 spaces. Callers pass at least 15.
    std::string body = R"({"type":"ping"})";
    return body + std::string(size - body.size(), ' ');
}


// The shared libraries an ELF executable asks the loader for (its DT_NEEDED entries).
std::vector<std::string> neededLibraries(const std::string &path)
{
    // An unreadable file, or one shorter than an ELF64 header, yields one marker entry. That entry
    // matches neither libc nor the loader, so the test fails and names the path.
    const auto file = quorral::io::readWholeFile(path);
    if (!file || file->size() < sizeof(Elf64_Ehdr))
        return {"(unreadable: " + path + ")"};
    const std::string &bytes = *file;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    std::vector<std::string> needed;
    // Section headers sit at e_shoff + i × e_shentsize and are read as 64-bit ELF in host byte
    // order. Only SHT_DYNAMIC sections carry DT_NEEDED entries.
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof section);
        if (section.sh_type != SHT_DYNAMIC)
            continue;
        Elf64_Shdr strings;
        // The dynamic section's sh_link is the index of its string table. That table's sh_offset
        // plus an entry's d_val is where a library name starts, and the name is read up to its
        // terminating NUL.
        std::memcpy(&strings, bytes.data() + header.e_shoff + section.sh_link * header.e_shentsize, sizeof strings);
        // Steps one Elf64_Dyn at a time, as long as a whole entry still fits inside the section.
        for (std::size_t at = section.sh_offset; at + sizeof(Elf64_Dyn) <= section.sh_offset + section.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED)
                needed.emplace_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

} // namespace

TEST(NativeMessagingHost, AnswersEveryFrameInOrderUntilInputEnds)
{
    TempHome home;
    // The first input puts two frames in a single write, so replies must follow the length
    // prefixes and not the write boundaries. Seven frames give seven replies.
    const auto run = runHost(home, {
        frameOf(R"({"type":"ping","id":1,"more":[1,2]})") + frameOf(R"({"type":"PING"})"), // two frames, one write
        frameOf("not json"),
        frameOf(R"([{"type":"ping"}])"),
        frameOf(R"({"type":42})"),
        frameOf(paddedPing(1048575)),
        frameOf(R"({"type":"get_all"})"),
    });
    EXPECT_EQ(run.status, 0);
    // ASSERT, so the indexing below never runs past the vector. Standard error is shown if the
    // count is wrong.
    ASSERT_EQ(run.replies.size(), 7u) << run.errorOutput;
    EXPECT_EQ(run.replies[0], pong);
    // Type matching is case-sensitive: "PING" is an unknown type, not a ping.
    EXPECT_EQ(run.replies[1], (json{{"type", "error"}, {"message", "Unknown message type: PING"}}));
    EXPECT_EQ(run.replies[2], invalid);
    EXPECT_EQ(run.replies[3], invalid);
    EXPECT_EQ(run.replies[4], invalid);
    // A 1048575-byte body is still answered. The next test shows that 1048576 ends the host, so
    // 1048575 is the largest accepted body.
    EXPECT_EQ(run.replies[5], pong);
    EXPECT_EQ(run.replies[6], (json{{"type", "all"},
                                    {"incognito_global", false},
                                    {"incognito_sources", json::array()},
                                    {"version", "0.1.0"}}));
    // The marker file exists after a run in which frames were answered. The next test shows it
    // absent when nothing was answered.
    EXPECT_TRUE(quorral::io::exists(home / ".quorral/extension-connected"));
}

TEST(NativeMessagingHost, UnusableHeaderEndsTheHostWithoutReply)
{
    struct Case {
        const char *name;
        std::string input;
    };
    // Empty input; a zero length; a length one past the largest accepted; a 2-byte header; and a
    // header declaring 100 bytes when only 15 follow. The pings appended after a bad header show
    // that the host stops rather than skipping the bad frame.
    const Case cases[] = {
        {"nothing", ""},
        {"length 0", frameOf(0, "") + frameOf(R"({"type":"ping"})")},
        {"length 1048576", frameOf(paddedPing(1048576)) + frameOf(R"({"type":"ping"})")},
        {"short header", std::string("\x0f\x00", 2)},
        {"short body", frameOf(100, R"({"type":"ping"})")},
    };
    for (const auto &c : cases) {
        // A fresh home for each case, so one case's marker file cannot hide another's result.
        TempHome home;
        const auto run = runHost(home, {c.input});
        // Even an unusable header ends the host with status 0.
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_TRUE(run.replies.empty()) << c.name;
        EXPECT_FALSE(quorral::io::exists(home / ".quorral/extension-connected")) << c.name;
    }
}

TEST(NativeMessagingHost, BrowserOriginArgumentSelectsHostModeAndKeyIsHandedOver)
{
    TempHome home;
    home.write(".quorral/credentials", "qo_sk_stored_by_the_app");
    // Any argument other than the host flag, here a browser extension origin, also starts host
    // mode. An unknown type gets an error, and the host goes on to the next frame.
    const auto run = runHost(home, {frameOf(R"({"type":"unknown"})") + frameOf(R"({"type":"get_api_key"})")},
                             "chrome-extension://pdkmhcfgeoabnljiepkgcdhmfaobnlji/");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.replies.size(), 2u);
    EXPECT_EQ(run.replies[0], (json{{"type", "error"}, {"message", "Unknown message type: unknown"}}));
    // The key is returned exactly as stored in the credentials file.
    EXPECT_EQ(run.replies[1], (json{{"type", "api_key"}, {"key", "qo_sk_stored_by_the_app"}}));
}

// A browser starts the host for every connection: each shared library is a cost paid on every
// start, so the executable keeps to the C library and its loader (C++'s runtime is linked in).
TEST(NativeMessagingHost, StartsWithTheCLibraryAlone)
{
    using testing::AnyOf;
    using testing::StartsWith;
    const auto needed = neededLibraries(QUORRAL_EXECUTABLE);
    EXPECT_THAT(needed, testing::Contains(StartsWith("libc.so.")));
    // Each passes trivially on an empty list, which is why Contains above also requires libc to be
    // present.
    EXPECT_THAT(needed, testing::Each(AnyOf(StartsWith("libc.so."), StartsWith("ld-linux"))));
}
