// An MP4 of the run: H.264 video scaled to one 4:3 size, AAC stereo at 48 kHz, both stamped from the
// virtual clock. The refresh rate and the mode change inside a run, so every frame carries its own
// start time and duration rather than a fixed frame rate.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/media.h"
#include "host/output_file.h"
#include "pc/sinks.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace host {

class Resampler;

struct VideoOptions {
  int width = 960;   // 4:3, three times 320x240
  int height = 720;
  int crf = 18;      // x264 quality: low enough that dithered ramps keep their steps
  std::string preset = "veryfast";
  int audio_bitrate = 192'000;
};

class VideoEncoder : public VideoOutput {
 public:
  static constexpr uint32_t kAudioRate = 48'000;

  explicit VideoEncoder(const std::string& path, const VideoOptions& options = {});
  ~VideoEncoder() override;  // an unfinished file is removed
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  void frame(const pc::Frame& frame) override;
  void audio(std::span<const int16_t> stereo, uint32_t rate) override;
  // Flushes both encoders, writes the index and puts the file in place.
  void finish() override;

  // Which H.264 encoder was found (or "mpeg4" where none was).
  const std::string& video_codec_name() const { return video_codec_name_; }
  uint64_t frames_written() const { return frames_; }
  uint64_t audio_samples_written() const { return audio_samples_; }

 private:
  void open_video();
  void open_audio();
  void encode_video(AVFrame* frame);
  void encode_audio(AVFrame* frame);
  void drain(AVCodecContext* codec, AVStream* stream, bool video);
  void scale_into_picture(const pc::Frame& f);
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
  AVFrame* picture_ = nullptr;
  AVFrame* sound_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int sws_width_ = 0, sws_height_ = 0;  // source size the scaler was made for
  std::vector<uint32_t> upscaled_;      // the frame after whole-number pixel repetition
  bool header_written_ = false;
  bool finished_ = false;

  // Video timing: pts in 1/90000 s from Frame::start; the duration of each frame by its pts, so the
  // packets (which come out reordered) get theirs.
  int64_t last_pts_ = -1;
  std::map<int64_t, int64_t> durations_;
  uint64_t frames_ = 0;

  // Audio: the card's stream, resampled, counted from virtual time 0. A segment is a stretch at one
  // card rate; at its end the output is padded or trimmed to the length the segment must have.
  std::unique_ptr<Resampler> resampler_;
  uint32_t segment_rate_ = 0;
  uint64_t segment_in_frames_ = 0;
  uint64_t segment_out_start_ = 0;   // output samples before the segment
  uint64_t out_samples_ = 0;         // output samples taken into pending_ so far
  std::vector<float> pending_[2];    // planar samples not yet in an AAC block
  uint64_t audio_samples_ = 0;       // samples handed to the AAC encoder
};

}  // namespace host
