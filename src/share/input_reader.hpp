#pragma once
// Standard input of the host-app commands, read line by line on a thread of
// its own so that a blocking read never holds up the asynchronous runtime.

#include "sync/queue.hpp"

#include <cstdio>
#include <string>

namespace lumenrift::share {

// Starts the reader (detached; it lives to the end of the process) and returns
// the receiving end of its lines. Each line loses one trailing "\n" or "\r\n"
// and nothing else. The queue closes at end of input, on a read failure, or
// on a line that is not valid UTF-8; a receiver treats that as `stop`. Once
// the receiver is gone, the reader ends after its next line.
// `input` must stay open for as long as the reader may use it.
QueueReceiver<std::string> start_input_reader(std::FILE* input = stdin);

}  // namespace lumenrift::share
