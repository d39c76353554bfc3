/*
 * Exercises the graphic modifiers attached to game objects: probe, lens flare, sprite generator,
 * projector and lightmap layer. Most tests write a file field by field with GfxFile, run it
 * through the modifier's loader function, then drive the result with SyncRender, Reinit or Update
 * and read its state back. Texture use counts come from the fixture's loader, except in the queued
 * fixture, which installs the real loading service over it. Changes to a live flare or generator
 * are checked as queued renderer commands, and projections reach their service only once the
 * command list is executed. Fixtures that add services, clocks or targets take them down before
 * the base tear-down runs.
 */
#include <gtest/gtest.h>

#include "engine/base/preloader/preloader.h"
#include "engine/types/graphic/tests/graphictestsupport.h"

namespace {

// --- Creation -----------------------------------------------------------------------------------

TEST_F(GfxFixture, CreationBuildsTheProbeAndFlareObjectsAtOnceAndTheGeneratorsLater) {
  GameObject* owner = MakeObject({1.0f, 2.0f, 3.0f});
  auto* slp = Make<SlpModifier>(owner);
  ASSERT_NE(slp->SceneObject(), nullptr);
  mth::Bounds box;
  ASSERT_TRUE(slp->GetLocalBoundingVolume(box));
  EXPECT_EQ(box.min.x, -0.5f);
  EXPECT_EQ(box.max.z, 0.5f);
  EXPECT_EQ(slp->SceneObject()->GetRenderMask(), 0x014E4235u);
  // The matrix is still at the origin although the owner stands at (1, 2, 3): creation alone does
  // not carry the owner's position into the scene object.
  EXPECT_EQ(slp->SceneObject()->GetWorldMatrix().m[3][0], 0.0f);
  EXPECT_EQ(slp->SceneObject()->GetWorldMatrix().m[0][0], 1.0f);
  ASSERT_NE(slp->Probe(), nullptr);
  EXPECT_EQ(slp->Probe()->GetOwner(), slp);
  EXPECT_EQ(slp->GetGom(), slp->Probe());
  EXPECT_EQ(slp->TypeFlags(), 2u);
  // The world box follows the owner; none under a matrix.
  ASSERT_TRUE(slp->GetGlobalBoundingBox(box, 0));
  // The local box runs from -0.5 to 0.5, so with the owner at x = 1 the minimum is 0.5, and at z =
  // 3 the maximum is 3.5.
  EXPECT_FLOAT_EQ(box.min.x, 0.5f);
  EXPECT_FLOAT_EQ(box.max.z, 3.5f);
  EXPECT_FALSE(slp->GetGlobalBoundingBox(box, 1));

  auto* lns = Make<LnsModifier>(owner);
  ASSERT_TRUE(lns->GetLocalBoundingVolume(box));
  EXPECT_EQ(box.min.y, -1.0f);
  EXPECT_EQ(box.max.y, 1.0f);
  EXPECT_EQ(lns->SceneObject()->GetViewDistanceScale(), 1000.0f);
  EXPECT_EQ(lns->GetRenderObject(), lns->SceneObject());
  EXPECT_NE(lns->Flare(), nullptr);

  auto* ssg = Make<SsgModifier>(owner);
  EXPECT_EQ(ssg->SceneObject(), nullptr);
  ssg->SyncRender(0xFFFFFFFFu);  // nothing without an object
  EXPECT_EQ(ssg->flags & Modifier::kHidden, 0u);
  EXPECT_FALSE(ssg->GetLocalBoundingVolume(box));
  EXPECT_FALSE(ssg->GetGlobalBoundingBox(box, 0));
  // The scene object and generator are made on demand here. Until then a sync must tolerate the
  // null object and both box queries must report failure.
  ASSERT_TRUE(ssg->EnsureRenderObject());
  EXPECT_NE(ssg->Generator(), nullptr);
  ssg->SyncRender(Modifier::kSyncTransform);
  // With an object present the sync does reach the flags, where the earlier one left kHidden
  // clear.
  EXPECT_EQ(ssg->flags & Modifier::kHidden, Modifier::kHidden);
}

// --- Lens flare ---------------------------------------------------------------------------------

// A lens-flare file of the version with one element whose words are 100 + index.
GfxFile GfxLensFile(u32 v, bool big = false, f32 fade = 0.5f) {
  // Later versions do not simply append: version 6 puts its visibility word in front of the flags,
  // while 2 to 5 add their fields between the flags and the element count. The order here has to
  // match the reader's exactly.
  GfxFile f(LnsModifier::kType, kGfxLnsFileType, v, big);
  if (v >= 6) f.U32(0x00000F0F);
  f.U32(0x6);
  if (v >= 2) f.F32(2.0f).F32(6.0f).F32(50.0f).F32(80.0f);
  if (v >= 3) f.F32(0.25f);
  if (v >= 4) f.F32(fade).U32(0);
  // The bounding box, minimum corner first and then maximum, so min.z reads back as -4 and max.x
  // as 2.
  if (v >= 5) f.F32(-2.0f).F32(-3.0f).F32(-4.0f).F32(2.0f).F32(3.0f).F32(4.0f);
  f.U32(1);
  f.U32(0x00400001);
  // The second texture key exists from version 4 on. Older files must cause only one texture
  // request for each element.
  if (v >= 4) f.U32(0x00400002);
  // Word 7 is stored after word 11, not in numeric order. Version 1 has no word 16, and version 0
  // also lacks 5, 9 and 11 to 15; the reader fills 5 from 4 and 11 from 10.
  const std::vector<u32> order =
      v >= 2 ? std::vector<u32>{2, 3, 4, 5, 6, 8, 9, 10, 11, 7, 12, 13, 14, 15, 16}
             : (v >= 1 ? std::vector<u32>{2, 3, 4, 5, 6, 8, 9, 10, 11, 7, 12, 13, 14, 15}
                       : std::vector<u32>{2, 3, 4, 6, 8, 10, 7});
  // Each stored value names its own destination: 107 must end in word 7 although it is written
  // tenth in the newer layouts, so a misplaced word shows up by its number.
  for (u32 w : order) f.U32(100 + w);
  return f;
}

// Reads a 32-bit word of an element, counting the flags as word 2, so w must be at least 2; word 7
// lies (7 - 2) * 4 = 20 bytes past the flags. The copy takes raw bits, so float and integer fields
// compare alike. It relies on the fields following the flags without gaps.
u32 GfxElementWord(const RX3_LensFlareElement& e, u32 w) {
  u32 v;
  std::memcpy(&v, reinterpret_cast<const u8*>(&e.flags) + (w - 2) * 4, 4);
  return v;
}

TEST_F(GfxFixture, LensFlareFilesReadByVersionInEitherByteOrder) {
  RX3_Texture* first = Texture(0x00400001);
  RX3_Texture* dirt = Texture(0x00400002);
  for (bool big : {false, true}) {
    // Emptied for each byte order, because the exact comparison below must see only the requests
    // of this round's version 0 file.
    loader.requested.clear();
    auto* v0 = Load<LnsModifier>(GfxLensFile(0, big), &LoadLnsObject);
    ASSERT_NE(v0, nullptr);
    v0->PostLoadResolve();
    const RX3_LensFlareElement& e0 = *v0->Flare()->GetFlareElement(0);
    EXPECT_EQ(GfxElementWord(e0, 5), 104u) << "word 5 = word 4";
    EXPECT_EQ(GfxElementWord(e0, 11), 110u) << "word 11 = word 10";
    EXPECT_EQ(GfxElementWord(e0, 7), 107u);
    EXPECT_EQ(e0.texture, first);
    EXPECT_EQ(e0.dirtTexture, nullptr);
    EXPECT_EQ(loader.requested, std::vector<u32>{0x00400001}) << "no second texture key";
    EXPECT_EQ(*v0->Flare()->FadeInStart(), 1.0f);  // defaults kept

    auto* v6 = Load<LnsModifier>(GfxLensFile(6, big), &LoadLnsObject);
    ASSERT_NE(v6, nullptr);
    v6->PostLoadResolve();
    RX3_LensFlare* flare = v6->Flare();
    EXPECT_EQ(v6->SceneObject()->GetVisibilityWord(), 0x00000F0Fu);
    EXPECT_EQ(flare->GetFlags(), 0x6u);
    EXPECT_EQ(*flare->FadeOutEnd(), 80.0f);
    EXPECT_EQ(flare->GetSmoothing(), 0.25f);
    EXPECT_EQ(flare->GetBaseIntensity(), 0.5f);
    EXPECT_EQ(flare->GetCurrentIntensity(), 0.5f);
    ASSERT_NE(flare->GetBoundingVolume(), nullptr);
    mth::Bounds box;
    flare->GetBoundingVolume()->GetLocalBounds(box);
    EXPECT_EQ(box.min.z, -4.0f);
    EXPECT_EQ(box.max.x, 2.0f);
    const RX3_LensFlareElement& e6 = *flare->GetFlareElement(0);
    // Version 6 stores all fifteen words, so none is derived from a neighbour and each must hold
    // 100 plus its number.
    for (u32 w = 2; w <= 16; ++w) EXPECT_EQ(GfxElementWord(e6, w), 100 + w) << w;
    EXPECT_EQ(e6.dirtTexture, dirt);
  }
  // The fade value is limited to 0..1.
  for (const auto& [fade, stored] : {std::pair{1.7f, 1.0f}, std::pair{-0.2f, 0.0f}}) {
    // Version 4 is the oldest that stores the fade value. Both the base and the current intensity
    // take the limited value, so 1.7 gives 1 in each and -0.2 gives 0.
    auto* lns = Load<LnsModifier>(GfxLensFile(4, false, fade), &LoadLnsObject);
    ASSERT_NE(lns, nullptr);
    EXPECT_EQ(lns->Flare()->GetBaseIntensity(), stored);
    EXPECT_EQ(lns->Flare()->GetCurrentIntensity(), stored);
  }
  // An element count past the bytes refuses the file.
  GfxFile shortFile(LnsModifier::kType, kGfxLnsFileType, 0);
  // The count claims 1000 elements while only four bytes follow, so the loader has to return null
  // instead of reading on.
  shortFile.U32(0x6).U32(1000).U32(0);
  EXPECT_EQ(Load<LnsModifier>(shortFile, &LoadLnsObject), nullptr);
}

// The real loading service, which delivers what a loader requested only when its ring is flushed:
// the order in which a refused file's requests could outlive its object.
class GfxQueuedFixture : public GfxFixture {
 protected:
  // The base goes first, because the real service then replaces the loader that the other tests
  // work through.
  void SetUp() override {
    GfxFixture::SetUp();
    ASSERT_TRUE(loa::Init());
    loa::SetInterface(&queued);
  }
  void TearDown() override {
    // The fixture's own loader is put back before the service shuts down, so releases made during
    // the base tear-down do not go to a service that has ended.
    loa::SetInterface(&loader);
    loa::Shutdown();
    GfxFixture::TearDown();
  }
  // A texture the service already holds under key, as the texture loader made it.
  RX3_Texture* HeldTexture(u32 key) {
    RX3_Texture* texture = Texture(key);
    // Registration accounts for the single use that the refusal test expects to find unchanged at
    // its end.
    queued.RegisterAs(key, texture, &RX3_TextureLoader);
    return texture;
  }
  // Loads the file through the ring as a world's object does, then in place as a modifier's
  // prototype does, flushing after each; null when both refuse it.
  void* LoadBothWays(const GfxFile& file, loa::Loader loaderFn, Modifier& prototype) {
    // Every call stores its bytes under the same key, replacing the file of the call before.
    files.files[kGfxFileKey] = file.Bytes();
    u32 out = 0;
    queued.Request(kGfxFileKey, &out, loaderFn, 0, 0);
    // The flush runs the file's loader and also gives any texture request left by a refused load
    // its chance to be delivered, which is the case under test.
    queued.Flush();
    void* inPlace = nullptr;
    prototype.RequestLoad(nullptr, kGfxFileKey, &inPlace, nullptr);
    queued.Flush();
    // The result is only a marker for success and must be compared with null, never dereferenced.
    // Either route accepting the file is enough to make it non-null.
    return out || inPlace ? reinterpret_cast<void*>(1) : nullptr;
  }
  loa::Implementation queued;
};

TEST_F(GfxQueuedFixture, RefusedFilesDeliverNothingIntoWhatTheyFreed) {
  // Both textures are held beforehand, so a request that survived the refusal would have something
  // to deliver at the next flush.
  RX3_Texture* texture = HeldTexture(0x00400001);
  RX3_Texture* dirt = HeldTexture(0x00400002);
  // A lens flare of two elements whose second ends inside its words, after its texture keys.
  GfxFile lens(LnsModifier::kType, kGfxLnsFileType, 4);
  lens.U32(0x6).F32(2.0f).F32(6.0f).F32(50.0f).F32(80.0f).F32(0.25f).F32(0.5f).U32(0).U32(2);
  lens.U32(0x00400001).U32(0x00400002);
  for (u32 w = 0; w < 15; ++w) lens.U32(100 + w);
  lens.U32(0x00400001).U32(0x00400002);
  // A version 4 element has fifteen words after its two keys. The second one stops at thirteen,
  // eight bytes short, when its texture keys have already been read.
  for (u32 w = 0; w < 13; ++w) lens.U32(100 + w);
  LnsModifier lnsPrototype;
  EXPECT_EQ(LoadBothWays(lens, &LoadLnsObject, lnsPrototype), nullptr);
  // A lightmap layer whose second entry claims more layers than the file holds.
  GfxFile layers(LmlModifier::kType, kGfxLmlFileType, 0);
  // The first entry is complete, with one layer of value 7, so the refusal comes only after a
  // valid texture key has been read. The next entry claims 500 layers and has no layer bytes at
  // all.
  layers.U32(2).U32(0x00500001).U16(1).U16(0).U16(0).U16(7).U32(0x00400001);
  layers.U32(0x00500002).U16(500).U16(0).U16(0);
  LmlModifier lmlPrototype;
  EXPECT_EQ(LoadBothWays(layers, &LoadLmlObject, lmlPrototype), nullptr);
  // Nothing was delivered (under ASan a delivery into the freed object fails the test at once).
  EXPECT_EQ(queued.UseCountOfObject(texture), 1);
  // A count of 1 is the registration alone: neither refused load left a use behind.
  EXPECT_EQ(queued.UseCountOfObject(dirt), 1);
}

TEST_F(GfxFixture, LensFlareJoinsTheUpdateListOnlyWithFlagsAndQueuesItsIntensity) {
  GameObject* owner = MakeObject();
  // Reinit lists a flare only under an applied owner, so the state has to be set for the Reinit
  // checks further down.
  owner->controlFlags |= GameObject::kCtlApplyState;
  auto* lns = Make<LnsModifier>(owner);
  RX3_PointerList* list = RX3_Renderer::Get()->GetSimulatedObjects();
  // Flags word 0: never listed.
  lns->OnApplyStateChanged(true, false);
  lns->Reinit();
  EXPECT_FALSE(lns->IsSimulated());
  lns->Flare()->SetFlags(0x2);
  lns->OnApplyStateChanged(true, false);
  EXPECT_TRUE(lns->IsSimulated());
  lns->OnApplyStateChanged(true, false);
  // The second notice of the same state must not add the flare again, hence one entry after two
  // calls.
  EXPECT_EQ(list->Count(), 1u);
  lns->OnApplyStateChanged(false, false);
  EXPECT_FALSE(lns->IsSimulated());
  lns->Reinit();  // applied owner, apply bit set
  EXPECT_TRUE(lns->IsSimulated());
  EXPECT_NE(lns->Flare()->GetFlags() & RX3_LensFlare::kRestart, 0u) << "the flare restarts";
  lns->flags &= ~Modifier::kRequestApply;  // Reinit clears the apply bit
  lns->Reinit();
  // An applied owner is not enough: without the modifier's own apply bit, Reinit takes a listed
  // flare off again.
  EXPECT_FALSE(lns->IsSimulated());
  // The flare is listed once more first, so that the empty list after DestroyNow shows a real
  // removal.
  lns->flags |= Modifier::kRequestApply;
  lns->Reinit();
  // Destroy takes it out of the list.
  DestroyNow(lns);
  EXPECT_EQ(list->Count(), 0u);

  auto* other = Make<LnsModifier>(owner);
  GfxCapture capture;
  // Setting property 2 leaves no command behind. The one entry captured below carries 0.25, the
  // value given to property 1.
  other->SetFloatProperty(2, 0.5f);
  other->SetFloatProperty(1, 0.25f);
  RX3_Renderer::Get()->VisitObjectCommands(&capture, other->Flare());
  ASSERT_EQ(capture.entries.size(), 1u);
  EXPECT_EQ(capture.entries[0].id, 255u);
  EXPECT_EQ(capture.entries[0].words[0], GfxBits(0.25f));
  // The command was only inspected, never executed, so it is dropped before the flare it names is
  // destroyed.
  RX3_Renderer::Get()->PurgeObjectCommands(other->Flare());

  // A duplicate copies the flare.
  other->Flare()->SetFlags(0x4);
  *other->Flare()->FadeInEnd() = 9.0f;
  auto* copy = Keep<LnsModifier>(other->Duplicate(owner, 0, nullptr));
  // Only the copied bit is compared, so other bits in the flags word do not matter.
  EXPECT_EQ(copy->Flare()->GetFlags() & 0x4, 0x4u);
  EXPECT_EQ(*copy->Flare()->FadeInEnd(), 9.0f);
  EXPECT_NE(copy->SceneObject(), other->SceneObject());
}

TEST_F(GfxFixture, LensFlareReinitDefersTheRefreshWhileTheRendererRunsThreaded) {
  GameObject* owner = MakeObject();
  // A visible owner with one sector is set up by hand, because registration must put the scene
  // object into at least one volume before a refresh has anything to do.
  owner->statusFlags |= GameObject::kStVisibleKind0;
  owner->sectors[0] = 0;
  owner->sectorCount = 1;
  auto* lns = Make<LnsModifier>(owner);
  ASSERT_TRUE(owner->InsertModifier(lns));
  lns->flags |= Modifier::kActiveRender;
  lns->SyncRender(Modifier::kSyncRegister);
  ASSERT_GT(lns->SceneObject()->GetVolumeCount(), 0u);
  WorldManager& manager = WorldManager::Get();
  // Insertion and the first sync may have queued the owner, so it is taken off the list here and
  // the mask and count below come from Reinit alone.
  manager.RemoveFromDirtyList(owner);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  renderer->SetThreaded(true);
  // Off the lock: the owner is queued once with bit 0x80; the flare restarts all the same.
  lns->Flare()->SetFlags(0);
  lns->Reinit();
  EXPECT_EQ(owner->dirtyMask, Modifier::kSyncDeviceData);
  EXPECT_EQ(manager.dirtyObjects.Count(), 1u);
  // The flags were zeroed just before, so this bit can only come from the Reinit, which restarts
  // the flare even when the refresh is put off.
  EXPECT_NE(lns->Flare()->GetFlags() & RX3_LensFlare::kRestart, 0u);
  lns->Reinit();
  // An owner already waiting in the list is not queued a second time.
  EXPECT_EQ(manager.dirtyObjects.Count(), 1u);
  manager.RemoveFromDirtyList(owner);
  // Holding the lock: refreshed at once.
  renderer->LockRenderer();
  lns->Reinit();
  renderer->UnlockRenderer();
  // The removal above also cleared the mask, so 0 here means the Reinit under the lock left no
  // deferred work.
  EXPECT_EQ(owner->dirtyMask, 0u);
  // Threaded mode is ended and the hand-inserted modifier removed before the tear-down, since the
  // renderer outlives this test body.
  renderer->SetThreaded(false);
  owner->RemoveModifier(lns);
}

// --- Shape-sprite generator ---------------------------------------------------------------------

// The generator visual's own section: version 7, no material, n generators, no shapes.
void GfxSpriteSection(GfxFile& f, u32 n) {
  f.U32(7).U32(0).U32(n);
  for (u32 i = 0; i < n; ++i) {
    // The generators differ in just two fields, this 2 + i and the 40 + i further on, so a
    // property read that picks the wrong index gives a visibly wrong value: generator 2 has 4.0
    // and 42.
    f.U8(0).F32(2.0f + i).F32(10.0f).F32(0.0f).F32(0.1f).U32(0x18);
    for (int k = 0; k < 12; ++k) f.F32(0.0f);
    f.F32(1.0f).F32(1.0f);
    for (int k = 0; k < 4; ++k) f.F32(1.0f);
    f.U32(0xFFFFFFFFu).F32(0.0f).U32(40 + i);
  }
  f.U32(0).U32(0);
  for (int k = 0; k < 6; ++k) f.F32(0.0f);  // the set's box
}

TEST_F(GfxFixture, SpriteGeneratorFilesAndParameters) {
  GameObject* owner = MakeObject();
  // Version 0: straight to the visual's reader.
  GfxFile v0(SsgModifier::kType, kGfxSsgFileType, 0);
  GfxSpriteSection(v0, 3);
  auto* plain = Load<SsgModifier>(v0, &LoadSsgObject, owner);
  ASSERT_NE(plain, nullptr);
  // Version 0 has no modifier fields of its own, so the scene object must keep its creation
  // values. Comparing with a new object avoids repeating those defaults here.
  GfxSceneObject fresh;
  EXPECT_EQ(plain->SceneObject()->GetRenderMask(), fresh.GetRenderMask());
  EXPECT_EQ(plain->SceneObject()->GetVisibilityWord(), fresh.GetVisibilityWord());
  EXPECT_EQ(plain->SceneObject()->GetDrawOrder(), fresh.GetDrawOrder());
  EXPECT_EQ(plain->SceneObject()->GetLightMask(), fresh.GetLightMask());
  EXPECT_EQ(plain->Generator()->GetGeneratorCount(), 3u);

  GfxFile v1(SsgModifier::kType, kGfxSsgFileType, 1);
  // Version 1 puts 14 bytes ahead of the visual's section: render mask, visibility word, draw
  // order, light mask and flags.
  v1.U32(0xFFFFFFBFu).U32(0x0000ABCD).U8(7).U8(2).U32(0x30);
  GfxSpriteSection(v1, 3);
  auto* ssg = Load<SsgModifier>(v1, &LoadSsgObject, owner);
  ASSERT_NE(ssg, nullptr);
  // The file's render mask is combined by AND and does not replace the object's. The only bit it
  // clears is 0x40, so the result here is 0xCFCFFB3F.
  EXPECT_EQ(ssg->SceneObject()->GetRenderMask(), 0xCFCFFB3Fu & 0xFFFFFFBFu);
  EXPECT_EQ(ssg->SceneObject()->GetVisibilityWord(), 0x0000ABCDu);
  EXPECT_EQ(ssg->SceneObject()->GetDrawOrder(), 7u);
  EXPECT_EQ(ssg->SceneObject()->GetLightMask(), 2u);
  EXPECT_EQ(ssg->SceneObject()->GetFlags(), 0x30u);

  // Parameters: low 16 bits the parameter, the element index above.
  auto code = [](u64 element, u32 param) { return (element << 16) | param; };
  // The code for element 0 is just the parameter number, and parameter 3 answers with the number
  // of generators.
  EXPECT_EQ(ssg->GetIntProperty(code(0, 3)), 3);
  // Element 1 with parameter 4 encodes as 0x10004 and reads 40 + 1, the last word of the second
  // generator.
  EXPECT_EQ(ssg->GetIntProperty(code(1, 4)), 41);
  EXPECT_EQ(ssg->GetIntProperty(code(7, 4)), 0) << "past the element count";
  EXPECT_EQ(ssg->GetIntProperty(code(2, 2)), 1);
  EXPECT_EQ(ssg->GetFloatProperty(code(2, 1)), 4.0f);
  EXPECT_EQ(ssg->GetFloatProperty(code(2, 5)), 4.0f);
  // An index past the three generators reads as zero for floats just as it does for integers, with
  // no failure reported.
  EXPECT_EQ(ssg->GetFloatProperty(code(9, 1)), 0.0f);
  GfxCapture capture;
  ssg->SetFloatProperty(code(2, 1), 3.5f);
  ssg->SetFloatProperty(code(1, 6), 0.5f);
  ssg->SetIntProperty(code(2, 2), 5, 0);
  ssg->SetIntProperty(code(0, 2), 0, 0);
  ssg->SetFloatProperty(code(0, 5), 1.0f);  // read-only
  RX3_Renderer::Get()->VisitObjectCommands(&capture, ssg->Generator());
  // A command id holds the element in its top byte and the operation below it. Parameter 1 becomes
  // operation 3, 6 becomes 5 and 2 becomes 0x1A, so element 2 with parameter 1 gives 0x2000003 and
  // element 0 with parameter 2 gives plain 26. Four ids for five sets show that the read-only one
  // queued nothing.
  EXPECT_EQ(capture.Ids(), (std::vector<u32>{0x2000003u, 0x1000005u, 0x200001Au, 26u}));
  const std::vector<u32> words = capture.FirstWords();
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], GfxBits(3.5f));
  // Parameter 2 is a switch: the 5 passed in travels as 1, and 0 stays 0.
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(words[3], 0u);
  // These commands name the generator, which is destroyed further down, so they are removed
  // unexecuted.
  RX3_Renderer::Get()->PurgeObjectCommands(ssg->Generator());

  // The update list follows the owner's applied state.
  owner->controlFlags |= GameObject::kCtlApplyState;
  ssg->Reinit();
  EXPECT_TRUE(ssg->IsSimulated());
  owner->controlFlags &= ~GameObject::kCtlApplyState;
  ssg->Reinit();
  EXPECT_FALSE(ssg->IsSimulated());
  // An object entering a world registers without a Reinit: the registration follows the rule.
  owner->controlFlags |= GameObject::kCtlApplyState;
  ssg->SyncRender(Modifier::kSyncTransform);
  // A sync of the transform alone leaves the update list as it was, even though the owner is
  // applied again.
  EXPECT_FALSE(ssg->IsSimulated());
  ssg->SyncRender(Modifier::kSyncRegister);
  EXPECT_TRUE(ssg->IsSimulated());
  DestroyNow(ssg);
  EXPECT_EQ(RX3_Renderer::Get()->GetSimulatedObjects()->Count(), 0u);

  // A short visual section past the modifier fields is the visual's to judge; fields cut
  // short refuse the file.
  GfxFile cut(SsgModifier::kType, kGfxSsgFileType, 1);
  // Only 9 of the 14 bytes that version 1 needs are present, so the file ends inside the
  // modifier's own fields.
  cut.U32(0).U32(0).U8(1);
  EXPECT_EQ(Load<SsgModifier>(cut, &LoadSsgObject, owner), nullptr);
}

