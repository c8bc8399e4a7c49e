// vorn: the demo on a software PC. `vorn` opens a window; `vorn render` runs headless into files.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <optional>

#include "demo/control/demo_main.h"
#include "host/app/command_line.h"
#include "host/app/media.h"
#include "host/render/render.h"
#include "host/app/stop_signals.h"
#include "host/app/usage_error.h"

#ifndef VORN_VERSION
#define VORN_VERSION "unknown"
#endif

namespace {

// The prompt takes 2 to 5 and ignores any other digit, as it was written to; a run given another
// would wait there until its time limit (or for ever, in a window). Said at the start, not the end.
void warn_of_ignored_digit(const std::optional<int>& digit) {
  if (digit && (*digit < 2 || *digit > 5))
    std::fprintf(stderr,
                 "vorn: warning: --port %d is typed, but the setup prompt takes only 2 to 5 and ignores it: the "
                 "run will wait at the prompt\n",
                 *digit);
}

}  // namespace

int main(int argc, char** argv) {
  // An output whose reader has gone (`vorn render --trace-io - | head`) fails its write with a
  // reason, like any other output, rather than ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);

  host::CommandLine command;
  const std::string version = std::string("vorn ") + VORN_VERSION;
  const auto app = host::make_command_line(command, version);
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and friends end well; anything else is a usage error.
    return app->exit(e) == 0 ? 0 : 2;
  }

  try {
    switch (command.command) {
      case host::CommandLine::Command::version:
        std::printf("%s\n", version.c_str());
        return 0;
      case host::CommandLine::Command::render: {
        warn_of_ignored_digit(command.render.port_digit);
        const host::RenderResult result = host::render(command.render, demo::demo_main);
        if (result.signal && !result.started) {
          std::fprintf(stderr, "vorn: interrupted by %s before the run began; no file was written\n",
                       host::signal_name(result.signal).c_str());
        } else if (result.signal) {
          std::fprintf(stderr, "vorn: interrupted by %s at %.2f s; the files hold the run until then\n",
                       host::signal_name(result.signal).c_str(), double(result.run.end) / double(pc::kPicosPerSecond));
        } else if (result.run.ctrl_break) {
          std::fprintf(stderr, "vorn: the run was ended with Ctrl-Break at the prompt\n");
        }
        return result.exit_code;
      }
      case host::CommandLine::Command::modplay:
        return host::run_modplay(command.modplay);
      case host::CommandLine::Command::window:
        warn_of_ignored_digit(command.window.port_digit);
        return host::media().run_window(command.window, demo::demo_main);
    }
  } catch (const host::UsageError& e) {
    std::fprintf(stderr, "vorn: %s\n", e.what());
    return 2;
  } catch (const pc::InterruptOverrun& e) {
    std::fprintf(stderr, "vorn: %s\n", host::overrun_message(e).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: %s\n", e.what());
    return 1;
  }
  return 1;
}
