#include <cstdio>

#include "host/commands.h"

namespace host {

int run_window(const WindowOptions&, void (*)()) {
  std::fprintf(stderr, "vorn: the window is not built yet; use `vorn render`\n");
  return 1;
}

}  // namespace host
