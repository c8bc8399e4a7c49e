// Sound libraries that find no device say so on stderr, many lines of it, before SDL reports the
// failure in its own words; the error the user sees should be one line. While one of these lives,
// stderr goes nowhere.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace host {

class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace host
