// The Windows side of files: HANDLEs, CreateFileW and the wide calls on paths.
#include "platform/file.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

// windows.hpp brings <windows.h>, which <winioctl.h> needs before it.
#include "platform/windows/windows.hpp"

#include <aclapi.h>
#include <winioctl.h>

#include "platform/windows_rules.hpp"

namespace zol::platform {
namespace windows {
namespace {

// Every sharing mode: zol's own opens must never be why another program cannot open the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One ReadFile or WriteFile moves at most this much; DWORD counts cannot hold more anyway.
constexpr std::size_t kMaxTransfer = 1u << 30;

// The layout of a symbolic link's reparse data (FSCTL_GET_REPARSE_POINT), which the user-mode
// headers leave out.
struct SymbolicLinkReparseData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteNameOffset;
  USHORT substituteNameLength;
  USHORT printNameOffset;
  USHORT printNameLength;
  ULONG flags;
};

// Windows refuses to open or replace a file while someone else holds it open in a way that
// excludes it, even for a moment: another zol loading it, a virus scanner, a search indexer.
// Such holds are short, so a refusal is tried again for this long before it counts.
constexpr ULONGLONG kHoldWaitMilliseconds = 2000;

// Runs attempt, which returns ERROR_SUCCESS or the system's code for its failure, until it
// succeeds, fails for another cause than held(code) says is a hold, or kHoldWaitMilliseconds
// have passed; returns its last answer. The pauses grow from 1 to 50 ms.
template <class Attempt, class Held>
DWORD waitingOutHolds(Attempt attempt, Held held) {
  const ULONGLONG start = ::GetTickCount64();
  for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 50)) {
    const DWORD err = attempt();
    if (err == ERROR_SUCCESS || !held(err) || ::GetTickCount64() - start >= kHoldWaitMilliseconds) return err;
    ::Sleep(pause);
  }
}

// Opens path with access and flags; a path that is not UTF-8 fails as the system would fail a
// name it cannot map. A file that someone holds without sharing what access asks for is waited
// for (waitingOutHolds).
SystemResult<File> openPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  std::optional<std::wstring> name = wide(path);
  if (!name) return fromCode(kNoUnicodeTranslation);
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD err = waitingOutHolds(
      [&] {
        h = ::CreateFileW(name->c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
        return h == INVALID_HANDLE_VALUE ? ::GetLastError() : DWORD{ERROR_SUCCESS};
      },
      [](DWORD code) { return code == ERROR_SHARING_VIOLATION; });
  if (err != ERROR_SUCCESS) return fromCode(err);
  return File(nativeOf(h));
}

// Whether someone holds the existing file name open without letting others delete it, which
// keeps it from being replaced: the system then answers "access denied" to a rename over it.
bool heldAgainstReplacing(const std::wstring& name) {
  HANDLE h = ::CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The attributes of the open file, for changing one of them and keeping the others.
SystemResult<FILE_BASIC_INFO> basicInfo(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return lastError();
  return info;
}

}  // namespace

SystemStatus keepWhatBelongsToTheFile(const std::wstring& source, const std::wstring& target) {
  const DWORD existing = ::GetFileAttributesW(target.c_str());
  if (existing == INVALID_FILE_ATTRIBUTES || (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  // Of the new file's own attributes only the read-only one stays, which its mode decided; the
  // others are exactly the old file's. Whatever else the new file got by being made goes: Wine
  // shows a file whose name begins with a dot, as the temporary file's does, as hidden, and that
  // attribute, once set, would stay with the name it is renamed to. They are set even when they
  // seem to be there already: a hidden attribute that Wine only derives from the name would
  // not survive the rename.
  const DWORD mine = ::GetFileAttributesW(source.c_str());
  if (mine != INVALID_FILE_ATTRIBUTES) {
    const DWORD wanted = (mine & FILE_ATTRIBUTE_READONLY) | windowsCarriedAttributes(existing);
    if (!::SetFileAttributesW(source.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL))
      return lastError();
  }
  // The access list: its own entries, and whether it takes those of the directory above (which
  // the new file then takes afresh, from the same directory). A file system without access
  // lists has none to carry; one that cannot be read or set leaves the new file with the
  // rights it inherited, as a new file has.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (descriptor != nullptr && ::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring name = source;
    (void)::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
  return {};
}

std::optional<std::wstring> wide(std::string_view text) {
  std::optional<std::u16string> units = utf16FromUTF8(text);
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

std::optional<std::string> narrow(std::wstring_view text) {
  return utf8FromUTF16(std::u16string(text.begin(), text.end()));
}

SystemResult<FileInfo> infoOfHandle(HANDLE h) {
  ::SetLastError(ERROR_SUCCESS);
  const DWORD kind = ::GetFileType(h);
  if (kind == FILE_TYPE_UNKNOWN && ::GetLastError() != ERROR_SUCCESS) return lastError();
  FileInfo info;
  // Pipes, the console and character devices (NUL, COM1) have no size and may never end.
  if (kind != FILE_TYPE_DISK) return info;
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(h, &data)) return lastError();
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.type = FileType::directory;
  } else {
    info.type = FileType::regular;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return info;
}

SystemStatus writeAllTo(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(data.size(), kMaxTransfer));
    if (!::WriteFile(h, data.data(), piece, &written, nullptr)) return lastError();
    data.remove_prefix(written);
  }
  return {};
}