TEST_F(GfxFixture, SpriteGeneratorDuplicateSharesTheMultiMaterial) {
  GameObject* owner = MakeObject();
  auto* ssg = Make<SsgModifier>(owner);
  EXPECT_EQ(ssg->GetMultiMaterial(0), nullptr);
  ASSERT_TRUE(ssg->EnsureRenderObject());
  // A multi-material stand-in the loader counts (never drawn).
  auto* shared = reinterpret_cast<RX3_MultiMaterial*>(new u8[64]);
  // The count is seeded by hand, so the duplicate's own use shows as a step from 1 to 2.
  loader.uses[shared] = 1;
  ssg->SceneObject()->SetMultiMaterial(shared);
  auto* copy = Keep<SsgModifier>(ssg->Duplicate(owner, 0, nullptr));
  ASSERT_NE(copy->SceneObject(), nullptr);
  EXPECT_EQ(copy->SceneObject()->GetOverride(), shared);
  EXPECT_EQ(copy->GetMultiMaterial(0), shared);
  // Just slot 0 answers with the shared material; the index is not ignored.
  EXPECT_EQ(copy->GetMultiMaterial(1), nullptr);
  EXPECT_EQ(loader.uses[shared], 2);
  // The stand-in leaves both objects before they go.
  ssg->SceneObject()->SetMultiMaterial(nullptr);
  copy->SceneObject()->SetMultiMaterial(nullptr);
  delete[] reinterpret_cast<u8*>(shared);
}

