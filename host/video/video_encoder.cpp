#include "host/video/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "host/audio/wav_writer.h"
#include "host/video/video_container.h"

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

// The muxer's writes go to the output file, whose errors are exceptions: they must not cross FFmpeg's
// C frames, so they become an AVERROR with the reason, which fail() then names.
int write_to_file(void* opaque, uint8_t* data, int size) {
  auto* file = static_cast<OutputFile*>(opaque);
  try {
    file->write(data, static_cast<size_t>(size));
    return size;
  } catch (const std::exception&) {
    return AVERROR(file->last_error() ? file->last_error() : EIO);
  }
}

int64_t seek_in_file(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<OutputFile*>(opaque);
  try {
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(file->size());
    int64_t target = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: break;
      case SEEK_CUR: target += static_cast<int64_t>(file->position()); break;
      case SEEK_END: target += static_cast<int64_t>(file->size()); break;
      default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    file->seek(static_cast<uint64_t>(target));
    return target;
  } catch (const std::exception&) {
    return AVERROR(file->last_error() ? file->last_error() : EIO);
  }
}

// Virtual picoseconds to ticks of a clock of `ticks_per_second`, rounded to nearest.
int64_t to_ticks(pc::Time t, int64_t ticks_per_second) {
  const pc::Int128 scaled = static_cast<pc::Int128>(t) * ticks_per_second + pc::kPicosPerSecond / 2;
  return static_cast<int64_t>(scaled / pc::kPicosPerSecond);
}

// Studio-range BT.601, as the stream's colour properties say.
struct Yuv {
  uint8_t y, u, v;
};
Yuv to_yuv(uint32_t rgb) {
  const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF), b = static_cast<int>(rgb & 0xFF);
  return Yuv{static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
             static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
             static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

// Which source column (or line) each output one shows: nearest neighbour, so every pixel stays one
// solid block and none is blurred into its neighbour.
void nearest_map(std::vector<int>& map, int out, int in) {
  map.resize(static_cast<size_t>(out));
  for (int o = 0; o < out; ++o)
    map[static_cast<size_t>(o)] = static_cast<int>((int64_t{2} * o + 1) * in / (int64_t{2} * out));
}


// x264 codes the same frames to the same bytes only for a given count of frame threads, and with
// more than one lookahead thread (its own choice gives 1.5 threads a core, and a lookahead thread
// for every six) it was seen to code a group of pictures differently from run to run on a loaded
// machine. A fixed count keeps every file the same bytes on every run and every machine; eight
// frame threads and one lookahead thread export as fast as its own choice did (see the README).
void set_x264_threads(AVCodecContext* c, AVDictionary*& settings) {
  c->thread_count = 8;
  av_dict_set(&settings, "x264-params", "lookahead-threads=1", 0);
}

}  // namespace

VideoOptions video_options(const VideoSettings& settings) {
  VideoOptions o;
  o.codec = settings.codec;
  o.height = (settings.height + 1) & ~1;
  o.width = (o.height * 4 / 3 + 1) & ~1;
  return o;
}

VideoEncoder::VideoEncoder(const std::string& path, const VideoOptions& options) : options_(options), file_(path) {
  // A constructor that throws runs no destructor: what was opened so far is let go here.
  try {
    open(path);
  } catch (...) {
    release();
    throw;
  }
  start_threads();
}

