// The window, the speakers and the MP4 encoder live in a library of their own (vorn-media.so, next
// to the executable), loaded only by the commands that use them: SDL and FFmpeg bring some 160
// shared libraries with them, and mapping those costs more than a short `vorn modplay --wav` run.
// The library takes the machine, the resampler and the rest from the executable, which exports them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/app/commands.h"
#include "pc/sinks.h"

namespace host {

// What --video writes: the codec and the picture's height (the width follows at 4:3).
struct VideoSettings {
  std::string codec = "h264";  // h264 (x264 at crf 18), x264-lossless (qp 0, 4:4:4) or ffv1
  int height = 720;
};

// The codecs --video-codec takes.
inline constexpr const char* kVideoCodecs[] = {"h264", "x264-lossless", "ffv1"};

// An MP4 being written from a run's picture and sound.
class VideoOutput : public pc::FrameSink, public pc::AudioSink {
 public:
  // Flushes the encoders, writes the index and puts the file in place; without it the file is removed.
  virtual void finish() = 0;
};

// The speakers, fed faster than real time and holding the producer back (see audio_out.h).
class SpeakerSink : public pc::AudioSink {
 public:
  virtual void drain() = 0;
  virtual void discard() = 0;
  virtual void set_paused(bool paused) = 0;
};

struct MediaApi {
  int (*run_window)(const WindowOptions& options, void (*program)());
  // Both throw std::runtime_error with the reason (an unwritable path, no audio device).
  std::unique_ptr<VideoOutput> (*open_video)(const std::string& path, const VideoSettings& settings);
  std::unique_ptr<SpeakerSink> (*open_speakers)(uint32_t rate);
};

// The media library's functions; the first call loads it. Throws std::runtime_error
// ("cannot load PATH: REASON") when it cannot be loaded.
const MediaApi& media();

}  // namespace host

// The library's one entry point.
extern "C" const host::MediaApi* vorn_media_api();
