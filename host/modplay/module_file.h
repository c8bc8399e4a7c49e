// A module file as `vorn modplay` sees it before and while the player plays it: read whole, refused
// by name when it is a format the player does not play, and its title, samples and cells for the
// screen. Nothing here runs the player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The whole file, or std::runtime_error with "PATH: reason".
std::vector<uint8_t> read_module_file(const std::string& path);

// Why the player cannot play these bytes, in one line ("an XM module: not supported"), or empty.
std::string module_refusal(const std::vector<uint8_t>& bytes);

struct ModuleLayout {
  std::string format;  // "M.K.", "6CHN", ... or "15 samples"
  unsigned channels = 4;
  unsigned samples = 15;
  unsigned pattern_base = 600;
};
ModuleLayout module_layout(const std::vector<uint8_t>& bytes);

std::string module_title(const std::vector<uint8_t>& bytes);
// The 15 or 31 sample names, unprintable bytes as '?'.
std::vector<std::string> sample_names(const std::vector<uint8_t>& bytes);

struct Cell {
  unsigned period = 0, sample = 0, command = 0, param = 0;
};
// A cell of the file's pattern data; empty past the end of the file.
Cell module_cell(const std::vector<uint8_t>& bytes, const ModuleLayout& layout, unsigned pattern, unsigned row,
                 unsigned channel);

// "C-2" for a period of the tracker's table (the nearest note), "---" for none.
std::string note_name(unsigned period);

}  // namespace host
