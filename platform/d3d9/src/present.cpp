// Presenting: the back buffer's clear colour fills the SDL window that the
// window stand-in maps the device window to.
#include <SDL.h>

#include "standin.h"

namespace pd3d9::detail {

namespace {

SDL_Window* WindowFor(HWND window) {
  const control::WindowResolver resolve = State().windowResolver;
  return window && resolve ? static_cast<SDL_Window*>(resolve(window)) : nullptr;
}

}  // namespace

void ShowColourInWindow(HWND window, D3DCOLOR colour) {
  SDL_Window* w = WindowFor(window);
  if (!w) return;
  SDL_Surface* surface = SDL_GetWindowSurface(w);
  if (!surface) return;
  SDL_FillRect(surface, nullptr,
               SDL_MapRGBA(surface->format, Uint8(colour >> 16), Uint8(colour >> 8), Uint8(colour), Uint8(colour >> 24)));
  SDL_UpdateWindowSurface(w);
}

bool WindowClientSize(HWND window, UINT* width, UINT* height) {
  SDL_Window* w = WindowFor(window);
  if (!w) return false;
  int x = 0, y = 0;
  SDL_GetWindowSize(w, &x, &y);
  if (x <= 0 || y <= 0) return false;
  *width = UINT(x);
  *height = UINT(y);
  return true;
}

}  // namespace pd3d9::detail
