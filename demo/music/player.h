// The music player as demo control sees it: set the card's port, set the player up, start the music,
// stop it. Between player_start and player_stop the music runs by itself from the timer interrupt.
#pragma once

#include <cstdint>

namespace demo {

// Must come before player_init_card: every card access uses this port.
void player_set_port(uint16_t gus_base_port);
void player_set_defaults();
void player_init_card();
void player_load_module();
void player_start();
void player_stop();

}  // namespace demo
