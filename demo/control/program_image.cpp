#include "demo/control/program_image.h"

#include <cstring>
#include <type_traits>

#include "demo/chunky_parts/credits.h"
#include "demo/chunky_parts/or_quad.h"
#include "demo/chunky_parts/plasma_a.h"
#include "demo/chunky_parts/plasma_b.h"
#include "demo/chunky_parts/plasma_c.h"
#include "demo/chunky_parts/shaded_cube.h"
#include "demo/music/module_image.h"
#include "demo/music/player_state.h"
#include "demo/planar_lib/planar.h"
#include "demo/planar_parts/logo_reveal.h"
#include "assets/planar_parts.h"
#include "demo/texcube/cube_geometry.h"
#include "demo/texcube/texture_cube.h"
#include "demo/texcube/textured_quad.h"

namespace demo {

namespace {

struct Variable {
  void* at;
  size_t size;
  const void* fresh;  // its value as loaded
};

// Each variable with the value its definition gives it: value-initialised, as every one of them is
// defined, but the card's port, which is 0x220 until the setup prompt's answer, and the logos'
// palettes below.
template <auto& V>
Variable variable() {
  using T = std::remove_reference_t<decltype(V)>;
  static_assert(std::is_trivially_copyable_v<T>, "the image is copied as bytes");
  static const T fresh{};
  return {&V, sizeof(T), &fresh};
}

const std::vector<Variable>& variables() {
  static const uint16_t fresh_port = 0x220;
  static const std::vector<Variable> all = {
      variable<credits_state>(),       variable<chunky_buffer>(),      variable<plasma_a_state>(),
      variable<plasma_b_state>(),      variable<plasma_c_state>(),     variable<shaded_cube_state>(),
      {&GusBasePort, sizeof GusBasePort, &fresh_port},
      // Faded in place, from the artwork's palettes.
      {LOGO_FIRST_REVEAL.palette, sizeof(DacPalette), assets::LOGO_FIRST_PALETTE},
      {LOGO_SECOND_REVEAL.palette, sizeof(DacPalette), assets::LOGO_SECOND_PALETTE},
      variable<frequency_table>(),     variable<sample_table>(),       variable<upload_cursor>(),
      variable<song_info>(),           variable<module_image>(),       variable<song_position>(),
      variable<channel_states>(),      variable<player_clock>(),       variable<planar_state>(),
      variable<cube_screen_vertices>(), variable<cube_view>(),         variable<cube_scene>(),
      variable<quad_lower_edge>(),     variable<quad_upper_edge>(),    variable<quad_stray_fetches>(),
  };
  return all;
}

}  // namespace

void load_fresh_program_image() {
  for (const Variable& v : variables()) std::memcpy(v.at, v.fresh, v.size);
}

ProgramData save_program_data() {
  ProgramData data;
  for (const Variable& v : variables()) {
    const auto* p = static_cast<const uint8_t*>(v.at);
    data.bytes.insert(data.bytes.end(), p, p + v.size);
  }
  return data;
}

void load_program_data(const ProgramData& data) {
  size_t offset = 0;
  for (const Variable& v : variables()) {
    if (offset + v.size > data.bytes.size()) return;
    std::memcpy(v.at, data.bytes.data() + offset, v.size);
    offset += v.size;
  }
}

}  // namespace demo
