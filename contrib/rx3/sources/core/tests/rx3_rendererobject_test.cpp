/*
 * Tests the renderer object over a recording device: creation and teardown, viewport settings,
 * window preparation, scene and frame end, and texture reads and copies. The fixture creates the
 * graphics device before each test. The test then creates the renderer on it, either directly or
 * through Start, which also makes the display surface and empties the call log. Results are
 * checked through the renderer's getters, the logged device calls and pixels read back. The screen
 * layout, the renderer seams, the ambient option and the effect database are global state, so a
 * test that changes them relies on SetUp and TearDown to put them right for the next one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_envcubecache.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_mattemplatemanager.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

// A device over the recording stand-in (640 x 480, windowed) and the renderer on it,
// with core/utils.fx known to the effect database.
class RX3RendererObject : public ::testing::Test {
 protected:
  // The seams and client sizes are reset here because they are static and would otherwise carry
  // over from an earlier test. The effect database is registered before the device and the
  // renderer exist, so the renderer can find its copy technique when the display surface is made.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    GRD_EffectEntry* utils = GRD_AppendEffect(&m_Effects, "core/utils.fx");
    ASSERT_NE(utils, nullptr);
    // tech_Other goes in first so that tech_Copy gets index 1. A lookup that merely fell back to
    // the first technique would answer 0 and fail the creation test.
    GRD_AppendTechnique(utils, "tech_Other", "VS", "PS");
    GRD_AppendTechnique(utils, "tech_Copy", "CopyVS", "CopyPS");
    GRD_SetEffectDatabase(&m_Effects);
    RX3_GetRendererSeams() = {};
    s_ClientWidth = 640;
    s_ClientHeight = 480;
    ASSERT_EQ(GRD_Create(Settings()), 1);
  }
  // The renderer goes before the device it uses, and the database is detached before it is freed,
  // so nothing is left pointing at the fixture's member. Tests may already have destroyed the
  // renderer or shut the device down, so both calls must also work when there is nothing left to
  // release.
  void TearDown() override {
    RX3_DestroyRenderer();
    RX3_GetRendererSeams() = {};
    WhiteAmbientOption = 0;
    GRD_Shutdown();
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    control::ResetControls();
    GRD_SetPlatformHooks(nullptr);
  }
  // Fields are filled by position, so a change to the order of GRD_DeviceSettings must be followed
  // here. The window is just a made-up non-null address, so it must not be dereferenced.
  static GRD_DeviceSettings Settings(u32 msaa = 0) {
    return {640, 480, 16, 8, 1, msaa, 0, GRD_DeviceSettings::kWindowed, reinterpret_cast<void*>(0x5150)};
  }
  // Returns null if either step fails, so callers must assert the result before using it. Tests
  // that need the state before the display surface exists call RX3_CreateRenderer themselves.
  RX3_Renderer* Start() {
    RX3_Renderer* renderer = RX3_CreateRenderer();
    if (!renderer || RX3_CreateDisplaySurface(&m_Window, 0, 0) != 1) return nullptr;
    // Creation makes device calls of its own. Dropping them here lets a test count only what it
    // triggers.
    control::ClearCallLog();
    return renderer;
  }
  // The client size the window seam answers.
  static void UseClientSize() {
    // The lambda captures nothing and reads the static sizes at each call, so a test resizes the
    // window simply by assigning them, even after the seam is installed.
    RX3_GetRendererSeams().clientSize = [](void*, u32* w, u32* h) {
      *w = s_ClientWidth;
      *h = s_ClientHeight;
      return true;
    };
  }
  // Matches by prefix, so a name that begins a longer call name selects both. The texts are copies
  // and stay valid after the log is cleared.
  static std::vector<std::string> Calls(const char* name) {
    std::vector<std::string> out;
    for (const std::string& text : control::CallLogText())
      if (text.rfind(name, 0) == 0) out.push_back(text);
    return out;
  }
  // A 2D texture of the device with its own device texture (flags: GRD_kTex*).
  static void MakeTexture(RX3_Texture& texture, u32 flags, u32 width, u32 height, u32 code) {
    // The sizes are narrowed to 16 bits, so width and height must stay below 65536. The last
    // argument of the format word is the code under test: 0 for the 8-bit textures and 15 for the
    // ten-bit one.
    GRD_TextureDesc desc = {flags, static_cast<u16>(width), static_cast<u16>(height),
                            GRD_TexFormatWord(1, 1, 1, code), 0};
    texture.SetDeviceTexture(GRD_CreateTexture(&desc));
  }

  // Static because the captureless client size seam has no fixture pointer to reach them through.
  static u32 s_ClientWidth, s_ClientHeight;
  // Only the address matters: it serves as the window handle, and its value is not read.
  int m_Window = 0;
  GRD_EffectDatabase m_Effects = {};
};
u32 RX3RendererObject::s_ClientWidth = 0;
u32 RX3RendererObject::s_ClientHeight = 0;

TEST_F(RX3RendererObject, CreationRegistersTheSubManagersAndDestructionClearsEverything) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(RX3_Renderer::Get(), renderer);
  EXPECT_EQ(RX3_GetRendererMirror(), renderer);
  // A second creation hands back the existing renderer rather than building another.
  EXPECT_EQ(RX3_CreateRenderer(), renderer);
  // The records are held by reference, so the same table can be read again after destruction and
  // shows the cleared values. The shortcut pointers no longer refer to live managers by then and
  // are not used in the second loop.
  const struct {
    com::ClassRecord& record;
    const com::Interface* shortcut;
    const char* name;
  } records[] = {
      {RX3_VisibilityManager::s_ClassRecord, renderer->GetVisibilityManager(), "RX3_VisibilityManager_Interface"},
      {RX3_MatTemplateManager::s_ClassRecord, renderer->GetMatTemplateManager(), "RX3_MatTemplateManager_Interface"},
      {RX3_VisualManager::s_ClassRecord, renderer->GetVisualManager(), "RX3_VisualManager_Interface"},
  };
  for (const auto& r : records) {
    ASSERT_NE(r.record.singleton, nullptr) << r.name;
    EXPECT_EQ(r.record.singleton, r.shortcut) << r.name;
    EXPECT_STREQ(r.record.interfaceName, r.name);
  }
  EXPECT_EQ(renderer->GetBackgroundColor(), 0x00ffffffu);
  EXPECT_EQ(renderer->GetAmbientColor(), 0xff101010u);
  EXPECT_EQ(renderer->GetSecondAmbient(), 0xffffffffu);
  EXPECT_EQ(renderer->GetDefaultObjectFlags(), 0x014e4235u);
  EXPECT_FLOAT_EQ(renderer->GetFarLimit(), 100000.0f);
  // No command buffer is selected yet. The index becomes 0 once the display surface is made below.
  EXPECT_EQ(renderer->GetCommandBufferIndex(), -1);

  // The last argument is 1 here, while Start passes 0. With 1 the renderer reports itself as
  // threaded.
  ASSERT_EQ(RX3_CreateDisplaySurface(&m_Window, 0, 1), 1);
  EXPECT_EQ(RX3_TextureTable::GetCapacity(), 200u);
  EXPECT_TRUE(renderer->IsThreaded());
  EXPECT_EQ(renderer->GetCommandBufferIndex(), 0);
  EXPECT_EQ(renderer->GetWindowHandle(0), &m_Window);
  EXPECT_EQ(GRD_GetDevice()->GetResetCallbackCount(), 1u);  // a lost device refreshes the environment cubes
  EXPECT_NE(renderer->GetDisplayModeList(), nullptr);
  EXPECT_NE(renderer->GetDynamicBuffer().GetVertexBuffer(0), nullptr);
  // Both are indices into the fixture's database: core/utils.fx is its only effect, hence 0, and
  // tech_Copy is its second technique, hence 1.
  EXPECT_EQ(renderer->GetUtilsEffect(), 0);
  EXPECT_EQ(renderer->GetCopyTechnique(), 1);
  EXPECT_EQ(RX3_Screen->backBufferWidth, 640u);
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);

  std::vector<int> order;
  // Each callback gets the vector as its object and appends its own number, so the contents show
  // both that it ran and when. The unary plus turns the lambda into a plain function pointer.
  renderer->AddShutdownCallback(+[](void* o) { static_cast<std::vector<int>*>(o)->push_back(1); }, &order);
  renderer->AddShutdownCallback(+[](void* o) { static_cast<std::vector<int>*>(o)->push_back(2); }, &order);
  RX3_DestroyRenderer();
  // Shutdown callbacks run in the order they were added, not in reverse.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(RX3_Renderer::Get(), nullptr);
  EXPECT_EQ(RX3_GetRendererMirror(), nullptr);
  for (const auto& r : records) {
    EXPECT_EQ(r.record.singleton, nullptr);
    EXPECT_EQ(r.record.interfaceName, nullptr);
  }
  // The renderer took the device: the graphics layer went with it, and nothing of the
  // stand-in is left.
  EXPECT_EQ(GRD_GetDevice(), nullptr);
  // Counts device objects still alive, so a texture, buffer or shader that the renderer forgot to
  // release would show up here.
  EXPECT_EQ(control::LiveObjectCount(), 0u);
}

TEST_F(RX3RendererObject, AnUnusableDeviceFailsTheDisplaySurface) {
  // The flag has to be set before the display surface is made, since that is the step that rejects
  // the device. Creating the renderer itself still succeeds.
  GRD_GetDevice()->SetFlags(GRD_Device::kFlagNoHardware, 0);
  ASSERT_NE(RX3_CreateRenderer(), nullptr);
  EXPECT_EQ(RX3_CreateDisplaySurface(&m_Window, 0, 1), 0);
  // After the failure the renderer exists but holds no device.
  EXPECT_EQ(RX3_Renderer::Get()->GetDevice(), nullptr);
}

TEST_F(RX3RendererObject, DefaultMaterialsAmbientAndResizePairs) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  RX3_MaterialSet* set = renderer->GetDefaultMaterialSet();
  ASSERT_NE(set, nullptr);
  // The set is made once and kept, so a second request returns the same pointer.
  EXPECT_EQ(renderer->GetDefaultMaterialSet(), set);
  EXPECT_EQ(set->GetMaterialCount(), 1u);
  EXPECT_FLOAT_EQ(set->m_Opacity, 1.0f);
  EXPECT_NE(set->GetCombinedFlags(), RX3_MaterialSet::kNoFlags) << "the set's flags are computed";
  ASSERT_NE(set->GetMaterial(0)->GetTemplate(), nullptr);
  EXPECT_STREQ(set->GetMaterial(0)->GetTemplate()->GetKindTable()->className, "RX3_material_BasicOpaque");
  // The default material does not own a private template: it uses entry 0 of the template manager.
  EXPECT_EQ(set->GetMaterial(0)->GetTemplate(), renderer->GetMatTemplateManager()->GetTemplate(0));

  renderer->SetAmbientColor(0x12345678);
  EXPECT_EQ(renderer->GetAmbientColor(), 0x12345678u);
  // Setting the ambient colour writes the second ambient too, replacing its initial 0xffffffff.
  EXPECT_EQ(renderer->GetSecondAmbient(), 0x12345678u);
  WhiteAmbientOption = 1;
  // With the option on, the requested colour is ignored altogether, including black and a colour
  // with zero alpha. Both ambients become 0xffafafaf.
  for (u32 colour : {0u, 0xff000000u, 0x12345678u}) {
    renderer->SetAmbientColor(colour);
    EXPECT_EQ(renderer->GetAmbientColor(), 0xffafafafu);
    EXPECT_EQ(renderer->GetSecondAmbient(), 0xffafafafu);
  }

  auto resize = +[](void*, u32, u32) {};
  auto other = +[](void*, u32, u32) {};
  int a = 0, b = 0;
  // A registration is identified by function and object together. Of these four calls the second
  // repeats the first and is dropped, while a new object or a new function makes a separate entry,
  // which leaves three.
  renderer->AddResizeCallback(resize, &a);
  renderer->AddResizeCallback(resize, &a);
  renderer->AddResizeCallback(resize, &b);
  renderer->AddResizeCallback(other, &a);
  EXPECT_EQ(renderer->GetResizeCallbackCount(), 3u);
  renderer->RemoveResizeCallback(resize, &a);
  // The pair is already gone, so the second removal changes nothing: 3 - 1 = 2.
  renderer->RemoveResizeCallback(resize, &a);
  EXPECT_EQ(renderer->GetResizeCallbackCount(), 2u);
  // Past the first eight pairs the list grows.
  std::vector<int> objects(20);
  // The vector has its full size from the start, so every element has a distinct address that
  // stays put. Twenty new pairs on top of the two remaining give 22.
  for (int& o : objects) renderer->AddResizeCallback(resize, &o);
  EXPECT_EQ(renderer->GetResizeCallbackCount(), 22u);
}

TEST_F(RX3RendererObject, AppliedSettingsTakeTheFogRecordAndTheWhiteAmbientOption) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  RX3_RenderParams block;
  block.ambientColor = 0xFF102030u;
  // Entry 4 of the distances is the one that becomes the far limit, as checked below.
  block.distances.values[4] = 5000.0f;
  block.fog.flags = RX3_FogParams::kFogOn;
  block.fog.density = 0.0f;
  block.fog.color = 0xFF123456u;
  renderer->ApplyRenderParams(block);
  EXPECT_TRUE(renderer->IsFogOn());
  EXPECT_EQ(renderer->GetFog().color, 0xFF123456u);
  EXPECT_EQ(renderer->GetFarLimit(), 5000.0f);
  // The whole register is kept in a variable so that the second half of the test can compare
  // against it.
  auto fog = control::VertexConstantOf(GRD_GetD3DDevice(), 101);
  // The first component is -(density * 0.001 / ln 2). With 0.01 this is -(0.00001 / 0.693147),
  // about -0.0000144, so a density of zero still gives a non-zero factor.
  EXPECT_FLOAT_EQ(fog[0], -(0.01f * 0.001f / std::log(2.0f))) << "density 0 counts as 0.01";
  EXPECT_EQ(fog[1], 1.0f);
  EXPECT_EQ(fog[2], 0.0f);
  EXPECT_EQ(fog[3], 0.0f);

  // Off: the switch goes, the constant stays.
  block.fog.flags = RX3_FogParams::kSmogOn;
  // A density far from the first one makes a stray write visible: had the constant been uploaded
  // with fog off, it would differ from the saved value.
  block.fog.density = 50.0f;
  WhiteAmbientOption = 1;
  renderer->ApplyRenderParams(block);
  EXPECT_FALSE(renderer->IsFogOn());
  EXPECT_EQ(control::VertexConstantOf(GRD_GetD3DDevice(), 101), fog);
  // The option also wins over the ambient colour in the block, which is still 0xFF102030.
  EXPECT_EQ(renderer->GetAmbientColor(), 0xFFAFAFAFu);
}

TEST_F(RX3RendererObject, SettingsBlocksAndTheMainViewportByFractions) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  RX3_RenderParams block;
  block.backgroundColor = 0x00102030u;
  block.ambientColor = 0xff405060u;
  block.fog.density = 7.0f;
  renderer->SetRenderParams(2, block);
  renderer->SetRenderParams(4, block);  // no such viewport: ignored
  // Compares every byte, so the block must be stored whole. The neighbouring record for viewport 0
  // keeps its zero background.
  EXPECT_EQ(std::memcmp(renderer->GetViewportParams(2), &block, sizeof block), 0);
  EXPECT_EQ(renderer->GetViewportParams(0)->backgroundColor, 0u);
  EXPECT_EQ(renderer->GetCurrentViewportRecord(), renderer->GetViewportParams(0));  // no view is rendered
  renderer->ApplyRenderParams(block);
  EXPECT_EQ(renderer->GetBackgroundColor(), 0x00102030u);
  EXPECT_EQ(renderer->GetAmbientColor(), 0xff405060u);

  // No display surface is made in this test, so the back buffer size that the fractions are
  // applied to has to be filled in by hand.
  RX3_Screen->backBufferWidth = 640;
  RX3_Screen->backBufferHeight = 480;
  RX3_Renderer::SetMainViewportFractions(0.25f, 0.1f, 0.5f, 0.5f);
  // A reference, so the checks after the second call see the updated viewport.
  const RX3_Viewport& main = RX3_Screen->mainViewport;
  // 640 * 0.25 = 160 and 640 * 0.5 = 320. Vertically the height is 480 * 0.5 = 240 and the bottom
  // margin 480 * 0.1 = 48, so the top lies at 192.
  EXPECT_EQ(main.left, 160);
  EXPECT_EQ(main.width, 320);
  EXPECT_EQ(main.height, 240);
  EXPECT_EQ(main.top, 480 - 240 - 48);  // the bottom fraction counts from the lower edge
  // Rounding that overshoots the area takes one pixel off.
  RX3_Screen->backBufferWidth = 641;
  RX3_Screen->backBufferHeight = 481;
  RX3_Renderer::SetMainViewportFractions(0.5f, 0.5f, 0.5f, 0.5f);
  // 641 * 0.5 = 320.5 rounds to 321 for both left and width, but 321 + 321 = 642 is one more than
  // 641, so the width drops to 320. Vertically 240.5 rounds to 241 twice, 482 against 481, so the
  // height becomes 240 and the top 481 - 240 - 241 = 0. Without the correction the top would be
  // -1.
  EXPECT_EQ(main.left, 321);
  EXPECT_EQ(main.width, 320);
  EXPECT_EQ(main.height, 240);
  EXPECT_EQ(main.top, 0);
}

TEST_F(RX3RendererObject, PrepareWindowSkipsEmptyOrDestroyedWindowsAndFollowsSizeChanges) {
  // The seam has to be in place before the first PrepareWindow, which asks it for the client size.
  UseClientSize();
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  struct Resized {
    u32 calls = 0, width = 0, height = 0;
  } resized;
  renderer->AddResizeCallback(
      +[](void* o, u32 w, u32 h) {
        auto* r = static_cast<Resized*>(o);
        ++r->calls;
        r->width = w;
        r->height = h;
      },
      &resized);

  // Minimised: skipped, and no target reaches the device.
  s_ClientWidth = 0;
  s_ClientHeight = 0;
  // A return of 0 tells the caller to leave this window out of the frame, while 1 means it is
  // ready to be drawn.
  EXPECT_EQ(renderer->PrepareWindow(0), 0);
  EXPECT_TRUE(Calls("SetRenderTarget").empty());
  EXPECT_TRUE(Calls("CreateTexture").empty());
  EXPECT_EQ(resized.calls, 0u);

  // The same size: nothing is released or made.
  s_ClientWidth = 640;
  s_ClientHeight = 480;
  control::ClearCallLog();
  EXPECT_EQ(renderer->PrepareWindow(0), 1);
  EXPECT_EQ(resized.calls, 0u);
  EXPECT_TRUE(Calls("SetTexture").empty());
  EXPECT_TRUE(Calls("CreateTexture").empty());
  EXPECT_EQ(renderer->GetBackBufferColor()->GetWidth(), 640u);
  // The window's record holds the client size all the same.
  EXPECT_EQ(renderer->GetWindowRecord(0).width, 640u);
  EXPECT_EQ(renderer->GetWindowRecord(0).height, 480u);

  // A new size: stages unbound, layout and device sized, environment cubes marked for
  // refresh, callbacks told.
  ASSERT_NE(renderer->GetEnvCubeCache(), nullptr);
  // Cleared by hand so that the value 1 found after the resize can only come from the resize.
  renderer->GetEnvCubeCache()->GetSlot(0).dirty = 0;
  s_ClientWidth = 320;
  s_ClientHeight = 200;
  control::ClearCallLog();
  EXPECT_EQ(renderer->PrepareWindow(0), 1);
  // One call for each of the 16 stages. The size-dependent targets are replaced during a resize,
  // and a stage that still held one would keep a reference to it.
  EXPECT_EQ(Calls("SetTexture").size(), 16u);
  EXPECT_EQ(RX3_Screen->backBufferWidth, 320u);
  EXPECT_EQ(RX3_Screen->mainViewport.width, 320);
  EXPECT_EQ(RX3_Screen->mainViewport.height, 200);
  EXPECT_EQ(GRD_GetDevice()->GetDisplayWidth(), 320u);
  // The unchanged size above did not count, so this is the first notification, and it carries the
  // new client size.
  EXPECT_EQ(resized.calls, 1u);
  EXPECT_EQ(resized.width, 320u);
  EXPECT_EQ(resized.height, 200u);
  EXPECT_EQ(renderer->GetWindowRecord(0).width, 320u);
  EXPECT_EQ(renderer->GetEnvCubeCache()->GetSlot(0).dirty, 1u);
  ASSERT_NE(renderer->GetBackBufferColor(), nullptr);
  // The targets are fetched again after the resize, since pointers taken before it may no longer
  // be the current ones.
  EXPECT_EQ(renderer->GetBackBufferColor()->GetWidth(), 320u);
  EXPECT_EQ(renderer->GetBackBufferDepth()->GetHeight(), 200u);
  // Larger than the back buffer: the device is reset at the new size.
  s_ClientWidth = 800;
  s_ClientHeight = 600;
  control::ClearCallLog();
  EXPECT_EQ(renderer->PrepareWindow(0), 1);
  // Only growth past the back buffer needs this. The new size must also reach the present
  // parameters, or the device would come back at its old size.
  EXPECT_EQ(Calls("Reset").size(), 1u);
  EXPECT_EQ(control::PresentParametersOf(GRD_GetD3DDevice()).BackBufferWidth, 800u);

  // A destroyed window: skipped.
  RX3_GetRendererSeams().isWindow = [](void*) { return false; };
  EXPECT_EQ(renderer->PrepareWindow(0), 0);
}

// Full screen: a window that is gone (the run closed it) is skipped at once; one that exists
// but is not the active window leaves the device lost, and the device check waits.
TEST_F(RX3RendererObject, AFullScreenDeviceSkipsAClosedWindowWithoutWaiting) {
  // Replaces the windowed device from SetUp. Flags of 0 leave out kWindowed, and the window is now
  // the address that the active window hook answers.
  GRD_Shutdown();
  GRD_DeviceSettings settings = Settings();
  settings.flags = 0;
  settings.window = &m_Window;
  ASSERT_EQ(GRD_Create(settings), 1);
  static u32 s_Slept;
  static void* s_Active;
  static bool s_WindowExists;
  // Function statics outlive the test body, so they are set again here in case the test is run
  // more than once in one process.
  s_Slept = 0;
  s_Active = &m_Window;
  s_WindowExists = true;
  // The hooks capture nothing and reach the test through the statics. Sleeping only adds to a
  // counter, so the test measures the wait without spending the time.
  const GRD_PlatformHooks hooks = {[](u32 milliseconds) { s_Slept += milliseconds; }, [] { return s_Active; },
                                   nullptr};
  GRD_SetPlatformHooks(&hooks);
  RX3_GetRendererSeams().isWindow = [](void*) { return s_WindowExists; };
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);

  EXPECT_EQ(renderer->PrepareWindow(0), 1);
  EXPECT_EQ(s_Slept, 0u);
  s_Active = nullptr;
  // The window still exists but is not active, so the device check runs, waits once for 500
  // milliseconds and gives up on this frame.
  EXPECT_EQ(renderer->PrepareWindow(0), 0);
  EXPECT_EQ(s_Slept, 500u) << "an inactive full-screen window: the device counts as lost";
  s_WindowExists = false;
  // The active window is still null here, so the device check would wait again if it were reached.
  // The total staying at 500 shows that the window is tested first.
  EXPECT_EQ(renderer->PrepareWindow(0), 0);
  EXPECT_EQ(s_Slept, 500u) << "a closed window is skipped without a wait";
}

TEST_F(RX3RendererObject, BackBufferTargetsFollowTheFormatAndMultisampling) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->PrepareWindow(0), 1);
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  RX3_Texture* colour = renderer->GetBackBufferColor();
  RX3_Texture* depth = renderer->GetBackBufferDepth();
  ASSERT_TRUE(colour && depth);
  EXPECT_STREQ(pool->GetLabel(colour), "backbufferColorBuffer");
  EXPECT_STREQ(pool->GetLabel(depth), "backbufferDepthBuffer");
  EXPECT_EQ(colour->GetFormat(), 0u);
  // Comparing with the full mask requires both bits to be set, not just one of them.
  EXPECT_EQ(colour->GetFlags() & 0x110000u, 0x110000u);
  EXPECT_EQ(depth->GetFormat(), 13u);
  EXPECT_EQ(depth->GetFlags() & 0x12000u, 0x12000u);
  EXPECT_EQ(renderer->GetMsaaColor(), colour);  // without MSAA the slots name the back-buffer targets
  EXPECT_EQ(renderer->GetMsaaDepth(), depth);
  CommandBuffer* shared = renderer->GetCommandBuffer(RX3_Renderer::kSharedCommandList, 0);
  const u32 queued = shared->Used();
  // Preparing the window again with nothing changed must keep the same target and queue nothing,
  // so the call can be made every frame at no cost in commands.
  ASSERT_EQ(renderer->PrepareWindow(0), 1);
  EXPECT_EQ(renderer->GetBackBufferColor(), colour);
  EXPECT_EQ(shared->Used(), queued);

  // HDR outside forward mode: format 15 without the extra flag, and the change queues the
  // frame-counter record.
  renderer->SetHdr(true);
  ASSERT_EQ(renderer->PrepareWindow(0), 1);
  EXPECT_EQ(renderer->GetBackBufferColor()->GetFormat(), 15u);
  EXPECT_EQ(renderer->GetBackBufferColor()->GetFlags() & 0x100000u, 0u);
  EXPECT_GT(shared->Used(), queued);
  // Only the colour target depends on HDR, so the depth target survives the change.
  EXPECT_EQ(renderer->GetBackBufferDepth(), depth);
  renderer->SetForwardMode(true);
  ASSERT_EQ(renderer->PrepareWindow(0), 1);
  EXPECT_EQ(renderer->GetBackBufferColor()->GetFormat(), 0u);
  // Forward mode is switched off again so that the linear colour flag alone accounts for the
  // return to format 0, with HDR still on.
  renderer->SetForwardMode(false);
  GRD_GetDevice()->SetFlags(GRD_Device::kFlagLinearColour, 0);
  ASSERT_EQ(renderer->PrepareWindow(0), 1);
  EXPECT_EQ(renderer->GetBackBufferColor()->GetFormat(), 0u);
  // The renderer takes the device down with it, which lets the loop below create a new one with
  // another sample count.
  RX3_DestroyRenderer();

  for (u32 samples : {2u, 4u}) {
    GRD_Shutdown();
    ASSERT_EQ(GRD_Create(Settings(samples)), 1);
    RX3_Renderer* msaa = Start();
    ASSERT_NE(msaa, nullptr);
    ASSERT_EQ(msaa->PrepareWindow(0), 1);
    RX3_RenderTargetPool* p = msaa->GetRenderTargetPool();
    EXPECT_EQ(msaa->GetMsaaSampleCount(), samples);
    // With multisampling the back buffer's own depth target has format 8, and format 13 moves to
    // the separate multisampled depth target.
    EXPECT_EQ(msaa->GetBackBufferDepth()->GetFormat(), 8u);
    ASSERT_TRUE(msaa->GetMsaaColor() && msaa->GetMsaaDepth());
    EXPECT_STREQ(p->GetLabel(msaa->GetMsaaColor()), "MSAAColorBuffer");
    EXPECT_STREQ(p->GetLabel(msaa->GetMsaaDepth()), "MSAADepthBuffer");
    const u32 flag = samples == 2 ? 0x100 : 0x200;
    // The mask covers both sample bits as well as 0x10000, so the bit of the other sample count
    // must be clear. For 2 samples the result is 0x10100, for 4 it is 0x10200.
    EXPECT_EQ(msaa->GetMsaaColor()->GetFlags() & 0x10300u, 0x10000u | flag);
    EXPECT_EQ(msaa->GetMsaaDepth()->GetFormat(), 13u);
    RX3_DestroyRenderer();
  }
}

// The plain adapter makes no depth-stencil textures: the back buffer's depth target has no
// device object there, and only colour is cleared.
TEST_F(RX3RendererObject, ClearOnBeginClearsTheBackBufferTargets) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->PrepareWindow(0), 1);
  ASSERT_NE(renderer->GetBackBufferColor()->GetDeviceTexture(), nullptr);
  renderer->SetClearOnBegin(true, 0x00123456u);
  // Preparing the window may clear or bind on its own account, so the log starts afresh just
  // before the call under test.
  control::ClearCallLog();
  renderer->BeginScene();
  const std::vector<std::string> clears = Calls("Clear");
  ASSERT_EQ(clears.size(), 1u);
  // The logged 0x1 is the colour target bit of Direct3D 9. The depth value 1 and stencil value 0
  // are passed along but have no effect without their bits.
  EXPECT_EQ(clears[0], "Clear(0, 0x1, 0x123456, 1, 0)");
  u32 pixel = 0;
  // Reads the single pixel at 0, 0 with a pitch of 4 bytes, which checks the clear by its result
  // as well as by the log.
  ASSERT_TRUE(renderer->ReadTexture(renderer->GetBackBufferColor(), reinterpret_cast<u8*>(&pixel), 4, 1, 1, 0, 0,
                                    false));
  EXPECT_EQ(pixel, 0x00123456u);
  renderer->EndScene();
}

TEST_F(RX3RendererObject, ClearMapsItsFlagsToTheDeviceCodes) {
  const struct {
    u32 flags, code;
  } cases[] = {{0x10 | 0x20, 63}, {0x20, 48}, {0x10, 15}, {0x10 | 0x40, 15 | 0x20}, {0x70, 63},
               {0x40, 0x20},      {0, 0},     {0x80, 0}};
  // The codes combine by OR: 0x10 gives 15, 0x20 gives 48 and 0x40 gives 32. As 32 is already part
  // of 48, 0x70 and 0x30 both end at 63, while 0x10 with 0x40 gives 47. Bits outside these three,
  // such as 0x80, add nothing.
  for (const auto& c : cases) EXPECT_EQ(RX3_Renderer::DeviceClearFlags(c.flags), c.code) << c.flags;
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  // With no target selected the call must not reach the device at all.
  renderer->Clear(0, 0xff00ff00u);
  EXPECT_TRUE(Calls("Clear").empty());
  renderer->Clear(0x10, 0xff00ff00u);
  const std::vector<std::string> clears = Calls("Clear");
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0], "Clear(0, 0x1, 0xff00ff00, 1, 0)");
}

TEST_F(RX3RendererObject, EndSceneCopiesTheColourTargetToTheMainViewportUnlessPresentIsSuppressed) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = GRD_GetDevice();
  renderer->BeginScene();
  control::ClearCallLog();
  renderer->EndScene();
  EXPECT_TRUE(Calls("Clear").empty());  // the main viewport starts at 0, 0
  ASSERT_EQ(Calls("DrawPrimitive").size(), 1u);
  const auto quad = control::VertexConstantOf(GRD_GetD3DDevice(), device->GetQuadConstantRegister());
  EXPECT_EQ(quad, (std::array<float, 4>{1, 1, 0, 0}));
  const auto uv = control::VertexConstantOf(GRD_GetD3DDevice(), device->GetQuadConstantRegister() + 1);
  EXPECT_EQ(uv, (std::array<float, 4>{1, 1, 0, 0}));
  EXPECT_EQ(control::VertexConstantOf(GRD_GetD3DDevice(), device->GetQuadConstantRegister() + 2)[0], 0.5f);
  EXPECT_EQ(renderer->GetDynamicBuffer().GetFrameCounter(), 1);
  renderer->BeginScene();
  renderer->EndScene();
  // Two scenes have ended, yet the statistics show one frame with one draw call: they describe a
  // single frame and are not running totals.
  EXPECT_EQ(renderer->GetFrameStatistics().frames, 1u);
  EXPECT_EQ(renderer->GetFrameStatistics().drawCalls, 1u);  // the copy to the screen
  EXPECT_GT(renderer->GetFrameStatistics().deviceCalls, 1u);

  // A main viewport away from the corner: a black clear of the whole screen first, then
  // the viewport is the main viewport's.
  RX3_Viewport& main = RX3_Screen->mainViewport;
  main.left = 40;
  main.top = 30;
  main.width = 320;
  main.height = 240;
  // BeginScene remembers the main viewport, so it must see the values set above. The width of 100
  // written afterwards is thrown away, and 320 is what reaches the device.
  renderer->BeginScene();
  main.width = 100;  // changes made during the scene are undone by EndScene
  control::ClearCallLog();
  renderer->EndScene();
  const std::vector<std::string> log = control::CallLogText();
  std::vector<std::string> order;
  // Keeps only the calls whose order matters and cuts off their arguments, so the comparison does
  // not depend on values or on unrelated state changes.
  for (const std::string& text : log)
    if (text.rfind("Clear", 0) == 0 || text.rfind("SetViewport", 0) == 0 || text.rfind("DrawPrimitive", 0) == 0 ||
        text.rfind("EndScene", 0) == 0)
      order.push_back(text.substr(0, text.find('(')));
  // The first viewport covers the screen for the clear, as a device clear is confined to the
  // current viewport. The second places the copy, and the last one leaves the main viewport set,
  // which the checks below read back.
  EXPECT_EQ(order, (std::vector<std::string>{"SetViewport", "Clear", "SetViewport", "DrawPrimitive", "SetViewport", "EndScene"}));
  const pd3d9::D3DVIEWPORT9 viewport = control::ViewportOf(GRD_GetD3DDevice());
  EXPECT_EQ(viewport.X, 40u);
  EXPECT_EQ(viewport.Y, 30u);
  EXPECT_EQ(viewport.Width, 320u);

  renderer->SetPresentSuppressed(true);
  renderer->BeginScene();
  control::ClearCallLog();
  renderer->EndScene();
  renderer->FinishFrame();
  EXPECT_TRUE(Calls("DrawPrimitive").empty());
  EXPECT_TRUE(Calls("Present").empty());
  // Suppressing the present drops the copy and the swap, but the device scene was opened and still
  // has to be closed.
  EXPECT_EQ(Calls("EndScene").size(), 1u);
}

// The capture target: 64 x 32, cleared grey, with the centre 16 x 8 cleared white.
TEST_F(RX3RendererObject, FinishFrameCapturesOnceBeforeTheUserCallbackAndPresents) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = GRD_GetDevice();
  RX3_Texture target;
  MakeTexture(target, GRD_kTexRenderTarget, 64, 32, 0);
  ASSERT_NE(target.GetDeviceTexture(), nullptr);
  GRD_TargetSet set = {};
  set.colorCount = 1;
  set.color[0] = {target.GetDeviceTexture(), 0, 0};
  device->BindTargetSet(&set, 0);
  device->SetViewport({0, 0, 64, 32, 0, 1});
  renderer->Clear(0x10, 0xff808080u);
  // The centred position is (64 - 16) / 2 = 24 across and (32 - 8) / 2 = 12 down. The clear is
  // confined to this viewport, so only the rectangle turns white.
  device->SetViewport({24, 12, 16, 8, 0, 1});
  renderer->Clear(0x10, 0xffffffffu);
  // The target is unbound before it is read, so the capture does not work on a surface that is
  // still being rendered to.
  device->BindTargetSet(nullptr, 0);

  static std::vector<std::string> events;
  static std::vector<u32> pixels;
  // The lists are static because the captureless callbacks need them, so leftovers of an earlier
  // run have to go.
  events.clear();
  auto capture = +[](const u8* data, u32 w, u32 h, RX3_Texture*) {
    events.push_back("capture " + std::to_string(w) + "x" + std::to_string(h));
    // The data is taken as tightly packed 4-byte pixels, w * h of them with no padding between
    // rows. They are copied because the pointer is only used within the callback.
    pixels.assign(reinterpret_cast<const u32*>(data), reinterpret_cast<const u32*>(data) + w * h);
  };
  renderer->SetUserCallback(+[](void*) { events.push_back("user"); }, nullptr);
  // A start of -1 in both directions asks for a centred rectangle, which is the white area at 24,
  // 12. A wrong position would pick up grey pixels.
  renderer->RequestCapture(-1, -1, 16, 8, &target, capture);
  renderer->FinishFrame();
  // The capture has the first frame to itself. The user callback stays queued and runs in the next
  // one.
  ASSERT_EQ(events, (std::vector<std::string>{"capture 16x8"}));
  for (u32 p : pixels) EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu);  // the centred rectangle is the white one
  EXPECT_EQ(Calls("Present").size(), 1u);
  renderer->FinishFrame();
  EXPECT_EQ(events, (std::vector<std::string>{"capture 16x8", "user"}));
  renderer->FinishFrame();
  // The third frame adds no event, so both the capture and the user callback run once per request.
  // All three frames are still presented.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(renderer->GetPresentCount(), 3u);

  // Too large: clamped to what lies right and below the start.
  renderer->RequestCapture(48, 0, 100, 100, &target, capture);
  renderer->FinishFrame();
  // From x = 48 only 64 - 48 = 16 columns remain, and from y = 0 all 32 rows, so 100 x 100 becomes
  // 16 x 32.
  EXPECT_EQ(events.back(), "capture 16x32");
  EXPECT_EQ(renderer->GetCapture().outWidth, 16u);
  // Starting outside the source: nothing is read.
  renderer->RequestCapture(64, 0, 4, 4, &target, capture);
  renderer->FinishFrame();
  // The start equals the width, so 64 - 64 = 0 columns remain. The callback is still told, with an
  // empty size, and the request is finished instead of staying pending.
  EXPECT_EQ(events.back(), "capture 0x0");
  EXPECT_FALSE(renderer->IsCapturePending());
}

TEST_F(RX3RendererObject, ReadTextureNarrowsTenBitChannelsFlipsAndKeepsToThePitch) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  RX3_Texture texture;
  MakeTexture(texture, GRD_kTexSampled, 4, 2, 15);
  GRD_Texture* device = texture.GetDeviceTexture();
  ASSERT_NE(device, nullptr);
  GRD_TextureLock lock = {};
  lock.access = 1;
  ASSERT_TRUE(device->Lock(&lock));
  // Row 0: red 0x3FF, green 0x155, blue 0x0AB, alpha 3; row 1: zero channels, alpha 3.
  for (u32 x = 0; x < 4; ++x) {
    // Two bits of alpha on top, then ten bits each of red, green and blue. Reading keeps the upper
    // eight bits of each channel: 0x3FF >> 2 = 0xFF, 0x155 >> 2 = 0x55 and 0x0AB >> 2 = 0x2A.
    const u32 first = (3u << 30) | (0x3FFu << 20) | (0x155u << 10) | 0x0ABu;
    const u32 second = 3u << 30;
    std::memcpy(static_cast<u8*>(lock.data) + x * 4, &first, 4);
    // The second row starts at the pitch the lock reports, which may be larger than the 16 bytes
    // of pixels.
    std::memcpy(static_cast<u8*>(lock.data) + lock.rowPitch + x * 4, &second, 4);
  }
  device->Unlock(&lock);

  u32 out[2][4] = {};
  ASSERT_TRUE(renderer->ReadTexture(&texture, reinterpret_cast<u8*>(out), 16, 4, 2, 0, 0, true));
  EXPECT_EQ(out[1][0], 0x00FF552Au);  // the first row last, alpha 0
  // This is the source's second row. Its alpha was 3 and its colours zero, so a plain 0 shows that
  // alpha is dropped.
  EXPECT_EQ(out[0][3], 0u);
  // A short pitch is never written past, nor more rows than asked.
  u8 narrow[3 * 8 + 4];
  std::memset(narrow, 0xEE, sizeof narrow);
  // A pitch of 8 holds two of the four pixels per row, so the two existing rows fill bytes 0 to
  // 15. Writing full rows would run the second from byte 8 to 23, and a third row would also start
  // at 16, so the untouched 0xEE there rules out both.
  ASSERT_TRUE(renderer->ReadTexture(&texture, narrow, 8, 100, 3, 0, 0, false));  // clamped to 4 x 2
  EXPECT_EQ(narrow[7], 0x00);
  EXPECT_EQ(narrow[15], 0x00);
  EXPECT_EQ(narrow[16], 0xEE);

  // An 8-bit texture copies bytes; a missing device texture reads nothing.
  RX3_Texture plain;
  EXPECT_FALSE(renderer->ReadTexture(&plain, narrow, 8, 1, 1, 0, 0, false));
}

TEST_F(RX3RendererObject, CopyTextureDrawsIntoTargetsAndFillsOtherTextures) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  RX3_Texture source, target, plain, empty;
  MakeTexture(source, GRD_kTexRenderTarget, 8, 8, 0);
  MakeTexture(target, GRD_kTexRenderTarget, 8, 8, 0);
  MakeTexture(plain, GRD_kTexSampled, 8, 8, 0);
  GRD_Device* device = GRD_GetDevice();
  GRD_TargetSet set = {};
  set.colorCount = 1;
  set.color[0] = {source.GetDeviceTexture(), 0, 0};
  device->BindTargetSet(&set, 0);
  device->SetViewport({0, 0, 8, 8, 0, 1});
  renderer->Clear(0x10, 0xff336699u);
  device->BindTargetSet(nullptr, 0);

  control::ClearCallLog();
  // The empty texture has no device object behind it, so the copy is dropped before any device
  // call is made.
  renderer->CopyTexture(&source, &empty, 0, 0, 0, 0);
  EXPECT_TRUE(control::CallLogText().empty());
  // A render target is filled by drawing on the device, with no lock and no trip through system
  // memory.
  renderer->CopyTexture(&source, &target, 0, 0, 0, 0);
  EXPECT_EQ(Calls("DrawPrimitive").size(), 1u);
  EXPECT_TRUE(Calls("LockRect").empty());
  // The back-buffer copy takes colour target 0 of the current context into a pooled target.
  ASSERT_EQ(renderer->PrepareWindow(0), 1);
  // The copy reads its source from the current context, so the back buffer is set as target 0 and
  // applied first. The matching PopContext below restores the earlier context.
  renderer->PushContext()->SetColorTarget(0, renderer->GetBackBufferColor(), 0, 0);
  renderer->ApplyContext();
  renderer->CopyBackBuffer();
  ASSERT_NE(renderer->GetBackBufferCopy(), nullptr);
  EXPECT_STREQ(renderer->GetRenderTargetPool()->GetLabel(renderer->GetBackBufferCopy()),
               "RenderTargetID_CopyBackBuffer");
  EXPECT_EQ(renderer->GetBackBufferCopy()->GetWidth(), 640u);
  // Gives the pooled target back and clears the pointer, so the copy must not be used after this
  // call.
  renderer->ReleaseBackBufferCopy();
  EXPECT_EQ(renderer->GetBackBufferCopy(), nullptr);
  renderer->PopContext();

  control::ClearCallLog();
  // A sampled texture cannot be drawn into, so it is filled without a draw call. The pixel read
  // back confirms that the contents arrived, here with alpha 0xff intact, unlike the ten-bit case.
  renderer->CopyTexture(&source, &plain, 0, 0, 0, 0);
  EXPECT_TRUE(Calls("DrawPrimitive").empty());
  u32 pixel = 0;
  ASSERT_TRUE(renderer->ReadTexture(&plain, reinterpret_cast<u8*>(&pixel), 4, 1, 1, 0, 0, false));
  EXPECT_EQ(pixel, 0xff336699u);
}

}  // namespace
