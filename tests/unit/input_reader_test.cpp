#include "share/input_reader.hpp"
#include "support/stream_pipe.hpp"
#include "support/timed_receiver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::share {
namespace {

// A stream holding `bytes` and then its end, as standard input would be once
// the launcher has written them and closed its side.
std::FILE* stream_of(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

// A line as the tests compare it; a failure is its message behind a "!".
std::optional<std::string> shown(std::optional<Result<std::string>> item) {
    if (!item) return std::nullopt;
    if (!*item) return "!" + item->error();
    return std::move(**item);
}

using Lines = testing::TimedReceiver<Result<std::string>>;

// The next line as shown, or nullopt once the queue closed; a reader that
// neither delivers nor closes fails the test instead of hanging it.
std::optional<std::string> next_line(Lines& lines) {
    auto next = lines.pop_within(std::chrono::seconds(20));
    if (!next) {
        ADD_FAILURE() << next.error();
        return std::nullopt;
    }
    return shown(std::move(*next));
}

// Every line the reader delivers until its queue closes.
std::vector<std::string> lines_of(const std::string& bytes) {
    std::FILE* file = stream_of(bytes);
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    std::vector<std::string> lines;
    {
        InputReader reader(file);
        Lines receiver(reader.take_lines());
        while (auto line = next_line(receiver)) lines.push_back(std::move(*line));
    }
    std::fclose(file);
    return lines;
}

TEST(InputReader, SplitsStripsAndStopsAsTheInputSays) {
    using namespace std::string_literals;
    constexpr std::size_t limit = std::size_t{1} << 20;
    const std::string at_limit(limit, 'x');
    const std::string too_long = "!An input line is longer than 1 MiB, so no more input is read.";
    const std::string not_text = "!An input line is not UTF-8 text, so no more input is read.";
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"nothing at all", "", {}},
        {"line feeds", "stop\nclaim x\n", {"stop", "claim x"}},
        {"carriage return plus line feed", "a\r\nb\r\n", {"a", "b"}},
        {"only one carriage return goes", "a\r\r\n", {"a\r"}},
        {"empty lines are lines", "\n\nz\n", {"", "", "z"}},
        {"last line without line feed", "first\nlast", {"first", "last"}},
        {"last line keeps a lone carriage return", "last\r", {"last\r"}},
        {"nothing else is trimmed", "  x \t\n", {"  x \t"}},
        {"a zero byte is text", "a\0b\n"s, {"a\0b"s}},
        {"UTF-8 passes", "caf\xC3\xA9\n", {"caf\xC3\xA9"}},
        {"invalid UTF-8 ends the input, saying why", "ok\n\xFF\nafter\n", {"ok", not_text}},
        {"a truncated sequence is invalid", "ok\n\xE2\x82\n", {"ok", not_text}},
        {"a line at the size limit passes", at_limit + "\nnext\n", {at_limit, "next"}},
        {"its carriage return does not count", at_limit + "\r\nnext", {at_limit, "next"}},
        {"a longer line ends the input, saying why", "ok\n" + at_limit + "y\nnext\n", {"ok", too_long}},
        {"a longer last line ends the input", "ok\n" + at_limit + "y", {"ok", too_long}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines_of(c.input), c.lines);
    }
}

// The launcher keeps its end open: a line must arrive without waiting for more.
TEST(InputReader, DeliversEachLineWhileTheInputStaysOpen) {
    testing::StreamPipe input;
    InputReader reader(input.read_end());
    Lines receiver(reader.take_lines());

    ASSERT_TRUE(input.write("stop\r\n"));
    EXPECT_EQ(next_line(receiver), "stop");
    ASSERT_TRUE(input.write("release\n"));
    EXPECT_EQ(next_line(receiver), "release");

    input.close_write();  // end of input closes the queue
    EXPECT_EQ(next_line(receiver), std::nullopt);
}

// A command may end while the launcher keeps its end open and silent: the
// reader's wait ends with it and the queue closes, with no thread left behind.
TEST(InputReader, EndsItsWaitWhenDestroyedWhileTheInputStaysOpen) {
    testing::StreamPipe input;
    std::optional<Lines> receiver;
    {
        InputReader reader(input.read_end());
        receiver.emplace(reader.take_lines());
        ASSERT_TRUE(input.write("first\n"));
        EXPECT_EQ(next_line(*receiver), "first");
    }
    EXPECT_EQ(next_line(*receiver), std::nullopt);
    ASSERT_TRUE(input.write("never read\n"));
    EXPECT_EQ(next_line(*receiver), std::nullopt);
}

}  // namespace
}  // namespace lumenrift::share
