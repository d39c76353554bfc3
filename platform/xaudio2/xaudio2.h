// XAudio2 as the sound engine starts it: creating the engine object and asking it for
// its audio devices. Names and values are XAudio2's; only what the sound engine calls
// is declared.
#pragma once

#include "platform/input/wintypes.h"

namespace pxaudio2 {

using namespace pinput;
using UINT32 = std::uint32_t;

using XAUDIO2_PROCESSOR = UINT32;
constexpr XAUDIO2_PROCESSOR XAUDIO2_ANY_PROCESSOR = 0xFFFFFFFFu;
constexpr XAUDIO2_PROCESSOR XAUDIO2_DEFAULT_PROCESSOR = XAUDIO2_ANY_PROCESSOR;
constexpr UINT32 XAUDIO2_DEBUG_ENGINE = 0x0001;

constexpr HRESULT XAUDIO2_E_INVALID_CALL = static_cast<HRESULT>(0x88960001u);

class IXAudio2 {
 public:
  virtual ULONG AddRef() = 0;
  // Frees the object when the last reference goes.
  virtual ULONG Release() = 0;
  // The number of audio output devices; 0 when none opens.
  virtual HRESULT GetDeviceCount(UINT32* count) = 0;

 protected:
  virtual ~IXAudio2() = default;
};

HRESULT XAudio2Create(IXAudio2** xaudio2, UINT32 flags = 0, XAUDIO2_PROCESSOR processor = XAUDIO2_DEFAULT_PROCESSOR);

}  // namespace pxaudio2