// --- Projector ----------------------------------------------------------------------------------

class GfxProjectorFixture : public GfxFixture {
 protected:
  void SetUp() override {
    GfxFixture::SetUp();
    service = new RX3_ProjectorService();
    // Registering the instance in the class record is what lets RX3_ProjectorService::Get() find
    // it, so this must come before any modifier projects.
    RX3_ProjectorService::s_ClassRecord.Register(service, "Interface");
    ASSERT_EQ(RX3_ProjectorService::Get(), service);
  }
  void TearDown() override {
    // The order matters: destroying the modifiers can queue removals, Run then carries them out,
    // and only after that may the service be unregistered and deleted. Clearing the list keeps the
    // base tear-down from destroying the modifiers again.
    for (Modifier* m : m_Made) m->Destroy(1);
    m_Made.clear();
    Run();
    RX3_ProjectorService::s_ClassRecord.Unregister();
    delete service;
    GfxFixture::TearDown();
  }
  // Projector changes wait in the shared command list, so the service's own state is current only
  // after this call. The modifier's Handle changes earlier, at the sync.
  void Run() { RX3_Renderer::Get()->ExecuteCommandList(RX3_Renderer::kSharedCommandList); }
  // A drawn object with a projector of a texture.
  PrjModifier* Projector(GameObject** ownerOut) {
    Texture(0x00400010);
    GfxFile f(PrjModifier::kType, kGfxPrjFileType, 1);
    f.F32(0.75f).F32(0.25f).F32(0.5f).F32(20.0f).F32(4.0f).F32(3.0f).U8(1).U8(2).U32(0x00400010);
    GameObject* owner = MakeObject({5.0f, 6.0f, 7.0f});
    // Without the visible bit a sync would not create a projection, and the tests below depend on
    // one.
    owner->statusFlags |= GameObject::kStVisibleKind0;
    if (ownerOut) *ownerOut = owner;
    return Load<PrjModifier>(f, &LoadPrjObject, owner);
  }