void VideoEncoder::open(const std::string& path) {
  if (options_.width <= 0 || options_.height <= 0 || options_.width % 2 || options_.height % 2)
    fail(path, "the picture size must be even and positive");
  if (std::find(std::begin(kVideoCodecs), std::end(kVideoCodecs), options_.codec) == std::end(kVideoCodecs))
    fail(path, "no video codec '" + options_.codec + "' (h264, x264-lossless or ffv1)");
  // The index goes in at the end, and the sizes before it are written back: that needs a file.
  if (!file_.seekable()) fail(path, "an MP4 needs a file it can go back in, not a stream or a device");
  // The encoders' banners are no use on a console that shows a progress line.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
  const std::optional<VideoContainer> container = video_container(path);
  if (!container) fail(path, "a video is FILE.mp4 or FILE.mkv; no other container is written");
  const bool matroska = *container == VideoContainer::matroska;
  if (avformat_alloc_output_context2(&format_, nullptr, matroska ? "matroska" : "mp4", nullptr) < 0 || !format_)
    fail(path, std::string("this FFmpeg has no ") + (matroska ? "Matroska" : "MP4") + " muxer");
  constexpr int kIoBuffer = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  io_ = buffer ? avio_alloc_context(buffer, kIoBuffer, 1, &file_, nullptr, write_to_file, seek_in_file) : nullptr;
  if (!io_) {
    av_free(buffer);
    fail(path, "out of memory");
  }
  format_->pb = io_;
  // Bit-exact: no random segment UID in Matroska, no library version in either; the same run makes
  // the same bytes every time.
  format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
  open_video();
  open_audio();
  video_packet_ = av_packet_alloc();
  audio_packet_ = av_packet_alloc();
  if (!video_packet_ || !audio_packet_) fail(path, "out of memory");
  AVDictionary* muxer_settings = nullptr;
  // The edit lists that place each stream's start are kept in the movie's own time scale, 1/1000 s
  // unless told otherwise: that would move the first frame by a fraction of a millisecond. (Matroska
  // has milliseconds and nothing finer.)
  if (!matroska) av_dict_set(&muxer_settings, "movie_timescale", std::to_string(kVideoTicks).c_str(), 0);
  const int error = avformat_write_header(format_, &muxer_settings);
  av_dict_free(&muxer_settings);
  if (error < 0) fail(path, "cannot write the header", error);
}

VideoEncoder::~VideoEncoder() {
  stop_threads();
  release();
  // file_ removes the .part file unless finish() committed it.
}

void VideoEncoder::release() {
  av_packet_free(&video_packet_);
  av_packet_free(&audio_packet_);
  av_frame_free(&sound_);
  while (auto c = converted_.try_pop()) av_frame_free(&c->picture);
  while (auto p = spare_pictures_.try_pop()) av_frame_free(&*p);
  av_frame_free(&last_picture_);
  avcodec_free_context(&video_);
  avcodec_free_context(&aac_);
  if (format_) avformat_free_context(format_);
  format_ = nullptr;
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

void VideoEncoder::open_video() {
  std::vector<const AVCodec*> candidates;
  AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
  if (options_.codec == "x264-lossless") {
    // x264 on the RGB picture itself: lossless in what is shown, not only in a YUV rounding of it.
    if (const AVCodec* c = avcodec_find_encoder_by_name("libx264rgb")) candidates.push_back(c);
    pixels = AV_PIX_FMT_BGR0;
    rgb_ = true;
  } else if (options_.codec == "ffv1") {
    if (const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_FFV1)) candidates.push_back(c);
    pixels = AV_PIX_FMT_0RGB32;
    rgb_ = true;
  } else {
    // libx264 first; other H.264 encoders are mostly hardware ones that open only where the
    // hardware is, so each is tried in turn; MPEG-4 Visual is the last resort every FFmpeg has.
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) candidates.push_back(x264);
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it))
      if (av_codec_is_encoder(c) && c->id == AV_CODEC_ID_H264 && std::find(candidates.begin(), candidates.end(), c) == candidates.end())
        candidates.push_back(c);
    if (const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4)) candidates.push_back(mpeg4);
  }
  for (const AVCodec* codec : candidates) {
    if (avformat_query_codec(format_->oformat, codec->id, FF_COMPLIANCE_NORMAL) != 1) {
      if (options_.codec == "ffv1") fail(file_.path(), "FFV1 goes in a Matroska file: name it .mkv");
      continue;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) fail(file_.path(), "out of memory");
    c->width = options_.width;
    c->height = options_.height;
    c->pix_fmt = pixels;
    c->time_base = AVRational{1, static_cast<int>(kVideoTicks)};
    c->framerate = AVRational{70, 1};  // a hint for rate control only; timestamps are exact
    c->sample_aspect_ratio = AVRational{1, 1};
    c->gop_size = 140;                 // a key frame every two seconds or so, for seeking
    if (rgb_) {
      c->color_range = AVCOL_RANGE_JPEG;
      c->colorspace = AVCOL_SPC_RGB;
    } else {
      c->color_range = AVCOL_RANGE_MPEG;
      c->colorspace = AVCOL_SPC_SMPTE170M;
      c->color_primaries = AVCOL_PRI_SMPTE170M;
      c->color_trc = AVCOL_TRC_SMPTE170M;
    }
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* settings = nullptr;
    const std::string name = codec->name;
    if (name == "libx264") {
      set_x264_threads(c, settings);
      av_dict_set(&settings, "preset", options_.preset.c_str(), 0);
      av_dict_set(&settings, "crf", std::to_string(options_.crf).c_str(), 0);
    } else if (name == "libx264rgb") {
      set_x264_threads(c, settings);
      av_dict_set(&settings, "preset", options_.preset.c_str(), 0);
      av_dict_set(&settings, "qp", "0", 0);
    } else if (codec->id == AV_CODEC_ID_FFV1) {
      // Version 3 cuts each frame into slices that its threads code side by side.
      av_dict_set(&settings, "level", "3", 0);
      av_dict_set(&settings, "slices", "12", 0);
      c->thread_count = 0;
      c->gop_size = 1;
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
    video_codec_name_ = name;
    break;
  }
  if (!video_) {
    if (rgb_) fail(file_.path(), "this FFmpeg cannot open a " + options_.codec + " encoder");
    fail(file_.path(), "no usable H.264 or MPEG-4 video encoder in this FFmpeg");
  }
  if (!rgb_ && video_->codec_id != AV_CODEC_ID_H264)
    std::fprintf(stderr, "vorn: no H.264 encoder could be opened; the video is MPEG-4 Visual instead\n");

  video_stream_ = avformat_new_stream(format_, nullptr);
  if (!video_stream_) fail(file_.path(), "out of memory");
  video_stream_->time_base = video_->time_base;
  video_stream_->sample_aspect_ratio = video_->sample_aspect_ratio;
  const int error = avcodec_parameters_from_context(video_stream_->codecpar, video_);
  if (error < 0) fail(file_.path(), "cannot set up the video stream", error);
}

