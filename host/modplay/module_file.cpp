/*
 * Loads a module file whole and reads from its bytes what the player's front end needs: a reason
 * to refuse it, its layout, its title and sample names, and single pattern cells. Only the loading
 * touches the disk, and it throws on failure; the rest check their offsets against the size, so a
 * short file gives empty results. module_layout() comes before module_cell(), which needs its
 * channel count and pattern base.
 */
#include "host/modplay/module_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "demo/music/module_image.h"
#include "demo/music/player_state.h"

namespace host {

namespace {

// Far more than any module the loader can place in the card's 1 MB needs (patterns included); a
// larger file is refused before it is read.
constexpr size_t kLargestFile = size_t{16} << 20;

// False when the text would run past the end of the file, so callers need no length check of their
// own.
bool starts_with(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  return bytes.size() >= at + n && std::equal(text, text + n, bytes.begin() + static_cast<long>(at));
}

// Stops at the first zero byte, at the field's length or at the end of the file. Bytes outside
// printable ASCII become '?', which keeps control codes in a title away from the terminal.
std::string printable(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
  std::string s;
  for (size_t i = at; i < at + length && i < bytes.size() && bytes[i]; ++i)
    s += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The tag sits at 1080: 20 bytes of title, 31 sample headers of 30, 2 bytes of song data and 128
// of order list.
bool has_known_signature(const std::vector<uint8_t>& bytes) {
  for (const demo::ModuleSignature& sig : demo::MODULE_SIGNATURES)
    if (starts_with(bytes, 1080, std::string(sig.text, 4).c_str())) return true;
  return false;
}

// The formats a listener is likely to hand over that are not this player's, by their signatures.
std::string other_format(const std::vector<uint8_t>& bytes) {
  if (starts_with(bytes, 0, "Extended Module:")) return "an XM module";
  if (starts_with(bytes, 44, "SCRM")) return "an S3M module";
  if (starts_with(bytes, 0, "IMPM")) return "an IT module";
  if (starts_with(bytes, 0, "MTM")) return "an MTM module";
  if (starts_with(bytes, 0, "MMD")) return "a MED module";
  if (starts_with(bytes, 0, "OKTASONG")) return "an Oktalyzer module";
  if (starts_with(bytes, 20, "!Scream!") || starts_with(bytes, 20, "BMOD2STM")) return "an STM module";
  // Tags the player knows are left out first, or one shaped like nCHN would be refused here.
  if (bytes.size() >= 1084 && !has_known_signature(bytes)) {
    const std::string sig(bytes.begin() + 1080, bytes.begin() + 1084);
    // nCHN and nnCH: ProTracker's layout with another number of channels.
    if (sig[1] == 'C' && sig[2] == 'H' && sig[3] == 'N' && sig[0] >= '1' && sig[0] <= '9')
      return std::string("a ") + sig[0] + "-channel module (" + sig + ")";
    // For example, 12CH gives 12. The casts matter: isdigit() is undefined for a negative char.
    if (sig[2] == 'C' && (sig[3] == 'H' || sig[3] == 'N') && std::isdigit(static_cast<unsigned char>(sig[0])) &&
        std::isdigit(static_cast<unsigned char>(sig[1])))
      return "a " + std::to_string(std::atoi(sig.substr(0, 2).c_str())) + "-channel module (" + sig + ")";
    if (sig == "FLT8") return "an 8-channel StarTrekker module (FLT8)";
    if (sig == "CD81" || sig == "CD61") return "an Octalyser module (" + sig + ")";
    if (sig.rfind("TDZ", 0) == 0) return "a TakeTracker module (" + sig + ")";
  }
  return {};
}

}  // namespace

std::vector<uint8_t> read_module_file(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  // Checked before fopen(), which can open a directory for reading on Linux and fail only at the
  // first read.
  if (S_ISDIR(info.st_mode)) throw std::runtime_error(path + ": cannot read: a directory, not a module file");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode))
    throw std::runtime_error(path + ": cannot read: a device, not a module file");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> block(1 << 16);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), f);
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<long>(n));
    // The limit is applied as the blocks arrive, so at most one 64 KB block beyond it is held.
    // Exactly 16 MB still passes.
    if (bytes.size() > kLargestFile) {
      std::fclose(f);
      throw std::runtime_error(path + ": too large to be a module (over 16 MB)");
    }
    // A short block means the end or an error; ferror() below tells which.
    if (n < block.size()) break;
  }
  const bool failed = std::ferror(f) != 0;
  // Saved now, as fclose() may change errno.
  const int error = errno;
  std::fclose(f);
  if (failed) throw std::runtime_error(path + ": cannot read: " + std::strerror(error));
  return bytes;
}

