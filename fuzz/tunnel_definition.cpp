// The website's tunnel definitions in a sync answer: the input is the answer's
// body, parsed as the service request parses it, then read by
// read_tunnel_definitions, sync_revision and, element by element,
// read_tunnel_definition.

#include "runner/tunnel_definition.hpp"

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::system::error_code ec;
    const auto answer = boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
    if (ec) return 0;
    namespace runner = lumenrift::runner;
    const auto definitions = runner::read_tunnel_definitions(answer);
    (void)runner::sync_revision(answer);
    // The runner compares what runs with what is wanted.
    for (std::size_t i = 1; i < definitions.size(); ++i) (void)runner::same_launch(definitions[i - 1], definitions[i]);
    if (const auto* object = answer.if_object()) {
        if (const auto* tunnels = object->if_contains("tunnels"); tunnels && tunnels->is_array()) {
            for (const auto& element : tunnels->get_array()) (void)runner::read_tunnel_definition(element);
        }
    }
    return 0;
}
