/*
 * Moves one object around a camera fixed at the origin and checks when the tracker takes it in,
 * keeps it and lets it go. Each step places the object in a volume, runs an update, then reads the
 * membership and the need count of the object's extra textures. The textures must be registered
 * and have a deferred level, or their counts would stay at 0. Placement goes through the manager's
 * request queue, so it has to be applied before the tracker can find the object.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/textures/rx3_nearcameratexturetracker.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingkinds.h"

namespace {

// A manager of its own with volumes 1 and 2 beside the root, and streamable textures with
// a deferred level (the ones whose users are counted).
class RX3NearCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous manager is kept so that TearDown can put it back.
    previous = RX3_VisibilityManager::SetCurrent(&manager);
    manager.InitVolumes(0, 3);
    manager.CreateVolume(0, 1);
    manager.CreateVolume(0, 2);
    manager.SetVolumeBox(0, 1, {-50, -50, -50}, {0, 50, 50});
    manager.SetVolumeBox(0, 2, {0, -50, -50}, {50, 50, 50});
    manager.RebuildScene(0);
    RX3_TextureTable::Reset();
    for (RX3_Texture& t : textures) {
      t.DeferLevel(0, 256, 256, 100, 200, 9);
      ASSERT_GE(RX3_TextureTable::Register(&t), 0);
    }
    object.SetRenderMask(0x1);
    Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{0, 0, 0}, 0.5f);
    object.SetBoundingVolume(sphere);
    // This drops the reference from creation; the object keeps the sphere alive for the distance
    // checks.
    sphere->Release();
    // One slot is left empty, so marking the extras has to skip null entries.
    RX3_Texture* slots[2] = {&textures[0], nullptr};
    ASSERT_TRUE(object.SetExtraTextures(slots, 2));
  }
  void TearDown() override {
    // The object leaves its volumes while this manager is still current, and the queued request is
    // applied at once so that nothing refers to the object later.
    manager.SetObjectVolumes(&object, nullptr, 0);
    manager.ApplyQueuedRequests();
    RX3_VisibilityManager::SetCurrent(previous);
    RX3_TextureTable::Reset();
  }
  // Places the object with its centre at x (its bounds reach 0.5 further in) in a volume.
  void Place(f32 x, u16 volume = 0) {
    mth::Matrix44 m;
    m.SetIdentity();
    // Row 3 holds the translation, so x alone sets the distance: at -5.8 the 0.5 sphere comes to
    // 5.3 from the camera.
    m.SetRow(3, {x, 0.0f, 0.0f}, 1.0f);
    object.SetMatrix(m);
    manager.SetObjectVolumes(&object, &volume, 1);
    manager.ApplyQueuedRequests();
  }
  void Update() { tracker.UpdateAround(&manager, {0.0f, 0.0f, 0.0f}); }

  // Members are destroyed in reverse order: the tracker first, then the object and the textures it
  // points to, and the manager last.
  RX3_VisibilityManager manager;
  RX3_VisibilityManager* previous = nullptr;
  RX3_Texture textures[2];
  RX3_SceneObject object;
  RX3_NearCameraTextureTracker tracker;
};

TEST_F(RX3NearCamera, JoinsWithinFiveStaysWithinSixLeavesBeyond) {
  // Hovering between 5.0 and 6.0 without ever coming within 5.0: never a member.
  Place(-5.8f, 1);
  // Volume 1 is searched only once its entry is set; without this the object would stay untracked
  // for the wrong reason.
  tracker.GetVolumeEnableTable()[1] = 1;
  for (int i = 0; i < 3; ++i) Update();
  EXPECT_FALSE(tracker.IsTracked(&object));
  EXPECT_EQ(textures[0].GetNeedCount(), 0u);

  // The nearest point is now 3.5 away, within the joining distance. Going back to 5.3 keeps the
  // membership, and 6.5 ends it.
  Place(-4.0f, 1);
  Update();
  EXPECT_TRUE(tracker.IsTracked(&object));
  EXPECT_EQ(textures[0].GetNeedCount(), 1u);
  EXPECT_TRUE(object.GetFlags() & RX3_NearCameraTextureTracker::kExtrasMarked);
  Place(-5.8f, 1);
  Update();
  Update();
  EXPECT_TRUE(tracker.IsTracked(&object)) << "a member within 6.0 stays";
  EXPECT_EQ(textures[0].GetNeedCount(), 1u);
  Place(-7.0f, 1);
  Update();
  EXPECT_FALSE(tracker.IsTracked(&object));
  EXPECT_EQ(textures[0].GetNeedCount(), 0u) << "the need is withdrawn, balanced";
  // Joining again counts once more, and only once.
  Place(-1.0f, 1);
  Update();
  Update();
  EXPECT_EQ(textures[0].GetNeedCount(), 1u);
}

TEST_F(RX3NearCamera, ExtraSlotsGainedWhileAMemberAreMarkedNextUpdate) {
  ASSERT_TRUE(object.SetExtraTextures(nullptr, 0));
  Place(-1.0f);
  Update();
  ASSERT_TRUE(tracker.IsTracked(&object));
  // The mark stays clear while there are no extra textures, which lets a later update see that
  // they still have to be counted.
  EXPECT_FALSE(object.GetFlags() & RX3_NearCameraTextureTracker::kExtrasMarked);
  RX3_Texture* slots[2] = {nullptr, &textures[1]};
  ASSERT_TRUE(object.SetExtraTextures(slots, 2));
  // Setting the slots on a member counts nothing by itself; the next update does it, and the one
  // after must not count again.
  EXPECT_EQ(textures[1].GetNeedCount(), 0u);
  Update();
  EXPECT_EQ(textures[1].GetNeedCount(), 1u);
  Update();
  EXPECT_EQ(textures[1].GetNeedCount(), 1u);
  Place(-20.0f);
  Update();
  EXPECT_EQ(textures[1].GetNeedCount(), 0u);
}

TEST_F(RX3NearCamera, OnlyVolumeZeroIsSearchedWhenNoVolumeIsEnabled) {
  Place(1.0f, 2);
  Update();
  EXPECT_FALSE(tracker.IsTracked(&object));
  tracker.GetVolumeEnableTable()[2] = 1;
  Update();
  EXPECT_TRUE(tracker.IsTracked(&object));
  tracker.GetVolumeEnableTable()[2] = 0;
  Place(1.0f, 0);
  Update();
  EXPECT_TRUE(tracker.IsTracked(&object)) << "the root is always searched";
}

TEST_F(RX3NearCamera, RemoveObjectWithdrawsOnlyAMembersNeeds) {
  RX3_SceneObject stranger;
  // Neither call may fail or change a count: the first object never joined and the second is null.
  tracker.RemoveObject(&stranger);  // not a member: nothing
  tracker.RemoveObject(nullptr);
  Place(-1.0f);
  Update();
  ASSERT_EQ(textures[0].GetNeedCount(), 1u);
  // A light (object class other than 0) is ignored.
  RX3_Object light(0x20);
  light.SetObjectClass(1);
  tracker.RemoveObject(&light);
  EXPECT_TRUE(tracker.IsTracked(&object));
  tracker.RemoveObject(&object);
  EXPECT_FALSE(tracker.IsTracked(&object));
  EXPECT_EQ(textures[0].GetNeedCount(), 0u);
  // Both parity bits must be cleared on removal, so that the next update takes the object in as
  // new and raises the count from 0 to 1.
  EXPECT_FALSE(object.GetFlags() & (RX3_NearCameraTextureTracker::kParityA | RX3_NearCameraTextureTracker::kParityB));
  Update();
  EXPECT_TRUE(tracker.IsTracked(&object)) << "it joins again";
  EXPECT_EQ(textures[0].GetNeedCount(), 1u);
}

}  // namespace
