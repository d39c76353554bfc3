/*
 * Implements five in-place audio effects on a shared XAPO base. The base records the channel count
 * in LockForProcess, and its Process brackets the work with BeginProcess and EndProcess and hands
 * the samples to the effect's ProcessBlock. One lock covers setting, reading and processing, so a
 * block of audio sees one whole set of parameters. Some effects read the raw parameter block while
 * processing; others work from fields that SetParams derived from it. LockForProcess has to
 * succeed before Process, because the channel count gives the sample layout.
 */
#include "slib/effects/xapoeffect.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "keel/thread/spinlock.h"
#include "slib/core/levels.h"

namespace SLib {

namespace {

constexpr u32 kEffectAlignment = 128;

// Channels, frame rate, bits and buffer count must match; processed in place; one buffer in
// and one out.
pxaudio2::XAPO_REGISTRATION_PROPERTIES Registration(const pxaudio2::CLSID& clsid, const char* name) {
  // Zeroed first, so the copied strings below end in a terminator. The name loop stops one short
  // of the field's length and cuts a longer name there.
  pxaudio2::XAPO_REGISTRATION_PROPERTIES properties{};
  properties.clsid = clsid;
  for (u32 i = 0; name[i] && i + 1 < pxaudio2::XAPO_REGISTRATION_STRING_LENGTH; ++i)
    properties.FriendlyName[i] = static_cast<pxaudio2::WCHAR>(name[i]);
  const char copyright[] = "Qsfx";
  for (u32 i = 0; copyright[i]; ++i) properties.CopyrightInfo[i] = static_cast<pxaudio2::WCHAR>(copyright[i]);
  properties.MajorVersion = 1;
  properties.MinorVersion = 0;
  properties.Flags = 63;
  properties.MinInputBufferCount = properties.MaxInputBufferCount = 1;
  properties.MinOutputBufferCount = properties.MaxOutputBufferCount = 1;
  return properties;
}

// Copies the bytes out, so the block needs no particular type or alignment.
f32 ReadF32(const void* block, u32 offset) {
  f32 value;
  std::memcpy(&value, static_cast<const u8*>(block) + offset, sizeof(value));
  return value;
}

u32 ReadU32(const void* block, u32 offset) {
  u32 value;
  std::memcpy(&value, static_cast<const u8*>(block) + offset, sizeof(value));
  return value;
}

// 1 - e^(-2.2 / (ms x 0.001 x 48000)): the coefficient of a 10 %-to-90 % time.
f64 TimeCoefficient(f32 milliseconds) { return 1.0 - std::exp(-4.5833334e-5 / (static_cast<f64>(milliseconds) * 0.001)); }

}  // namespace

const pxaudio2::XAPO_REGISTRATION_PROPERTIES BiquadEffect::kRegistration =
    Registration({0xEB514E13, 0x74EB, 0x41D1, {0x94, 0x4D, 0xEA, 0x80, 0x81, 0x9D, 0x2A, 0x28}}, "Qsfx Biquad");
const pxaudio2::XAPO_REGISTRATION_PROPERTIES DistortionEffect::kRegistration =
    Registration({0x5EB8D611, 0xFF96, 0x429D, {0x83, 0x65, 0x2D, 0xDF, 0x89, 0xA7, 0xC1, 0xCD}}, "Qsfx Distortion");
const pxaudio2::XAPO_REGISTRATION_PROPERTIES FlangerEffect::kRegistration =
    Registration({0x6EB8D611, 0xFF96, 0x429D, {0x83, 0x65, 0x2D, 0xDF, 0x89, 0xA7, 0xC1, 0xCD}}, "Qsfx Flanger");
const pxaudio2::XAPO_REGISTRATION_PROPERTIES CompressorEffect::kRegistration =
    Registration({0x7EB8D611, 0xFF96, 0x429D, {0x83, 0x65, 0x2D, 0xDF, 0x89, 0xA7, 0xC1, 0xCD}}, "Qsfx Compressor");
const pxaudio2::XAPO_REGISTRATION_PROPERTIES CaptureEffect::kRegistration =
    Registration({0x17C01147, 0x1011, 0x42AE, {0x96, 0x63, 0xF3, 0xEA, 0x8B, 0x4A, 0xF8, 0x62}}, "Qsfx Capture");

// ---- The base.

// Null when the allocator has nothing left (the build checks new's result).
void* XapoEffect::operator new(size_t size) { return mem::AllocatorAlloc(static_cast<u32>(size), kEffectAlignment); }

// The noexcept form lets a nothrow new yield null without running the constructor. It uses the
// same allocator as the plain form, so one operator delete serves both.
void* XapoEffect::operator new(size_t size, const std::nothrow_t&) noexcept {
  return mem::AllocatorAlloc(static_cast<u32>(size), kEffectAlignment);
}

void XapoEffect::operator delete(void* block) { mem::AllocatorFree(block); }

XapoEffect::XapoEffect(const pxaudio2::XAPO_REGISTRATION_PROPERTIES* registration, u8* blocks, u32 blockSize)
    : CXAPOParametersBase(registration, blocks, blockSize, 0) {
  // The base rotates between three parameter blocks laid end to end. Zeros give a defined state
  // before the first SetParameters; for the biquad, mix 0 passes the input.
  std::memset(blocks, 0, 3 * blockSize);
  m_Lock.Init();
}

XapoEffect::~XapoEffect() { m_Lock.Destroy(); }

void XapoEffect::SetParameters(const void* parameters, pxaudio2::UINT32 parameterByteSize) {
  // Waits for a running Process, which holds the same lock. Without it the flanger's line and
  // table could be freed while its ProcessBlock is reading them.
  Keel::ScopedLock<Keel::CriticalSection> hold(m_Lock);
  CXAPOParametersBase::SetParameters(parameters, parameterByteSize);
}

void XapoEffect::GetParameters(void* parameters, pxaudio2::UINT32 parameterByteSize) {
  Keel::ScopedLock<Keel::CriticalSection> hold(m_Lock);
  CXAPOParametersBase::GetParameters(parameters, parameterByteSize);
}

pxaudio2::HRESULT XapoEffect::LockForProcess(pxaudio2::UINT32 inputCount,
                                             const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                                             pxaudio2::UINT32 outputCount,
                                             const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) {
  const pxaudio2::HRESULT result =
      CXAPOParametersBase::LockForProcess(inputCount, inputParameters, outputCount, outputParameters);
  // Taken from an accepted format, so a refused lock leaves the earlier count in place.
  if (result == pxaudio2::S_OK && inputCount && inputParameters && inputParameters[0].pFormat)
    channels = inputParameters[0].pFormat->nChannels;
  return result;
}

void XapoEffect::Process(pxaudio2::UINT32 inputCount, const pxaudio2::XAPO_PROCESS_BUFFER_PARAMETERS* inputParameters,
                         pxaudio2::UINT32, pxaudio2::XAPO_PROCESS_BUFFER_PARAMETERS*, pxaudio2::BOOL) {
  Keel::ScopedLock<Keel::CriticalSection> hold(m_Lock);
  const pxaudio2::BYTE* parameters = BeginProcess();
  if (inputCount && inputParameters && inputParameters[0].pBuffer) {
    auto* samples = static_cast<f32*>(inputParameters[0].pBuffer);
    const u32 frames = inputParameters[0].ValidFrameCount;
    if (inputParameters[0].BufferFlags == pxaudio2::XAPO_BUFFER_SILENT) {
      // The contents of a silent buffer are not meaningful, so they are cleared before use. The
      // block is still processed, which lets filter state and delay lines run on and the capture
      // see the silence. The cast comes first to make the product in size_t.
      std::memset(samples, 0, static_cast<size_t>(frames) * channels * sizeof(f32));
      ProcessBlock(parameters, samples, frames, channels);
    } else if (inputParameters[0].BufferFlags == pxaudio2::XAPO_BUFFER_VALID) {
      ProcessBlock(parameters, samples, frames, channels);
    }
  }
  EndProcess();
}

// ---- Biquad.

pxaudio2::HRESULT BiquadEffect::LockForProcess(pxaudio2::UINT32 inputCount,
                                               const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                                               pxaudio2::UINT32 outputCount,
                                               const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) {
  // The state array has kMaxChannels rows, so a wider format is refused before the base locks it.
  if (inputCount && inputParameters && inputParameters[0].pFormat &&
      inputParameters[0].pFormat->nChannels > kMaxChannels)
    return pxaudio2::E_FAIL;
  return XapoEffect::LockForProcess(inputCount, inputParameters, outputCount, outputParameters);
}

void BiquadEffect::ProcessBlock(const void* parameters, f32* samples, u32 frames, u32 channelCount) {
  if (!parameters) return;
  const f32 a1 = ReadF32(parameters, 44), a2 = ReadF32(parameters, 48), b0 = ReadF32(parameters, 52),
            b1 = ReadF32(parameters, 56), b2 = ReadF32(parameters, 60), mix = ReadF32(parameters, 64);
  const u32 count = channelCount < kMaxChannels ? channelCount : kMaxChannels;
  for (u32 frame = 0; frame < frames; ++frame)
    for (u32 c = 0; c < count; ++c) {
      f32& sample = samples[frame * channelCount + c];
      // s[0] and s[1] hold the last two inputs, s[2] and s[3] the last two outputs.
      f32* s = state[c];
      const f32 x = sample;
      // The feedback terms are added, so a1 and a2 carry their sign in the block. With b0 = 0.5,
      // a1 = 0.5 and the rest 0, the input 1, 0, 0 gives 0.5, 0.25, 0.125.
      f32 y = b0 * x + b1 * s[0] + b2 * s[1] + a1 * s[2] + a2 * s[3];
      y = (y + 1e-18f) - 1e-18f;  // no denormals in the state
      // The older value moves before the newer one replaces it; the other order would lose a step
      // of history.
      s[1] = s[0];
      s[0] = x;
      s[3] = s[2];
      s[2] = y;
      sample = x * (1.0f - mix) + y * mix;
    }
}

// ---- Distortion.

void DistortionEffect::SetParams(const void* parameters) {
  if (!parameters) return;
  ceiling = ReadF32(parameters, 8);
  floor = ReadF32(parameters, 12);
}

void DistortionEffect::ProcessBlock(const void* parameters, f32* samples, u32 frames, u32) {
  if (!parameters) return;
  const f64 a = ReadF32(parameters, 0), b = ReadF32(parameters, 4), wet = ReadF32(parameters, 16),
            dry = ReadF32(parameters, 20);
  for (u32 i = 0; i < frames; ++i) {
    const f64 x = samples[i];
    // The square term takes the sign opposite to x, so the curve is odd: with a = 2 and b = 1, 0.5
    // gives 0.75 and -0.5 gives -0.75.
    f64 s = x > 0.0 ? a * x - b * x * x : a * x + b * x * x;
    if (s > ceiling) s = ceiling;
    // The comparison is signed, so with a positive floor negative values become 0 too and leave
    // the dry share.
    if (s < floor) s = 0.0;
    samples[i] = static_cast<f32>(s * wet + x * dry);
  }
}

// ---- Flanger.

FlangerEffect::~FlangerEffect() {
  // The line and the table come from different allocators and go back to their own.
  mem::AllocatorFree(delayLine);
  std::free(lfoTable);
}

void FlangerEffect::SetParams(const void* parameters) {
  if (!parameters) return;
  const u32 waveform = ReadU32(parameters, 0);
  const f32 rate = ReadF32(parameters, 4);
  const f32 maxDelay = ReadF32(parameters, 16);
  // A rate of 0 or less has no period, a delay under one sample no line: nothing is delayed.
  const f64 lfo = rate > 0.0f ? kRate / rate : 0.0;
  const f64 delay = static_cast<f64>(maxDelay) * kRate;
  // The range is checked before the cast, since converting an out-of-range float to an integer is
  // undefined; NaN fails the comparisons and gives 0. The delay limit also keeps the byte size
  // below, 8 per sample, within 32 bits.
  const u32 newLfo = lfo >= 1.0 && lfo < 4294967295.0 ? static_cast<u32>(lfo) : 0;
  const u32 newDelay = delay >= 1.0 && delay < 16777216.0 ? static_cast<u32>(delay) : 0;
  const bool changed = newLfo != lfoLength || newDelay != delayLength;
  if (!newLfo || !newDelay) {
    mem::AllocatorFree(delayLine);
    std::free(lfoTable);
    delayLine = nullptr;
    lfoTable = nullptr;
    // Zero lengths make the next usable block count as changed, so it builds the line again.
    lfoLength = delayLength = 0;
    return;
  }
  // With equal lengths the line and both positions carry on, so a change of mix or feedback, which
  // ProcessBlock reads from the block, does not interrupt the sound.
  if (!changed) return;
  mem::AllocatorFree(delayLine);
  std::free(lfoTable);
  delayLine = static_cast<f64*>(mem::AllocatorAlloc(newDelay * static_cast<u32>(sizeof(f64)), kEffectAlignment));
  lfoTable = static_cast<s32*>(std::calloc(newLfo, sizeof(s32)));
  if (!delayLine || !lfoTable) {
    mem::AllocatorFree(delayLine);
    std::free(lfoTable);
    delayLine = nullptr;
    lfoTable = nullptr;
    lfoLength = delayLength = 0;
    return;
  }
  lfoLength = newLfo;
  delayLength = newDelay;
  std::memset(delayLine, 0, static_cast<size_t>(newDelay) * sizeof(f64));
  // The old positions could lie past the end of a shorter line or table.
  readIndex = 0;
  lfoIndex = 0;
  // Half the longest delay, so a swing from 0 to 2c covers 0 to delayLength - 1: for 2400 samples
  // c is 1199.5 and the top is 2399.
  const f64 c = (static_cast<f64>(delayLength) - 1.0) * 0.5;
  if (waveform == 1) {
    // The triangle rises from c to 2c in the first quarter, falls to 0 over the next two and
    // climbs back. With 4 entries and a delay length of 5, c is 2 and the table is 2, 4, 2, 0.
    const u32 q = lfoLength / 4;
    for (u32 k = 0; k < lfoLength; ++k) {
      const f64 phase = q ? static_cast<f64>(k) / q : 0.0;
      f64 value;
      if (k < q) value = (phase + 1.0) * c;
      else if (k < 3 * q) value = 3.0 * c - phase * c;
      else value = phase * c - 3.0 * c;
      lfoTable[k] = static_cast<s32>(value);
    }
  } else {
    for (u32 k = 0; k < lfoLength; ++k)
      lfoTable[k] = static_cast<s32>((std::sin(2.0 * 3.14159265358979323846 * k / lfoLength) + 1.0) * c);
  }
}

void FlangerEffect::ProcessBlock(const void* parameters, f32* samples, u32 frames, u32) {
  if (!parameters || !delayLine || !lfoTable || !delayLength || !lfoLength) return;
  const f64 mix = ReadF32(parameters, 8), feedback = ReadF32(parameters, 12);
  for (u32 i = 0; i < frames; ++i) {
    const f64 x = samples[i];
    const s64 offset = lfoTable[lfoIndex];
    // readIndex is also the write position. With length 2400, position 0 and offset 1199 this
    // reads slot 1201; adding the length and taking the remainder twice keeps the slot from going
    // negative. The read comes before the write below, so offset 0 yields the sample from a full
    // line ago.
    const s64 at = ((static_cast<s64>(delayLength) + readIndex - offset) % delayLength + delayLength) % delayLength;
    const f64 e = delayLine[at];
    // Input and echo weights add up to 1, so with feedback between 0 and 1 the line cannot grow
    // past the input's peak.
    delayLine[readIndex] = (1.0 - feedback) * x + feedback * e;
    f64 out = mix * e + (1.0 - mix) * x;
    out = out < -1.0 ? -1.0 : (out > 1.0 ? 1.0 : out);
    samples[i] = static_cast<f32>(out);
    readIndex = (readIndex + 1) % delayLength;
    lfoIndex = (lfoIndex + 1) % lfoLength;
  }
}

// ---- Compressor.

pxaudio2::HRESULT CompressorEffect::LockForProcess(
    pxaudio2::UINT32 inputCount, const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
    pxaudio2::UINT32 outputCount, const pxaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) {
  if (inputCount && inputParameters && inputParameters[0].pFormat &&
      inputParameters[0].pFormat->nChannels > kMaxChannels)
    return pxaudio2::E_FAIL;
  return XapoEffect::LockForProcess(inputCount, inputParameters, outputCount, outputParameters);
}

void CompressorEffect::SetParams(const void* parameters) {
  if (!parameters) return;
  bypass = ReadU32(parameters, 24);
  // Times are in milliseconds: 0.26 gives 1 - e^(-0.176), about 0.16 of the remaining distance per
  // frame.
  rise = TimeCoefficient(ReadF32(parameters, 8));
  fall = TimeCoefficient(ReadF32(parameters, 12));
  // Decibels to a linear factor: -20 gives 0.1.
  threshold = FastPow(10.0f, ReadF32(parameters, 0) * 0.05f);
  outputGain = FastPow(10.0f, ReadF32(parameters, 4) * 0.05f);
  slope = ReadF32(parameters, 16);
  // Equals threshold^slope, which makes the gain curve meet 1 at the threshold instead of jumping
  // there.
  normaliser = 1.0 / FastPow(static_cast<f32>(threshold), static_cast<f32>(-slope));
  detector = TimeCoefficient(ReadF32(parameters, 20));
  lastTarget = 1.0;
  gain = 1.0;
}

void CompressorEffect::ProcessBlock(const void*, f32* samples, u32 frames, u32 channelCount) {
  // Zero channels must leave here, as the level is divided by the count.
  if (bypass || !channelCount) return;
  const u32 count = channelCount < kMaxChannels ? channelCount : kMaxChannels;
  for (u32 frame = 0; frame < frames; ++frame) {
    f32* row = samples + static_cast<size_t>(frame) * channelCount;
    f64 level = 0.0;
    for (u32 c = 0; c < count; ++c) {
      envelope[c] = std::fabs(static_cast<f64>(row[c])) * detector + (1.0 - detector) * envelope[c];
      level += envelope[c];
    }
    // The mean envelope drives one gain for the whole frame, which keeps the balance between
    // channels.
    level /= count;
    // With threshold 0.1, slope 0.5 and level 0.4 this is (0.1 / 0.4)^0.5 = 0.5.
    const f64 target =
        level > threshold ? FastPow(static_cast<f32>(level), static_cast<f32>(-slope)) * normaliser : 1.0;
    // The coefficient follows the target's direction, not the gain's: a rising target uses rise, a
    // falling or steady one fall. lastTarget is therefore updated after this step.
    gain += (target - gain) * (target > lastTarget ? rise : fall);
    const f32 scale = static_cast<f32>(outputGain * gain);
    for (u32 c = 0; c < channelCount; ++c) row[c] *= scale;
    lastTarget = target;
  }
}

// ---- Capture.

void CaptureEffect::SetParams(const void* parameters) {
  if (!parameters) return;
  Parameters block;
  // Copies a whole Parameters, so the block has to be at least that large. A null callback
  // switches the capture off.
  std::memcpy(&block, parameters, sizeof(block));
  callback = block.callback;
  userData = block.userData;
}

void CaptureEffect::ProcessBlock(const void*, f32* samples, u32 frames, u32 channelCount) {
  // Runs inside Process with the lock held, so a slow callback delays the audio and a waiting
  // SetParameters. userData has to stay valid while the callback is set.
  if (callback) callback(userData, samples, frames, channelCount);
}

}  // namespace SLib