void VideoEncoder::open_audio() {
  // Matroska keeps no edit list to hide AAC's priming samples: it would move every timestamp of the
  // file by 21 ms. FLAC has none, and is lossless, as the picture of a Matroska file is.
  const bool flac = video_container(file_.path()) == VideoContainer::matroska;
  const AVCodec* codec = avcodec_find_encoder(flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
  if (!codec) fail(file_.path(), std::string("this FFmpeg has no ") + (flac ? "FLAC" : "AAC") + " encoder");
  aac_ = avcodec_alloc_context3(codec);
  if (!aac_) fail(file_.path(), "out of memory");
  aac_->sample_fmt = flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
  aac_->sample_rate = static_cast<int>(kAudioRate);
  aac_->time_base = AVRational{1, static_cast<int>(kAudioRate)};
  if (!flac) aac_->bit_rate = options_.audio_bitrate;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  int error = av_channel_layout_copy(&aac_->ch_layout, &stereo);
  if (error < 0) fail(file_.path(), "cannot set the channel layout", error);
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) aac_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  error = avcodec_open2(aac_, codec, nullptr);
  if (error < 0) fail(file_.path(), std::string("cannot open the ") + codec->name + " encoder", error);

  audio_stream_ = avformat_new_stream(format_, nullptr);
  if (!audio_stream_) fail(file_.path(), "out of memory");
  audio_stream_->time_base = aac_->time_base;
  error = avcodec_parameters_from_context(audio_stream_->codecpar, aac_);
  if (error < 0) fail(file_.path(), "cannot set up the audio stream", error);

  sound_ = av_frame_alloc();
  if (!sound_) fail(file_.path(), "out of memory");
}

// --- the threads ----------------------------------------------------------------------------------

void VideoEncoder::start_threads() {
  converter_ = std::thread([this] {
    try {
      convert_frames();
    } catch (...) {
      fail_from_thread();
    }
    converted_.close();
  });
  video_encoder_ = std::thread([this] {
    try {
      encode_frames();
    } catch (...) {
      fail_from_thread();
    }
  });
  audio_encoder_ = std::thread([this] {
    try {
      encode_sound();
    } catch (...) {
      fail_from_thread();
    }
  });
}

