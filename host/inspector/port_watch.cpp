/*
 * Counts port accesses by device and shadows the few DAC and card registers needed to tell which
 * palette entries and voice starts the program wrote. Each access goes to the next observer first
 * and is then counted; reads are checked for the retrace bit, while writes reach the shadow
 * registers, mostly byte by byte. Taking the traffic marks the end of a frame, clearing the counts
 * and letting the retrace callback fire again. The register selections and voice starts last
 * across frames, since a program may select once and write later.
 */
#include "host/inspector/port_watch.h"

#include <cstdio>

namespace host::inspector {

namespace {

// Both tables are indexed by Device and must keep its order; take_traffic fills in the card's
// range from its base port.
constexpr const char* kNames[] = {"VGA", "card", "PIC", "PIT", "keyboard", "other"};
constexpr const char* kRanges[] = {"3B0-3DF", "", "20 A0", "40-43", "60 64", ""};

bool is_write(pc::PortOp op) { return op == pc::PortOp::out8 || op == pc::PortOp::out16; }

}  // namespace

PortWatch::Device PortWatch::device_of(uint16_t port) const {
  if (port >= 0x3B0 && port <= 0x3DF) return kVga;
  // The subtraction wraps in 16 bits, so a port below the base becomes a large offset and fails
  // the upper-bound tests: 0x210 with base 0x220 gives 0xFFF0.
  const uint16_t offset = static_cast<uint16_t>(port - card_base_);
  if (offset < 0x10 || (offset >= 0x100 && offset < 0x110)) return kCard;
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) return kPic;
  if (port >= 0x40 && port <= 0x43) return kPit;
  if (port == 0x60 || port == 0x64) return kKeyboard;
  return kOther;
}

void PortWatch::port_access(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value) {
  if (next_) next_->port_access(t, op, port, value);
  const Device d = device_of(port);
  if (!is_write(op)) {
    ++reads_[d];
    status_read(port, value);
    return;
  }
  ++writes_[d];
  if (op == pc::PortOp::out8) {
    out8(port, static_cast<uint8_t>(value));
  } else if (d == kCard && port == card_base_ + pc::Gf1::kDataLow) {
    card_low_ = static_cast<uint8_t>(value);  // a word write to the data port is the whole value
    card_register_written(value);
  } else {
    // Any other word write is the two bytes one after the other, as the bus hands them on.
    out8(port, static_cast<uint8_t>(value));
    out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }
}

void PortWatch::port_reads(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value, uint64_t count,
                           pc::Time spacing) {
  if (next_) next_->port_reads(t, op, port, value, count, spacing);
  reads_[device_of(port)] += count;  // a polling loop's reads change nothing else this watch follows
  status_read(port, value);
}

void PortWatch::status_read(uint16_t port, uint16_t value) {
  if ((port == 0x3DA || port == 0x3BA) && (value & 0x08) && !retrace_told_) {
    retrace_told_ = true;
    if (retrace_seen_) retrace_seen_();
  }
}

void PortWatch::service_call(pc::Time t, uint8_t vector, const hw::Regs& regs, const std::string& result) {
  if (next_) next_->service_call(t, vector, regs, result);
}

void PortWatch::out8(uint16_t port, uint8_t value) {
  if (port == 0x3C8) {
    dac_index_ = value;
    dac_sub_ = 0;
  } else if (port == 0x3C9) {
    // An entry counts as written only at its third byte. Index 10 followed by six bytes marks 10
    // and 11; after 255 the index wraps to 0.
    if (++dac_sub_ == 3) {
      dac_sub_ = 0;
      dac_written_.set(dac_index_++);
    }
  } else if (port == card_base_ + pc::Gf1::kVoiceSelect) {
    card_voice_ = value & 0x1F;
  } else if (port == card_base_ + pc::Gf1::kRegisterSelect) {
    card_register_ = value;
  } else if (port == card_base_ + pc::Gf1::kDataLow) {
    card_low_ = value;
  } else if (port == card_base_ + pc::Gf1::kDataHigh) {
    card_register_written(static_cast<uint16_t>(value << 8 | card_low_));
  }
}

// Register 0x0A replaces the upper 13 bits and 0x0B the lower 16, in either order. Writing 1 and
// then 0x200 gives 0x10200, which is sample address 129 after the 9 fraction bits.
void PortWatch::card_register_written(uint16_t value) {
  uint32_t& start = voice_start_[card_voice_];
  if (card_register_ == 0x0A) start = (start & 0xFFFFu) | (uint32_t{value & 0x1FFFu} << 16);
  if (card_register_ == 0x0B) start = (start & ~0xFFFFu) | value;
}

std::array<DeviceTraffic, PortWatch::kDeviceCount> PortWatch::take_traffic() {
  std::array<DeviceTraffic, kDeviceCount> out;
  for (int d = 0; d < kDeviceCount; ++d) out[d] = {kNames[d], kRanges[d], reads_[d], writes_[d]};
  char card[16];
  std::snprintf(card, sizeof card, "%X %X", card_base_, card_base_ + 0x100);
  out[kCard].ports = card;
  reads_.fill(0);
  writes_.fill(0);
  retrace_told_ = false;
  return out;
}

std::bitset<256> PortWatch::take_dac_written() {
  const std::bitset<256> out = dac_written_;
  dac_written_.reset();
  return out;
}

}  // namespace host::inspector
