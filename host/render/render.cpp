#include "host/render/render.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo/control/program_image.h"
#include "host/app/media.h"
#include "host/app/usage_error.h"
#include "host/app/stop_signals.h"
#include "host/app/usage_error.h"
#include "host/audio/card_rate.h"
#include "host/audio/gain.h"
#include "host/audio/wav_writer.h"
#include "host/files/output_file.h"
#include "host/files/output_paths.h"
#include "host/inspector/inspector_frames.h"
#include "host/render/output_guard.h"
#include "host/render/summary.h"
#include "host/run/run_hash.h"
#include "host/run/trace.h"
#include "host/video/frame_files.h"

namespace host {

namespace {

// Thrown out of the run from a frame sink once SIGINT or SIGTERM has come in. Not a std::exception,
// so that nothing on the way takes it for an error.
struct Interrupted {};
// Thrown likewise once every output the run was asked for has failed: nothing is left to run for.
struct NothingLeft {};
// Thrown out of the run at the first frame past --to: the span asked for is done.
struct SpanDone {};

// Frames this far before --from are drawn: a sink may want the picture on show when the span begins.
constexpr pc::Time kDrawBefore = pc::from_micros(50'000);

// Every frame the run showed: counted, written to the summary, handed on. This is also where a stop
// signal ends the run, between two frames, so that no output holds half of one.
class FrameLog : public pc::FrameSink {
 public:
  std::vector<pc::FrameSink*> forward;
  std::function<bool()> all_failed;
  uint64_t frames = 0;
  // --from and --to: only the frames that start within are handed on; before the span nobody wants
  // pixels, and the run is as fast as a silent one.
  const pc::Machine* machine = nullptr;
  pc::Time from = 0, to = pc::kNever;
  bool wants_pixels() const override {
    if (from > 0 && machine->now() + kDrawBefore < from) return false;
    for (auto* s : forward)
      if (s->wants_pixels()) return true;
    return false;
  }
  bool wants_colours() const override {
    for (auto* s : forward)
      if (s->wants_pixels() && s->wants_colours()) return true;
    return false;
  }
  void frame(const pc::Frame& f) override {
    if (StopSignals::received()) throw Interrupted{};
    if (all_failed && all_failed()) throw NothingLeft{};
    if (f.start >= to) throw SpanDone{};
    if (f.start < from) return;
    ++frames;
    for (auto* s : forward) s->frame(f);
  }
};

// The card's sound within --from and --to, timed from power-on by counting its frames.
class SpanAudio : public pc::AudioSink {
 public:
  SpanAudio(pc::AudioSink* forward, pc::Time from, pc::Time to) : forward_(forward), from_(from), to_(to) {}
  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    if (rate == 0) return;
    if (rate != rate_) {
      segment_start_ = end();
      segment_frames_ = 0;
      rate_ = rate;
    }
    const uint64_t first = segment_frames_, frames = stereo.size() / 2;
    segment_frames_ += frames;
    const uint64_t begin = std::max(first, frames_before(from_)), stop = std::min(first + frames, frames_before(to_));
    if (begin == first && stop == first + frames) return forward_->audio(stereo, rate);
    if (stop > begin) forward_->audio(stereo.subspan(2 * (begin - first), 2 * (stop - begin)), rate);
  }

 private:
  pc::Time end() const {
    if (rate_ == 0) return segment_start_;
    return segment_start_ + static_cast<pc::Time>(static_cast<pc::Int128>(segment_frames_) * pc::kPicosPerSecond / rate_);
  }
  // How many of this segment's frames begin before `t`.
  uint64_t frames_before(pc::Time t) const {
    if (t == pc::kNever) return UINT64_MAX;
    if (t <= segment_start_) return 0;
    return static_cast<uint64_t>((static_cast<pc::Int128>(t - segment_start_) * rate_ + pc::kPicosPerSecond - 1) /
                                 pc::kPicosPerSecond);
  }
  pc::AudioSink* forward_;
  pc::Time from_, to_;

 public:
  pc::Time from() const { return from_; }
  pc::Time to() const { return to_; }

 private:
  uint32_t rate_ = 0;
  pc::Time segment_start_ = 0;
  uint64_t segment_frames_ = 0;
};

// The video's frames timed from --from, as its sound is: a video of a span starts at its first frame.
class SpanVideoFrames : public pc::FrameSink {
 public:
  SpanVideoFrames(pc::FrameSink* forward, pc::Time from) : forward_(forward), from_(from) {}
  bool wants_pixels() const override { return forward_->wants_pixels(); }
  bool wants_colours() const override { return forward_->wants_colours(); }
  void frame(const pc::Frame& f) override {
    pc::Frame shifted = f;
    shifted.start -= from_;
    forward_->frame(shifted);
  }

