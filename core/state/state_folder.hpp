#pragma once
// Making a folder the agent keeps state in: the data folder, a server's or a
// tunnel's own folder.

#include "result.hpp"

#include <filesystem>

namespace lumenrift::state {

// Creates `folder` with every missing parent. Fails with the system's text,
// also when a file stands where the folder should be.
Status make_folder(const std::filesystem::path& folder);

// The same, failing with "Cannot use {folder}: {system's text}".
Status make_usable_folder(const std::filesystem::path& folder);

// Whether `folder` takes a new file: one is made and removed again. Fails
// with "Cannot use {folder}: {system's text}", so that nothing is set up
// elsewhere (a link, a sign-in) that could not be saved here.
Status check_writable_folder(const std::filesystem::path& folder);

}  // namespace lumenrift::state
