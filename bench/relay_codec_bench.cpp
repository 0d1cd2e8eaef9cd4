// Building and reading one player data frame in each framing: a binary frame
// (kind, id, payload) against a JSON "data" message with base64. Reading the
// text form includes decoding the base64, since the bytes are what the
// player connection needs.

#include "encoding/base64.hpp"
#include "tunnel/binary_frame.hpp"
#include "tunnel/relay_messages_in.hpp"
#include "tunnel/relay_messages_out.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace lumenrift;

// 32 hex digits, the text form of a connection id; binary_id_of must accept it, as the binary
// benchmarks dereference its result directly.
constexpr std::string_view conn = "0123456789abcdef0123456789abcdef";

std::vector<std::uint8_t> payload_of(std::int64_t size) {
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(size));
    // A fixed non-zero start gives both framings the same bytes at each size, so their timings
    // compare like with like.
    std::uint32_t state = 2463534242u;
    for (auto& byte : payload) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return payload;
}

void build_binary(benchmark::State& state) {
    const auto payload = payload_of(state.range(0));
    // Converted before the loop, so the binary timing leaves out the conversion of the id, whereas
    // data_message takes the text id on each pass.
    const auto id = *tunnel::binary_id_of(conn);
    for (auto _ : state) {
        auto frame = tunnel::build_binary_frame(tunnel::binary_kind_player_data, id, payload);
        // Keeps the optimizer from dropping a frame that nothing reads.
        benchmark::DoNotOptimize(frame.data());
    }
    // Counts payload bytes alone, not the header or the base64 growth, so the rates of the two
    // framings are comparable.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void build_text(benchmark::State& state) {
    const auto payload = payload_of(state.range(0));
    for (auto _ : state) {
        auto frame = tunnel::data_message(conn, payload);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void parse_binary(benchmark::State& state) {
    const auto frame = tunnel::build_binary_frame(tunnel::binary_kind_player_data, *tunnel::binary_id_of(conn),
                                                  payload_of(state.range(0)));
    for (auto _ : state) {
        auto input = tunnel::parse_binary_frame(frame);
        // std::get throws if the frame parsed as anything else, so a wrong parse cannot pass as a
        // fast one.
        const auto& parsed = std::get<tunnel::BinaryFrame>(input);
        benchmark::DoNotOptimize(parsed.payload.data());
        benchmark::DoNotOptimize(parsed.conn_text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void parse_text(benchmark::State& state) {
    const auto frame = tunnel::data_message(conn, payload_of(state.range(0)));
    for (auto _ : state) {
        auto input = tunnel::parse_relay_text(frame);
        const auto& data = std::get<tunnel::inbound::Data>(input.message);
        auto bytes = encoding::base64_decode(data.data);
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(build_binary)->Arg(1024)->Arg(16 * 1024)->Arg(32 * 1024);
BENCHMARK(build_text)->Arg(1024)->Arg(16 * 1024)->Arg(32 * 1024);
BENCHMARK(parse_binary)->Arg(1024)->Arg(16 * 1024)->Arg(32 * 1024);
BENCHMARK(parse_text)->Arg(1024)->Arg(16 * 1024)->Arg(32 * 1024);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
