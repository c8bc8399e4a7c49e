// Random port and display-memory sequences on the VGA: every register through its index and data
// ports, the attribute flip-flop, the DAC, reads that load the latches, writes in every write mode,
// string moves and fills through the window, BIOS mode sets, and virtual time passing so that the
// CRT controller scans out whatever the registers say, into frames a sink checks. Nothing may read
// or write outside its arrays, every frame must hold the pixels its size says, a frame handed on as
// a repeat must be the frame before it, every row's colour table must give its colours, the rows a
// frame says are as before must show the colours they showed in the frame before, and every
// frame must be what a VGA that draws every frame, each line as an event of its own, draws, pixel
// for pixel (also where it is asked for no colours and only gives each row's table).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/io_bus.h"
#include "pc/vga.h"

namespace {

constexpr uint16_t kPorts[] = {0x3C0, 0x3C1, 0x3C2, 0x3C3, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8,
                               0x3C9, 0x3CA, 0x3CC, 0x3CE, 0x3CF, 0x3D4, 0x3D5, 0x3DA};

struct CheckedFrames : pc::FrameSink {
  pc::Time last_start = -1;
  void frame(const pc::Frame& f) override {
    const size_t pixels = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    if (f.width <= 0 || f.height <= 0 || f.refresh_num <= 0 || f.refresh_den <= 0) std::abort();
    if (!f.rgb.empty() && (f.rgb.size() != pixels || f.index.size() != pixels)) std::abort();
    if (f.palette.size() != 768 || f.start <= last_start) std::abort();
    last_start = f.start;
    uint32_t sum = 0;
    for (uint32_t p : f.rgb) sum += p;  // every pixel read: the sanitizer sees a short buffer
    (void)sum;
    // Each row's colour table gives its colours from its indexes.
    if (!f.index.empty()) {
      if (f.index.size() != pixels || f.row_colours.size() != static_cast<size_t>(f.height)) std::abort();
      for (int y = 0; y < f.height; ++y) {
        const uint16_t t = f.row_colours[static_cast<size_t>(y)];
        if (t != pc::Frame::kBlackRow && t >= f.colour_tables.size()) std::abort();
        const uint32_t* table = f.row_table(y);
        for (int x = 0; !f.rgb.empty() && x < f.width; ++x) {
          const size_t i = static_cast<size_t>(y) * static_cast<size_t>(f.width) + static_cast<size_t>(x);
          if (f.rgb[i] != table[f.index[i]]) std::abort();
        }
      }
    }
    // Its colours, from the rows' tables where the VGA made none.
    colours.resize(f.index.empty() ? 0 : pixels);
    for (size_t i = 0; i < colours.size(); ++i)
      colours[i] = f.row_table(static_cast<int>(i / static_cast<size_t>(f.width)))[f.index[i]];
    if (f.rows_as_before < 0 || f.rows_as_before > f.height) std::abort();
    if (f.rows_as_before > 0) {
      const size_t top = static_cast<size_t>(f.rows_as_before) * static_cast<size_t>(f.width);
      if (!have_last || f.width != width || f.height != height || colours.size() < top || last_colours.size() < top ||
          !std::equal(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(top), last_colours.begin()))
        std::abort();
    }
    last_colours.swap(colours);
    if (f.repeat) {
      if (!have_last || f.width != width || f.height != height ||
          !std::equal(f.rgb.begin(), f.rgb.end(), rgb.begin(), rgb.end()) ||
          !std::equal(f.index.begin(), f.index.end(), index.begin(), index.end()) ||
          !std::equal(f.palette.begin(), f.palette.end(), palette.begin(), palette.end()))
        std::abort();
      return;
    }
    have_last = true;
    width = f.width;
    height = f.height;
    rgb.assign(f.rgb.begin(), f.rgb.end());
    index.assign(f.index.begin(), f.index.end());
    palette.assign(f.palette.begin(), f.palette.end());
  }
  bool have_last = false;
  int width = 0, height = 0;
  std::vector<uint32_t> rgb, colours, last_colours;
  std::vector<uint8_t> index, palette;
};

// The frames of a VGA that draws every frame: the one that repeats frames must hand on the same.
struct Reference : pc::FrameSink {
  std::vector<std::vector<uint32_t>> rgb;
  std::vector<std::vector<uint8_t>> index;
  void frame(const pc::Frame& f) override {
    rgb.emplace_back(f.rgb.begin(), f.rgb.end());
    index.emplace_back(f.index.begin(), f.index.end());
  }
};

// With `colours` off, the VGA makes no colours: the rows' colour tables must give the reference's.
struct Compared : CheckedFrames {
  const Reference* reference = nullptr;
  bool colours = true;
  size_t seen = 0;
  bool wants_colours() const override { return colours; }
  void frame(const pc::Frame& f) override {
    CheckedFrames::frame(f);
    if (seen >= reference->rgb.size() ||
        !std::equal(f.index.begin(), f.index.end(), reference->index[seen].begin(), reference->index[seen].end()))
      std::abort();
    const std::vector<uint32_t>& want = reference->rgb[seen];
    if (colours && !std::equal(f.rgb.begin(), f.rgb.end(), want.begin(), want.end())) std::abort();
    if (!colours) {
      if (!f.rgb.empty() || want.size() != f.index.size()) std::abort();
      for (size_t i = 0; i < want.size(); ++i)
        if (f.row_table(static_cast<int>(i / static_cast<size_t>(f.width)))[f.index[i]] != want[i]) std::abort();
    }
    ++seen;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  pc::ManualClock clock;
  // The same accesses go to two VGAs, one of them drawing every frame and every line as an event:
  // its frames are delivered first, at the same events, so the other's can be held to them as they
  // come. Before each access both see to what is due, as the machine does.
  pc::Vga reference(clock, [] {}), vga(clock, [] {});
  static pc::IoBus reference_bus, bus;  // only who owns which port: the same for every input
  reference.attach(reference_bus);
  vga.attach(bus);
  reference.set_repeats(false);
  reference.set_lines_as_events(true);
  Reference drawn;
  Compared frames;
  frames.reference = &drawn;
  frames.colours = in.ConsumeBool();
  reference.set_frame_sink(&drawn);
  vga.set_frame_sink(&frames);
  auto both = [&](auto&& access) {
    for (pc::Vga* g : {&reference, &vga})
      while (g->next_event() <= clock.now()) g->on_event(clock.now());
    access(reference, reference_bus);
    access(vga, bus);
  };
  std::vector<uint8_t> bytes;
  pc::Time scanned = 0;  // 100 ms at most (some frames), so that every input ends soon
  while (in.remaining_bytes() > 0) {
    const uint16_t port = kPorts[in.ConsumeIntegralInRange<size_t>(0, std::size(kPorts) - 1)];
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0: {
        const auto v = in.ConsumeIntegral<uint8_t>();
        both([&](pc::Vga&, pc::IoBus& b) { b.out8(port, v); });
        break;
      }
      case 1: {
        const auto v = in.ConsumeIntegral<uint16_t>();
        both([&](pc::Vga&, pc::IoBus& b) { b.out16(port, v); });
        break;
      }
      case 2: both([&](pc::Vga&, pc::IoBus& b) { (void)b.in8(port); }); break;
      case 3: both([&](pc::Vga& v, pc::IoBus&) { (void)v.read_input_status(); }); break;
      case 4: {
        const uint32_t at = 0xA0000u + in.ConsumeIntegralInRange<uint32_t>(0, 0x1FFFF);
        const auto v = in.ConsumeIntegral<uint8_t>();
        both([&](pc::Vga& g, pc::IoBus&) { g.cpu_write(at, v); });
        break;
      }
      case 5: {
        const uint32_t at = 0xA0000u + in.ConsumeIntegralInRange<uint32_t>(0, 0x1FFFF);
        both([&](pc::Vga& g, pc::IoBus&) { (void)g.cpu_read(at); });
        break;
      }
      case 6: {
        const auto offset = in.ConsumeIntegral<uint16_t>();
        bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 70000));
        both([&](pc::Vga& g, pc::IoBus&) { g.write_window(offset, bytes.data(), static_cast<uint32_t>(bytes.size())); });
        break;
      }
      case 7: {
        const auto offset = in.ConsumeIntegral<uint16_t>();
        const auto even = in.ConsumeIntegral<uint8_t>(), odd = in.ConsumeIntegral<uint8_t>();
        const auto count = in.ConsumeIntegralInRange<uint32_t>(0, 140000);
        both([&](pc::Vga& g, pc::IoBus&) { g.fill_window(offset, even, odd, count); });
        break;
      }
      case 8: {
        const auto mode = in.ConsumeIntegral<uint8_t>();
        both([&](pc::Vga& g, pc::IoBus&) { (void)g.load_bios_mode(mode); });
        break;
      }
      case 9: {
        const pc::Time dt = pc::from_micros(in.ConsumeIntegralInRange<int64_t>(0, 20'000));
        if (scanned + dt > pc::from_micros(100'000)) break;
        scanned += dt;
        clock.advance(dt);
        both([](pc::Vga&, pc::IoBus&) {});
        break;
      }
    }
    clock.advance(pc::from_nanos(1000));  // each access takes its microsecond
  }
  if (frames.seen != drawn.rgb.size()) std::abort();
  return 0;
}
