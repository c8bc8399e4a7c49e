// The command line of `vorn`, `vorn render` and `vorn modplay`: every option, its checks, and what
// it sets. Parsing leaves options ready to run; anything that is not is a CLI::ParseError, which
// vorn reports in one line with exit code 2.
#pragma once

#include <memory>
#include <string>

#include "host/app/commands.h"
#include "host/render/render.h"

namespace CLI {
class App;
}

namespace host {

struct CommandLine {
  enum class Command { window, render, modplay, version };
  Command command = Command::window;
  WindowOptions window;
  RenderOptions render;
  ModplayOptions modplay;
};

// The parser for all three commands (and `version`); parsing it fills `into`, which must outlive
// it. `version` is what --version and `vorn version` print.
std::unique_ptr<CLI::App> make_command_line(CommandLine& into, const std::string& version = "vorn");

}  // namespace host
