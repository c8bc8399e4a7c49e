// The demo's data as DOS loads it. Every variable a run changes lives in the program's image, as in
// the original's data segment; a start from DOS loads the image afresh. A host that runs the program
// again in the same process (to reach a moment by replaying from power-on) loads it afresh too, and
// one that runs a second program inside a first puts the first one's data back after it.
#pragma once

#include <cstdint>
#include <vector>

namespace demo {

struct ProgramData {
  std::vector<uint8_t> bytes;
};

// As a start from DOS finds it.
void load_fresh_program_image();
// What the program's variables hold now, and putting that back.
ProgramData save_program_data();
void load_program_data(const ProgramData& data);

}  // namespace demo
