// The option parser and its integer syntax, against a reference written from the rules alone:
// the same value, the same remaining arguments or the same refusal, every refusal one of the fixed
// messages, and every accepted integer read back the same from its decimal form and from its
// binary, octal and hexadecimal forms with underscores between the digits.
//
// Input: the first byte picks the option set (bit 0: text option "lang" instead of integer option
// "limit") and whether the rest is one integer text (bit 1); otherwise the rest is the arguments,
// separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.hpp"
#include "fuzz_support.hpp"
#include "text/text.hpp"

namespace {

using zol::fuzz::check;
using zol::fuzz::checkEqual;
using zol::fuzz::fail;

struct RefInt {
  bool ok = false;
  std::int64_t value = 0;
  std::string reason;  // "parse error" or "value out of range" when not ok
};

using U128 = unsigned __int128;

RefInt refused(const char* reason) { return {false, 0, reason}; }

// The integer syntax, read with 128-bit arithmetic and a shape test for the underscores.
RefInt referenceInt(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  unsigned base = 10;
  bool leadingDigit = false;  // a base prefix or the octal "0", which count as a digit
  if (s.size() - i >= 3 && s[i] == '0' &&
      std::string_view("bBoOxX").find(s[i + 1]) != std::string_view::npos) {
    const char p = static_cast<char>(s[i + 1] | 0x20);
    base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
    i += 2;
    leadingDigit = true;
  } else if (i < s.size() && s[i] == '0') {
    base = 8;
    i += 1;
    leadingDigit = true;
  }
  const std::string_view digits = s.substr(i);
  if (!leadingDigit && digits.empty()) return refused("parse error");

  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  U128 magnitude = 0;
  std::string shape = leadingDigit ? "d" : "";
  for (const char c : digits) {
    if (c == '_') {
      shape += '_';
      continue;
    }
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    const std::size_t d = kDigits.find(lower);
    if (d == std::string_view::npos || d >= base) return refused("parse error");
    magnitude = magnitude * base + d;
    if (magnitude > std::numeric_limits<std::uint64_t>::max()) return refused("value out of range");
    shape += 'd';
  }
  if (shape.find("__") != std::string::npos || shape.front() == '_' || shape.back() == '_') {
    return refused("parse error");
  }
  const U128 limit = negative ? (U128{1} << 63) : (U128{1} << 63) - 1;
  if (magnitude > limit) return refused("value out of range");
  const __int128 value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  return {true, static_cast<std::int64_t>(value), {}};
}

std::string digitsIn(std::uint64_t magnitude, unsigned base, bool underscores) {
  std::string out;
  do {
    if (underscores && !out.empty()) out.insert(out.begin(), '_');
    out.insert(out.begin(), "0123456789abcdef"[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  return out;
}

// Other spellings of v that the syntax must read back as v.
std::vector<std::string> spellings(std::int64_t v) {
  const bool negative = v < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const std::string sign = negative ? "-" : "+";
  return {
      std::to_string(v),
      sign + digitsIn(magnitude, 10, true),
      sign + "0x" + digitsIn(magnitude, 16, false),
      sign + "0X_" + digitsIn(magnitude, 16, true),
      sign + "0o" + digitsIn(magnitude, 8, true),
      sign + "0" + digitsIn(magnitude, 8, false),
      sign + "0_" + digitsIn(magnitude, 8, true),
      sign + "0B" + digitsIn(magnitude, 2, true),
  };
}

void checkInteger(std::string_view text) {
  const zol::Expected<std::int64_t> got = zol::parseFlagInt(text);
  const RefInt want = referenceInt(text);
  if (got.ok() != want.ok)
    fail(got.ok() ? "integer accepted that the rules refuse" : "integer refused that the rules accept", text);
  if (!got.ok()) {
    checkEqual(got.error().message, want.reason, "integer refusal reason");
    return;
  }
  if (*got != want.value) fail("integer value differs from the reference", text);
  for (const std::string& s : spellings(*got)) {
    const zol::Expected<std::int64_t> again = zol::parseFlagInt(s);
    check(again.ok() && *again == *got, "integer does not read back from another spelling", s);
  }
}

struct RefParse {
  std::string error;  // empty: success
  std::int64_t intValue = 20;
  std::string textValue = "auto";
  std::vector<std::string> remaining;
};

// The parsing rules, one argument at a time, for a set with the one option name.
RefParse referenceParse(const std::vector<std::string>& args, const std::string& option, bool isInt) {
  RefParse r;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    const std::string namePart = arg.substr(arg[1] == '-' ? 2 : 1);
    if (namePart[0] == '-' || namePart[0] == '=') {
      r.error = "bad flag syntax: " + arg;
      return r;
    }
    ++i;
    const std::size_t eq = namePart.find('=', 1);
    const std::string name = namePart.substr(0, eq);
    if (name != option) {
      r.error = (name == "h" || name == "help") ? "flag: help requested"
                                                : "flag provided but not defined: -" + name;
      return r;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = namePart.substr(eq + 1);
    } else if (i < args.size()) {
      value = args[i++];
    } else {
      r.error = "flag needs an argument: -" + name;
      return r;
    }
    if (!isInt) {
      r.textValue = value;
      continue;
    }
    const RefInt parsed = referenceInt(value);
    if (!parsed.ok) {
      r.error = "invalid value " + zol::quote(value) + " for flag -" + name + ": " + parsed.reason;
      return r;
    }
    r.intValue = parsed.value;
  }
  r.remaining.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

// Whether message has the form of one of the parser's refusals.
bool isFixedMessage(std::string_view m, const std::vector<std::string>& args, const std::string& option) {
  auto rest = [&m](std::string_view prefix, std::string_view& out) {
    if (!m.starts_with(prefix)) return false;
    out = m.substr(prefix.size());
    return true;
  };
  std::string_view tail;
  if (m == "flag: help requested") return true;
  if (rest("bad flag syntax: ", tail)) {
    for (const std::string& a : args) {
      if (a == tail) return true;
    }
    return false;
  }
  if (rest("flag provided but not defined: -", tail)) {
    return !tail.empty() && tail.find('=') == std::string_view::npos && tail != option;
  }
  if (rest("flag needs an argument: -", tail)) return tail == option;
  if (rest("invalid value \"", tail)) {
    const std::string suffix = " for flag -" + option + ": ";
    return tail.ends_with(suffix + "parse error") || tail.ends_with(suffix + "value out of range");
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool textOption = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 2) != 0) {
    checkInteger(rest);
    return 0;
  }

  const std::vector<std::string> args = zol::fuzz::split(rest, '\0');
  const std::string option = textOption ? "lang" : "limit";
  zol::FlagSet set;
  const std::int64_t* limit = textOption ? nullptr : &set.defineInt("limit", 20);
  const std::string* lang = textOption ? &set.defineText("lang", "auto") : nullptr;

  const zol::Status st = set.parse(args);
  const RefParse want = referenceParse(args, option, !textOption);
  if (!st.ok()) {
    const std::string& message = st.error().message;
    check(isFixedMessage(message, args, option), "refusal is none of the fixed messages", message);
    checkEqual(message, want.error, "refusal differs from the reference");
    return 0;
  }
  check(want.error.empty(), "accepted what the rules refuse", want.error);
  check(set.remaining() == want.remaining, "remaining arguments differ from the reference");
  if (limit != nullptr) {
    check(*limit == want.intValue, "limit differs from the reference", std::to_string(*limit));
    // The value read back from its decimal form, as the option's own text.
    zol::FlagSet again;
    const std::int64_t& reread = again.defineInt("limit", 0);
    const std::vector<std::string> decimal = {"-limit=" + std::to_string(*limit)};
    check(again.parse(decimal).ok() && reread == *limit, "limit does not round-trip through decimal",
          decimal[0]);
    checkInteger(std::to_string(*limit));
  } else {
    checkEqual(*lang, want.textValue, "text value differs from the reference");
  }
  return 0;
}
