// Golden run: the whole demo with a fixed key script; the hash of every frame and of the audio must
// stay what it was. After an intended change, regenerate with VORN_REGENERATE_GOLDEN=1 - the test
// then fails on purpose, so the switch cannot be left on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/run/run_hash.h"
#include "tests/support/in_child.h"

namespace {

// A run in a process of its own, as every start of the demo from DOS loads a fresh program image.
std::string run_in_child(const std::vector<std::string>& keys) {
  const test_support::ChildResult r = test_support::in_child([&](std::ostream& out) {
    out << host::fingerprint_run(keys, demo::demo_main);
    return 0;
  });
  return r.exit_code == 0 ? r.text : "the run crashed";
}

void check_golden(const std::string& name, const std::vector<std::string>& keys) {
  const std::string path = std::string(VORN_SOURCE_DIR) + "/tests/golden/" + name + ".txt";
  const std::string actual = run_in_child(keys);
  if (std::getenv("VORN_REGENERATE_GOLDEN")) {
    std::ofstream(path) << actual;
    FAIL() << "regenerated " << path << "; unset VORN_REGENERATE_GOLDEN and run again";
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "no golden file " << path << "; create it with VORN_REGENERATE_GOLDEN=1";
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return;
  // Point at the first difference rather than dumping thousands of lines.
  std::istringstream a(actual), e(expected.str());
  std::string la, le;
  int line = 1;
  while (std::getline(e, le)) {
    if (!std::getline(a, la)) la = "<end>";
    if (la != le) break;
    ++line;
  }
  FAIL() << name << " differs from line " << line << ":\n expected: " << le << "\n   actual: " << la;
}

// The card at 0x220 and the demo told so: the whole run with its music.
TEST(Golden, RunWithMusic) { check_golden("port2", {"2@1"}); }

// Rejected keys at the prompt, port 0x240 where no card sits (a silent run), Esc held during the
// second plasma.
TEST(Golden, RunWithEscAndStrayKeys) { check_golden("esc", {"x@0.4", "1@0.6", "4@1", "esc@20.3:0.3"}); }

}  // namespace