  RX3_ProjectorService* service = nullptr;
};

TEST_F(GfxProjectorFixture, FileFieldsLandInTheDescription) {
  PrjModifier* prj = Projector(nullptr);
  ASSERT_NE(prj, nullptr);
  const RX3_ProjDesc& d = prj->m_projDesc;
  // This parameter is kept as a raw 32-bit word, so it is compared with the bit pattern of 0.75
  // and not with the float.
  EXPECT_EQ(d.parameterA, GfxBits(0.75f));
  EXPECT_EQ(d.attenuation, 0.25f);
  EXPECT_EQ(d.roll, 0.5f);
  EXPECT_EQ(d.far, 20.0f);
  EXPECT_EQ(d.width, 4.0f);
  EXPECT_EQ(d.height, 3.0f);
  EXPECT_EQ(d.link, 1u);
  EXPECT_EQ(d.flag, 2u);
  EXPECT_EQ(prj->Texture(), loader.objects[0x00400010]);
  // The defaults of the rest.
  EXPECT_EQ(d.direction[2], 1.0f);
  EXPECT_EQ(d.near, 0.0f);
  EXPECT_EQ(d.parameterB, 0u);
  EXPECT_EQ(d.parameterC, 2.0f);
  // A handle of -1 means no projection. Loading only fills the description; the first sync creates
  // the projection.
  EXPECT_EQ(prj->Handle, -1);
  mth::Bounds box;
  EXPECT_FALSE(prj->GetLocalBoundingVolume(box));
  EXPECT_FALSE(prj->GetGlobalBoundingBox(box, 0));
  // Version 0 has no bytes; a cut file is refused.
  GfxFile v0(PrjModifier::kType, kGfxPrjFileType, 0);
  // The layout is version 1's without the two bytes between the floats and the texture key. The
  // zero key leaves the modifier without a texture, yet the load succeeds.
  v0.F32(1.0f).F32(0.5f).F32(0.0f).F32(1.0f).F32(1.0f).F32(1.0f).U32(0);
  auto* plain = Load<PrjModifier>(v0, &LoadPrjObject);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Texture(), nullptr);
  GfxFile cut(PrjModifier::kType, kGfxPrjFileType, 1);
  cut.F32(1.0f).F32(0.5f);
  EXPECT_EQ(Load<PrjModifier>(cut, &LoadPrjObject), nullptr);
}

