/*
 * These tests cover the walk over the update lists and DrawFrame, which runs that walk, draws the
 * queued extra views and then the active views. For the walk, objects go straight into updateLists
 * and UpdateRecorder modifiers log the order in g_UpdateLog. For drawing, the shared renderer
 * keeps a record of each drawn view, and the tests read those back. The manager is a singleton, so
 * SetUp and TearDown both reset its views and suspension, and SetUp fixes the parity that decides
 * which objects are due.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldmanager.h"

using mth::Vector3;

namespace {

// Updates and draw broadcasts share this log, so their relative order can be compared.
std::vector<std::string> g_UpdateLog;

// Logs its name when updated and runs an optional action inside Update.
class UpdateRecorder : public Modifier {
 public:
  explicit UpdateRecorder(std::string n) : name(std::move(n)) {}
  void Update() override {
    g_UpdateLog.push_back(name);
    if (onUpdate) onUpdate();
  }
  std::string name;
  std::function<void()> onUpdate;
};

class UpdateGroup : public GroupModifierBase {};

class DrawListener : public UserListener {
 public:
  void OnDrawBegin() override { g_UpdateLog.push_back("draw begin"); }
  void OnDrawEnd() override { g_UpdateLog.push_back("draw end"); }
  void OnRenderPassBegin() override { g_UpdateLog.push_back("pass begin"); }
  void OnRenderPassEnd() override { g_UpdateLog.push_back("pass end"); }
};

class WorldDraw : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    g_UpdateLog.clear();
    WorldManager& manager = WorldManager::Get();
    manager.secondParity = 1;  // new objects carry the opposite parity: due in this pass
    manager.ResetViews();
    manager.drawSuspended = 0;
    // Created for each test and shut down in TearDown, so counts and settings flags start fresh.
    // DrawFrame hands its views to this renderer.
    m_Renderer = RX3_Renderer::CreateSharedData();
  }
  void TearDown() override {
    RX3_Renderer::Shutdown();
    WorldManager& manager = WorldManager::Get();
    manager.ResetViews();
    manager.drawSuspended = 0;
    WorldObjectsFixture::TearDown();
  }
  // Puts the object in no list, whatever the name suggests. The test calls Append for that, which
  // lets it choose the order of the entries.
  GameObject* Listed(u8 rank, const std::string& name, UpdateRecorder** out = nullptr) {
    GameObject* o = MakeObject();
    o->renderRank = rank;
    UpdateRecorder* m = Attach(o, new UpdateRecorder(name));
    if (out) *out = m;
    return o;
  }
  static void Append(u32 rank, GameObject* o) { WorldManager::Get().updateLists[rank].Append(o); }
  // The record of a mirror or plain extra view after one frame of view 0.
  const RenderViewRecord* DrawOneExtraView(const ExtraViewRecord& extra, const ObjectTransform& transform) {
    WorldManager& manager = WorldManager::Get();
    manager.AddExtraView(extra, transform);
    manager.DrawFrame(0, 1);
    return m_Renderer->GetDrawnView(0);
  }
  static ObjectTransform At(const Vector3& position) {
    ObjectTransform t{};
    t.world.SetIdentity();
    t.rotation.SetIdentity();
    t.position = position;
    return t;
  }

  RX3_Renderer* m_Renderer = nullptr;
};

TEST_F(WorldDraw, GroupOwnerIsUpdatedBeforeItsMemberAndOnce) {
  GameObject* owner = Listed(0, "owner");
  GameObject* member = Listed(0, "member");
  auto* group = Attach(owner, new UpdateGroup);
  // The group's own update is switched off, so only the two recorders matter.
  group->flags &= ~Modifier::kHasUpdate;
  ASSERT_TRUE(group->InsertMember(member, -1));
  member->ownerGroup = group;
  // The member goes in first, so plain list order would give "member", "owner". The walk has to
  // update the owner ahead of it and then pass over the owner at index 1.
  Append(0, member);
  Append(0, owner);
  WorldManager::Get().WalkUpdateLists();
  EXPECT_EQ(g_UpdateLog, (std::vector<std::string>{"owner", "member"}));
  // The walk flips the parity from the 1 given in SetUp to 0.
  EXPECT_EQ(WorldManager::Get().secondParity, 0u);
}

TEST_F(WorldDraw, ChangedRenderRankLooksAtTheSameIndexAgain) {
  UpdateRecorder* moving = nullptr;
  GameObject* a = Listed(0, "a", &moving);
  GameObject* b = Listed(0, "b");
  Append(0, a);
  Append(0, b);
  // Object a leaves index 0 during its own update, so the walk must handle that index again or it
  // would miss b. List 5 is reached later in the same walk, and there the parity shows that a is
  // done.
  moving->onUpdate = [a] {
    WorldManager& manager = WorldManager::Get();
    manager.RemoveFromUpdateList(a);  // b takes index 0
    a->renderRank = 5;
    manager.AddToUpdateList(a);
  };
  WorldManager::Get().WalkUpdateLists();
  EXPECT_EQ(g_UpdateLog, (std::vector<std::string>{"a", "b"}));  // a not again in list 5
}

TEST_F(WorldDraw, ForcedObjectsAreUpdatedDespiteTheirParity) {
  GameObject* done = Listed(0, "done");
  GameObject* forced = Listed(0, "forced");
  // Both carry the parity of the coming pass: done in it already.
  done->statusFlags |= GameObject::kStUpdateParity;
  // 0x80000 overrides the parity for one update. The walk clears it, so the object is back to the
  // normal rule afterwards.
  forced->statusFlags |= GameObject::kStUpdateParity | 0x80000;
  Append(0, done);
  Append(0, forced);
  WorldManager::Get().WalkUpdateLists();
  EXPECT_EQ(g_UpdateLog, (std::vector<std::string>{"forced"}));
  EXPECT_EQ(forced->statusFlags & 0x80000, 0u);
}

TEST_F(WorldDraw, AnUpdateRemovingEntriesNeverReadsPastTheListsEnd) {
  UpdateRecorder* first = nullptr;
  GameObject* a = Listed(0, "a", &first);
  GameObject* b = Listed(0, "b");
  GameObject* c = Listed(0, "c");
  for (GameObject* o : {a, b, c}) Append(0, o);
  // Three entries become one during the first update, so the walk has to compare its index with
  // the current count and not with one read at the start.
  first->onUpdate = [b, c] {
    WorldManager& manager = WorldManager::Get();
    manager.RemoveFromUpdateList(b);
    manager.RemoveFromUpdateList(c);
  };
  WorldManager::Get().WalkUpdateLists();
  EXPECT_EQ(g_UpdateLog, (std::vector<std::string>{"a"}));
}

TEST_F(WorldDraw, OneRecordPerActiveViewAfterTheQueuedExtraViews) {
  WorldManager& manager = WorldManager::Get();
  ExtraViewRecord extra{};
  extra.width = 64;
  extra.height = 32;
  extra.fieldOfView = 1.0f;
  manager.AddExtraView(extra, At({0, 0, 0}));
  manager.AddExtraView(extra, At({1, 0, 0}));
  manager.DrawFrame(0, 1);
  // Two queued extra views plus view 0 make three records, with the extra views at 0 and 1 and the
  // main view at 2.
  ASSERT_EQ(m_Renderer->GetDrawnViewCount(), 3u);
  for (u32 i = 0; i < 2; ++i) {
    const RenderViewRecord* r = m_Renderer->GetDrawnView(i);
    EXPECT_EQ(r->flags & (RenderViewRecord::kExtraView | RenderViewRecord::kPerspective), 0x11);
    EXPECT_EQ(r->viewport.width, 64);
    EXPECT_EQ(r->viewport.height, 32);
  }
  EXPECT_EQ(m_Renderer->GetDrawnView(2)->flags & RenderViewRecord::kExtraView, 0);
  EXPECT_EQ(m_Renderer->GetDrawnView(2)->viewIndex, 0u);
  EXPECT_EQ(manager.extraViewCount, 0u);
  EXPECT_EQ(RX3_GetCurrentCommandList(), 4u);

  // The first frame used up the queue, so only view 0 is left to draw. An extra view has to be
  // added again for each frame that should show it.
  manager.DrawFrame(0, 1);
  EXPECT_EQ(m_Renderer->GetDrawnViewCount(), 1u);
}

// The frame list is emptied before the updates enter their sets; each drawn view is blended
// and its block handed to the renderer.
TEST_F(WorldDraw, TheUpdatePassStartsAFreshFrameListAndEachViewDrawsItsBlend) {
  // Global with weight 1, so a set from this owner counts fully and the blended colour can be
  // compared exactly.
  class Owner : public RenderParamOwner {
   public:
    f32 VolumeWeight(const mth::Vector3&) override { return 1.0f; }
    bool IsGlobalSet() const override { return true; }
  } owner;
  WorldManager& manager = WorldManager::Get();
  RenderParamBlender* blender = RenderParamBlender::Create();
  RenderParamBlender* saved = manager.renderParams;
  manager.renderParams = blender;
  RX3_RenderParams stale, fresh;
  for (RX3_RenderParams* s : {&stale, &fresh}) {
    s->flags = 0x2;
    s->scales2[0] = 0.0f;
  }
  stale.switches[1] = 50;
  stale.ambientColor = 0xFF0000FF;
  fresh.switches[1] = 40;
  fresh.ambientColor = 0xFF00FF00;
  // Added before the frame, so it should be gone by the time the update adds the fresh set. If it
  // stayed, slot 1 or the blended colour could come from it.
  blender->AddSet(RenderParamBlender::kFrameSets, &stale, &owner);
  UpdateRecorder* recorder = nullptr;
  Append(0, Listed(0, "a", &recorder));
  recorder->onUpdate = [&] { blender->AddSet(RenderParamBlender::kFrameSets, &fresh, &owner); };
  manager.DrawFrame(0, 1);
  EXPECT_EQ(blender->View(0).slots[1].target, &fresh);
  ASSERT_NE(m_Renderer->GetViewportParams(0), nullptr);
  EXPECT_EQ(m_Renderer->GetViewportParams(0)->ambientColor, 0xFF00FF00u);
  // The singleton gets its old blender back before this one is destroyed, so it is not left with a
  // dangling pointer.
  manager.renderParams = saved;
  RenderParamBlender::Destroy(blender);
}

TEST_F(WorldDraw, TheEleventhExtraViewAndRefusedOnesAreIgnored) {
  WorldManager& manager = WorldManager::Get();
  ExtraViewRecord extra{};
  for (int i = 0; i < 11; ++i) manager.AddExtraView(extra, At({static_cast<f32>(i), 0, 0}));
  EXPECT_EQ(manager.extraViewCount, 10u);
  // Positions run from 0 to 10. The last slot holding 9 shows that the eleventh view was dropped
  // and did not overwrite an earlier one.
  EXPECT_FLOAT_EQ(manager.extraViews[9].cameraMatrix.m[3][0], 9.0f);
  manager.ResetViews();
  m_Renderer->SetSettingsFlags(RX3_Renderer::kSettingsNoExtraViews, 0);
  manager.AddExtraView(extra, At({0, 0, 0}));
  EXPECT_EQ(manager.extraViewCount, 0u);
}

TEST_F(WorldDraw, ExtraViewCameraFrameComesFromTheTransformAxes) {
  WorldManager& manager = WorldManager::Get();
  ObjectTransform t = At({4, 5, 6});
  // Three different non-zero angles make the axes distinct, so a swapped row or a lost sign would
  // show. Rows 0, 1 and 2 are the X axis, the negated Z axis and the Y axis; row 3 is the
  // position.
  t.rotation.FromEulerAngles(0.3f, 0.2f, 0.1f);
  manager.AddExtraView(ExtraViewRecord{}, t);
  const mth::Matrix44& m = manager.extraViews[0].cameraMatrix;
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(m.m[0][c], t.rotation.m[0][c]);
    EXPECT_FLOAT_EQ(m.m[1][c], -t.rotation.m[2][c]);
    EXPECT_FLOAT_EQ(m.m[2][c], t.rotation.m[1][c]);
  }
  EXPECT_EQ(m.GetRow(3).x, 4.0f);
  EXPECT_EQ(m.m[3][3], 1.0f);
  EXPECT_EQ(m.m[1][3], 0.0f);
}

TEST_F(WorldDraw, MirrorPlaneAndReflectedCamera) {
  ExtraViewRecord mirror{};
  mirror.kind = ExtraViewRecord::kKindMirror;
  mirror.fieldOfView = 1.0f;
  // Identity axes: row 1 of the camera frame is the Z axis negated, n = (0, 0, -1).
  const RenderViewRecord* r = DrawOneExtraView(mirror, At({1, 2, 3}));
  ASSERT_NE(r, nullptr);
  const f32* plane = r->extraView.mirrorPlane;
  EXPECT_FLOAT_EQ(plane[2], -1.0f);
  // The plane distance is 0.005 minus the dot product of n and the position. With n = (0, 0, -1)
  // and position (1, 2, 3) the product is -3, giving 3.005.
  EXPECT_FLOAT_EQ(plane[3], 0.005f + 3.0f);
  EXPECT_FLOAT_EQ(WorldManager::Get().extraViews[0].mirrorPlane[3], 3.005f);
  // The main camera sits at the origin: its mirror image lies at -2 d n.
  EXPECT_NEAR(r->viewport.camera.GetMatrix().m[3][2], 2.0f * 3.005f, 1e-5f);
}

TEST_F(WorldDraw, ExtraViewFieldOfView) {
  struct Case {
    u32 kind;
    f32 asked, used;
  } cases[] = {{3, 0.3f, 1.5707964f}, {0, 5.0f, 2.8f}, {0, 0.01f, 0.05f}, {0, 1.2f, 1.2f}};
  for (const Case& c : cases) {
    ExtraViewRecord extra{};
    extra.kind = c.kind;
    extra.fieldOfView = c.asked;
    const RenderViewRecord* r = DrawOneExtraView(extra, At({0, 0, 0}));
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->viewport.camera.GetFieldOfView(), c.used) << c.kind << " " << c.asked;
    EXPECT_FLOAT_EQ(r->viewport.camera.GetRawFieldOfView(), c.asked);
  }
}

TEST_F(WorldDraw, SmallViewsAreSixteenPixelsAtTheOrigin) {
  WorldManager& manager = WorldManager::Get();
  WorldView* view = manager.GetView(0);
  for (u32 flag : {0x800u, 0x1000u}) {
    view->viewFlags = 1 | flag;
    manager.DrawFrame(0, 1);
    const RenderViewRecord* r = m_Renderer->GetDrawnView(0);
    ASSERT_NE(r, nullptr);
    // View flag 0x800 becomes record flag 0x40 and 0x1000 becomes 0x80. Masking with 0xC0 also
    // shows that the other one is not set.
    EXPECT_EQ(r->flags & 0xC0, flag == 0x800 ? 0x40 : 0x80);
    EXPECT_EQ(r->viewport.width, 16);
    EXPECT_EQ(r->viewport.height, 16);
    EXPECT_EQ(r->viewport.left, 0);
    EXPECT_EQ(r->viewport.top, 0);
    // Half of the 16 pixel width, so the centre follows the reduced size.
    EXPECT_FLOAT_EQ(r->viewport.centreX, 8.0f);
    EXPECT_EQ(r->viewport.maskLow, WorldView::kDefaultMaskLow);
    EXPECT_EQ(r->flags & 0x20, 0x20);  // view flags without 0x800000
  }
}

TEST_F(WorldDraw, SuspendedThreadedDrawOnlyAnnouncesItsBegin) {
  WorldManager& manager = WorldManager::Get();
  QexUserManagerImplementation users;
  QexUserManagerImplementation::s_ClassRecord.Register(&users, "QexUserManagerInterface");
  DrawListener listener;
  users.AddListener(&listener, (1u << 15) | (1u << 16) | (1u << 23) | (1u << 24));
  m_Renderer->SetThreaded(true);
  // Suspended and threaded together make DrawFrame return after the begin broadcast: no update
  // pass, no end broadcast and no new renderer frame.
  manager.drawSuspended = 1;
  const u32 frames = m_Renderer->GetFrameCount();
  manager.DrawFrame(0, 1);
  EXPECT_EQ(g_UpdateLog, (std::vector<std::string>{"draw begin"}));
  EXPECT_EQ(m_Renderer->GetFrameCount(), frames);
  bool free = false;
  // The lock is tried from a second thread, because a re-entrant lock would let this thread in
  // even if DrawFrame had kept it. The join comes before the result is read.
  std::thread probe([&] {
    free = manager.worldLock.TryEnter();
    if (free) manager.worldLock.Leave();
  });
  probe.join();
  EXPECT_TRUE(free);

  // Not threaded and not suspended: the update pass runs inside the draw stage.
  g_UpdateLog.clear();
  m_Renderer->SetThreaded(false);
  manager.drawSuspended = 0;
  manager.DrawFrame(0, 1);
  EXPECT_EQ(g_UpdateLog, (std::vector<std::string>{"draw begin", "pass begin", "pass end", "draw end"}));
  // The count was taken before both draws, so one more means the suspended call added none.
  EXPECT_EQ(m_Renderer->GetFrameCount(), frames + 1);
  users.RemoveListener(&listener);
  QexUserManagerImplementation::s_ClassRecord.Unregister();
}

}  // namespace
