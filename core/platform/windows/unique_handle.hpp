#pragma once
// Internal to the Windows platform files: each system handle is closed by
// the object that owns it.

#include <windows.h>

#include <utility>

namespace lumenrift::platform::windows {

// A kernel object handle. Both null and INVALID_HANDLE_VALUE mean "none":
// the system's calls disagree on which one reports a failure.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { close(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (valid()) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Memory the system allocated for us with LocalAlloc.
class LocalMemory {
public:
    explicit LocalMemory(void* memory) : memory_(memory) {}
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() {
        if (memory_ != nullptr) ::LocalFree(memory_);
    }

private:
    void* memory_;
};

}  // namespace lumenrift::platform::windows
