// The least a window can do to show a 640x480 picture at 60 Hz: one streaming texture, updated with
// new pixels and presented every refresh (with vsync where the renderer has it, else on a 60 Hz
// timer), nothing else. The window's CPU is measured against this one under the same display
// (bench/window_vs_presenter.sh).
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("minimal presenter", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
  if (!window || !renderer) return 1;
  SDL_RendererInfo info;
  const bool vsync = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, 640, 480);
  std::vector<uint32_t> pixels(640 * 480);
  const Uint64 start = SDL_GetTicks64();
  Uint64 next = start;
  for (uint32_t frame = 0; SDL_GetTicks64() - start < Uint64(seconds) * 1000; ++frame) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT) return 0;
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i + frame * 2654435761u);
    SDL_UpdateTexture(texture, nullptr, pixels.data(), 640 * 4);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    if (!vsync) {
      next += 1000 / 60;
      const Uint64 now = SDL_GetTicks64();
      if (next > now) SDL_Delay(static_cast<Uint32>(next - now));
    }
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
