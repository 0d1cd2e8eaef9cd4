/*
 * Works out, from a finished stream and without a socket, the list of reads a right reader would
 * report. expected_relay_reads has a RelayReader call one() until it returns false. Each call adds
 * one entry, while at_ and owed_ carry the place in the stream and a ping still to be reported
 * over to the next call.
 */
#include "relay_read_model.hpp"

#include "frame_model.hpp"

#include <optional>

namespace lumenrift::fuzz {

namespace {

// The reads of one stream, as a reader that takes the frames in turn.
class RelayReader {
public:
    RelayReader(std::string_view stream, std::size_t message_max) : stream_(stream), message_max_(message_max) {
        // 0x03e8 is 1000, which stands unless the relay's close frame replaces it.
        out_.close_answer = std::string("\x03\xe8", 2);
    }

    RelayReads all() {
        while (one()) {
        }
        return std::move(out_);
    }

private:
    // False once a read ended the reading.
    bool one() {
        if (owed_) {
            out_.reads.push_back({RelayRead::ping, std::move(*owed_)});
            owed_.reset();
            return true;
        }
        bool started = false;
        bool text = false;
        std::string message;
        for (;;) {
            const auto rest = stream_.substr(at_);
            const auto header = model_header(bytes_of(rest), false);
            if (header.state == ModelState::bad) return end(RelayRead::failed);
            if (header.state == ModelState::incomplete)
                return end(header.bad_so_far ? RelayRead::closed_or_failed : RelayRead::closed);
            const auto left = rest.size() - header.size;
            if (header.opcode >= 0x8) {
                if (left < header.length) return end(RelayRead::closed);
                const auto payload = rest.substr(header.size, header.length);
                at_ += header.size + payload.size();
                if (header.opcode == 0x8) {
                    // A code is two bytes; one byte is neither a code nor none.
                    if (payload.size() == 1) return end(RelayRead::failed);
                    // A close without a code is answered with an empty payload, not with 1000.
                    out_.close_answer = std::string(payload.substr(0, 2));
                    return end(RelayRead::closed);
                }
                if (header.opcode == 0x9) {
                    if (!started) {
                        out_.reads.push_back({RelayRead::ping, std::string(payload)});
                        return true;
                    }
                    // A later ping overwrites an earlier one; if the message never completes, the
                    // ping is not reported.
                    owed_ = std::string(payload);
                }
                continue;
            }
            if ((header.opcode == 0x0) != started) return end(RelayRead::failed);
            // The message never exceeds the limit, so the subtraction cannot wrap. The announced
            // length decides, before the payload is looked at: with a limit of 10 and 8 bytes
            // gathered, a frame announcing 3 fails even if the stream ends there.
            if (header.length > message_max_ - message.size()) return end(RelayRead::failed);
            if (!started) text = header.opcode == 0x1;
            started = true;
            at_ += header.size;
            if (left < header.length) return end(RelayRead::closed);
            message.append(rest.substr(header.size, header.length));
            at_ += header.length;
            if (!header.fin) continue;
            // Judged on the whole message, since a character may be split between fragments.
            if (text && !model_utf8(message)) return end(RelayRead::failed);
            out_.reads.push_back({text ? RelayRead::text : RelayRead::binary, std::move(message)});
            return true;
        }
    }

    bool end(RelayRead kind) {
        out_.reads.push_back({kind, {}});
        return false;
    }

    std::string_view stream_;
    std::size_t message_max_;
    std::size_t at_ = 0;
    std::optional<std::string> owed_;
    RelayReads out_;
};

}  // namespace

RelayReads expected_relay_reads(std::string_view stream, std::size_t message_max) {
    return RelayReader(stream, message_max).all();
}

}  // namespace lumenrift::fuzz
