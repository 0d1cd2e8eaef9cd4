/*
 * Walks the stream frame by frame to predict what the reads give. Each pass of the outer loop
 * builds one message and each pass of the inner loop takes one frame, so control frames between
 * fragments leave the unfinished message alone. Every exit goes through `end`, which returns what
 * was gathered so far.
 */
#include "client_read_model.hpp"

#include "frame_model.hpp"

namespace lumenrift::fuzz {

ClientReads expected_client_reads(std::string_view stream, std::size_t message_max) {
    ClientReads out;
    std::size_t at = 0;
    const auto end = [&](ClientEnd how) {
        out.end = how;
        return out;
    };
    for (;;) {
        bool started = false;
        bool binary = false;
        std::string message;
        for (;;) {
            const auto rest = stream.substr(at);
            const auto header = model_header(bytes_of(rest), true);
            if (header.state == ModelState::bad) return end(ClientEnd::protocol);
            if (header.state == ModelState::incomplete) return end(header.bad_so_far ? ClientEnd::eof_or_protocol : ClientEnd::eof);
            const auto left = rest.size() - header.size;
            if (header.opcode >= 0x8) {
                if (left < header.length) return end(ClientEnd::eof);
                const auto payload = unmasked(rest.substr(header.size, header.length), header.mask);
                at += header.size + payload.size();
                if (header.opcode == 0x8) {
                    // Only the two code bytes, without the reason; an empty payload gives an empty
                    // echo.
                    out.close_echo = payload.substr(0, 2);
                    return end(ClientEnd::closed);
                }
                if (header.opcode == 0x9) out.pongs.push_back(payload);
                continue;
            }
            if ((header.opcode == 0x0) != started) return end(ClientEnd::protocol);
            // Judged from the header, before the payload is there: with a maximum of 64 and 40
            // bytes held, a length of 25 is refused. The held size never passes the maximum, so
            // the subtraction cannot wrap.
            if (header.length > message_max - message.size()) return end(ClientEnd::too_big);
            if (!started) binary = header.opcode == 0x2;
            started = true;
            at += header.size;
            if (left < header.length) return end(ClientEnd::eof);
            message += unmasked(rest.substr(header.size, header.length), header.mask);
            at += header.length;
            if (!header.fin) continue;
            // Checked on the whole message, since a character may be split between fragments.
            if (!binary && !model_utf8(message)) return end(ClientEnd::bad_payload);
            out.messages.push_back({binary, std::move(message)});
            break;
        }
    }
}

}  // namespace lumenrift::fuzz
