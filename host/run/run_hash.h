// The fingerprint of a whole run: the hash of every frame and of all the audio, as text. The golden
// runs keep it on file; every host that can run the demo headless gives the same text for the same
// key script, which is how the web page shows that it runs the machine bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "pc/sinks.h"

namespace host {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;

// FNV-1a over 64-bit words (the tail byte by byte): the frames of a whole run are gigabytes.
uint64_t fnv1a(const void* data, size_t size, uint64_t h = kFnvOffset);

// A frame's hash: fnv1a over its colours, 0x00RRGGBB a pixel in memory order. From the indexes and
// the rows' colour tables where the VGA made no colours, in one pass without making them.
uint64_t frame_hash(const pc::Frame& f);

// The hashes of a run's frames in turn, each started again only below the rows that are as they
// were in the frame before (pc::Frame::rows_as_before): FNV-1a runs from the top, so above them it
// stands as it stood for that frame. For frames of an even width, where no word of the hash spans
// two rows; others are hashed whole.
class ResumedFrameHash {
 public:
  // f's hash (frame_hash's), given that its first `rows_as_before` rows are those of the frame this
  // hashed last; 0 where that is not known. Where it can start there (resumes) it reads no row above.
  uint64_t hash(const pc::Frame& f, int rows_as_before);
  // Two frames in turn, `a` after the frame hashed last and `b` after `a`, as hash(a) and then
  // hash(b) would give them. FNV-1a is a chain of multiplies, each waiting for the last: b's chain,
  // which starts from a's hash before b's first row not as in a, runs beside a's, so that the
  // processor multiplies for both at once (two frames of one size and an even width; others in turn).
  std::pair<uint64_t, uint64_t> hash_two(const pc::Frame& a, int a_as_before, const pc::Frame& b, int b_as_before);
  // Whether a frame of this size can be hashed from the rows below the ones it shares with the frame
  // hashed last.
  bool resumes(int width, int height) const { return width == width_ && height == height_; }
  // The next frame is not the one after the frame hashed last here.
  void forget() { width_ = height_ = -1; }

 private:
  // Whether f has the pixels of an even width that the row by row hash reads.
  static bool hashable_by_rows(const pc::Frame& f);
  std::vector<uint64_t> before_;  // the hash before each row of the frame hashed last, and after it
  std::vector<uint64_t> other_;   // the same for the second of two frames hashed together
  int width_ = -1, height_ = -1;  // that frame's size; -1 while none is known
};

// A frame's colours: its rgb where the VGA made them, else made into `out` from the indexes and the
// rows' colour tables. Empty for a frame without pixels.
std::span<const uint32_t> frame_colours(const pc::Frame& f, std::vector<uint32_t>& out);

class RunHashes : public pc::FrameSink, public pc::AudioSink {
 public:
  RunHashes();
  // With `spool`, the frames' records wait in an unnamed temporary file instead of memory: a day's
  // run shows six million frames. Without a temporary file to be had they stay in memory. With
  // `own_thread`, the frames are hashed on a thread of their own while the run goes on (where the
  // process may use more than one processor).
  explicit RunHashes(bool spool, bool own_thread = false);
  ~RunHashes() override;
  RunHashes(const RunHashes&) = delete;
  RunHashes& operator=(const RunHashes&) = delete;

  // The hash colours the frame itself.
  bool wants_colours() const override { return false; }
  void frame(const pc::Frame& f) override;
  void audio(std::span<const int16_t> stereo, uint32_t rate) override;

  // "exit CODE end_ns T", "audio FRAMES HASH", then one "START_NS WxH HASH" line per frame.
  std::string report(const pc::RunResult& result);
  // The same text, handed to `write` a piece at a time.
  void write_report(const pc::RunResult& result, const std::function<void(const char*, size_t)>& write);
  size_t frames() const { return static_cast<size_t>(count_); }

 private:
  struct Record {
    int64_t start_ns;
    int32_t width, height;
    uint64_t hash;
  };
  struct Picture;
  class Hasher;
  // The hash of a frame's pixels; a repeat's is the one before's. Its first rows_as_before rows
  // are those of the frame hashed before it here.
  uint64_t hash_of(bool repeat, const pc::Frame& f, int rows_as_before);
  // Without a thread of its own: a frame is held until the next one drawn, and the two are hashed
  // side by side (ResumedFrameHash::hash_two); the repeats between go with the first.
  void frame_here(const pc::Frame& f);
  void keep_held(uint64_t hash);
  void keep(const Record& r);
  // Waits for the thread's frames to be hashed and kept, and hashes a frame still held.
  void finish_hashing();

  std::unique_ptr<Hasher> hasher_;
  ResumedFrameHash resumed_;  // used by whichever thread hashes
  bool holding_ = false;           // (frame_here) a frame waits for the next: its pixels, record, ...
  std::unique_ptr<Picture> held_;
  Record held_record_{};
  int held_as_before_ = 0;             // its rows the hash of the frame before gives
  std::vector<Record> held_repeats_;   // the repeats after it
  uint64_t last_hash_ = 0;
  bool have_last_ = false;
  std::vector<Record> records_;
  std::FILE* spool_ = nullptr;
  uint64_t count_ = 0;
  uint64_t audio_hash_ = kFnvOffset;
  uint64_t audio_frames_ = 0;
};

// The longest a run may take in virtual time unless told otherwise (`vorn render --max-seconds`): the
// demo takes 70 s, and a key script that leaves the prompt waiting stops here rather than for ever.
constexpr double kDefaultRunSeconds = 600;

// The golden run: a fresh machine, the key script (KEY@SECONDS[:HOLD] each), the program, half a
// second at the DOS prompt after it, and the card's last sound. Returns the report. Throws
// pc::RunStopped when the program is still running after kDefaultRunSeconds, as `vorn render` does,
// and std::invalid_argument for a key that would come after that. `watcher`, when
// given, sees every frame as well (a host that shows the run); `turns`, when given, takes the turns
// it asks for (a host that must give control back meanwhile: pc/turns.h).
std::string fingerprint_run(const std::vector<std::string>& keys, void (*program)(),
                            pc::FrameSink* watcher = nullptr, pc::TurnTaker* turns = nullptr);

}  // namespace host
