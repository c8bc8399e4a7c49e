// Where one output goes. A regular file, or a name not yet taken, appears under its name only once
// it is complete: it is written under a temporary name of its own beside it (NAME.XXXXXX.part,
// created exclusively, so that two runs writing one name never share it) and renamed when
// committed, removed if abandoned; of two runs, the last to finish wins whole. Anything else is written straight into: "-" (standard output), /dev/stdout and its
// kin, a device such as /dev/null, a FIFO. A rename there would replace the device with a regular
// file of our own, and a reader of the FIFO would never see a byte.
//
// Writes are buffered here and fail at once, with the reason ("No space left on device"), when the
// system refuses them: a full disk stops the run at the write that found it, not at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The descriptor a name stands for ("-" and /dev/stdout: 1, /dev/stderr: 2, /dev/fd/N and
// /proc/self/fd/N: N), or -1.
int descriptor_named(const std::string& path);
// The file a name leads to through any symbolic links, whether it exists yet or not.
std::string link_target(const std::string& path);
// A fresh temporary name beside `path`: NAME.XXXXXX.part, NAME shortened where the whole would be
// longer than a directory entry can be (255 bytes).
std::string temporary_name_for(const std::string& path);
// Whether `name` (a file name, no directory) is one that temporary_name_for(base) gives.
bool is_temporary_name_of(const std::string& name, const std::string& base);

class OutputFile {
 public:
  // Throws std::runtime_error ("cannot write PATH: REASON") when the output cannot be opened. A
  // signal caught without SA_RESTART ends a wait to open a FIFO with EINTR, as an error.
  explicit OutputFile(std::string path);
  ~OutputFile();  // abandons the output unless committed: the temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  // Written in place rather than through a temporary file: a stream, a device, a FIFO.
  bool direct() const { return temporary_.empty(); }
  // Whether the output can go back over bytes already written (a file; not a pipe or a terminal).
  bool seekable() const { return seekable_; }

  // All of these throw std::runtime_error ("cannot write PATH: REASON") when the system refuses.
  void write(const void* data, size_t size);
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The position the next write goes to, from the output's start; seek() only when seekable().
  uint64_t position() const { return position_ + buffer_.size(); }
  void seek(uint64_t position);
  uint64_t size() const { return std::max(size_, position()); }
  void flush();
  // Flushes, closes and renames the temporary file over NAME.
  // Also throws when it cannot: the temporary file is then removed.
  void commit();
  // The errno of the last write the system refused, or 0.
  int last_error() const { return last_error_; }

 private:
  void fail(int error) const;
  void open_named();
  void abandon();

  std::string path_;
  std::string temporary_;  // NAME.XXXXXX.part, or empty when written in place
  std::string final_;      // what the temporary file is renamed to (through a symbolic link, its target)
  int fd_ = -1;
  bool owns_fd_ = true;    // false for standard output, which stays open
  bool seekable_ = false;
  uint64_t origin_ = 0;    // where the output began in the file (standard output may be part-way)
  uint64_t position_ = 0;  // of the first buffered byte, from origin_
  uint64_t size_ = 0;
  std::vector<uint8_t> buffer_;
  mutable int last_error_ = 0;
};

}  // namespace host
