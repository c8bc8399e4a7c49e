#include "host/run/run_hash.h"

#include "demo/control/program_image.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "host/files/work_queue.h"
#include "host/run/keys.h"

namespace host {

uint64_t fnv1a(const void* data, size_t size, uint64_t h) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
  }
  for (; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

uint64_t frame_hash(const pc::Frame& f) {
  if (!f.rgb.empty()) return fnv1a(f.rgb.data(), f.rgb.size() * sizeof(uint32_t));
  const size_t width = static_cast<size_t>(std::max(f.width, 0)), height = static_cast<size_t>(std::max(f.height, 0));
  if (f.index.size() < width * height || f.row_colours.size() < height)
    throw std::logic_error("a frame without colours lacks its indexes or its rows' colour tables");
  // Two pixels a word, low one first, as fnv1a reads them from memory; a word may span two rows.
  constexpr uint64_t kPrime = 0x100000001b3ull;
  uint64_t h = kFnvOffset;
  bool holding = false;
  uint32_t held = 0;
  for (size_t y = 0; y < height; ++y) {
    const uint32_t* colour = f.row_table(static_cast<int>(y));
    const uint8_t* index = f.index.data() + y * width;
    size_t x = 0;
    if (holding && width > 0) {
      h = (h ^ (held | uint64_t{colour[index[0]]} << 32)) * kPrime;
      holding = false;
      x = 1;
    }
    for (; x + 2 <= width; x += 2) h = (h ^ (colour[index[x]] | uint64_t{colour[index[x + 1]]} << 32)) * kPrime;
    if (x < width) {
      held = colour[index[x]];
      holding = true;
    }
  }
  for (int b = 0; holding && b < 4; ++b) h = (h ^ ((held >> (8 * b)) & 0xFF)) * kPrime;
  return h;
}

namespace {

constexpr uint64_t kPrime = 0x100000001b3ull;

// Row y of a frame as the hash reads it: two pixels a word, low one first, as fnv1a reads the
// colours from memory.
template <bool kRgb>
struct RowWords {
  const pc::Frame& f;
  size_t width;
  const uint32_t* rgb = nullptr;
  const uint8_t* index = nullptr;
  const uint32_t* colour = nullptr;
  void at_row(int y) {
    if constexpr (kRgb) {
      rgb = f.rgb.data() + static_cast<size_t>(y) * width;
    } else {
      index = f.index.data() + static_cast<size_t>(y) * width;
      colour = f.row_table(y);
    }
  }
  uint64_t word(size_t x) const {
    if constexpr (kRgb) return rgb[x] | uint64_t{rgb[x + 1]} << 32;
    else return colour[index[x]] | uint64_t{colour[index[x + 1]]} << 32;
  }
};

// Rows from .. to - 1 from h; before[y] gets the hash before row y, to included.
template <bool kRgb>
uint64_t hash_rows(const pc::Frame& f, int from, int to, uint64_t h, uint64_t* before) {
  RowWords<kRgb> row{f, static_cast<size_t>(f.width)};
  for (int y = from; y < to; ++y) {
    before[y] = h;
    row.at_row(y);
    for (size_t x = 0; x < row.width; x += 2) h = (h ^ row.word(x)) * kPrime;
  }
  before[to] = h;
  return h;
}

// a's rows from a_from and b's from b_from (not before a_from) side by side, a row of each a step,
// then the rest of b's; b starts from h_b.
template <bool kRgbA, bool kRgbB>
void hash_rows_beside(const pc::Frame& a, int a_from, uint64_t h_a, uint64_t* before_a, const pc::Frame& b, int b_from,
                      uint64_t h_b, uint64_t* before_b) {
  RowWords<kRgbA> ra{a, static_cast<size_t>(a.width)};
  RowWords<kRgbB> rb{b, static_cast<size_t>(b.width)};
  int ya = a_from, yb = b_from;
  for (; ya < a.height; ++ya, ++yb) {
    before_a[ya] = h_a;
    before_b[yb] = h_b;
    ra.at_row(ya);
    rb.at_row(yb);
    for (size_t x = 0; x < ra.width; x += 2) {
      h_a = (h_a ^ ra.word(x)) * kPrime;
      h_b = (h_b ^ rb.word(x)) * kPrime;
    }
  }
  before_a[a.height] = h_a;
  hash_rows<kRgbB>(b, yb, b.height, h_b, before_b);
}

}  // namespace

bool ResumedFrameHash::hashable_by_rows(const pc::Frame& f) {
  const size_t pixels = static_cast<size_t>(std::max(f.width, 0)) * static_cast<size_t>(std::max(f.height, 0));
  if (f.width <= 0 || f.height <= 0 || f.width % 2 != 0) return false;
  if (!f.rgb.empty()) return f.rgb.size() >= pixels;
  return f.index.size() >= pixels && f.row_colours.size() >= static_cast<size_t>(f.height);
}

uint64_t ResumedFrameHash::hash(const pc::Frame& f, int rows_as_before) {
  if (!hashable_by_rows(f)) {
    width_ = height_ = -1;
    return frame_hash(f);  // (which throws for a frame that lacks its pixels)
  }
  const int from = resumes(f.width, f.height) ? std::clamp(rows_as_before, 0, f.height) : 0;
  width_ = height_ = -1;  // until every row's hash below is known
  before_.resize(static_cast<size_t>(f.height) + 1);
  const uint64_t h = from == 0 ? kFnvOffset : before_[static_cast<size_t>(from)];
  const uint64_t out = f.rgb.empty() ? hash_rows<false>(f, from, f.height, h, before_.data())
                                      : hash_rows<true>(f, from, f.height, h, before_.data());
  width_ = f.width;
  height_ = f.height;
  return out;
}

std::pair<uint64_t, uint64_t> ResumedFrameHash::hash_two(const pc::Frame& a, int a_as_before, const pc::Frame& b,
                                                         int b_as_before) {
  if (!hashable_by_rows(a) || !hashable_by_rows(b) || a.width != b.width || a.height != b.height) {
    const uint64_t first = hash(a, a_as_before);
    return {first, hash(b, b_as_before)};
  }
  const int height = a.height;
  const int a_from = resumes(a.width, height) ? std::clamp(a_as_before, 0, height) : 0;
  const int b_from = std::clamp(b_as_before, 0, height);
  width_ = height_ = -1;
  before_.resize(static_cast<size_t>(height) + 1);
  other_.resize(static_cast<size_t>(height) + 1);
  uint64_t h_a = a_from == 0 ? kFnvOffset : before_[static_cast<size_t>(a_from)];
  // a alone down to b's first row not as in a; a's hash there is b's start.
  const int together = std::max(a_from, b_from);
  if (together > a_from)
    h_a = a.rgb.empty() ? hash_rows<false>(a, a_from, together, h_a, before_.data())
                        : hash_rows<true>(a, a_from, together, h_a, before_.data());
  const uint64_t h_b = b_from == 0 ? kFnvOffset : before_[static_cast<size_t>(b_from)];
  // Above b_from, b's rows are a's, and so is the hash before each.
  std::copy(before_.begin(), before_.begin() + b_from, other_.begin());
  const bool rgb_a = !a.rgb.empty(), rgb_b = !b.rgb.empty();
  if (rgb_a && rgb_b) hash_rows_beside<true, true>(a, together, h_a, before_.data(), b, b_from, h_b, other_.data());
  else if (rgb_a) hash_rows_beside<true, false>(a, together, h_a, before_.data(), b, b_from, h_b, other_.data());
  else if (rgb_b) hash_rows_beside<false, true>(a, together, h_a, before_.data(), b, b_from, h_b, other_.data());
  else hash_rows_beside<false, false>(a, together, h_a, before_.data(), b, b_from, h_b, other_.data());
  const uint64_t first = before_[static_cast<size_t>(height)], second = other_[static_cast<size_t>(height)];
  std::swap(before_, other_);  // b is the frame hashed last
  width_ = b.width;
  height_ = height;
  return {first, second};
}

std::span<const uint32_t> frame_colours(const pc::Frame& f, std::vector<uint32_t>& out) {
  const size_t width = static_cast<size_t>(std::max(f.width, 0)), height = static_cast<size_t>(std::max(f.height, 0));
  const size_t pixels = width * height;
  if (pixels == 0) return {};
  if (f.rgb.size() >= pixels) return f.rgb.first(pixels);
  if (f.index.size() < pixels || f.row_colours.size() < height) return {};
  out.resize(pixels);
  for (size_t y = 0; y < height; ++y) {
    const uint32_t* colour = f.row_table(static_cast<int>(y));
    const uint8_t* index = f.index.data() + y * width;
    for (size_t x = 0; x < width; ++x) out[y * width + x] = colour[index[x]];
  }
  return out;
}

// What the hashing thread needs of a frame, copied: its colours where the VGA made them, else its
// indexes and its rows' colour tables (a quarter of the bytes); of either, only the rows from
// `first_row` on, the ones the hash reads (the rows above are left as they were).
struct RunHashes::Picture {
  std::vector<uint32_t> rgb;
  std::vector<uint8_t> index;
  std::vector<uint16_t> rows;
  std::vector<std::array<uint32_t, 256>> tables;
  int width = 0, height = 0;

  void take(const pc::Frame& f, int first_row) {
    width = f.width;
    height = f.height;
    const size_t skip = f.width > 0 && f.height > 0 ? static_cast<size_t>(std::clamp(first_row, 0, f.height)) *
                                                          static_cast<size_t>(f.width)
                                                    : 0;
    copy_from(f.rgb, skip, rgb);
    if (!f.rgb.empty()) return;
    copy_from(f.index, skip, index);
    rows.assign(f.row_colours.begin(), f.row_colours.end());
    tables.assign(f.colour_tables.begin(), f.colour_tables.end());
  }
  template <typename T>
  static void copy_from(std::span<const T> from, size_t skip, std::vector<T>& to) {
    to.resize(from.size());
    if (skip < from.size()) std::copy(from.begin() + static_cast<std::ptrdiff_t>(skip), from.end(), to.begin() + static_cast<std::ptrdiff_t>(skip));
  }
  pc::Frame frame() const {
    pc::Frame f;
    f.width = width;
    f.height = height;
    f.rgb = rgb;
    f.index = index;
    f.row_colours = rows;
    f.colour_tables = tables;
    return f;
  }
};

// The thread that hashes: the run's thread copies a frame's pixels into a free buffer (of three)
// and goes on; the thread hashes them and keeps the record, in the frames' order. The run's thread
// never waits for it: with no buffer free it hashes the frame itself and hands on the hash. Frames
// that repeat the one before go with the next frame drawn, so that the thread is woken once for
// them all.
class RunHashes::Hasher {
 public:
  explicit Hasher(RunHashes& owner) : owner_(owner) {
    for (int i = 0; i < kBuffers; ++i) free_.push({});
    thread_ = std::thread([this] { work(); });
  }
  ~Hasher() { finish(); }

  // False once finished: the frame is then the caller's to hash.
  bool push(const pc::Frame& f) {
    if (!thread_.joinable()) return false;
    if (failed_.load(std::memory_order_acquire)) finish();  // throws the thread's failure
    const Record record{pc::to_nanos(f.start), f.width, f.height, 0};
    if (f.repeat && pushed_any_) {
      repeats_.push_back(record);
      if (repeats_.size() >= kMostRepeatsHeld) send_repeats();
      return true;
    }
    pushed_any_ = true;
    Job job = start_job(record);
    if (auto buffer = free_.try_pop()) {
      job.kind = Job::to_hash;
      // The thread's hash of the frame before is where this one's may start: the picture then needs
      // only the rows below.
      const bool resumes = chained_ && f.width == chain_width_ && f.height == chain_height_ && f.width % 2 == 0;
      job.rows_as_before = resumes ? f.rows_as_before : 0;
      chain_width_ = f.width;
      chain_height_ = f.height;
      job.picture = std::move(*buffer);
      job.picture.take(f, job.rows_as_before);
    } else {
      job.kind = Job::hashed;
      job.record.hash = frame_hash(f);
    }
    chained_ = job.kind == Job::to_hash;
    jobs_.push(std::move(job));
    return true;
  }
  void finish() {
    if (thread_.joinable()) {
      if (!repeats_.empty()) send_repeats();
      jobs_.close();
      thread_.join();
    }
    rethrow();
  }

 private:
  struct Job {
    std::vector<Record> repeats;  // before this job's frame, each the frame before again
    Record record;
    enum Kind : uint8_t { none, to_hash, hashed } kind;
    Picture picture;
    int rows_as_before = 0;  // rows the thread's hash of the frame before gives
  };
  static constexpr size_t kMostRepeatsHeld = 1024;

  Job start_job(const Record& record) {
    Job job{std::move(repeats_), record, Job::none, {}, 0};
    repeats_ = {};
    return job;
  }
  // The repeats held so far, without a frame after them.
  void send_repeats() { jobs_.push(start_job({})); }
  void work() {
    // The next frame comes within a fraction of a millisecond while the run draws.
    while (auto job = jobs_.pop_spinning(std::chrono::microseconds(200))) {
      try {
        if (!failure_) {
          for (Record& r : job->repeats) {
            r.hash = owner_.hash_of(true, {}, 0);
            owner_.keep(r);
          }
          if (job->kind == Job::hashed) {
            owner_.last_hash_ = job->record.hash;
            owner_.have_last_ = true;
          } else if (job->kind == Job::to_hash) {
            if (job->rows_as_before > 0 && !owner_.resumed_.resumes(job->picture.width, job->picture.height))
              throw std::logic_error("a frame's hash cannot start below the rows it shares with the frame before");
            job->record.hash = owner_.hash_of(false, job->picture.frame(), job->rows_as_before);
          }
          if (job->kind != Job::none) owner_.keep(job->record);
        }
      } catch (...) {
        failure_ = std::current_exception();
        failed_.store(true, std::memory_order_release);
      }
      if (job->kind == Job::to_hash) free_.push(std::move(job->picture));
    }
  }
  void rethrow() {
    if (auto failure = failure_) {
      failure_ = nullptr;
      std::rethrow_exception(failure);
    }
  }

  static constexpr int kBuffers = 3;
  RunHashes& owner_;
  WorkQueue<Job> jobs_{64};
  WorkQueue<Picture> free_{kBuffers};
  std::vector<Record> repeats_;  // not yet sent
  bool pushed_any_ = false;
  bool chained_ = false;  // the last frame that was not a repeat went to the thread, this size
  int chain_width_ = 0, chain_height_ = 0;
  std::exception_ptr failure_;  // set by the thread, thrown by the run's once the thread is done
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

RunHashes::RunHashes() = default;

namespace {

// The processors this process may run on: a second thread only pays where there is a second one.
int usable_cpus() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

RunHashes::RunHashes(bool spool, bool own_thread) {
  if (spool) spool_ = std::tmpfile();
  if (own_thread && usable_cpus() > 1) hasher_ = std::make_unique<Hasher>(*this);
}

RunHashes::~RunHashes() {
  try {
    hasher_.reset();
  } catch (...) {  // a failure not asked about by a report
  }
  if (spool_) std::fclose(spool_);
}

void RunHashes::frame(const pc::Frame& f) {
  ++count_;
  if (hasher_ && hasher_->push(f)) return;
  frame_here(f);
}

void RunHashes::frame_here(const pc::Frame& f) {
  const Record record{pc::to_nanos(f.start), f.width, f.height, 0};
  if (f.repeat && holding_) {
    held_repeats_.push_back(record);
    return;
  }
  if (f.repeat && have_last_) {
    keep({record.start_ns, record.width, record.height, last_hash_});
    return;
  }
  if (!holding_) {
    // Only the rows the hash will read: below the ones as before, where it can start there. (The
    // buffers stay from frame to frame: made anew, each would be cleared before it is copied into.)
    held_as_before_ = resumed_.resumes(f.width, f.height) ? f.rows_as_before : 0;
    if (!held_) held_ = std::make_unique<Picture>();
    held_->take(f, held_as_before_);
    held_record_ = record;
    holding_ = true;
    return;
  }
  const auto [first, second] = resumed_.hash_two(held_->frame(), held_as_before_, f, f.rows_as_before);
  keep_held(first);
  last_hash_ = second;
  have_last_ = true;
  keep({record.start_ns, record.width, record.height, second});
}

void RunHashes::keep_held(uint64_t hash) {
  held_record_.hash = hash;
  keep(held_record_);
  for (Record& r : held_repeats_) {
    r.hash = hash;
    keep(r);
  }
  held_repeats_.clear();
  holding_ = false;
}

uint64_t RunHashes::hash_of(bool repeat, const pc::Frame& f, int rows_as_before) {
  if (!(repeat && have_last_)) last_hash_ = resumed_.hash(f, rows_as_before);
  have_last_ = true;
  return last_hash_;
}

void RunHashes::finish_hashing() {
  if (hasher_) {
    hasher_->finish();
    // The run's thread hashes the frames from here on; the last it handed on may not have been the
    // thread's to hash.
    resumed_.forget();
  }
  if (holding_) {
    last_hash_ = resumed_.hash(held_->frame(), held_as_before_);
    have_last_ = true;
    keep_held(last_hash_);
  }
}

void RunHashes::keep(const Record& r) {
  if (!spool_) {
    records_.push_back(r);
  } else if (std::fwrite(&r, sizeof r, 1, spool_) != 1) {
    throw std::runtime_error(std::string("cannot keep the frames' hashes in a temporary file: ") +
                             std::strerror(errno));
  }
}

void RunHashes::audio(std::span<const int16_t> stereo, uint32_t rate) {
  audio_hash_ = fnv1a(stereo.data(), stereo.size() * sizeof(int16_t), audio_hash_);
  audio_hash_ = fnv1a(&rate, sizeof rate, audio_hash_);
  audio_frames_ += stereo.size() / 2;
}

void RunHashes::write_report(const pc::RunResult& result, const std::function<void(const char*, size_t)>& write) {
  finish_hashing();
  std::string out;
  char line[160];
  std::snprintf(line, sizeof line, "exit %d end_ns %" PRId64 "\naudio %" PRIu64 " %016" PRIx64 "\n", result.exit_code,
                pc::to_nanos(result.end), audio_frames_, audio_hash_);
  out += line;
  auto put = [&](const Record& r) {
    std::snprintf(line, sizeof line, "%" PRId64 " %" PRId32 "x%" PRId32 " %016" PRIx64 "\n", r.start_ns, r.width,
                  r.height, r.hash);
    out += line;
    if (out.size() >= 64 * 1024) {
      write(out.data(), out.size());
      out.clear();
    }
  };
  if (!spool_) {
    for (const Record& r : records_) put(r);
  } else {
    std::fflush(spool_);
    std::rewind(spool_);
    Record block[1024];
    uint64_t left = count_;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, std::size(block)));
      const size_t got = std::fread(block, sizeof(Record), want, spool_);
      if (got != want)
        throw std::runtime_error(std::string("cannot read the frames' hashes back: ") +
                                 (std::ferror(spool_) ? std::strerror(errno) : "the temporary file is short"));
      for (size_t i = 0; i < got; ++i) put(block[i]);
      left -= got;
    }
    std::fseek(spool_, 0, SEEK_END);
  }
  if (!out.empty()) write(out.data(), out.size());
}

