#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "platform/xaudio2/xaudio2.h"
#include "platform/xaudio2/xaudio2control.h"

namespace {

using namespace pxaudio2;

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
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_SPEED_OVER_MEMORY | COINIT_DISABLE_OLE1DDE));
  }
  void TearDown() override {
    control::Reset();
    control::RecordCalls(false);
    CoUninitialize();
    EXPECT_EQ(0u, control::LiveObjects());
  }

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
  control::SetPullGate(true);
  control::ResetMeter();
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, 48000, 0, 0, nullptr));
  XAUDIO2_DEVICE_DETAILS details{};
  ASSERT_EQ(S_OK, xaudio2->GetDeviceDetails(0, &details));
  EXPECT_EQ(2u, details.OutputFormat.Format.nChannels);
  EXPECT_EQ(0u, control::MixedFrames()) << "nothing passes the gate unasked";
  ASSERT_TRUE(control::MixQuanta(3));
  const std::uint64_t quantum = control::MixedFrames() / 3;
  EXPECT_EQ(3 * quantum, control::MixedFrames());
  EXPECT_GT(quantum, 0u);
  ASSERT_TRUE(control::MixQuanta(2));
  EXPECT_EQ(5 * quantum, control::MixedFrames());
  EXPECT_EQ(0.0f, control::MixPeak()) << "no voice plays";
  EXPECT_GE(callback.passes.load(), 5);
  EXPECT_EQ(2u, control::LiveObjects());
  EXPECT_EQ(1u, control::RaiseCriticalError(XAUDIO2_E_DEVICE_INVALIDATED));
  EXPECT_EQ(XAUDIO2_E_DEVICE_INVALIDATED, callback.last.load());
  master->DestroyVoice();  // closes while the gate is still set
  xaudio2->UnregisterForCallbacks(&callback);
  xaudio2->StopEngine();
  EXPECT_EQ(0u, control::RaiseCriticalError(1));
  EXPECT_FALSE(control::MixQuanta(1)) << "no device mixes";
  EXPECT_EQ(0u, xaudio2->Release());
  EXPECT_EQ(
      "CoCreateInstance CLSID_XAudio2\nInitialize 0\nGetDeviceCount\nRegisterForCallbacks\n"
      "CreateMasteringVoice 0 48000 0 0\nGetDeviceDetails 0\nDestroyVoice mastering\nUnregisterForCallbacks\n"
      "StopEngine\nRelease\n",
      control::TakeCalls());
}

TEST_F(XAudio2StandIn, AForcedChannelCountIsTheDevicesAndTheMastersOwn) {
  control::ForceDeviceChannels(6);
  IXAudio2* xaudio2 = Create(CLSID_XAudio2_Debug);
  ASSERT_NE(nullptr, xaudio2);
  control::SetPullGate(true);
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(S_OK, xaudio2->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, 48000, 0, 0, nullptr));
  XAUDIO2_DEVICE_DETAILS details{};
  ASSERT_EQ(S_OK, xaudio2->GetDeviceDetails(0, &details));
  EXPECT_EQ(6u, details.OutputFormat.Format.nChannels);
  EXPECT_EQ(0x3Fu, details.OutputFormat.dwChannelMask);
  XAUDIO2_VOICE_DETAILS voice{};
  master->GetVoiceDetails(&voice);
  EXPECT_EQ(6u, voice.InputChannels);
  EXPECT_EQ(48000u, voice.InputSampleRate);
  EXPECT_TRUE(control::MixQuanta(2));  // six channels mixed and metered in place
  xaudio2->Release();  // the mastering voice goes with its engine
}

TEST_F(XAudio2StandIn, ScriptedFailures) {
  control::SetCreationFails(true);
  void* out = nullptr;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &out));
  control::SetCreationFails(false);
  EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, CLSID_XAudio2, &out));

  IXAudio2* xaudio2 = Create();
  ASSERT_NE(nullptr, xaudio2);
  EXPECT_EQ(XAUDIO2_E_INVALID_CALL, xaudio2->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR)) << "once only";
  control::SetDeviceDiscoveryFails(true);
  UINT32 count = 9;
  ASSERT_EQ(S_OK, xaudio2->GetDeviceCount(&count));
  EXPECT_EQ(0u, count);
  XAUDIO2_DEVICE_DETAILS details{};
  EXPECT_NE(S_OK, xaudio2->GetDeviceDetails(0, &details)) << "no device 0";
  control::SetDeviceDiscoveryFails(false);
  control::SetDeviceDetailsFails(true);
  EXPECT_NE(S_OK, xaudio2->GetDeviceDetails(0, &details));
  control::SetMasteringVoiceFails(true);
  IXAudio2MasteringVoice* master = nullptr;
  EXPECT_NE(S_OK, xaudio2->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, 48000, 0, 0, nullptr));
  EXPECT_EQ(nullptr, master);
  EXPECT_EQ(0u, xaudio2->Release());

  CoUninitialize();
  EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &out))
      << "each thread initialises COM first";
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

}  // namespace
