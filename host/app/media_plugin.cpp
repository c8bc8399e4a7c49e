// The entry point of vorn-media.so (and of the test and benchmark programs, which link it in).
#include "host/audio/audio_out.h"
#include "host/app/media.h"
#include "host/video/video_encoder.h"

namespace {

std::unique_ptr<host::VideoOutput> open_video(const std::string& path, const host::VideoSettings& settings) {
  return std::make_unique<host::VideoEncoder>(path, host::video_options(settings));
}

std::unique_ptr<host::SpeakerSink> open_speakers(uint32_t rate) { return std::make_unique<host::SpeakerOutput>(rate); }

const host::MediaApi kApi{host::run_window, open_video, open_speakers};

}  // namespace

extern "C" const host::MediaApi* vorn_media_api() { return &kApi; }
