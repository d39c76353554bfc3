/*
 * Exercises the modifier against an in-memory file store, a counting preloader and a blender of
 * its own that is swapped into the world manager. Load compiles a text description into file
 * bytes, stores them and runs the real loader on them; Make skips the file and sets the flags by
 * hand. Both leave the modifier in the fixture's m_Modifiers, which TearDown empties before it
 * takes the blender and interfaces away. The tests then compare block members, blender list counts
 * and weights with fixed numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/scriptregistry.h"
#include "engine/types/rdp/rdpmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "keel/memory/ref32.h"
#include "tools/pack/worldsource.h"

namespace {

// Counts the uses of one shared modifier: Release answers true for the last.
class RdpCountingPreloader : public NullPreloader {
 public:
  // With uses at its default of 1 the first call answers true, and so do later calls as the count
  // falls below zero, so Destroy goes through unless a test raises uses.
  bool Release(void*) override { return --uses <= 0; }
  // Notes the key and passes the request on, so a test can ask which resources a load wanted.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 a, u32 b) override {
    requested.push_back(key);
    return NullPreloader::Request(key, output, loader, a, b);
  }
  int uses = 1;
  std::vector<u32> requested;
};

class RdpTest : public WorldObjectsFixture {
 protected:
  // The interfaces must be in place before a test loads or destroys a modifier. The world
  // manager's former blender is kept in saved for TearDown.
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&preloader);
    blender = RenderParamBlender::Create();
    saved = WorldManager::Get().renderParams;
    WorldManager::Get().renderParams = blender;
  }
  void TearDown() override {
    // The modifiers go first, while the blender and the preloader that their teardown can reach
    // are still installed.
    m_Modifiers.clear();
    // The world manager stops pointing at the test's blender before that blender is destroyed.
    WorldManager::Get().renderParams = saved;
    RenderParamBlender::Destroy(blender);
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
    WorldObjectsFixture::TearDown();
  }
  // The modifier read from the description, kept by the test; null when refused.
  RdpModifier* Load(const std::string& description) {
    // Each call compiles to the same key, so a second Load replaces the stored file; a modifier
    // loaded earlier keeps what it has read.
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(description, "0x00300099_set.wtx", 0x00300099, out, &error)) << error;
    // The expectation above does not end the function, so an empty result has to be caught before
    // out[0] is used.
    if (out.empty()) return nullptr;
    files.files[0x00300099] = out[0].data;
    loa::RequestSlot slot = {0x00300099, 0, nullptr, &LoadRdpObject};
    auto* rdpObject = static_cast<RdpModifier*>(LoadRdpObject(&slot));
    if (rdpObject) m_Modifiers.emplace_back(rdpObject);
    return rdpObject;
  }
  RdpModifier* Make(u32 modifierFlags) {
    // Create allocates a default block with priority 16. The flags are set afterwards, so no
    // initial set exists even when kFlagKeepInitial is given.
    auto* m = static_cast<RdpModifier*>(RdpModifier().Create(nullptr, nullptr));
    m->flags = modifierFlags;
    m_Modifiers.emplace_back(m);
    return m;
  }

  FakeBigFiles files;
  RdpCountingPreloader preloader;
  RenderParamBlender* blender = nullptr;
  RenderParamBlender* saved = nullptr;
};

// Writes through each id in turn and compares the whole block byte by byte with a copy taken
// before, so a row that points at a wrong or shared member shows up.
TEST_F(RdpTest, EveryParameterIdReadsAndWritesOneMemberOfItsKind) {
  RdpModifier* m = Make(0);
  u32 count = 0;
  const RdpParamInfo* table = RdpParamTable(&count);
  std::set<u16> ids;
  std::set<size_t> offsets;
  for (u32 i = 0; i < count; ++i) {
    const RdpParamInfo& p = table[i];
    EXPECT_TRUE(ids.insert(p.id).second) << p.id;
    const RX3_RenderParams before = *m->Params();
    switch (p.kind) {
      case RdpParamInfo::kByte:
      case RdpParamInfo::kInt: {
        // The integer pattern has its top bit set, so the comparison as s64 also checks that
        // reading back does not extend the sign.
        const u32 value = p.kind == RdpParamInfo::kByte ? 0xA5u : 0xC0DE0000u + p.id;
        m->SetIntProperty(p.id, value, 0);
        EXPECT_EQ(m->GetIntProperty(p.id), static_cast<s64>(value)) << p.id;
        EXPECT_EQ(m->GetFloatProperty(p.id), 0.0f) << p.id << ": integers are not floats";
        break;
      }
      case RdpParamInfo::kFloat:
      case RdpParamInfo::kCurveScalar:
        // The number contains the id, which makes the value different for each row: id 528 writes
        // 1528.
        m->SetFloatProperty(p.id, 1000.0f + p.id);
        EXPECT_EQ(m->GetFloatProperty(p.id), 1000.0f + p.id) << p.id;
        EXPECT_EQ(m->GetIntProperty(p.id), 0) << p.id;
        break;
      case RdpParamInfo::kVector: {
        const mth::Vector3 v = {1.0f, 2.0f, static_cast<f32>(p.id)};
        m->SetVectorProperty(p.id, &v);
        const mth::Vector3* got = m->GetVectorProperty(p.id);
        ASSERT_NE(got, nullptr) << p.id;
        EXPECT_EQ(got->z, v.z) << p.id;
        break;
      }
      default:
        // The continue also skips the byte comparison below, since these kinds change more than
        // one place: a switch touches the feature word and the masks, the bloom word also sets a
        // float.
        continue;  // switches and the bloom word: below
    }
    // Exactly one member changed, and no other id wrote it.
    const auto* a = reinterpret_cast<const unsigned char*>(&before);
    const auto* b = reinterpret_cast<const unsigned char*>(m->Params());
    // first starts at the block's size, so a write that changes nothing fails the assertion
    // instead of passing unnoticed.
    size_t first = sizeof(RX3_RenderParams), last = 0;
    for (size_t k = 0; k < sizeof(RX3_RenderParams); ++k)
      if (a[k] != b[k]) {
        first = std::min(first, k);
        last = k;
      }
    ASSERT_LT(first, sizeof(RX3_RenderParams)) << p.id;
    // The distance between the first and last changed byte must fit into four bytes, or twelve for
    // a vector. It can be smaller, because bytes that already had the new value do not count.
    EXPECT_LT(last - first, p.kind == RdpParamInfo::kVector ? 12u : 4u) << p.id;
    // The first changed byte stands for the member. It may lie inside it: 1103.0f is 0x4489E000,
    // whose lowest byte is zero and stays unchanged over an old zero.
    EXPECT_TRUE(offsets.insert(first).second) << p.id << " shares its member";
  }
  // A few members by name, in the orders the ids take.
  EXPECT_EQ(m->Params()->ambientColor, 0xC0DE0000u + 101);
  EXPECT_EQ(m->Params()->fog.color, 0xC0DE0000u + 401);
  // These rows break the plain sequence of ids. Word 6 belongs to id 528, hence 1000 + 528; below,
  // word 44 belongs to 1558 and word 73 to 1104.
  EXPECT_EQ(m->Params()->hdr.F(6), 1528.0f);
  EXPECT_EQ(m->Params()->postProcess.F(44), 2558.0f);
  EXPECT_EQ(m->Params()->postProcess.F(56), 2001.0f);
  EXPECT_EQ(m->Params()->postProcess.F(73), 2104.0f);
  EXPECT_EQ(m->Params()->distances.values[1], 1327.0f);
  // Ids that name nothing, whole 64-bit values.
  for (u64 id : {0ull, 99ull, 1559ull, (1ull << 32) | 101}) {
    // The last id would reach the ambient colour, id 101, if it were cut to 32 bits, and 1559 is
    // one past the highest bloom id.
    m->SetIntProperty(id, 7, 0);
    EXPECT_EQ(m->GetIntProperty(id), 0);
    EXPECT_EQ(m->GetFloatProperty(id), 0.0f);
    EXPECT_EQ(m->GetVectorProperty(id), nullptr);
  }
}

// Each case gives a switch's id, its feature bit and the group number whose bit must appear in the
// masks.
TEST_F(RdpTest, SwitchesRestartTheirGroupOnlyOnAChangeAndTheBloomWordSetsItsFloat) {
  RdpModifier* m = Make(0);
  RX3_RenderParams& p = *m->Params();
  struct Case {
    u16 id;
    u32 feature;
    u32 group;
  } cases[] = {{800, 0x800, 22}, {900, 0x1000, 24}, {1000, 0x4, 8},  {1100, 0x200, 15}, {1200, 0x4000, 26},
               {1300, 0x20, 11}, {1400, 0x40, 12},  {1500, 0x1, 7}, {1600, 0x100, 14}};
  for (const Case& c : cases) {
    // The masks are cleared so that the bits seen afterwards come from this switch alone.
    for (u32& mask : p.masks) mask = 0;
    m->SetIntProperty(c.id, 0, 0);
    // Writing 0 to a switch that is off changes no state, so no group may restart.
    EXPECT_EQ(p.masks[0] | p.masks[3], 0u) << c.id << ": already off";
    // A value other than 1 shows that any non-zero number turns the switch on and that reading
    // gives 1, not the number written.
    m->SetIntProperty(c.id, 5, 0);
    EXPECT_EQ(m->GetIntProperty(c.id), 1) << c.id;
    EXPECT_EQ(rdp::Features(p) & c.feature, c.feature) << c.id;
    // Equality, not a bit test: for id 800 each mask must be exactly 1 << 22, with no other group
    // restarted.
    for (u32 mask : p.masks) EXPECT_EQ(mask, 1u << c.group) << c.id;
  }
  m->SetIntProperty(1550, 3, 0);
  EXPECT_EQ(p.postProcess.P(9), 1u);
  EXPECT_EQ(p.postProcess.F(49), 1.0f);
  m->SetIntProperty(1550, 0, 0);
  EXPECT_EQ(m->GetIntProperty(1550), 0);
  EXPECT_EQ(p.postProcess.F(49), 0.0f);

  auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  ASSERT_NE(curve, nullptr);
  // A zeroed curve is enough here, since the test needs just something for the reference to name.
  // The setter hands it to Curve::Release, so the test does not free it itself.
  std::memset(static_cast<void*>(curve), 0, sizeof(mth::Curve));
  p.postProcess.p34Curve = Keel::ToRef32(curve);
  m->SetFloatProperty(1504, 3.0f);
  EXPECT_EQ(p.postProcess.p34Curve, 0u) << "the written scalar drops its curve";
  EXPECT_EQ(p.postProcess.F(34), 3.0f);
}

TEST_F(RdpTest, VolumeWeightByBoxes) {
  RdpModifier* m = Make(0);
  struct Case {
    mth::Vector3 point;
    f32 weight;
  } cases[] = {{{0.5f, -0.9f, 0.6f}, 1.0f},  {{3.5f, 0.0f, 0.0f}, 0.0f}, {{0.0f, 0.0f, -2.5f}, 0.0f},
               {{2.0f, 0.0f, 0.0f}, 0.5f},   {{2.0f, -2.5f, 0.0f}, 0.25f}};
  // The default boxes are 1, 1, 0.67 and 3, 3, 2. The first point lies inside the near box, the
  // next two pass the far bound on x and on z, and x = 2 gives (3 - 2) / (3 - 1) = 0.5.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(m->VolumeWeight(c.point), c.weight) << c.point.x << " " << c.point.y;
  // A far bound not above the near one: a step at the far bound.
  m->boxFar.x = 1.0f;
  EXPECT_EQ(m->VolumeWeight({0.99f, 0.0f, 0.0f}), 1.0f);
  EXPECT_EQ(m->VolumeWeight({1.01f, 0.0f, 0.0f}), 0.0f);
  m->boxFar.x = 0.5f;
  // The far bound 0.5 now lies below the near bound 1, and it alone decides: 0.7 is inside the
  // near box but past the far bound, so the weight is 0.
  EXPECT_EQ(m->VolumeWeight({0.7f, 0.0f, 0.0f}), 0.0f);
  // Around its owner, and 1 for a global set.
  RdpModifier* owned =
      Attach(MakeObject({10.0f, 0.0f, 0.0f}), static_cast<RdpModifier*>(RdpModifier().Create(nullptr, nullptr)));
  // The owner stands at x = 10, so the point is 2 away from it and weighs the same as x = 2 did
  // without an owner.
  EXPECT_FLOAT_EQ(owned->VolumeWeight({12.0f, 0.0f, 0.0f}), 0.5f);
  EXPECT_EQ(Make(RdpModifier::kFlagGlobal)->VolumeWeight({100.0f, 0.0f, 0.0f}), 1.0f);
}

TEST_F(RdpTest, GlobalSetsEnterTheFrameListEachUpdateVolumeSetsOnceUntilInactive) {
  RdpModifier* global = Make(RdpModifier::kFlagGlobal);
  RdpModifier* volume = Make(0);
  EXPECT_EQ(rdp::Priority(*global->Params()), 16u);
  global->Update();
  volume->Update();
  EXPECT_EQ(blender->FrameSets().Count(), 1u);
  EXPECT_EQ(blender->VolumeSets().Count(), 1u);
  // Emptying the frame list acts as the start of a new frame: the global set must come back by its
  // next update, while the volume set relies on its first entry.
  blender->ClearFrameSets();
  global->Update();
  volume->Update();
  EXPECT_EQ(blender->FrameSets().Count(), 1u);
  EXPECT_EQ(volume->registered, 1u);
  // Becoming inactive takes the volume entry out and clears the mark, which is what lets the
  // update below enter it again.
  volume->OnApplyStateChanged(false, false);
  EXPECT_EQ(blender->VolumeSets().Count(), 0u);
  EXPECT_EQ(volume->registered, 0u);
  volume->Update();
  EXPECT_EQ(blender->VolumeSets().Count(), 1u);

  // Only the last release removes the entries and frees the block.
  preloader.uses = 2;
  // The count falls from 2 to 1, so Release answers false and Destroy must leave the list entry
  // and the block alone.
  volume->Destroy(0);
  EXPECT_EQ(blender->VolumeSets().Count(), 1u);
  EXPECT_NE(volume->Params(), nullptr);
  // Now the count reaches 0 and the teardown runs. Flag 0 keeps the object itself, so its fields
  // can still be read here and m_Modifiers still has a live object to clean up.
  volume->Destroy(0);
  EXPECT_EQ(blender->VolumeSets().Count(), 0u);
  EXPECT_EQ(volume->Params(), nullptr);
}

TEST_F(RdpTest, FilesKeepTheBoxesByVersionAndTheInitialSetUnderFlag0x10000) {
  // The description states boxes, but version 1 does not carry them into the modifier, so the
  // defaults 0.67 and 3 are expected.
  RdpModifier* old = Load("rdp\nversion 1\nflags 0x40\npriority 20\nboxnear 2 2 2\nboxfar 4 4 4\n");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->boxNear.z, 0.67f);
  EXPECT_EQ(old->boxFar.x, 3.0f);
  EXPECT_EQ(rdp::Priority(*old->Params()), 20u);
  EXPECT_TRUE(old->IsGlobalSet());

  // No version is given here, and the boxes are expected to arrive, unlike in the version 1 case.
  RdpModifier* kept = Load("rdp\nflags 0x10000\npriority 20\nambient 0xFF406080\nfadein 0.5\n"
                           "boxnear 2 2 2\nboxfar 4 4 5\n");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->boxFar.z, 5.0f);
  ASSERT_NE(kept->InitialParams(), nullptr);
  EXPECT_EQ(kept->InitialParams()->ambientColor, 0xFF406080u);
  // The working block still has the priority from its creation; the file's 20 is in the initial
  // block.
  EXPECT_EQ(rdp::Priority(*kept->Params()), 16u) << "the loaded set waits in InitialParams";
  // Id 101 is the ambient colour. The script's value must be gone after Reinit, which copies the
  // whole loaded set over the working block, fade-in time included.
  kept->SetIntProperty(101, 0x12345678, 0);
  kept->Reinit();
  EXPECT_EQ(kept->Params()->ambientColor, 0xFF406080u);
  EXPECT_EQ(rdp::FadeInTime(*kept->Params()), 0.5f);

  // Three bytes cannot hold a valid file, so the loader must destroy its half-made modifier and
  // answer null.
  files.files[0x00300099] = {1, 2, 3};
  loa::RequestSlot slot = {0x00300099, 0, nullptr, &LoadRdpObject};
  EXPECT_EQ(LoadRdpObject(&slot), nullptr);
}

// A set's post-process values reach the block it loads: floats and words by their P number,
// beside the enable mask and the edge anti-aliasing's enable word.
TEST_F(RdpTest, PostValuesOfTheFileReachTheBlock) {
  RdpModifier* m = Load("rdp\nflags 0x40\npriority 20\neffects 0x19221\npost 73 0.25\npost 97 0.004\n"
                        "postword 95 0x30FF8040\ndesaturation 0.6\npostword 81 256\nantialiasing 1\n");
  ASSERT_NE(m, nullptr);
  // Values given by number are read back partly through named members, which ties the two
  // together: 73 is the box blur strength, 95 is fullScreenColor[1] and 81 is glitch[6].
  const RX3_PostProcessParams& post = m->Params()->postProcess;
  EXPECT_EQ(post.enableMask, 0x19221u);
  EXPECT_FLOAT_EQ(post.BoxBlurStrength(), 0.25f);
  EXPECT_FLOAT_EQ(post.F(97), 0.004f);
  EXPECT_EQ(post.fullScreenColor[1], 0x30FF8040u);
  EXPECT_FLOAT_EQ(post.curves.desaturation, 0.6f);
  EXPECT_EQ(post.glitch[6], 256u);
  EXPECT_EQ(m->Params()->tone[0], 1u) << "the \"AntiAliasing\" group's enable word";
}

// The vignetting's statement: the three values the record keeps and its texture, requested by
// its key when the set loads.
TEST_F(RdpTest, AVignetteStatementGivesItsValuesAndRequestsItsTexture) {
  // Effect bit 0x4000 is the same feature bit that switch 1200 controls.
  RdpModifier* m = Load("rdp\nflags 0x40\npriority 20\neffects 0x4000\nvignette 0x00400F03 0.8 0.5 0.25\n");
  ASSERT_NE(m, nullptr);
  const RX3_PostFXMaskParams& v = m->Params()->postProcess.vignette;
  EXPECT_FLOAT_EQ(v.vignetteParam1, 0.8f);
  EXPECT_FLOAT_EQ(v.vignetteCenter, 0.5f);
  EXPECT_FLOAT_EQ(v.vignetteWidth, 0.25f);
  // The preloader noted every key requested during the load, so finding the texture's key shows
  // that the request was made.
  EXPECT_NE(std::find(preloader.requested.begin(), preloader.requested.end(), 0x00400F03u),
            preloader.requested.end());
}

TEST_F(RdpTest, DuplicateCopiesTheSetsAndBoxes) {
  RdpModifier* m = Make(RdpModifier::kFlagKeepInitial);
  m->Params()->ambientColor = 0xFF010203;
  m->boxNear = {0.5f, 0.5f, 0.5f};
  // The source has no initial set, because Make does not create one, so this takes the path where
  // the copy's initial set comes from the source's current values.
  auto* copy = static_cast<RdpModifier*>(m->Duplicate(nullptr, RdpModifier::kFlagKeepInitial, nullptr));
  ASSERT_NE(copy, nullptr);
  // Duplicate returns a separate object, which the test must hand over for cleanup like the
  // others.
  m_Modifiers.emplace_back(copy);
  EXPECT_EQ(copy->Params()->ambientColor, 0xFF010203u);
  ASSERT_NE(copy->InitialParams(), nullptr);
  EXPECT_EQ(copy->InitialParams()->ambientColor, 0xFF010203u);
  EXPECT_EQ(copy->boxNear.x, 0.5f);
}

TEST_F(RdpTest, TheTypeIsInstalledAndRegistersItsDebugFunction) {
  RdpModifier m;
  EXPECT_EQ(m.typeIndex, 40u);
  EXPECT_EQ(m.TypeFlags(), 0x10400001u);
  // The registry is created and destroyed inside this test, since the fixture's SetUp here does
  // not create one.
  ASSERT_EQ(1, ScriptRegistry::Create());
  m.RegisterScriptLibrary();
  // The upper half of the key, 0x07D0, is 2000, the id under which the library registers its
  // function.
  const ScriptFunctionRecord* record = ScriptRegistry::Find(0x07D0FFFF);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "RDP_DisplayDebugInfo");
  EXPECT_EQ(record->kind, kScriptKindFunction);
  ScriptRegistry::Destroy();
  // The engine-type table builds type 40 from the installed factory.
  EngineTypeTable::SetPrototypeFactory(RdpModifier::kType, &RdpModifier::CreatePrototype);
  // The factory has to be set before the prototype is asked for; the cast below then shows that
  // the table answers with this class and not some other modifier.
  Modifier* prototype = EngineTypeTable::GetPrototype(RdpModifier::kType);
  ASSERT_NE(prototype, nullptr);
  EXPECT_NE(dynamic_cast<RdpModifier*>(prototype), nullptr);
}

}  // namespace
