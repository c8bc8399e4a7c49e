#include "host/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "host/wav_writer.h"

namespace host {

namespace {

constexpr int64_t kVideoTicks = 90'000;  // the MPEG clock: fine enough for 70.09 and 59.94 Hz alike

std::string av_message(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

[[noreturn]] void fail(const std::string& path, const std::string& what, int error = 0) {
  std::string message = "video " + path + ": " + what;
  if (error < 0) message += ": " + av_message(error);
  throw std::runtime_error(message);
}

int write_to_file(void* opaque, uint8_t* data, int size) {
  auto* file = static_cast<std::FILE*>(opaque);
  return std::fwrite(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size) ? size : AVERROR(EIO);
}

int64_t seek_in_file(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<std::FILE*>(opaque);
  if (whence == AVSEEK_SIZE) {
    const off_t here = ftello(file);
    if (fseeko(file, 0, SEEK_END) != 0) return AVERROR(EIO);
    const off_t size = ftello(file);
    fseeko(file, here, SEEK_SET);
    return size;
  }
  if (fseeko(file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return AVERROR(EIO);
  return ftello(file);
}

// Virtual picoseconds to ticks of a clock of `ticks_per_second`, rounded to nearest.
int64_t to_ticks(pc::Time t, int64_t ticks_per_second) {
  const pc::Int128 scaled = static_cast<pc::Int128>(t) * ticks_per_second + pc::kPicosPerSecond / 2;
  return static_cast<int64_t>(scaled / pc::kPicosPerSecond);
}

}  // namespace

VideoEncoder::VideoEncoder(const std::string& path, const VideoOptions& options) : options_(options), file_(path) {
  if (options_.width <= 0 || options_.height <= 0 || options_.width % 2 || options_.height % 2)
    fail(path, "the picture size must be even and positive");
  // The encoders' banners are no use on a console that shows a progress line.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
  if (avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr) < 0 || !format_)
    fail(path, "this FFmpeg has no MP4 muxer");
  constexpr int kIoBuffer = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  io_ = buffer ? avio_alloc_context(buffer, kIoBuffer, 1, file_.get(), nullptr, write_to_file, seek_in_file) : nullptr;
  if (!io_) {
    av_free(buffer);
    fail(path, "out of memory");
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  open_video();
  open_audio();
  packet_ = av_packet_alloc();
  if (!packet_) fail(path, "out of memory");
  // The edit lists that place each stream's start are kept in the movie's own time scale, 1/1000 s
  // unless told otherwise: that would move the first frame by a fraction of a millisecond.
  AVDictionary* muxer_settings = nullptr;
  av_dict_set(&muxer_settings, "movie_timescale", std::to_string(kVideoTicks).c_str(), 0);
  const int error = avformat_write_header(format_, &muxer_settings);
  av_dict_free(&muxer_settings);
  if (error < 0) fail(path, "cannot write the header", error);
  header_written_ = true;
}

VideoEncoder::~VideoEncoder() {
  sws_freeContext(sws_);
  av_packet_free(&packet_);
  av_frame_free(&picture_);
  av_frame_free(&sound_);
  avcodec_free_context(&video_);
  avcodec_free_context(&aac_);
  if (format_) avformat_free_context(format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  // file_ removes the .part file unless finish() committed it.
}

void VideoEncoder::open_video() {
  // libx264 first; other H.264 encoders are mostly hardware ones that open only where the hardware
  // is, so each is tried in turn; MPEG-4 Visual is the last resort every FFmpeg has.
  std::vector<const AVCodec*> candidates;
  if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) candidates.push_back(x264);
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it))
    if (av_codec_is_encoder(c) && c->id == AV_CODEC_ID_H264 && std::find(candidates.begin(), candidates.end(), c) == candidates.end())
      candidates.push_back(c);
  if (const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4)) candidates.push_back(mpeg4);

