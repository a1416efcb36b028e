// The file-system error form and the system's descriptions behind it (the POSIX wording).
// Built for POSIX only; platform_windows_test.cpp holds the Windows side.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/system_error.hpp"

namespace zol::platform {
namespace {

TEST(PlatformError, FileSystemErrorsUseTheLowerCaseSystemDescription) {
  EXPECT_EQ(describe(SystemError{ENOENT}), "no such file or directory");
  EXPECT_EQ(describe(SystemError{EACCES}), "permission denied");
  EXPECT_EQ(describe(SystemError{EISDIR}), "is a directory");
  EXPECT_EQ(fsError("open", "/home/u/.config/zol/config.json", SystemError{ENOENT}).message,
            "open /home/u/.config/zol/config.json: no such file or directory");
  EXPECT_EQ(fsError("mkdir", "rel/dir", SystemError{EACCES}).message, "mkdir rel/dir: permission denied");
}

TEST(PlatformError, FaultsReadInTheSystemsWords) {
  struct Case {
    Fault fault;
    std::string description;
    bool missing;
  };
  const Case cases[] = {
      {Fault::notFound, "no such file or directory", true},
      {Fault::notDirectory, "not a directory", true},
      {Fault::isDirectory, "is a directory", false},
#ifdef __GLIBC__
      {Fault::nameTooLong, "file name too long", false},
      {Fault::tooManyLinks, "too many levels of symbolic links", false},
#else  // musl (the portable build) words these two its own way
      {Fault::nameTooLong, "filename too long", false},
      {Fault::tooManyLinks, "symbolic link loop", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(describe(systemError(c.fault)), c.description);
    EXPECT_EQ(meansMissing(systemError(c.fault)), c.missing);
    EXPECT_FALSE(meansExists(systemError(c.fault)));
  }
}

}  // namespace
}  // namespace zol::platform

#endif  // _WIN32
