// Boost.JSON and Boost.URL compiled into the Windows build itself: the build
// machine's Boost libraries are made for Linux.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
