// The run summary (--summary), written as the run goes: the frames first, one entry each as it is
// shown, so that a run of any length needs no memory for them; the rest, known only at the end,
// after them. Every part goes through nlohmann-json and is laid out as its dump(1) lays out the
// whole, so that the file reads as one document.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/files/output_file.h"
#include "pc/sinks.h"

namespace host {

class RunSummary : public pc::FrameSink {
 public:
  // Throws std::runtime_error when the file cannot be opened; every write after that likewise.
  explicit RunSummary(const std::string& path);
  bool wants_pixels() const override { return false; }
  void frame(const pc::Frame& f) override;
  // Writes `rest` (an object) after the frames and puts the file in place.
  void finish(const nlohmann::json& rest);

 private:
  void put(std::string_view text) { file_.write(text.data(), text.size()); }
  OutputFile file_;
  uint64_t frames_ = 0;
  int64_t refresh_num_ = 0, refresh_den_ = 0;
  double refresh_hz_ = 0;
};

}  // namespace host
