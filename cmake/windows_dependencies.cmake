# The libraries of the Windows build: OpenSSL and libcurl from
# LUMENRIFT_WINDOWS_DEPS (made by scripts/windows-deps), Boost's headers from
# the build machine with JSON and URL compiled here, GoogleTest from its
# Debian sources. Every program is linked statically, so it runs alone.
if(NOT LUMENRIFT_WINDOWS_DEPS OR NOT EXISTS "${LUMENRIFT_WINDOWS_DEPS}/include/openssl/ssl.h")
  message(FATAL_ERROR "LUMENRIFT_WINDOWS_DEPS must name the folder that scripts/windows-deps prints.")
endif()

# Windows 10 and later; Asio asks for the value.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Beast and Asio make more sections per object than COFF allows by default.
# GCC's register allocation across calls trusts the callee it compiled, but
# the linker keeps any one copy of an inline function, maybe from an object
# built with other options: a caller then finds its registers overwritten.
add_compile_options(-Wa,-mbig-obj -fno-ipa-ra)
add_link_options(-static $<$<CONFIG:Release>:-s>)

# Only Boost's folder, never the whole of the system's include folder, whose
# C library headers are Linux's.
set(boost_include "${CMAKE_BINARY_DIR}/boost-include")
file(MAKE_DIRECTORY "${boost_include}")
file(CREATE_LINK /usr/include/boost "${boost_include}/boost" SYMBOLIC)
add_library(lumenrift_boost_headers INTERFACE)
target_include_directories(lumenrift_boost_headers SYSTEM INTERFACE "${boost_include}")
target_compile_definitions(lumenrift_boost_headers INTERFACE BOOST_ALL_NO_LIB)
add_library(Boost::headers ALIAS lumenrift_boost_headers)
add_library(lumenrift_boost_sources STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_sources.cpp)
target_link_libraries(lumenrift_boost_sources PUBLIC lumenrift_boost_headers)
add_library(Boost::json ALIAS lumenrift_boost_sources)
add_library(Boost::url ALIAS lumenrift_boost_sources)

set(windows_system_libraries ws2_32 mswsock crypt32 bcrypt advapi32 user32 gdi32 shell32 ole32)
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${LUMENRIFT_WINDOWS_DEPS}/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${LUMENRIFT_WINDOWS_DEPS}/include"
  INTERFACE_LINK_LIBRARIES "${windows_system_libraries}")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${LUMENRIFT_WINDOWS_DEPS}/lib/libssl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${LUMENRIFT_WINDOWS_DEPS}/include"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${LUMENRIFT_WINDOWS_DEPS}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${LUMENRIFT_WINDOWS_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;${windows_system_libraries}")

find_package(Threads REQUIRED)

if(LUMENRIFT_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest and GTest::gtest_main itself.
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
