// The I/O trace: one line per port access and per BIOS/DOS service call. A polling loop that reads
// the same port and gets the same value again and again becomes one line with a repeat count.
#pragma once

#include <cstdio>
#include <string>

#include "host/files/output_file.h"
#include "pc/machine.h"

namespace host {

class TraceWriter : public pc::IoObserver {
 public:
  explicit TraceWriter(std::FILE* out) : stdio_(out) {}
  // Into an output file, whose writes fail at once (a full disk stops the run there).
  explicit TraceWriter(OutputFile& out) : file_(&out) {}
  ~TraceWriter() override;
  void port_access(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value) override;
  void port_reads(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value, uint64_t count,
                  pc::Time spacing) override;
  void service_call(pc::Time t, uint8_t vector, const hw::Regs& regs, const std::string& result) override;
  // Writes the line a repeat count may still be growing, and hands everything to the output.
  void flush();

 private:
  void emit_pending();
  void put(const char* text, size_t size);
  std::FILE* stdio_ = nullptr;
  OutputFile* file_ = nullptr;
  bool pending_ = false;
  pc::Time pending_time_ = 0;
  pc::PortOp pending_op_{};
  uint16_t pending_port_ = 0, pending_value_ = 0;
  uint64_t repeats_ = 0;
};

}  // namespace host
