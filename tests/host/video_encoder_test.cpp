// The MP4 writer, fed a short synthetic run: two modes at two refresh rates, and sound whose card
// rate changes half way, as it does when the player sets up the card.
#include "host/video/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

struct Mode {
  int width, height;
  int64_t refresh_num, refresh_den;  // dot clock / (dots per line * lines)
};
// 320x200 at 70.09 Hz (25.175 MHz, 800 x 449) and 640x480 at 59.94 Hz (25.175 MHz, 800 x 525).
constexpr Mode kMode13{320, 200, 25'175'000, 800 * 449};
constexpr Mode kMode12{640, 480, 25'175'000, 800 * 525};

pc::Time period(const Mode& m) { return static_cast<pc::Time>(pc::kPicosPerSecond * m.refresh_den / m.refresh_num); }

std::string temp_path(const std::string& name) {
  return (fs::temp_directory_path() / ("vorn_video_test_" + std::to_string(::getpid()) + "_" + name)).string();
}

// Frames whose left half is red and right half blue, so a swap of channels or of halves shows.
void send_frame(host::VideoEncoder& enc, const Mode& m, pc::Time start) {
  std::vector<uint32_t> rgb(static_cast<size_t>(m.width) * m.height);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) rgb[static_cast<size_t>(y) * m.width + x] = x < m.width / 2 ? kRed : kBlue;
  std::vector<uint8_t> index(rgb.size()), palette(768);
  pc::Frame f;
  f.start = start;
  f.duration = period(m);
  f.width = m.width;
  f.height = m.height;
  f.refresh_num = m.refresh_num;
  f.refresh_den = m.refresh_den;
  f.rgb = rgb;
  f.index = index;
  f.palette = palette;
  enc.frame(f);
}

// Silence at `rate` for [from, to) of virtual time, with a 2 ms burst at each click inside it;
// delivered in irregular blocks, as the card hands them over.
void send_audio(host::VideoEncoder& enc, uint32_t rate, double from, double to, const std::vector<double>& clicks) {
  const auto first = static_cast<int64_t>(std::llround(from * rate));
  const auto last = static_cast<int64_t>(std::llround(to * rate));
  std::vector<int16_t> block;
  int64_t n = first;
  int size = 97;
  while (n < last) {
    block.clear();
    for (int i = 0; i < size && n < last; ++i, ++n) {
      int16_t v = 0;
      for (double c : clicks) {
        const double t = double(n) / rate;
        if (t >= c && t < c + 0.002) v = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 3000 * (t - c)));
      }
      block.push_back(v);
      block.push_back(v);
    }
    enc.audio(block, rate);
    size = size * 7 % 1500 + 50;
  }
}

// What a reader of the file finds.
struct Probe {
  int video_streams = 0, audio_streams = 0;
  AVCodecID video_codec = AV_CODEC_ID_NONE, audio_codec = AV_CODEC_ID_NONE;
  int width = 0, height = 0, sample_rate = 0, channels = 0;
  double video_end = 0, audio_end = 0;  // where each stream ends
  int video_packets = 0;
  std::vector<double> video_pts;
  uint32_t left_rgb = 0, right_rgb = 0;  // pixels of the first decoded picture
  std::vector<float> sound;              // decoded left channel, from time 0
  double duration = 0;
};

uint32_t rgb_at(const AVFrame* f, int x, int y) {
  SwsContext* s = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                 AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
  std::vector<uint8_t> rgb(static_cast<size_t>(f->width) * f->height * 3);
  uint8_t* planes[1] = {rgb.data()};
  int strides[1] = {f->width * 3};
  sws_scale(s, f->data, f->linesize, 0, f->height, planes, strides);
  sws_freeContext(s);
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * f->width + x) * 3];
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

