#pragma once
// Asio's I/O executor and the io_context behind it by name only, for headers
// that merely pass them on: the full headers bring much of Asio's machinery.

namespace boost::asio {
class any_io_executor;
class io_context;
}  // namespace boost::asio
