// Files through the system's own handles: a move-only owner that closes what it holds, the ways
// zol opens files, and the operations on paths that loading and saving the configuration need.
// Paths are UTF-8 at this interface; a platform whose calls take another encoding converts
// inside. Permission modes are POSIX bits; where the system has none, each function says what
// a mode amounts to there. On Windows, where a file that someone holds open can refuse to be
// opened or replaced, the functions that open or rename a file wait out such a hold for about
// two seconds before the refusal counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace zol::platform {

// The system's name for an open file: a descriptor on POSIX, a HANDLE on Windows (both fit).
using NativeHandle = std::intptr_t;

// The value no open file has: -1 as a descriptor, INVALID_HANDLE_VALUE as a HANDLE.
inline constexpr NativeHandle kNoHandle = -1;

// What kind of file a path or handle names.
enum class FileType { regular, directory, other };

// What zol asks about a file: its kind, and its size in bytes (meaningful for regular files).
struct FileInfo {
  FileType type = FileType::other;
  std::uint64_t size = 0;
};

// Whether opening may wait: a FIFO opened for reading waits for a writer unless told not to.
enum class NonBlocking { no, yes };

// Owns one open file and closes it when destroyed; moving hands the file on.
class File {
 public:
  // An owner that holds nothing.
  File() noexcept = default;
  // Takes ownership of handle (kNoHandle for none).
  explicit File(NativeHandle handle) noexcept : handle_(handle) {}
  // Takes other's file; other holds nothing afterwards.
  File(File&& other) noexcept : handle_(other.release()) {}
  // Closes the file held so far (ignoring a failure), then takes other's.
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = other.release();
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes the file held, if any; a failure cannot be reported here, so use close() where it counts.
  ~File() { (void)close(); }

  // Whether a file is held.
  bool isOpen() const { return handle_ != kNoHandle; }
  // The handle held, still owned by this File.
  NativeHandle get() const { return handle_; }
  // Gives up ownership: returns the handle, which the caller must close; holds nothing afterwards.
  NativeHandle release() noexcept {
    NativeHandle handle = handle_;
    handle_ = kNoHandle;
    return handle;
  }

  // Closes the file now and reports the system's failure; holds nothing afterwards, whatever the
  // outcome. Closing an owner that holds nothing succeeds.
  SystemStatus close();

  // The status of the open file (fstat on POSIX).
  SystemResult<FileInfo> info() const;

  // Reads up to max bytes into buf, again when a signal interrupts the call; 0 at the end.
  SystemResult<std::size_t> read(char* buf, std::size_t max) const;

  // Writes all of data, continuing after short writes and interruptions.
  SystemStatus writeAll(std::string_view data) const;

  // Flushes the file's data to its storage device.
  SystemStatus sync() const;

  // Gives the file exactly the permission bits mode. On Windows only the read-only attribute
  // changes: set when mode lacks the owner's write bit (0200), cleared otherwise.
  SystemStatus setPermissions(std::uint32_t mode) const;

 private:
  NativeHandle handle_ = kNoHandle;
};

// Opens the existing file at path for reading. With NonBlocking::yes the open does not wait (for
// a FIFO's writer), and reads that would wait fail instead; a regular file reads as always.
SystemResult<File> openForReading(const std::string& path, NonBlocking nonBlocking = NonBlocking::no);

// Creates a new file at path and opens it for writing. Fails (meansExists) when anything stands
// at path, a symbolic link included, which is never followed. mode gives the new file's
// permission bits as the process's creation mask allows; on Windows the file gets the read-only
// attribute only when mode lacks the owner's write bit.
SystemResult<File> createExclusive(const std::string& path, std::uint32_t mode);

// Checks that the existing file at path may be opened for writing, by opening it so (without
// waiting for a reader, and without changing it) and closing it again.
SystemStatus checkWritable(const std::string& path);

// Renames the file from to the name to, replacing in one step whatever file stood there. On
// Windows a file that stood there hands on its attributes other than read-only, and its access
// list where the file system has one, to the file that takes its place.
SystemStatus renameOver(const std::string& from, const std::string& to);

// Removes the file at path.
SystemStatus removeFile(const std::string& path);

// Creates the one directory path, whose parent must exist, with the permission bits mode as the
// creation mask allows. Windows has no such bits: the new directory inherits its access rights.
SystemStatus makeDirectory(const std::string& path, std::uint32_t mode);

// The status of the file at path, symbolic links followed (stat on POSIX).
SystemResult<FileInfo> fileInfo(const std::string& path);

// The target of the symbolic link at path, as the link writes it; nothing when path is no link or
// cannot be looked at. A link that exists but cannot be read is a failure.
SystemResult<std::optional<std::string>> readSymbolicLink(const std::string& path);

// Flushes the entries of directory path (a rename inside it) to storage. Some file systems, and
// Windows, do not offer this; they report a failure or succeed without doing anything.
SystemStatus syncDirectory(const std::string& path);

}  // namespace zol::platform
