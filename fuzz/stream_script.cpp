#include "stream_script.hpp"

#include <algorithm>

namespace lumenrift::fuzz {

namespace {

constexpr std::size_t piece_sizes[] = {0, 1, 2, 3, 5, 8, 64, 700};
// Pieces written one by one at most; a stream cut in single bytes stays quick.
constexpr std::size_t pieces_max = 48;

}  // namespace

bool read_script(const std::uint8_t* data, std::size_t size, StreamScript& script) {
    if (size == 0) return false;
    script.target_bits = data[0] >> 4;
    script.stream.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 0x08) != 0) script.stream.append(tail_size, 'a');
    const auto piece = piece_sizes[data[0] & 0x07];
    std::string_view rest = script.stream;
    script.pieces.clear();
    while (!rest.empty()) {
        const auto take = piece == 0 || script.pieces.size() + 1 == pieces_max ? rest.size() : std::min(piece, rest.size());
        script.pieces.push_back(rest.substr(0, take));
        rest.remove_prefix(take);
    }
    return true;
}

}  // namespace lumenrift::fuzz
