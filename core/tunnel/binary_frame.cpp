#include "tunnel/binary_frame.hpp"

namespace lumenrift::tunnel {

std::string binary_warning_line(std::string_view reason) {
    std::string line = "Ignored a binary frame from the relay (";
    line += reason;
    line += "); more are not logged for ";
    line += std::to_string(binary_log_quiet.count());
    line += "s.";
    return line;
}

}  // namespace lumenrift::tunnel
