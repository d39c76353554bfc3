/*
 * Tests the occluder, global zone and global gizmo modifiers from file bytes to their effect on
 * shared state. A test builds a file field by field, or has the pack tool compile a description,
 * stores it under one key in the fake big files and runs the loader on a request slot. Occluders
 * are then judged by the cells they put into visibility scene 0. Zones are judged by the single
 * record in RX3_GlobalZones::Written(), which stays taken until BeginFrame frees it, so tests that
 * apply zones repeatedly call BeginFrame between rounds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_globalzone.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/tables.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/timer/timer.h"
#include "engine/types/zones/gzmodifier.h"
#include "engine/types/zones/occmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/worldsource.h"

namespace {

// A data file of one of the three types: the data-file header, the common modifier header,
// then the fields in order.
class ZonesFile {
 public:
  // The modifier header goes into the body at once, so fields added afterwards by the chained
  // calls land right behind it, in call order. Nothing checks them against the version: a test
  // that writes too few fields gets a truncated file, which some tests want.
  ZonesFile(u32 resourceType, u32 modifierType, u32 version) : m_ResourceType(resourceType), m_Version(version) {
    U32(worldfile::kModifierHeaderMagic).U16(4).U32(0x3).U16(static_cast<u16>(modifierType)).U16(1).U32(0);
  }
  ZonesFile& U8(u8 v) {
    m_Body.U8(v);
    return *this;
  }
  ZonesFile& U16(u16 v) {
    m_Body.U16(v);
    return *this;
  }
  ZonesFile& U32(u32 v) {
    m_Body.U32(v);
    return *this;
  }
  ZonesFile& F32(f32 f) {
    m_Body.F32(f);
    return *this;
  }
  ZonesFile& Vec(const mth::Vector3& v) { return F32(v.x).F32(v.y).F32(v.z); }
  // The resource type is a table index, turned into its tag only here. The data-file header is put
  // around the body as it stands and the body is left unchanged, so one ZonesFile can be loaded
  // more than once, as the version 1 occluder file is.
  std::vector<u8> Bytes() const {
    return pack::WithDataFileHeader(ResourceTypeTable::Entries()[m_ResourceType].tag, m_Version, m_Body.data);
  }

 private:
  u32 m_ResourceType;
  u32 m_Version;
  rx3geomtest::GeomWriter m_Body;
};

// Indexes into ResourceTypeTable::Entries(), not tags. They are separate from the kType of the
// modifier classes, which goes into the inner header.
constexpr u32 kOccResource = 85;
constexpr u32 kGzResource = 51;
constexpr u32 kGgResource = 46;
// The one key for every loaded file. Each Load or Compile replaces the bytes of the one before, so
// only the latest file can be read back.
constexpr u32 kFileKey = 0x00300099;

// Owns the fakes that the engine's global interfaces point to during a test. Those pointers lead
// to members of this object, so TearDown has to take them back before the fixture dies.
class ZonesFixture : public WorldObjectsFixture {
 protected:
  // The current visibility manager is remembered here for TearDown to restore. The zone record is
  // shared by the whole process, so BeginFrame frees it in case an earlier test left it taken.
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&preloader);
    m_PreviousVisibility = RX3_VisibilityManager::SetCurrent(&visibility);
    RX3_GlobalZones::Written().BeginFrame();
  }
  // The order matters: the base teardown runs while the visibility manager, both interfaces and
  // the type table are still in place, because an occluder that is destroyed takes its cell out of
  // the scene. Only afterwards are the globals put back.
  void TearDown() override {
    RX3_GlobalZones::Written().BeginFrame();
    WorldObjectsFixture::TearDown();
    RX3_VisibilityManager::SetCurrent(m_PreviousVisibility);
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // A drawn object in sector 0 with an occluder of the vertices.
  OccModifier* DrawnOccluder(const std::vector<mth::Vector3>& vertices, GameObject** ownerOut = nullptr) {
    GameObject* owner = MakeObject({1.0f, 2.0f, 3.0f});
    // Without this flag SyncRender registers no cell, as the "square not drawn" case shows.
    owner->statusFlags |= OccModifier::kShownObjectFlag;
    owner->sectors[0] = 0;
    owner->sectorCount = 1;
    auto* occ = Attach(owner, new OccModifier);
    // The count has to be set before the vertices, since SetVertex does nothing for an index at or
    // past the count.
    EXPECT_TRUE(occ->SetVertexCount(static_cast<u32>(vertices.size())));
    for (u32 i = 0; i < vertices.size(); ++i) occ->SetVertex(i, vertices[i]);
    if (ownerOut) *ownerOut = owner;
    return occ;
  }
  u32 Cells() { return visibility.GetScene(0)->GetOccluderCount(); }
  template <class M>
  M* Load(const ZonesFile& file, void* (*loader)(loa::RequestSlot*), GameObject* owner) {
    // Stores the bytes and then calls the loader directly with a slot naming the key and the
    // owner, so no request queue is involved. A file the loader refuses comes back as null, which
    // the truncation tests rely on.
    files.files[kFileKey] = file.Bytes();
    loa::RequestSlot slot = {kFileKey, Keel::ToRef32(owner), nullptr, loader};
    auto* loaded = static_cast<M*>(loader(&slot));
    // Only a successful load joins m_Modifiers, so that list holds no null entries from Load.
    if (loaded) m_Modifiers.emplace_back(loaded);
    return loaded;
  }

  // The modifier read from a description compiled by the pack tool.
  template <class M>
  M* Compile(const std::string& description, void* (*loader)(loa::RequestSlot*), GameObject* owner) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(description, "0x00300099_z.wtx", kFileKey, out, &error)) << error;
    // EXPECT_TRUE records a failed compile but does not stop the function, so this check keeps
    // out[0] from being read on an empty list. Only the first compiled file is loaded.
    if (out.empty()) return nullptr;
    files.files[kFileKey] = out[0].data;
    loa::RequestSlot slot = {kFileKey, Keel::ToRef32(owner), nullptr, loader};
    auto* loaded = static_cast<M*>(loader(&slot));
    if (loaded) m_Modifiers.emplace_back(loaded);
    return loaded;
  }

  FakeBigFiles files;
  NullPreloader preloader;
  RX3_VisibilityManager visibility;
  RX3_VisibilityManager* m_PreviousVisibility = nullptr;
};

// Corners in order round the edge of a square with side 2, centred on the origin in the plane z =
// 0.
const std::vector<mth::Vector3> kSquare = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};

}  // namespace

// --- Occluder ----------------------------------------------------------------------------------

TEST_F(ZonesFixture, OccluderVertexCountsAndVertices) {
  auto* occ = Attach(MakeObject(), new OccModifier);
  // The setter clamps the count to 3 through 10: 0 becomes 3 and 25 becomes 10.
  occ->SetNbrVertex(0);
  EXPECT_EQ(occ->VertexCount(), 3u);
  occ->SetNbrVertex(25);
  EXPECT_EQ(occ->VertexCount(), 10u);
  occ->SetNbrVertex(4);
  for (u32 i = 0; i < 4; ++i) occ->SetVertex(i, {f32(i + 1), 0.0f, 0.0f});
  occ->SetVertex(4, {9.0f, 9.0f, 9.0f});  // past the count: nothing
  occ->SetVertex(-1, {9.0f, 9.0f, 9.0f});
  // Growing from 4 to 6 keeps the four written vertices, with x from 1 to 4, and the two new ones
  // read as zero. Index 4 also proves that the earlier write of 9s past the count left no trace.
  occ->SetNbrVertex(6);
  ASSERT_EQ(occ->VertexCount(), 6u);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(occ->Vertices()[i].x, f32(i + 1));
  EXPECT_EQ(occ->Vertices()[4], (mth::Vector3{0, 0, 0}));
  EXPECT_EQ(occ->Vertices()[5], (mth::Vector3{0, 0, 0}));
}

// A cell needs a shown owner and at least four hull points after near-equal ones are merged. The
// points (1, -1, 0) and (1, -1.00005, 0) lie 0.00005 apart and become one, so the five-point case
// keeps four points and gets a cell, while the four-point case drops to a triangle and gets none.
TEST_F(ZonesFixture, OccluderCellsByShapeAndShownState) {
  struct Case {
    const char* name;
    std::vector<mth::Vector3> vertices;
    bool shown;
    u32 cells;
  };
  const Case cases[] = {
      {"square", kSquare, true, 1},
      {"triangle", {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, true, 0},
      {"square with a welded point", {{-1, -1, 0}, {1, -1, 0}, {1, -1.00005f, 0}, {1, 1, 0}, {-1, 1, 0}}, true, 1},
      {"welded to a triangle", {{-1, -1, 0}, {1, -1, 0}, {1, -1.00005f, 0}, {0, 1, 0}}, true, 0},
      {"square not drawn", kSquare, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject* owner = nullptr;
    // Every case adds a new owner to the same scene. The checks on the count hold only because
    // each round ends with its cell removed.
    OccModifier* occ = DrawnOccluder(c.vertices, &owner);
    if (!c.shown) owner->statusFlags &= ~OccModifier::kShownObjectFlag;
    occ->SyncRender(Modifier::kSyncRegister);
    EXPECT_EQ(Cells(), c.cells);
    EXPECT_EQ(occ->Cell() != nullptr, c.cells == 1);
    ASSERT_NE(occ->CullingVolume(), nullptr);  // the volume spans the hull in every case
    occ->SyncRender(Modifier::kSyncRefresh);    // neither 0x1 nor 0x2: nothing
    EXPECT_EQ(Cells(), c.cells);
    // Once the owner is no longer shown, a transform sync removes the old cell and puts none back.
    // The cases without a cell take the same path and must stay at zero.
    owner->statusFlags &= ~OccModifier::kShownObjectFlag;
    occ->SyncRender(Modifier::kSyncTransform);
    EXPECT_EQ(Cells(), 0u);
    EXPECT_EQ(occ->Cell(), nullptr);
  }
}

TEST_F(ZonesFixture, OccluderHullIsPlacedByTheOwnerAndReRegisteredOnSync) {
  GameObject* owner = nullptr;
  OccModifier* occ = DrawnOccluder(kSquare, &owner);
  ObjectTransform placement = mth::IdentityTransform;
  mth::Matrix44 scale;
  // Scaling the corners at -1 and 1 by (2, 3, 1) and moving them by (10, 0, 5) gives x of 8 or 12,
  // y of -3 or 3, and z of 5.
  scale.SetScale({2.0f, 3.0f, 1.0f});
  placement.SetScaleMatrix(scale);
  placement.position = {10.0f, 0.0f, 5.0f};
  owner->SetGlobalMatrix(placement, true, true);
  occ->SyncRender(Modifier::kSyncRegister);
  ASSERT_EQ(occ->HullCount(), 4u);
  // Distances from the centre are compared instead of exact corners, so the check does not depend
  // on the order in which the hull lists its points.
  for (u32 i = 0; i < 4; ++i) {
    const mth::Vector3& p = occ->HullPoints()[i];
    EXPECT_FLOAT_EQ(std::fabs(p.x - 10.0f), 2.0f);
    EXPECT_FLOAT_EQ(std::fabs(p.y), 3.0f);
    EXPECT_FLOAT_EQ(p.z, 5.0f);
  }
  mth::Bounds box;
  // The box follows the placed hull, not the raw vertices: its lowest x is 10 - 2 = 8 and its
  // highest y is 3.
  occ->CullingVolume()->GetLocalBounds(box);
  EXPECT_FLOAT_EQ(box.min.x, 8.0f);
  EXPECT_FLOAT_EQ(box.max.y, 3.0f);
  const RX3_Occluder* first = occ->Cell();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(visibility.GetScene(0)->GetOccluder(0)->GetPointCount(), 4u);
  occ->SyncRender(Modifier::kSyncTransform);  // the old cell goes before the new one comes
  EXPECT_EQ(Cells(), 1u);
  // The scene is compared with the modifier's present cell and not with the earlier pointer,
  // because the second sync has replaced that cell.
  EXPECT_EQ(visibility.GetScene(0)->GetOccluder(0), occ->Cell());
}

TEST_F(ZonesFixture, OccluderDestroyAtTheLastUseRemovesTheCellAndTheVolume) {
  GameObject* owner = MakeObject();
  owner->statusFlags |= OccModifier::kShownObjectFlag;
  // Built by hand with the owner set directly, because the test itself ends this modifier through
  // Destroy.
  auto* occ = new OccModifier;
  occ->owner = owner;
  occ->SetNbrVertex(4);
  for (u32 i = 0; i < 4; ++i) occ->SetVertex(i, kSquare[i]);
  occ->SyncRender(Modifier::kSyncRegister);
  ASSERT_EQ(Cells(), 1u);
  // Read after the sync, since registering is what creates the culling volume and its pool page.
  const u32 pagesBefore = OOBox::Pool().pool.PageCount();
  EXPECT_GE(pagesBefore, 1u);
  occ->Destroy(1);
  EXPECT_EQ(Cells(), 0u);
  EXPECT_EQ(OOBox::Pool().pool.PageCount(), pagesBefore - 1);  // its box was the page's only one
}

TEST_F(ZonesFixture, OccluderFilesOldAndNew) {
  GameObject* boxed = MakeObject();
  boxed->cullingVolume = NewPooledVolume<OOBox>(mth::Vector3{-1, -2, -3}, mth::Vector3{4, 5, 6});
  // Version 1 holds three vectors and a word but no vertices, so the loaded count is 0 until
  // Reinit makes four. They form the top face of the owner's culling box: from (-1, -2, -3) to (4,
  // 5, 6), every corner has z = 6. The file's own vectors appear nowhere in the result.
  ZonesFile old(kOccResource, OccModifier::kType, 1);
  old.Vec({0, 0, 0}).Vec({1, 1, 1}).Vec({0.5f, 0.5f, 0.5f}).U32(0);
  auto* occ = Load<OccModifier>(old, &LoadOccObject, boxed);
  ASSERT_NE(occ, nullptr);
  EXPECT_EQ(occ->VertexCount(), 0u);
  occ->Reinit();
  ASSERT_EQ(occ->VertexCount(), 4u);
  const mth::Vector3 top[4] = {{-1, -2, 6}, {4, -2, 6}, {4, 5, 6}, {-1, 5, 6}};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(occ->Vertices()[i], top[i]) << i;
  // The test made this volume, so it also gives it back, and clearing the pointer leaves the owner
  // nothing stale for teardown.
  boxed->cullingVolume->Release();
  boxed->cullingVolume = nullptr;

  auto* bare = Load<OccModifier>(old, &LoadOccObject, MakeObject());
  ASSERT_NE(bare, nullptr);
  // With no culling volume on the owner, Reinit falls back to a square from -2 to 2 in x and y, at
  // z = 2.
  bare->Reinit();
  ASSERT_EQ(bare->VertexCount(), 4u);
  EXPECT_EQ(bare->Vertices()[0], (mth::Vector3{-2, -2, 2}));
  EXPECT_EQ(bare->Vertices()[2], (mth::Vector3{2, 2, 2}));

  // Version 2 starts with a one-byte count, followed by that many vectors.
  ZonesFile current(kOccResource, OccModifier::kType, 2);
  current.U8(4);
  for (const mth::Vector3& v : kSquare) current.Vec(v);
  auto* loaded = Load<OccModifier>(current, &LoadOccObject, MakeObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->VertexCount(), 4u);
  EXPECT_EQ(loaded->HullCount(), 4u);  // the loader runs the hull step

  ZonesFile shortFile(kOccResource, OccModifier::kType, 2);
  // The count byte says 200 but only one vector follows. The loader refuses the whole file and
  // does not clamp the count as SetNbrVertex does.
  shortFile.U8(200).Vec({1, 2, 3});  // a count past the bytes left
  EXPECT_EQ(Load<OccModifier>(shortFile, &LoadOccObject, MakeObject()), nullptr);
}

// --- Global zone -------------------------------------------------------------------------------

TEST_F(ZonesFixture, ZoneFilesByVersion) {
  // Later versions add fields, and the expectations below show which value stands in for a field
  // that the version does not have: speed and maxPeriod stay 1, minAmplitude stays -0.1, and the
  // index, offset and corners stay 0.
  for (u32 v = 1; v <= 7; ++v) {
    SCOPED_TRACE(v);
    ZonesFile file(kGzResource, GzModifier::kType, v);
    file.U32(1).F32(3.0f).F32(4.0f).U32(0x5);
    if (v > 1) file.Vec({1, 0, 0}).Vec({0, 1, 0}).Vec({0, 0, 1}).Vec({1, 1, 1});
    if (v > 2) file.U32(3);
    // The offset first appears in version 5 yet sits before the block that version 4 brought in,
    // so file order is not the order of versions.
    if (v > 4) file.Vec({0, 0, 7});
    if (v > 3) file.U32(1).U32(1).F32(2.0f).F32(0.2f).F32(0.4f).F32(0.1f).F32(0.3f);
    // Version 6 alone carries three more words at the end. The loader has to accept them, and
    // their pattern shows up in none of the fields checked below.
    if (v == 6) file.U32(0xAAAAAAAA).U32(0xAAAAAAAA).U32(0xAAAAAAAA);
    auto* zone = Load<GzModifier>(file, &LoadGzObject, MakeObject());
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->kind, 1u);
    EXPECT_EQ(zone->radius, 3.0f);
    EXPECT_EQ(zone->halfLength, 4.0f);
    EXPECT_EQ(zone->mask, 0x5u);
    EXPECT_EQ(zone->mat_Rect[3].x, v > 1 ? 1.0f : 0.0f);
    EXPECT_EQ(zone->zoneIndex, v > 2 ? 3u : 0u);
    EXPECT_EQ(zone->mt_OffsetPos.z, v > 4 ? 7.0f : 0.0f);
    EXPECT_EQ(zone->speed, v > 3 ? 2.0f : 1.0f);
    EXPECT_EQ(zone->maxPeriod, v > 3 ? 0.3f : 1.0f);
    EXPECT_EQ(zone->minAmplitude, v > 3 ? 0.2f : -0.1f);
  }
  ZonesFile truncated(kGzResource, GzModifier::kType, 7);
  // A version 7 file that ends after the kind and the radius gives no modifier at all, not a
  // half-filled one.
  truncated.U32(0).F32(1.0f);
  EXPECT_EQ(Load<GzModifier>(truncated, &LoadGzObject, MakeObject()), nullptr);
}

TEST_F(ZonesFixture, ZoneWritesTheFramesOneRecordAsIndexZero) {
  ZonesFile file(kGzResource, GzModifier::kType, 7);
  file.U32(0).F32(2.0f).F32(1.0f).U32(0x3);
  // The index written here is 3, but Apply resets it to 0. The offset (0, 0, 1) is added to the
  // owner's position (5, 0, 0), which gives the record's (5, 0, 1).
  file.Vec({}).Vec({}).Vec({}).Vec({}).U32(3).Vec({0, 0, 1}).U32(0).U32(0).F32(1).F32(0).F32(0).F32(1).F32(1);
  GameObject* owner = MakeObject({5.0f, 0.0f, 0.0f});
  auto* first = Load<GzModifier>(file, &LoadGzObject, owner);
  ASSERT_NE(first, nullptr);
  auto* second = Attach(MakeObject(), new GzModifier);
  second->strength = 9.0f;
  // Set by hand after loading. Flicker is off in this file, so Apply passes 0.5 to the record
  // unchanged.
  first->strength = 0.5f;
  first->Apply();
  second->Apply();  // the record is taken: nothing
  EXPECT_EQ(first->zoneIndex, 0u);
  const RX3_GlobalZones& zones = RX3_GlobalZones::Written();
  ASSERT_EQ(zones.Count(), 1u);
  EXPECT_EQ(zones.Record().strength, 0.5f);
  EXPECT_EQ(zones.Record().mask, 0x3u);
  EXPECT_EQ(zones.Record().position, (mth::Vector3{5.0f, 0.0f, 1.0f}));
  EXPECT_EQ(zones.Record().axis, (mth::Vector3{0.0f, 0.0f, 1.0f}));
}

TEST_F(ZonesFixture, ZoneKindsFillTheRecord) {
  GameObject* owner = MakeObject({1.0f, 2.0f, 3.0f});
  auto* zone = Attach(owner, new GzModifier);
  zone->radius = 4.0f;
  zone->halfLength = 6.0f;
  zone->mat_Rect[0] = {1, 2, 3};
  zone->mat_Rect[1] = {-1, 0, 0};
  zone->mat_Rect[2] = {0, -1, 0};
  zone->mat_Rect[3] = {0, 0, -1};
  zone->mode = 1;
  zone->zoneFlags = 0;
  RX3_GlobalZones& zones = RX3_GlobalZones::Written();
  for (u32 kind = 0; kind <= 4; ++kind) {
    SCOPED_TRACE(kind);
    zones.BeginFrame();
    // Takes the record only to fill it with marker values, which show afterwards which fields
    // Apply wrote. The second BeginFrame frees the record without wiping it; without that call
    // Apply would find it taken and do nothing.
    GlobalZoneRecord* record = zones.Take();
    *record = {};
    record->kind = 77;
    record->halfLength = -1.0f;
    record->corners[3] = {9, 9, 9};
    zones.BeginFrame();
    zone->kind = kind;
    zone->Apply();
    const GlobalZoneRecord& r = zones.Record();
    // Kind 4 is past the known shapes, so the marker 77 survives, yet the position and mode are
    // still written.
    EXPECT_EQ(r.kind, kind <= 3 ? kind : 77u);
    EXPECT_EQ(r.radius, kind <= 1 ? 4.0f : 0.0f);
    // The half length is written for kind 1 alone, so the other kinds keep the marker -1.
    EXPECT_EQ(r.halfLength, kind == 1 ? 6.0f : -1.0f);
    EXPECT_EQ(r.axis, (kind <= 1 ? mth::Vector3{0, 0, 1} : mth::Vector3{0, 0, 0}));
    EXPECT_EQ(r.position, (mth::Vector3{1, 2, 3}));
    EXPECT_EQ(r.mode, 1u);
    if (kind == 2) {
      // Kind 2 stores the four points moved by the owner's position (1, 2, 3): (1, 2, 3) becomes
      // (2, 4, 6), and (0, 0, -1) becomes (1, 2, 2).
      EXPECT_EQ(r.corners[0], (mth::Vector3{2, 4, 6}));
      EXPECT_EQ(r.corners[3], (mth::Vector3{1, 2, 2}));
    }
    if (kind == 3) {
      // Kind 3 uses only the first vector, one component for each axis. With (1, 2, 3) the corners
      // are the position moved by 1 along x, by 2 along y and by 3 along z.
      EXPECT_EQ(r.corners[0], (mth::Vector3{2, 2, 3}));
      EXPECT_EQ(r.corners[1], (mth::Vector3{1, 4, 3}));
      EXPECT_EQ(r.corners[2], (mth::Vector3{1, 2, 6}));
      EXPECT_EQ(r.corners[3], (mth::Vector3{9, 9, 9}));  // not written
    }
  }
}

TEST_F(ZonesFixture, ZoneFlicker) {
  auto* zone = Attach(MakeObject(), new GzModifier);
  zone->minAmplitude = 0.2f;
  zone->maxAmplitude = 0.6f;
  // Reinit draws a strength between the two amplitudes and sets the target to the same value, so
  // nothing changes until flicker picks a new target.
  zone->Reinit();
  const f32 drawn = zone->strength;
  EXPECT_GE(drawn, 0.2f);
  EXPECT_LE(drawn, 0.6f);
  EXPECT_EQ(zone->target, drawn);
  FrameTimer::SetDeltaTime(0.25f);
  for (int i = 0; i < 3; ++i) {  // flicker off
    RX3_GlobalZones::Written().BeginFrame();
    zone->Apply();
    EXPECT_EQ(zone->strength, drawn);
  }
  zone->zoneFlags = GzModifier::kFlagFlicker;
  // A full step of 4 x 0.25 = 1 carries the strength all the way to the target within one Apply,
  // even when the target has just changed. That is why both can be compared exactly.
  zone->speed = 4.0f;  // speed x dt = 1
  for (int i = 0; i < 5; ++i) {
    RX3_GlobalZones::Written().BeginFrame();
    zone->Apply();
    EXPECT_EQ(zone->strength, zone->target);
    EXPECT_EQ(RX3_GlobalZones::Written().Record().strength, zone->target);
  }
  // The running index moves by one a read: a new target and a new period at each expiry.
  const u32 cursor = mth::QuickRandom::cursor;
  // A timer at 0 counts as run out, so this one call reads two random numbers, one for the target
  // and one for the period.
  zone->timer = 0.0f;
  zone->Flicker(0.0f);
  EXPECT_EQ(mth::QuickRandom::cursor, cursor + 2);
  // The delta time is static and would carry over into later tests, so it is left at a sixtieth of
  // a second and not at 0.25.
  FrameTimer::SetDeltaTime(1.0f / 60.0f);
}

TEST_F(ZonesFixture, ScriptWritersTakeTheOneRecord) {
  RX3_GlobalZones& zones = RX3_GlobalZones::Written();
  const mth::Vector3 at = {1, 2, 3};
  GZ_AddGSphere(5, &at, 2.0f, 0);  // any index is 0; mask 0 is every bit
  ASSERT_EQ(zones.Count(), 1u);
  EXPECT_EQ(zones.Record().kind, GlobalZoneRecord::kSphere);
  EXPECT_EQ(zones.Record().mask, 0xFFFFFFFFu);
  EXPECT_EQ(zones.Record().position, at);
  const mth::Vector3 zero = {0, 0, 0};
  GZ_AddGCapsule(0, &at, &zero, 1.0f, 1.0f, 4);  // taken: nothing
  EXPECT_EQ(zones.Count(), 1u);
  EXPECT_EQ(zones.Record().kind, GlobalZoneRecord::kSphere);
  zones.BeginFrame();
  GZ_AddGCapsule(0, &at, &zero, 1.5f, 0.5f, 4);
  EXPECT_EQ(zones.Record().kind, GlobalZoneRecord::kCapsule);
  // An axis of length zero is stored as it is, not divided by its length.
  EXPECT_EQ(zones.Record().axis, zero);
  EXPECT_EQ(zones.Record().halfLength, 1.5f);
  EXPECT_EQ(zones.Record().mask, 4u);
  zones.BeginFrame();
  // The length is 5, so the normalized axis is (0, 3/5, 4/5).
  const mth::Vector3 axis = {0, 3, 4};
  GZ_AddGCapsule(0, &at, &axis, 1.5f, 0.5f, 4);
  EXPECT_EQ(zones.Record().axis, (mth::Vector3{0, 0.6f, 0.8f}));
}

TEST_F(ZonesFixture, PackToolDescriptionsLoad) {
  auto* occ = Compile<OccModifier>("occluder\nvertex -2 -2 0\nvertex 2 -2 0\nvertex 2 2 0\nvertex -2 2 0\n",
                                   &LoadOccObject, MakeObject());
  ASSERT_NE(occ, nullptr);
  EXPECT_EQ(occ->VertexCount(), 4u);
  EXPECT_EQ(occ->Vertices()[2], (mth::Vector3{2, 2, 0}));
  // A version 1 description carries no vertices, so the count stays 0 here because Reinit is not
  // called.
  auto* old = Compile<OccModifier>("occluder\nversion 1\n", &LoadOccObject, MakeObject());
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->VertexCount(), 0u);
  // The same text is compiled for three versions. Lines that a version has no field for do not
  // fail the compile; the loaded zone then shows the default, such as index 0 and maxPeriod 1 in
  // version 1. Version 6 covers the layout with the three extra words.
  for (u32 v : {1u, 6u, 7u}) {
    SCOPED_TRACE(v);
    auto* zone = Compile<GzModifier>("zone\nversion " + std::to_string(v) +
                                         "\nshape capsule\nradius 3\nmask 0x5\noffset 0 0 1\nindex 2\n"
                                         "zoneflags 1\nmode 1\nspeed 4\namplitude 0.2 0.8\nperiod 0.25 2\n"
                                         "corner 3 1 2 3\n",
                                     &LoadGzObject, MakeObject());
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->kind, 1u);
    EXPECT_EQ(zone->radius, 3.0f);
    EXPECT_EQ(zone->mask, 0x5u);
    EXPECT_EQ(zone->mat_Rect[3].z, v > 1 ? 3.0f : 0.0f);
    EXPECT_EQ(zone->zoneIndex, v > 2 ? 2u : 0u);
    EXPECT_EQ(zone->mt_OffsetPos.z, v > 4 ? 1.0f : 0.0f);
    EXPECT_EQ(zone->maxPeriod, v > 3 ? 2.0f : 1.0f);
  }
}

// --- Global gizmo ------------------------------------------------------------------------------

TEST_F(ZonesFixture, GizmoWordIsMinusOneUntilAFileSetsIt) {
  // The prototype serves only to call Create and dies with the test. The modifier it makes is a
  // separate object, handed to m_Modifiers.
  GgModifier prototype;
  auto* made = static_cast<GgModifier*>(prototype.Create(MakeObject(), nullptr));
  m_Modifiers.emplace_back(made);
  EXPECT_EQ(made->word, 0xFFFFFFFFu);
  EXPECT_EQ(made->TypeFlags(), 0x400000u);
  ZonesFile file(kGgResource, GgModifier::kType, 0);
  file.U32(1234);
  auto* loaded = Load<GgModifier>(file, &LoadGgObject, MakeObject());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->word, 1234u);
  // The copy must carry the loaded 1234 and not fall back to the -1 that Create gives.
  auto* copy = static_cast<GgModifier*>(loaded->Duplicate(MakeObject(), 0, nullptr));
  m_Modifiers.emplace_back(copy);
  EXPECT_EQ(copy->word, 1234u);
}
