/*
 * Builds modifier records byte by byte, reads them through RX3_CreateModifier or a whole geometric
 * payload, and checks the resulting skin, morph and GPU morph modifiers. Record writers mirror the
 * layout of each version, and a sentinel word behind a record shows whether the loader consumed
 * exactly its bytes. Fixtures set up what the code under test depends on: the kind table, the job
 * scheduler with matrix tables, a visual with a deform workspace, or a started renderer. The later
 * tests attach modifiers to visuals and scene objects and compare palettes, deformed points and
 * packed words with values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/matrix.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "platform/d3d9/d3d9control.h"

using namespace rx3geomtest;

namespace {

// Follows each record in ModTestCreate; a loader that reads too little or too much finds some
// other word in its place.
constexpr u32 kModTestSentinel = 0x5EA7BEEFu;

// The visuals are constructed by placement new in allocator memory, so the default delete of
// unique_ptr would not match; they are let go through Release.
struct ModTestVisualDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using ModTestVisual = std::unique_ptr<RX3_geometric, ModTestVisualDeleter>;

// The arrays must be grown before the counts are set and the points copied. An empty list skips
// all of it and gives a bare visual, as the payload tests need for loading into.
ModTestVisual ModTestGeometric(const std::vector<mth::Vector3>& points) {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  ModTestVisual g(new (block) RX3_geometric());
  const u32 n = static_cast<u32>(points.size());
  if (n) {
    EXPECT_TRUE(g->GrowPointArrays(0, n));
    g->SetSourceCounts(n, 0);
    std::memcpy(g->GetPoints(), points.data(), n * sizeof(mth::Vector3));
  }
  return g;
}

// Reads one modifier record of the kind; the word after the record must be the sentinel.
struct ModTestRead {
  RX3_GeometryModifier* modifier = nullptr;
  bool atSentinel = false;
};
// The record is taken by value so the sentinel can be appended in the same byte order. The caller
// owns the returned modifier and must release it or add it to a visual.
ModTestRead ModTestCreate(Bytes record, u32 kind, bool big = false) {
  GeomWriter tail;
  tail.big = big;
  tail.U32(kModTestSentinel);
  record.insert(record.end(), tail.data.begin(), tail.data.end());
  MemoryStream stream(record.data(), static_cast<u32>(record.size()));
  StreamReader reader(&stream, big);
  DataFileHeader header;
  ModTestRead r;
  r.modifier = RX3_CreateModifier(reader, header, kind);
  u32 word = 0;
  // Read even when no modifier was made, because a placeholder kind must leave the stream where it
  // was.
  r.atSentinel = reader.ReadU32(&word) == 4 && word == kModTestSentinel;
  return r;
}

// A skin record: bone ids in palette order (stored last first), n influences per bone.
Bytes ModTestSkinRecord(u32 version, u32 flags, u8 influences, const std::vector<u32>& ids, u32 n, bool big = false,
                        u32 legacyMatrices = 2) {
  GeomWriter w;
  w.big = big;
  w.U32(version).U32(flags);
  // The extra byte is non-zero, so it cannot pass for an empty field: taken as the influence count
  // it would read 170, and the fields behind it would shift by one byte.
  if (version < 9) w.U8(0xAA);
  w.U8(influences).U16(static_cast<u32>(ids.size()));
  // Writes the last id first, the order the loader undoes: ids {1, 2} are stored as 2, 1. The
  // decrement inside the condition lets the unsigned index stop at 0.
  for (size_t i = ids.size(); i-- > 0;) {
    if (version >= 9) w.U32(ids[i]);
    else w.U16(ids[i]);
    w.U16(n);
    if (version == 0) w.Zeros(64 + 64 + 12 + 4);
    else if (version <= 7) w.Zeros(64);
    // Four bytes per influence, then two more per influence in every version but 1. The contents
    // are zeros since the loader skips them.
    w.Zeros(4 * n);
    if (version != 1) w.Zeros(2 * n);
  }
  if (version == 5) w.Zeros(4);
  if (version >= 4 && version <= 6) w.U32(legacyMatrices);
  // Version 3 has no count word, so the loader expects 256 matrices whatever the caller passed.
  if (version >= 3 && version <= 6) w.Zeros(64ull * (version == 3 ? 256 : legacyMatrices));
  return w.data;
}

// The two lists run in parallel, delta i belonging to points[i]. The stored count comes from
// points, so both must have the same length.
struct ModTestVectorTarget {
  std::vector<u32> points;
  std::vector<mth::Vector3> deltas;
};
// Unused combination slots hold 0xFFFFFFFF, which lies past any target count, so the modifier
// ignores them unless a test fills them in.
struct ModTestTarget {
  u32 kind = 0;
  ModTestVectorTarget vec;
  u32 targets[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  f32 weights[6] = {};
};

// Writes header, targets and legacy blocks in the order CreateFromStream reads them. The second
// word, the flags, is always 0 here.
Bytes ModTestMorphRecord(u32 version, u32 points, const std::vector<ModTestTarget>& targets, u32 legacy = 0) {
  GeomWriter w;
  w.U32(version).U32(0).U32(points).U32(static_cast<u32>(targets.size()));
  if (version < 2) w.U32(legacy);
  for (const ModTestTarget& t : targets) {
    if (version >= 3) w.Zeros(4);
    if (version >= 1) w.U32(t.kind);
    if (t.kind) {
      for (u32 v : t.targets) w.U32(v);
      for (f32 v : t.weights) w.F32(v);
      w.Zeros(64);
    } else {
      w.U32(static_cast<u32>(t.vec.points.size())).Zeros(64);
      for (u32 p : t.vec.points) w.U32(p);
      for (const mth::Vector3& d : t.vec.deltas) w.Vec(d);
    }
  }
  // Each legacy block is 292 bytes, the same sum as kMorphLegacyBlockBytes, written out here so
  // that the test does not borrow the loader's constant.
  if (version < 2) w.Zeros(legacy * (4 + 64 + 4 * (24 + 24 + 4 + 4)));
  return w.data;
}

// Records below version 2 have one more word after the version. Its value of 77 would be taken for
// the first key if the loader did not skip it.
Bytes ModTestGpuMorphRecord(u32 version, u32 keyA, u32 keyB, f32 scale) {
  GeomWriter w;
  w.U32(version);
  if (version < 2) w.U32(77);
  w.U32(keyA).U32(keyB).F32(scale);
  return w.data;
}

// RX3_CreateModifier makes nothing without the kind table, so it is built before each test and
// released after it.
class ModTestKinds : public ::testing::Test {
 protected:
  void SetUp() override { RX3_InitModifierKinds(); }
  void TearDown() override { RX3_ReleaseModifierKinds(); }
};

TEST_F(ModTestKinds, TableNamesAndPlaceholders) {
  EXPECT_STREQ(RX3_GetModifierKindName(1), "Gpu Morph");
  EXPECT_STREQ(RX3_GetModifierKindName(2), "Skin");
  EXPECT_STREQ(RX3_GetModifierKindName(3), "Morphing");
  // Kind 5 has a table entry with an empty name, while 7 and 11 answer null.
  EXPECT_STREQ(RX3_GetModifierKindName(5), "");
  EXPECT_EQ(RX3_GetModifierKindName(7), nullptr);
  EXPECT_EQ(RX3_GetModifierKindName(11), nullptr);
  // Placeholders read nothing and answer none.
  for (u32 kind : {0u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
    // The record is empty, so the sentinel is the first word in the stream and must still be
    // unread afterwards.
    ModTestRead r = ModTestCreate({}, kind);
    EXPECT_EQ(r.modifier, nullptr) << kind;
    EXPECT_TRUE(r.atSentinel) << kind;
  }
  // Without the table nothing is made.
  RX3_ReleaseModifierKinds();
  // The record itself is valid, so only the released table can explain the null. TearDown releases
  // the table again, which therefore has to be allowed.
  EXPECT_EQ(ModTestCreate(ModTestSkinRecord(9, 0, 4, {1}, 1), 2).modifier, nullptr);
}

TEST_F(ModTestKinds, SkinRecordsOfEveryVersion) {
  struct Case {
    u32 version;
    u32 flags;
    u8 influences;
    bool big;
    u32 expectFlags;
    u8 expectInfluences;
    u32 expectFormat;
  };
  // Expected flags are the stored ones plus 2, plus 0x10000000 below version 9: version 4 with
  // flag 1 gives 0x10000003, and its 5 influences become 4. The format is 0x40 for old records and
  // for version 9 with flag 0x10, otherwise 0x40000000.
  const Case cases[] = {
      {0, 0, 2, false, 0x10000002u, 2, 0x40},  {1, 0, 3, false, 0x10000002u, 3, 0x40},
      {3, 0, 4, false, 0x10000002u, 4, 0x40},  {4, 1, 5, false, 0x10000003u, 4, 0x40},
      {5, 0, 1, true, 0x10000002u, 1, 0x40},   {6, 0, 2, false, 0x10000002u, 2, 0x40},
      {7, 0, 2, false, 0x10000002u, 2, 0x40},  {8, 0, 0, false, 0x10000002u, 4, 0x40},
      {9, 0, 2, false, 2u, 2, 0x40000000u},    {9, 2, 3, true, 2u, 3, 0x40000000u},
      {9, 0x10, 3, false, 0x12u, 3, 0x40},
  };
  // Ids above 16 bits only survive in version 9.
  for (const Case& c : cases) {
    // 0x12345 needs 17 bits, so it would be cut short in the 16-bit id field of the older
    // versions.
    const std::vector<u32> ids = c.version >= 9 ? std::vector<u32>{0x12345, 7, 9} : std::vector<u32>{0x1234, 7, 9};
    ModTestRead r = ModTestCreate(ModTestSkinRecord(c.version, c.flags, c.influences, ids, 2, c.big), 2, c.big);
    ASSERT_NE(r.modifier, nullptr) << c.version;
    EXPECT_TRUE(r.atSentinel) << c.version;
    auto* skin = static_cast<RX3_SkinModifier*>(r.modifier);
    EXPECT_EQ(skin->GetKind(), 2u);
    EXPECT_EQ(skin->skinFlags, c.expectFlags) << c.version;
    EXPECT_EQ(skin->maxInfluences, c.expectInfluences) << c.version;
    EXPECT_EQ(skin->GetVertexFormatFlags(), c.expectFormat) << c.version;
    EXPECT_TRUE(skin->flags & RX3_GeometryModifier::kDeformer);
    ASSERT_EQ(skin->boneCount, 3u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(skin->boneIds[i], ids[i]) << c.version;
    // SetBones asks the allocator for 16-byte alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(skin->boneIds) % 16, 0u);
    r.modifier->Release();
  }
  // A record cut anywhere makes nothing.
  const Bytes whole = ModTestSkinRecord(6, 0, 4, {1, 2}, 3);
  // The whole record has 316 bytes. The cuts fall inside the version word, right behind the
  // 12-byte header, within the first trailing matrix (byte 246) and one byte before the end.
  for (size_t cut : {size_t{3}, size_t{12}, whole.size() - 70, whole.size() - 1}) {
    Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    MemoryStream stream(part.data(), static_cast<u32>(part.size()));
    StreamReader reader(&stream, false);
    DataFileHeader header;
    EXPECT_EQ(RX3_CreateModifier(reader, header, 2), nullptr) << cut;
  }
}

TEST_F(ModTestKinds, TheGeometricLoaderReadsModifiersByKind) {
  StoredMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  ModTestTarget t;
  t.vec = {{1}, {{0, 0, 1}}};
  // Kind 4 is a placeholder with an empty record, so the skin behind it loads only if the
  // placeholder consumed nothing.
  m.modifierKinds = {3, 4, 2};
  m.modifierRecords = {ModTestMorphRecord(3, 3, {t}), {}, ModTestSkinRecord(9, 0, 4, {5, 6}, 1)};
  Bytes payload = GeometricPayload(m, 47, false);
  MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  ModTestVisual g = ModTestGeometric({});
  ASSERT_TRUE(g->Load(reader, header));
  auto* morph = static_cast<RX3_MorphModifier*>(g->FindModifier(3, 0));
  auto* skin = static_cast<RX3_SkinModifier*>(g->FindModifier(2, 0));
  ASSERT_NE(morph, nullptr);
  ASSERT_NE(skin, nullptr);
  // Loading attaches each modifier to the visual, which becomes its owner and releases it; nothing
  // is released by hand here.
  EXPECT_EQ(morph->owner, g.get());
  EXPECT_EQ(morph->targetCount, 1u);
  EXPECT_EQ(skin->boneCount, 2u);
  // The morph comes first in the chain and has no flags set, yet the skin is found, since its
  // loader always sets the deformer bit.
  EXPECT_EQ(g->FindDeformer(), skin);

  // A damaged record of a readable kind, or a kind without an entry, refuses the payload.
  m.modifierRecords[2].resize(6);
  m.modifierKinds.resize(3);
  // The first list fails through the shortened skin record, the second through kind 7, before any
  // record matters.
  for (const std::vector<u32>& kinds : {std::vector<u32>{3, 4, 2}, std::vector<u32>{7}}) {
    m.modifierKinds = kinds;
    Bytes bad = GeometricPayload(m, 47, false);
    MemoryStream badStream(bad.data(), static_cast<u32>(bad.size()));
    StreamReader badReader(&badStream, false);
    ModTestVisual h = ModTestGeometric({});
    EXPECT_FALSE(h->Load(badReader, header));
  }
}

// ---- skin palette ----

// Row c of the entry: column c of a x b (the second table, the inverse bind matrices, applied
// first, then the pose), its translation term last.
void ModTestExpectEntry(const f32* entry, const mth::Matrix44& a, const mth::Matrix44& b, u32 k) {
  for (u32 column = 0; column < 3; ++column)
    for (u32 row = 0; row < 4; ++row) {
      // For row 3, the translation, b's own translation is added once, as that row has an implied
      // fourth component of 1. Rows 0 to 2 have 0 there.
      f32 value = row == 3 ? b.m[3][column] : 0.0f;
      for (u32 i = 0; i < 3; ++i) value += a.m[row][i] * b.m[i][column];
      EXPECT_NEAR(entry[column * 4 + row], value, 1e-4f) << "entry " << k;
    }
}

// Compared exactly, because these entries are written as constants and not computed.
void ModTestExpectIdentity(const f32* entry, u32 k) {
  const f32 identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(entry[i], identity[i]) << k << " " << i;
}

class ModTestSkinPalette : public ModTestKinds {
 protected:
  // The tables come from the engine allocator, since UploadConstants hands a palette to the worker
  // only if the job can name its inputs. One worker is enough for a single job.
  void SetUp() override {
    ModTestKinds::SetUp();
    JobScheduler::SetQuitting(false);
    JobScheduler::SetWorkerCount(1);
    ASSERT_TRUE(JobScheduler::Initialize());
    for (mth::Matrix44*& table : tables) {
      table = static_cast<mth::Matrix44*>(mem::AllocatorAlloc(kBones * sizeof(mth::Matrix44), 16));
      ASSERT_NE(table, nullptr);
    }
    // Every matrix differs from the others in rotation and translation, so a wrong index or
    // swapped tables changes the expected numbers.
    for (u32 i = 0; i < kBones; ++i) {
      tables[0][i].FromEulerAngles(0.3f * f32(i + 1), -0.2f, 0.1f * f32(i));
      tables[0][i].SetRow(3, {1.0f + f32(i), -2.0f, 0.5f * f32(i)}, 1.0f);
      tables[1][i].FromAxisAngle({0.0f, 0.0f, 1.0f}, 0.7f * f32(i));
      tables[1][i].SetRow(3, {f32(i), 3.0f, -1.0f}, 1.0f);
    }
    element = GRD_RenderElement::Reuse(nullptr, {0, 0, 0, 1, 0, 0, false, false, false});
    ASSERT_NE(element, nullptr);
  }
  // The object goes before the tables its skinning instance points to. The tables belong to the
  // fixture, so they are freed here and not by the object.
  void TearDown() override {
    RX3_Renderer::SetCurrentJobList(nullptr);
    delete object;
    element->Delete();
    for (mth::Matrix44* table : tables) mem::AllocatorFree(table);
    JobScheduler::Shutdown();
    RX3_FreeMatrixPalette();
    ModTestKinds::TearDown();
  }
  // A skinned object whose id table is {99, ids...}: palette bone ids[j] uses matrix j.
  RX3_SkinModifier* Skin(const std::vector<u32>& paletteIds, const std::vector<u32>& idTable) {
    skin.reset(new RX3_SkinModifier());
    EXPECT_TRUE(skin->SetBones(paletteIds.data(), static_cast<u32>(paletteIds.size())));
    // Overwrites the pointer without deleting the former object; a test that calls Skin twice has
    // to delete the first one itself.
    object = new RX3_SceneObject();
    RX3_SkinningInstance* instance = object->CreateSkinningInstance();
    instance->boneCount = kBones;
    instance->firstMatrices = tables[0];
    instance->secondMatrices = tables[1];
    // Must follow SetBones, as the remap is looked up from the skin's bone ids. Each id takes the
    // matrix one below its position in the table, position 0 being passed over.
    EXPECT_TRUE(instance->BuildBoneRemap(skin.get(), idTable.data(), static_cast<u32>(idTable.size())));
    return skin.get();
  }
  const f32* Palette() const {
    // The constant holds (texel width, v, u, 0): row and first matrix.
    const f32* c = element->VertexConstants();
    // Turns the constants back into an index. A matrix covers three texels of a row, so u = 3/384
    // with a texel width of 1/384 is texel 3 and thus matrix 1. Each matrix then takes 12 floats
    // from base.
    const u32 row = static_cast<u32>(c[1] * RX3_MatrixPaletteTexture::kRows);
    const u32 first = static_cast<u32>(c[2] / c[0]) / 3;
    return base + (row * RX3_MatrixPaletteTexture::kMatricesPerRow + first) * 12;
  }

  // Remap values 0 to 5 name a matrix; 6 and above fall back to the identity.
  static constexpr u32 kBones = 6;
  // Table 0 holds the pose and table 1 the inverse bind matrices, which are applied first.
  mth::Matrix44* tables[2] = {};
  GRD_RenderElement* element = nullptr;
  RX3_SceneObject* object = nullptr;
  std::unique_ptr<RX3_SkinModifier> skin;
  // Address of the store's first matrix. Each test must set it from its own first allocation
  // before calling Palette.
  const f32* base = nullptr;
};

TEST_F(ModTestSkinPalette, ThreeBonesAtOnceFourOnTheJobWorker) {
  RX3_Renderer::SetCurrentJobList(JobScheduler::GetMainList());
  // Three bones: computed at once even with a job list; an id found only at position 0
  // and one past the tables give identities.
  Skin({10, 11, 12}, {99, 12, 10, 11});
  RX3_PaletteRecord first;
  base = RX3_GetMatrixPalette().Allocate(first, 1);  // the store's first row
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(skin->UploadConstants(object, element), object->GetSkinningInstance());
  // A null lastJob proves the direct path, since it is set only when a job was queued.
  EXPECT_EQ(skin->lastJob, nullptr);
  const f32* p = Palette();
  // Ids 10, 11 and 12 stand at positions 2, 3 and 1 of the id table, so they use matrices 1, 2 and
  // 0.
  ModTestExpectEntry(p, tables[1][1], tables[0][1], 0);
  ModTestExpectEntry(p + 12, tables[1][2], tables[0][2], 1);
  ModTestExpectEntry(p + 24, tables[1][0], tables[0][0], 2);
  EXPECT_EQ(element->VertexConstants()[0], 1.0f / 384.0f);
  EXPECT_EQ(element->VertexConstants()[3], 0.0f);

  // Four bones go to the worker and are done once the frame's jobs are waited for.
  delete object;
  object = nullptr;
  Skin({10, 11, 12, 13}, {99, 13, 12, 11, 10});
  skin->UploadConstants(object, element);
  ASSERT_NE(skin->lastJob, nullptr);
  // The palette may still be unfilled after UploadConstants; it can be compared only once the
  // worker has been waited for.
  JobScheduler::FlushThreadJobs();
  JobScheduler::WaitThreadJobs();
  p = Palette();
  // The id table runs backwards: id 10 stands at position 4 and uses matrix 3, id 13 at position 1
  // and uses matrix 0.
  for (u32 k = 0; k < 4; ++k) ModTestExpectEntry(p + 12 * k, tables[1][3 - k], tables[0][3 - k], k);
}

TEST_F(ModTestSkinPalette, UnknownBonesAndInactiveObjectsGetIdentities) {
  RX3_PaletteRecord first;
  base = RX3_GetMatrixPalette().Allocate(first, 1);
  ASSERT_NE(base, nullptr);
  // Id 11 sits only at position 0; 12 is missing; 13 maps past the tables (position 7).
  Skin({10, 11, 12, 13, 14}, {11, 10, 2, 3, 4, 5, 6, 13, 14});
  // A bone that is not found keeps 255, the marker for no bone.
  EXPECT_EQ(object->GetSkinningInstance()->boneRemap[1], 255);
  // Id 13 at position 7 maps to 6. The remap stores it although there are only six matrices; the
  // palette code does the range check.
  EXPECT_EQ(object->GetSkinningInstance()->boneRemap[3], 6);
  // With a job list set and five bones, the missing matrices are the one reason left for the
  // direct path.
  RX3_Renderer::SetCurrentJobList(JobScheduler::GetMainList());
  skin->UploadConstants(object, element);
  EXPECT_EQ(skin->lastJob, nullptr) << "entries that fall back are done at once";
  const f32* p = Palette();
  ModTestExpectEntry(p, tables[1][0], tables[0][0], 0);
  ModTestExpectIdentity(p + 12, 1);
  ModTestExpectIdentity(p + 24, 2);
  // Id 13 sits at position 7: remap 6 is not below the six matrices.
  ModTestExpectIdentity(p + 36, 3);
  ModTestExpectIdentity(p + 48, 4);

  // An inactive object: identities, and the draw keeps the object's own matrix.
  object->GetSkinningInstance()->active = 0;
  // The null result means no active instance, yet a palette is still written, this time with five
  // identities.
  EXPECT_EQ(skin->UploadConstants(object, element), nullptr);
  p = Palette();
  for (u32 k = 0; k < 5; ++k) ModTestExpectIdentity(p + 12 * k, k);
  std::unique_ptr<RX3_SceneObject> bare(new RX3_SceneObject());
  EXPECT_FALSE(skin->IsActiveFor(bare.get()));
}

// ---- morphing ----

class ModTestMorph : public ModTestKinds {
 protected:
  // The visual owns the modifier once it is added, so tests using this do not release it. The
  // default of 4 points matches the fixture's visual.
  RX3_MorphModifier* Load(const std::vector<ModTestTarget>& targets, u32 points = 4) {
    ModTestRead r = ModTestCreate(ModTestMorphRecord(3, points, targets), 3);
    EXPECT_TRUE(r.atSentinel);
    auto* morph = static_cast<RX3_MorphModifier*>(r.modifier);
    if (morph) visual->AddModifier(morph);
    return morph;
  }
  RX3_MorphWeights* Weights(RX3_MorphModifier* morph) { return RX3_GetMorphWeights(object.get(), morph); }
  // Prepare runs before each Deform so that it starts from the visual's own points again;
  // otherwise the deltas of successive calls would pile up in the output.
  void Deform(RX3_MorphModifier* morph) {
    workspace.Prepare(visual->GetPointCount(), visual->GetPoints(), 0, nullptr);
    mth::Matrix44 matrix;
    morph->Deform(object.get(), workspace, matrix);
  }
  void TearDown() override {
    workspace.Free();
    ModTestKinds::TearDown();
  }

  // One point at the origin and one at distance 1 on each axis, so the expected outputs are the
  // rest position plus the weighted delta.
  ModTestVisual visual = ModTestGeometric({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  std::unique_ptr<RX3_SceneObject> object{new RX3_SceneObject()};
  RX3_DeformWorkspace workspace;
};

TEST_F(ModTestMorph, WeightsThresholdsAndCombinations) {
  ModTestTarget a, b, combo;
  a.vec = {{0, 2}, {{1, 0, 0}, {0, 2, 0}}};
  b.vec = {{1, 9}, {{0, 0, 4}, {5, 5, 5}}};  // point 9 is past the owner's points: never written
  combo.kind = 1;
  // Both targets of the combination are plain vector targets, so it adds deltas to points 0, 1 and
  // 2.
  combo.targets[0] = 0;
  combo.targets[1] = 1;
  combo.targets[2] = 7;  // past the targets: ignored
  combo.weights[0] = combo.weights[1] = combo.weights[2] = 0.5f;
  RX3_MorphModifier* morph = Load({a, b, combo});
  ASSERT_NE(morph, nullptr);
  EXPECT_EQ(morph->GetVertexFormatFlags(), 0x100000u);
  RX3_MorphWeights* w = Weights(morph);
  ASSERT_NE(w, nullptr);
  // A new record takes the modifier's stamp, so the weights set below are not checked again by the
  // first deformation.
  EXPECT_EQ(w->stamp, morph->stamp);

  // A vector target adds its deltas at weight x global weight.
  w->indices[0] = 0;
  w->weights[0] = 0.5f;
  w->indices[1] = 1;
  w->weights[1] = 1.0f;
  Deform(morph);
  // Point 0 moves by 1 * 0.5 in x. Point 2 starts at y = 1 and gains 2 * 0.5, giving 2. Point 1
  // gains the full 4 in z and keeps its x of 1, as the entry for point 9 is skipped.
  ASSERT_EQ(morph->activeCount, 2u);
  EXPECT_FLOAT_EQ(workspace.output[0].x, 0.5f);
  EXPECT_FLOAT_EQ(workspace.output[2].y, 2.0f);
  EXPECT_FLOAT_EQ(workspace.output[1].z, 4.0f);
  EXPECT_FLOAT_EQ(workspace.output[1].x, 1.0f);

  // A global weight of 0.0005 activates nothing.
  w->globalWeight = 0.0005f;
  Deform(morph);
  EXPECT_EQ(morph->activeCount, 0u);
  EXPECT_FLOAT_EQ(workspace.output[0].x, 0.0f);

  // A combination reached at 0.004 adds each pair at 0.002; 0.001 adds nothing.
  w->globalWeight = 1.0f;
  // Frees the second entry, leaving the combination as the sole source of active targets.
  w->indices[1] = -1;
  w->indices[0] = 2;
  w->weights[0] = 0.004f;
  Deform(morph);
  // Two, not three: the third slot names target 7, past the three loaded ones. The active list
  // holds the plain targets, never the combination itself.
  ASSERT_EQ(morph->activeCount, 2u);
  EXPECT_EQ(morph->active[0].target, 0);
  EXPECT_FLOAT_EQ(morph->active[0].weight, 0.002f);
  EXPECT_EQ(morph->active[1].target, 1);
  EXPECT_FLOAT_EQ(morph->active[1].weight, 0.002f);
  w->weights[0] = 0.001f;
  Deform(morph);
  EXPECT_EQ(morph->activeCount, 0u);

  // The list stops at 128 entries.
  for (u32 e = 0; e < RX3_MorphWeights::kEntries; ++e) {
    w->indices[e] = 2;
    w->weights[e] = 1.0f;
  }
  Deform(morph);
  // Each entry adds two targets at weight 0.5, so 64 entries already fill the list and the rest
  // must be dropped.
  EXPECT_EQ(morph->activeCount, 128u);

  // ObjectChanged resets the record.
  morph->OnDirty(object.get());
  EXPECT_EQ(w->indices[0], -1);
  EXPECT_EQ(w->globalWeight, 1.0f);
}

TEST_F(ModTestMorph, RecordsOfOldVersionsAndCutRecords) {
  ModTestTarget a;
  a.vec = {{2}, {{0, 0, 3}}};
  // Versions 0 and 1 also get two legacy blocks, 584 bytes that have to be skipped for the
  // sentinel to be found.
  for (u32 version : {0u, 1u, 2u, 3u}) {
    ModTestRead r = ModTestCreate(ModTestMorphRecord(version, 4, {a}, version < 2 ? 2 : 0), 3);
    ASSERT_NE(r.modifier, nullptr) << version;
    EXPECT_TRUE(r.atSentinel) << version;
    auto* morph = static_cast<RX3_MorphModifier*>(r.modifier);
    EXPECT_EQ(morph->pointCount, 4u);
    ASSERT_EQ(morph->targetCount, 1u);
    EXPECT_EQ(morph->targets[0].indices[0], 2u);
    EXPECT_EQ(morph->targets[0].deltas[0].z, 3.0f);
    r.modifier->Release();
  }
  // A record that states more entries than it holds makes nothing.
  Bytes whole = ModTestMorphRecord(3, 4, {a});
  // Leaves 12 bytes for an entry that needs 16, so the target is refused before its arrays are
  // allocated.
  whole.resize(whole.size() - 4);
  MemoryStream stream(whole.data(), static_cast<u32>(whole.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_EQ(RX3_CreateModifier(reader, header, 3), nullptr);
}

TEST_F(ModTestMorph, UpdateDropsPointsTheOwnerNoLongerHas) {
  ModTestTarget a;
  a.vec = {{0, 3, 1, 2}, {{1, 0, 0}, {3, 0, 0}, {0.5f, 0, 0}, {2, 0, 0}}};
  RX3_MorphModifier* morph = Load({a});
  ASSERT_NE(morph, nullptr);
  // Cuts the visual from four points to two, which makes the entries for points 3 and 2 obsolete.
  visual->SetSourceCounts(2, 0);
  morph->Update();
  EXPECT_EQ(morph->pointCount, 2u);
  const RX3_MorphTarget& t = morph->targets[0];
  // Entry 1 held point 3, was overwritten with the last entry (point 2), dropped again and filled
  // with point 1. The delta of 0.5 must have moved along with its index.
  ASSERT_EQ(t.entryCount, 2u);
  EXPECT_EQ(t.indices[0], 0u);
  EXPECT_EQ(t.indices[1], 1u);
  EXPECT_EQ(t.deltas[1].x, 0.5f);

  // Clone copies the targets deeply.
  std::unique_ptr<RX3_MorphModifier> copy(morph->Clone());
  ASSERT_NE(copy, nullptr);
  // Distinct arrays are required, since the copy and the original each free their own.
  EXPECT_NE(copy->targets[0].indices, t.indices);
  EXPECT_EQ(copy->targets[0].indices[1], 1u);
  copy->next = nullptr;
}

// ---- GPU morph ----

class ModTestCountingLoader : public NullPreloader {
 public:
  // Installs itself as the loader interface for its lifetime and puts the former one back. It has
  // to outlive the visuals and modifiers that release through it, so the test declares it first.
  ModTestCountingLoader() : m_Previous(loa::GetInterface()) { loa::SetInterface(this); }
  ~ModTestCountingLoader() override { loa::SetInterface(m_Previous); }
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    // A known key hands out its object and counts one use; an unknown key answers 0 and counts
    // nothing.
    const auto it = answers.find(key);
    *output = it == answers.end() ? 0 : Keel::ToRef32(it->second);
    if (it != answers.end()) ++uses[it->second];
    return 0;
  }
  void AddRef(void* object) override { ++uses[object]; }
  // The last use goes with the test's own release of a visual.
  bool Release(void* object) override { return --uses[object] < 0; }
  std::map<u32, void*> answers;
  // Counts start at 0 and leave out the test's own reference, so the final release of a visual
  // brings its count to -1 and is the one that answers true.
  std::map<void*, int> uses;

 private:
  loa::Interface* m_Previous;
};

TEST_F(ModTestKinds, GpuMorphPacksOnceWithEvenRounding) {
  ModTestCountingLoader loader;
  // Against the owner's points, this target has deltas of 0.5 in x at point 0 and 0.25 in z at
  // point 2, and none at point 1.
  ModTestVisual a = ModTestGeometric({{0.5f, 0, 0}, {1, 1, 1}, {2, 2, 2.25f}});
  ModTestVisual b = ModTestGeometric({{0, -1, 0}, {1, 1, 2}});  // no point 2: no delta there
  ModTestVisual owner = ModTestGeometric({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
  loader.answers[0x100] = a.get();
  loader.answers[0x200] = b.get();
  ModTestRead r = ModTestCreate(ModTestGpuMorphRecord(1, 0x100, 0x200, 3.0f), 1);
  ASSERT_NE(r.modifier, nullptr);
  EXPECT_TRUE(r.atSentinel);
  auto* morph = static_cast<RX3_GpuMorphModifier*>(r.modifier);
  EXPECT_EQ(morph->scale, 3.0f);
  EXPECT_EQ(morph->GetTargetA(), a.get());
  EXPECT_EQ(loader.uses[a.get()], 1);
  owner->AddModifier(morph);
  EXPECT_EQ(owner->FindDeformer(), morph);

  morph->Prepare();
  EXPECT_TRUE(morph->flags & RX3_GpuMorphModifier::kPacked);
  // Packing replaces the record's scale of 3. The largest delta component of the two targets is 1,
  // and the test without deltas gets 0.
  EXPECT_EQ(morph->scale, 1.0f);
  // 0.5 -> 191.75 -> 192; -1 -> 0.5 -> 0 (to even); 1 -> 255.5 -> 256 -> 255; 0.25 -> 159.875.
  const u32* wa = owner->GetMorphWordsA();
  const u32* wb = owner->GetMorphWordsB();
  // The x component sits in the low byte, y in the next and z in the third. No delta packs to 128,
  // or 0x80, and 0.5 to 192, or 0xC0.
  EXPECT_EQ(wa[0], 0x8080C0u);
  EXPECT_EQ(wa[1], 0x808080u);
  EXPECT_EQ(wa[2], 0xA08080u);
  EXPECT_EQ(wb[0], 0x800080u);
  EXPECT_EQ(wb[1], 0xFF8080u);
  EXPECT_EQ(wb[2], 0x808080u);
  EXPECT_EQ(RX3_PackMorphComponent(-1.0f, 1.0f), 0);
  EXPECT_EQ(RX3_PackMorphComponent(3.0f, 2.0f), 255) << "clamped";

  // Packing runs once.
  owner->GetPoints()[0].x = 10.0f;
  morph->Prepare();
  EXPECT_EQ(owner->GetMorphWordsA()[0], 0x8080C0u);

  // The scale goes to vertex constant 1 only for an element older than the frame.
  GRD_RenderElement* element = GRD_RenderElement::Reuse(nullptr, {0, 0, 0, 2, 0, 0, false, false, false});
  ASSERT_NE(element, nullptr);
  mth::Matrix44 matrix;
  // With equal stamps the constants stay as they were; the call with 7 differs and writes all four
  // components.
  element->preparedStamp = 6;
  morph->PrepareDrawMatrix(nullptr, matrix, element, 6);
  EXPECT_EQ(element->VertexConstants()[4], 0.0f);
  morph->PrepareDrawMatrix(nullptr, matrix, element, 7);
  for (u32 i = 4; i < 8; ++i) EXPECT_EQ(element->VertexConstants()[i], 1.0f);
  element->Delete();

  // Clone takes a reference of each target; releasing drops them.
  RX3_GpuMorphModifier* copy = morph->Clone();
  ASSERT_NE(copy, nullptr);
  // The copy holds references of its own, so releasing it must bring both counts back to 1 and
  // leave the original's targets alive.
  EXPECT_EQ(loader.uses[a.get()], 2);
  EXPECT_EQ(loader.uses[b.get()], 2);
  copy->Release();
  EXPECT_EQ(loader.uses[a.get()], 1);
  EXPECT_EQ(loader.uses[b.get()], 1);
}

TEST_F(ModTestKinds, GpuMorphWithoutTargetsOrDeltasIsNeutral) {
  ModTestVisual owner = ModTestGeometric({{0, 0, 0}, {1, 1, 1}});
  // Both keys are 0, so there are no targets, and the scale of 5 from the record must not survive.
  ModTestRead r = ModTestCreate(ModTestGpuMorphRecord(2, 0, 0, 5.0f), 1);
  ASSERT_NE(r.modifier, nullptr);
  auto* morph = static_cast<RX3_GpuMorphModifier*>(r.modifier);
  EXPECT_EQ(morph->GetTargetA(), nullptr);
  owner->AddModifier(morph);
  // Here Update does the packing; every component gets 128, the value for no delta.
  morph->Update();
  EXPECT_EQ(morph->scale, 0.0f);
  for (u32 j = 0; j < 2; ++j) {
    EXPECT_EQ(owner->GetMorphWordsA()[j], 0x808080u);
    EXPECT_EQ(owner->GetMorphWordsB()[j], 0x808080u);
  }
}

// ---- through the renderer's start-up and the draw preparation ----

class ModTestDraw : public ::testing::Test {
 protected:
  // Each global define gets a bit of its own, so the binding's key shows which defines were
  // selected. The shift requires fewer than 33 defines. The real masks are saved to be put back in
  // TearDown, because they are global.
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    std::memcpy(m_Saved, RX3_GlobalDefineMasks, sizeof(m_Saved));
    for (u32 i = 0; i < RX3_kGlobalDefineCount; ++i) RX3_GlobalDefineMasks[i] = GRD_DefineMask(1u << i, 0);
  }
  void TearDown() override {
    std::memcpy(RX3_GlobalDefineMasks, m_Saved, sizeof(m_Saved));
    rx3test::StopRenderer();
  }
  int m_Window = 0;
  GRD_DefineMask m_Saved[RX3_kGlobalDefineCount];
};

TEST_F(ModTestDraw, ASkinnedObjectDrawsWithItsPaletteAndMatrix) {
  // The renderer's start-up built the kind table: the record reads without further set-up.
  ModTestRead r = ModTestCreate(ModTestSkinRecord(9, 0, 4, {40, 41}, 1), 2);
  ASSERT_NE(r.modifier, nullptr);
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  ModTestVisual visual(new (block) RX3_geometric());
  ASSERT_TRUE(visual->CreateArrays(3, 1, 3, 1, 0, 0, 0, 0, 0, false, true));
  visual->GetPoints()[1] = {1.0f, 0.0f, 0.0f};
  visual->GetPoints()[2] = {0.0f, 1.0f, 0.0f};
  visual->GetNormals()[0] = {0.0f, 0.0f, 1.0f};
  RX3_GeometricElement* element = visual->GetElement(0);
  element->triangleCount = 1;
  element->secondMaterial = RX3_GeometricElement::kNoSecondMaterial;
  ASSERT_TRUE(visual->AllocateElementArrays(*element, false, true, false));
  // Corner c uses point c and texture coordinate c, which makes one valid triangle.
  for (u16 c = 0; c < 3; ++c) element->triangles[0].points[c] = element->triangles[0].uv0[c] = c;
  visual->AddModifier(r.modifier);
  // The modifier must be in the chain before the rebuild, as the vertex format checked below
  // includes the skin's bit.
  visual->Rebuild();
  visual->Prepare();
  ASSERT_EQ(visual->GetDeformer(), r.modifier);
  EXPECT_TRUE(visual->GetVertexFormat() & 0x40000000u);

  // One block serves both tables: the first two matrices are the pose, the last two the inverse
  // bind matrices. All are identities but for the translation set next, which tells the two bones
  // apart.
  auto* tables = static_cast<mth::Matrix44*>(mem::AllocatorAlloc(4 * sizeof(mth::Matrix44), 16));
  for (u32 i = 0; i < 4; ++i) tables[i].SetIdentity();
  tables[1].m[3][0] = 5.0f;  // first table, bone 1
  std::unique_ptr<RX3_SceneObject> object(new RX3_SceneObject());
  object->SetVisual(visual.get());
  RX3_SkinningInstance* instance = object->CreateSkinningInstance();
  instance->boneCount = 2;
  instance->firstMatrices = tables;
  instance->secondMatrices = tables + 2;
  // A translation found nowhere else, so seeing it in the world matrix proves where that matrix
  // came from.
  instance->matrix.m[3][1] = 7.0f;
  // Position 0 is never searched. Id 41 at position 1 uses matrix 0, and id 40 at position 2 uses
  // matrix 1.
  const u32 ids[3] = {0, 41, 40};
  ASSERT_TRUE(instance->BuildBoneRemap(static_cast<RX3_SkinModifier*>(r.modifier), ids, 3));

  RX3_PaletteRecord probe;
  // Takes the first matrix of the store, giving the base address to compare with and pushing the
  // palette to matrix 1.
  const f32* store = RX3_GetMatrixPalette().Allocate(probe, 1);
  ASSERT_NE(store, nullptr);
  visual->PrepareDraw(object.get(), 0);
  GRD_RenderElement* drawn = object->GetRenderElement(0);
  ASSERT_NE(drawn, nullptr);
  const f32* c = drawn->VertexConstants();
  EXPECT_EQ(c[0], 1.0f / 384.0f);
  const u32 first = static_cast<u32>(c[2] / c[0]) / 3;
  EXPECT_EQ(first, 1u) << "after the probe's matrix";
  // Palette bone 0 (id 40) sits at id position 2: matrix 1 with its translation; bone 1
  // (id 41) at position 1: matrix 0.
  EXPECT_EQ(store[12 * first + 3], 5.0f);
  EXPECT_EQ(store[12 * first + 12 + 3], 0.0f);
  mth::Matrix44 world;
  drawn->GetWorldMatrix(world);
  EXPECT_EQ(world.m[3][1], 7.0f) << "the instance's matrix";
  // The palette key: variant 6 selects the second and third groups.
  const u32 geom1 = RX3_GlobalDefineMasks[RX3_kUseGeom1].low, geom2 = RX3_GlobalDefineMasks[RX3_kUseGeom2].low;
  ASSERT_NE(visual->GetBinding(), nullptr);
  // Both bits have to be set; comparing with the full mask fails if only one group was selected.
  EXPECT_EQ(visual->GetBinding()->orWords[0] & (geom1 | geom2), geom1 | geom2);
  // A second preparation in the same scene keeps the element's palette: nothing more is
  // reserved in the store (the next matrix follows the probe's and the palette's two).
  visual->PrepareDraw(object.get(), 0);
  EXPECT_EQ(drawn->VertexConstants()[2], c[2]);
  RX3_PaletteRecord next;
  const f32* after = RX3_GetMatrixPalette().Allocate(next, 1);
  ASSERT_NE(after, nullptr);
  // One matrix for the probe and two for the palette make three. A second upload would have
  // reserved two more and moved this to matrix 5.
  EXPECT_EQ(after, store + 12 * 3);

  // The visual is detached and the object destroyed before the tables, as the skinning instance
  // still points into them.
  object->SetVisual(nullptr);
  object.reset();
  mem::AllocatorFree(tables);
}

// The bones move from frame to frame: an object showing a skinned geometric is prepared every
// frame, so that its palette is uploaded from each frame's pose; a disabled skin, or a chain
// without a deformer, leaves the object to the renderer's update stamp.
TEST_F(ModTestDraw, ASkinPreparesItsObjectsEveryFrameUnlessDisabled) {
  StoredMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.modifierKinds = {2};
  m.modifierRecords = {ModTestSkinRecord(9, 0, 4, {5, 6}, 1)};
  Bytes payload = GeometricPayload(m, 47, false);
  MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  ModTestVisual g = ModTestGeometric({});
  ASSERT_TRUE(g->Load(reader, header));
  auto* skin = static_cast<RX3_SkinModifier*>(g->FindModifier(2, 0));
  ASSERT_NE(skin, nullptr);
  ModTestVisual plain = ModTestGeometric({{0, 0, 0}});
  std::unique_ptr<RX3_SceneObject> object(new RX3_SceneObject());
  const struct {
    RX3_geometric* visual;
    bool disabled;
    bool perFrame;
  } cases[] = {{g.get(), false, true}, {g.get(), true, false}, {plain.get(), false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.visual == g.get() ? "skinned" : "plain") << (c.disabled ? ", disabled" : ""));
    // The same skin serves two cases, so the bit is set or cleared on each pass and does not
    // depend on the case before.
    skin->flags = c.disabled ? (skin->flags | RX3_GeometryModifier::kDisabled) : (skin->flags & ~RX3_GeometryModifier::kDisabled);
    EXPECT_EQ(c.visual->NeedsUpdate(), c.perFrame);
    object->SetVisual(c.visual);
    // The per-frame flag depends on the visual shown, so it is worked out again after each
    // SetVisual and before the comparison.
    object->UpdatePerFrameFlag();
    EXPECT_EQ((object->GetFlags() & RX3_Object::kFlagPerFrame) != 0, c.perFrame);
    object->SetVisual(nullptr);
  }
}

}  // namespace
