// Runs of the program in one process: each from a fresh image is the run a new start from DOS gives,
// and a run's data put aside and back continues as if nothing had run in between.
#include <gtest/gtest.h>

#include "demo/control/demo_main.h"
#include "demo/control/program_image.h"
#include "host/run/run_hash.h"

namespace {

TEST(ProgramImage, EveryRunFromAFreshImageIsTheSame) {
  demo::load_fresh_program_image();
  const std::string first = host::fingerprint_run({"2@1", "esc@12"}, demo::demo_main);
  demo::load_fresh_program_image();
  const std::string second = host::fingerprint_run({"2@1", "esc@12"}, demo::demo_main);
  EXPECT_EQ(first, second);
}

TEST(ProgramImage, DataPutBackIsTheDataTakenAway) {
  demo::load_fresh_program_image();
  const demo::ProgramData fresh = demo::save_program_data();
  host::fingerprint_run({"2@1", "esc@6"}, demo::demo_main);
  const demo::ProgramData used = demo::save_program_data();
  EXPECT_NE(used.bytes, fresh.bytes);
  demo::load_fresh_program_image();
  EXPECT_EQ(demo::save_program_data().bytes, fresh.bytes);
  demo::load_program_data(used);
  EXPECT_EQ(demo::save_program_data().bytes, used.bytes);
}

}  // namespace