SystemResult<std::size_t> readFrom(HANDLE h, char* buf, std::size_t max) {
  DWORD got = 0;
  if (!::ReadFile(h, buf, static_cast<DWORD>(std::min(max, kMaxTransfer)), &got, nullptr)) {
    const DWORD err = ::GetLastError();
    // A pipe whose writer has closed its end answers this instead of a read of nothing.
    if (err == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fromCode(err);
  }
  return static_cast<std::size_t>(got);
}

}  // namespace windows

SystemStatus File::close() {
  if (!isOpen()) return {};
  if (!::CloseHandle(windows::handleOf(release()))) return windows::lastError();
  return {};
}

SystemResult<FileInfo> File::info() const { return windows::infoOfHandle(windows::handleOf(handle_)); }

SystemResult<std::size_t> File::read(char* buf, std::size_t max) const {
  return windows::readFrom(windows::handleOf(handle_), buf, max);
}

SystemStatus File::writeAll(std::string_view data) const {
  return windows::writeAllTo(windows::handleOf(handle_), data);
}

SystemStatus File::sync() const {
  if (!::FlushFileBuffers(windows::handleOf(handle_))) return windows::lastError();
  return {};
}

SystemStatus File::setPermissions(std::uint32_t mode) const {
  const HANDLE h = windows::handleOf(handle_);
  SystemResult<FILE_BASIC_INFO> info = windows::basicInfo(h);
  if (!info) return info.error();
  // FILE_ATTRIBUTE_NORMAL only says that no other attribute is set.
  const std::uint32_t before = info->FileAttributes & ~std::uint32_t{FILE_ATTRIBUTE_NORMAL};
  const std::uint32_t after = windowsAttributesForMode(before, mode);
  if (after == before) return {};
  // Zero times leave the time stamps alone; zero attributes would too, so "none" is spelled
  // FILE_ATTRIBUTE_NORMAL.
  FILE_BASIC_INFO change{};
  change.FileAttributes = after != 0 ? after : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change)) return windows::lastError();
  return {};
}

