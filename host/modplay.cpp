#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/commands.h"

namespace host {

void add_modplay_options(CLI::App& app, ModplayOptions& options) {
  app.add_option("file", options.file, "The module file")->required();
}

int run_modplay(const ModplayOptions&) {
  std::fprintf(stderr, "vorn: modplay is not built yet\n");
  return 1;
}

}  // namespace host
