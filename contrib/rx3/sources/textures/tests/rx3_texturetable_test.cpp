#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/textures/tests/rx3_texturefixture.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "keel/memory/ref32.h"

namespace {

using rx3textest::DeviceTest;

// Serves every requested image key with a fresh 4 x 4 source image of the texture, or
// with nothing when `serve` is off; counts requests and flushes.
class ImageLoader : public NullPreloader {
 public:
  // Nothing loads here: the request is queued until Flush, as a real asynchronous loader would do.
  // The user value is a 32-bit reference to the texture, turned back into a pointer, so textures
  // that go through this loader are made on the heap.
  s32 Request(u32 key, u32* output, loa::Loader, u32 user, u32 flag) override {
    keys.push_back(key);
    pending.push_back({output, static_cast<RX3_Texture*>(Keel::FromRef32(user))});
    EXPECT_EQ(flag, 1u);
    return 0;
  }
  // Delivers what was queued since the last flush by giving each texture a source image. With
  // `serve` off the queue is emptied all the same, so an unserved request is lost and the table
  // has to ask for it again.
  void Flush() override {
    ++flushes;
    for (const Pending& p : pending) {
      if (!serve) continue;
      p.texture->SetFlags(RX3_kTexStatic);
      p.texture->SetSize(4, 4);
      p.texture->CreateSourceImage(0);
    }
    pending.clear();
  }
  struct Pending {
    u32* output;
    RX3_Texture* texture;
  };
  std::vector<u32> keys;
  std::vector<Pending> pending;
  u32 flushes = 0;
  bool serve = true;
};

class RX3TextureTableTest : public DeviceTest {
 protected:
  // The table is static and outlives each test, so it is reset on both sides of the body.
  void SetUp() override {
    DeviceTest::SetUp();
    RX3_TextureTable::Reset();
  }
  void TearDown() override {
    // The table is emptied and the loader hook cleared before the base class ends its part, so
    // neither refers to objects of a finished test.
    RX3_TextureTable::Reset();
    loa::SetInterface(nullptr);
    DeviceTest::TearDown();
  }
  // Tests end with RX3_TextureTable::Reset while their textures still live.
  // A texture with its 4 x 4 image in memory, ready to upload.
  static std::unique_ptr<RX3_Texture> Loaded() {
    auto texture = std::make_unique<RX3_Texture>();
    texture->SetFlags(RX3_kTexStatic);
    texture->SetSize(4, 4);
    texture->SetMipMode(1);
    texture->CreateSourceImage(0);
    return texture;
  }
};

TEST_F(RX3TextureTableTest, RegisteringTwiceKeepsOneSlotAndTheLowestFreeSlotIsReused) {
  RX3_Texture a, b, c, d;
  // Slots go a = 0, b = 1, c = 2. Freeing c and then a leaves 2 and 0 open; d gets 0 although 2
  // was freed earlier, and c then gets 2 back.
  EXPECT_EQ(RX3_TextureTable::Register(&a), 0);
  EXPECT_EQ(RX3_TextureTable::Register(&a), 0);
  EXPECT_EQ(RX3_TextureTable::GetRegistrationCount(), 1);
  EXPECT_EQ(RX3_TextureTable::GetSlotCount(), 1u);
  EXPECT_EQ(RX3_TextureTable::GetCapacity(), 200u);
  ASSERT_EQ(RX3_TextureTable::Register(&b), 1);
  ASSERT_EQ(RX3_TextureTable::Register(&c), 2);
  RX3_TextureTable::Unregister(&c);
  RX3_TextureTable::Unregister(&a);
  EXPECT_EQ(a.GetTableSlot(), -1);
  EXPECT_EQ(RX3_TextureTable::GetRegistrationCount(), 1);
  EXPECT_EQ(RX3_TextureTable::Register(&d), 0);
  EXPECT_EQ(RX3_TextureTable::Register(&c), 2);
  RX3_TextureTable::Unregister(&a);  // not registered: nothing
  EXPECT_EQ(RX3_TextureTable::GetAt(0), &d);

  // A texture with a dynamic source joins the dynamic textures and leaves them again.
  RX3_Texture dynamic;
  // The flag has to be set before Register for this check: the count of dynamic textures is read
  // straight after registering.
  dynamic.SetFlags(RX3_kTexDynamic);
  RX3_TextureTable::Register(&dynamic);
  EXPECT_EQ(RX3_TextureTable::GetDynamicCount(), 1u);
  RX3_TextureTable::Unregister(&dynamic);
  EXPECT_EQ(RX3_TextureTable::GetDynamicCount(), 0u);
  // The textures are locals of the body and are destroyed before TearDown runs, so the Reset there
  // would come after their end.
  RX3_TextureTable::Reset();
}

TEST_F(RX3TextureTableTest, RegistrationDropsTheDeviceTextureForTheWalkToRemake) {
  ASSERT_NE(StartDevice(), nullptr);
  auto texture = Loaded();
  // Uploading before registering is the point here: the device texture exists and Register must
  // drop it, leaving the table dirty so that a walk makes a new one.
  ASSERT_EQ(texture->UploadSourceData(), 1u);
  ASSERT_NE(texture->GetDeviceTexture(), nullptr);
  ASSERT_EQ(RX3_TextureTable::Register(texture.get()), 0);
  EXPECT_EQ(texture->GetDeviceTexture(), nullptr);
  EXPECT_TRUE(RX3_TextureTable::IsDirty());
  RX3_TextureTable::Unregister(texture.get());
}

TEST_F(RX3TextureTableTest, AWalkWithEveryTextureOnTheDeviceOnlyClearsTheDirtyFlag) {
  ASSERT_NE(StartDevice(), nullptr);
  auto a = Loaded(), b = Loaded();
  RX3_TextureTable::Register(a.get());
  RX3_TextureTable::Register(b.get());
  // The uploads come after Register, which would otherwise drop the device textures again. They do
  // not clear the dirty flag themselves, as the check before the walk shows.
  ASSERT_EQ(a->UploadSourceData(), 1u);
  ASSERT_EQ(b->UploadSourceData(), 1u);
  GRD_Texture* device = a->GetDeviceTexture();
  ImageLoader loader;
  loa::SetInterface(&loader);
  // Cleared after the uploads, so that the counts below cover the walk alone.
  pd3d9::control::ClearCallLog();
  EXPECT_TRUE(RX3_TextureTable::IsDirty());
  // A second argument of 0 sets no budget: the walk goes through the whole table and returns 0 for
  // finished.
  EXPECT_EQ(RX3_TextureTable::RequestMissingTextures(0, 0), 0u);
  EXPECT_FALSE(RX3_TextureTable::IsDirty());
  EXPECT_EQ(pd3d9::control::CallCount("CreateTexture"), 0u);
  EXPECT_EQ(pd3d9::control::CallCount("LockRect"), 0u);
  EXPECT_TRUE(loader.keys.empty());
  EXPECT_EQ(a->GetDeviceTexture(), device);
  EXPECT_NE(a->GetSourceImage(), nullptr) << "nothing is freed either";
  RX3_TextureTable::Reset();
}

TEST_F(RX3TextureTableTest, ABudgetStopsTheWalkAndTheNextCallGoesOn) {
  ASSERT_NE(StartDevice(), nullptr);
  auto a = Loaded(), b = Loaded(), c = Loaded();
  for (RX3_Texture* t : {a.get(), b.get(), c.get()}) RX3_TextureTable::Register(t);
  // With a budget of 2 the walk uploads a and b and stops before c. It returns 1 because work is
  // left, and the table stays dirty.
  EXPECT_EQ(RX3_TextureTable::RequestMissingTextures(0, 2), 1u);
  EXPECT_NE(a->GetDeviceTexture(), nullptr);
  EXPECT_NE(b->GetDeviceTexture(), nullptr);
  EXPECT_EQ(c->GetDeviceTexture(), nullptr);
  EXPECT_EQ(a->GetSourceImage(), nullptr) << "the image is freed after the upload";
  EXPECT_TRUE(RX3_TextureTable::IsDirty());
  // Passing 1 carries on where the last walk stopped, so c is uploaded; the result 0 and the
  // cleared flag mark the end.
  EXPECT_EQ(RX3_TextureTable::RequestMissingTextures(1, 2), 0u);
  EXPECT_NE(c->GetDeviceTexture(), nullptr);
  EXPECT_FALSE(RX3_TextureTable::IsDirty());
  RX3_TextureTable::Reset();
}

TEST_F(RX3TextureTableTest, MissingImagesAreRequestedThroughTheLoaderEveryWalkUntilTheyLoad) {
  ASSERT_NE(StartDevice(), nullptr);
  ImageLoader loader;
  loader.serve = false;
  loa::SetInterface(&loader);
  // Heap textures: the loader's user value is the texture's 32-bit reference.
  auto keyedHolder = std::make_unique<RX3_Texture>(), keylessHolder = std::make_unique<RX3_Texture>(),
       sharedHolder = std::make_unique<RX3_Texture>();
  RX3_Texture &keyed = *keyedHolder, &keyless = *keylessHolder, &shared = *sharedHolder;
  keyed.SetImageKey(0x0B000001);
  shared.SetImageKey(0x0B000002);
  shared.SetFlags(RX3_kTexSharedTarget);
  for (RX3_Texture* t : {&keyed, &keyless, &shared}) RX3_TextureTable::Register(t);
  // One key is asked for out of three textures: keyless has no image key, and shared is a shared
  // target, which is not loaded even though it has one.
  EXPECT_EQ(RX3_TextureTable::RequestMissingTextures(0, 0), 0u);
  EXPECT_EQ(loader.keys, std::vector<u32>{0x0B000001});
  EXPECT_EQ(keyed.GetDeviceTexture(), nullptr);
  // Being marked as requested does not hold back the next walk, which asks again and brings the
  // key count to 2.
  EXPECT_TRUE(keyed.IsRequested());
  RX3_TextureTable::RequestMissingTextures(0, 0);
  EXPECT_EQ(loader.keys.size(), 2u);
  loader.serve = true;
  // One walk now does it all: request, flush, upload, and freeing the image. The flush count of 3
  // shows one flush for each of the three walks.
  RX3_TextureTable::RequestMissingTextures(0, 0);
  EXPECT_EQ(loader.flushes, 3u);
  EXPECT_NE(keyed.GetDeviceTexture(), nullptr);
  EXPECT_EQ(keyed.GetSourceImage(), nullptr);
  RX3_TextureTable::Reset();
}

TEST_F(RX3TextureTableTest, SkipMipsKeepsAtLeastOneLevel) {
  RX3_Texture twoLevels, big;
  twoLevels.SetSize(2, 2);
  big.SetSize(64, 64);
  RX3_TextureTable::Register(&twoLevels);
  RX3_TextureTable::Register(&big);
  // The quality setting is global, so it is saved here and put back at the end for the tests that
  // follow.
  const u32 saved = RX3_TextureQuality.skippedMipLevels;
  RX3_TextureQuality.skippedMipLevels = 3;
  // A 2 x 2 texture has two levels, 2 x 2 and 1 x 1, so a setting of 3 is cut to 1. A 64 x 64
  // texture has seven levels and takes the full 3.
  RX3_TextureTable::ApplySkipMips();
  EXPECT_EQ(twoLevels.GetSkipLevels(), 1u);
  EXPECT_EQ(big.GetSkipLevels(), 3u);
  RX3_TextureQuality.skippedMipLevels = 0;
  big.SetSkipLevels(2);
  RX3_TextureTable::ApplySkipMips();  // setting 0: nothing changes
  EXPECT_EQ(big.GetSkipLevels(), 2u);
  RX3_TextureQuality.skippedMipLevels = saved;
  RX3_TextureTable::Reset();
}

TEST_F(RX3TextureTableTest, ReserveFixesTheCapacityAt200) {
  RX3_TextureTable::Reserve();
  EXPECT_EQ(RX3_TextureTable::GetCapacity(), 200u);
  std::vector<std::unique_ptr<RX3_Texture>> textures;
  // Each texture is a heap object of its own, so its address stays the same when the vector grows;
  // the table refers to textures by address.
  for (u32 i = 0; i < 250; ++i) {
    textures.push_back(std::make_unique<RX3_Texture>());
    ASSERT_EQ(RX3_TextureTable::Register(textures.back().get()), static_cast<s32>(i));
  }
  // Registration 201 finds the 200 slots taken, and 200 + 100 = 300 then holds all 250.
  EXPECT_EQ(RX3_TextureTable::GetCapacity(), 300u) << "grows by half";
  // Reserve also shrinks. Slots 200 to 249 are cut off and their textures lose their slot number,
  // as texture 220 shows, while slot 199 keeps its texture.
  RX3_TextureTable::Reserve();
  EXPECT_EQ(RX3_TextureTable::GetCapacity(), 200u);
  EXPECT_EQ(RX3_TextureTable::GetSlotCount(), 200u);
  EXPECT_EQ(RX3_TextureTable::GetAt(199), textures[199].get());
  EXPECT_EQ(textures[220]->GetTableSlot(), -1);
  RX3_TextureTable::Reset();
}

TEST_F(RX3TextureTableTest, AFullTableLeavesTheTextureUnregistered) {
  // One texture more than the table can hold, to reach the refusal. A refused texture stays at
  // slot -1 and may register later, once a slot such as 7 is freed.
  std::unique_ptr<RX3_Texture[]> textures(new RX3_Texture[RX3_TextureTable::kMaxSlots + 1]);
  for (u32 i = 0; i < RX3_TextureTable::kMaxSlots; ++i) ASSERT_EQ(RX3_TextureTable::Register(&textures[i]), s32(i));
  RX3_Texture& last = textures[RX3_TextureTable::kMaxSlots];
  EXPECT_EQ(RX3_TextureTable::Register(&last), -1);
  EXPECT_EQ(last.GetTableSlot(), -1);
  EXPECT_EQ(RX3_TextureTable::GetSlotCount(), RX3_TextureTable::kMaxSlots);
  RX3_TextureTable::Unregister(&textures[7]);
  EXPECT_EQ(RX3_TextureTable::Register(&last), 7);
  RX3_TextureTable::Reset();
}

TEST_F(RX3TextureTableTest, NeededReturnedAndUnneededListsFollowTheirRules) {
  RX3_Texture plain, grouped, managed, managed2, notStreamable;
  for (RX3_Texture* t : {&plain, &grouped, &managed, &managed2, &notStreamable}) RX3_TextureTable::Register(t);
  managed.SetResidencyManaged(true);
  managed2.SetResidencyManaged(true);
  notStreamable.SetStreamable(false);

  // Three of these four calls add nothing: a repeat, a texture that is not streamable and one in a
  // group. The count stays at 1.
  RX3_TextureTable::AddNeeded(&plain);
  RX3_TextureTable::AddNeeded(&plain);
  RX3_TextureTable::AddNeeded(&notStreamable);
  RX3_TextureGroup group;
  grouped.JoinGroup(&group);
  RX3_TextureTable::AddNeeded(&grouped);  // grouped: not listed
  EXPECT_EQ(RX3_TextureTable::GetNeededCount(), 1u);
  EXPECT_TRUE(RX3_TextureTable::IsNeeded(&plain));

  // Residency-managed textures go to the ordered unneeded set instead.
  RX3_TextureTable::RemoveNeeded(&managed2);
  // The slots are managed = 2 and managed2 = 3. Removing 3, 2 and 2 again leaves the set as 2, 3:
  // sorted by slot, not by order of call, and without duplicates.
  RX3_TextureTable::RemoveNeeded(&managed);
  RX3_TextureTable::RemoveNeeded(&managed);
  ASSERT_EQ(RX3_TextureTable::GetUnneededCount(), 2u);
  EXPECT_EQ(RX3_TextureTable::GetUnneeded(0), managed.GetTableSlot());
  EXPECT_EQ(RX3_TextureTable::GetUnneeded(1), managed2.GetTableSlot());
  // Needing a managed texture again takes it out of the unneeded set but does not list it as
  // needed, so that count is still 1 for plain.
  RX3_TextureTable::AddNeeded(&managed);
  EXPECT_EQ(RX3_TextureTable::GetUnneededCount(), 1u);
  EXPECT_EQ(RX3_TextureTable::GetNeededCount(), 1u);

  RX3_TextureTable::ReturnTexture(&plain);
  EXPECT_EQ(RX3_TextureTable::GetReturnedCount(), 1u);
  RX3_TextureTable::ReturnTexture(&grouped);  // not needed: leaves its group
  EXPECT_EQ(grouped.GetGroup(), nullptr);
  EXPECT_EQ(RX3_TextureTable::GetReturnedCount(), 1u);

  // The grouped count never goes below 0.
  grouped.JoinGroup(&group);
  // The count goes to 1 and RemoveNeeded brings it back to 0. The second round joins the group
  // without counting, so RemoveNeeded finds 0 and must not go to -1, yet the texture still leaves
  // its group.
  RX3_TextureTable::CountGroupedTexture();
  RX3_TextureTable::RemoveNeeded(&grouped);
  EXPECT_EQ(RX3_TextureTable::GetGroupedCount(), 0);
  grouped.JoinGroup(&group);
  RX3_TextureTable::RemoveNeeded(&grouped);
  EXPECT_EQ(RX3_TextureTable::GetGroupedCount(), 0);
  EXPECT_EQ(grouped.GetGroup(), nullptr);

  // Unregistering takes the slot out of every list.
  RX3_TextureTable::Unregister(&plain);
  RX3_TextureTable::Unregister(&managed2);
  EXPECT_EQ(RX3_TextureTable::GetNeededCount(), 0u);
  EXPECT_EQ(RX3_TextureTable::GetReturnedCount(), 0u);
  EXPECT_EQ(RX3_TextureTable::GetUnneededCount(), 0u);

  // Shutdown: needed textures leave their groups, gone ones leave the list.
  RX3_Texture late;
  RX3_TextureTable::Register(&late);
  RX3_TextureTable::AddNeeded(&late);
  // The group is joined after AddNeeded, which would not list a grouped texture. ReleaseNeeded
  // then takes late out of the group, but keeps it listed because it is still registered.
  late.JoinGroup(&group);
  RX3_TextureTable::CountGroupedTexture();
  RX3_TextureTable::ReleaseNeeded();
  EXPECT_EQ(late.GetGroup(), nullptr);
  EXPECT_EQ(RX3_TextureTable::GetGroupedCount(), 0);
  EXPECT_EQ(RX3_TextureTable::GetNeededCount(), 1u);
  RX3_TextureTable::Reset();
}

// Counts what the table's frame hooks call.
class CountingSource : public RX3_TextureSource {
 public:
  const char* GetName() const override { return "Counting"; }
  u32 GetUsageFlags() const override { return usage; }
  // Adds one more than the value, so that a notification of 0 would also leave a trace.
  void Notify(u32 value) override { notified += value + 1; }
  u32 Update() override { return ++updates; }
  u32 AfterFrame() override { return ++afterFrames; }
  u32 Finish() override { return ++finishes; }
  u32 usage = 0;
  u32 updates = 0, afterFrames = 0, finishes = 0, notified = 0;
};

TEST_F(RX3TextureTableTest, DynamicSourcesRunAtTheFramePoints) {
  ASSERT_NE(StartDevice(), nullptr);
  CountingSource once, every, shared;
  // Three cases: once may update a single time per frame, every updates for each view, and shared
  // has a texture that is a shared target and gets no device copy.
  once.m_SourceFlags = RX3_TextureSource::kOncePerFrame;
  shared.usage = RX3_kTexSharedTarget;
  auto onDevice = Loaded(), onDevice2 = Loaded();
  RX3_Texture noDevice;
  onDevice->SetSource(&once);
  onDevice2->SetSource(&every);
  noDevice.SetSource(&shared);
  for (RX3_Texture* t : {onDevice.get(), onDevice2.get(), &noDevice}) RX3_TextureTable::Register(t);
  ASSERT_EQ(RX3_TextureTable::GetDynamicCount(), 3u);
  // Uploads the two loaded images, so that onDevice and onDevice2 have device textures before the
  // sources run.
  RX3_TextureTable::RequestMissingTextures(0, 0);

  // Opens a frame by clearing the updated marks. Of the two view passes that follow, once takes
  // part in the first and every in both.
  RX3_TextureTable::ClearSourcesUpdated();
  RX3_TextureTable::UpdateSourcesBeforeViews();
  RX3_TextureTable::UpdateSourcesBeforeViews();  // a second view of the frame
  EXPECT_EQ(once.updates, 1u);
  EXPECT_EQ(every.updates, 2u);
  EXPECT_EQ(shared.updates, 2u) << "a shared target updates before it has a device texture";
  RX3_TextureTable::FinishSources();
  RX3_TextureTable::UpdateSourcesAfterFrame();
  // The calls differ in whom they reach: without a device texture, shared is finished but gets no
  // after-frame call.
  EXPECT_EQ(once.afterFrames, 1u);
  EXPECT_EQ(shared.afterFrames, 0u);
  EXPECT_EQ(shared.finishes, 1u);
  // A new frame: with the marks cleared, once may update again and reaches 2.
  RX3_TextureTable::ClearSourcesUpdated();
  RX3_TextureTable::UpdateSourcesBeforeViews();
  EXPECT_EQ(once.updates, 2u);
  RX3_TextureTable::NotifyDynamicTextures(1);
  EXPECT_EQ(every.notified, 2u);
  for (RX3_Texture* t : {onDevice.get(), onDevice2.get(), &noDevice}) {
    // Each texture leaves the table first and then lets go of its source, which is a local of this
    // test.
    RX3_TextureTable::Unregister(t);
    t->SetSource(nullptr);
  }
  RX3_TextureTable::Reset();
}

}  // namespace
