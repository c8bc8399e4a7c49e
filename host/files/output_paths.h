// Checks made before a run opens anything: each output on a file of its own, and a frames directory
// that holds no frames of an earlier run unless asked to replace them.
#pragma once

#include <string>
#include <vector>

namespace host {

struct NamedOutput {
  std::string option;  // "--wav"
  std::string path;    // as given; empty: not asked for
};

// Throws UsageError when two outputs would write one file: the same name, two names of one file (a
// link, "-" and /dev/stdout, a file that standard output is redirected to), or a file among the
// frames. A character device (/dev/null) may take any number of them. Throws std::runtime_error
// with the reason when a name cannot be resolved (longer than a path may be, a directory that
// cannot be entered).
void check_outputs_apart(const std::vector<NamedOutput>& files, const NamedOutput& frames_directory = {});

// Throws UsageError when an output is the input file itself (the same device and inode, however it
// is spelt): the run would replace what it reads.
void check_not_input(const std::vector<NamedOutput>& files, const std::string& input);

// Whether a name is one of the frames a run writes: six digits and ".png", or a temporary file of
// one.
bool is_frame_file_name(const std::string& name);

// Makes the frames directory ready. One that holds frames of an earlier run is refused with a
// UsageError unless overwrite is set, which removes those frames (and nothing else) first: a run
// that shows fewer frames would otherwise leave the old ones after its own, as if they were part of it.
void prepare_frames_directory(const std::string& directory, bool overwrite);

}  // namespace host