TEST_F(GfxProjectorFixture, ProjectionFollowsTheOwnersVisibility) {
  GameObject* owner = nullptr;
  PrjModifier* prj = Projector(&owner);
  ASSERT_NE(prj, nullptr);
  prj->SyncRender(0xFF);
  ASSERT_NE(prj->Handle, -1);
  const s32 first = prj->Handle;
  // The sync completes the description: the texture key and the owner's position, here x = 5 and z
  // = 7 in the matrix's last row, are written just before use.
  EXPECT_EQ(prj->m_projDesc.textureKey, 0x00400010u);
  EXPECT_EQ(prj->m_projDesc.matrix.m[3][0], 5.0f);
  EXPECT_EQ(prj->m_projDesc.matrix.m[3][2], 7.0f);
  Run();
  EXPECT_NE(service->Find(first), nullptr);

  // Moved: the same handle updated with the new matrix.
  owner->SetGlobalPosition({8.0f, 6.0f, 7.0f}, true, true);
  prj->SyncRender(0xFF);
  EXPECT_EQ(prj->Handle, first);
  EXPECT_EQ(prj->m_projDesc.matrix.m[3][0], 8.0f);
  Run();
  // The count stays at one, so the move changed the existing projection and did not add another.
  EXPECT_EQ(service->GetProjectorCount(), 1u);

  // Hidden: removed; shown again: a new handle.
  owner->statusFlags &= ~GameObject::kStVisibleKind0;
  prj->SyncRender(0xFF);
  // The handle is given up at the sync itself, while the service still holds the projection until
  // the commands run.
  EXPECT_EQ(prj->Handle, -1);
  Run();
  EXPECT_EQ(service->GetProjectorCount(), 0u);
  owner->statusFlags |= GameObject::kStVisibleKind0;
  prj->SyncRender(0xFF);
  EXPECT_NE(prj->Handle, -1);
  // A projection shown again must not come back under its old handle, so a caller may not keep a
  // handle across hiding.
  EXPECT_NE(prj->Handle, first);
  // The hidden bit or a cleared render bit also take it down.
  prj->flags |= Modifier::kHidden;
  prj->SyncRender(0xFF);
  EXPECT_EQ(prj->Handle, -1);
  prj->flags &= ~Modifier::kHidden;

  // Without a texture: never a projection.
  GfxFile bare(PrjModifier::kType, kGfxPrjFileType, 1);
  bare.F32(1.0f).F32(0.5f).F32(0.0f).F32(1.0f).F32(1.0f).F32(1.0f).U8(0).U8(0).U32(0);
  auto* none = Load<PrjModifier>(bare, &LoadPrjObject, owner);
  ASSERT_NE(none, nullptr);
  none->SyncRender(0xFF);
  // The owner is visible here, so the missing texture is the only thing that prevents a
  // projection.
  EXPECT_EQ(none->Handle, -1);

  // A duplicate shares the texture with one more use and projects too.
  const s32 usesBefore = loader.uses[prj->Texture()];
  auto* copy = Keep<PrjModifier>(prj->Duplicate(owner, 0, nullptr));
  EXPECT_EQ(copy->Texture(), prj->Texture());
  EXPECT_EQ(loader.uses[prj->Texture()], usesBefore + 1);
  EXPECT_EQ(copy->m_projDesc.width, 4.0f);
  // The copy must not inherit the original's handle, or destroying one would take down the other's
  // projection. It gets its own at its first sync.
  EXPECT_EQ(copy->Handle, -1);
  copy->SyncRender(0xFF);
  EXPECT_NE(copy->Handle, -1);
  // Destroying removes the projection.
  DestroyNow(copy);
  Run();
  // The original was taken down by the hidden bit above and has not been synced since, so it needs
  // this sync to return. The final count of one is the original alone, with the copy's projection
  // gone.
  prj->SyncRender(0xFF);
  Run();
  EXPECT_EQ(service->GetProjectorCount(), 1u);
}

