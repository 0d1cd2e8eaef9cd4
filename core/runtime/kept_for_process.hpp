#pragma once
// An object that threads outside the runtime may still reach while the
// process exits, so it is never destroyed. It stays listed here for the life
// of the process, which also keeps a leak check from reporting it.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumenrift::runtime {

template <class T, class... Args>
T& make_kept_for_process(Args&&... args) {
    static std::mutex mutex;
    // Never destroyed either: a static's destructor would run at exit.
    static auto* kept = new std::vector<std::unique_ptr<T>>;
    auto made = std::make_unique<T>(std::forward<Args>(args)...);
    T& object = *made;
    const std::lock_guard lock(mutex);
    kept->push_back(std::move(made));
    return object;
}

}  // namespace lumenrift::runtime