  for (const AVCodec* codec : candidates) {
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) fail(file_.path(), "out of memory");
    c->width = options_.width;
    c->height = options_.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, static_cast<int>(kVideoTicks)};
    c->framerate = AVRational{70, 1};  // a hint for rate control only; timestamps are exact
    c->sample_aspect_ratio = AVRational{1, 1};
    c->gop_size = 140;                 // a key frame every two seconds or so, for seeking
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_primaries = AVCOL_PRI_SMPTE170M;
    c->color_trc = AVCOL_TRC_SMPTE170M;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* settings = nullptr;
    if (std::string(codec->name) == "libx264") {
      av_dict_set(&settings, "preset", options_.preset.c_str(), 0);
      av_dict_set(&settings, "crf", std::to_string(options_.crf).c_str(), 0);
    } else if (codec->id == AV_CODEC_ID_MPEG4) {
      c->bit_rate = 8'000'000;
      c->qmax = 6;
    } else {
      c->bit_rate = 8'000'000;
    }
    const int error = avcodec_open2(c, codec, &settings);
    av_dict_free(&settings);
    if (error < 0) {
      avcodec_free_context(&c);
      continue;
    }
    video_ = c;
    video_codec_name_ = codec->name;
    break;
  }
  if (!video_) fail(file_.path(), "no usable H.264 or MPEG-4 video encoder in this FFmpeg");
  if (video_->codec_id != AV_CODEC_ID_H264)
    std::fprintf(stderr, "vorn: no H.264 encoder could be opened; the video is MPEG-4 Visual instead\n");

  video_stream_ = avformat_new_stream(format_, nullptr);
  if (!video_stream_) fail(file_.path(), "out of memory");
  video_stream_->time_base = video_->time_base;
  video_stream_->sample_aspect_ratio = video_->sample_aspect_ratio;
  int error = avcodec_parameters_from_context(video_stream_->codecpar, video_);
  if (error < 0) fail(file_.path(), "cannot set up the video stream", error);

  picture_ = av_frame_alloc();
  if (!picture_) fail(file_.path(), "out of memory");
  picture_->format = video_->pix_fmt;
  picture_->width = video_->width;
  picture_->height = video_->height;
  error = av_frame_get_buffer(picture_, 0);
  if (error < 0) fail(file_.path(), "cannot allocate a picture", error);
}

void VideoEncoder::open_audio() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) fail(file_.path(), "this FFmpeg has no AAC encoder");
  aac_ = avcodec_alloc_context3(codec);
  if (!aac_) fail(file_.path(), "out of memory");
  aac_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  aac_->sample_rate = static_cast<int>(kAudioRate);
  aac_->time_base = AVRational{1, static_cast<int>(kAudioRate)};
  aac_->bit_rate = options_.audio_bitrate;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  int error = av_channel_layout_copy(&aac_->ch_layout, &stereo);
  if (error < 0) fail(file_.path(), "cannot set the channel layout", error);
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) aac_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  error = avcodec_open2(aac_, codec, nullptr);
  if (error < 0) fail(file_.path(), "cannot open the AAC encoder", error);

  audio_stream_ = avformat_new_stream(format_, nullptr);
  if (!audio_stream_) fail(file_.path(), "out of memory");
  audio_stream_->time_base = aac_->time_base;
  error = avcodec_parameters_from_context(audio_stream_->codecpar, aac_);
  if (error < 0) fail(file_.path(), "cannot set up the audio stream", error);

  sound_ = av_frame_alloc();
  if (!sound_) fail(file_.path(), "out of memory");
}

// --- video ----------------------------------------------------------------------------------------

