// The one key table: every key of the PC/AT keyboard under one name, its codes, and the window's
// and the page's ways of naming it.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/run/keys.h"

namespace {

// The press is parsed to codes, written back as key-file text and compared, then the same entry is
// looked up by name, USB code and DOM code.
TEST(KeyTable, EveryNameRoundTripsThroughAKeyFile) {
  for (const host::PcKey& k : host::pc_keys()) {
    SCOPED_TRACE(k.name);
    const std::string press = std::string(k.name) + "@1.5:0.25";
    const auto codes = host::parse_key_press(press);
    ASSERT_FALSE(codes.empty());
    // Pause is written back without its hold time, although the press gave one.
    const std::string line = k.kind == host::KeyKind::pause ? std::string(k.name) + "@1.5\n" : press + "\n";
    EXPECT_EQ(host::key_file_text(codes), line);
    // Addresses are compared, so each lookup must return the table's own entry; if two entries
    // shared a name or code, one of them would fail here.
    EXPECT_EQ(host::find_key(k.name), &k);
    EXPECT_EQ(host::key_for_usb(k.usb), &k);
    EXPECT_EQ(host::key_for_dom(k.dom), &k);
  }
}

TEST(KeyTable, HasTheWholeKeyboardOnceEach) {
  std::set<std::string> names, doms;
  std::set<int> usbs;
  std::set<std::string> makes;
  for (const host::PcKey& k : host::pc_keys()) {
    EXPECT_TRUE(names.insert(k.name).second) << k.name;
    EXPECT_TRUE(doms.insert(k.dom).second) << k.dom;
    EXPECT_TRUE(usbs.insert(k.usb).second) << k.name;
    // The whole make sequence must be unique, not its last byte: right Ctrl is E0 1D, and 1D alone
    // is another key.
    const auto make = host::key_event_codes(k, true);
    EXPECT_TRUE(makes.insert(std::string(make.begin(), make.end())).second) << k.name;
    // A hyphen joins a modifier to its key in a press, as in shift-kpminus below, so a name must
    // not contain one.
    EXPECT_EQ(std::string(k.name).find('-'), std::string::npos) << k.name;
  }
  // 101 keys of the enhanced keyboard, the 102nd of the international one, three Windows keys.
  EXPECT_EQ(host::pc_keys().size(), 105u);
}

TEST(KeyTable, CodesOfTheKeysThatAreNotLikeTheOthers) {
  struct Case {
    const char* press;
    std::vector<uint8_t> codes;
  };
  // A release is the make code with bit 7 set, after the same prefix: f11 gives 57, then D7.
  // Combined presses release in reverse order, so shift-kpminus is 2A 4A CA AA.
  const Case cases[] = {
      {"pageup@1", {0xE0, 0x49, 0xE0, 0xC9}},
      {"f11@1", {0x57, 0xD7}},
      {"f12@1", {0x58, 0xD8}},
      {"insert@1", {0xE0, 0x52, 0xE0, 0xD2}},
      {"delete@1", {0xE0, 0x53, 0xE0, 0xD3}},
      {"semicolon@1", {0x27, 0xA7}},
      {"kp7@1", {0x47, 0xC7}},
      {"kpenter@1", {0xE0, 0x1C, 0xE0, 0x9C}},
      {"rctrl@1", {0xE0, 0x1D, 0xE0, 0x9D}},
      {"printscreen@1", {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}},
      {"pause@1", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {"shift-kpminus@1", {0x2A, 0x4A, 0xCA, 0xAA}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> got;
    for (const auto& k : host::parse_key_press(c.press)) got.push_back(k.code);
    EXPECT_EQ(got, c.codes) << c.press;
  }
}

TEST(KeyTable, AnUnknownKeyNamesEveryKnownOne) {
  try {
    host::parse_key_press("hyper@1");
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    const std::string names = host::key_names();
    EXPECT_NE(what.find(names), std::string::npos) << what;
    std::string expected;
    for (const host::PcKey& k : host::pc_keys()) expected += (expected.empty() ? "" : ", ") + std::string(k.name);
    EXPECT_EQ(names, expected);
  }
}

TEST(KeyFile, LinesCommentsAndBadLines) {
  const auto codes = host::parse_key_file("# a recording\n2@1\n\n  esc@3.5:0.2\r\n");
  // Each press gives one make and one break byte, 02 82 01 81, so index 2 is Esc going down at 3.5
  // s.
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[2].code, 0x01);
  EXPECT_EQ(codes[2].at, pc::from_micros(3'500'000));
  try {
    host::parse_key_file("2@1\nbogus\n");
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("line 2: ", 0), 0u) << e.what();
  }
  // Overlapping presses come back as the presses they were.
  const auto overlapping = host::parse_key_file("lshift@1:1\na@1.2:0.3\n");
  // Here a (1.2 to 1.5 s) lies inside lshift (1 to 2 s), so each release must be paired with its
  // own key's press.
  EXPECT_EQ(host::key_file_text(overlapping), "lshift@1:1\na@1.2:0.3\n");
}

}  // namespace

// The page's link form: items between commas, empty ones (a trailing comma, two in a row) dropped.
TEST(KeyScript, SplitsAtCommasAndDropsEmptyItems) {
  using V = std::vector<std::string>;
  EXPECT_EQ(host::split_key_script(""), V{});
  EXPECT_EQ(host::split_key_script("2@1"), V{"2@1"});
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(host::split_key_script("x@0.4,1@0.6,esc@20.3:0.3"), (V{"x@0.4", "1@0.6", "esc@20.3:0.3"}));
  EXPECT_EQ(host::split_key_script(",,2@1,,3@2,"), (V{"2@1", "3@2"}));
}
