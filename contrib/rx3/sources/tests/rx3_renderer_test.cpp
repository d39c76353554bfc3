#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_settings.h"
#include "contrib/rx3/sources/rx3_texture.h"
#include "contrib/rx3/sources/rx3_texturetable.h"
#include "contrib/rx3/sources/core/rx3_viewport.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

TEST(RX3Renderer, CreateNeedsAWindowAndShutdownCallsReleaseHooks) {
  EXPECT_EQ(RX3_Renderer::Create(nullptr, 0, 1), 0);
  int window = 0;
  ASSERT_EQ(RX3_Renderer::Create(&window, 0, 1), 1);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->GetWindow(), &window);
  EXPECT_FALSE(renderer->IsThreaded());
  EXPECT_EQ(renderer->WaitRenderThread(), 0.0f);
  std::vector<int> released;
  auto onRelease = +[](void* data) { static_cast<std::vector<int>*>(data)->push_back(1); };
  EXPECT_TRUE(renderer->AddReleaseHook(onRelease, &released));
  RX3_Renderer::Shutdown();
  EXPECT_EQ(RX3_Renderer::Get(), nullptr);
  EXPECT_EQ(released.size(), 1u);
}

TEST(RX3Renderer, RunFrameCallsHookUpdatesThenDrawsInOrder) {
  RX3_Renderer renderer;
  static std::vector<std::string> calls;
  calls.clear();
  auto update = +[](void* object) { calls.push_back("u" + std::to_string(*static_cast<int*>(object))); };
  auto draw = +[](void* object, u32 value) {
    calls.push_back("d" + std::to_string(*static_cast<int*>(object)) + ":" + std::to_string(value));
  };
  int a = 1, b = 2;
  EXPECT_TRUE(renderer.AddFrameHook(update, draw, &a, 0));
  EXPECT_TRUE(renderer.AddFrameHook(update, nullptr, &b, 0));
  renderer.SetCurrentValue(7);
  renderer.MarkNewFrame();
  int target = 0;
  renderer.RunFrame(&target, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"u1", "u2", "d1:7"}));
  EXPECT_EQ(renderer.GetTarget(), &target);
  EXPECT_FALSE(renderer.IsNewFrame());
  EXPECT_EQ(renderer.GetFrameCount(), 1u);
  for (u32 i = 2; i < RX3_Renderer::kMaxFrameHooks; ++i) EXPECT_TRUE(renderer.AddFrameHook(nullptr, nullptr, &a, 0));
  EXPECT_FALSE(renderer.AddFrameHook(update, draw, &a, 0));
}

TEST(RX3Renderer, LockIsRecursivePerThread) {
  RX3_Renderer renderer;
  // whether another thread can take the lock now
  auto otherThreadGetsIt = [&renderer] {
    std::atomic<bool> got{false};
    std::thread([&] {
      got = renderer.TryLockRenderer();
      if (got) renderer.UnlockRenderer();
    }).join();
    return got.load();
  };
  renderer.LockRenderer();
  renderer.LockRenderer();
  EXPECT_FALSE(otherThreadGetsIt());
  renderer.UnlockRenderer();
  EXPECT_FALSE(otherThreadGetsIt());  // still held once
  renderer.UnlockRenderer();
  EXPECT_TRUE(otherThreadGetsIt());
  // the frame takes the lock while the caller holds it
  renderer.LockRenderer();
  renderer.RunFrame(nullptr, 0);
  renderer.UnlockRenderer();
}

TEST(RX3Renderer, TenViewsPerFrameAndTheFrameSwapsLists) {
  RX3_Renderer renderer;
  RenderViewRecord record = {};
  for (u32 i = 0; i < 12; ++i) {
    record.viewIndex = i;
    EXPECT_EQ(renderer.SubmitView(record), i < 10) << i;
  }
  EXPECT_EQ(renderer.GetPreparedViewCount(), 10u);
  renderer.RunFrame(nullptr, 0);
  EXPECT_EQ(renderer.GetPreparedViewCount(), 0u);
  ASSERT_EQ(renderer.GetDrawnViewCount(), 10u);
  EXPECT_EQ(renderer.GetDrawnView(9)->viewIndex, 9u);
  EXPECT_EQ(renderer.GetDrawnView(10), nullptr);
  EXPECT_TRUE(renderer.SubmitView(record));
  renderer.RunFrame(nullptr, 0);
  EXPECT_EQ(renderer.GetDrawnViewCount(), 1u);
}