void VideoEncoder::scale_into_picture(const pc::Frame& f) {
  // Every pixel is first repeated a whole number of times, to at least the output size, and only
  // that is filtered down: the pixels stay crisp and all of one width, which neither a plain
  // nearest-neighbour (uneven columns at 4/3) nor a plain bilinear (a blur) gives.
  const int W = options_.width, H = options_.height;
  const int kx = std::max(1, (W + f.width - 1) / f.width);
  const int ky = std::max(1, (H + f.height - 1) / f.height);
  const int uw = f.width * kx, uh = f.height * ky;
  upscaled_.resize(static_cast<size_t>(uw) * static_cast<size_t>(uh));
  for (int y = 0; y < f.height; ++y) {
    const uint32_t* src = f.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width);
    uint32_t* first = upscaled_.data() + static_cast<size_t>(y) * static_cast<size_t>(ky) * static_cast<size_t>(uw);
    uint32_t* d = first;
    for (int x = 0; x < f.width; ++x)
      for (int r = 0; r < kx; ++r) *d++ = src[x];
    for (int r = 1; r < ky; ++r) std::copy(first, first + uw, first + static_cast<size_t>(r) * static_cast<size_t>(uw));
  }
  if (!sws_ || sws_width_ != uw || sws_height_ != uh) {
    sws_freeContext(sws_);
    sws_ = sws_getContext(uw, uh, AV_PIX_FMT_0RGB32, W, H, video_->pix_fmt, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr,
                          nullptr);
    if (!sws_) fail(file_.path(), "cannot scale " + std::to_string(uw) + "x" + std::to_string(uh));
    sws_width_ = uw;
    sws_height_ = uh;
  }
  const int error = av_frame_make_writable(picture_);
  if (error < 0) fail(file_.path(), "cannot reuse the picture", error);
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(upscaled_.data())};
  const int strides[1] = {uw * 4};
  sws_scale(sws_, planes, strides, 0, uh, picture_->data, picture_->linesize);
}

void VideoEncoder::frame(const pc::Frame& f) {
  if (finished_) return;
  // A frame begun before this sink asked for pixels carries none; there is nothing to show of it.
  if (f.width <= 0 || f.height <= 0 || f.rgb.size() < static_cast<size_t>(f.width) * static_cast<size_t>(f.height))
    return;
  int64_t pts = to_ticks(f.start, kVideoTicks);
  if (pts <= last_pts_) pts = last_pts_ + 1;  // timestamps must rise; two frames never share a tick
  const int64_t end = std::max(pts + 1, to_ticks(f.start + f.duration, kVideoTicks));
  scale_into_picture(f);
  picture_->pts = pts;
  durations_[pts] = end - pts;
  last_pts_ = pts;
  ++frames_;
  encode_video(picture_);
}

void VideoEncoder::encode_video(AVFrame* frame) {
  const int error = avcodec_send_frame(video_, frame);
  if (error < 0) fail(file_.path(), "video encoding failed", error);
  drain(video_, video_stream_, true);
}

void VideoEncoder::drain(AVCodecContext* codec, AVStream* stream, bool video) {
  for (;;) {
    int error = avcodec_receive_packet(codec, packet_);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    if (error < 0) fail(file_.path(), "encoding failed", error);
    if (video) {
      // Packets come out in decode order; each looks up the length of the frame it shows.
      const auto it = durations_.find(packet_->pts);
      if (it != durations_.end()) {
        packet_->duration = it->second;
        durations_.erase(it);
      }
    }
    av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    error = av_interleaved_write_frame(format_, packet_);
    if (error < 0) fail(file_.path(), "cannot write", error);
  }
}

// --- audio ----------------------------------------------------------------------------------------

void VideoEncoder::audio(std::span<const int16_t> stereo, uint32_t rate) {
  if (finished_ || rate == 0) return;
  if (rate != segment_rate_) {
    end_audio_segment();
    segment_rate_ = rate;
    segment_in_frames_ = 0;
    segment_out_start_ = out_samples_;
    if (rate != kAudioRate) resampler_ = std::make_unique<Resampler>(rate, kAudioRate);
  }
  segment_in_frames_ += stereo.size() / 2;
  if (resampler_) {
    const auto out = resampler_->process(stereo);
    push_audio(out.data(), out.size() / 2);
  } else {
    push_audio(stereo.data(), stereo.size() / 2);
  }
  encode_audio_blocks(false);
}

