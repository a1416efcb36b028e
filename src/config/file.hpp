// File-system helpers for the configuration file: reading it whole, creating its directory and
// replacing its content so that a failure part-way never leaves a damaged file behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zol {

// Reads the whole file at path, which must be a regular file of at most 1 MiB (anything else is
// refused without waiting or reading it all). Returns nothing when the file or a directory above
// it does not exist; other failures are "open" or "read" errors naming path.
Expected<std::optional<std::string>> readFileIfExists(const std::string& path);

// Creates directory path and every missing directory above it with the permission bits mode (as
// the system allows). Existing directories are left as they are; a non-directory in the way, or a
// failed creation, is a "mkdir" file-system error naming the directory concerned.
Status makeDirectories(const std::string& path, std::uint32_t mode);

// Replaces the content of the file at path with data, leaving it with exactly the permission
// bits mode. The bytes go to a new file created exclusively beside the final target (path
// itself, or what its chain of symbolic links leads to), which is synced and then renamed over
// the target, so the old file stays intact on any failure and a reader sees either the old or the
// new content. Errors are "open", "write", "close" or "chmod" file-system errors naming path.
Status replaceFile(const std::string& path, std::string_view data, std::uint32_t mode);

}  // namespace zol
