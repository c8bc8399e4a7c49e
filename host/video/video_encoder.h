// A video of the run: the picture scaled to one 4:3 size, AAC stereo at 48 kHz, both stamped from
// the virtual clock. The refresh rate and the mode change inside a run, so every frame carries its
// own start time and duration rather than a fixed frame rate.
//
// Four threads share the work, so that a run exports at many times real time: the machine's (which
// only copies each frame and each block of sound into a queue), the picture conversion, the video
// encoder and the audio encoder (with its resampler). The muxer is shared under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/app/media.h"
#include "host/files/output_file.h"
#include "host/files/work_queue.h"
#include "pc/sinks.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace host {

class Resampler;

struct VideoOptions {
  int width = 960;   // 4:3, three times 320x240
  int height = 720;
  // h264: x264 at `crf`, 4:2:0. x264-lossless: x264 at qp 0 on the RGB picture itself.
  // ffv1: FFV1 on the RGB picture (Matroska only).
  std::string codec = "h264";
  int crf = 18;      // x264 quality: low enough that dithered ramps keep their steps
  std::string preset = "veryfast";
  int audio_bitrate = 192'000;
};

// The options for a --video-size height (the width is 4:3 of it, even).
VideoOptions video_options(const VideoSettings& settings);

class VideoEncoder : public VideoOutput {
 public:
  static constexpr uint32_t kAudioRate = 48'000;

  // The container follows the file's extension, in any case: .mp4 or .mkv (Matroska); any other is
  // refused.
  explicit VideoEncoder(const std::string& path, const VideoOptions& options = {});
  ~VideoEncoder() override;  // an unfinished file is removed
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  void frame(const pc::Frame& frame) override;
  void audio(std::span<const int16_t> stereo, uint32_t rate) override;
  // Flushes both encoders, writes the index and puts the file in place.
  void finish() override;

  // Which video encoder was opened (libx264, libx264rgb, ffv1, or "mpeg4" where no H.264 was).
  const std::string& video_codec_name() const { return video_codec_name_; }
  uint64_t frames_written() const { return frames_; }
  uint64_t audio_samples_written() const { return audio_samples_; }

 private:
  // A frame as the machine showed it, copied out of the machine's buffers; a repeat carries no
  // pixels, the converter hands on its last picture again.
  struct Shown {
    int64_t pts = 0, duration = 0;
    int width = 0, height = 0;
    bool repeat = false;
    std::vector<uint32_t> rgb;
    std::vector<uint8_t> index;
  };
  struct Sound {
    std::vector<int16_t> stereo;
    uint32_t rate = 0;
  };
  struct Converted {
    AVFrame* picture = nullptr;
    int64_t duration = 0;
  };

  void open(const std::string& path);
  void release();
  void open_video();
  void open_audio();
  void start_threads();
  void stop_threads();
  void rethrow_failure();
  void fail_from_thread();

  void convert_frames();
  void encode_frames();
  void encode_sound();
  AVFrame* spare_picture();
  void convert(const Shown& shown, AVFrame* picture);
  void send_video(AVFrame* frame);
  void send_audio(AVFrame* frame);
  void drain(AVCodecContext* codec, AVStream* stream, AVPacket* packet, bool video);

  void take_audio(std::span<const int16_t> stereo, uint32_t rate);
  void push_audio(const int16_t* stereo, size_t frames);
  void end_audio_segment();
  void encode_audio_blocks(bool last);

  VideoOptions options_;
  OutputFile file_;
  std::string video_codec_name_;
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* aac_ = nullptr;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  AVFrame* sound_ = nullptr;
  AVPacket* video_packet_ = nullptr;
  AVPacket* audio_packet_ = nullptr;
  bool rgb_ = false;  // the encoder takes the RGB picture itself (the lossless ones)
  bool finished_ = false;
  std::mutex mux_mutex_;

  // The machine's thread.
  int64_t last_pts_ = -1;
  bool shown_last_ = false;  // the frame before was queued, so a repeat of it can reuse its picture
  uint64_t frames_ = 0;
  std::vector<Shown> spare_shown_;

  WorkQueue<Shown> shown_{6};
  WorkQueue<Converted> converted_{4};
  WorkQueue<Sound> sounds_{64};
  WorkQueue<Shown> recycled_{16};  // buffers back to the machine's thread
  WorkQueue<AVFrame*> spare_pictures_{8};  // pictures back to the converter
  std::thread converter_, video_encoder_, audio_encoder_;
  std::atomic<bool> failed_{false};
  std::mutex failure_mutex_;
  std::exception_ptr failure_;

  // The converter's thread.
  std::vector<int> columns_, lines_;                  // the source column and line of each output one
  AVFrame* last_picture_ = nullptr;                   // a reference to the last one converted
  std::vector<uint8_t> source_y_, source_u_, source_v_;  // of every source pixel

  // The video encoder's thread: the duration of each frame by its pts, so the packets (which come
  // out reordered) get theirs.
  std::map<int64_t, int64_t> durations_;

  // The audio encoder's thread: the card's stream, resampled, counted from virtual time 0. A segment
  // is a stretch at one card rate; at its end the output is padded or trimmed to the length the
  // segment must have.
  std::unique_ptr<Resampler> resampler_;
  uint32_t segment_rate_ = 0;
  uint64_t segment_in_frames_ = 0;
  uint64_t segment_out_start_ = 0;   // output samples before the segment
  uint64_t out_samples_ = 0;         // output samples taken into pending_ so far
  std::vector<float> pending_[2];    // planar samples not yet in an AAC block
  std::atomic<uint64_t> audio_samples_{0};  // samples handed to the AAC encoder
};

}  // namespace host
