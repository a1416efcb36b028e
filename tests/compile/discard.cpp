// Compiled, never run, by the build.discard_* tests: with the project's warnings, dropping a
// Status or an Expected must stop the build, and using them must not; the same holds for the
// results of the system-call seam, which carry a system cause instead of a message.
#include "base/error.hpp"

namespace {

zol::Status check() { return zol::Error{"refused"}; }
zol::Expected<int> count() { return 1; }
struct Cause {
  int code;
};
zol::Expected<void, Cause> systemCall() { return Cause{1}; }

zol::Status caller() {
#if defined(ZOL_DISCARD_status)
  check();
#elif defined(ZOL_DISCARD_expected)
  count();
#elif defined(ZOL_DISCARD_system)
  systemCall();
#else
  ZOL_TRY(check());
  ZOL_TRY_ASSIGN(const int n, count());
  (void)n;
  if (!systemCall().ok()) return zol::Error{"failed"};
#endif
  return {};
}

}  // namespace

int main() { return caller().ok() ? 0 : 1; }