 private:
  pc::FrameSink* forward_;
  pc::Time from_;
};

class AudioFanout : public pc::AudioSink {
 public:
  std::vector<pc::AudioSink*> forward;
  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    for (auto* s : forward) s->audio(stereo, rate);
  }
};

class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), tty_(isatty(2)), start_(std::chrono::steady_clock::now()) {}
  void update(pc::Time now, uint64_t frames) {
    if (!enabled_) return;
    const auto wall = std::chrono::steady_clock::now();
    const double virtual_s = double(now) / double(pc::kPicosPerSecond);
    if (tty_) {
      if (wall - last_ < std::chrono::milliseconds(200)) return;
    } else if (virtual_s < next_line_) {
      return;
    }
    last_ = wall;
    next_line_ = virtual_s + 10;
    const double wall_s = std::chrono::duration<double>(wall - start_).count();
    std::fprintf(stderr, "%srender: %7.2f s virtual, %6llu frames, %5.1fx real time%s", tty_ ? "\r" : "",
                 virtual_s, static_cast<unsigned long long>(frames), wall_s > 0 ? virtual_s / wall_s : 0.0,
                 tty_ ? "" : "\n");
    std::fflush(stderr);
  }
  // The last line: how far the run got, how fast, and what it wrote (or why it stopped).
  void done(pc::Time now, uint64_t frames, const std::vector<std::string>& written, const std::string& error) {
    if (!enabled_) return;
    const double virtual_s = double(now) / double(pc::kPicosPerSecond);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string files;
    for (const auto& w : written) files += (files.empty() ? "" : ", ") + w;
    std::fprintf(stderr, "%srender: %s %.2f s virtual, %llu frames, %.1fx real time; %s%s\n", tty_ ? "\r\033[K" : "",
                 error.empty() ? "done," : "stopped at", virtual_s, static_cast<unsigned long long>(frames),
                 wall_s > 0 ? virtual_s / wall_s : 0.0, files.empty() ? "no files" : "wrote ", files.c_str());
    std::fflush(stderr);
  }

 private:
  bool enabled_, tty_;
  std::chrono::steady_clock::time_point start_, last_{};
  double next_line_ = 0;
};

// Keeps the progress line moving: called for every frame.
class ProgressSink : public pc::FrameSink {
 public:
  ProgressSink(pc::Machine& m, Progress& p) : machine_(m), progress_(p) {}
  bool wants_pixels() const override { return false; }
  void frame(const pc::Frame&) override { progress_.update(machine_.now(), ++frames); }
  uint64_t frames = 0;

 private:
  pc::Machine& machine_;
  Progress& progress_;
};

}  // namespace

std::string overrun_message(const pc::InterruptOverrun& overrun) {
  return std::string(overrun.what()) + ": the machine is too slow for the music";
}

