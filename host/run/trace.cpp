#include "host/run/trace.h"

#include <cinttypes>

namespace host {

namespace {

const char* op_name(pc::PortOp op) {
  switch (op) {
    case pc::PortOp::in8: return "in8";
    case pc::PortOp::in16: return "in16";
    case pc::PortOp::out8: return "out8";
    case pc::PortOp::out16: return "out16";
  }
  return "?";
}

bool is_input(pc::PortOp op) { return op == pc::PortOp::in8 || op == pc::PortOp::in16; }
bool is_wide(pc::PortOp op) { return op == pc::PortOp::in16 || op == pc::PortOp::out16; }

}  // namespace

TraceWriter::~TraceWriter() {
  // Whatever is still pending goes out if it can; an output that failed has said so already.
  try {
    flush();
  } catch (const std::exception&) {
  }
}

void TraceWriter::put(const char* text, size_t size) {
  if (file_) file_->write(text, size);
  else std::fwrite(text, 1, size, stdio_);
}

void TraceWriter::emit_pending() {
  if (!pending_) return;
  pending_ = false;
  char line[96];
  int n = std::snprintf(line, sizeof line, "%" PRId64 " %s 0x%04X 0x%0*X", pc::to_nanos(pending_time_),
                        op_name(pending_op_), pending_port_, is_wide(pending_op_) ? 4 : 2, pending_value_);
  if (repeats_ > 1) n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " x%" PRIu64, repeats_);
  line[n++] = '\n';
  put(line, static_cast<size_t>(n));
}

void TraceWriter::port_access(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value) {
  if (pending_ && is_input(op) && op == pending_op_ && port == pending_port_ && value == pending_value_) {
    ++repeats_;
    return;
  }
  emit_pending();
  pending_ = true;
  pending_time_ = t;
  pending_op_ = op;
  pending_port_ = port;
  pending_value_ = value;
  repeats_ = 1;
  if (!is_input(op)) emit_pending();  // only reads are folded
}

void TraceWriter::port_reads(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value, uint64_t count,
                             pc::Time) {
  if (count == 0) return;
  port_access(t, op, port, value);
  repeats_ += count - 1;  // the rest fold into the line just started or continued
}

void TraceWriter::service_call(pc::Time t, uint8_t vector, const hw::Regs& regs, const std::string& result) {
  emit_pending();
  char line[128];
  const int n = std::snprintf(line, sizeof line, "%" PRId64 " int 0x%02X ax=0x%04X bx=0x%04X cx=0x%04X dx=0x%04X",
                              pc::to_nanos(t), vector, regs.ax, regs.bx, regs.cx, regs.dx);
  put(line, static_cast<size_t>(n));
  if (!result.empty()) {
    put(" -> ", 4);
    put(result.data(), result.size());
  }
  put("\n", 1);
}

void TraceWriter::flush() {
  emit_pending();
  if (file_) file_->flush();
  else std::fflush(stdio_);
}

}  // namespace host
