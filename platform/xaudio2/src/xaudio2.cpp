#include "platform/xaudio2/xaudio2.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/xaudio2/xaudio2control.h"

namespace pxaudio2 {

namespace {

std::atomic<bool> s_DiscoveryFails{false};

// Without a display (tests, CI, servers) the audio goes to SDL's dummy driver, unless a
// driver was chosen explicitly.
void ChooseDriver() {
  if (std::getenv("SDL_AUDIODRIVER")) return;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
}

void Silence(void*, Uint8* stream, int length) { SDL_memset(stream, 0, static_cast<size_t>(length)); }

// Whether the default playback device opens; it is closed again at once. The device is
// opened with a callback: SDL gives a queue-fed device's thread a 64 KiB stack, too small
// for the engine's thread-local storage, and its creation fails.
bool DefaultDeviceOpens() {
  ChooseDriver();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 128;  // closing waits two buffers for the device to drain: keep them short
  want.callback = &Silence;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (device) SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device != 0;
}

class XAudio2 final : public IXAudio2 {
 public:
  ULONG AddRef() override { return ++m_References; }
  ULONG Release() override {
    const ULONG left = --m_References;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetDeviceCount(UINT32* count) override {
    if (!count) return XAUDIO2_E_INVALID_CALL;
    *count = !s_DiscoveryFails && DefaultDeviceOpens() ? 1 : 0;
    return S_OK;
  }

 private:
  ULONG m_References = 1;
};

}  // namespace

HRESULT XAudio2Create(IXAudio2** xaudio2, UINT32, XAUDIO2_PROCESSOR) {
  if (!xaudio2) return XAUDIO2_E_INVALID_CALL;
  *xaudio2 = new (std::nothrow) XAudio2();
  return *xaudio2 ? S_OK : E_OUTOFMEMORY;
}

namespace control {
void SetDeviceDiscoveryFails(bool fails) { s_DiscoveryFails = fails; }
bool DeviceDiscoveryFails() { return s_DiscoveryFails; }
}  // namespace control

}  // namespace pxaudio2