namespace {

// The options' outputs, for the checks made before anything is opened.
std::vector<NamedOutput> named_outputs(const RenderOptions& options) {
  return {{"--summary", options.summary_path},
          {"--trace-io", options.trace_path},
          {"--wav", options.wav_path},
          {"--video", options.video_path},
          {"--hashes", options.hashes_path}};
}

void schedule_keys(pc::Machine& machine, const RenderOptions& options) {
  machine.set_time_limit(static_cast<pc::Time>(options.max_seconds * double(pc::kPicosPerSecond)));
  for (const ScanCode& k : options.keys) machine.keyboard().schedule(k.at, k.code);
  if (options.port_digit) {
    for (const ScanCode& k : parse_key_press(std::to_string(*options.port_digit) + "@1"))
      machine.keyboard().schedule(k.at, k.code);
  }
}

// Every output of the run, each behind its guard, wired to the machine. Opening one that cannot be
// opened throws, and what was opened before is let go with it.
class RunOutputs {
 public:
  RunOutputs(const RenderOptions& options, pc::Machine& machine)
      : options_(options), gain_(&audio_, {options.gain_db, options.high_pass}), progress_(options.progress),
        progress_sink_(machine, progress_) {
    log_.forward.push_back(&progress_sink_);
    log_.all_failed = [this] {
      const auto all = guards();
      return !all.empty() && std::all_of(all.begin(), all.end(), [](const OutputGuard* g) { return g->failed(); });
    };
    open_summary();
    open_inspector(machine);
    open_frames();
    open_wav();
    open_video();
    open_hashes();
    open_trace(machine);
    // The card's own output goes to the fingerprint; what is heard goes through the output stage,
    // which only runs where something hears it or the summary counts its clipped samples.
    if (!audio_.forward.empty() || run_summary_) raw_.forward.insert(raw_.forward.begin(), &gain_);
    if (collector_) collector_->attach(machine, trace_.get());
    log_.machine = &machine;
    log_.from = span_audio_.from();
    log_.to = span_audio_.to();
    machine.set_frame_sink(&log_);
    const bool whole = log_.from == 0 && log_.to == pc::kNever;
    machine.set_audio_sink(whole ? static_cast<pc::AudioSink*>(&raw_) : &span_audio_);
  }

  // The program has ended: the trace holds the program's own port traffic, not the tail's.
  void end_trace(pc::Machine& machine) {
    machine.set_io_observer(nullptr);
    if (trace_ && !trace_ended_) trace_->attempt([&] {
        trace_ended_ = true;
        trace_writer_->flush();
        trace_file_->commit();
      });
  }

  // Finishes every output but the summary and the fingerprint, which need to know how the others did.
  void finish_files() {
    if (frames_) frames_->attempt([&] { frame_files_->finish(); });
    if (wav_) wav_->attempt([&] { wav_writer_->finish(); });
    if (video_) video_->attempt([&] { video_output_->finish(); });
  }

  void finish_hashes(const pc::RunResult& run) {
    if (hashes_) hashes_->attempt([&] {
        run_hashes_->write_report(run, [&](const char* p, size_t n) { hashes_file_->write(p, n); });
        hashes_file_->commit();
      });
  }

  void finish_summary(const nlohmann::json& rest) {
    if (summary_) summary_->attempt([&] { run_summary_->finish(rest); });
  }

  std::vector<FailedOutput> failed() const {
    std::vector<FailedOutput> out;
    for (const OutputGuard* g : guards())
      if (g->failed()) out.push_back({g->option(), g->path(), g->error()});
    return out;
  }

  // What the last line says was written.
  std::vector<std::string> written(uint64_t frames) const {
    std::vector<std::string> out;
    for (const OutputGuard* g : guards()) {
      if (g->failed()) continue;
      out.push_back(g == frames_.get() ? g->path() + "/ (" + std::to_string(frames) + " PNGs)" : g->path());
    }
    return out;
  }

  uint64_t frames() const { return log_.frames; }
  const GainSink& gain() const { return gain_; }
  Progress& progress() { return progress_; }
  std::optional<nlohmann::json> audio_summary() const {
    if (!wav_writer_) return std::nullopt;
    return nlohmann::json{{"rate", wav_writer_->rate()}, {"frames", wav_writer_->frames_written()}};
  }

 private:
  std::vector<const OutputGuard*> guards() const {
    std::vector<const OutputGuard*> out;
    for (const auto* g : {&frames_, &wav_, &video_, &trace_, &hashes_, &summary_})
      if (*g) out.push_back(g->get());
    return out;
  }

  std::unique_ptr<OutputGuard> guard(const char* option, const std::string& path, std::function<void()> let_go) {
    return std::make_unique<OutputGuard>(option, path, std::move(let_go));
  }

  void open_summary() {
    if (options_.summary_path.empty()) return;
    run_summary_ = std::make_unique<RunSummary>(options_.summary_path);
    summary_ = guard("--summary", options_.summary_path, [this] { run_summary_.reset(); });
    summary_->frames = run_summary_.get();
    log_.forward.push_back(summary_.get());
  }

