# The heavy Boost headers that most of our network code includes, parsed once
# per build instead of once per unit, in a build without the compiler cache.
# Pure logic gets none: it includes little, and loading the header would cost
# it more than it saves. Building with LUMENRIFT_PRECOMPILED_HEADERS=OFF also
# shows a unit that forgets an include the precompiled header hid.
option(LUMENRIFT_PRECOMPILED_HEADERS "Precompile the heavy Boost headers of the network code" ON)

set(lumenrift_precompiled_headers
  <boost/asio/any_io_executor.hpp>
  <boost/asio/as_tuple.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/buffer.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp>
  <boost/asio/ip/udp.hpp>
  <boost/asio/post.hpp>
  <boost/asio/read.hpp>
  <boost/asio/redirect_error.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp>
  <boost/asio/this_coro.hpp>
  <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp>
  <boost/asio/write.hpp>
  <boost/beast/core/flat_buffer.hpp>
  <boost/beast/core/tcp_stream.hpp>
  <boost/beast/http/message.hpp>
  <boost/beast/http/string_body.hpp>
  <boost/beast/websocket/stream.hpp>
  <boost/json/array.hpp>
  <boost/json/object.hpp>
  <boost/json/parse.hpp>
  <boost/json/serialize.hpp>
  <boost/json/value.hpp>)

# lumenrift_precompile(<target> [TESTS]): the target's units start with the
# headers above, and with GoogleTest's for TESTS. A precompiled header only serves units compiled with the options it
# was made with, so there is one per set of folder options (the Windows build
# compiles some folders at another level), made by a small target of its own
# that depends on nothing of ours.
function(lumenrift_precompile target)
  # clang's precompiled header holds the absolute paths of the headers it
  # read, so ccache could not reuse anything built on it from another clone;
  # the clang build (the fuzz targets) goes without, which also checks that
  # every unit includes what it uses.
  # Through ccache, a unit that uses it costs more than it saves: ccache
  # reads the whole header (about 250 MB) for every unit, on a hit as well.
  if(NOT LUMENRIFT_PRECOMPILED_HEADERS OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
     OR CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    return()
  endif()
  get_directory_property(options COMPILE_OPTIONS)
  string(MD5 group "${ARGN}${options}")
  set(maker lumenrift_pch_${group})
  if(NOT TARGET ${maker})
    set(source ${PROJECT_BINARY_DIR}/precompiled/${group}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Makes the precompiled header that other targets reuse.\n")
    add_library(${maker} STATIC ${source})
    # The same libraries as the code that reuses it: their definitions must match.
    target_link_libraries(${maker} PRIVATE Boost::headers Boost::json Boost::url lumenrift_warnings)
    set(headers ${lumenrift_precompiled_headers})
    if("TESTS" IN_LIST ARGN)
      target_link_libraries(${maker} PRIVATE GTest::gtest)
      list(APPEND headers <gtest/gtest.h>)
    endif()
    target_precompile_headers(${maker} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${maker})
endfunction()
