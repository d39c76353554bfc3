/*
 * A view record handed to the renderer must switch visibility flags, load fog, mask and camera
 * state, and get an offscreen target from the pool where it asks for one. The fixture brings up a
 * test device and then the renderer for each test, since the renderer and its pool are built on
 * that device. The later tests call PrepareViewpointTarget repeatedly and compare the target held
 * before and after, because the renderer keeps it between calls and replaces it only when size or
 * kind changes.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

class RX3ViewportSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    // The renderer needs the device made above, and TearDown goes the other way: renderer first,
    // then the device.
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    pool = renderer->GetRenderTargetPool();
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override {
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
  }
  // An offscreen view of viewport 2 with a target of the given size and kind.
  static RenderViewRecord Offscreen(u32 width, u32 height, u32 kind = 0) {
    // Zeroed first, so fields a test does not set, such as userTexture, start out empty. The list
    // index 2 comes back later as the pool entry's user word.
    RenderViewRecord r{};
    r.flags = RenderViewRecord::kExtraView;
    r.listIndex = 2;
    r.extraView.width = width;
    r.extraView.height = height;
    r.extraView.kind = kind;
    r.viewport.camera.InitPerspective();
    return r;
  }

  // Only its address is used, passed to Create as the window.
  int m_Window = 0;
  RX3_Renderer* renderer = nullptr;
  RX3_RenderTargetPool* pool = nullptr;
};

TEST_F(RX3ViewportSetup, FlagBitsSwitchTheVisibilityFlagsInOrder) {
  RX3_VisibilityManager* visibility = renderer->GetVisibilityManager();
  ASSERT_NE(visibility, nullptr);
  // Bits 1 to 4 drive options 0 to 3, so 0x02 turns on option 0 and 0x10 option 3. The last row
  // sets just the other four bits, right after a row with all options on, so it also shows that
  // options are switched off again.
  const struct {
    u8 flags;
    u32 expected[4];
  } cases[] = {{0x02, {1, 0, 0, 0}}, {0x04, {0, 1, 0, 0}}, {0x08, {0, 0, 1, 0}},
               {0x10, {0, 0, 0, 1}}, {0x1F, {1, 1, 1, 1}}, {0xE1, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    RenderViewRecord r{};
    r.flags = c.flags;
    r.viewport.camera.InitPerspective();
    renderer->SetupViewportForRendering(r);
    const u32 seen[4] = {visibility->GetFlag0(), visibility->GetFlag1(), visibility->GetFlag2(),
                         visibility->GetFlag3()};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(seen[i], c.expected[i]) << "flags " << u32(c.flags) << " option " << i;
  }
}

TEST_F(RX3ViewportSetup, ViewportSettingsFogMaskAndScreenState) {
  RX3_RenderParams* params = renderer->GetViewportParams(0);
  ASSERT_NE(params, nullptr);
  // The fog is set in the parameters of viewport 0, which the zeroed record selects by its list
  // index. It must be in place before SetupViewportForRendering, whose results are read from the
  // renderer afterwards.
  params->fog.flags |= RX3_FogParams::kFogOn;
  params->fog.density = 7.5f;
  RenderViewRecord r{};
  r.viewport.camera.InitPerspective();
  // Planes and focal angle follow InitPerspective, which would otherwise put its default planes
  // back over them.
  r.viewport.camera.SetNearFar(2.0f, 500.0f);
  r.viewport.camera.SetFieldOfView(1.1f);
  r.viewport.maskLow = 0x30;
  r.viewport.maskHigh = 0x4;
  renderer->SetupViewportForRendering(r);
  EXPECT_TRUE(renderer->IsFogOn());
  EXPECT_EQ(renderer->GetFog().density, 7.5f);
  EXPECT_EQ(renderer->GetViewportMaskLow(), 0x30u);
  EXPECT_EQ(renderer->GetViewportMaskHigh(), 0x4u);
  const RX3_View* screen = renderer->GetDefaultView();
  EXPECT_EQ(screen->GetNear(), 2.0f);
  EXPECT_EQ(screen->GetFar(), 500.0f);
  EXPECT_EQ(screen->GetFieldOfView(), 1.1f);
}

TEST_F(RX3ViewportSetup, ViewpointTargetsAreKeptWhileTheirSizeAndKindHold) {
  // Only offscreen views (flag bit 0) have a target.
  RenderViewRecord plain = Offscreen(256, 128);
  plain.flags = 0;
  renderer->PrepareViewpointTarget(plain);
  EXPECT_EQ(renderer->GetOffscreenTarget(), nullptr);

  renderer->PrepareViewpointTarget(Offscreen(256, 128));
  RX3_Texture* first = renderer->GetOffscreenTarget();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(pool->GetLabel(first), "RenderTargetID_Viewpoint");
  EXPECT_EQ(pool->GetUserWord(first), 2u);  // the viewport's number
  EXPECT_EQ(first->GetFormat(), 0u);        // A8R8G8B8
  EXPECT_EQ(first->GetDimensionKind(), RX3_kDimPlain);
  EXPECT_EQ(renderer->GetViewpointOutput(), first);
  // Counted now, so the next request can show that a kept target adds no entry to the pool.
  const u32 entries = pool->GetEntryCount();

  // The same size and kind: kept, no pool traffic.
  renderer->PrepareViewpointTarget(Offscreen(256, 128));
  EXPECT_EQ(renderer->GetOffscreenTarget(), first);
  EXPECT_EQ(pool->GetEntryCount(), entries);

  // A new size: the old target goes back and a new one is held.
  renderer->PrepareViewpointTarget(Offscreen(64, 64));
  RX3_Texture* second = renderer->GetOffscreenTarget();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  // A missing label is how the test sees that the old target is no longer held.
  EXPECT_EQ(pool->GetLabel(first), nullptr);
  EXPECT_EQ(second->GetWidth(), 64u);

  // A cube view gets a cube target and keeps it the next frame.
  renderer->PrepareViewpointTarget(Offscreen(64, 64, 3));
  RX3_Texture* cube = renderer->GetOffscreenTarget();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetDimensionKind(), RX3_kDimCube);
  renderer->PrepareViewpointTarget(Offscreen(64, 64, 3));
  EXPECT_EQ(renderer->GetOffscreenTarget(), cube);

  // A flush of the pool clears the registered slot.
  pool->Flush();
  EXPECT_EQ(renderer->GetOffscreenTarget(), nullptr);
}

TEST_F(RX3ViewportSetup, UserTexturesShareTheTargetAndCountNewTargets) {
  RX3_Texture user;
  // With this flag the user texture takes over the target's device texture, and it becomes the
  // viewpoint output in place of the target itself.
  user.SetFlags(RX3_kTexSharedTarget);
  RenderViewRecord r = Offscreen(128, 128);
  r.userTexture = &user;
  // The highest value, so the next count overflows. It passes over 0 and gives 1.
  renderer->SetTextureChangeCounter(0xFFFFFFFFu);
  renderer->PrepareViewpointTarget(r);
  RX3_Texture* target = renderer->GetOffscreenTarget();
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->GetDeviceTexture(), nullptr);
  EXPECT_EQ(user.GetDeviceTexture(), target->GetDeviceTexture());
  EXPECT_EQ(renderer->GetViewpointOutput(), &user);
  EXPECT_EQ(renderer->GetTextureChangeCounter(), 1u);  // -1 wraps to 1
  // A kept target does not count again.
  renderer->PrepareViewpointTarget(r);
  EXPECT_EQ(renderer->GetTextureChangeCounter(), 1u);
  // A new width alone replaces the target, which raises the counter to 2. The user texture has to
  // follow to the new device texture, or it would go on showing the target that was given back.
  r.extraView.width = 32;
  renderer->PrepareViewpointTarget(r);
  EXPECT_EQ(renderer->GetTextureChangeCounter(), 2u);
  EXPECT_EQ(user.GetDeviceTexture(), renderer->GetOffscreenTarget()->GetDeviceTexture());
}

}  // namespace
