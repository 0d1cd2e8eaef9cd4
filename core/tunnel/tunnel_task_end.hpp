#pragma once
// The end of one of a tunnel's own coroutines: a fault is told as a Log
// event and stops the tunnel, which its owner then sees end like any other.

#include "runtime/task_end.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <memory>
#include <string_view>

namespace lumenrift::tunnel {

inline runtime::TaskEnd tunnel_task_end(const std::shared_ptr<TunnelHandle>& handle, std::string_view task) {
    return runtime::TaskEnd(task, [handle](std::string line) {
        handle->emit(event::Log{std::move(line)});
        request_stop(*handle);
    });
}

}  // namespace lumenrift::tunnel
