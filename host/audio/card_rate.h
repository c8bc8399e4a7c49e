// The card's output rate as the demo runs it: the GF1's voice clock shared among the 20 voices the
// demo's player makes active (a module player or the card's own reset may run others).
#pragma once

#include <cstdint>

#include "demo/music/player_state.h"
#include "pc/gf1.h"

namespace host {

inline constexpr uint32_t kDemoCardRate = static_cast<uint32_t>(pc::Gf1::kVoiceClockHz / demo::ACTIVE_VOICES);
static_assert(kDemoCardRate == 30870);

}  // namespace host
