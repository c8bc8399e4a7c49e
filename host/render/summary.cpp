/*
 * Streams a JSON document to a file piece by piece. The constructor opens the object and its frame
 * array, each frame appends one entry, and finish closes the array, adds the remaining members and
 * commits the file. The count of frames written so far decides the commas and line breaks between
 * the pieces.
 */
#include "host/render/summary.h"

namespace host {

namespace {

// `value` as dump(1) lays it out `depth` levels down in the document.
std::string nested(const nlohmann::json& value, int depth) {
  const std::string text = value.dump(1);
  const std::string indent(static_cast<size_t>(depth), ' ');
  std::string out = indent;
  for (const char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

RunSummary::RunSummary(const std::string& path) : file_(path) { put("{\n \"frames\": ["); }

void RunSummary::frame(const pc::Frame& f) {
  if (f.refresh_num != refresh_num_ || f.refresh_den != refresh_den_) {
    refresh_num_ = f.refresh_num;
    refresh_den_ = f.refresh_den;
    refresh_hz_ = f.refresh_hz();
  }
  const nlohmann::json entry = {
      {"height", f.height}, {"refresh_hz", refresh_hz_}, {"t_ns", pc::to_nanos(f.start)}, {"width", f.width}};
  put(frames_ ? ",\n" : "\n");
  put(nested(entry, 2));
  ++frames_;
}

void RunSummary::finish(const nlohmann::json& rest) {
  put(frames_ ? "\n ]" : "]");
  if (rest.empty()) {
    put("\n}\n");
  } else {
    // An object {"a": 1} dumps as "{\n \"a\": 1\n}"; dropping the first two characters leaves its
    // members and the closing brace, which then ends the whole document.
    const std::string text = rest.dump(1);  // "{\n ...\n}"
    put(",\n");
    put(std::string_view(text).substr(2));
    put("\n");
  }
  file_.commit();
}

}  // namespace host