TEST_F(GfxProjectorFixture, PackToolFilesLoad) {
  // The pack tool's projector and lens-flare writers, read back by the loaders.
  Texture(0x00400004);
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileWorldSource("projector\nflags 0x200F\nfar 10\nparama 0.75\nattenuation 0.25\n"
                                       "roll 0.5\nsize 4 3\nbytes 1 2\ntexture 0x00400004\n",
                                       "p.wtx", kGfxFileKey, out, &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "p.prj");
  files.files[kGfxFileKey] = out[0].data;
  // The slot is filled by hand and passed straight to the loader function, so no request queue
  // takes part.
  loa::RequestSlot slot = {kGfxFileKey, 0, nullptr, &LoadPrjObject};
  auto* prj = Keep<PrjModifier>(static_cast<Modifier*>(LoadPrjObject(&slot)));
  ASSERT_NE(prj, nullptr);
  EXPECT_EQ(prj->m_projDesc.far, 10.0f);
  EXPECT_EQ(prj->m_projDesc.parameterA, GfxBits(0.75f));
  EXPECT_EQ(prj->m_projDesc.attenuation, 0.25f);
  EXPECT_EQ(prj->m_projDesc.roll, 0.5f);
  EXPECT_EQ(prj->m_projDesc.height, 3.0f);
  EXPECT_EQ(prj->m_projDesc.flag, 2u);
  EXPECT_EQ(prj->Texture(), loader.objects[0x00400004]);

  // The same source is compiled in the default form, as version 0 and in big-endian order. The
  // loader gets no hint which it is and has to tell from the file.
  for (const char* version : {"", "version 0\n", "bigendian\n"}) {
    // Emptied so that the first entry read below is this round's file and not the one before.
    out.clear();
    ASSERT_TRUE(pack::CompileWorldSource(std::string("lens\n") + version +
                                             "flareflags 0x4\nmask 0xF0\nfades 1 2 3 4\nintensity 0.5\n"
                                             "element 0x00400004 0 1 2 0.5 0.25 -1 1 1 0xFF00FF00 1 0.5 1 1 0 0 45\n",
                                         "l.wtx", kGfxFileKey, out, &error))
        << error;
    EXPECT_EQ(out[0].name, "l.lns");
    files.files[kGfxFileKey] = out[0].data;
    loa::RequestSlot lens = {kGfxFileKey, 0, nullptr, &LoadLnsObject};
    auto* lns = Keep<LnsModifier>(static_cast<Modifier*>(LoadLnsObject(&lens)));
    ASSERT_NE(lns, nullptr) << version;
    lns->PostLoadResolve();
    RX3_LensFlare* flare = lns->Flare();
    ASSERT_EQ(flare->GetFlareElementCount(), 1u);
    const RX3_LensFlareElement& e = *flare->GetFlareElement(0);
    EXPECT_EQ(e.texture, loader.objects[0x00400004]);
    EXPECT_EQ(e.flags, 1u);
    EXPECT_EQ(e.sizeCentre, 0.5f);
    EXPECT_EQ(e.alphaCentre, 1.0f);
    if (std::string(version) == "version 0\n") {
      // Version 0 has no place for the separate edge size or the rotation, so the source's 0.25
      // and 45 are lost: the edge repeats the centre's 0.5 and the rotation is 0.
      EXPECT_EQ(e.sizeEdge, 0.5f) << "word 5 = word 4";
      EXPECT_EQ(e.rotation, 0.0f);
      EXPECT_EQ(*flare->FadeInStart(), 1.0f);
    } else {
      EXPECT_EQ(lns->SceneObject()->GetVisibilityWord(), 0xF0u);
      EXPECT_EQ(e.sizeEdge, 0.25f);
      EXPECT_EQ(e.rotation, 45.0f);
      EXPECT_EQ(*flare->FadeOutEnd(), 4.0f);
      EXPECT_EQ(flare->GetBaseIntensity(), 0.5f);
    }
  }
}

