/*
 * Checks the five effects against hand-worked results, then runs four of them in a live XAudio2
 * chain. The single-effect tests create an effect in a Held, lock it for a channel count, set a
 * raw parameter block and push samples through ProcessOnce, which overwrites them in place.
 * Several also read the effects' public fields. The last test sets parameters on one thread while
 * a second drives the mixing, then takes its voices down in dependency order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/xaudio2/xaudio2.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/effects/xapoeffect.h"

namespace {

using namespace pxaudio2;

// A float format of the channels at 48000 Hz, as FAudio locks a voice's effects.
WAVEFORMATEX FloatFormat(WORD channels) {
  return {3, channels, 48000, 48000u * 4u * channels, static_cast<WORD>(4 * channels), 32, 0};
}

// Locks the effect for the channels; S_OK or the refusal.
HRESULT Lock(IXAPO& effect, WORD channels) {
  const WAVEFORMATEX format = FloatFormat(channels);
  // One description serves as input and output because the effects work in place and need matching
  // formats. 480 frames are 10 ms at 48000 Hz.
  const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS parameters = {&format, 480};
  return effect.LockForProcess(1, &parameters, 1, &parameters);
}

// Runs one Process over the samples with the flag given.
void ProcessOnce(IXAPO& effect, std::vector<f32>& samples, u32 frames, XAPO_BUFFER_FLAGS flags = XAPO_BUFFER_VALID) {
  XAPO_PROCESS_BUFFER_PARAMETERS buffer = {samples.data(), flags, frames};
  effect.Process(1, &buffer, 1, &buffer, 1);
}

// Releases an effect at the end of a scope.
template <class T>
struct Held {
  // Takes over the reference that Create returns, so a test that stops at a failed ASSERT still
  // releases the effect.
  explicit Held(T* made) : effect(made) {}
  ~Held() {
    if (effect) effect->Release();
  }
  T* operator->() const { return effect; }
  T& operator*() const { return *effect; }
  T* effect;
};

TEST(Effects, BiquadPassesTheInputWithMixZeroOrUnitCoefficientsAndRefusesNineChannels) {
  Held<SLib::BiquadEffect> biquad(SLib::BiquadEffect::Create());
  ASSERT_NE(nullptr, biquad.effect);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(biquad.effect) % 128) << "128-byte aligned";
  EXPECT_NE(S_OK, Lock(*biquad, 9));
  ASSERT_EQ(S_OK, Lock(*biquad, 2));
  EXPECT_EQ(2u, biquad->channels);
  // Both cases must return the input, for different reasons: mix 0 drops the filtered share, while
  // b0 = 1 with the rest 0 makes the filter itself yield x. The second case starts from the state
  // the first one left, which its zero coefficients cancel.
  struct Case {
    f32 coefficients[5];
    f32 mix;
  } cases[] = {{{0.3f, -0.2f, 0.5f, 0.1f, 0.4f}, 0.0f}, {{0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, 1.0f}};
  for (const Case& c : cases) {
    u8 block[SLib::BiquadEffect::kBlockSize] = {};
    std::memcpy(block + 44, c.coefficients, sizeof(c.coefficients));
    std::memcpy(block + 64, &c.mix, sizeof(c.mix));
    biquad->SetParameters(block, sizeof(block));
    std::vector<f32> samples = {0.5f, -0.25f, 0.125f, 1.0f, -1.0f, 0.75f};
    const std::vector<f32> input = samples;
    ProcessOnce(*biquad, samples, 3);
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_FLOAT_EQ(input[i], samples[i]) << "mix " << c.mix << " " << i;
  }
}

TEST(Effects, DistortionClipsAtTheCeilingAndSilencesBelowTheFloor) {
  Held<SLib::DistortionEffect> distortion(SLib::DistortionEffect::Create());
  ASSERT_EQ(S_OK, Lock(*distortion, 1));
  // In order a, b, ceiling, floor, wet, dry. For 0.5 the curve gives 7.39 x 0.5 - 8.1 x 0.25 =
  // 1.67, cut to 0.55, then 0.55 x 0.5 + 0.5 x 0.575 = 0.5625. For -0.5 it gives -1.67, which is
  // below the floor and becomes 0, leaving the dry share -0.2875.
  const f32 block[6] = {7.39f, 8.1f, 0.55f, 0.03f, 0.5f, 0.575f};
  distortion->SetParameters(block, sizeof(block));
  std::vector<f32> samples = {0.5f, -0.5f};
  ProcessOnce(*distortion, samples, 2);
  EXPECT_NEAR(0.5625f, samples[0], 1e-6f);
  EXPECT_NEAR(-0.2875f, samples[1], 1e-6f);
}

TEST(Effects, FlangerBuildsItsTriangleAndPassesAudioWithoutAPeriodOrADelay) {
  Held<SLib::FlangerEffect> flanger(SLib::FlangerEffect::Create());
  ASSERT_EQ(S_OK, Lock(*flanger, 1));
  struct Block {
    u32 waveform;
    f32 rate, mix, feedback, maxDelay;
  };
  const Block triangle = {1, 5.0f, 0.5f, 0.25f, 0.05f};
  flanger->SetParameters(&triangle, sizeof(triangle));
  // 48000 / 5 = 9600 table entries, and 0.05 x 48000 = 2400 samples of delay. The check has to
  // stop the test on failure because the loop below indexes the table up to 9599.
  ASSERT_EQ(9600u, flanger->lfoLength);
  ASSERT_EQ(2400u, flanger->delayLength);
  // The triangle starts at mid-swing, (2400 - 1) x 0.5 = 1199.5 truncated to 1199, peaks at entry
  // 2400 and reaches 0 at entry 7200.
  EXPECT_EQ(1199, flanger->lfoTable[0]);
  s32 peak = 0, low = 1 << 30;
  for (u32 k = 0; k < 9600; ++k) {
    peak = std::max(peak, flanger->lfoTable[k]);
    low = std::min(low, flanger->lfoTable[k]);
  }
  EXPECT_EQ(2399, peak);
  EXPECT_EQ(2399, flanger->lfoTable[2400]);
  EXPECT_EQ(0, low);
  std::vector<f32> samples(480, 0.5f);
  ProcessOnce(*flanger, samples, 480);
  EXPECT_FLOAT_EQ(0.25f, samples[0]) << "half dry, the delay line still empty";

  // No period (rate 0) or less than one sample of delay: the audio passes unchanged.
  for (const Block& broken : {Block{1, 0.0f, 0.5f, 0.25f, 0.05f}, Block{0, 5.0f, 0.5f, 0.25f, 0.00001f}}) {
    // The first block replaces a working setup, so the line built above has to go. In the second,
    // 0.00001 x 48000 = 0.48 is under one sample.
    flanger->SetParameters(&broken, sizeof(broken));
    EXPECT_EQ(nullptr, flanger->delayLine);
    std::vector<f32> unchanged(480, 0.5f);
    ProcessOnce(*flanger, unchanged, 480);
    EXPECT_FLOAT_EQ(0.5f, unchanged[479]);
  }
}

TEST(Effects, CompressorBypassedLeavesSamplesAndBelowTheThresholdHoldsUnitGain) {
  Held<SLib::CompressorEffect> compressor(SLib::CompressorEffect::Create());
  EXPECT_NE(S_OK, Lock(*compressor, 9));
  ASSERT_EQ(S_OK, Lock(*compressor, 2));
  std::vector<f32> samples = {0.9f, -0.9f, 0.8f, 0.7f};
  ProcessOnce(*compressor, samples, 2);
  EXPECT_FLOAT_EQ(0.9f, samples[0]) << "bypassed until its first parameters";
  struct Block {
    f32 threshold, outputGain, rise, fall, slope, detector;
    u32 bypass;
  };
  const Block bypassed = {-10.0f, 10.0f, 0.26f, 0.32f, 0.1f, 5.4f, 1};
  compressor->SetParameters(&bypassed, sizeof(bypassed));
  ProcessOnce(*compressor, samples, 2);
  EXPECT_FLOAT_EQ(-0.9f, samples[1]);
  // A threshold of -10 dB is about 0.316, far above the 0.01 signal, so the target gain stays 1.
  // An output gain of 0 dB is a factor of 1, and the tolerance below allows for rounding in the
  // conversion.
  const Block quiet = {-10.0f, 0.0f, 0.26f, 0.32f, 0.1f, 5.4f, 0};
  compressor->SetParameters(&quiet, sizeof(quiet));
  std::vector<f32> soft(960, 0.01f);
  ProcessOnce(*compressor, soft, 480);
  EXPECT_DOUBLE_EQ(1.0, compressor->lastTarget) << "below the threshold";
  EXPECT_NEAR(0.01f, soft[959], 1e-4f);
}

TEST(Effects, ASilentBufferReachesTheCaptureAsZerosAndCapturedSamplesStayUnchanged) {
  Held<SLib::CaptureEffect> capture(SLib::CaptureEffect::Create());
  ASSERT_EQ(S_OK, Lock(*capture, 2));
  // Static because a lambda used as a plain function pointer cannot capture locals; the clear
  // keeps a repeated run from seeing old samples.
  static std::vector<f32> seen;
  static u32 seenChannels = 0;
  seen.clear();
  const SLib::CaptureEffect::Parameters block = {
      [](void* user, const f32* samples, u32 frames, u32 channels) {
        seen.assign(samples, samples + frames * channels);
        seenChannels = channels;
        *static_cast<int*>(user) += 1;
      },
      nullptr};
  int calls = 0;
  SLib::CaptureEffect::Parameters withUser = block;
  withUser.userData = &calls;
  capture->SetParameters(&withUser, sizeof(withUser));
  std::vector<f32> samples = {0.1f, 0.2f, 0.3f, 0.4f};
  ProcessOnce(*capture, samples, 2);
  EXPECT_EQ(samples, seen);
  EXPECT_EQ(2u, seenChannels);
  EXPECT_FLOAT_EQ(0.4f, samples[3]);
  // Process zeroes the buffer before handing it on, so the callback still runs and sees 2 frames x
  // 2 channels = 4 zeros.
  ProcessOnce(*capture, samples, 2, XAPO_BUFFER_SILENT);
  EXPECT_EQ(std::vector<f32>(4, 0.0f), seen);
  EXPECT_EQ(2, calls);
  void* parameters = nullptr;
  EXPECT_EQ(S_OK, capture->QueryInterface(IID_IXAPOParameters, &parameters));
  EXPECT_EQ(static_cast<IXAPOParameters*>(capture.effect), parameters);
  capture->Release();  // the reference QueryInterface added
}

// The library's effects on a submix that a looping voice feeds, with new parameter blocks set
// for all of them, again and again, from this thread while the mixing thread processes: the
// flanger's delay line and table are rebuilt under a running mixer. Run it in the
// ThreadSanitizer build (scripts/build tsan slib_effects_tests) to check the hand-over.
TEST(Effects, ParametersSetWhileTheMixerRunsReachEveryEffectWhole) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_SPEED_OVER_MEMORY | COINIT_DISABLE_OLE1DDE));
  void* made = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &made));
  auto* xaudio2 = static_cast<IXAudio2*>(made);
  ASSERT_EQ(S_OK, xaudio2->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR));
  control::SetPullGate(true);
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateMasteringVoice(&master, 1, 48000, 0, 0, nullptr));
  IXAudio2SubmixVoice* submix = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateSubmixVoice(&submix, 1, 48000, 0, 0, nullptr, nullptr));

  static std::atomic<u32> captured{0};
  captured = 0;
  IXAPO* effects[4] = {SLib::DistortionEffect::Create(), SLib::FlangerEffect::Create(),
                       SLib::CompressorEffect::Create(), SLib::CaptureEffect::Create()};
  XAUDIO2_EFFECT_DESCRIPTOR descriptors[4];
  for (u32 i = 0; i < 4; ++i) {
    ASSERT_NE(nullptr, effects[i]);
    descriptors[i] = {effects[i], 1, 1};
  }
  const XAUDIO2_EFFECT_CHAIN chain = {4, descriptors};
  ASSERT_EQ(S_OK, submix->SetEffectChain(&chain));
  for (IXAPO* effect : effects) effect->Release();  // the chain holds its own

  XAUDIO2_SEND_DESCRIPTOR send = {0, submix};
  const XAUDIO2_VOICE_SENDS sends = {1, &send};
  const WAVEFORMATEX format = {1, 1, 48000, 96000, 2, 16, 0};
  IXAudio2SourceVoice* voice = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, &sends, nullptr));
  std::vector<std::int16_t> samples(4800);
  // A sawtooth from -14400 to 14100 with a period of 96 samples. The 4800 samples hold exactly 50
  // periods, so the loop's seam falls on a period boundary.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 96) * 300 - 14400);
  const XAUDIO2_BUFFER buffer = {0, 9600, reinterpret_cast<const BYTE*>(samples.data()), 0, 0, 0, 0,
                                 XAUDIO2_LOOP_INFINITE, nullptr};
  // The voice reads the samples where they lie, so the vector has to outlive it.
  ASSERT_EQ(S_OK, voice->SubmitSourceBuffer(&buffer, nullptr));
  ASSERT_EQ(S_OK, voice->Start(0, XAUDIO2_COMMIT_NOW));

  std::atomic<bool> mixing{true};
  std::atomic<bool> mixed{true};
  std::thread mixer([&] {
    // Ends after 200 quanta or at the first failed one; clearing mixing afterwards ends the
    // setting loop in either case.
    for (int quantum = 0; quantum < 200 && mixed; ++quantum) mixed = control::MixQuanta(1);
    mixing = false;
  });
  struct Flanger {
    u32 waveform;
    f32 rate, mix, feedback, maxDelay;
  };
  struct Compressor {
    f32 threshold, outputGain, rise, fall, slope, detector;
    u32 bypass;
  };
  const SLib::CaptureEffect::Parameters capture = {
      [](void*, const f32*, u32, u32) { captured.fetch_add(1, std::memory_order_relaxed); }, nullptr};
  u32 sets = 0;
  while (mixing) {
    // Steps 0 to 6 take the flanger's rate from 2 to 8 (24000 down to 6000 table entries) and its
    // delay from about 96 to 384 samples. Neighbouring sets differ in length, so they take the
    // rebuild path in SetParams instead of its early return.
    const f32 step = static_cast<f32>(sets % 7);
    const f32 distortion[6] = {1.0f + step, 0.5f, 0.6f + 0.01f * step, 0.01f, 0.5f, 0.5f};
    const Flanger flanger = {sets % 2, 2.0f + step, 0.5f, 0.25f, 0.002f + 0.001f * step};
    const Compressor compressor = {-20.0f + step, 1.0f, 0.26f, 0.32f, 0.1f, 5.4f, 0};
    // The first argument is the effect's place in the chain, so these calls have to match the
    // order of the effects array.
    EXPECT_EQ(S_OK, submix->SetEffectParameters(0, distortion, sizeof(distortion), XAUDIO2_COMMIT_NOW));
    EXPECT_EQ(S_OK, submix->SetEffectParameters(1, &flanger, sizeof(flanger), XAUDIO2_COMMIT_NOW));
    EXPECT_EQ(S_OK, submix->SetEffectParameters(2, &compressor, sizeof(compressor), XAUDIO2_COMMIT_NOW));
    EXPECT_EQ(S_OK, submix->SetEffectParameters(3, &capture, sizeof(capture), XAUDIO2_COMMIT_NOW));
    ++sets;
  }
  // The join makes the relaxed captured count visible to the check below and ensures that no
  // quantum is running when the voices are destroyed.
  mixer.join();
  EXPECT_TRUE(mixed) << "the mixer stopped";
  EXPECT_GT(sets, 0u);
  EXPECT_GT(captured.load(), 0u) << "the capture's block reached the mixing thread";

  // The sender goes first, since XAudio2 does not destroy a voice that another one still sends to.
  voice->DestroyVoice();
  EXPECT_EQ(S_OK, submix->SetEffectChain(nullptr));
  submix->DestroyVoice();
  master->DestroyVoice();
  xaudio2->StopEngine();
  EXPECT_EQ(0u, xaudio2->Release());
  control::Reset();
  CoUninitialize();
}

}  // namespace
