// Any command line (arguments separated by NUL bytes) through the parser of vorn, vorn render and
// vorn modplay, with every check the options carry: it is refused with a CLI::ParseError, or what it
// sets is in range. Nothing is run.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments{"vorn"};
  std::string current;
  for (size_t i = 0; i < size && arguments.size() < 64; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) arguments.push_back(current);
  std::vector<const char*> argv;
  for (const auto& a : arguments) argv.push_back(a.c_str());

  host::CommandLine command;
  const auto app = host::make_command_line(command);
  try {
    app->parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError&) {
    return 0;
  }
  const host::RenderOptions& r = command.render;
  const uint16_t port = r.machine.card_port;
  if (port < 0x210 || port > 0x260 || port % 0x10) std::abort();
  if (!std::isfinite(r.max_seconds) || r.max_seconds <= 0 || !std::isfinite(r.tail_seconds) || r.tail_seconds < 0)
    std::abort();
  if (r.threads > 256) std::abort();
  if (!std::isfinite(command.modplay.seconds) || command.modplay.seconds < 0) std::abort();
  for (const auto& k : r.keys)
    if (k.at < 0) std::abort();
  return 0;
}
