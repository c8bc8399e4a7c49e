/*
 * Carries one output from its name to finished bytes. The constructor picks one of three routes: a
 * descriptor already open, a direct open of something that is not a regular file, or a new
 * temporary file. Writes then collect in a buffer that flush() empties to the descriptor, at
 * explicit offsets where the output can seek and in sequence where it cannot. commit() flushes,
 * closes and renames; until it succeeds, the destructor or a failure path removes the temporary.
 * fd_ at -1 means there is nothing left to close or remove.
 */
#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace host {

namespace {

constexpr size_t kBuffer = size_t{1} << 20;
constexpr size_t kLongestName = 255;  // NAME_MAX on every file system Linux writes
constexpr char kTail[] = ".part";
constexpr size_t kRandomLetters = 6;

// Six letters of a-z0-9: 2 billion names, drawn afresh for each file, from a generator of each
// thread's own (threads encode frames side by side).
std::string random_letters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
  std::string letters(kRandomLetters, 'x');
  // The size less its closing NUL is 36, so the index stays on a letter or digit.
  for (char& c : letters) c = kLetters[generator() % (sizeof kLetters - 1)];
  return letters;
}

}  // namespace

std::string temporary_name_for(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string base = path.substr(start);
  // The suffix takes 1 + 6 + 5 = 12 bytes, which leaves 243 for the name. The directory part is
  // not counted, as the limit is for a single entry.
  const size_t room = kLongestName - (1 + kRandomLetters + sizeof kTail - 1);
  if (base.size() > room) base.resize(room);
  return path.substr(0, start) + base + "." + random_letters() + kTail;
}

bool is_temporary_name_of(const std::string& name, const std::string& base) {
  const size_t tail = 1 + kRandomLetters + sizeof kTail - 1;
  // Keeps the subtraction below from wrapping around, and refuses a name that is all suffix.
  if (name.size() <= tail) return false;
  const size_t stem = name.size() - tail;
  // Cuts the base to 243 bytes just as temporary_name_for() does, so a long name still matches its
  // own temporary.
  const std::string shortened = base.substr(0, kLongestName - tail);
  if (stem != shortened.size() || name.compare(0, stem, shortened) != 0 || name[stem] != '.') return false;
  for (size_t i = stem + 1; i < stem + 1 + kRandomLetters; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return name.compare(name.size() - (sizeof kTail - 1), std::string::npos, kTail) == 0;
}

// The names that stand for a descriptor this process already has open: "-", /dev/stdout and the
// like. Writing to those means writing to the descriptor, at its offset and with its flags, just as
// a shell's `> file` or `| reader` set it up; opening the name anew would start at offset 0.
int descriptor_named(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    // At most four digits are taken, which keeps std::stoi in range. A longer number is handled as
    // an ordinary path.
    if (path.size() > n && path.size() <= n + 4 && path.compare(0, n, prefix) == 0 &&
        path.find_first_not_of("0123456789", n) == std::string::npos)
      return std::stoi(path.substr(n));
  }
  return -1;
}

// Follows links one at a time without needing the final target to exist, so a dangling link yields
// the name it points to. The cap of 40 ends a loop of links.
std::string link_target(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target = path;
  std::error_code error;
  for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(target, error)); ++links) {
    const fs::path next = fs::read_symlink(target, error);
    if (error) break;
    // A relative link counts from the directory that holds it: /a/out.wav pointing to ../b/x.wav
    // becomes /a/../b/x.wav.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target.string();
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  buffer_.reserve(kBuffer);
  if (const int fd = descriptor_named(path_); fd >= 0) {
    fd_ = fd;
    owns_fd_ = false;
  } else if (struct stat st; ::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    // No O_CREAT or O_TRUNC, as the thing is already there. O_NOCTTY keeps a terminal opened by
    // name from becoming the controlling one.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) fail(errno);
  } else {
    open_named();
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  struct stat st {};
  // A descriptor that was handed over may be closed or open for reading alone; this finds out now
  // rather than at the first flush.
  if (flags < 0 || ::fstat(fd_, &st) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
    const int error = flags < 0 || (flags & O_ACCMODE) != O_RDONLY ? errno : EBADF;
    // The destructor does not run when a constructor throws, so the temporary has to be removed
    // here. The error was saved first because close and unlink can change errno.
    abandon();
    fail(error);
  }
  const off_t here = ::lseek(fd_, 0, SEEK_CUR);
  // Under O_APPEND Linux puts even a pwrite at the end of the file, so such an output counts as a
  // stream.
  seekable_ = S_ISREG(st.st_mode) && here >= 0 && !(flags & O_APPEND);
  origin_ = seekable_ ? static_cast<uint64_t>(here) : 0;
}

void OutputFile::open_named() {
  // Through a symbolic link the file it points to is replaced, and the link stays.
  final_ = link_target(path_);
  // Created exclusively: a name another run has just drawn is drawn again, never shared.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = temporary_name_for(final_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name that is taken is worth another draw; any other error would come back each time.
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int e = errno;
    temporary_.clear();  // nothing of ours to remove
    fail(e);
  }
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() {
  if (fd_ < 0) return;
  if (owns_fd_) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  fd_ = -1;
}

void OutputFile::fail(int error) const {
  last_error_ = error;
  throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error));
}

void OutputFile::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Older bytes go out first to keep the buffer within 1 MiB: with 1000000 held, 100000 more cause
  // a flush and are then held alone. A block larger than the buffer is taken whole and flushed at
  // once.
  if (buffer_.size() + size > kBuffer) flush();
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  if (buffer_.size() >= kBuffer) flush();
}

void OutputFile::print(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (n < 0) fail(EINVAL);
  if (static_cast<size_t>(n) < sizeof text) return write(text, static_cast<size_t>(n));
  std::string longer(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it must be started again.
  va_start(arguments, format);
  std::vsnprintf(longer.data(), longer.size(), format, arguments);
  va_end(arguments);
  write(longer.data(), static_cast<size_t>(n));
}

void OutputFile::flush() {
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < buffer_.size()) {
    const uint8_t* p = buffer_.data() + done;
    const size_t n = buffer_.size() - done;
    // The kernel may take part of a block, so each turn starts `done` bytes further on. If a write
    // fails, the position and the buffer stay as they were.
    const ssize_t written = seekable_ ? ::pwrite(fd_, p, n, static_cast<off_t>(origin_ + position_ + done))
                                      : ::write(fd_, p, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (written == 0) fail(EIO);
    done += static_cast<size_t>(written);
  }
  position_ += buffer_.size();
  // The maximum matters after a seek back: rewriting a 44-byte header must not shrink the known
  // size to 44.
  size_ = std::max(size_, position_);
  buffer_.clear();
}

void OutputFile::seek(uint64_t position) {
  if (!seekable_) throw std::logic_error("seek on an output that is a stream: " + path_);
  // Buffered bytes belong at the old position, so they have to leave before it changes.
  flush();
  position_ = position;
}

void OutputFile::commit() {
  flush();
  // Close can report a write error that the system held back, so it comes before the rename and a
  // failure leaves the old file in place. A borrowed descriptor is left open.
  if (owns_fd_ && ::close(fd_) != 0) {
    const int error = errno;
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    fail(error);
  }
  // Cleared before the rename, so that the destructor neither closes the descriptor again nor
  // unlinks the temporary name.
  fd_ = -1;
  if (!temporary_.empty() && ::rename(temporary_.c_str(), final_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    fail(error);
  }
}

}  // namespace host
