// Every displayed frame as DIR/NNNNNN.png, RGB or indexed, encoded on worker threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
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
  void frame(const pc::Frame& frame) override;
  // Waits for every queued frame; rethrows the first encoding error.
  void finish();

 private:
  struct Job {
    uint64_t number;
    int width, height;
    std::vector<uint32_t> rgb;
    std::vector<uint8_t> index;
    std::vector<uint8_t> palette;
  };
  void work();
  void stop_workers();
  std::string directory_;
  bool indexed_;
  uint64_t next_number_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> workers_;
};

}  // namespace host