  // With --inspector the picture's outputs get the inspector's view; the summary and the hashes
  // keep the plain frames.
  void open_inspector(pc::Machine& machine) {
    if (!options_.inspector) return;
    collector_ = std::make_unique<inspector::Collector>(machine);
    inspector_frames_ = std::make_unique<inspector::InspectorFrames>(*collector_);
    log_.forward.push_back(inspector_frames_.get());
    raw_.forward.push_back(collector_.get());
    pictures_ = &inspector_frames_->forward;
  }

  void open_frames() {
    if (options_.frames_dir.empty()) return;
    const unsigned threads =
        options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency() - 1);
    frame_files_ = std::make_unique<FrameFiles>(options_.frames_dir, options_.indexed, threads);
    frames_ = guard("--frames", options_.frames_dir, [this] { frame_files_.reset(); });
    frames_->frames = frame_files_.get();
    pictures_->push_back(frames_.get());
  }

  void open_wav() {
    if (options_.wav_path.empty()) return;
    const uint32_t rate = options_.wav_rate ? options_.wav_rate : kDemoCardRate;
    // The most the run can give: up to its time limit, the tail after it, and the resampler's delay.
    const double longest = options_.max_seconds + options_.tail_seconds + 1;
    wav_writer_ = std::make_unique<WavWriter>(options_.wav_path, rate, static_cast<uint64_t>(longest * rate * 1.01));
    wav_ = guard("--wav", options_.wav_path, [this] { wav_writer_.reset(); });
    wav_->sound = wav_writer_.get();
    audio_.forward.push_back(wav_.get());
  }

  void open_video() {
    if (options_.video_path.empty()) return;
    video_output_ = media().open_video(options_.video_path, options_.video);
    video_ = guard("--video", options_.video_path, [this] { video_output_.reset(); });
    video_->frames = video_output_.get();
    video_->sound = video_output_.get();
    if (options_.from_seconds > 0) {
      span_video_ = std::make_unique<SpanVideoFrames>(video_.get(), span_audio_.from());
      pictures_->push_back(span_video_.get());
    } else {
      pictures_->push_back(video_.get());
    }
    audio_.forward.push_back(video_.get());
  }

  void open_hashes() {
    if (options_.hashes_path.empty()) return;
    hashes_file_ = std::make_unique<OutputFile>(options_.hashes_path);
    run_hashes_ = std::make_unique<RunHashes>(/*spool=*/true, /*own_thread=*/true);
    hashes_ = guard("--hashes", options_.hashes_path, [this] {
      run_hashes_.reset();
      hashes_file_.reset();
    });
    hashes_->frames = run_hashes_.get();
    hashes_->sound = run_hashes_.get();
    log_.forward.push_back(hashes_.get());
    raw_.forward.push_back(hashes_.get());
  }

  void open_trace(pc::Machine& machine) {
    if (options_.trace_path.empty()) return;
    trace_file_ = std::make_unique<OutputFile>(options_.trace_path);
    trace_writer_ = std::make_unique<TraceWriter>(*trace_file_);
    trace_ = guard("--trace-io", options_.trace_path, [this] {
      trace_writer_.reset();
      trace_file_.reset();
    });
    trace_->io = trace_writer_.get();
    machine.set_io_observer(trace_.get());
  }

  const RenderOptions& options_;
  FrameLog log_;
  AudioFanout raw_, audio_;
  SpanAudio span_audio_{&raw_, static_cast<pc::Time>(options_.from_seconds * double(pc::kPicosPerSecond)),
                        options_.to_seconds ? static_cast<pc::Time>(*options_.to_seconds * double(pc::kPicosPerSecond))
                                            : pc::kNever};
  GainSink gain_;
  Progress progress_;
  ProgressSink progress_sink_;