// --- Lightmap layer -----------------------------------------------------------------------------

f32 g_GfxLmlTime = 0.0f;
// This clock stands still unless a test moves it, so by default an update never uses up its time
// budget.
f32 GfxLmlTime() { return g_GfxLmlTime; }

// A loaded graphic modifier whose render object takes the layers.
class GfxLmlTarget final : public Modifier {
 public:
  // The layers are applied to whatever this returns, so the target needs no file or loader of its
  // own.
  ModifierRenderObject* GetRenderObject() override { return &object; }
  ModifierRenderObject object;
};

class GfxLmlFixture : public GfxFixture {
 protected:
  void SetUp() override {
    GfxFixture::SetUp();
    // The timer is set on the class, not on an instance, so it affects every layer modifier until
    // the tear-down resets it.
    LmlModifier::SetTimer(&GfxLmlTime);
    g_GfxLmlTime = 1.0f;
  }
  void TearDown() override {
    // The modifiers release the uses held by their entries first, then the targets release one for
    // each slot, all before the base tear-down.
    for (Modifier* m : m_Made) m->Destroy(1);
    m_Made.clear();
    // The targets give their lightmap textures back.
    for (auto& t : targets) t->object.SetLightmapSlotCount(0);
    LmlModifier::SetTimer(nullptr);
    GfxFixture::TearDown();
  }
  GfxLmlTarget* Target(u32 key) {
    targets.push_back(std::make_unique<GfxLmlTarget>());
    // Publishing the pointer under its key is what makes an object count as loaded. The vector
    // keeps ownership, so the loader's entry is a plain reference.
    loader.loaded[key] = targets.back().get();
    return targets.back().get();
  }
  // Entries of {object key, layers of {value, texture key}}.
  struct Layer {
    u16 value;
    u32 key;
  };
  LmlModifier* LoadEntries(const std::vector<std::pair<u32, std::vector<Layer>>>& entries) {
    GfxFile f(LmlModifier::kType, kGfxLmlFileType, 0);
    f.U32(static_cast<u32>(entries.size()));
    for (const auto& [key, layers] : entries) {
      // An entry is its object key, the layer count, and a width of 11 and height of 22 that all
      // its layers share. The layers follow as pairs of a 16-bit value and a texture key.
      f.U32(key).U16(static_cast<u16>(layers.size())).U16(11).U16(22);
      for (const Layer& l : layers) f.U16(l.value).U32(l.key);
    }
    return Load<LmlModifier>(f, &LoadLmlObject);
  }

  std::vector<std::unique_ptr<GfxLmlTarget>> targets;
};

