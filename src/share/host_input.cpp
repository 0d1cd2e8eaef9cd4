#include "share/host_input.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace lumenrift::share {

namespace {

InputLine input_line(std::optional<Result<std::string>> read) {
    if (!read) return InputLine{};
    if (!*read) return InputLine{std::nullopt, read->error()};
    return InputLine{std::move(**read), std::nullopt};
}

boost::asio::awaitable<void> pump(QueueReceiver<Result<std::string>> lines, QueueSender<HostInput> inbox) {
    for (;;) {
        auto line = input_line(co_await lines.async_pop(boost::asio::use_awaitable));
        const bool ended = !line.line;
        // A command that no longer reads its inbox no longer needs its lines.
        if (!inbox.push(std::move(line)) || ended) co_return;
    }
}

}  // namespace

void pump_input_lines(runtime::TaskGroup& tasks, const boost::asio::any_io_executor& executor,
                      QueueReceiver<Result<std::string>> lines, QueueSender<HostInput> inbox) {
    auto end = command_task_end("the reading of standard input", inbox);
    tasks.spawn(executor, pump(std::move(lines), std::move(inbox)), std::move(end));
}

boost::asio::awaitable<void> end_command_tasks(runtime::TaskGroup& tasks, const QueueSender<HostInput>& to_inbox,
                                               QueueReceiver<HostInput>& inbox) {
    to_inbox.close();
    for (;;) {
        const auto next = co_await inbox.async_pop(boost::asio::use_awaitable);
        if (!next) break;
    }
    co_await tasks.wait();
}

runtime::TaskEnd command_task_end(std::string_view task, QueueSender<HostInput> inbox) {
    return runtime::TaskEnd(task, [inbox = std::move(inbox)](std::string line) { inbox.push(CommandFault{std::move(line)}); });
}

}  // namespace lumenrift::share
