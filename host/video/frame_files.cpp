/*
 * Numbers displayed frames on the caller's thread and turns them into PNG files on a pool of
 * workers, joined by one bounded queue under `mutex_`. `frame()` copies the pixels into a job; a
 * worker encodes them, hands the bytes on through a promise, then writes the file. A repeat
 * carries the same shared future instead of pixels. A failure is kept in `error_` with its frame
 * number and surfaces on the caller's thread at the next `frame()` or in `finish()`, once the
 * workers are joined.
 */
#include "host/video/frame_files.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "host/video/png_writer.h"

namespace host {

FrameFiles::FrameFiles(std::string directory, bool indexed, unsigned threads)
    : directory_(std::move(directory)), indexed_(indexed) {
  std::filesystem::create_directories(directory_);
  try {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // terminates the program, so the threads already started are joined here.
    stop_workers();
    throw std::runtime_error("cannot start " + std::to_string(threads) + " PNG encoder threads: " + e.code().message());
  }
}

FrameFiles::~FrameFiles() {
  stop_workers();
  remove_frames_after_failure();
}

std::string FrameFiles::file_name(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(number));
  return name;
}

// Call it with the workers joined: it reads `error_` without the lock, and a running worker could
// still add a file behind it. With frame 5 failed and `next_number_` at 9, it removes 6, 7 and 8;
// those that were not written are passed over through `ignored`.
void FrameFiles::remove_frames_after_failure() {
  if (!error_) return;
  std::error_code ignored;
  for (uint64_t n = failed_number_ + 1; n < next_number_; ++n)
    std::filesystem::remove(std::filesystem::path(directory_) / file_name(n), ignored);
}

void FrameFiles::stop_workers() {
  {
    // Set under the lock, so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up. Jobs still queued are drained before the workers leave.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
}

void FrameFiles::frame(const pc::Frame& f) {
  if (f.rgb.empty()) {
    // A frame without pixels takes no number, so the files stay consecutive, and a repeat right
    // after it is encoded in full.
    last_png_ = {};
    return;
  }
  Job job{next_number_++, f.width, f.height, {}, {}, {}, nullptr, {}};
  if (f.repeat && last_png_.valid()) {
    job.png = last_png_;
  } else {
    job.encode = std::make_shared<std::promise<Bytes>>();
    job.png = last_png_ = job.encode->get_future().share();
  }
  if (job.encode && indexed_) {
    job.index.assign(f.index.begin(), f.index.end());
    job.palette.assign(f.palette.begin(), f.palette.end());
  } else if (job.encode) {
    job.rgb.assign(f.rgb.begin(), f.rgb.end());
  }
  std::unique_lock lock(mutex_);
  if (error_) {
    // The frames before the one that failed are still being written, and one of them may fail too:
    // the error told is that of the first frame that failed once all are done.
    lock.unlock();
    finish();
  }
  // Bounds the copied pictures held in memory: with 8 workers the caller waits while 32 jobs are
  // queued.
  room_.wait(lock, [&] { return jobs_.size() < 4 * workers_.size(); });
  jobs_.push_back(std::move(job));
  ready_.notify_one();
}

void FrameFiles::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    room_.notify_one();
    bool skip;
    {
      std::lock_guard lock(mutex_);
      skip = error_ && job.number > failed_number_;
    }
    if (skip) {
      // A repeat of this frame may be waiting for its bytes.
      if (job.encode) job.encode->set_exception(std::make_exception_ptr(std::runtime_error("not written")));
      continue;
    }
    try {
      write(job);
    } catch (...) {
      std::lock_guard lock(mutex_);
      // Workers fail in any order, so the lowest number wins: if 7 fails and then 5, the error of
      // 5 is kept. This also puts a failed encode ahead of its repeat, which rethrows the same
      // exception under a higher number.
      if (!error_ || job.number < failed_number_) {
        error_ = std::current_exception();
        failed_number_ = job.number;
      }
    }
  }
}

// A repeat's job was queued after the one it repeats, so that one is taken first and its bytes come.
void FrameFiles::write(Job& job) {
  const std::string path = directory_ + "/" + file_name(job.number);
  if (!job.encode) {
    write_png_bytes(path, *job.png.get());
    return;
  }
  std::shared_ptr<const std::vector<uint8_t>> png;
  try {
    png = std::make_shared<const std::vector<uint8_t>>(
        indexed_ ? encode_png_indexed(path, job.width, job.height, job.index, job.palette)
                 : encode_png_rgb(path, job.width, job.height, job.rgb));
  } catch (...) {
    job.encode->set_exception(std::current_exception());
    throw;
  }
  // Handed on before the file is written, so a waiting repeat need not sit through the disk write.
  job.encode->set_value(png);
  write_png_bytes(path, *png);
}

void FrameFiles::finish() {
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.empty(); });
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
  remove_frames_after_failure();
  if (error_) std::rethrow_exception(error_);
}

}  // namespace host
