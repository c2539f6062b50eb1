#pragma once

#include <filesystem>
#include <memory>

#include "state.hpp"

namespace pavendor {

// Looks for `resources/dictionary_uz.db` under `resource_dir`, then under the source tree,
// and opens it read-only. Absent (with a logged reason) when missing or unusable.
std::unique_ptr<LocalDictionary> open_local_dictionary(const std::filesystem::path& resource_dir);

// Where the offline dictionary lies below a resource folder.
std::filesystem::path local_dictionary_path(const std::filesystem::path& resource_dir);

// Opens one candidate file; exposed for tests.
std::unique_ptr<LocalDictionary> open_local_dictionary_file(const std::filesystem::path& path);

}  // namespace pavendor
