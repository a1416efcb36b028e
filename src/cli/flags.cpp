#include "cli/flags.hpp"

#include <limits>

#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Value of c as a digit of any base up to 36, or 36 and above when c is no digit at all.
unsigned digitValue(char c) {
  if (isDigitASCII(c)) return static_cast<unsigned>(c - '0');
  char l = lowerASCII(c);
  if (l >= 'a' && l <= 'z') return static_cast<unsigned>(l - 'a') + 10;
  return 36;
}

// Whether every underscore in digits stands between two digits. startsAfterDigit is true when a
// base prefix or the octal "0" came just before, since those count as a digit here.
bool underscoresWellPlaced(std::string_view digits, bool startsAfterDigit) {
  bool prevDigit = startsAfterDigit;
  bool prevUnderscore = false;
  for (char c : digits) {
    if (c == '_') {
      if (!prevDigit) return false;
      prevDigit = false;
      prevUnderscore = true;
    } else {
      // The scan before this one has already refused anything that is not a digit.
      prevDigit = true;
      prevUnderscore = false;
    }
  }
  return !prevUnderscore;
}

}  // namespace

Expected<std::int64_t> parseFlagInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Error{std::string(kParseError)};

  unsigned base = 10;
  bool afterPrefix = false;
  if (s[0] == '0') {
    char p = s.size() >= 3 ? lowerASCII(s[1]) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : (p == 'o' ? 8 : 16);
      s.remove_prefix(2);
    } else {
      // The leading 0 selects octal and may stand alone, so "0" reads as zero with no digits left.
      base = 8;
      s.remove_prefix(1);
    }
    afterPrefix = true;
  }

  // One left-to-right pass decides between a stray byte and an overflow, whichever comes first;
  // only a value that survives it is judged on its underscores and then on its sign.
  constexpr std::uint64_t kMaxU = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t magnitude = 0;
  bool sawUnderscore = false;
  for (char c : s) {
    if (c == '_') {
      sawUnderscore = true;
      continue;
    }
    unsigned d = digitValue(c);
    if (d >= base) return Error{std::string(kParseError)};
    if (magnitude > (kMaxU - d) / base) return Error{std::string(kRangeError)};
    magnitude = magnitude * base + d;
  }
  if (sawUnderscore && !underscoresWellPlaced(s, afterPrefix)) {
    return Error{std::string(kParseError)};
  }

  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the smallest value
  if (negative) {
    if (magnitude > kLimit) return Error{std::string(kRangeError)};
    // 0 - magnitude in unsigned arithmetic is the two's complement of the wanted value.
    return static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
  }
  if (magnitude >= kLimit) return Error{std::string(kRangeError)};
  return static_cast<std::int64_t>(magnitude);
}

const std::int64_t& FlagSet::defineInt(const std::string& name, std::int64_t defaultValue) {
  Flag flag;
  flag.isInt = true;
  flag.intValue = defaultValue;
  return flags_.insert_or_assign(name, std::move(flag)).first->second.intValue;
}

const std::string& FlagSet::defineText(const std::string& name, std::string defaultValue) {
  Flag flag;
  flag.textValue = std::move(defaultValue);
  return flags_.insert_or_assign(name, std::move(flag)).first->second.textValue;
}

Status FlagSet::parse(std::span<const std::string> args) {
  remaining_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        ++i;  // "--" ends the options and is dropped
        break;
      }
      dashes = 2;
    }
    std::string_view namePart = std::string_view(arg).substr(dashes);
    if (namePart[0] == '-' || namePart[0] == '=') return Error{"bad flag syntax: " + arg};
    ++i;

    // An "=" in first place was refused above, so a name is never empty.
    std::string_view name = namePart;
    std::string_view value;
    bool hasValue = false;
    if (std::size_t eq = namePart.find('=', 1); eq != std::string_view::npos) {
      name = namePart.substr(0, eq);
      value = namePart.substr(eq + 1);
      hasValue = true;
    }

    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return Error{"flag: help requested"};
      return Error{"flag provided but not defined: -" + std::string(name)};
    }
    if (!hasValue) {
      if (i == args.size()) return Error{"flag needs an argument: -" + std::string(name)};
      value = args[i];
      ++i;
    }

    Flag& flag = it->second;
    if (flag.isInt) {
      Expected<std::int64_t> parsed = parseFlagInt(value);
      if (!parsed) {
        return Error{"invalid value " + quote(value) + " for flag -" + std::string(name) + ": " +
                     parsed.error().message};
      }
      flag.intValue = *parsed;
    } else {
      flag.textValue = std::string(value);
    }
  }
  remaining_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

}  // namespace zol
