/*
 * Drives an XAudio2 engine on SDL's dummy audio driver and checks the mixed peaks, the callbacks,
 * the return codes and the text log of calls. The tests that mix set the pull gate before they
 * create the mastering voice, so audio advances only by the quanta MixQuanta lets through and
 * peaks can be tied to known input. Sound runs from a source voice, through a submix voice in some
 * tests, to the mastering voice, where the meter reads it. The control settings outlive a single
 * test, so the fixture resets them after each one and then checks that no object or effect is
 * still alive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/xaudio2/xapofx.h"
#include "platform/xaudio2/xaudio2.h"
#include "platform/xaudio2/xaudio2control.h"
#include "platform/xaudio2/xaudio2fx.h"

namespace {

using namespace pxaudio2;

// Atomic fields let the test thread read what another thread's callbacks have written.
class Callback final : public IXAudio2EngineCallback {
 public:
  void OnProcessingPassStart() override { ++passes; }
  void OnProcessingPassEnd() override {}
  void OnCriticalError(HRESULT error) override { last = error; }
  std::atomic<int> passes{0};
  std::atomic<HRESULT> last{0};
};

class XAudio2StandIn : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);  // the same device on every machine
    // CoCreateInstance answers CO_E_NOTINITIALIZED without this, so a failure here is fatal and
    // the test body does not run.
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_SPEED_OVER_MEMORY | COINIT_DISABLE_OLE1DDE));
  }
  // Runs even when an ASSERT has ended the test body early, so settings do not leak into the next
  // test.
  void TearDown() override {
    // Tests leave the gate set, and ScriptedFailures leaves two failures switched on; nothing else
    // here turns them off.
    control::Reset();
    control::RecordCalls(false);
    CoUninitialize();
    // Checked last, so an object or effect that a test forgot to release fails that test and not a
    // later one.
    EXPECT_EQ(0u, control::LiveObjects());
    EXPECT_EQ(0u, control::LiveEffects());
  }

  // Returns an engine already initialised, or null when creation is refused, which callers must
  // assert on. The caller owns the one reference and ends it with Release. The check on Initialize
  // is an EXPECT because gtest's ASSERT macros need a function returning void.
  static IXAudio2* Create(const CLSID& clsid = CLSID_XAudio2) {
    void* out = nullptr;
    if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &out) != S_OK) return nullptr;
    auto* xaudio2 = static_cast<IXAudio2*>(out);
    EXPECT_EQ(S_OK, xaudio2->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR));
    return xaudio2;
  }
};

TEST_F(XAudio2StandIn, OpensTheDummyDeviceAndMixesExactlyTheQuantaLetThroughTheGate) {
  control::RecordCalls(true);
  IXAudio2* xaudio2 = Create();
  ASSERT_NE(nullptr, xaudio2);
  UINT32 count = 0;
  ASSERT_EQ(S_OK, xaudio2->GetDeviceCount(&count));
  EXPECT_GE(count, 1u);
  Callback callback;
  ASSERT_EQ(S_OK, xaudio2->RegisterForCallbacks(&callback));
  // Must come before the mastering voice is created: an open device could otherwise mix at once,
  // and the zero frame count checked below would depend on timing.
  control::SetPullGate(true);
  control::ResetMeter();
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, 48000, 0, 0, nullptr));
  XAUDIO2_DEVICE_DETAILS details{};
  ASSERT_EQ(S_OK, xaudio2->GetDeviceDetails(0, &details));
  EXPECT_EQ(2u, details.OutputFormat.Format.nChannels);
  EXPECT_EQ(0u, control::MixedFrames()) << "nothing passes the gate unasked";
  ASSERT_TRUE(control::MixQuanta(3));
  // The quantum's length is measured, not assumed. The next line proves that the division left no
  // remainder: with 480 frames to a quantum, 1440 / 3 gives 480, and two more quanta must bring
  // the total to 2400.
  const std::uint64_t quantum = control::MixedFrames() / 3;
  EXPECT_EQ(3 * quantum, control::MixedFrames());
  EXPECT_GT(quantum, 0u);
  ASSERT_TRUE(control::MixQuanta(2));
  EXPECT_EQ(5 * quantum, control::MixedFrames());
  EXPECT_EQ(0.0f, control::MixPeak()) << "no voice plays";
  // A lower bound only: five mixed quanta need at least five passes, and further ones do no harm.
  EXPECT_GE(callback.passes.load(), 5);
  // The engine and its mastering voice.
  EXPECT_EQ(2u, control::LiveObjects());
  // The result is the number of callbacks told: 1 while this one is registered, 0 once it has been
  // unregistered.
  EXPECT_EQ(1u, control::RaiseCriticalError(XAUDIO2_E_DEVICE_INVALIDATED));
  EXPECT_EQ(XAUDIO2_E_DEVICE_INVALIDATED, callback.last.load());
  master->DestroyVoice();  // closes while the gate is still set
  xaudio2->UnregisterForCallbacks(&callback);
  xaudio2->StopEngine();
  EXPECT_EQ(0u, control::RaiseCriticalError(1));
  EXPECT_FALSE(control::MixQuanta(1)) << "no device mixes";
  EXPECT_EQ(0u, xaudio2->Release());
  // The log keeps call order and holds API calls only; the control calls made in between leave no
  // trace. XAUDIO2_DEFAULT_CHANNELS appears as 0.
  EXPECT_EQ(
      "CoCreateInstance CLSID_XAudio2\nInitialize 0\nGetDeviceCount\nRegisterForCallbacks\n"
      "CreateMasteringVoice 0 48000 0 0\nGetDeviceDetails 0\nDestroyVoice mastering\nUnregisterForCallbacks\n"
      "StopEngine\nRelease\n",
      control::TakeCalls());
}

TEST_F(XAudio2StandIn, AForcedChannelCountIsTheDevicesAndTheMastersOwn) {
  // Set before the engine exists, so the device details and the default channel count of the
  // mastering voice both follow it.
  control::ForceDeviceChannels(6);
  IXAudio2* xaudio2 = Create(CLSID_XAudio2_Debug);
  ASSERT_NE(nullptr, xaudio2);
  control::SetPullGate(true);
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, 48000, 0, 0, nullptr));
  XAUDIO2_DEVICE_DETAILS details{};
  ASSERT_EQ(S_OK, xaudio2->GetDeviceDetails(0, &details));
  EXPECT_EQ(6u, details.OutputFormat.Format.nChannels);
  // One speaker bit per channel: the six lowest bits set make 0x3F.
  EXPECT_EQ(0x3Fu, details.OutputFormat.dwChannelMask);
  XAUDIO2_VOICE_DETAILS voice{};
  master->GetVoiceDetails(&voice);
  EXPECT_EQ(6u, voice.InputChannels);
  EXPECT_EQ(48000u, voice.InputSampleRate);
  EXPECT_TRUE(control::MixQuanta(2));  // six channels mixed and metered in place
  // There is no DestroyVoice here on purpose; the live object count in TearDown shows whether the
  // engine took the voice with it.
  xaudio2->Release();  // the mastering voice goes with its engine
}

TEST_F(XAudio2StandIn, ScriptedFailures) {
  control::SetCreationFails(true);
  void* out = nullptr;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &out));
  control::SetCreationFails(false);
  // A class id passed as the interface id stands for an interface the engine does not have.
  EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, CLSID_XAudio2, &out));

  IXAudio2* xaudio2 = Create();
  ASSERT_NE(nullptr, xaudio2);
  // Create has already made the one call allowed.
  EXPECT_EQ(XAUDIO2_E_INVALID_CALL, xaudio2->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR)) << "once only";
  control::SetDeviceDiscoveryFails(true);
  // Starts at 9 so that the 0 below can only come from the call. Having no devices is a success
  // with a count of 0, not an error.
  UINT32 count = 9;
  ASSERT_EQ(S_OK, xaudio2->GetDeviceCount(&count));
  EXPECT_EQ(0u, count);
  XAUDIO2_DEVICE_DETAILS details{};
  EXPECT_NE(S_OK, xaudio2->GetDeviceDetails(0, &details)) << "no device 0";
  control::SetDeviceDiscoveryFails(false);
  // Discovery works again by now, so the next failure comes from this switch alone.
  control::SetDeviceDetailsFails(true);
  EXPECT_NE(S_OK, xaudio2->GetDeviceDetails(0, &details));
  control::SetMasteringVoiceFails(true);
  IXAudio2MasteringVoice* master = nullptr;
  EXPECT_NE(S_OK, xaudio2->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, 48000, 0, 0, nullptr));
  EXPECT_EQ(nullptr, master);
  // The refused mastering voice must not hold a reference to the engine, or the count would stay
  // above 0.
  EXPECT_EQ(0u, xaudio2->Release());

  // Undoes the call in SetUp, leaving this thread without COM.
  CoUninitialize();
  EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &out))
      << "each thread initialises COM first";
  // Gives the CoUninitialize in TearDown its partner again. S_OK, where COM answers S_FALSE for a
  // repeated initialisation, also shows that the thread's count had really dropped to zero.
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

// What a source voice reported, counted.
class VoiceEvents final : public IXAudio2VoiceCallback {
 public:
  void OnVoiceProcessingPassStart(UINT32) override { ++passes; }
  void OnVoiceProcessingPassEnd() override {}
  void OnStreamEnd() override { ++streamEnds; }
  void OnBufferStart(void* context) override { started = context; }
  // The context is stored before the count goes up, so a reader that sees the new count also sees
  // its context.
  void OnBufferEnd(void* context) override {
    ended = context;
    ++bufferEnds;
  }
  void OnLoopEnd(void*) override { ++loopEnds; }
  void OnVoiceError(void*, HRESULT) override { ++errors; }
  std::atomic<int> passes{0}, streamEnds{0}, bufferEnds{0}, loopEnds{0}, errors{0};
  std::atomic<void*> started{nullptr}, ended{nullptr};
};

TEST_F(XAudio2StandIn, ASourceVoicePlaysItsBuffersIntoTheMasterAndReportsThem) {
  IXAudio2* xaudio2 = Create();
  ASSERT_NE(nullptr, xaudio2);
  control::SetPullGate(true);
  control::ResetMeter();
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateMasteringVoice(&master, 2, 48000, 0, 0, nullptr));
  control::RecordCalls(true);
  // Mono 16-bit PCM: 2 bytes to a frame, so 48000 frames a second make 96000 bytes.
  const WAVEFORMATEX format = {1, 1, 48000, 96000, 2, 16, 0};
  VoiceEvents events;
  XAUDIO2_SEND_DESCRIPTOR send = {0, master};
  const XAUDIO2_VOICE_SENDS sends = {1, &send};
  IXAudio2SourceVoice* voice = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateSourceVoice(&voice, &format, 0, XAUDIO2_DEFAULT_FREQ_RATIO, &events, &sends, nullptr));
  // One level for each pair of source and destination channels: the mono source goes to left and
  // right at half level.
  const float levels[2] = {0.5f, 0.5f};
  EXPECT_EQ(S_OK, voice->SetOutputMatrix(master, 1, 2, levels, XAUDIO2_COMMIT_NOW));
  // A tenth of a second at full scale, looped once.
  const std::vector<std::int16_t> samples(4800, 32767);
  int tag = 0;
  // 9600 bytes are 4800 samples of 2 bytes. The zero lengths select the whole buffer, and the loop
  // count of 1 plays it twice, 0.2 s in all. The address of tag serves only as a context to
  // recognise in the callbacks.
  const XAUDIO2_BUFFER buffer = {XAUDIO2_END_OF_STREAM, 9600, reinterpret_cast<const BYTE*>(samples.data()), 0, 0, 0, 0, 1,
                                 &tag};
  ASSERT_EQ(S_OK, voice->SubmitSourceBuffer(&buffer, nullptr));
  XAUDIO2_VOICE_STATE state{};
  voice->GetState(&state);
  EXPECT_EQ(1u, state.BuffersQueued);
  UINT64 played = state.SamplesPlayed;  // a packed record's field: read by value
  EXPECT_EQ(0u, played);
  ASSERT_TRUE(control::MixQuanta(2));
  // A queued buffer stays silent until Start; these two quanta also give the quantum's length
  // below.
  EXPECT_EQ(0.0f, control::MixPeak()) << "not started";
  ASSERT_EQ(S_OK, voice->Start(0, XAUDIO2_COMMIT_NOW));
  const std::uint64_t quantum = control::MixedFrames() / 2;
  ASSERT_TRUE(control::MixQuanta(3));
  voice->GetState(&state);
  played = state.SamplesPlayed;
  // Source and master both run at 48000 Hz, so each mixed frame uses up one sample. The buffer
  // stays queued, since three quanta do not reach its end.
  EXPECT_EQ(3 * quantum, played);
  EXPECT_EQ(1u, state.BuffersQueued);
  ASSERT_TRUE(control::MixQuanta(30));  // 0.3 s: both passes and silence after them
  voice->GetState(&state);
  EXPECT_EQ(0u, state.BuffersQueued);
  played = state.SamplesPlayed;
  EXPECT_EQ(0u, played) << "the count starts again after the stream's end";
  EXPECT_NEAR(0.5f, control::MixPeak(), 0.01f) << "full scale at the matrix's half level";
  EXPECT_EQ(1, events.streamEnds.load());
  EXPECT_EQ(1, events.bufferEnds.load());
  // The repeat counts as a loop end, while the buffer's end and the stream's end are reported once
  // each, after the second pass.
  EXPECT_EQ(1, events.loopEnds.load());
  EXPECT_EQ(&tag, events.started.load());
  EXPECT_EQ(&tag, events.ended.load());
  EXPECT_GT(events.passes.load(), 0);
  EXPECT_EQ(0, events.errors.load());

  EXPECT_EQ(S_OK, voice->SetFrequencyRatio(1.5f, XAUDIO2_COMMIT_NOW));
  EXPECT_EQ(S_OK, voice->SetEffectChain(nullptr));
  EXPECT_EQ(S_OK, voice->SetOutputVoices(&sends));
  // The descriptor names the source voice itself as the destination, which only a submix or
  // mastering voice can be.
  XAUDIO2_SEND_DESCRIPTOR toSource = {0, voice};
  const XAUDIO2_VOICE_SENDS badSends = {1, &toSource};
  EXPECT_EQ(XAUDIO2_E_INVALID_CALL, voice->SetOutputVoices(&badSends)) << "a source voice takes no input";
  EXPECT_EQ(S_OK, voice->Stop(0, XAUDIO2_COMMIT_NOW));
  EXPECT_EQ(S_OK, voice->FlushSourceBuffers());
  // The engine, the mastering voice and the source voice.
  EXPECT_EQ(3u, control::LiveObjects());
  voice->DestroyVoice();
  // The refused SetOutputVoices is logged like the accepted one, hence the two equal entries.
  // GetState leaves no entry, and the mastering voice was created before recording began.
  EXPECT_EQ(
      "CreateSourceVoice 1 1 48000 0 2.00 1\nSetOutputMatrix 1 2 0\nSubmitSourceBuffer 64 9600 0 0 0 0 1\n"
      "Start 0 0\nSetFrequencyRatio 1.5000 0\nSetEffectChain 0\nSetOutputVoices 1\nSetOutputVoices 1\n"
      "Stop 0 0\nFlushSourceBuffers\nDestroyVoice source\n",
      control::TakeCalls());

  control::SetSourceVoiceFails(true);
  // A non-null start value, never followed, so that the null below proves the failed call cleared
  // the pointer.
  IXAudio2SourceVoice* refused = reinterpret_cast<IXAudio2SourceVoice*>(&tag);
  EXPECT_EQ(XAUDIO2_E_INVALID_CALL, xaudio2->CreateSourceVoice(&refused, &format, 0, 2.0f, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, refused);
  master->DestroyVoice();
  EXPECT_EQ(0u, xaudio2->Release());
}

TEST_F(XAudio2StandIn, ASubmixVoiceMixesWhatIsSentToItIntoTheMaster) {
  IXAudio2* xaudio2 = Create();
  ASSERT_NE(nullptr, xaudio2);
  control::SetPullGate(true);
  control::ResetMeter();
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateMasteringVoice(&master, 2, 48000, 0, 0, nullptr));
  control::RecordCalls(true);
  IXAudio2SubmixVoice* submix = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateSubmixVoice(&submix, 1, 48000, 0, 0, nullptr, nullptr));
  XAUDIO2_VOICE_DETAILS details{};
  submix->GetVoiceDetails(&details);
  EXPECT_EQ(1u, details.InputChannels);
  EXPECT_EQ(48000u, details.InputSampleRate);
  XAUDIO2_SEND_DESCRIPTOR send = {0, submix};
  const XAUDIO2_VOICE_SENDS sends = {1, &send};
  const WAVEFORMATEX format = {1, 1, 48000, 96000, 2, 16, 0};
  IXAudio2SourceVoice* voice = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, &sends, nullptr));
  const float quarter = 0.25f;
  // The matrix is set for the submix, the voice's only destination: one channel in, one out, at a
  // quarter.
  EXPECT_EQ(S_OK, voice->SetOutputMatrix(submix, 1, 1, &quarter, XAUDIO2_COMMIT_NOW));
  const std::vector<std::int16_t> samples(4800, 32767);
  const XAUDIO2_BUFFER buffer = {XAUDIO2_END_OF_STREAM, 9600, reinterpret_cast<const BYTE*>(samples.data()), 0, 0, 0, 0, 0,
                                 nullptr};
  ASSERT_EQ(S_OK, voice->SubmitSourceBuffer(&buffer, nullptr));
  ASSERT_EQ(S_OK, voice->Start(0, XAUDIO2_COMMIT_NOW));
  ASSERT_TRUE(control::MixQuanta(3));
  // The submix's mono mix reaches both speakers of the master at its default matrix.
  EXPECT_GT(control::MixPeak(), 0.1f);
  // Full scale at a quarter is about 0.25; the rest is tolerance.
  EXPECT_LE(control::MixPeak(), 0.26f);
  // At half volume the submix passes half, at 0 nothing.
  EXPECT_EQ(S_OK, submix->SetVolume(0.5f, XAUDIO2_COMMIT_NOW));
  // Lets the new volume take hold before the meter is cleared, so the two quanta measured next
  // hold no louder sound from before the change.
  ASSERT_TRUE(control::MixQuanta(1));
  control::ResetMeter();
  ASSERT_TRUE(control::MixQuanta(2));
  // 0.25 from the source's matrix times the submix volume of 0.5.
  EXPECT_NEAR(0.125f, control::MixPeak(), 0.01f);
  EXPECT_EQ(S_OK, submix->SetVolume(0.0f, XAUDIO2_COMMIT_NOW));
  ASSERT_TRUE(control::MixQuanta(1));
  control::ResetMeter();
  ASSERT_TRUE(control::MixQuanta(2));
  // The silence is the volume's doing: only nine quanta have run since Start, about 0.09 s of a
  // 0.1 s buffer.
  EXPECT_EQ(0.0f, control::MixPeak());
  EXPECT_EQ(4u, control::LiveObjects());
  // The sender goes before the submix it sends to.
  voice->DestroyVoice();
  submix->DestroyVoice();
  // sends still names the destroyed submix, and the engine must refuse it. The refused call is
  // logged all the same.
  EXPECT_EQ(XAUDIO2_E_INVALID_CALL, xaudio2->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, &sends, nullptr))
      << "the submix is gone";
  EXPECT_EQ("CreateSubmixVoice 1 48000 0 0 0\nCreateSourceVoice 1 1 48000 0 2.00 1\nSetOutputMatrix 1 1 0\n"
            "SubmitSourceBuffer 64 9600 0 0 0 0 0\nStart 0 0\nSetVolume 0.5000 0\nSetVolume 0.0000 0\n"
            "DestroyVoice source\nDestroyVoice submix\n"
            "CreateSourceVoice 1 1 48000 0 2.00 1\n",
            control::TakeCalls());
  // A submix and a master left alive go with their engine, the submix first.
  ASSERT_EQ(S_OK, xaudio2->CreateSubmixVoice(&submix, 1, 48000, 0, 0, nullptr, nullptr));
  EXPECT_EQ(0u, xaudio2->Release());
}

TEST_F(XAudio2StandIn, ASubmixVoiceRunsTheLibraryEffectsAndTheReverb) {
  IXAudio2* xaudio2 = Create();
  ASSERT_NE(nullptr, xaudio2);
  control::SetPullGate(true);
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateMasteringVoice(&master, 2, 48000, 0, 0, nullptr));
  IXAudio2SubmixVoice* submix = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateSubmixVoice(&submix, 1, 48000, 0, 0, nullptr, nullptr));
  control::RecordCalls(true);
  IUnknown* echo = nullptr;
  IUnknown* eq = nullptr;
  void* reverb = nullptr;
  ASSERT_EQ(S_OK, CreateFX(CLSID_FXEcho, &echo));
  ASSERT_EQ(S_OK, CreateFX(CLSID_FXEQ, &eq));
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AudioReverb, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &reverb));
  // Borrows echo's pointer without a reference of its own, so clearing it loses nothing and the
  // null check means something.
  IUnknown* none = echo;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateFX(CLSID_XAudio2, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(3u, control::LiveEffects());

  // One-channel effects on the one-channel submix, disabled until their blocks arrive.
  XAUDIO2_EFFECT_DESCRIPTOR descriptors[3] = {{static_cast<IUnknown*>(reverb), 0, 1}, {echo, 0, 1}, {eq, 0, 1}};
  // The order fixes the indices used below: 0 is the reverb, 1 the echo, 2 the equaliser.
  const XAUDIO2_EFFECT_CHAIN chain = {3, descriptors};
  ASSERT_EQ(S_OK, submix->SetEffectChain(&chain));
  // The voice holds its own references: the caller's go at once, the effects stay.
  EXPECT_EQ(1u, echo->Release());
  EXPECT_EQ(1u, eq->Release());
  EXPECT_EQ(1u, static_cast<IUnknown*>(reverb)->Release());
  EXPECT_EQ(3u, control::LiveEffects());
  // Fully wet, with both EQ gains at the flat step of 8. The block is 52 bytes: a float, a UINT32,
  // twelve byte fields and eight more floats.
  XAUDIO2FX_REVERB_PARAMETERS room = {100.0f, 5, 5, 5, 6, 6, 27, 27, 8, 8, 8, 4, 8, 4,
                                      5000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 100.0f, 100.0f};
  EXPECT_EQ(S_OK, submix->SetEffectParameters(0, &room, sizeof(room), XAUDIO2_COMMIT_NOW));
  const FXECHO_PARAMETERS delay = {1.0f, 0.5f, 20.0f};
  EXPECT_EQ(S_OK, submix->SetEffectParameters(1, &delay, sizeof(delay), XAUDIO2_COMMIT_NOW));
  EXPECT_EQ(XAUDIO2_E_INVALID_CALL, submix->SetEffectParameters(3, &delay, sizeof(delay), XAUDIO2_COMMIT_NOW))
      << "past the chain";
  EXPECT_EQ(S_OK, submix->EnableEffect(0, XAUDIO2_COMMIT_NOW));
  EXPECT_EQ(S_OK, submix->EnableEffect(1, XAUDIO2_COMMIT_NOW));
  // The equaliser was never enabled, so this checks that disabling an effect already off succeeds.
  EXPECT_EQ(S_OK, submix->DisableEffect(2, XAUDIO2_COMMIT_NOW));
  EXPECT_EQ(S_OK, submix->SetVolume(0.5f, XAUDIO2_COMMIT_NOW));
  float volume = 0.0f;
  submix->GetVolume(&volume);
  EXPECT_EQ(0.5f, volume);

  XAUDIO2_SEND_DESCRIPTOR send = {0, submix};
  const XAUDIO2_VOICE_SENDS sends = {1, &send};
  const WAVEFORMATEX format = {1, 1, 48000, 96000, 2, 16, 0};
  IXAudio2SourceVoice* voice = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, &sends, nullptr));
  // 16384 of 32768 is half scale.
  const std::vector<std::int16_t> samples(4800, 16384);
  const XAUDIO2_BUFFER buffer = {XAUDIO2_END_OF_STREAM, 9600, reinterpret_cast<const BYTE*>(samples.data()), 0, 0, 0, 0, 0,
                                 nullptr};
  ASSERT_EQ(S_OK, voice->SubmitSourceBuffer(&buffer, nullptr));
  ASSERT_EQ(S_OK, voice->Start(0, XAUDIO2_COMMIT_NOW));
  control::ResetMeter();
  // Twice the length of the 0.1 s buffer, which leaves time for the echo's delay and the reverb.
  ASSERT_TRUE(control::MixQuanta(20));
  EXPECT_GT(control::MixPeak(), 0.05f) << "the effects pass sound on";
  // Silenced, the voice lets nothing out at once, the effects' tails included.
  EXPECT_EQ(S_OK, submix->SetVolume(0.0f, XAUDIO2_COMMIT_NOW));
  ASSERT_TRUE(control::MixQuanta(1));
  control::ResetMeter();
  ASSERT_TRUE(control::MixQuanta(2));
  EXPECT_EQ(0.0f, control::MixPeak());
  voice->DestroyVoice();
  // The caller's references are already released, so dropping the chain frees the effects at once.
  EXPECT_EQ(S_OK, submix->SetEffectChain(nullptr));
  EXPECT_EQ(0u, control::LiveEffects()) << "the effects go with the chain";
  submix->DestroyVoice();
  const std::string calls = control::TakeCalls();
  // Only the part before the source voice is compared. The refused CreateFX and the out-of-range
  // effect index are in it, with 52 and 12 as the sizes of the parameter blocks.
  EXPECT_EQ(
      "CreateFX FXEcho\nCreateFX FXEQ\nCoCreateInstance CLSID_AudioReverb\nCreateFX unknown\nSetEffectChain 3\n"
      "SetEffectParameters 0 52 0\nSetEffectParameters 1 12 0\nSetEffectParameters 3 12 0\nEnableEffect 0 0\n"
      "EnableEffect 1 0\nDisableEffect 2 0\nSetVolume 0.5000 0\n",
      calls.substr(0, calls.find("CreateSourceVoice")));
  master->DestroyVoice();
  EXPECT_EQ(0u, xaudio2->Release());
}

}  // namespace