std::string RunHashes::report(const pc::RunResult& result) {
  std::string text;
  text.reserve(64 + 48 * static_cast<size_t>(count_));
  write_report(result, [&](const char* p, size_t n) { text.append(p, n); });
  return text;
}

namespace {

class Both : public pc::FrameSink {
 public:
  Both(pc::FrameSink& first, pc::FrameSink& second) : first_(first), second_(second) {}
  // The VGA colours the frames only where one of the two needs it to: the hashes colour their own.
  bool wants_colours() const override {
    return (first_.wants_pixels() && first_.wants_colours()) || (second_.wants_pixels() && second_.wants_colours());
  }
  void frame(const pc::Frame& f) override {
    first_.frame(f);
    second_.frame(f);
  }

 private:
  pc::FrameSink& first_;
  pc::FrameSink& second_;
};

}  // namespace

std::string fingerprint_run(const std::vector<std::string>& keys, void (*program)(), pc::FrameSink* watcher,
                            pc::TurnTaker* turns) {
  demo::load_fresh_program_image();
  pc::Machine m;
  m.set_turn_taker(turns);
  m.set_time_limit(static_cast<pc::Time>(kDefaultRunSeconds * double(pc::kPicosPerSecond)));
  RunHashes hashes;
  Both both(hashes, watcher ? *watcher : hashes);
  m.set_frame_sink(watcher ? static_cast<pc::FrameSink*>(&both) : &hashes);
  m.set_audio_sink(&hashes);
  const auto limit = static_cast<pc::Time>(kDefaultRunSeconds * double(pc::kPicosPerSecond));
  for (const auto& k : keys)
    for (const auto& code : parse_key_press(k)) {
      // The run would hash every frame up to its limit first, a minute's work for nothing.
      if (code.at > limit)
        throw std::invalid_argument("the key " + k + " comes after the run's time limit of " +
                                    std::to_string(static_cast<int>(kDefaultRunSeconds)) + " s");
      m.keyboard().schedule(code.at, code.code);
    }
  const pc::RunResult r = m.run(program);
  m.idle_for(pc::kPicosPerSecond / 2);
  m.gf1().flush();
  return hashes.report(r);
}

}  // namespace host