SystemResult<File> openForReading(const std::string& path, NonBlocking) {
  // Nothing on Windows waits in the opening itself: a named pipe without a free instance fails
  // at once, and FIFOs do not exist. Pipes and devices are told apart by File::info.
  return windows::openPath(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

SystemResult<File> createExclusive(const std::string& path, std::uint32_t mode) {
  // CREATE_NEW fails on any existing name; with FILE_FLAG_OPEN_REPARSE_POINT a symbolic link
  // there, dangling or not, is never followed. The read-only attribute does not keep this
  // handle from writing: it only refuses later opens for writing.
  DWORD attributes = windowsReadOnlyForMode(mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  return windows::openPath(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_NEW,
                           attributes | FILE_FLAG_OPEN_REPARSE_POINT);
}

SystemStatus checkWritable(const std::string& path) {
  SystemResult<File> file =
      windows::openPath(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!file) return file.error();
  // Windows refuses to open a read-only file for writing, whoever asks. Wine lets the opening
  // through for a user the host system lets write anyway (root), so the attribute is also
  // looked at here, to the same effect.
  SystemResult<FILE_BASIC_INFO> info = windows::basicInfo(windows::handleOf(file->get()));
  if (info && (info->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    return windows::fromCode(ERROR_ACCESS_DENIED);
  // Only the opening was in question; closing a handle that wrote nothing loses nothing.
  (void)file->close();
  return {};
}

SystemStatus renameOver(const std::string& from, const std::string& to) {
  std::optional<std::wstring> source = windows::wide(from);
  std::optional<std::wstring> target = windows::wide(to);
  if (!source || !target) return windows::fromCode(windows::kNoUnicodeTranslation);
  // A file that is already there keeps what belongs to it rather than to its content: its
  // attributes (hidden, system...; the read-only one is the new file's) and its access list.
  // Both are put on the new file before the rename, which stays the one step that readers see:
  // ReplaceFileW would carry them too, but not every one is atomic (Wine's moves the old file
  // away first, so a reader could find none).
  if (SystemStatus kept = windows::keepWhatBelongsToTheFile(*source, *target); !kept.ok()) return kept;
  // A file held open by someone else is waited for (waitingOutHolds): Windows answers a
  // refusal to replace it with "access denied", and one to move the new file with a sharing
  // violation. Write-through: the call returns once the rename is on the disk, which is what
  // flushing the directory does on POSIX.
  DWORD err = windows::waitingOutHolds(
      [&] {
        return ::MoveFileExW(source->c_str(), target->c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? DWORD{ERROR_SUCCESS}
                   : ::GetLastError();
      },
      [](DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; });
  // "Access denied" for a file that is only in use would send the user looking at its rights.
  if (err == ERROR_ACCESS_DENIED && windows::heldAgainstReplacing(*target)) err = ERROR_SHARING_VIOLATION;
  if (err != ERROR_SUCCESS) return windows::fromCode(err);
  return {};
}

SystemStatus removeFile(const std::string& path) {
  std::optional<std::wstring> name = windows::wide(path);
  if (!name) return windows::fromCode(windows::kNoUnicodeTranslation);
  if (::DeleteFileW(name->c_str())) return {};
  const DWORD err = ::GetLastError();
  // DeleteFileW refuses a read-only file where unlink(2) would not look at the mode: the
  // attribute goes first.
  const DWORD attributes = ::GetFileAttributesW(name->c_str());
  if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(name->c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) &&
      ::DeleteFileW(name->c_str())) {
    return {};
  }
  return windows::fromCode(err);
}

SystemStatus makeDirectory(const std::string& path, std::uint32_t) {
  std::optional<std::wstring> name = windows::wide(path);
  if (!name) return windows::fromCode(windows::kNoUnicodeTranslation);
  // No security descriptor: the directory inherits its access rights from its parent.
  if (!::CreateDirectoryW(name->c_str(), nullptr)) return windows::lastError();
  return {};
}

SystemResult<FileInfo> fileInfo(const std::string& path) {
  // Opened for its attributes only, which neither reads it nor conflicts with how others share
  // it; symbolic links are followed, and the backup flag lets directories open too.
  SystemResult<File> file =
      windows::openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) return file.error();
  return file->info();
}

SystemResult<std::optional<std::string>> readSymbolicLink(const std::string& path) {
  std::optional<std::wstring> name = windows::wide(path);
  if (!name) return std::optional<std::string>{};
  const DWORD attributes = ::GetFileAttributesW(name->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return std::optional<std::string>{};
  }
  SystemResult<File> link = windows::openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (!link) return link.error();
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!::DeviceIoControl(windows::handleOf(link->get()), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &size, nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_NOT_A_REPARSE_POINT) return std::optional<std::string>{};
    return windows::fromCode(err);
  }
  windows::SymbolicLinkReparseData header{};
  if (size < sizeof header) return std::optional<std::string>{};
  std::memcpy(&header, buffer.data(), sizeof header);
  // Junctions, cloud placeholders and the like are no symbolic links to a file: the file is
  // rewritten where it stands, as any other.
  if (header.tag != IO_REPARSE_TAG_SYMLINK) return std::optional<std::string>{};

  auto nameAt = [&](USHORT offset, USHORT length) -> std::optional<std::wstring> {
    const std::size_t start = sizeof header + offset;
    if (length % sizeof(wchar_t) != 0 || start + length > size) return std::nullopt;
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), buffer.data() + start, length);
    return text;
  };
  // The print name is the target as written ("C:\dir\file", "..\file"); the substitute name is
  // the system's form ("\??\C:\dir\file"), left for links that carry no print name.
  std::optional<std::wstring> target = nameAt(header.printNameOffset, header.printNameLength);
  if (target && target->empty()) target = nameAt(header.substituteNameOffset, header.substituteNameLength);
  if (!target) return windows::fromCode(ERROR_INVALID_REPARSE_DATA);
  if (target->rfind(L"\\??\\UNC\\", 0) == 0) {
    target->replace(0, 8, L"\\\\");
  } else if (target->rfind(L"\\??\\", 0) == 0) {
    target->erase(0, 4);
  }
  std::optional<std::string> text = windows::narrow(*target);
  if (!text) return windows::fromCode(windows::kNoUnicodeTranslation);
  return std::optional<std::string>(std::move(*text));
}

SystemStatus syncDirectory(const std::string&) {
  // Windows offers no flush of a directory's entries; renameOver's write-through does that work.
  return {};
}

}  // namespace zol::platform
