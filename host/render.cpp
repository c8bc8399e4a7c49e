#include "host/render.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/frame_files.h"
#include "host/gain.h"
#include "host/media.h"
#include "host/output_file.h"
#include "host/output_paths.h"
#include "host/run_hash.h"
#include "host/stop_signals.h"
#include "host/trace.h"
#include "host/wav_writer.h"

namespace host {

namespace {

// Thrown out of the run from a frame sink once SIGINT or SIGTERM has come in. Not a std::exception,
// so that nothing on the way takes it for an error.
struct Interrupted {};

// The run summary, written as the run goes: the frames first, one entry each as it is shown, so that
// a run of any length needs no memory for them; the rest, known only at the end, after them. Each
// part is laid out as nlohmann's dump(1) lays it out.
class Summary {
 public:
  explicit Summary(const std::string& path) : file_(path) { put("{\n \"frames\": ["); }
  void frame(const pc::Frame& f) {
    if (f.refresh_num != refresh_num_ || f.refresh_den != refresh_den_) {
      refresh_num_ = f.refresh_num;
      refresh_den_ = f.refresh_den;
      refresh_text_ = nlohmann::json(f.refresh_hz()).dump();
    }
    file_.print("%s\n  {\n   \"height\": %d,\n   \"refresh_hz\": %s,\n   \"t_ns\": %" PRId64 ",\n   \"width\": %d\n  }",
                frames_ ? "," : "", f.height, refresh_text_.c_str(), pc::to_nanos(f.start), f.width);
    ++frames_;
  }
  void finish(const nlohmann::json& rest) {
    put(frames_ ? "\n ]" : "]");
    const std::string text = rest.dump(1);  // "{\n ...\n}"
    put(rest.empty() ? "\n}" : ",\n");
    if (!rest.empty()) put(std::string_view(text).substr(2));
    put("\n");
    file_.commit();
  }

 private:
  void put(std::string_view text) { file_.write(text.data(), text.size()); }
  OutputFile file_;
  uint64_t frames_ = 0;
  int64_t refresh_num_ = 0, refresh_den_ = 0;
  std::string refresh_text_;
};

// Every frame the run showed: counted, written to the summary, handed on. This is also where a stop
// signal ends the run, between two frames, so that no output holds half of one.
class FrameLog : public pc::FrameSink {
 public:
  std::vector<pc::FrameSink*> forward;
  Summary* summary = nullptr;
  uint64_t frames = 0;
  bool wants_pixels() const override {
    for (auto* s : forward)
      if (s->wants_pixels()) return true;
    return false;
  }
  void frame(const pc::Frame& f) override {
    if (StopSignals::received()) throw Interrupted{};
    ++frames;
    if (summary) summary->frame(f);
    for (auto* s : forward) s->frame(f);
  }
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

RenderResult render(const RenderOptions& options, void (*program)()) {
  check_outputs_apart({{"--summary", options.summary_path},
                       {"--trace-io", options.trace_path},
                       {"--wav", options.wav_path},
                       {"--video", options.video_path},
                       {"--hashes", options.hashes_path}},
                      {"--frames", options.frames_dir});
  if (!options.frames_dir.empty()) prepare_frames_directory(options.frames_dir, options.overwrite);

  pc::Machine machine(options.machine);
  machine.set_time_limit(static_cast<pc::Time>(options.max_seconds * double(pc::kPicosPerSecond)));

  for (const ScanCode& k : options.keys) machine.keyboard().schedule(k.at, k.code);
  if (options.port_digit) {
    for (const ScanCode& k : parse_key_press(std::to_string(*options.port_digit) + "@1"))
      machine.keyboard().schedule(k.at, k.code);
  }

  FrameLog log;
  // The card's own output goes to the fingerprint; what is heard goes through the gain first.
  AudioFanout raw, audio;
  GainSink gain(&audio, options.gain_db);
  raw.forward.push_back(&gain);
  Progress progress(options.progress);
  ProgressSink progress_sink(machine, progress);
  log.forward.push_back(&progress_sink);

  std::unique_ptr<Summary> summary;
  if (!options.summary_path.empty()) {
    summary = std::make_unique<Summary>(options.summary_path);
    log.summary = summary.get();
  }
  std::unique_ptr<FrameFiles> frame_files;
  if (!options.frames_dir.empty()) {
    const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency() - 1);
    frame_files = std::make_unique<FrameFiles>(options.frames_dir, options.indexed, threads);
    log.forward.push_back(frame_files.get());
  }
  std::unique_ptr<WavWriter> wav;
  if (!options.wav_path.empty()) {
    const uint32_t rate = options.wav_rate ? options.wav_rate : 617400 / 20;
    // The most the run can give: up to its time limit, the tail after it, and the resampler's delay.
    const double longest = options.max_seconds + options.tail_seconds + 1;
    wav = std::make_unique<WavWriter>(options.wav_path, rate, static_cast<uint64_t>(longest * rate * 1.01));
    audio.forward.push_back(wav.get());
  }
  std::unique_ptr<VideoOutput> video;
  if (!options.video_path.empty()) {
    video = media().open_video(options.video_path, options.video);
    log.forward.push_back(video.get());
    audio.forward.push_back(video.get());
  }
  std::unique_ptr<RunHashes> hashes;
  std::unique_ptr<OutputFile> hashes_file;
  if (!options.hashes_path.empty()) {
    hashes_file = std::make_unique<OutputFile>(options.hashes_path);
    hashes = std::make_unique<RunHashes>(/*spool=*/true, /*own_thread=*/true);
    log.forward.push_back(hashes.get());
    raw.forward.push_back(hashes.get());
  }
  std::unique_ptr<OutputFile> trace_file;
  std::unique_ptr<TraceWriter> trace;
  if (!options.trace_path.empty()) {
    trace_file = std::make_unique<OutputFile>(options.trace_path);
    trace = std::make_unique<TraceWriter>(*trace_file);
    machine.set_io_observer(trace.get());
  }
  machine.set_frame_sink(&log);
  machine.set_audio_sink(&raw);

