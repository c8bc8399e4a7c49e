#pragma once

#include <cstdint>

namespace demo {

inline constexpr uint8_t DEMO_PIC_MASK = 0x7A;

// The console text printed at start-up, ending in the port prompt; "$" ends it for DOS.
extern const char SETUP_TEXT[];

// Reads console characters until one of "2".."5" picks the card's base port 0x220..0x250.
uint16_t prompt_for_gus_port();

// The program: prompt, player set-up, the parts in their fixed order, shutdown, exit code 0.
void demo_main();

}  // namespace demo
