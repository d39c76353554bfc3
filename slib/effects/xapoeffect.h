// The engine's own audio effects, audio processing objects on XAudio2's parameter base class:
// the biquad filter with a wet/dry mix that a voice inserts when it is filtered, and the
// distortion, flanger, compressor and capture tap of the aux buses. Each takes its parameter
// block through SetParameters (SetParams, caller's thread) and processes 32-bit float samples
// in place, interleaved by channel, in ProcessBlock (mixing thread). The effect's lock hands a
// block over: SetParameters holds it while the block and the state SetParams derives from it
// change, and a process call holds it from taking the newest block to handing it back, so the
// mixing thread never sees half of a change. Objects come from the engine allocator, 128-byte
// aligned, and go with their last Release.
#pragma once

#include <new>

#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"
#include "platform/xaudio2/xapo.h"

namespace SLib {

class XapoEffect : public pxaudio2::CXAPOParametersBase {
 public:
  static constexpr u32 kMaxChannels = 8;
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block);

  // On success the channel count is the input format's.
  pxaudio2::HRESULT LockForProcess(pxaudio2::UINT32 inputCount,
                                   const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                                   pxaudio2::UINT32 outputCount,
                                   const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) override;
  // The newest parameter block and the input buffer (cleared first when flagged silent) into
  // ProcessBlock; buffers of any other flag are left alone.
  void Process(pxaudio2::UINT32 inputCount, const pxaudio2::XAPO_PROCESS_BUFFER_PARAMETERS* inputParameters,
               pxaudio2::UINT32 outputCount, pxaudio2::XAPO_PROCESS_BUFFER_PARAMETERS* outputParameters,
               pxaudio2::BOOL enabled) override;
  // Any thread; waits while a process call runs (at most one buffer's processing).
  void SetParameters(const void* parameters, pxaudio2::UINT32 parameterByteSize) override;
  void GetParameters(void* parameters, pxaudio2::UINT32 parameterByteSize) override;
  void OnSetParameters(const void* parameters, pxaudio2::UINT32) override { SetParams(parameters); }

  virtual void SetParams(const void* parameters) = 0;
  virtual void ProcessBlock(const void* parameters, f32* samples, u32 frames, u32 channelCount) = 0;

  u32 channels = 0;

 protected:
  // blocks: three zeroed blocks of blockSize bytes, allocated with the object.
  XapoEffect(const pxaudio2::XAPO_REGISTRATION_PROPERTIES* registration, u8* blocks, u32 blockSize);
  ~XapoEffect() override;

 private:
  Keel::CriticalSection m_Lock;
};

// "Qsfx Biquad": the voice filter's 68-byte block (coefficients and mix). State per channel:
// the last two inputs and outputs.
class BiquadEffect final : public XapoEffect {
 public:
  static constexpr u32 kBlockSize = 68;
  static const pxaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;
  static BiquadEffect* Create() { return new (std::nothrow) BiquadEffect(); }

  // Refuses more than eight channels (the state holds eight).
  pxaudio2::HRESULT LockForProcess(pxaudio2::UINT32 inputCount,
                                   const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                                   pxaudio2::UINT32 outputCount,
                                   const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) override;
  void SetParams(const void*) override {}
  void ProcessBlock(const void* parameters, f32* samples, u32 frames, u32 channelCount) override;

  f32 state[kMaxChannels][4] = {};

 private:
  BiquadEffect() : XapoEffect(&kRegistration, m_Blocks, kBlockSize) {}
  u8 m_Blocks[3 * kBlockSize] = {};
};

// "Qsfx Distortion": linear and quadratic gains, ceiling, floor, wet and dry gains (six f32).
class DistortionEffect final : public XapoEffect {
 public:
  static constexpr u32 kBlockSize = 24;
  static const pxaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;
  static DistortionEffect* Create() { return new (std::nothrow) DistortionEffect(); }

  void SetParams(const void* parameters) override;
  void ProcessBlock(const void* parameters, f32* samples, u32 frames, u32 channelCount) override;

  f64 ceiling = 0.25;
  f64 floor = 0.3;

 private:
  DistortionEffect() : XapoEffect(&kRegistration, m_Blocks, kBlockSize) {}
  u8 m_Blocks[3 * kBlockSize] = {};
};

// "Qsfx Flanger": waveform (1 triangle, else sine), rate (Hz), mix, feedback, maximum delay
// (seconds). A delay line of D samples read at an offset the LFO table of L entries sweeps.
class FlangerEffect final : public XapoEffect {
 public:
  static constexpr u32 kBlockSize = 20;
  static constexpr f64 kRate = 48000.0;
  static const pxaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;
  static FlangerEffect* Create() { return new (std::nothrow) FlangerEffect(); }

  // A rate of 0 or less, or a delay of less than one sample, leaves the effect passing audio
  // unchanged (no delay line).
  void SetParams(const void* parameters) override;
  void ProcessBlock(const void* parameters, f32* samples, u32 frames, u32 channelCount) override;

  u32 lfoLength = 0;
  u32 delayLength = 0;
  f64* delayLine = nullptr;
  s32* lfoTable = nullptr;
  u32 readIndex = 0;
  u32 lfoIndex = 0;

 private:
  FlangerEffect() : XapoEffect(&kRegistration, m_Blocks, kBlockSize) {}
  ~FlangerEffect() override;
  u8 m_Blocks[3 * kBlockSize] = {};
};

// "Qsfx Compressor": threshold (dB), output gain (dB), rise, fall (ms), slope, detector time
// (ms), bypass. Bypassed until its first parameters.
class CompressorEffect final : public XapoEffect {
 public:
  static constexpr u32 kBlockSize = 28;
  static const pxaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;
  static CompressorEffect* Create() { return new (std::nothrow) CompressorEffect(); }

  // Refuses more than eight channels (one envelope each).
  pxaudio2::HRESULT LockForProcess(pxaudio2::UINT32 inputCount,
                                   const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                                   pxaudio2::UINT32 outputCount,
                                   const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) override;
  void SetParams(const void* parameters) override;
  void ProcessBlock(const void* parameters, f32* samples, u32 frames, u32 channelCount) override;

  u32 bypass = 1;
  f64 threshold = 0.0;
  f64 outputGain = 0.0;
  f64 rise = 0.0;
  f64 fall = 0.0;
  f64 detector = 0.0;
  f64 slope = 0.0;
  f64 normaliser = 0.0;
  f64 envelope[kMaxChannels] = {};
  f64 lastTarget = 1.0;
  f64 gain = 1.0;

 private:
  CompressorEffect() : XapoEffect(&kRegistration, m_Blocks, kBlockSize) {}
  u8 m_Blocks[3 * kBlockSize] = {};
};

// "Qsfx Capture": hands every processed buffer to a callback, unchanged.
class CaptureEffect final : public XapoEffect {
 public:
  using Callback = void (*)(void* userData, const f32* samples, u32 frames, u32 channelCount);
  struct Parameters {
    Callback callback;
    void* userData;
  };
  static constexpr u32 kBlockSize = sizeof(Parameters);
  static const pxaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;
  static CaptureEffect* Create() { return new (std::nothrow) CaptureEffect(); }

  void SetParams(const void* parameters) override;
  void ProcessBlock(const void* parameters, f32* samples, u32 frames, u32 channelCount) override;

  Callback callback = nullptr;
  void* userData = nullptr;

 private:
  CaptureEffect() : XapoEffect(&kRegistration, m_Blocks, kBlockSize) {}
  u8 m_Blocks[3 * kBlockSize] = {};
};

}  // namespace SLib
