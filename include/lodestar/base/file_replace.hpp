// Whole-file replacement that never leaves a truncated file behind.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "lodestar/base/expected.hpp"

namespace lodestar::base {

// Writes `contents` to a temporary file beside `path` (following a symlink to
// its target), flushes it to disk and renames it over the original, keeping
// the original's permission bits and owner. On failure the original is left
// as it was and the temporary file is removed. Creates missing parent
// directories.
Expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                             std::string_view contents);

}  // namespace lodestar::base
