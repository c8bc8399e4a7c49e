// One output of a run behind a guard. The first error out of it (a full disk, a failed encoder)
// marks it failed with the reason and lets it go, its temporary file removed; the run goes on for
// the other outputs, which are finished and kept. What failed is told at the end.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "pc/machine.h"
#include "pc/sinks.h"

namespace host {

class OutputGuard : public pc::FrameSink, public pc::AudioSink, public pc::IoObserver {
 public:
  // `let_go` drops the output's objects (their destructors remove what they left half done).
  OutputGuard(std::string option, std::string path, std::function<void()> let_go)
      : option_(std::move(option)), path_(std::move(path)), let_go_(std::move(let_go)) {}

  // What the output takes; any may be null.
  pc::FrameSink* frames = nullptr;
  pc::AudioSink* sound = nullptr;
  pc::IoObserver* io = nullptr;

  const std::string& option() const { return option_; }
  const std::string& path() const { return path_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Runs `step` for the output (finishing it, say) unless it has failed already; its error marks it.
  template <typename Step>
  void attempt(Step&& step) {
    if (failed()) return;
    try {
      step();
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }

  bool wants_pixels() const override { return frames && frames->wants_pixels(); }
  bool wants_colours() const override { return frames && frames->wants_colours(); }
  void frame(const pc::Frame& f) override {
    if (frames) attempt([&] { frames->frame(f); });
  }
  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    if (sound) attempt([&] { sound->audio(stereo, rate); });
  }
  void port_access(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value) override {
    if (io) attempt([&] { io->port_access(t, op, port, value); });
  }
  void port_reads(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value, uint64_t count,
                  pc::Time spacing) override {
    if (io) attempt([&] { io->port_reads(t, op, port, value, count, spacing); });
  }
  void service_call(pc::Time t, uint8_t vector, const hw::Regs& regs, const std::string& result) override {
    if (io) attempt([&] { io->service_call(t, vector, regs, result); });
  }

 private:
  void fail(const std::string& why) {
    error_ = why.empty() ? "failed" : why;
    frames = nullptr;
    sound = nullptr;
    io = nullptr;
    try {
      if (let_go_) let_go_();
    } catch (...) {
      // Letting go removes files; whatever stops that, the output has failed already.
    }
  }

  std::string option_, path_;
  std::function<void()> let_go_;
  std::string error_;
};

}  // namespace host
