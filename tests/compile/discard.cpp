// Compiled, never run, by the build.discard_* tests: with the project's warnings, dropping a
// Status or an Expected must stop the build, and using them must not.
#include "error.hpp"

namespace {

zol::Status check() { return zol::Error{"refused"}; }
zol::Expected<int> count() { return 1; }

zol::Status caller() {
#if defined(ZOL_DISCARD_status)
  check();
#elif defined(ZOL_DISCARD_expected)
  count();
#else
  ZOL_TRY(check());
  ZOL_TRY_ASSIGN(const int n, count());
  (void)n;
#endif
  return {};
}

}  // namespace

int main() { return caller().ok() ? 0 : 1; }