TEST(RX3Renderer, ScreenOverlays) {
  RX3_Renderer renderer;
  RX3_Texture textures[11];
  for (u32 i = 0; i < 10; ++i) EXPECT_TRUE(renderer.SetScreenOverlay(0, 0, 1, 1, &textures[i % 5], i, i / 5));
  EXPECT_EQ(renderer.GetScreenOverlayCount(), 10u);
  EXPECT_FALSE(renderer.SetScreenOverlay(0, 0, 1, 1, &textures[10], 99, 0));  // an 11th is ignored
  EXPECT_EQ(renderer.GetScreenOverlayCount(), 10u);
  // same texture and layer: only the colour changes, even with 10 present
  EXPECT_TRUE(renderer.SetScreenOverlay(5, 5, 6, 6, &textures[2], 0xABCDEF, 1));
  const RX3_Renderer::ScreenOverlay* overlay = renderer.GetScreenOverlay(7);
  EXPECT_EQ(overlay->texture, &textures[2]);
  EXPECT_EQ(overlay->color, 0xABCDEFu);
  EXPECT_EQ(overlay->left, 0.0f);
  EXPECT_EQ(renderer.GetScreenOverlay(2)->color, 2u);

  renderer.RemoveScreenOverlays(&textures[2]);  // both layers go
  EXPECT_EQ(renderer.GetScreenOverlayCount(), 8u);
  for (u32 i = 0; i < 8; ++i) EXPECT_NE(renderer.GetScreenOverlay(i)->texture, &textures[2]);
  renderer.ClearScreenOverlays();
  EXPECT_EQ(renderer.GetScreenOverlayCount(), 0u);
}

TEST(RX3Renderer, CountDownTimers) {
  RX3_Renderer renderer;
  auto set = [&](u32 table, u32 index, u32 flags, f32 time) {
    renderer.GetTimedEntry(table, index) = {flags, time};
  };
  set(0, 0, RX3_Renderer::kTimedActive, 1.0f);
  set(0, 1, RX3_Renderer::kTimedActive, 0.1f);
  set(1, 0, RX3_Renderer::kTimedActive | RX3_Renderer::kTimedExpired, 0.5f);
  set(1, 1, 0, 0.5f);                               // not active
  set(1, 2, RX3_Renderer::kTimedActive, -1.0f);     // already negative: left alone
  set(1, 3, RX3_Renderer::kTimedExpired, 0.0f);

  renderer.CountDownTimers(0.0f);
  renderer.CountDownTimers(-1.0f);
  EXPECT_EQ(renderer.GetTimedEntry(0, 0).remaining, 1.0f);
  EXPECT_EQ(renderer.GetTimedEntry(1, 3).flags, RX3_Renderer::kTimedExpired);

  renderer.CountDownTimers(0.25f);
  EXPECT_EQ(renderer.GetTimedEntry(0, 0).flags, RX3_Renderer::kTimedActive);
  EXPECT_FLOAT_EQ(renderer.GetTimedEntry(0, 0).remaining, 0.75f);
  EXPECT_EQ(renderer.GetTimedEntry(0, 1).flags, RX3_Renderer::kTimedExpired);
  EXPECT_EQ(renderer.GetTimedEntry(1, 0).flags, RX3_Renderer::kTimedActive);
  EXPECT_FLOAT_EQ(renderer.GetTimedEntry(1, 0).remaining, 0.25f);
  EXPECT_EQ(renderer.GetTimedEntry(1, 1).remaining, 0.5f);
  EXPECT_EQ(renderer.GetTimedEntry(1, 2).remaining, -1.0f);
  EXPECT_EQ(renderer.GetTimedEntry(1, 2).flags, RX3_Renderer::kTimedActive);
  EXPECT_EQ(renderer.GetTimedEntry(1, 3).flags, 0u);

  renderer.CountDownTimers(0.25f);  // the expired bit lasts one count
  EXPECT_EQ(renderer.GetTimedEntry(0, 1).flags, 0u);
  EXPECT_EQ(renderer.GetTimedEntry(1, 0).flags, RX3_Renderer::kTimedActive);  // exactly 0: still active
  EXPECT_EQ(renderer.GetTimedEntry(1, 0).remaining, 0.0f);
}

TEST(RX3Renderer, SettingsFlagsAndCommandList) {
  RX3_Renderer renderer;
  renderer.SetSettingsFlags(RX3_Renderer::kSettingsNoExtraViews | 0x1, 0);
  EXPECT_TRUE(renderer.RefusesExtraViews());
  renderer.SetSettingsFlags(0, RX3_Renderer::kSettingsNoExtraViews);
  EXPECT_EQ(renderer.GetSettingsFlags(), 0x1u);
  renderer.SetClearUncoveredScreen(1, 0xFF000000u);
  EXPECT_EQ(renderer.GetClearUncoveredScreen(), 1u);
  EXPECT_EQ(renderer.GetClearUncoveredValue(), 0xFF000000u);
  RX3_SetCurrentCommandList(4);
  EXPECT_EQ(RX3_GetCurrentCommandList(), 4u);
  RX3_SetCurrentCommandList(5);
  EXPECT_EQ(RX3_GetCurrentCommandList(), 4u);
  RX3_SetCurrentCommandList(0);
}

