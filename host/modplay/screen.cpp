#include "host/modplay/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/modplay/keys.h"

namespace host {

namespace {

constexpr int kNarrowest = 20;

std::string fit(std::string s, int width) {
  if (static_cast<int>(s.size()) > width) s.resize(static_cast<size_t>(std::max(0, width)));
  return s;
}

std::string format(const char* f, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, f, args...);
  return text;
}

std::string hex2(unsigned v) { return format("%02X", v & 0xFF); }

// "C-2 01 A02", or dots for what the cell leaves out.
std::string cell_text(const Cell& c) {
  const std::string note = c.period ? note_name(c.period) : "...";
  const std::string sample = c.sample ? hex2(c.sample) : "..";
  const std::string effect = c.command || c.param ? format("%X%02X", c.command, c.param) : "...";
  return note + " " + sample + " " + effect;
}

std::string header_line(const ScreenInfo& s) {
  std::string line = "vorn modplay";
  if (s.file_count > 1) line += format("  [%u/%u]", s.file_number, s.file_count);
  return line + "  " + s.file;
}

std::string position_line(const ScreenInfo& s) {
  const demo::PlayerFrame& f = s.frame;
  return format("Order %u/%u  Pattern %u  Row %02u  Speed %u  Tempo %u", f.order, f.song_length, f.pattern, f.row,
                f.speed, f.tempo);
}

std::string time_line(const ScreenInfo& s) {
  std::string line = clock_text(s.elapsed) + " / " + clock_text(s.total);
  line += format("  Volume %d%%", s.volume_percent);
  if (s.looping) line += "  [loop]";
  if (s.paused) line += "  [paused]";
  return line;
}

std::string meter_line(const ScreenInfo& s, unsigned c, int width) {
  const demo::ChannelFrame& ch = s.frame.channels[c];
  const std::string tail = format(" %s %s v%02u %X%02X", note_name(ch.period).c_str(),
                                  ch.sample ? hex2(ch.sample).c_str() : "..", ch.volume, ch.effect, ch.param);
  std::string line = format("%u ", c + 1);
  const int bar = std::clamp(width - static_cast<int>(line.size() + tail.size()) - 2, 4, 40);
  if (s.muted & (1u << c)) {
    line += "[" + fit("muted" + std::string(static_cast<size_t>(bar), ' '), bar) + "]";
  } else {
    const int lit = static_cast<int>(std::lround(std::clamp(s.meters[c], 0.0, 1.0) * bar));
    line += "[" + std::string(static_cast<size_t>(lit), '#') + std::string(static_cast<size_t>(bar - lit), '.') + "]";
  }
  return fit(line + tail, width);
}

// The rows around the one playing, that one marked; as many channels as the width holds.
std::vector<std::string> pattern_lines(const ScreenInfo& s, int width, int rows) {
  std::vector<std::string> lines;
  if (!s.module || rows <= 0) return lines;
  const unsigned channels = std::min<unsigned>(s.layout.channels, 8);
  const unsigned shown = std::clamp<unsigned>(static_cast<unsigned>((width - 4) / 11), 1, channels);
  const int current = s.frame.row;
  const int first = current - (rows - 1) / 2;
  for (int r = first; r < first + rows; ++r) {
    if (r < 0 || r > 63) {
      lines.emplace_back();
      continue;
    }
    std::string line = format("%s%02d", r == current ? ">" : " ", r);
    for (unsigned c = 0; c < shown; ++c)
      line += "|" + cell_text(module_cell(*s.module, s.layout, s.frame.pattern, static_cast<unsigned>(r), c));
    lines.push_back(fit(line, width));
  }
  return lines;
}

std::vector<std::string> sample_lines(const ScreenInfo& s, int width, int rows) {
  std::vector<std::string> lines;
  const size_t n = s.sample_names.size();
  // Two columns where the width allows, so that 31 names fit on a small screen.
  const int columns = width >= 60 ? 2 : 1;
  const size_t per_column = (n + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
  const int column_width = width / columns;
  for (size_t r = 0; r < per_column && static_cast<int>(lines.size()) < rows; ++r) {
    std::string line;
    for (int c = 0; c < columns; ++c) {
      const size_t i = r + static_cast<size_t>(c) * per_column;
      if (i >= n) break;
      std::string entry = format("%02zX %s", i + 1, s.sample_names[i].c_str());
      line += c + 1 < columns ? fit(entry, column_width - 1) + std::string(static_cast<size_t>(std::max<int>(0, column_width - static_cast<int>(fit(entry, column_width - 1).size()))), ' ') : entry;
    }
    lines.push_back(fit(line, width));
  }
  return lines;
}

std::vector<std::string> help_lines(int width, int rows) {
  std::vector<std::string> lines;
  for (const char* const* k = key_help(); *k && static_cast<int>(lines.size()) < rows; ++k) lines.push_back(fit(*k, width));
  return lines;
}

}  // namespace

std::string clock_text(double seconds) {
  const auto s = static_cast<long>(std::max(0.0, seconds));
  return format("%ld:%02ld", s / 60, s % 60);
}

std::vector<std::string> screen_lines(const ScreenInfo& s, int width, int height) {
  width = std::max(width, kNarrowest);
  std::vector<std::string> lines;
  lines.push_back(fit(header_line(s), width));
  lines.push_back(fit("Title: " + (s.title.empty() ? std::string("(untitled)") : s.title), width));
  lines.push_back(fit(format("%s, %u channels, %u samples, %s", s.layout.format.c_str(), s.layout.channels,
                             s.layout.samples, s.demo_player ? "the demo's player" : "tracker player"),
                      width));
  lines.push_back(fit(position_line(s), width));
  lines.push_back(fit(time_line(s), width));
  lines.emplace_back();
  for (unsigned c = 0; c < s.frame.channel_count && c < 8; ++c) lines.push_back(meter_line(s, c, width));
  lines.emplace_back();
  const int room = height - static_cast<int>(lines.size()) - 1;
  std::vector<std::string> body = s.help      ? help_lines(width, room)
                                  : s.samples ? sample_lines(s, width, room)
                                              : pattern_lines(s, width, room);
  lines.insert(lines.end(), body.begin(), body.end());
  if (static_cast<int>(lines.size()) < height) lines.push_back(fit("h: keys  s: samples  q: quit", width));
  if (static_cast<int>(lines.size()) > height) lines.resize(static_cast<size_t>(std::max(0, height)));
  return lines;
}

std::string status_line(const ScreenInfo& s, int width) {
  const demo::PlayerFrame& f = s.frame;
  std::string line = format("%s | %u ch | order %u/%u row %2u | %s / %s", s.title.empty() ? "(untitled)" : s.title.c_str(),
                            f.channel_count, f.order, f.song_length, f.row, clock_text(s.elapsed).c_str(),
                            clock_text(s.total).c_str());
  if (s.paused) line += " | paused (space)";
  return fit(line, std::max(width, kNarrowest));
}

}  // namespace host
