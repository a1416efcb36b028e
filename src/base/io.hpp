// Byte streams handed down from main: an output that reports its write failures, an input that
// reports its read failures. Only main binds them to the process's standard streams
// (platform/streams.hpp); the string forms serve tests and in-memory use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zol {

// Where answers, the version line and confirmations go.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of data; returns the failure of the underlying write, if any.
  [[nodiscard]] virtual Status write(std::string_view data) = 0;
};

// Where a summary text is read from.
class Input {
 public:
  virtual ~Input() = default;
  // Reads up to max bytes into buf; returns the count read, 0 at the end of the input.
  [[nodiscard]] virtual Expected<std::size_t> read(char* buf, std::size_t max) = 0;
};

// An Output that collects everything in a string, for tests and in-memory use.
class StringOutput final : public Output {
 public:
  Status write(std::string_view data) override {
    text.append(data);
    return {};
  }
  std::string text;
};

// An Input that serves a fixed string, counting how many bytes were taken from it.
class StringInput final : public Input {
 public:
  explicit StringInput(std::string data) : data_(std::move(data)) {}
  Expected<std::size_t> read(char* buf, std::size_t max) override;
  std::size_t consumed() const { return pos_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace zol