// Empty when the module can be played. Other formats are looked for first, since a long enough
// file without a known signature would pass as the 15-sample layout.
std::string module_refusal(const std::vector<uint8_t>& bytes) {
  if (const std::string other = other_format(bytes); !other.empty())
    return other + ": not supported (4-, 6- and 8-channel MOD files and the 15-sample layout are)";
  const demo::ModuleCheck check = demo::check_module(bytes.data(), bytes.size());
  if (check == demo::ModuleCheck::ok) return {};
  // Without a signature the file is taken for the 15-sample layout, which anything long enough
  // passes for: one too short for even that is no module, not a truncated one.
  if (check == demo::ModuleCheck::patterns_truncated && !has_known_signature(bytes))
    return "not a module: no known signature, and too short for the 15-sample layout";
  return demo::module_check_message(check);
}

// Without a matching signature only the format is set here; the other fields keep the defaults of
// ModuleLayout.
ModuleLayout module_layout(const std::vector<uint8_t>& bytes) {
  ModuleLayout layout;
  layout.format = "15 samples";
  for (const demo::ModuleSignature& sig : demo::MODULE_SIGNATURES) {
    if (starts_with(bytes, 1080, std::string(sig.text, 4).c_str())) {
      layout.format = std::string(sig.text, 4);
      layout.channels = sig.channel_count;
      layout.samples = 31;
      layout.pattern_base = 1084;
    }
  }
  return layout;
}

std::string module_title(const std::vector<uint8_t>& bytes) { return printable(bytes, 0, 20); }

std::vector<std::string> sample_names(const std::vector<uint8_t>& bytes) {
  const ModuleLayout layout = module_layout(bytes);
  std::vector<std::string> names;
  // Headers of 30 bytes follow the 20-byte title, each starting with a 22-byte name: the second is
  // at 50. Blank names stay in the list, so that an index still matches its sample.
  for (unsigned i = 0; i < layout.samples; ++i) names.push_back(printable(bytes, 20 + 30 * i, 22));
  return names;
}

Cell module_cell(const std::vector<uint8_t>& bytes, const ModuleLayout& layout, unsigned pattern, unsigned row,
                 unsigned channel) {
  // Cells are 4 bytes, stored row by row with 64 rows to a pattern. With 4 channels and base 1084,
  // pattern 1, row 2, channel 3 is cell 267, at 1084 + 1068 = 2152.
  const size_t at = layout.pattern_base + ((size_t{pattern} * 64 + row) * layout.channels + channel) * 4;
  if (at + 4 > bytes.size()) return {};
  const uint8_t* b = bytes.data() + at;
  // The sample number is split over two bytes: its high nibble is in b[0], its low one in b[2].
  // Bytes 11 AC 2C 20 give period 0x1AC (428), sample 0x12 (18), effect 0xC and parameter 0x20.
  return {static_cast<unsigned>((b[0] & 0x0F) << 8 | b[1]), static_cast<unsigned>((b[0] & 0xF0) | (b[2] >> 4)),
          static_cast<unsigned>(b[2] & 0x0F), b[3]};
}

// Takes the table's nearest period, so a slid or detuned one still gets a name; on a tie the lower
// index stays. Index 13 gives C#2, as octaves count from 1.
std::string note_name(unsigned period) {
  if (period == 0) return "---";
  static const char* const kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  unsigned best = 0;
  for (unsigned i = 1; i <= demo::HIGHEST_NOTE; ++i)
    if (std::abs(int(demo::PERIOD_TABLE[0][i]) - int(period)) < std::abs(int(demo::PERIOD_TABLE[0][best]) - int(period)))
      best = i;
  return std::string(kNames[best % 12]) + std::to_string(best / 12 + 1);
}

}  // namespace host