TEST_F(GfxLmlFixture, NullMiddleTextureGivesTwoLayersAndExtraLayersAreDropped) {
  RX3_Texture* a = Texture(0x00400020);
  RX3_Texture* c = Texture(0x00400022);
  RX3_Texture* d = Texture(0x00400023);
  GfxLmlTarget* target = Target(0x00500001);
  GfxLmlTarget* four = Target(0x00500002);
  LmlModifier* lml = LoadEntries({{0x00500001, {{1, 0x00400020}, {2, 0}, {3, 0x00400022}}},
                                  {0x00500002, {{4, 0x00400020}, {5, 0x00400022}, {6, 0x00400022}, {7, 0x00400023}}}});
  ASSERT_NE(lml, nullptr);
  EXPECT_EQ(lml->TypeFlags(), 0x400000u);
  EXPECT_EQ(lml->TimeBudget, 0.003f);
  ASSERT_EQ(lml->Entries.size(), 2u);
  // The file lists four layers, but an entry keeps three at most. The surplus one is read past
  // without its texture ever being requested.
  EXPECT_EQ(lml->Entries[1].LayerCount, 3u);
  EXPECT_EQ(loader.uses[d], 0) << "the fourth layer's texture is not requested";
  lml->PostLoadResolve();
  EXPECT_TRUE(lml->Pending.empty());
  // A layer without a texture takes no slot, so the third layer moves up to slot 1 while keeping
  // its own value 3 as the slot id.
  ASSERT_EQ(target->object.GetLightmapSlotCount(), 2u);
  const RX3_LightmapSlot& first = *target->object.GetLightmapSlot(0);
  const RX3_LightmapSlot& third = *target->object.GetLightmapSlot(1);
  EXPECT_EQ(first.texture, a);
  EXPECT_EQ(first.slotId, 1u);
  EXPECT_EQ(first.width, 11u);
  EXPECT_EQ(first.height, 22u);
  EXPECT_EQ(third.texture, c);
  EXPECT_EQ(third.slotId, 3u);
  EXPECT_EQ(four->object.GetLightmapSlotCount(), 3u);
  EXPECT_EQ(lml->Applied.size(), 2u);
  // Uses: the entries' requests and one per slot.
  EXPECT_EQ(loader.uses[a], 4);

  // Textures without device textures keep the keys; once uploaded the keys go.
  lml->FinishApplied(false);
  EXPECT_EQ(lml->Applied.size(), 2u);
  // A drawn element of the first object shows when its draw items are rebuilt.
  GRD_RenderElement element{};
  // A stamp other than zero is needed to see the invalidation, which resets it to 0.
  element.stamp = 7;
  target->object.SetRenderElementCount(1);
  target->object.SetRenderElement(&element, 0);
  GRD_TextureDesc desc = {0, 4, 4, GRD_TexFormatWord(1, 1, 1, 0), 0};
  a->SetDeviceTexture(GRD_CreateTexture(&desc));
  lml->FinishApplied(false);
  EXPECT_EQ(lml->Applied.size(), 2u) << "one layer still uploading";
  EXPECT_EQ(element.stamp, 7u);
  c->SetDeviceTexture(GRD_CreateTexture(&desc));
  lml->FinishApplied(false);
  // The second object uses only these same two textures, so both keys leave the list in one pass.
  EXPECT_TRUE(lml->Applied.empty());
  EXPECT_EQ(element.stamp, 0u) << "invalidated";
  element.stamp = 9;
  lml->Update();
  EXPECT_EQ(element.stamp, 9u) << "only once";
  // The element is a local of this test, so the target must let go of the pointer before the
  // element goes out of scope.
  target->object.SetRenderElement(nullptr, 0);

  // A duplicate counts one use per texture.
  auto* copy = Keep<LmlModifier>(lml->Duplicate(nullptr, 0, nullptr));
  EXPECT_EQ(copy->Entries.size(), 2u);
  // The copy holds one use for each of its two entries that name the texture, raising 4 to 6. It
  // has applied no slots yet.
  EXPECT_EQ(loader.uses[a], 6);
}

TEST_F(GfxLmlFixture, PendingEntriesWaitForTheirObjectWithinTheBudget) {
  RX3_Texture* a = Texture(0x00400020);
  LmlModifier* lml = LoadEntries({{0x00500001, {{1, 0x00400020}}},
                                  {0x00500002, {{2, 0x00400020}}},
                                  {0x00500003, {{3, 0x00400020}}}});
  ASSERT_NE(lml, nullptr);
  lml->PostLoadResolve();
  EXPECT_EQ(lml->Pending.size(), 3u);
  // Waiting entries already hold their textures, one use for each of the three.
  EXPECT_EQ(loader.uses[a], 3);
  // Nothing loaded: everything stays.
  lml->Update();
  EXPECT_EQ(lml->Pending.size(), 3u);

  Target(0x00500001);
  Target(0x00500002);
  Target(0x00500003);
  // The budget runs out after the first entry: the next update goes on.
  struct Clock {
    static f32 Step() {
      const f32 now = g_GfxLmlTime;
      // The clock advances after it is read: an update starting at 1.0 sees 1.004 at its next
      // check, past the 0.003 budget. Each update therefore handles one entry, and the pending
      // list goes from 3 to 2 to 1.
      g_GfxLmlTime += 0.004f;  // past the budget after every check
      return now;
    }
  };
  LmlModifier::SetTimer(&Clock::Step);
  lml->Update();
  EXPECT_EQ(lml->Pending.size(), 2u);
  EXPECT_EQ(lml->Applied.size(), 1u);
  lml->Update();
  EXPECT_EQ(lml->Pending.size(), 1u);
  // With the still clock back, the budget no longer limits the update, and the last entry is
  // applied.
  LmlModifier::SetTimer(&GfxLmlTime);
  lml->Update();
  EXPECT_TRUE(lml->Pending.empty());
  EXPECT_EQ(lml->Applied.size(), 3u);

  // An object that goes away drops its key.
  loader.loaded.erase(0x00500002);
  lml->FinishApplied(false);
  // The textures have no device textures yet, so the two remaining keys stay. Only the key whose
  // object has gone is dropped.
  EXPECT_EQ(lml->Applied.size(), 2u);
}

TEST_F(GfxLmlFixture, NeverLoadedEntryHoldsItsTexturesUntilDestruction) {
  RX3_Texture* a = Texture(0x00400020);
  RX3_Texture* b = Texture(0x00400021);
  LmlModifier* lml = LoadEntries({{0x00500009, {{1, 0x00400020}, {2, 0x00400021}}}});
  ASSERT_NE(lml, nullptr);
  lml->PostLoadResolve();
  // An entry whose object never appears is tried again at every update and is not given up.
  for (int frame = 0; frame < 3; ++frame) lml->Update();
  EXPECT_EQ(lml->Pending.size(), 1u);
  EXPECT_EQ(loader.uses[a], 1);
  EXPECT_EQ(loader.uses[b], 1);
  m_Textures.clear();  // the destruction frees them
  DestroyNow(lml);
  // The pointers serve only as map keys here, as the textures themselves have already been freed.
  EXPECT_EQ(loader.uses[a], 0);
  EXPECT_EQ(loader.uses[b], 0);
}

TEST_F(GfxLmlFixture, CountsPastTheBytesRefuseTheFile) {
  GfxFile entries(LmlModifier::kType, kGfxLmlFileType, 0);
  // One word follows a count of 100000 entries, so the count must be checked against the bytes
  // left before anything is read from it.
  entries.U32(100000).U32(1);
  EXPECT_EQ(Load<LmlModifier>(entries, &LoadLmlObject), nullptr);
  GfxFile layers(LmlModifier::kType, kGfxLmlFileType, 0);
  // The entry claims 500 layers, but the six bytes after its header hold just one: a 16-bit value
  // and a 32-bit key.
  layers.U32(1).U32(0x00500001).U16(500).U16(0).U16(0).U16(1).U32(0);
  EXPECT_EQ(Load<LmlModifier>(layers, &LoadLmlObject), nullptr);
}

}  // namespace
