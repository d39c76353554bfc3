/*
 * Drives the Direct3D 9 device layer against a controllable Direct3D whose adapter, failures and
 * query results are scripted and whose calls and live objects are counted. The fixture shuts the
 * device down, resets the controls and installs recording hooks before a test, then checks for
 * leaked objects afterwards. Hooks, fake resources and reset callbacks append to one shared event
 * list, so a single comparison covers the order of work across them. Tests normally create a
 * device first, since creation empties both the event list and the call log; those that examine
 * creation itself call GRD_Create directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/grd/grd_convert.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "keel/core/time.h"
#include "platform/d3d9/d3d9control.h"

using namespace pd3d9;
using control::AdapterProfile;
using control::LoggedCall;

namespace {

// The address is just a recognisable number. PresentRectanglesAndGammaRampOnce expects 0x5150 as
// the last logged argument of Present, so the two must change together.
void* const kWindow = reinterpret_cast<void*>(0x5150);
void* const kOtherWindow = reinterpret_cast<void*>(0x6160);

std::vector<std::string> g_Events;
void* g_ActiveWindow = nullptr;

// Returns at once, so the lost-device and retry paths run without real delays and their waits can
// be checked as text.
void RecordSleep(u32 milliseconds) { g_Events.push_back("sleep " + std::to_string(milliseconds)); }
void* ActiveWindow() { return g_ActiveWindow; }
void RecordValidate(void* window) { g_Events.push_back(window == kWindow ? "validate" : "validate other"); }
// The user pointer must be a null-terminated string. The live count is sampled during the call,
// which shows what had already been released by the time the callback ran.
void Lost(void* user, u32 key) {
  g_Events.push_back("lost " + std::string(static_cast<const char*>(user)) + " " + std::to_string(key) + " live " +
                     std::to_string(control::LiveObjectCount()));
}
void Reset(void* user, u32 key) {
  g_Events.push_back("reset " + std::string(static_cast<const char*>(user)) + " " + std::to_string(key));
}

// A default-pool resource that records its release and restore, and how many stand-in
// objects were alive when it was released (the queries go first).
class FakeResource : public GRD_Resource {
 public:
  // Keeps the pointer without copying the text, so the name must outlive the object; the tests
  // pass string literals.
  explicit FakeResource(const char* name) : m_Name(name) {}
  void Restore() override { g_Events.push_back(std::string("restore ") + m_Name); }
  void ReleaseDeviceObject() override {
    g_Events.push_back(std::string("release ") + m_Name + " live " + std::to_string(control::LiveObjectCount()));
  }

 private:
  const char* m_Name;
};

// The fields are filled by position, so a reordered GRD_DeviceSettings would silently change what
// the tests ask for. The 1280 by 720 size is what the width and aspect ratio checks rely on.
GRD_DeviceSettings Settings(bool windowed, u32 presentMode = 1) {
  return {1280, 720, 16, 8, presentMode, 0, 0, windowed ? GRD_DeviceSettings::kWindowed : 0u, kWindow};
}

class GRDDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A device left over from before must be gone prior to the baseline count below, or its
    // objects would be counted as part of the baseline and hide a leak.
    GRD_Shutdown();
    control::ResetControls();
    g_Events.clear();
    g_ActiveWindow = kWindow;
    const GRD_PlatformHooks hooks = {RecordSleep, ActiveWindow, RecordValidate};
    GRD_SetPlatformHooks(&hooks);
    // Taken while no device exists. TearDown and several tests compare against this number to show
    // that nothing created in between is still alive.
    m_Baseline = control::LiveObjectCount();
  }
  void TearDown() override {
    // Shutdown comes first because the device's objects must be released before the count at the
    // end is compared.
    GRD_Shutdown();
    GRD_SetPlatformHooks(nullptr);
    control::ResetControls();
    EXPECT_EQ(control::LiveObjectCount(), m_Baseline) << "every stand-in object is released";
  }
  // Returns null when creation fails, so callers assert on the result before using it. A further
  // call replaces the current device, which makes a pointer from an earlier call stale.
  GRD_Device* Create(bool windowed = true, u32 presentMode = 1) {
    if (GRD_Create(Settings(windowed, presentMode)) != 1) return nullptr;
    // Drops what creation itself logged, including its own Present, so that a test's call counts
    // start from zero.
    control::ClearCallLog();
    g_Events.clear();
    return GRD_GetDevice();
  }
  size_t m_Baseline = 0;
};

TEST(GRDConvert, EngineCodesToDirect3D) {
  // Codes 23, 31 and 32 depend on the current device. With the Nvidia adapter, for example, code
  // 23 gives INTZ instead of the D24S8 expected below.
  GRD_Shutdown();
  const struct {
    u32 code;
    u32 format;
  } formats[] = {{0, D3DFMT_A8R8G8B8}, {7, D3DFMT_D16},          {12, D3DFMT_D16},  {8, D3DFMT_D24S8},
                 {13, D3DFMT_D24S8},   {15, D3DFMT_A2R10G10B10}, {28, D3DFMT_A2R10G10B10},
                 {29, D3DFMT_A2R10G10B10}, {16, D3DFMT_X8R8G8B8}, {22, D3DFMT_NULL}, {34, D3DFMT_G16R16},
                 {35, D3DFMT_UNKNOWN}, {36, D3DFMT_UNKNOWN},     {99, D3DFMT_UNKNOWN},
                 // before a device exists: the defaults the device starts its choice from
                 {23, D3DFMT_D24S8}, {31, D3DFMT_DXT1}, {32, D3DFMT_DXT5}};
  for (const auto& row : formats) EXPECT_EQ(GRD_ToD3DFormat(row.code), row.format) << "code " << row.code;

  EXPECT_EQ(GRD_ToD3DDeclType(0), D3DDECLTYPE_UNUSED);
  EXPECT_EQ(GRD_ToD3DDeclType(1), D3DDECLTYPE_FLOAT1);
  EXPECT_EQ(GRD_ToD3DDeclType(6), D3DDECLTYPE_UBYTE4N);
  EXPECT_EQ(GRD_ToD3DDeclType(7), D3DDECLTYPE_UBYTE4);
  EXPECT_EQ(GRD_ToD3DDeclType(13), D3DDECLTYPE_FLOAT16_4);
  // Code 14 lies just past the last mapped code tried, 13, and falls back to UNUSED, the same
  // result as code 0.
  EXPECT_EQ(GRD_ToD3DDeclType(14), D3DDECLTYPE_UNUSED);

  EXPECT_EQ(GRD_ToD3DCmpFunc(0), D3DCMP_NEVER);
  EXPECT_EQ(GRD_ToD3DCmpFunc(2), D3DCMP_EQUAL);
  EXPECT_EQ(GRD_ToD3DCmpFunc(3), D3DCMP_LESSEQUAL);
  EXPECT_EQ(GRD_ToD3DCmpFunc(4), D3DCMP_GREATER);
  EXPECT_EQ(GRD_ToD3DCmpFunc(7), D3DCMP_ALWAYS);
  // The valid codes sit one below the Direct3D values: 0 gives NEVER (1) and 7 gives ALWAYS (8).
  // Code 9 has no such counterpart and falls back to LESSEQUAL.
  EXPECT_EQ(GRD_ToD3DCmpFunc(9), D3DCMP_LESSEQUAL);

  EXPECT_EQ(GRD_ToD3DPresentInterval(0), 0x80000000u);
  EXPECT_EQ(GRD_ToD3DPresentInterval(1), D3DPRESENT_INTERVAL_ONE);
  EXPECT_EQ(GRD_ToD3DPresentInterval(2), D3DPRESENT_INTERVAL_TWO);
  // An unknown mode becomes 0, which is D3DPRESENT_INTERVAL_DEFAULT.
  EXPECT_EQ(GRD_ToD3DPresentInterval(5), 0u);
}

// Mode 2 converts to INTERVAL_TWO, yet a windowed device must end up with IMMEDIATE, because
// Direct3D 9 does not accept the longer intervals in a window. The COPY swap effect goes with
// exactly one back buffer and is what permits Present to take rectangles; full screen uses FLIP
// with two.
TEST_F(GRDDevice, PresentParametersFollowWindowedAndPresentMode) {
  const struct {
    bool windowed;
    u32 presentMode;
    u32 interval;
    u32 backBuffers;
    D3DSWAPEFFECT swap;
  } rows[] = {{true, 2, D3DPRESENT_INTERVAL_IMMEDIATE, 1, D3DSWAPEFFECT_COPY},
              {true, 1, D3DPRESENT_INTERVAL_ONE, 1, D3DSWAPEFFECT_COPY},
              {false, 2, D3DPRESENT_INTERVAL_TWO, 2, D3DSWAPEFFECT_FLIP},
              {false, 7, D3DPRESENT_INTERVAL_DEFAULT, 2, D3DSWAPEFFECT_FLIP}};
  for (const auto& row : rows) {
    GRD_Device* device = Create(row.windowed, row.presentMode);
    ASSERT_NE(device, nullptr);
    const D3DPRESENT_PARAMETERS p = control::PresentParametersOf(device->GetD3DDevice());
    EXPECT_EQ(p.PresentationInterval, row.interval) << row.windowed << " " << row.presentMode;
    EXPECT_EQ(p.BackBufferCount, row.backBuffers);
    EXPECT_EQ(p.SwapEffect, row.swap);
    EXPECT_EQ(p.Windowed, row.windowed ? TRUE : FALSE);
    EXPECT_EQ(p.BackBufferWidth, 1280u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_FALSE(p.EnableAutoDepthStencil);
    EXPECT_FLOAT_EQ(device->GetAspectRatio(), 1280.0f / 720.0f);
    EXPECT_FLOAT_EQ(device->GetRefreshRate(), 60.0f);
    EXPECT_EQ(device->IsWindowed(), row.windowed);
  }
}

TEST_F(GRDDevice, CreationPublishesTextureMemoryAndPresentsOneFrame) {
  // Zeroed first so that the value checked below can only have come from the creation.
  TextureMemoryAvailable = 0;
  control::ClearCallLog();
  ASSERT_EQ(GRD_Create(Settings(true)), 1);
  EXPECT_TRUE(GRD_GetDevice()->IsReady());
  EXPECT_EQ(GRD_GetD3DDevice(), GRD_GetDevice()->GetD3DDevice());
  // 512 shifted left by 20 is 536870912, so the published figure is in bytes.
  EXPECT_EQ(TextureMemoryAvailable, 512u << 20);
  EXPECT_EQ(control::CallCount("CreateDevice"), 1u);
  const std::vector<LoggedCall> log = control::CallLog();
  // Finds the call by name because its position among the other creation calls is not fixed here.
  // The behaviour flags sit at index 2 of the logged arguments.
  for (const LoggedCall& call : log) {
    if (call.name == "CreateDevice") {
      EXPECT_EQ(call.args[2], D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED);
    }
  }
  EXPECT_EQ(control::CallCount("BeginScene"), 1u);
  EXPECT_EQ(control::CallCount("EndScene"), 1u);
  EXPECT_EQ(control::CallCount("Present"), 1u);
  EXPECT_EQ(GRD_GetDevice()->GetStateCacheResetCount(), 1u);
  // The frame presented during creation must close its scene, or the first real BeginScene would
  // start with the flag already set.
  EXPECT_EQ(GRD_GetDevice()->GetFlags() & GRD_Device::kFlagInScene, 0u);
}

TEST_F(GRDDevice, RemoteDesktopAdapterUsesTheExtendedInterface) {
  // The three spellings show that the match ignores case, and the last one that "rdpdd" is enough
  // without the rest of the description.
  for (const char* description : {"RDPDD Chained DD", "rdpdd chained dd", "RdPdD"}) {
    AdapterProfile profile = control::MakeAdapterProfile(control::BuiltInAdapter::RemoteDesktop);
    profile.description = description;
    control::SetAdapterProfile(profile);
    GRD_Device* device = Create();
    ASSERT_NE(device, nullptr) << description;
    EXPECT_TRUE(device->GetFeatures() & GRD_Device::kFeatureExtended);
    GRD_Shutdown();
  }
  // The totals at the end cover the two direct GRD_Create calls below, which leave the log in
  // place between them, unlike Create().
  control::ClearCallLog();
  // The same description without the extended export, and a plain adapter with it.
  AdapterProfile profile = control::MakeAdapterProfile(control::BuiltInAdapter::RemoteDesktop);
  profile.hasCreate9Ex = false;
  control::SetAdapterProfile(profile);
  ASSERT_EQ(GRD_Create(Settings(true)), 1);
  EXPECT_FALSE(GRD_GetDevice()->GetFeatures() & GRD_Device::kFeatureExtended);
  control::SetAdapterProfile(control::MakeAdapterProfile(control::BuiltInAdapter::Plain));
  ASSERT_EQ(GRD_Create(Settings(true)), 1);
  EXPECT_FALSE(GRD_GetDevice()->GetFeatures() & GRD_Device::kFeatureExtended);
  EXPECT_EQ(control::CallCount("CreateDeviceEx"), 0u);
  EXPECT_EQ(control::CallCount("CreateDevice"), 2u);
}

// The rows pin the edge of the accepted range: for vendor 0x1002, device 0x95FF has the feature
// and 0x9600 does not. The same device number 0x9400 under another vendor is refused, so both ids
// must match.
TEST_F(GRDDevice, Fetch4ByVendorAndDeviceFamily) {
  const struct {
    DWORD vendor;
    DWORD device;
    bool fetch4;
  } rows[] = {{0x1002, 0x9400, true},  {0x1002, 0x95FF, true}, {0x1002, 0x9600, false},
              {0x1002, 0x6658, false}, {0x10DE, 0x9400, false}};
  for (const auto& row : rows) {
    AdapterProfile profile = control::MakeAdapterProfile(control::BuiltInAdapter::Plain);
    profile.vendorId = row.vendor;
    profile.deviceId = row.device;
    control::SetAdapterProfile(profile);
    GRD_Device* device = Create();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ((device->GetFeatures() & GRD_Device::kFeatureFetch4) != 0, row.fetch4)
        << std::hex << row.vendor << " " << row.device;
  }
}

// The Amd9400 row keeps two decisions apart: it gets the readable INTZ depth format but not the
// hardware depth bits, so one must not be derived from the other.
TEST_F(GRDDevice, FormatChoiceFollowsTheVendorLists) {
  const struct {
    control::BuiltInAdapter adapter;
    D3DFORMAT readable;
    D3DFORMAT code31;
    D3DFORMAT code32;
    bool hardwareDepth;
  } rows[] = {
      {control::BuiltInAdapter::Plain, D3DFMT_D24S8, D3DFMT_DXT1, D3DFMT_DXT5, false},
      {control::BuiltInAdapter::Amd9400, D3DFMT_INTZ, D3DFMT_ATI1, D3DFMT_ATI2, false},
      {control::BuiltInAdapter::Amd6658, D3DFMT_INTZ, D3DFMT_ATI1, D3DFMT_ATI2, true},
      {control::BuiltInAdapter::Nvidia, D3DFMT_INTZ, D3DFMT_DXT1, D3DFMT_DXT5, true},
      {control::BuiltInAdapter::Intel, D3DFMT_INTZ, D3DFMT_DXT1, D3DFMT_DXT5, true},
  };
  for (const auto& row : rows) {
    control::SetAdapterProfile(control::MakeAdapterProfile(row.adapter));
    GRD_Device* device = Create();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetReadableDepthFormat(), row.readable) << static_cast<int>(row.adapter);
    // With a device present the conversion follows that device's choice. The Plain adapter happens
    // to end at the same three formats as the defaults used without a device.
    EXPECT_EQ(GRD_ToD3DFormat(23), row.readable);
    EXPECT_EQ(GRD_ToD3DFormat(31), row.code31);
    EXPECT_EQ(GRD_ToD3DFormat(32), row.code32);
    EXPECT_EQ(device->IsFeatureBit1(), row.hardwareDepth ? 1u : 0u);
    EXPECT_EQ(device->IsFeatureBit2(), row.hardwareDepth ? 1u : 0u);
    EXPECT_EQ(device->GetShadowFilterMode(), row.hardwareDepth ? 4u : 1u);
    EXPECT_EQ(device->IsFeatureBit3(), 0u);
    EXPECT_EQ(device->CanAutoGenMipmaps(), 1u);
  }
  // The capability queries read the device's capabilities.
  control::SetAdapterProfile(control::MakeAdapterProfile(control::BuiltInAdapter::Intel));
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->SupportsIndependentTargetDepths());
  EXPECT_TRUE(device->SupportsVolumeTextures());
  EXPECT_TRUE(device->CheckTextureFormat(0, 0x1 | 0x2 | 0x4));
  EXPECT_TRUE(device->CheckTextureFormat(23, 0x8));
  EXPECT_TRUE(device->CheckTextureFormat(31, 0));  // DXT1 here: the adapter offers no ATI1
  EXPECT_TRUE(device->CheckCubeTextureFormat(11, 0x2));
  EXPECT_FALSE(device->CheckCubeTextureFormat(4, 0x4));  // R32F cannot blend
}

TEST_F(GRDDevice, FailedCreationLeavesNoDevice) {
  const HRESULT failures[] = {D3DERR_NOTAVAILABLE, D3DERR_OUTOFVIDEOMEMORY, D3DERR_INVALIDCALL, D3DERR_DEVICELOST,
                              D3DERR_DRIVERINTERNALERROR, E_FAIL};
  for (HRESULT failure : failures) {
    // One scripted failure is enough to make GRD_Create return 0, so creation does not retry,
    // whatever the error code.
    control::ScriptFailure("CreateDevice", failure);
    EXPECT_EQ(GRD_Create(Settings(true)), 0) << std::hex << failure;
    EXPECT_EQ(GRD_GetDevice(), nullptr);
    EXPECT_EQ(GRD_GetD3DDevice(), nullptr);
    EXPECT_EQ(control::LiveObjectCount(), m_Baseline);
  }
  AdapterProfile remote = control::MakeAdapterProfile(control::BuiltInAdapter::RemoteDesktop);
  control::SetAdapterProfile(remote);
  // A failed extended creation does not fall back to the ordinary interface. Such a fallback would
  // raise the CreateDevice total checked below above six.
  control::ScriptFailure("CreateDeviceEx", D3DERR_DRIVERINTERNALERROR);
  EXPECT_EQ(GRD_Create(Settings(true)), 0);
  control::ScriptFailure("Direct3DCreate9Ex", D3DERR_NOTAVAILABLE);
  EXPECT_EQ(GRD_Create(Settings(true)), 0);
  control::SetAdapterProfile(control::MakeAdapterProfile(control::BuiltInAdapter::NoHardware));
  EXPECT_EQ(GRD_Create(Settings(true)), 0);
  EXPECT_EQ(GRD_GetDevice(), nullptr);
  EXPECT_EQ(control::LiveObjectCount(), m_Baseline);
  EXPECT_EQ(control::CallCount("CreateDevice"), 6u) << "no hardware stops at the capabilities";
}

TEST_F(GRDDevice, LostDeviceSkipsFramesThenResetsEverything) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  // The device's own default-pool objects (the secondary target) come first.
  const u32 own = device->GetRegisteredResourceCount();
  FakeResource texture("texture");
  FakeResource buffer("buffer");
  device->RegisterResource(&texture, true);
  device->RegisterResource(&buffer, true);
  // Registering the same resource again adds nothing, hence own + 2 and not own + 3.
  device->RegisterResource(&texture, true);
  EXPECT_EQ(device->GetRegisteredResourceCount(), own + 2);
  static char user[] = "user";
  device->RegisterResetCallbacks(Lost, Reset, user, 7);
  device->RegisterResetCallbacks(Lost, Reset, user, 7);
  EXPECT_EQ(device->GetResetCallbackCount(), 1u) << "an identical entry is kept once";
  // The first allocation creates a batch of 50 queries and hands out the highest slot, 49. Those
  // 50 objects are therefore part of the live count taken next.
  ASSERT_EQ(device->AllocQuery(), 49);
  const size_t live = control::LiveObjectCount();
  const u32 resets = device->GetStateCacheResetCount();

  // The first two checks report a device that cannot be reset yet, so the frame is skipped with a
  // 500 ms sleep and a 0 result. The third reports that a reset is possible and starts the
  // release, reset and restore sequence.
  control::ScriptCooperativeLevels({D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET});
  // Two failures of different kinds: the first is retried, the second ends the retries. That gives
  // exactly two Reset calls.
  control::ScriptFailure("Reset", D3DERR_NOTAVAILABLE);
  control::ScriptFailure("Reset", D3DERR_DRIVERINTERNALERROR);
  EXPECT_EQ(device->TestAndReset(false), 0);
  EXPECT_EQ(device->TestAndReset(false), 0);
  EXPECT_EQ(device->TestAndReset(false), 1);
  // Suppose live is 60 and own is 1. With the queries and the device's own object gone, the
  // resources see 60 - 50 - 1 = 9, and the callback sees 8 because the event query has gone too.
  // The sums need each of the device's own resources to account for one live object.
  const std::vector<std::string> expected = {
      "sleep 500", "sleep 500",
      // the 50 queries go first, then the resources, then the event query
      "release texture live " + std::to_string(live - 50 - own),
      "release buffer live " + std::to_string(live - 50 - own), "lost user 7 live " + std::to_string(live - 51 - own),
      // retried one second apart, stopped by the driver's internal error
      "sleep 1000", "sleep 1000", "restore texture", "restore buffer", "reset user 7"};
  EXPECT_EQ(g_Events, expected);
  EXPECT_EQ(control::CallCount("Reset"), 2u);
  EXPECT_EQ(control::LiveObjectCount(), live) << "queries and event query are back";
  EXPECT_EQ(device->GetQueryCount(), 50u);
  // However many Reset attempts were made, the state cache is reset once for the whole recovery.
  EXPECT_EQ(device->GetStateCacheResetCount(), resets + 1);

  // Removing a resource leaves the other registered.
  device->RegisterResource(&texture, false);
  EXPECT_EQ(device->GetRegisteredResourceCount(), own + 1);
}

TEST_F(GRDDevice, ForcedResetOnAHealthyDeviceAndStopsThatRetryingCannotCure) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  FakeResource texture("texture");
  device->RegisterResource(&texture, true);
  // Without the force flag a healthy device is left alone: no release, no sleep and a result of 1.
  EXPECT_EQ(device->TestAndReset(false), 1);
  EXPECT_TRUE(g_Events.empty());
  EXPECT_EQ(device->TestAndReset(true), 1);
  EXPECT_EQ(control::CallCount("Reset"), 1u);
  ASSERT_EQ(g_Events.size(), 3u);
  EXPECT_EQ(g_Events[2], "restore texture");

  // A default-pool texture nobody released: the reset is refused and not retried.
  IDirect3DTexture9* leftOver = nullptr;
  // Direct3D 9 refuses Reset while a default-pool resource is still alive. This texture is created
  // directly on the Direct3D device and not registered, so the release pass cannot free it.
  ASSERT_EQ(device->GetD3DDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &leftOver, nullptr),
            D3D_OK);
  control::ClearCallLog();
  EXPECT_EQ(device->TestAndReset(true), 1);
  EXPECT_EQ(control::CallCount("Reset"), 1u);
  leftOver->Release();
  // No force flag is needed here: the refused reset left the device waiting for one, so the Reset
  // count goes from 1 to 2.
  EXPECT_EQ(device->TestAndReset(false), 1) << "the next frame tries again";
  EXPECT_EQ(control::CallCount("Reset"), 2u);
  control::ClearCallLog();
  // Running out of video memory also ends the attempts after one Reset, unlike D3DERR_NOTAVAILABLE
  // in the test above.
  control::ScriptFailure("Reset", D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(device->TestAndReset(true), 1);
  EXPECT_EQ(control::CallCount("Reset"), 1u);
  // The device lives on until TearDown, longer than this local, so its entry is taken out first.
  device->RegisterResource(&texture, false);
}

TEST_F(GRDDevice, FullScreenDeviceWaitsWhileAnotherWindowIsActive) {
  GRD_Device* device = Create(false, 2);
  ASSERT_NE(device, nullptr);
  g_ActiveWindow = kOtherWindow;
  // The active window is checked before anything else: even a forced reset returns 0 after one
  // sleep, without asking Direct3D for the cooperative level.
  EXPECT_EQ(device->TestAndReset(true), 0);
  EXPECT_EQ(g_Events, std::vector<std::string>{"sleep 500"});
  EXPECT_EQ(control::CallCount("TestCooperativeLevel"), 0u);
  g_ActiveWindow = kWindow;
  EXPECT_EQ(device->TestAndReset(false), 1);
}

TEST_F(GRDDevice, PresentRectanglesAndGammaRampOnce) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  device->SetDisplaySize(800, 600);
  EXPECT_FLOAT_EQ(device->GetAspectRatio(), 800.0f / 600.0f);
  // Only stores the value. The log below holds two entries, Present and then SetGammaRamp, so
  // neither setter called Direct3D and the ramp goes out after the next Present.
  device->SetGamma(2.2f);
  device->Present();
  const std::vector<LoggedCall> log = control::CallLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "Present");
  // Four numbers for the source rectangle, four for the destination, then the window. Both
  // rectangles follow the 800 by 600 display size and not the 1280 by 720 back buffer.
  const std::vector<std::int64_t> rectangles = {0, 0, 800, 600, 0, 0, 800, 600, 0x5150};
  EXPECT_EQ(log[0].args, rectangles);
  EXPECT_EQ(log[1].name, "SetGammaRamp");
  EXPECT_EQ(log[1].args, (std::vector<std::int64_t>{0, D3DSGR_CALIBRATE}));
  EXPECT_EQ(g_Events, std::vector<std::string>{"validate"});
  const std::vector<WORD> ramp = control::GammaRampOf(device->GetD3DDevice());
  ASSERT_EQ(ramp.size(), 768u);
  for (u32 table = 0; table < 3; ++table) {
    // An entry is 65535 * (i / 255)^(1 / 2.2). For i = 128 that is about 47908.67, stored as
    // 47908, so the fraction is cut off and not rounded. The three colour tables of 256 entries
    // lie one after the other.
    EXPECT_EQ(ramp[table * 256 + 128], 47908u);
    EXPECT_EQ(ramp[table * 256 + 0], 0u);
    EXPECT_EQ(ramp[table * 256 + 255], 65535u);
  }
  EXPECT_FLOAT_EQ(device->GetGammaApplied(), 2.2f);
  // Presents a second time, but the ramp was already applied and must not be sent again.
  device->EndFrame();
  EXPECT_EQ(control::CallCount("SetGammaRamp"), 1u);
  EXPECT_EQ(control::CallCount("Present"), 2u);

  // Full screen: no rectangles, no validation.
  GRD_Device* full = Create(false, 1);
  ASSERT_NE(full, nullptr);
  full->Present();
  const std::vector<LoggedCall> fullLog = control::CallLog();
  ASSERT_EQ(fullLog.size(), 1u);
  // The log shows an absent rectangle as four times -1 and an absent window as 0. The FLIP swap
  // effect used in full screen requires null rectangles.
  EXPECT_EQ(fullLog[0].args, (std::vector<std::int64_t>{-1, -1, -1, -1, -1, -1, -1, -1, 0}));
  EXPECT_TRUE(g_Events.empty());
}

TEST_F(GRDDevice, ScenesSetAndClearTheSceneFlag) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_TRUE(device->GetFlags() & GRD_Device::kFlagInScene);
  EXPECT_EQ(device->EndScene(), D3D_OK);
  EXPECT_FALSE(device->GetFlags() & GRD_Device::kFlagInScene);
  // Ending a scene that was not begun passes back the Direct3D error.
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
}

TEST_F(GRDDevice, ShutdownReleasesEverythingAndIsHarmlessTwice) {
  GRD_Shutdown();
  // Added after the shutdown above, because shutdown empties the define tables. The pair 0 and
  // 0x80000 is the mask looked up again below.
  ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetVertexGlobalDefines(), "USE_COMPRESSED_POS", 0, 0x80000));
  ASSERT_NE(Create(), nullptr);
  GRD_Device* device = Create();  // a second creation replaces the device, the define tables stay
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_COMPRESSED_POS"), GRD_DefineMask(0, 0x80000));
  // Brings a batch of queries to life so that the shutdown has more to release than the bare
  // device.
  ASSERT_GE(device->AllocQuery(), 0);
  EXPECT_GT(control::LiveObjectCount(), m_Baseline);
  GRD_Shutdown();
  EXPECT_EQ(GRD_GetDevice(), nullptr);
  EXPECT_EQ(GRD_GetD3DDevice(), nullptr);
  EXPECT_EQ(control::LiveObjectCount(), m_Baseline);
  EXPECT_EQ(GRD_GetVertexGlobalDefines().count, 0u) << "shutdown frees the define tables";
  EXPECT_TRUE(GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_COMPRESSED_POS").IsEmpty());
  GRD_Shutdown();
}

TEST_F(GRDDevice, QueryPoolGrowsInBatchesUpToItsLimit) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->AllocQuery(), 49);
  EXPECT_EQ(device->GetQueryCount(), 50u);
  EXPECT_EQ(control::CallCount("CreateQuery"), 50u);
  // Starts at 1 for the slot already taken above. The loop ends at the first negative result,
  // which means the pool has reached its limit.
  u32 handedOut = 1;
  while (device->AllocQuery() >= 0) ++handedOut;
  EXPECT_EQ(handedOut, GRD_Device::kMaxQueries);
  EXPECT_EQ(device->GetQueryCount(), GRD_Device::kMaxQueries);
  EXPECT_EQ(device->AllocQuery(), -1);
  device->RecycleQueries();
  // Recycling makes the slots available again without creating new queries, and allocation starts
  // over from the top.
  EXPECT_EQ(device->AllocQuery(), static_cast<s32>(GRD_Device::kMaxQueries - 1)) << "the highest slot comes first";
}

TEST_F(GRDDevice, QueryBatchStopsAtTheFirstFailedCreation) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  // Lets ten creations succeed and fails the eleventh. The batch keeps slots 0 to 9, so the first
  // one handed out is 9.
  control::ScriptFailure("CreateQuery", D3DERR_OUTOFVIDEOMEMORY, 1, 10);
  EXPECT_EQ(device->AllocQuery(), 9);
  EXPECT_EQ(device->GetQueryCount(), 10u);
  // Enough failures to stop the pool from growing, so the nine remaining slots are handed out
  // downwards and then allocation gives -1.
  control::ScriptFailure("CreateQuery", D3DERR_OUTOFVIDEOMEMORY, 100);
  for (s32 slot = 8; slot >= 0; --slot) EXPECT_EQ(device->AllocQuery(), slot);
  EXPECT_EQ(device->AllocQuery(), -1);
}

TEST_F(GRDDevice, QueryResultsAreReadOnceAndCached) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  // Slot -1 is what a failed AllocQuery returns, and it reads as the largest count. Other slots
  // without a query, such as -7 or 5000 below, read as -1, the same answer as a result that is not
  // ready.
  EXPECT_EQ(device->GetQueryResult(-1, false), 0x7FFFFFFF);
  EXPECT_EQ(device->GetQueryResult(0, false), -1) << "no query created yet";

  control::SetOcclusionResult(1234);
  const s32 slot = device->AllocQuery();
  device->IssueQueryBegin(slot);
  device->IssueQueryEnd(slot);
  control::ClearCallLog();
  EXPECT_EQ(device->GetQueryResult(slot, false), 1234);
  EXPECT_EQ(device->GetQueryResult(slot, true), 1234);
  EXPECT_EQ(control::CallCount("GetData"), 1u) << "a slot read twice asks once";
  // Both low bits are set once a result has been read; a query that has merely begun has the state
  // 1, as the end of this test shows.
  EXPECT_EQ(device->GetQueryState(slot) & 0x3, 0x3u);

  // Not ready yet, then an error.
  control::SetOcclusionResult(5, 1);
  const s32 pending = device->AllocQuery();
  device->IssueQueryBegin(pending);
  device->IssueQueryEnd(pending);
  EXPECT_EQ(device->GetQueryResult(pending, false), -1);
  control::ScriptFailure("GetData", D3DERR_DEVICELOST);
  // An error reads as the largest count but is not cached: the next call asks again and gets the
  // real 5.
  EXPECT_EQ(device->GetQueryResult(pending, true), 0x7FFFFFFF);
  EXPECT_EQ(device->GetQueryResult(pending, true), 5);
  EXPECT_EQ(device->GetQueryResult(5000, false), -1);
  EXPECT_EQ(device->GetQueryResult(-7, false), -1);

  // A count beyond the state bits is kept as their largest value, not wrapped.
  control::SetOcclusionResult(0x1000005);
  const s32 big = device->AllocQuery();
  device->IssueQueryBegin(big);
  device->IssueQueryEnd(big);
  EXPECT_EQ(device->GetQueryResult(big, false), 0x1000005);
  EXPECT_EQ(device->GetQueryResult(big, false), 0x7FFFFF);
  // Beginning again drops the cached result.
  device->IssueQueryBegin(big);
  EXPECT_EQ(device->GetQueryState(big), 1u);
}

TEST_F(GRDDevice, RecyclingWaitsOnlyForEndedUnreadQueries) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  // Four slots cover the cases: ended but unread, ended and read, begun but not ended, and unused.
  control::SetOcclusionResult(10, 3);
  const s32 unread = device->AllocQuery();
  const s32 read = device->AllocQuery();
  const s32 neverEnded = device->AllocQuery();
  const s32 idle = device->AllocQuery();
  for (s32 slot : {unread, read}) {
    device->IssueQueryBegin(slot);
    device->IssueQueryEnd(slot);
  }
  device->IssueQueryBegin(neverEnded);
  // The queries issued above keep their three "not yet" answers; the four GetData calls counted
  // below depend on that.
  control::SetOcclusionResult(10, 0);
  (void)idle;
  // The read one: ask until it answers.
  while (device->GetQueryResult(read, true) < 0) {
  }
  control::ClearCallLog();
  device->RecycleQueries();
  const std::vector<LoggedCall> log = control::CallLog();
  ASSERT_EQ(log.size(), 4u) << "three 'not yet' answers and the result, for the unread query only";
  for (const LoggedCall& call : log) {
    EXPECT_EQ(call.name, "GetData");
    // Without the flush flag the commands might still sit in the runtime's buffer, and a loop
    // waiting for the answer could run on without end.
    EXPECT_EQ(call.args[1], D3DGETDATA_FLUSH);
  }
  for (s32 slot : {unread, read, neverEnded, idle}) EXPECT_EQ(device->GetQueryState(slot), 0u);
  // Back at the top of the existing batch of 50, so no new queries were needed.
  EXPECT_EQ(device->AllocQuery(), 49);
}

TEST_F(GRDDevice, GpuWaitIsTimedWithTheCounter) {
  // Static so that the lambda can use it without a capture. Each reading advances it by 500000,
  // which makes the measured time greater than zero however quickly the test runs.
  static u64 ticks = 0;
  Keel::SetTickSource([] { return ticks += 500000; });
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  // Until a wait has been measured, the getter reports the default.
  EXPECT_FLOAT_EQ(device->GetGpuWaitTime(), GRD_Device::kDefaultGpuWait);
  device->IssueGpuFence();
  const f32 seconds = device->MeasureGpuWait();
  Keel::SetTickSource(nullptr);
  EXPECT_GT(seconds, 0.0f);
  // The fence is issued by IssueGpuFence alone; measuring just polls it with GetData.
  EXPECT_EQ(control::CallCount("Issue"), 1u);
  EXPECT_GE(control::CallCount("GetData"), 1u);
}

TEST_F(GRDDevice, DisplayModesComeFromTheAdapter) {
  AdapterProfile profile = control::MakeAdapterProfile(control::BuiltInAdapter::Plain);
  // The entries rule out simpler choices. 1600 by 1600 has 2560000 pixels against 2073600 for 1920
  // by 1080 but loses, so area does not decide. 1920 by 1200 is taller but is a 16-bit mode and is
  // left out.
  profile.modes = {{1280, 720, 60, D3DFMT_X8R8G8B8}, {1920, 1080, 60, D3DFMT_X8R8G8B8},
                   {1600, 1600, 60, D3DFMT_X8R8G8B8}, {1920, 1200, 50, D3DFMT_R5G6B5},
                   {1920, 1080, 144, D3DFMT_X8R8G8B8}};
  control::SetAdapterProfile(profile);
  u32 width = 1;
  u32 height = 1;
  // No device exists in this test, so the adapter has to be asked through an object made for this
  // call.
  GRD_GetBestDisplayMode(&width, &height);  // through a temporary Direct3D object
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(height, 1080u);
  GRD_GetBestDisplayMode(nullptr, &height);
  ASSERT_EQ(GRD_GetDisplayModeCount(), 4u);
  GRD_DisplayMode mode;
  // Index 3 is the fifth entry above, since the 16-bit mode is skipped in the numbering as well as
  // in the count.
  ASSERT_TRUE(GRD_GetDisplayMode(3, &mode));
  EXPECT_EQ(mode.refreshRate, 144u);
  EXPECT_EQ(mode.bitsPerPixel, 32u);
  EXPECT_FALSE(GRD_GetDisplayMode(4, &mode));
  EXPECT_EQ(control::LiveObjectCount(), m_Baseline) << "the temporary object is released";

  // With no modes both outputs become 0 instead of keeping the 1920 by 1080 from the earlier call.
  profile.modes.clear();
  control::SetAdapterProfile(profile);
  GRD_GetBestDisplayMode(&width, &height);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
}

}  // namespace

#include "platform/d3d9/shaderblob.h"

namespace {

// Carries a texture pointer and flags into GenerateMipmaps. It releases nothing, so the test
// releases the texture itself.
class FakeTexture : public GRD_Resource {
 public:
  void Restore() override {}
  void ReleaseDeviceObject() override {}
};

TEST_F(GRDDevice, ShadersDeclarationsAndGeneratedMipmaps) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  // Aligned to 4 because the bytes are passed on as u32 shader tokens.
  alignas(4) u8 vertex[64];
  alignas(4) u8 pixel[64];
  const size_t vertexBytes = WriteShaderBlob(kVertexShader30, 0, "main", 4, vertex, sizeof vertex);
  ASSERT_GT(WriteShaderBlob(kPixelShader30, 0, "main", 4, pixel, sizeof pixel), 0u);
  u32 size = 0;
  IDirect3DVertexShader9* vs = device->CreateVertexShader(reinterpret_cast<const u32*>(vertex), &size);
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(size, vertexBytes);
  vs->Release();
  // A pixel shader blob handed to the vertex shader call must give null, not a shader of the wrong
  // kind.
  EXPECT_EQ(device->CreateVertexShader(reinterpret_cast<const u32*>(pixel), &size), nullptr);
  IDirect3DPixelShader9* ps = device->CreatePixelShader(reinterpret_cast<const u32*>(pixel), nullptr);
  ASSERT_NE(ps, nullptr);
  ps->Release();
  // The declaration call gets no element count, so the D3DDECL_END entry is what ends the list.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* declaration = device->CreateVertexDeclaration(elements);
  ASSERT_NE(declaration, nullptr);
  declaration->Release();
  EXPECT_EQ(device->CreateVertexDeclaration(nullptr), nullptr);

  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->GetD3DDevice()->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
  FakeTexture wrapped;
  // Stored as the base texture interface, which is the one that declares SetAutoGenFilterType and
  // GenerateMipSubLevels.
  wrapped.m_Object = static_cast<IDirect3DBaseTexture9*>(texture);
  control::ClearCallLog();
  EXPECT_EQ(device->GenerateMipmaps(&wrapped, true), 0) << "the texture did not ask for generated mips";
  // GenerateMipmaps requires this bit and returns 0 without it. The log below has just four calls,
  // so the refused attempt did not touch the texture.
  wrapped.m_Flags = 0x100;
  EXPECT_EQ(device->GenerateMipmaps(&wrapped, true), 1);
  EXPECT_EQ(device->GenerateMipmaps(&wrapped, false), 1);
  // The filter has to be set before the levels are generated: true selects 2, linear, and false
  // selects 1, point.
  EXPECT_EQ(control::CallLogText(),
            (std::vector<std::string>{"SetAutoGenFilterType(2)", "GenerateMipSubLevels()", "SetAutoGenFilterType(1)",
                                      "GenerateMipSubLevels()"}));
  texture->Release();
}

TEST_F(GRDDevice, StateBlockCopyNeutralAndRestore) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  device->SetStateBlockValue(3, 77);
  device->SetStateBlockValue(GRD_StateBlock::kStateCount, 1);  // out of range: ignored
  // A copy by value, so neutralising the device's block next does not change it.
  const GRD_StateBlock saved = device->GetStateBlock();
  // Null stands for the neutral block, in which the entry set to 77 reads 0 again.
  device->RestoreStateBlock(nullptr);
  EXPECT_EQ(device->GetStateBlock().states[3], 0u);
  device->RestoreStateBlock(&saved);
  EXPECT_EQ(device->GetStateBlock().states[3], 77u);
  // The two restores count as applies; setting single values does not.
  EXPECT_EQ(device->GetStateBlockApplyCount(), 2u);
  GRD_DisplayValues& values = device->GetDisplayValues();
  values.SetValueA(0.25f);
  EXPECT_EQ(values.GetValueA(), 0.25f);
  EXPECT_EQ(values.SetState(4), 1);
  EXPECT_EQ(values.GetState(), 4);
}

}  // namespace