Probe probe(const std::string& path) {
  Probe r;
  AVFormatContext* fmt = nullptr;
  EXPECT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
  if (!fmt) return r;
  EXPECT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  r.duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  std::map<int, AVCodecContext*> decoders;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* p = fmt->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++r.video_streams;
      r.video_codec = p->codec_id;
      r.width = p->width;
      r.height = p->height;
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++r.audio_streams;
      r.audio_codec = p->codec_id;
      r.sample_rate = p->sample_rate;
      r.channels = p->ch_layout.nb_channels;
    }
    const AVStream* st = fmt->streams[i];
    const double end = static_cast<double>(st->start_time + st->duration) * av_q2d(st->time_base);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) r.video_end = end;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) r.audio_end = end;
    AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(p->codec_id));
    avcodec_parameters_to_context(c, p);
    c->pkt_timebase = fmt->streams[i]->time_base;
    EXPECT_EQ(avcodec_open2(c, c->codec, nullptr), 0);
    decoders[int(i)] = c;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool have_picture = false;
  auto take = [&](int stream, AVCodecContext* c) {
    const double tb = av_q2d(fmt->streams[stream]->time_base);
    while (avcodec_receive_frame(c, frame) == 0) {
      if (c->codec_type == AVMEDIA_TYPE_VIDEO && !have_picture) {
        have_picture = true;
        r.left_rgb = rgb_at(frame, frame->width / 4, frame->height / 2);
        r.right_rgb = rgb_at(frame, frame->width * 3 / 4, frame->height / 2);
      }
      if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
        const double t = static_cast<double>(frame->best_effort_timestamp) * tb;
        const auto at = static_cast<long>(std::llround(t * frame->sample_rate));
        if (at >= 0 && static_cast<size_t>(at) + frame->nb_samples > r.sound.size())
          r.sound.resize(static_cast<size_t>(at) + frame->nb_samples);
        const auto* left = reinterpret_cast<const float*>(frame->extended_data[0]);
        for (int i = 0; i < frame->nb_samples; ++i)
          if (at + i >= 0) r.sound[static_cast<size_t>(at + i)] = left[i];
      }
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    const AVStream* st = fmt->streams[pkt->stream_index];
    const double tb = av_q2d(st->time_base);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++r.video_packets;
      r.video_pts.push_back(static_cast<double>(pkt->pts) * tb);
    }
    AVCodecContext* c = decoders[pkt->stream_index];
    avcodec_send_packet(c, pkt);
    take(pkt->stream_index, c);
    av_packet_unref(pkt);
  }
  for (auto& [stream, c] : decoders) {
    avcodec_send_packet(c, nullptr);
    take(stream, c);
    avcodec_free_context(&c);
  }
  std::sort(r.video_pts.begin(), r.video_pts.end());
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return r;
}

// The first time after `from` seconds at which the sound rises clearly above silence.
double first_loud(const std::vector<float>& s, double from, int rate) {
  for (size_t i = static_cast<size_t>(from * rate); i < s.size(); ++i)
    if (std::fabs(s[i]) > 0.2f) return double(i) / rate;
  return -1;
}

bool near_colour(uint32_t got, uint32_t want) {
  for (int shift : {0, 8, 16}) {
    const int a = int(got >> shift & 0xFF), b = int(want >> shift & 0xFF);
    if (std::abs(a - b) > 24) return false;
  }
  return true;
}

