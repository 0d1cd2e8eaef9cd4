#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumenrift::testing {

// A file opened for reading and kept open, as the agent's own readers open
// files: on Windows sharing delete too, so that a new file may be renamed
// over the name while this one stays readable.
class HeldOpenFile {
public:
    explicit HeldOpenFile(const std::filesystem::path& path);
    HeldOpenFile(const HeldOpenFile&) = delete;
    HeldOpenFile& operator=(const HeldOpenFile&) = delete;
    ~HeldOpenFile();

    bool is_open() const { return handle_ != -1; }
    // Everything from the current position to the end; empty after an error.
    std::string read_rest();

private:
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
};

}  // namespace lumenrift::testing