// The first failure is kept; every queue is closed so that no thread waits for one that stopped.
void VideoEncoder::fail_from_thread() {
  {
    const std::lock_guard lock(failure_mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
  failed_ = true;
  shown_.close();
  converted_.close();
  sounds_.close();
}

void VideoEncoder::stop_threads() {
  shown_.close();
  sounds_.close();
  for (std::thread* t : {&converter_, &video_encoder_, &audio_encoder_})
    if (t->joinable()) t->join();
}

void VideoEncoder::rethrow_failure() {
  stop_threads();
  finished_ = true;
  const std::lock_guard lock(failure_mutex_);
  std::rethrow_exception(failure_);
}

// --- video ----------------------------------------------------------------------------------------

void VideoEncoder::frame(const pc::Frame& f) {
  if (finished_) return;
  if (failed_) rethrow_failure();
  // A frame begun before this sink asked for pixels carries none; there is nothing to show of it.
  const size_t pixels = static_cast<size_t>(std::max(0, f.width)) * static_cast<size_t>(std::max(0, f.height));
  if (pixels == 0 || f.rgb.size() < pixels) {
    shown_last_ = false;
    return;
  }
  int64_t pts = to_ticks(f.start, kVideoTicks);
  if (pts <= last_pts_) pts = last_pts_ + 1;  // timestamps must rise; two frames never share a tick
  const int64_t end = std::max(pts + 1, to_ticks(f.start + f.duration, kVideoTicks));
  last_pts_ = pts;
  ++frames_;

  Shown shown;
  while (auto back = recycled_.try_pop()) spare_shown_.push_back(std::move(*back));
  if (!spare_shown_.empty()) {
    shown = std::move(spare_shown_.back());
    spare_shown_.pop_back();
  }
  shown.pts = pts;
  shown.duration = end - pts;
  shown.width = f.width;
  shown.height = f.height;
  shown.repeat = f.repeat && shown_last_;
  shown_last_ = true;
  if (shown.repeat) {
    shown.rgb.clear();
    shown.index.clear();
  } else {
    shown.rgb.assign(f.rgb.begin(), f.rgb.begin() + static_cast<long>(pixels));
    if (!rgb_ && f.index.size() >= pixels) shown.index.assign(f.index.begin(), f.index.begin() + static_cast<long>(pixels));
    else shown.index.clear();
  }
  if (!shown_.push(std::move(shown)) && failed_) rethrow_failure();
}

void VideoEncoder::convert_frames() {
  while (auto shown = shown_.pop()) {
    AVFrame* picture = nullptr;
    if (shown->repeat) {
      // The frame before was converted just now (it was queued before this one): the same pixels,
      // another reference to its buffers with a time of its own.
      if (!last_picture_) fail(file_.path(), "a repeated frame came without the one it repeats");
      picture = av_frame_clone(last_picture_);
      if (!picture) fail(file_.path(), "out of memory");
    } else {
      // Dropped first, so that the picture it refers to can be drawn over once the encoder is done.
      av_frame_free(&last_picture_);
      picture = spare_picture();
      convert(*shown, picture);
      last_picture_ = av_frame_clone(picture);
      if (!last_picture_) fail(file_.path(), "out of memory");
    }
    picture->pts = shown->pts;
    const int64_t duration = shown->duration;
    recycled_.try_push(std::move(*shown));
    if (!converted_.push(Converted{picture, duration})) {
      av_frame_free(&picture);
      return;
    }
  }
}

// The encoders copy what they are sent, so a picture they are done with comes back for reuse: fresh
// ones would cost a page fault for every 4 KiB of every frame. One that something still refers to
// (the encoder, a repeat of it) is not drawn over.
AVFrame* VideoEncoder::spare_picture() {
  while (auto back = spare_pictures_.try_pop()) {
    if (av_frame_is_writable(*back) > 0) return *back;
    av_frame_free(&*back);
  }
  AVFrame* picture = av_frame_alloc();
  if (!picture) fail(file_.path(), "out of memory");
  picture->format = video_->pix_fmt;
  picture->width = video_->width;
  picture->height = video_->height;
  const int error = av_frame_get_buffer(picture, 0);
  if (error < 0) {
    av_frame_free(&picture);
    fail(file_.path(), "cannot allocate a picture", error);
  }
  return picture;
}

// Straight from the frame to the encoder's picture, in one pass: nearest-neighbour scaling, and for
// H.264 a table per frame that turns each DAC index into its Y, U and V once. An index whose colour
// changed within the frame (a palette written during the scan) is looked up again for that pixel.
void VideoEncoder::convert(const Shown& s, AVFrame* picture) {
  const int W = options_.width, H = options_.height, w = s.width, h = s.height;
  std::vector<int>& columns = columns_;
  std::vector<int>& lines = lines_;
  nearest_map(columns, W, w);
  nearest_map(lines, H, h);
  if (rgb_) {
    for (int oy = 0; oy < H; ++oy) {
      auto* out = reinterpret_cast<uint32_t*>(picture->data[0] + static_cast<ptrdiff_t>(oy) * picture->linesize[0]);
      if (oy > 0 && lines[static_cast<size_t>(oy)] == lines[static_cast<size_t>(oy - 1)]) {
        std::memcpy(out, picture->data[0] + static_cast<ptrdiff_t>(oy - 1) * picture->linesize[0], static_cast<size_t>(W) * 4);
        continue;
      }
      const uint32_t* src = s.rgb.data() + static_cast<size_t>(lines[static_cast<size_t>(oy)]) * static_cast<size_t>(w);
      for (int ox = 0; ox < W; ++ox) out[ox] = src[columns[static_cast<size_t>(ox)]];
    }
    return;
  }

  // Y, U and V of every source pixel.
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint8_t>& sy = source_y_;
  std::vector<uint8_t>& su = source_u_;
  std::vector<uint8_t>& sv = source_v_;
  sy.resize(n);
  su.resize(n);
  sv.resize(n);
  std::array<uint32_t, 256> table_rgb;
  std::array<Yuv, 256> table;
  table_rgb.fill(0xFFFFFFFFu);  // no colour has its top byte set
  const bool indexed = s.index.size() >= n;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t rgb = s.rgb[i];
    Yuv c;
    if (indexed) {
      const uint8_t k = s.index[i];
      if (table_rgb[k] != rgb) {
        table_rgb[k] = rgb;
        table[k] = to_yuv(rgb);
      }
      c = table[k];
    } else {
      c = to_yuv(rgb);
    }
    sy[i] = c.y;
    su[i] = c.u;
    sv[i] = c.v;
  }
  for (int oy = 0; oy < H; ++oy) {
    uint8_t* out = picture->data[0] + static_cast<ptrdiff_t>(oy) * picture->linesize[0];
    if (oy > 0 && lines[static_cast<size_t>(oy)] == lines[static_cast<size_t>(oy - 1)]) {
      std::memcpy(out, out - picture->linesize[0], static_cast<size_t>(W));
      continue;
    }
    const uint8_t* src = sy.data() + static_cast<size_t>(lines[static_cast<size_t>(oy)]) * static_cast<size_t>(w);
    for (int ox = 0; ox < W; ++ox) out[ox] = src[columns[static_cast<size_t>(ox)]];
  }
  // Each chroma sample is the mean of the four output pixels it covers.
  for (int cy = 0; cy < H / 2; ++cy) {
    const size_t r0 = static_cast<size_t>(lines[static_cast<size_t>(2 * cy)]) * static_cast<size_t>(w);
    const size_t r1 = static_cast<size_t>(lines[static_cast<size_t>(2 * cy + 1)]) * static_cast<size_t>(w);
    uint8_t* u = picture->data[1] + static_cast<ptrdiff_t>(cy) * picture->linesize[1];
    uint8_t* v = picture->data[2] + static_cast<ptrdiff_t>(cy) * picture->linesize[2];
    for (int cx = 0; cx < W / 2; ++cx) {
      const size_t c0 = static_cast<size_t>(columns[static_cast<size_t>(2 * cx)]);
      const size_t c1 = static_cast<size_t>(columns[static_cast<size_t>(2 * cx + 1)]);
      u[cx] = static_cast<uint8_t>((su[r0 + c0] + su[r0 + c1] + su[r1 + c0] + su[r1 + c1] + 2) >> 2);
      v[cx] = static_cast<uint8_t>((sv[r0 + c0] + sv[r0 + c1] + sv[r1 + c0] + sv[r1 + c1] + 2) >> 2);
    }
  }
}

void VideoEncoder::encode_frames() {
  while (auto c = converted_.pop()) {
    durations_[c->picture->pts] = c->duration;
    try {
      send_video(c->picture);
    } catch (...) {
      av_frame_free(&c->picture);
      throw;
    }
    // The converter reuses it once no one else refers to it (the encoder, a repeat of it).
    if (!spare_pictures_.try_push(c->picture)) av_frame_free(&c->picture);
  }
  if (!failed_) send_video(nullptr);
}

void VideoEncoder::send_video(AVFrame* frame) {
  const int error = avcodec_send_frame(video_, frame);
  if (error < 0) fail(file_.path(), "video encoding failed", error);
  drain(video_, video_stream_, video_packet_, true);
}

void VideoEncoder::drain(AVCodecContext* codec, AVStream* stream, AVPacket* packet, bool video) {
  for (;;) {
    int error = avcodec_receive_packet(codec, packet);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    if (error < 0) fail(file_.path(), "encoding failed", error);
    if (video) {
      // Packets come out in decode order; each looks up the length of the frame it shows.
      const auto it = durations_.find(packet->pts);
      if (it != durations_.end()) {
        packet->duration = it->second;
        durations_.erase(it);
      }
    }
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    const std::lock_guard lock(mux_mutex_);
    error = av_interleaved_write_frame(format_, packet);
    if (error < 0) fail(file_.path(), "cannot write", error);
  }
}

// --- audio ----------------------------------------------------------------------------------------

void VideoEncoder::audio(std::span<const int16_t> stereo, uint32_t rate) {
  if (finished_ || rate == 0) return;
  if (failed_) rethrow_failure();
  if (!sounds_.push(Sound{std::vector<int16_t>(stereo.begin(), stereo.end()), rate}) && failed_) rethrow_failure();
}

void VideoEncoder::encode_sound() {
  while (auto s = sounds_.pop()) {
    take_audio(s->stereo, s->rate);
    encode_audio_blocks(false);
  }
  if (failed_) return;
  end_audio_segment();
  encode_audio_blocks(true);
  send_audio(nullptr);
}

void VideoEncoder::take_audio(std::span<const int16_t> stereo, uint32_t rate) {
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
    if (aac_->sample_fmt == AV_SAMPLE_FMT_S16) {
      // Interleaved, and the card's samples again exactly: each was k / 32768.
      auto* d = reinterpret_cast<int16_t*>(sound_->data[0]);
      for (size_t i = 0; i < samples; ++i)
        for (size_t ch = 0; ch < 2; ++ch)
          d[2 * i + ch] = i < n ? static_cast<int16_t>(std::lrint(pending_[ch][used + i] * 32768.0f)) : int16_t{0};
    } else {
      for (int ch = 0; ch < 2; ++ch) {
        auto* d = reinterpret_cast<float*>(sound_->data[ch]);
        std::copy_n(pending_[ch].begin() + static_cast<long>(used), n, d);
        std::fill(d + n, d + samples, 0.0f);
      }
    }
    sound_->pts = static_cast<int64_t>(audio_samples_.load());
    audio_samples_ += n;
    used += n;
    send_audio(sound_);
    av_frame_unref(sound_);
  }
  for (auto& channel : pending_) channel.erase(channel.begin(), channel.begin() + static_cast<long>(used));
}

void VideoEncoder::send_audio(AVFrame* frame) {
  const int error = avcodec_send_frame(aac_, frame);
  if (error < 0) fail(file_.path(), "audio encoding failed", error);
  drain(aac_, audio_stream_, audio_packet_, false);
}

// --- the end --------------------------------------------------------------------------------------

void VideoEncoder::finish() {
  if (finished_) return;
  stop_threads();
  finished_ = true;
  if (failed_) {
    const std::lock_guard lock(failure_mutex_);
    std::rethrow_exception(failure_);
  }
  const int error = av_write_trailer(format_);
  if (error < 0) fail(file_.path(), "cannot write the index", error);
  avio_flush(io_);
  if (io_->error < 0) fail(file_.path(), "cannot write", io_->error);
  file_.commit();
}

}  // namespace host
