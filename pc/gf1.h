// The GF1 synthesiser of the Gravis UltraSound: its ports at a base chosen when the machine is built,
// 32 voices, 1 MB of card memory, and the sound it makes, rendered up to the present before every
// register write so that each change lands on the right output frame.
//
// The render path uses integers only, so the same port accesses at the same times give the same
// output bits on every run and every host.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/device.h"
#include "pc/sinks.h"

namespace pc {

class IoBus;

class Gf1 : public PortDevice, public TimedDevice {
 public:
  static constexpr int kVoiceCount = 32;
  static constexpr uint32_t kMemoryBytes = 1u << 20;
  static constexpr int64_t kVoiceClockHz = 617'400;  // output rate x active voices
  static constexpr int kMinActiveVoices = 14;
  // How often the card hands its rendered audio to the sink while nobody writes to it.
  static constexpr Time kStreamPeriod = from_micros(10'000);

  // Port offsets from the base.
  static constexpr uint16_t kMixControl = 0x000;
  static constexpr uint16_t kIrqStatus = 0x006;
  static constexpr uint16_t kVoiceSelect = 0x102;
  static constexpr uint16_t kRegisterSelect = 0x103;
  static constexpr uint16_t kDataLow = 0x104;
  static constexpr uint16_t kDataHigh = 0x105;
  static constexpr uint16_t kMemoryData = 0x107;

  // One voice as the chip holds it. Positions are 20.9 fixed point (29 bits: card address in bits
  // 28..9, fraction in 8..0); volume is the 12-bit form (register bits 15..4).
  struct Voice {
    uint8_t control = 0x03;       // 0x00: stopped and stop until someone starts the voice
    uint16_t frequency = 0;       // 0x01
    uint32_t loop_start = 0;      // 0x02 / 0x03
    uint32_t loop_end = 0;        // 0x04 / 0x05
    uint8_t ramp_rate = 0;        // 0x06
    uint8_t ramp_start = 0;       // 0x07 (high byte kept)
    uint8_t ramp_end = 0;         // 0x08 (high byte kept)
    uint16_t volume = 0;          // 0x09, 12 bits
    uint32_t position = 0;        // 0x0A / 0x0B
    uint8_t pan = 7;              // 0x0C, 0..15
    uint8_t ramp_control = 0x03;  // 0x0D: no ramp running until one is started
    uint32_t ramp_countdown = 1;  // frames until the ramp's next step
  };

  Gf1(const Clock& clock, uint16_t base_port);

  void attach(IoBus& bus);
  uint16_t base_port() const { return base_; }

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  uint16_t in16(uint16_t port) override;
  void out16(uint16_t port, uint16_t value) override;

  // Pushes rendered audio to the sink regularly, even while no register is written.
  Time next_event() const override { return next_stream_; }
  void on_event(Time now) override;

  void set_audio_sink(AudioSink* sink) { sink_ = sink; }
  // Renders everything up to the clock's present and hands it to the sink.
  void flush();
  // Output frames per second for the current number of active voices.
  uint32_t output_rate() const { return rate_; }

  // --- inspection, for tests and traces; none of these renders or changes anything --------------
  const Voice& voice(int n) const { return voices_[static_cast<size_t>(n & 31)]; }
  uint8_t peek(uint32_t address) const { return memory_[address & (kMemoryBytes - 1)]; }
  int active_voices() const { return active_; }
  uint8_t reset_register() const { return reset_; }
  uint8_t mix_control() const { return mix_; }
  uint64_t frames_rendered() const { return frames_total_; }
  // Linear gain of a current-volume register value (0x09 layout), in units of 2^-24.
  static uint32_t volume_gain(uint16_t volume_register);
  // Constant-power pan gains for pan 0..15 (values outside are taken modulo 16), in units of 2^-15.
  static int32_t pan_left(int pan);
  static int32_t pan_right(int pan);

 private:
  static constexpr int kChunk = 256;  // frames mixed at a time

  void render_to(Time t);
  void render_frames(int64_t count);
  void mix_chunk(int count);
  void mix_voice(Voice& v, int count);
  static bool ramp_step(Voice& v);  // one ramp increment; returns whether the ramp still runs
  void push_audio();
  void set_active_voices(uint8_t reg);

  uint16_t read_register(bool with_side_effects);
  void write_register(uint16_t value16);
  Voice& selected() { return voices_[voice_select_ & 31]; }
  uint32_t memory_address() const;

  const Clock& clock_;
  uint16_t base_;
  AudioSink* sink_ = nullptr;

  std::array<Voice, kVoiceCount> voices_{};
  std::vector<uint8_t> memory_;  // kMemoryBytes + 1: the last byte mirrors byte 0 for interpolation

  uint8_t mix_ = 0x03;           // output and line input off at power-on
  uint8_t reset_ = 0x00;         // held in reset at power-on
  uint8_t voice_select_ = 0;
  uint8_t register_select_ = 0;
  uint8_t data_low_latch_ = 0;   // a byte written to +0x104, waiting for +0x105
  uint8_t active_register_ = 0xCD;  // 0x0E: 14 voices
  uint16_t memory_address_low_ = 0;  // 0x43
  uint8_t memory_address_high_ = 0;  // 0x44
  uint8_t dma_control_ = 0, timer_control_ = 0, sampling_control_ = 0;

  // Output timing: frame k of the current rate falls at origin_ + k / rate_ seconds.
  int active_ = kMinActiveVoices;
  uint32_t rate_ = static_cast<uint32_t>(kVoiceClockHz / kMinActiveVoices);
  Time origin_ = 0;
  int64_t rendered_ = 0;      // frames rendered since origin_
  Time next_frame_ = 0;       // time of frame rendered_ (rounded down): nothing to do before it
  uint64_t frames_total_ = 0;
  Time next_stream_ = kStreamPeriod;

  std::vector<int16_t> out_;  // rendered, interleaved stereo, not yet handed to the sink
  alignas(16) std::array<int64_t, 2 * kChunk> mix_sums_{};  // interleaved left, right
};

}  // namespace pc