TEST(VideoEncoder, TwoModesTwoRatesGiveOneVideoAndOneAudioStreamOfTheRunsLength) {
  const std::string path = temp_path("run.mp4");
  // 0.3 s of 320x200 at 70.09 Hz, 0.3 s of 640x480 at 59.94 Hz, and 320x200 again to the end, as a
  // run goes from the prompt through the parts and back. (An MP4 edit list holds one reordering
  // delay for the whole stream, so with B-frames a run ending at another rate than it began would
  // end a few milliseconds off; ours starts and ends in text mode at 70 Hz.)
  const pc::Time first = pc::from_micros(12'345);
  pc::Time t = first;
  int frames = 0;
  pc::Time mode_change = 0;
  {
    host::VideoEncoder enc(path);
    while (t < pc::from_micros(300'000)) {
      send_frame(enc, kMode13, t);
      t += period(kMode13);
      ++frames;
    }
    mode_change = t;
    while (t < pc::from_micros(600'000)) {
      send_frame(enc, kMode12, t);
      t += period(kMode12);
      ++frames;
    }
    while (t < pc::from_micros(700'000)) {
      send_frame(enc, kMode13, t);
      t += period(kMode13);
      ++frames;
    }
    // The card starts at 44100 Hz and the player switches it to 30870 Hz at 0.35 s.
    send_audio(enc, 44100, 0.0, 0.35, {0.2});
    send_audio(enc, 30870, 0.35, 0.75, {0.6});
    enc.finish();
    EXPECT_EQ(enc.frames_written(), static_cast<uint64_t>(frames));
  }
  ASSERT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".part"));
  const Probe p = probe(path);
  fs::remove(path);

  EXPECT_EQ(p.video_streams, 1);
  EXPECT_EQ(p.audio_streams, 1);
  EXPECT_TRUE(p.video_codec == AV_CODEC_ID_H264 || p.video_codec == AV_CODEC_ID_MPEG4);
  EXPECT_EQ(p.audio_codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(p.width, 960);
  EXPECT_EQ(p.height, 720);
  EXPECT_EQ(p.sample_rate, 48000);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.video_packets, frames);

  // Frame times are the virtual clock's, to a tick of 1/90000 s, across the change of refresh.
  ASSERT_EQ(p.video_pts.size(), static_cast<size_t>(frames));
  const double tick = 1.0 / 90000;
  EXPECT_NEAR(p.video_pts.front(), double(first) / 1e12, tick);
  EXPECT_NEAR(p.video_end, double(t) / 1e12, 1.5 * tick);
  const int before_change = static_cast<int>((mode_change - first + period(kMode13) - 1) / period(kMode13));
  EXPECT_NEAR(p.video_pts[1] - p.video_pts[0], double(period(kMode13)) / 1e12, 1.5 * tick);
  EXPECT_NEAR(p.video_pts[before_change + 1] - p.video_pts[before_change], double(period(kMode12)) / 1e12, 1.5 * tick);
  EXPECT_NEAR(p.audio_end, 0.75, 1024.0 / 48000);
  EXPECT_NEAR(p.duration, 0.75, 0.03);

  // The picture fills the frame, left red and right blue, as the machine drew it.
  EXPECT_TRUE(near_colour(p.left_rgb, kRed)) << std::hex << p.left_rgb;
  EXPECT_TRUE(near_colour(p.right_rgb, kBlue)) << std::hex << p.right_rgb;

  // Each burst is heard at its virtual time, before and after the change of card rate.
  EXPECT_NEAR(first_loud(p.sound, 0.1, 48000), 0.2, 0.002);
  EXPECT_NEAR(first_loud(p.sound, 0.4, 48000), 0.6, 0.002);
}

TEST(VideoEncoder, AnUnfinishedFileIsRemoved) {
  const std::string path = temp_path("abandoned.mp4");
  {
    host::VideoEncoder enc(path);
    send_frame(enc, kMode13, 0);
    send_audio(enc, 44100, 0.0, 0.1, {});
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST(VideoEncoder, AnUnwritablePlaceIsOneClearError) {
  try {
    host::VideoEncoder enc("/nonexistent-dir/x.mp4");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/x.mp4"), std::string::npos) << e.what();
  }
}

// The lossless choices keep every pixel as the machine drew it, each repeated into its block of the
// larger picture, and every frame at its own time: to the tick in MP4, to the millisecond (all
// Matroska has) in Matroska.
TEST(VideoEncoder, LosslessCodecsKeepEveryPixel) {
  struct Case {
    const char* codec;
    const char* file;
    double tick;
  };
  const Case cases[] = {{"x264-lossless", "lossless.mp4", 1.0 / 90000}, {"ffv1", "lossless.mkv", 0.001}};
  constexpr int kW = 320, kH = 200, kFrames = 12;
  auto pixel = [](int frame, int x, int y) {
    // Six bits a component, as the DAC has, scaled as the VGA scales them.
    auto c = [](int v) { return static_cast<uint32_t>((v & 63) * 255 / 63); };
    return c(x + frame) << 16 | c(y * 3) << 8 | c((x ^ y) + 7 * frame);
  };
  for (const Case& k : cases) {
    const std::string path = temp_path(k.file);
    host::VideoSettings settings;
    settings.codec = k.codec;
    settings.height = 480;  // 640x480: two columns for each, 2.4 lines for each
    std::vector<pc::Time> starts;
    {
      host::VideoEncoder enc(path, host::video_options(settings));
      std::vector<uint32_t> rgb(kW * kH);
      std::vector<uint8_t> index(rgb.size()), palette(768);
      for (int n = 0; n < kFrames; ++n) {
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) rgb[static_cast<size_t>(y) * kW + x] = pixel(n, x, y);
        pc::Frame f;
        f.start = pc::from_micros(5'000) + n * period(kMode13);
        f.duration = period(kMode13);
        f.width = kW;
        f.height = kH;
        f.refresh_num = kMode13.refresh_num;
        f.refresh_den = kMode13.refresh_den;
        f.rgb = rgb;
        f.index = index;
        f.palette = palette;
        enc.frame(f);
        starts.push_back(f.start);
      }
      send_audio(enc, 30870, 0.0, 0.2, {});
      enc.finish();
    }
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0) << k.codec;
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(stream, 0);
    const AVCodecParameters* par = fmt->streams[stream]->codecpar;
    EXPECT_EQ(par->width, 640);
    EXPECT_EQ(par->height, 480);
    AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(par->codec_id));
    avcodec_parameters_to_context(c, par);
    ASSERT_EQ(avcodec_open2(c, c->codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<double> pts;
    int decoded = 0, wrong = 0;
    std::vector<uint8_t> rgb(640 * 480 * 3);
    auto check = [&] {
      while (avcodec_receive_frame(c, frame) == 0) {
        SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                                         frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* planes[1] = {rgb.data()};
        int strides[1] = {640 * 3};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(sws);
        for (int y = 0; y < 480; ++y)
          for (int x = 0; x < 640; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
            const uint32_t got = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            // The source pixel whose block holds this one's centre.
            wrong += got != pixel(decoded, (2 * x + 1) * kW / (2 * 640), (2 * y + 1) * kH / (2 * 480));
          }
        ++decoded;
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream) {
        pts.push_back(static_cast<double>(pkt->pts) * av_q2d(fmt->streams[stream]->time_base));
        avcodec_send_packet(c, pkt);
        check();
      }
      av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    check();
    EXPECT_EQ(decoded, kFrames) << k.codec;
    EXPECT_EQ(wrong, 0) << k.codec;
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), starts.size()) << k.codec;
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(pts[i], double(starts[i]) / 1e12, k.tick) << k.codec << " frame " << i;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    fs::remove(path);
  }
}

TEST(VideoEncoder, FfvOneInAnMp4IsRefusedWithTheWayOut) {
  host::VideoSettings settings;
  settings.codec = "ffv1";
  try {
    host::VideoEncoder enc(temp_path("ffv1.mp4"), host::video_options(settings));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(".mkv"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(temp_path("ffv1.mp4") + ".part"));
}

}  // namespace
