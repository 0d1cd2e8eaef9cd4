#pragma once

#include "result.hpp"

#include <filesystem>

namespace lumenrift::cli {

// Creates the data folder with every missing parent. Fails with
// "Cannot use {folder}: {system error}".
Status create_data_folder(const std::filesystem::path& folder);

}  // namespace lumenrift::cli
