// The standard streams as the system offers them: an Input and an Output over a handle that
// someone else owns. main binds them to the process's standard input, output and error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "platform/file.hpp"

namespace zol::platform {

// An Output over an open handle it does not own; name is how write errors refer to it
// ("/dev/stdout"). A handle someone left non-blocking is waited for, not given up on. On
// Windows, a console is written in UTF-16 so that UTF-8 text shows as it reads; anything else
// gets the bytes unchanged.
class HandleOutput final : public Output {
 public:
  // Writes go to handle; failures read "write <name>: <cause>".
  HandleOutput(NativeHandle handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  Status write(std::string_view data) override;
  // Ends the stream: on a console, the start of a character that the last write cut off and no
  // later write completed is shown after all, each byte as U+FFFD (as a console shows any byte
  // that is not UTF-8). Nothing to do anywhere else, where every byte went out as it came.
  Status finish();

 private:
  NativeHandle handle_;
  std::string name_;
  std::string partial_;  // for a console: the start of a character the last write cut off
};

// An Input over an open handle it does not own; name is how read errors refer to it
// ("/dev/stdin"). A handle someone left non-blocking is waited for, not given up on. On
// Windows, a console is read in UTF-16 and handed on as UTF-8, so that what is typed arrives as
// the characters it shows, whatever the console's code page; a line that starts with Ctrl+Z
// ends the input there, as it does for a byte-wise read of a console. Anything else gives its
// bytes unchanged.
class HandleInput final : public Input {
 public:
  // Reads come from handle; failures read "read <name>: <cause>".
  HandleInput(NativeHandle handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  Expected<std::size_t> read(char* buf, std::size_t max) override;

 private:
  NativeHandle handle_;
  std::string name_;
  std::string pending_;     // for a console: converted text not yet asked for
  std::u16string carried_;  // for a console: a surrogate whose partner the next read brings
};

}  // namespace zol::platform
