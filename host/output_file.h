// An output file that appears under its name only once it is complete: written to NAME.part and
// renamed when committed; removed if abandoned.
#pragma once

#include <cstdio>
#include <string>

namespace host {

class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();  // abandons the file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  std::FILE* get() const { return file_; }
  const std::string& path() const { return path_; }
  void commit();  // throws std::runtime_error if the data could not be written

 private:
  std::string path_, temporary_;
  std::FILE* file_ = nullptr;
};

}  // namespace host