void VideoEncoder::end_audio_segment() {
  if (segment_rate_ == 0) return;
  if (resampler_) {
    const auto tail = resampler_->process({}, true);
    push_audio(tail.data(), tail.size() / 2);
    resampler_.reset();
  }
  // The stretch lasted exactly segment_in_frames_ / rate seconds of virtual time; the resampler's
  // rounding may leave it a sample or two off, which would add up over rate changes and pull the
  // sound away from the picture.
  const uint64_t want = segment_out_start_ + (segment_in_frames_ * kAudioRate + segment_rate_ / 2) / segment_rate_;
  if (out_samples_ < want) {
    const size_t missing = static_cast<size_t>(want - out_samples_);
    for (auto& channel : pending_) channel.insert(channel.end(), missing, 0.0f);
    out_samples_ = want;
  } else if (out_samples_ > want) {
    const size_t extra = std::min(static_cast<size_t>(out_samples_ - want), pending_[0].size());
    for (auto& channel : pending_) channel.resize(channel.size() - extra);
    out_samples_ -= extra;
  }
}

void VideoEncoder::push_audio(const int16_t* stereo, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    pending_[0].push_back(static_cast<float>(stereo[2 * i]) / 32768.0f);
    pending_[1].push_back(static_cast<float>(stereo[2 * i + 1]) / 32768.0f);
  }
  out_samples_ += frames;
}

void VideoEncoder::encode_audio_blocks(bool last) {
  const size_t block = aac_->frame_size > 0 ? static_cast<size_t>(aac_->frame_size) : 1024;
  size_t used = 0;
  while (pending_[0].size() - used >= block || (last && pending_[0].size() > used)) {
    const size_t n = std::min(block, pending_[0].size() - used);
    // A short last block is padded with silence unless the encoder takes one as it is.
    const bool small_ok = aac_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    const size_t samples = small_ok ? n : block;
    sound_->nb_samples = static_cast<int>(samples);
    sound_->format = aac_->sample_fmt;
    sound_->sample_rate = aac_->sample_rate;
    int error = av_channel_layout_copy(&sound_->ch_layout, &aac_->ch_layout);
    if (error >= 0) error = av_frame_get_buffer(sound_, 0);
    if (error < 0) fail(file_.path(), "cannot allocate audio", error);
    for (int ch = 0; ch < 2; ++ch) {
      auto* d = reinterpret_cast<float*>(sound_->data[ch]);
      std::copy_n(pending_[ch].begin() + static_cast<long>(used), n, d);
      std::fill(d + n, d + samples, 0.0f);
    }
    sound_->pts = static_cast<int64_t>(audio_samples_);
    audio_samples_ += n;
    used += n;
    encode_audio(sound_);
    av_frame_unref(sound_);
  }
  for (auto& channel : pending_) channel.erase(channel.begin(), channel.begin() + static_cast<long>(used));
}

void VideoEncoder::encode_audio(AVFrame* frame) {
  const int error = avcodec_send_frame(aac_, frame);
  if (error < 0) fail(file_.path(), "audio encoding failed", error);
  drain(aac_, audio_stream_, false);
}

// --- the end --------------------------------------------------------------------------------------

void VideoEncoder::finish() {
  if (finished_) return;
  finished_ = true;
  end_audio_segment();
  encode_audio_blocks(true);
  encode_audio(nullptr);
  encode_video(nullptr);
  const int error = av_write_trailer(format_);
  if (error < 0) fail(file_.path(), "cannot write the index", error);
  avio_flush(io_);
  if (io_->error < 0) fail(file_.path(), "cannot write", io_->error);
  file_.commit();
}

}  // namespace host
