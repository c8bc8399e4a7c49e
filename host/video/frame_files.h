// Every displayed frame as DIR/NNNNNN.png, RGB or indexed, encoded on worker threads. Once one frame
// fails (a full disk), no later frame is written: those the other threads finished meanwhile are
// removed, so that the directory holds the frames up to the failure and no gap. A frame that repeats
// the one before is not encoded again: its file gets that one's bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/sinks.h"

namespace host {

class FrameFiles : public pc::FrameSink {
 public:
  // Throws std::runtime_error when the threads cannot be started.
  FrameFiles(std::string directory, bool indexed, unsigned threads);
  ~FrameFiles() override;
  // Rethrows the first error of a frame before it, once one has failed.
  void frame(const pc::Frame& frame) override;
  // Waits for every queued frame; rethrows the first encoding error.
  void finish();
  // The frame's file name in the directory: 000042.png.
  static std::string file_name(uint64_t number);

 private:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  using Png = std::shared_future<Bytes>;
  struct Job {
    uint64_t number;
    int width, height;
    std::vector<uint32_t> rgb;
    std::vector<uint8_t> index;
    std::vector<uint8_t> palette;
    // Set when this job encodes its frame; a repeat only waits for the bytes of the one it repeats.
    std::shared_ptr<std::promise<Bytes>> encode;
    Png png;
  };
  void write(Job& job);
  void work();
  void stop_workers();
  void remove_frames_after_failure();
  std::string directory_;
  bool indexed_;
  uint64_t next_number_ = 0;
  Png last_png_;  // of the frame handed on last, while a repeat of it may follow
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::exception_ptr error_;
  uint64_t failed_number_ = 0;  // of the first frame that failed, when error_ is set
  std::vector<std::thread> workers_;
};

}  // namespace host
