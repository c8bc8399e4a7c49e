// A piece of a test in a process of its own, as every start of the demo from DOS loads a fresh
// program image: the child writes what it found to `out` and returns its exit code; the parent gets
// both back. A child that crashes gives exit code -1.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace test_support {

struct ChildResult {
  std::string text;
  int exit_code = -1;
};

inline ChildResult in_child(const std::function<int(std::ostream& out)>& body) {
  char name[] = "/tmp/vorn_child_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {"cannot create a temporary file", -1};
  close(fd);
  const pid_t child = fork();
  if (child == 0) {
    int code;
    {
      std::ofstream out(name);
      code = body(out);
    }
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::stringstream text;
  text << std::ifstream(name).rdbuf();
  std::remove(name);
  return {text.str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace test_support