  std::unique_ptr<inspector::Collector> collector_;
  std::unique_ptr<inspector::InspectorFrames> inspector_frames_;
  std::vector<pc::FrameSink*>* pictures_ = &log_.forward;  // where the picture's outputs go
  std::unique_ptr<RunSummary> run_summary_;
  std::unique_ptr<FrameFiles> frame_files_;
  std::unique_ptr<WavWriter> wav_writer_;
  std::unique_ptr<VideoOutput> video_output_;
  std::unique_ptr<OutputFile> hashes_file_;
  std::unique_ptr<RunHashes> run_hashes_;
  std::unique_ptr<OutputFile> trace_file_;
  std::unique_ptr<TraceWriter> trace_writer_;
  std::unique_ptr<OutputGuard> summary_, frames_, wav_, video_, hashes_, trace_;
  std::unique_ptr<SpanVideoFrames> span_video_;
  bool trace_ended_ = false;
};

// How the run ended, when it did not end as the program ended it.
struct Ending {
  bool interrupted = false;
  bool nothing_left = false;  // every output failed, and the run was stopped there
  std::optional<pc::InterruptOverrun> overrun;
  std::string error;  // the run was stopped (the time limit, a key that never comes)
};

// The program, then the DOS prompt it returns to for the tail. A stop signal, an overrun or a
// stopped run ends it early: the files are then finished up to that moment.
Ending run_program(pc::Machine& machine, void (*program)(), const RenderOptions& options, RunOutputs& outputs,
                   RenderResult& result) {
  Ending ending;
  try {
    result.run = machine.run(program);
    outputs.end_trace(machine);
    if (options.tail_seconds > 0)
      machine.idle_for(static_cast<pc::Time>(options.tail_seconds * double(pc::kPicosPerSecond)));
  } catch (const SpanDone&) {
    // --to: the run is left where the span ends; what it showed until then is written.
    result.run = {};
    result.run.end = machine.now();
  } catch (const Interrupted&) {
    // The program never ended: no exit code, no Ctrl-Break. Set here rather than left to the
    // initialiser: with link-time optimisation the unfinished machine.run() was seen to leave
    // stray stack bytes there.
    result.run = {};
    ending.interrupted = true;
    result.signal = StopSignals::received();
  } catch (const NothingLeft&) {
    result.run = {};
    ending.nothing_left = true;
  } catch (const pc::InterruptOverrun& e) {
    result.run = {};
    ending.overrun = e;
  } catch (const pc::RunStopped& e) {
    ending.error = e.what();
    if (options.keys.empty() && !options.port_digit)
      ending.error += "; no key was given: answer the setup prompt with --port 2..5, or script keys with --key KEY@SECONDS";
    result.run = {};
    result.run.exit_code = 1;
  }
  outputs.end_trace(machine);
  if (ending.interrupted || ending.nothing_left || ending.overrun || !ending.error.empty())
    result.run.end = machine.now();
  machine.gf1().flush();
  return ending;
}

int exit_code_of(const RenderResult& result, const Ending& ending, bool outputs_failed) {
  if (ending.interrupted) return exit_code_for_signal(result.signal);
  if (ending.overrun || !ending.error.empty() || ending.nothing_left) return 1;
  if (result.run.ctrl_break) return 130;
  if (outputs_failed) return 1;
  return result.run.exit_code;
}

nlohmann::json summary_of(const RenderResult& result, const Ending& ending, const RenderOptions& options,
                          pc::Machine& machine, const RunOutputs& outputs) {
  const auto& p = machine.profile();
  nlohmann::json failed = nlohmann::json::array();
  for (const FailedOutput& f : result.failed) failed.push_back({{"option", f.option}, {"path", f.path}, {"error", f.error}});
  nlohmann::json rest = {
      {"exit_code", result.exit_code},
      {"ctrl_break", result.run.ctrl_break},
      {"interrupted", ending.interrupted},
      {"virtual_seconds", double(result.run.end) / double(pc::kPicosPerSecond)},
      // Where the program ended (or was stopped), as the hashes file's end_ns; the tail runs on
      // from there to tail_end_ns.
      {"end_ns", pc::to_nanos(result.run.end)},
      {"tail_end_ns", pc::to_nanos(machine.now())},
      {"card_port", machine.gf1().base_port()},
      {"gain_db", options.gain_db},
      {"high_pass", options.high_pass},
      {"clipped_samples", outputs.gain().clipped()},
      {"failed_outputs", failed},
      {"profile",
       {{"name", p.name},
        {"port_access_ns", pc::to_nanos(p.port_access)},
        {"vram_cycle_ns", pc::to_nanos(p.vram_cycle)},
        {"memory_access_ns", pc::to_nanos(p.memory_access)},
        {"service_call_ns", pc::to_nanos(p.service_call)},
        {"mode_set_ns", pc::to_nanos(p.mode_set)},
        {"interrupt_entry_ns", pc::to_nanos(p.interrupt_entry)}}},
  };
  if (!ending.error.empty()) rest["error"] = ending.error;
  if (ending.interrupted) rest["stopped"] = "interrupted by " + signal_name(result.signal);
  if (ending.overrun) rest["stopped"] = overrun_message(*ending.overrun);
  if (const auto audio = outputs.audio_summary()) rest["audio"] = *audio;
  return rest;
}

