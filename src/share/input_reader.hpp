#pragma once
// Standard input of the host-app commands, read line by line on a thread of
// its own so that a blocking read never holds up the asynchronous runtime.

#include "platform/input_source.hpp"
#include "result.hpp"
#include "sync/queue.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace lumenrift::share {

class InputReader {
public:
    // Starts reading `input`, which must stay open while the reader lives.
    // Each line loses one trailing "\n" or "\r\n" and nothing else. The queue
    // closes at end of input, on a read failure, or when the reader is
    // destroyed; a receiver treats that as `stop`. A line that is not valid
    // UTF-8, or longer than the reader keeps, ends the input too, with a
    // failure saying so as the queue's last item. Without a thread there is
    // no input: the queue is closed at once.
    explicit InputReader(std::FILE* input = stdin);
    // Ends a read that waits and joins the thread.
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // The receiving end of the lines; once.
    QueueReceiver<Result<std::string>> take_lines();

private:
    platform::InputSource source_;  // read by the thread, which ends first
    std::optional<QueueReceiver<Result<std::string>>> lines_;
    QueueSender<Result<std::string>> closer_;  // ends the lines however the thread stands
    std::thread thread_;
};

}  // namespace lumenrift::share