TEST(RX3Viewport, SetFromScreenFractions) {
  const struct {
    f32 l, t, w, h;
    s32 left, top, width, height;
  } cases[] = {
      {0.0f, 0.0f, 0.5f, 0.5f, 0, 0, 400, 300},          // plain half
      {0.3333f, 0.0f, 0.3334f, 1.0f, 267, 0, 267, 600},  // rounded to pixels
      {0.0f, 0.0f, 0.0f, 0.0001f, 0, 0, 1, 1},           // at least one pixel
      {0.75f, 0.5f, 0.5f, 2.0f, 600, 300, 200, 300},     // clamped to the screen
      {-0.5f, 1.5f, 0.1f, 0.1f, 0, 599, 80, 1},          // origin kept on the screen
  };
  for (const auto& c : cases) {
    RX3_Viewport viewport;
    viewport.SetScreen(10, 20, 800, 600);
    viewport.SetFromScreenFractions(c.l, c.t, c.w, c.h);
    EXPECT_EQ(viewport.left, c.left) << c.l;
    EXPECT_EQ(viewport.top, c.top) << c.t;
    EXPECT_EQ(viewport.width, c.width) << c.w;
    EXPECT_EQ(viewport.height, c.height) << c.h;
    EXPECT_FLOAT_EQ(viewport.camera.GetAspect(), static_cast<f32>(c.width) / static_cast<f32>(c.height));
    EXPECT_FLOAT_EQ(viewport.centreX, c.left + c.width / 2.0f);
    EXPECT_FLOAT_EQ(viewport.centreY, c.top + c.height / 2.0f);
    EXPECT_EQ(viewport.screenX, 0);  // the origin is relative to the area, now at (0, 0)
    EXPECT_EQ(viewport.screenY, 0);
  }
}

TEST(RX3View, SetMatrixKeepsTheRigidInverseAndTheFieldOfView) {
  RX3_View view;
  mth::Matrix44 m;
  m.FromAxisAngle({0, 1, 0}, 0.7f);
  m.SetRow(3, {3, -2, 5}, 1);
  view.SetMatrix(m);
  const mth::Vector3 p = {1, 2, 3};
  const mth::Vector3 back = mth::TransformPoint(mth::TransformPoint(p, view.GetMatrix()), view.GetInverse());
  EXPECT_NEAR(back.x, p.x, 1e-5f);
  EXPECT_NEAR(back.y, p.y, 1e-5f);
  EXPECT_NEAR(back.z, p.z, 1e-5f);
  EXPECT_EQ(view.GetFieldOfView(), RX3_RenderSettings.defaultFieldOfView);
}

// A loader that counts uses per object.
class CountingLoader : public NullPreloader {
 public:
  bool Release(void*) override { return --uses == 0; }
  void AddRef(void*) override { ++uses; }
  int uses = 1;
};

TEST(RX3TextureTable, RegisterReusesSlotsAndReleaseFreesAtTheLastUse) {
  RX3_TextureTable::Reset();
  RX3_Texture* a = new RX3_Texture();
  RX3_Texture* b = new RX3_Texture();
  RX3_Texture* c = new RX3_Texture();
  EXPECT_EQ(RX3_TextureTable::Register(a), 0);
  EXPECT_EQ(RX3_TextureTable::Register(b), 1);
  EXPECT_EQ(RX3_TextureTable::Register(a), 0);  // its stored slot
  RX3_TextureTable::Unregister(a);
  EXPECT_EQ(RX3_TextureTable::Register(c), 0);  // the first free one
  EXPECT_EQ(RX3_TextureTable::Register(a), 2);
  c->SetLoaded(0x1234, 8);
  a->SetLoaded(0x5678, 8);
  a->SetDeviceTexture(a);
  EXPECT_EQ(RX3_TextureTable::RequestMissingTextures(0, 0), 1u);  // c: key, no device texture
  EXPECT_TRUE(c->IsRequested());
  EXPECT_FALSE(b->IsRequested());  // no key
  RX3_TextureTable::ForEachTexture(1);
  EXPECT_EQ(b->GetLastNotify(), 1u);
  RX3_TextureTable::SetModeFlag(1);
  EXPECT_TRUE(RX3_TextureTable::GetModeFlag());
  RX3_TextureTable::SetModeFlag(2);
  EXPECT_FALSE(RX3_TextureTable::GetModeFlag());
  RX3_TextureManager::ReleaseTextures();
  EXPECT_EQ(a->GetDeviceTexture(), nullptr);

  CountingLoader loader;
  loa::SetInterface(&loader);
  loader.AddRef(b);
  EXPECT_FALSE(RX3_TextureTable::Release(b));
  EXPECT_EQ(RX3_TextureTable::GetAt(1), b);
  EXPECT_TRUE(RX3_TextureTable::Release(b));
  EXPECT_EQ(RX3_TextureTable::GetAt(1), nullptr);
  loa::SetInterface(nullptr);
  EXPECT_TRUE(RX3_TextureTable::Release(a));
  EXPECT_TRUE(RX3_TextureTable::Release(c));
  EXPECT_EQ(RX3_TextureTable::GetAt(0), nullptr);
  RX3_TextureTable::Reset();
}