// The outputs in turn: the files, then the fingerprint and the summary, which carry the exit code
// the others leave (should the summary itself then fail, the process exits 1 all the same).
void finish_outputs(RenderResult& result, const Ending& ending, const RenderOptions& options, pc::Machine& machine,
                    RunOutputs& outputs) {
  outputs.finish_files();
  result.frames = outputs.frames();
  result.failed = outputs.failed();
  result.exit_code = exit_code_of(result, ending, !result.failed.empty());
  pc::RunResult fingerprinted = result.run;
  fingerprinted.exit_code = result.exit_code;
  outputs.finish_hashes(fingerprinted);
  result.failed = outputs.failed();
  result.exit_code = exit_code_of(result, ending, !result.failed.empty());
  outputs.finish_summary(summary_of(result, ending, options, machine, outputs));
  result.failed = outputs.failed();
  result.exit_code = exit_code_of(result, ending, !result.failed.empty());
}

}  // namespace

RenderResult render(const RenderOptions& options, void (*program)()) {
  check_outputs_apart(named_outputs(options), {"--frames", options.frames_dir});
  if (options.to_seconds && *options.to_seconds <= options.from_seconds)
    throw UsageError("--to must come after --from");
  if (options.inspector && options.frames_dir.empty() && options.video_path.empty())
    throw UsageError("--inspector records into --frames or --video; give one of them");
  if (options.inspector && options.indexed) throw UsageError("--inspector draws RGB frames; --indexed cannot go with it");
  if (!options.frames_dir.empty()) prepare_frames_directory(options.frames_dir, options.overwrite);
  // A run in a process that has run the program before starts from the program as DOS loads it.
  demo::load_fresh_program_image();
  pc::Machine machine(options.machine);
  schedule_keys(machine, options);

  RenderResult result;
  // Caught from here on, without restarting waits: a FIFO's open that waits for a reader gives up.
  std::optional<StopSignals> signals(std::in_place, /*interrupt_waits=*/true);
  std::unique_ptr<RunOutputs> outputs;
  try {
    outputs = std::make_unique<RunOutputs>(options, machine);
  } catch (const std::exception&) {
    if (!StopSignals::received()) throw;
  }
  if (StopSignals::received()) {
    // Stopped before the run began: nothing was made, and what was opened is gone with `outputs`.
    result.signal = StopSignals::received();
    result.exit_code = exit_code_for_signal(result.signal);
    return result;
  }

  result.started = true;
  const Ending ending = run_program(machine, program, options, *outputs, result);
  // From here on a signal ends the process as usual: finishing is short.
  signals.reset();
  finish_outputs(result, ending, options, machine, *outputs);

  outputs->progress().done(machine.now(), result.frames, outputs->written(result.frames),
                           ending.nothing_left ? "every output failed" : ending.error);
  for (const FailedOutput& f : result.failed)
    std::fprintf(stderr, "vorn: %s failed: %s\n", f.option.c_str(), f.error.c_str());
  if (const std::string warning = outputs->gain().clip_warning(); !warning.empty())
    std::fprintf(stderr, "%s\n", warning.c_str());
  if (ending.overrun) throw *ending.overrun;
  if (!ending.error.empty()) throw pc::RunStopped(ending.error);
  return result;
}

}  // namespace host
