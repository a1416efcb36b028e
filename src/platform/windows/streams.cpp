// The Windows side of the standard streams: ReadFile and WriteFile on the handles, which neither
// translate line ends nor stop at a Ctrl+Z, and WriteConsoleW for a console.
#include "platform/streams.hpp"

#include <algorithm>
#include <iterator>

#include "platform/windows/windows.hpp"
#include "platform/windows_rules.hpp"

namespace zol::platform {
namespace {

// The most UTF-16 units handed to one WriteConsoleW; older consoles refuse large buffers.
constexpr std::size_t kConsolePiece = 8192;

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

SystemStatus writeConsole(HANDLE h, std::u16string_view text) {
  while (!text.empty()) {
    std::size_t piece = std::min(text.size(), kConsolePiece);
    // A surrogate pair stays in one piece.
    if (piece < text.size() && text[piece - 1] >= 0xD800 && text[piece - 1] <= 0xDBFF) --piece;
    const std::wstring units(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(piece));
    DWORD written = 0;
    if (!::WriteConsoleW(h, units.data(), static_cast<DWORD>(units.size()), &written, nullptr)) {
      return windows::lastError();
    }
    if (written == 0) return windows::fromCode(ERROR_WRITE_FAULT);
    text.remove_prefix(std::min<std::size_t>(written, piece));
  }
  return {};
}

}  // namespace

Status HandleOutput::write(std::string_view data) {
  const HANDLE h = windows::handleOf(handle_);
  SystemStatus written;
  if (isConsole(h)) {
    // The console shows characters, not bytes: whole UTF-8 characters are converted, and one
    // that this write cuts off waits for the next.
    std::string text = std::move(partial_);
    partial_.clear();
    text.append(data);
    const std::size_t cut = text.size() - incompleteUTF8Suffix(text);
    partial_.assign(text, cut);
    text.resize(cut);
    written = writeConsole(h, utf16FromUTF8Lossy(text));
  } else {
    written = windows::writeAllTo(h, data);
  }
  if (!written.ok()) return fsError("write", name_, written.error());
  return {};
}

Status HandleOutput::finish() {
  if (partial_.empty()) return {};
  const std::string rest = std::move(partial_);
  partial_.clear();
  if (SystemStatus written = writeConsole(windows::handleOf(handle_), utf16FromUTF8Lossy(rest));
      !written.ok()) {
    return fsError("write", name_, written.error());
  }
  return {};
}

Expected<std::size_t> HandleInput::read(char* buf, std::size_t max) {
  const HANDLE h = windows::handleOf(handle_);
  if (pending_.empty() && isConsole(h)) {
    // A byte-wise read of a console gets the typed text in the console's code page, which
    // holds few of the characters a user can type; the console's own form is UTF-16.
    while (pending_.empty()) {
      wchar_t units[kConsolePiece];
      DWORD got = 0;
      if (!::ReadConsoleW(h, units, static_cast<DWORD>(std::size(units)), &got, nullptr)) {
        return fsError("read", name_, windows::lastError());
      }
      if (got == 0) return std::size_t{0};
      std::u16string text = std::move(carried_);
      carried_.clear();
      text.append(units, units + got);
      if (text.front() == u'\x1a') return std::size_t{0};
      // The first half of a pair that the buffer cut off waits for its second.
      if (text.back() >= 0xD800 && text.back() <= 0xDBFF) {
        carried_.push_back(text.back());
        text.pop_back();
      }
      pending_ = utf8FromUTF16Lossy(text);
    }
  }
  if (!pending_.empty()) {
    const std::size_t n = std::min(max, pending_.size());
    pending_.copy(buf, n);
    pending_.erase(0, n);
    return n;
  }
  SystemResult<std::size_t> n = windows::readFrom(h, buf, max);
  if (!n) return fsError("read", name_, n.error());
  return *n;
}

}  // namespace zol::platform