TEST(RX3RenderParams, DefaultsAndVersionZero) {
  RX3_RenderParams params;
  EXPECT_EQ(params.backgroundColor, 0u);
  EXPECT_EQ(params.ambientColor, 0u);
  EXPECT_EQ(params.secondAmbientColor, 0x00FFFFFFu);
  EXPECT_EQ(reinterpret_cast<u8*>(&params.secondAmbientColor) + 4, params.fog);
  EXPECT_EQ(params.fog + 40, params.hdr);
}

TEST(RX3Visibility, FrameObjectsAndVolumes) {
  RX3_VisibilityManager::ClearFrameObjects();
  RX3_SceneObject a, b;
  EXPECT_TRUE(RX3_VisibilityManager::AddFrameObject(&a));
  EXPECT_TRUE(RX3_VisibilityManager::AddFrameObject(&a));
  EXPECT_TRUE(RX3_VisibilityManager::AddFrameObject(&b));
  EXPECT_EQ(RX3_VisibilityManager::GetFrameObjectCount(), 2u);
  RX3_VisibilityManager::RemoveFrameObject(&a);
  RX3_VisibilityManager::RemoveFrameObject(&a);
  EXPECT_EQ(RX3_VisibilityManager::GetFrameObjectCount(), 1u);
  const u16 sectors[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RX3_VisibilityManager::SetObjectVolumes(&b, sectors, 10);
  EXPECT_EQ(b.GetVolumeCount(), 8u);
  EXPECT_EQ(b.GetVolume(7), 8);
  RX3_VisibilityManager::SetObjectVolumes(&b, nullptr, 3);
  EXPECT_EQ(b.GetVolumeCount(), 0u);
  RX3_VisibilityManager::ClearFrameObjects();
}

TEST(RX3SectorSystem, SphereQueryAgainstSectorBoxes) {
  RX3_SectorSystem::Reset(0, 256);
  RX3_SectorSystem::SetSectorBox(40, {0, 0, 0}, {1, 1, 1});
  RX3_SectorSystem::SetSectorBox(12, {2, 0, 0}, {3, 1, 1});
  RX3_SectorSystem::SetSectorBox(300, {0, 0, 0}, {9, 9, 9});  // no such sector
  u16 found[4] = {};
  u32 count = 7;
  // 1.5 from sector 12's box, inside sector 40's: increasing sector order
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 1.5f, found, 4, &count), 2u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(found[0], 12);
  EXPECT_EQ(found[1], 40);
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 1.4f, found, 4, &count), 1u);
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 1.5f, found, 1, &count), 1u);
  EXPECT_EQ(found[0], 12);
  RX3_SectorSystem::ClearSectorBox(12);
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 1.5f, found, 4, &count), 1u);
  EXPECT_EQ(found[0], 40);
  RX3_SectorSystem::Reset(0, 256);
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 10.0f, found, 4, &count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST(RX3Visibility, BoxInView) {
  mth::Matrix44 camera, place;
  camera.SetIdentity();  // looks down +Z from the origin
  place.SetIdentity();
  place.SetRow(3, {0, 0, 10}, 1);
  f32 distance = 0;
  EXPECT_EQ(RX3_BoxInView({-1, -1, -1}, {1, 1, 1}, place, camera, 1.0f, &distance), 1);
  EXPECT_FLOAT_EQ(distance, 10.0f);
  place.SetRow(3, {0, 0, -10}, 1);  // behind the camera
  EXPECT_EQ(RX3_BoxInView({-1, -1, -1}, {1, 1, 1}, place, camera, 1.0f, &distance), 0);
  place.SetRow(3, {10, 0, 10}, 1);  // 45 degrees off, field of view ~57
  EXPECT_EQ(RX3_BoxInView({-1, -1, -1}, {1, 1, 1}, place, camera, 1.0f, &distance), 0);
  EXPECT_EQ(RX3_BoxInView({-1, -1, -1}, {1, 1, 1}, place, camera, 1.6f, &distance), 1);
}

}  // namespace
