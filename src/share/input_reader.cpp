#include "share/input_reader.hpp"

#include "encoding/utf8.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace lumenrift::share {

namespace {

// The launcher sends short commands and pasted addresses. A longer line
// ends the input, so a peer that never sends a line feed cannot make us
// buffer without end.
constexpr std::size_t max_line_bytes = std::size_t{1} << 20;
constexpr std::string_view too_long_message = "An input line is longer than 1 MiB, so no more input is read.";
constexpr std::string_view not_text_message = "An input line is not UTF-8 text, so no more input is read.";

// Bytes of the input as they come, read in pieces.
class ByteStream {
public:
    explicit ByteStream(platform::InputSource& source) : source_(source) {}

    // The next byte, or nothing at the end (or failure, or interruption).
    std::optional<char> next() {
        if (at_ == filled_) {
            filled_ = source_.read(buffer_);
            at_ = 0;
            if (filled_ == 0) return std::nullopt;
        }
        return buffer_[at_++];
    }

private:
    platform::InputSource& source_;
    std::array<char, 4096> buffer_{};
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
};

// The next line without its "\n" or "\r\n", or nothing at end of input or
// on a read failure; a failure when the line would exceed the limit. A last
// line that ends without a line feed is still a line, kept as it is.
std::optional<Result<std::string>> read_line(ByteStream& input) {
    std::string line;
    for (;;) {
        const auto c = input.next();
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        if (!c) {
            if (line.empty()) return std::nullopt;
            break;
        }
        // One byte beyond the limit is room for the "\r" of a "\r\n".
        if (line.size() > max_line_bytes) return fail(std::string(too_long_message));
        line.push_back(*c);
    }
    if (line.size() > max_line_bytes) return fail(std::string(too_long_message));
    return line;
}

void read_lines(platform::InputSource& source, const QueueSender<Result<std::string>>& sender) {
    ByteStream input(source);
    while (auto line = read_line(input)) {
        if (*line && !encoding::is_valid_utf8(**line)) *line = fail(std::string(not_text_message));
        const bool refused = !*line;
        if (!sender.push(std::move(*line)) || refused) return;
    }
}

}  // namespace

InputReader::InputReader(std::FILE* input) : source_(input) {
    auto ends = make_queue<Result<std::string>>();
    lines_.emplace(std::move(ends.receiver));
    closer_ = ends.sender;
    try {
        thread_ = std::thread([this, sender = ends.sender] {
            read_lines(source_, sender);
            sender.close();
        });
    } catch (const std::system_error&) {
        closer_.close();  // no thread, no input
    }
}

InputReader::~InputReader() {
    closer_.close();
    if (!thread_.joinable()) return;
    source_.interrupt();
    thread_.join();
}

QueueReceiver<Result<std::string>> InputReader::take_lines() {
    auto lines = std::move(*lines_);
    lines_.reset();
    return lines;
}

}  // namespace lumenrift::share
