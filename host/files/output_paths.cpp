/*
 * Stops a run whose outputs would collide with each other, with its input or with frames already
 * on disk. Each output is reduced to text keys, by device and inode for what exists and by
 * resolved path for names that may not exist yet, and two outputs with a key in common are
 * refused. A separate test covers files that would land among the numbered frames. Preparing the
 * frames directory is the step that changes the disk: it creates the directory or removes old
 * frames.
 */
#include "host/files/output_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "host/files/output_file.h"
#include "host/app/usage_error.h"

namespace host {

namespace {

namespace fs = std::filesystem;

// Hard links, symbolic links and open descriptors of one file all give the same device and inode.
// The leading word keeps these keys apart from the path and descriptor ones.
std::string file_key(const struct stat& st) {
  return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Throws when the name cannot be resolved (too long, a directory on the way that cannot be entered),
// with the reason: two such names must not pass for one.
std::string path_key(const fs::path& p, const std::string& shown) {
  std::error_code error;
  fs::path full = fs::absolute(p, error);
  // Resolves links in the part of the path that exists and keeps the rest as text, so a file not
  // yet created still gets one key however its directory is spelt.
  if (!error) full = fs::weakly_canonical(full, error);
  if (error) throw std::runtime_error("cannot write " + shown + ": " + error.message());
  return "path " + full.lexically_normal().string();
}

// Every file an output touches, each under a key two names of the same file share; shared: the
// output is a character device, which any number may write.
struct Claims {
  std::vector<std::string> keys;
  bool shared = false;
};

Claims claims_of(const std::string& path) {
  Claims c;
  struct stat st {};
  if (const int fd = descriptor_named(path); fd >= 0) {
    // Asks about the open descriptor itself, so "-" redirected to a.wav gets the same key as a.wav
    // given by name.
    if (::fstat(fd, &st) == 0) {
      c.keys.push_back(file_key(st));
      c.shared = S_ISCHR(st.st_mode);
    } else {
      // With nothing open behind it there is no inode, but two names of the same number must still
      // collide.
      c.keys.push_back("descriptor " + std::to_string(fd));
    }
    return c;
  }
  if (::stat(path.c_str(), &st) == 0) {
    c.keys.push_back(file_key(st));
    c.shared = S_ISCHR(st.st_mode);
    // Devices, FIFOs and the like are written in place, so their inode says enough and no path key
    // is added.
    if (!S_ISREG(st.st_mode)) return c;
  }
  // A file, or a name not yet taken: written through a temporary file of its own beside the file the
  // name leads to, which no other output can be.
  c.keys.push_back(path_key(link_target(path), path));
  return c;
}

}  // namespace

bool is_frame_file_name(const std::string& name) {
  // Ten characters are six digits and ".png", so the indexing and the substr below stay in range.
  // Accepted are 000123.png, 000123.png.part and 000123.png.ab12cd.part.
  if (name.size() < 10) return false;
  for (size_t i = 0; i < 6; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  const std::string frame = name.substr(0, 10);
  return frame.compare(6, std::string::npos, ".png") == 0 &&
         (name.size() == 10 || name.compare(10, std::string::npos, ".part") == 0 || is_temporary_name_of(name, frame));
}

void check_outputs_apart(const std::vector<NamedOutput>& files, const NamedOutput& frames_directory) {
  std::map<std::string, const NamedOutput*> taken;
  auto claim = [&](const NamedOutput& output, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      const auto [it, fresh] = taken.emplace(key, &output);
      // One output may bring the same key twice; a clash needs a different owner. Owners are told
      // apart by address, so the map must not outlive the caller's list.
      if (!fresh && it->second != &output)
        throw UsageError(it->second->option + " and " + output.option + " would both write " + output.path +
                         ": give each output a file of its own");
    }
  };
  std::string frames_key;
  if (!frames_directory.path.empty()) {
    // The directory may not exist yet, so its path is the key kept for the frame test below; the
    // inode is added when there is one.
    frames_key = path_key(frames_directory.path, frames_directory.path);
    std::vector<std::string> keys{frames_key};
    struct stat st {};
    if (::stat(frames_directory.path.c_str(), &st) == 0) keys.push_back(file_key(st));
    claim(frames_directory, keys);
  }
  for (const NamedOutput& output : files) {
    if (output.path.empty()) continue;
    const Claims c = claims_of(output.path);
    if (!c.shared) claim(output, c.keys);
    // Such a file is refused even before any frame exists: with frames in shots, an output named
    // shots/000123.png would be overwritten once the run reached that frame. Descriptor names are
    // left out, as they do not name an entry in the directory.
    if (!frames_key.empty() && descriptor_named(output.path) < 0 &&
        is_frame_file_name(fs::path(output.path).filename().string()) &&
        path_key(fs::path(output.path).parent_path().empty() ? fs::path(".") : fs::path(output.path).parent_path(),
                 output.path) == frames_key)
      throw UsageError(frames_directory.option + " and " + output.option + " would both write " + output.path +
                       ": give each output a file of its own");
  }
}

void check_not_input(const std::vector<NamedOutput>& files, const std::string& input) {
  struct stat in {};
  // An input that cannot be examined has no inode to compare, so it passes here without an error.
  if (input.empty() || ::stat(input.c_str(), &in) != 0) return;
  for (const NamedOutput& output : files) {
    if (output.path.empty()) continue;
    struct stat st {};
    const int fd = descriptor_named(output.path);
    // Descriptors are examined directly, which also catches standard output redirected onto the
    // input. An output that does not exist yet fails the call and cannot be the input.
    const int found = fd >= 0 ? ::fstat(fd, &st) : ::stat(output.path.c_str(), &st);
    if (found == 0 && st.st_dev == in.st_dev && st.st_ino == in.st_ino)
      throw UsageError(output.option + " " + output.path + " is the input " + input +
                       ": it would be replaced; give the output another name");
  }
}

void prepare_frames_directory(const std::string& directory, bool overwrite) {
  std::error_code error;
  const fs::file_status status = fs::status(directory, error);
  if (fs::exists(status) && !fs::is_directory(status))
    throw std::runtime_error("cannot write frames into " + directory + ": " +
                             std::make_error_code(std::errc::not_a_directory).message());
  if (!fs::exists(status)) {
    fs::create_directories(directory, error);
    if (error) throw std::runtime_error("cannot write frames into " + directory + ": " + error.message());
    return;
  }
  // Names are gathered before anything is removed: the listing is not disturbed by deletions, the
  // refusal can give a count, and without overwrite the directory stays as it was.
  std::vector<fs::path> earlier;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
    if (is_frame_file_name(entry.path().filename().string())) earlier.push_back(entry.path());
  if (error) throw std::runtime_error("cannot read " + directory + ": " + error.message());
  if (earlier.empty()) return;
  if (!overwrite)
    throw UsageError(directory + " already holds " + std::to_string(earlier.size()) +
                     " frames of an earlier run: give --overwrite to replace them, or another directory");
  for (const fs::path& p : earlier) {
    // The first failure ends the run, with the frames before it already gone.
    fs::remove(p, error);
    if (error) throw std::runtime_error("cannot remove " + p.string() + ": " + error.message());
  }
}

}  // namespace host