  RenderResult result;
  std::optional<pc::InterruptOverrun> overrun;
  bool interrupted = false;
  // A run that stops (the time limit, a key that never comes) still finishes what it has: the
  // sound, the frames and the trace up to that moment are valid files, and the summary says why.
  std::string error;
  {
    const StopSignals signals;
    try {
      result.run = machine.run(program);
      // The DOS prompt the program returns to stays on screen for a moment.
      machine.set_io_observer(nullptr);
      if (options.tail_seconds > 0)
        machine.idle_for(static_cast<pc::Time>(options.tail_seconds * double(pc::kPicosPerSecond)));
    } catch (const Interrupted&) {
      // The program never ended: no exit code, no Ctrl-Break. Set here rather than left to the
      // initialiser: with link-time optimisation the unfinished machine.run() was seen to leave
      // stray stack bytes there.
      result.run = {};
      interrupted = true;
      result.signal = StopSignals::received();
    } catch (const pc::InterruptOverrun& e) {
      result.run = {};
      overrun = e;
    } catch (const pc::RunStopped& e) {
      error = e.what();
      if (options.keys.empty() && !options.port_digit)
        error += "; no key was given: answer the setup prompt with --port 2..5, or script keys with --key KEY@SECONDS";
      result.run = {};
      result.run.exit_code = 1;
    }
    // From here on a signal ends the process as usual: finishing is short.
  }
  machine.set_io_observer(nullptr);
  if (interrupted || overrun || !error.empty()) result.run.end = machine.now();
  machine.gf1().flush();

  std::vector<std::string> written;
  if (frame_files) {
    frame_files->finish();
    written.push_back(options.frames_dir + "/ (" + std::to_string(log.frames) + " PNGs)");
  }
  if (wav) {
    wav->finish();
    written.push_back(options.wav_path);
  }
  if (video) {
    video->finish();
    written.push_back(options.video_path);
  }
  if (trace) {
    trace->flush();
    trace_file->commit();
    written.push_back(options.trace_path);
  }
  if (hashes) {
    hashes->write_report(result.run, [&](const char* p, size_t n) { hashes_file->write(p, n); });
    hashes_file->commit();
    written.push_back(options.hashes_path);
  }
  result.frames = log.frames;
  if (summary) {
    const auto& p = machine.profile();
    int exit_code = result.run.exit_code;
    if (interrupted) exit_code = exit_code_for_signal(result.signal);
    if (overrun) exit_code = 1;
    nlohmann::json rest = {
        {"exit_code", exit_code},
        {"ctrl_break", result.run.ctrl_break},
        {"interrupted", interrupted},
        {"virtual_seconds", double(result.run.end) / double(pc::kPicosPerSecond)},
        {"end_ns", pc::to_nanos(machine.now())},
        {"card_port", machine.gf1().base_port()},
        {"gain_db", options.gain_db},
        {"clipped_samples", gain.clipped()},
        {"profile",
         {{"name", p.name},
          {"port_access_ns", pc::to_nanos(p.port_access)},
          {"vram_cycle_ns", pc::to_nanos(p.vram_cycle)},
          {"memory_access_ns", pc::to_nanos(p.memory_access)},
          {"service_call_ns", pc::to_nanos(p.service_call)},
          {"mode_set_ns", pc::to_nanos(p.mode_set)},
          {"interrupt_entry_ns", pc::to_nanos(p.interrupt_entry)}}},
    };
    if (!error.empty()) rest["error"] = error;
    if (interrupted) rest["stopped"] = "interrupted by " + signal_name(result.signal);
    if (overrun) rest["stopped"] = overrun_message(*overrun);
    if (wav) rest["audio"] = {{"rate", wav->rate()}, {"frames", wav->frames_written()}};
    summary->finish(rest);
    written.push_back(options.summary_path);
  }
  progress.done(machine.now(), result.frames, written, error);
  if (const std::string warning = gain.clip_warning(); !warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  if (overrun) throw *overrun;
  if (!error.empty()) throw pc::RunStopped(error);
  return result;
}

}  // namespace host
