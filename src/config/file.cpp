#include "config/file.hpp"

#include <cstdint>
#include <random>
#include <vector>

#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/ascii.hpp"

namespace zol {
namespace {

using platform::fsError;

// The configuration holds two short values: a larger file is no configuration, and reading a
// file of any size would take memory without bound.
constexpr std::uint64_t kMaxFileBytes = 1 << 20;
constexpr const char* kTooLarge = "file too large (over 1 MiB)";

bool isDirectory(const std::string& path) {
  platform::SystemResult<platform::FileInfo> info = platform::fileInfo(path);
  return info && info->type == platform::FileType::directory;
}

// Follows path through its symbolic links to the file they finally name, so that the new
// content replaces that file and the links stay links. A path that is no link comes back as is.
Expected<std::string> finalTarget(const std::string& path) {
  std::string current = path;
  // The same bound the kernel puts on link chains; a longer chain would have failed to load.
  for (int hops = 0; hops < 40; ++hops) {
    platform::SystemResult<std::optional<std::string>> link = platform::readSymbolicLink(current);
    if (!link) return fsError("open", path, link.error());
    if (!*link) return current;
    std::string target = std::move(**link);
    if (target.empty()) return fsError("open", path, platform::systemError(platform::Fault::notFound));
    if (!platform::isAbsolutePath(target)) {
      target = platform::joinPath(platform::parentDirectory(current), target);
    }
    current = std::move(target);
  }
  return fsError("open", path, platform::systemError(platform::Fault::tooManyLinks));
}

// A file name no other writer picks: the process id keeps concurrent runs apart, the random part
// keeps apart leftovers of an earlier process that had the same id.
std::string temporaryName(const std::string& target, std::mt19937_64& rng) {
  std::string name =
      "." + std::string(platform::baseName(target)) + ".tmp-" + std::to_string(platform::processId()) + "-";
  std::uint64_t bits = rng();
  appendHex(name, static_cast<std::uint32_t>(bits), 8);
  appendHex(name, static_cast<std::uint32_t>(bits >> 32), 4);
  return platform::joinPath(platform::parentDirectory(target), name);
}

}  // namespace

Expected<std::optional<std::string>> readFileIfExists(const std::string& path) {
  auto refuseKind = [&path](const platform::FileInfo& info) -> Status {
    if (info.type == platform::FileType::directory) {
      return fsError("read", path, platform::systemError(platform::Fault::isDirectory));
    }
    if (info.type != platform::FileType::regular) return Error{"read " + path + ": not a regular file"};
    if (info.size > kMaxFileBytes) return Error{"read " + path + ": " + kTooLarge};
    return {};
  };

  // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device can
  // have effects of its own.
  platform::SystemResult<platform::FileInfo> info = platform::fileInfo(path);
  if (!info) {
    // A missing file, or a missing or non-directory element above it, means no file yet.
    if (platform::meansMissing(info.error())) return std::optional<std::string>{};
    return fsError("open", path, info.error());
  }
  ZOL_TRY(refuseKind(*info));
  // Something else may take the name in between: opening without waiting keeps a FIFO from
  // stalling the open, and the open file is looked at again.
  platform::SystemResult<platform::File> file = platform::openForReading(path, platform::NonBlocking::yes);
  if (!file) {
    if (platform::meansMissing(file.error())) return std::optional<std::string>{};
    return fsError("open", path, file.error());
  }
  info = file->info();
  if (!info) return fsError("read", path, info.error());
  ZOL_TRY(refuseKind(*info));

  // The size was a moment's: a file that grows while it is read is stopped at the limit too.
  // The bytes go straight into the string's own storage, never through a buffer on the stack,
  // which may be small (ulimit -s).
  std::string content;
  constexpr std::size_t kPiece = 64 * 1024;
  for (;;) {
    const std::size_t had = content.size();
    content.resize(had + kPiece);
    platform::SystemResult<std::size_t> n = file->read(content.data() + had, kPiece);
    if (!n) return fsError("read", path, n.error());
    content.resize(had + *n);
    if (*n == 0) break;
    if (content.size() > kMaxFileBytes) return Error{"read " + path + ": " + kTooLarge};
  }
  return std::optional<std::string>(std::move(content));
}

Status makeDirectories(const std::string& path, std::uint32_t mode) {
  if (isDirectory(path)) return {};
  // The directories above path, by their length: each parent is a start of path. The root and
  // the current directory are their own parents, and exist. A loop, not a recursion: a path of
  // thousands of elements must not run out of stack.
  std::vector<std::size_t> lengths{path.size()};
  for (std::string parent = platform::parentDirectory(path);
       parent.size() < lengths.back() && platform::parentDirectory(parent) != parent &&
       path.compare(0, parent.size(), parent) == 0;
       parent = platform::parentDirectory(parent)) {
    lengths.push_back(parent.size());
  }
  // From the top down: past the directories that exist, then each missing one is made. Looking
  // from the top finds a file in the way after a few steps, however deep the path goes on below
  // it, where every look costs as much as the path is long.
  bool making = false;
  std::string current;
  for (auto length = lengths.rbegin(); length != lengths.rend(); ++length) {
    current.assign(path, 0, *length);
    if (!making) {
      if (platform::SystemResult<platform::FileInfo> info = platform::fileInfo(current)) {
        if (info->type == platform::FileType::directory) continue;
        return fsError("mkdir", current, platform::systemError(platform::Fault::notDirectory));
      }
      making = true;
    }
    if (platform::SystemStatus made = platform::makeDirectory(current, mode); !made.ok()) {
      // Another process may have created it meanwhile; that is as good as creating it here.
      if (isDirectory(current)) continue;
      return fsError("mkdir", current, made.error());
    }
  }
  return {};
}

Status replaceFile(const std::string& path, std::string_view data, std::uint32_t mode) {
  ZOL_TRY_ASSIGN(const std::string target, finalTarget(path));

  // Renaming needs only the directory's permission, but an existing file that may not be
  // written to must still refuse the new content, as writing it in place would.
  if (platform::SystemResult<platform::FileInfo> info = platform::fileInfo(target);
      info && info->type == platform::FileType::regular) {
    platform::SystemStatus writable = platform::checkWritable(target);
    if (!writable.ok()) return fsError("open", path, writable.error());
  }

  std::mt19937_64 rng(std::random_device{}());
  // Exclusive: never reuse or follow anything already standing at the chosen name.
  std::string temp = temporaryName(target, rng);
  platform::SystemResult<platform::File> created = platform::createExclusive(temp, mode);
  for (int attempt = 1; attempt < 100 && !created && platform::meansExists(created.error()); ++attempt) {
    temp = temporaryName(target, rng);
    created = platform::createExclusive(temp, mode);
  }
  if (!created) return fsError("open", path, created.error());

  platform::File file = std::move(*created);
  auto fail = [&](Error error) -> Status {
    (void)file.close();
    (void)platform::removeFile(temp);
    return error;
  };

  // The creation mask may have removed bits from mode; the file must end with exactly mode.
  if (platform::SystemStatus s = file.setPermissions(mode); !s.ok()) {
    return fail(fsError("chmod", path, s.error()));
  }
  if (platform::SystemStatus s = file.writeAll(data); !s.ok()) return fail(fsError("write", path, s.error()));
  // Flushed before the rename, so a crash cannot leave the new name pointing at missing data.
  if (platform::SystemStatus s = file.sync(); !s.ok()) return fail(fsError("write", path, s.error()));
  if (platform::SystemStatus s = file.close(); !s.ok()) {
    (void)platform::removeFile(temp);
    return fsError("close", path, s.error());
  }
  if (platform::SystemStatus s = platform::renameOver(temp, target); !s.ok()) {
    (void)platform::removeFile(temp);
    return fsError("write", path, s.error());
  }

  // Make the rename itself durable. The new content is in place by now, so a directory that
  // cannot be synced (some file systems refuse) is no reason to report a failure.
  (void)platform::syncDirectory(platform::parentDirectory(target));
  return {};
}

}  // namespace zol
