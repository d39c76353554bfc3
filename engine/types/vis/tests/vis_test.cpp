/*
 * Builds modifier files in memory and checks what VisModifier and its script functions make of
 * them, from loading to drawing, ray casts, skinning and release. VisFile writes the bytes of a
 * chosen version, VisFixture serves them through fake file and loader interfaces, and
 * LoadVisObject turns them into a modifier that the fixture then owns. Tests that need something
 * drawable start from DrawnVisual, which also supplies the mesh, the material and an owner in a
 * sector. The script tests run a renderer as well, because many of the writes are queued and show
 * up after a frame has run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/base/stream/datafile.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/vis/vislibrary.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/world/worldview.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/objectfilter.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldformat.h"
#include "engine/world/worldmanager.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/visualsource.h"

using rx3geomtest::GeomWriter;

namespace {

// The same keys index the fake file table and the loader's answers, so a test can supply the bytes
// of a resource and the object loaded from them separately.
constexpr u32 kVisFileKey = 0x00300077;
constexpr u32 kVisVisualKey = 0x00400001;
constexpr u32 kVisMaterialKey = 0x00400002;

// A ".vii" file: the data-file header (little-endian, short 0 = 1 for big-endian data), the
// common modifier header and the fields, in the payload's byte order.
struct VisFile {
  // The writer's byte order is set before the first word goes in, so the modifier header and the
  // fields that follow share it.
  explicit VisFile(u32 version, bool bigEndian = false, u32 modifierFlags = 0x3) : v(version), big(bigEndian) {
    w.big = big;
    // This common header is 4 + 2 + 4 + 2 + 2 + 4 = 18 bytes long, so the draw mask written by
    // Head starts at payload byte 18. Head, Middle and Tail append to the same buffer and must be
    // called in that order, followed by Extensions where the version has them.
    w.U32(worldfile::kModifierHeaderMagic).U16(4).U32(modifierFlags).U16(VisModifier::kType).U16(1).U32(0);
  }
  // Rows 2 to 13 with the given draw mask and keys.
  VisFile& Head(u32 mask, u32 visualKey = 0, u32 materialKey = 0) {
    // The three bytes differ from one another so that a swapped read shows: 5 comes back as the
    // draw order, 7 as the light mask and 9 as m_FileByte.
    w.U32(mask).U32(visualKey).U32(materialKey).U8(5).U8(7).U8(9);
    // The byte added at 39 shifts what follows it. With the words added at 36 and 40 the head
    // takes 12 + 3 + 1 + 12 + 4 + 4 = 36 bytes at version 40, against 12 + 3 + 12 = 27 at version
    // 22.
    if (v >= 39) w.U8(11);
    w.U32(0).F32(2.0f).F32(3.0f);
    if (v >= 40) w.F32(4.0f);
    if (v >= 36) w.U32(0x1234);
    return *this;
  }
  // Rows 14 to 18 (no sorting plane unless given).
  VisFile& Middle(const mth::Vector3* planePosition = nullptr) {
    if (v < 25) w.U32(0).U32(0);
    w.U32(1).U32(0);  // flag and its word
    w.U32(0).U32(0).U32(0);
    w.U32(planePosition ? 1 : 0);
    // The plane's data follows its flag word only when that word is 1: position, normal and one
    // flag byte, 12 + 12 + 1 = 25 bytes. The fields after it are then no longer on a four-byte
    // boundary.
    if (planePosition) w.Vec(*planePosition).Vec({0, 1, 0}).U8(3);
    if (v < 28) w.Zeros(20);
    return *this;
  }
  // Row 19 with a block of n (or none), rows 20 to 23.
  VisFile& Tail(s32 oldBlock, u32 objectFlags) {
    // A negative oldBlock writes a zero flag word and no block. Zero or more writes the flag 1,
    // the number n and a body whose size depends on n, closed by a zero word; with n = 0 there is
    // no body, yet the closing word is still written.
    if (oldBlock < 0) {
      w.U32(0);
    } else {
      const u32 n = static_cast<u32>(oldBlock);
      w.U32(1).U32(n);
      if (n >= 1) {
        // The body has three shapes. For n = 1 it is 36 + 2 + 16 = 54 bytes, for n = 3 it is 36 +
        // 20 = 56, and for n = 5 it is 40 + 16 = 56, with the extra word in the first part rather
        // than the second.
        w.Zeros(4 * (5 + (n >= 5 ? 1 : 0) + 4));
        if (n < 2) w.U16(0);
        w.Zeros(4 * (1 + (n == 3 ? 1 : 0) + 3));
      }
      w.U32(0);
    }
    w.U32(objectFlags).U32(0);
    // From here the fields depend on version ranges, some closed at the upper end as well. After
    // the object flags and their zero word, version 22 gets 16 + 8 = 24 bytes, version 30 gets 16
    // + 8 + 4 = 28 and version 40 gets 16 + 8 = 24.
    if (v >= 21 && v < 25) w.U32(2).Zeros(12);
    if (v >= 22 && v < 25) w.Zeros(8);
    if (v >= 24) w.Vec({1, 2, 3}).U32(0xFF112233);
    if (v >= 26) w.U32(0xFF445566).U32(0xFF778899);
    if (v >= 29 && v < 32) w.U32(0);
    if (v >= 31 && v < 32) w.U32(0);
    if (v >= 32 && v < 38) w.U8(0);
    return *this;
  }
  // Row 29: kinds, each with its record.
  VisFile& Extensions(const std::vector<u32>& kinds, u32 declared = ~0u) {
    // The default ~0u stands for the true number of kinds. Another value is written as it is,
    // which lets a test declare more records than the file holds. A record of kind 0 takes nine
    // words, 36 bytes; other kinds take six words, 24 bytes.
    w.U32(declared == ~0u ? static_cast<u32>(kinds.size()) : declared);
    for (u32 kind : kinds) {
      w.U32(kind).U32(0).U32(0).U32(0);
      if (kind == 0) {
        w.U32(1).F32(2.0f).F32(0.0f).F32(1.0f).F32(0.5f);
      } else {
        w.U32(1).U32(2);
      }
    }
    return *this;
  }
  // Wraps a copy of the fields written so far and leaves the writer as it was, so one VisFile can
  // be turned into bytes more than once.
  std::vector<u8> Bytes() const { return pack::WithDataFileHeader(ResourceTag("VIS"), v, w.data, big); }

  u32 v;
  bool big;
  GeomWriter w;
};

// A unit box mesh as a geometric visual (two triangles on z = 0 plus one at z = 1).
rx3geomtest::StoredMesh VisBoxMesh() {
  rx3geomtest::StoredMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  rx3geomtest::StoredElement e;
  // Tests rely on this number: a ray cast reports it as materialId, and
  // ElementSetQueriesUseTheCurrentVisual expects set 2 to be the one in use.
  e.material = 2;
  RX3_GeometricTriangle t = {};
  // The triangle covers the part of the plane z = 0 where x + y is at most 1, so a vertical ray at
  // local (0.2, 0.2) passes through it.
  t.points[0] = 0;
  t.points[1] = 2;  // facing up: hit by rays going down
  t.points[2] = 1;
  e.triangles = {t};
  m.elements = {e};
  // Centre plus or minus half size gives 0 to 1 on each axis. The bounds tests use these figures,
  // so the stored volume must keep matching the points above.
  m.volumeCentre = {0.5f, 0.5f, 0.5f};
  m.volumeHalf = {0.5f, 0.5f, 0.5f};
  return m;
}

// The recording loader with use counts for the objects it was told of.
class VisCountingLoader : public UseCountingPreloader<rx3geomtest::RecordingLoader> {
 public:
  // Looks the key up with find, so that asking for an unknown key answers null without leaving an
  // empty entry in the map.
  void* ObjectOf(u32 key) override {
    auto it = answers.find(key);
    return it == answers.end() ? nullptr : it->second;
  }
  // A registered object is answered for its key and counted from one use.
  void Register(u32 key, void* object) override {
    // A second registration under the same key replaces the first answer, and the object's count
    // is set to one rather than raised.
    answers[key] = object;
    uses[object] = 1;
  }
};

// Points the global file, loader and visibility interfaces at its own members, so they have to be
// unhooked before the fixture is destroyed. Modifiers made by a test go into m_Modifiers, which
// owns them until the end.
class VisFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loader);
    // The manager that was current before is remembered here, and TearDown makes it current again.
    m_PreviousVisibility = RX3_VisibilityManager::SetCurrent(&visibility);
  }
  void TearDown() override {
    // Every modifier lets go of what it holds before it goes.
    for (auto& m : m_Modifiers)
      if (m && m->IsType(VisModifier::kType)) static_cast<VisModifier*>(m.get())->Destroy(0);
    // The base tear-down runs while the file, loader and visibility interfaces are still in place,
    // so world objects that go away here can still reach them. The interfaces are taken down
    // afterwards, and the type table last.
    WorldObjectsFixture::TearDown();
    RX3_VisibilityManager::SetCurrent(m_PreviousVisibility);
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // Replaces the bytes under kVisFileKey at each call, so one test can load many versions in turn.
  // Answers null when LoadVisObject refuses the file; otherwise the fixture takes ownership and
  // the pointer is for use only. Without an owner the modifier is loaded on its own.
  VisModifier* Load(const VisFile& file, GameObject* owner = nullptr) {
    files.files[kVisFileKey] = file.Bytes();
    loa::RequestSlot slot = {kVisFileKey, Keel::ToRef32(owner), nullptr, &LoadVisObject};
    auto* vis = static_cast<VisModifier*>(LoadVisObject(&slot));
    if (vis) m_Modifiers.emplace_back(vis);
    return vis;
  }
  // The loader answers the visual and multi-material keys with objects read from files.
  void ProvideVisualAndMaterial() {
    files.files[kVisVisualKey] =
        rx3geomtest::VisualFile(1, 0, rx3geomtest::GeometricPayload(VisBoxMesh(), 37, false), false);
    files.files[kVisMaterialKey] = rx3geomtest::MultiMaterialFile(0, 0xFFFF, 4, {}, false);
    // These two calls read the files stored just above, so the bytes have to be in the table
    // first.
    loader.answers[kVisVisualKey] = LoadVisualReference(kVisVisualKey);
    loader.answers[kVisMaterialKey] = LoadMultiMaterialReference(kVisMaterialKey);
    // Both objects start with one use. Duplicating a modifier raises the counts to 2, and a
    // count's entry disappears with the last use, which DuplicateSharesAndDestroyFreesOnce follows
    // step by step.
    loader.uses[loader.answers[kVisVisualKey]] = 1;
    loader.uses[loader.answers[kVisMaterialKey]] = 1;
  }
  // A drawn object in sector 0 with a loaded visual modifier, resolved.
  VisModifier* DrawnVisual(GameObject** ownerOut = nullptr) {
    ProvideVisualAndMaterial();
    GameObject* owner = MakeObject({1.0f, 2.0f, 3.0f});
    // The visible bit and the sector make the owner fit to be drawn. Without the bit RayCast
    // answers 0, as RayCastsRefusedAndHit checks.
    owner->statusFlags |= GameObject::kStVisibleKind0;
    owner->sectors[0] = 0;
    owner->sectorCount = 1;
    VisFile file(40);
    file.Head(0, kVisVisualKey, kVisMaterialKey).Middle().Tail(-1, 0).Extensions({});
    VisModifier* vis = Load(file, owner);
    // EXPECT is used with an explicit return because an ASSERT macro cannot be used in a function
    // that returns a value. Callers therefore have to test the result for null themselves.
    EXPECT_NE(vis, nullptr);
    if (!vis) return nullptr;
    EXPECT_TRUE(owner->InsertModifier(vis));
    // Loading has requested the two keys; the resolve step follows the insertion into the owner,
    // and callers read the visual and the multi-material after it.
    vis->PostLoadResolve();
    if (ownerOut) *ownerOut = owner;
    return vis;
  }

  FakeBigFiles files;
  VisCountingLoader loader;
  RX3_VisibilityManager visibility;
  RX3_VisibilityManager* m_PreviousVisibility = nullptr;
};

}  // namespace

// Loads three versions in both byte orders with a file mask of all ones, so what is left in the
// render mask is the set of bits the loader keeps. 0xCFCFFB3F leaves out 0x303004C0.
TEST_F(VisFixture, DrawMaskByVersionInBothByteOrders) {
  struct Case {
    u32 version;
    u32 expected;
  };
  for (const Case& c : {Case{30, 0xCFCFFB3Fu}, Case{29, 0xCFCFFB3Fu | 0x400000u}, Case{19, 0xCFCFFB3Fu | 0x420000u}}) {
    for (bool big : {false, true}) {
      VisFile file(c.version, big);
      file.Head(0xFFFFFFFFu).Middle().Tail(-1, 0xFFFFFFFFu);
      // In these files the extension list is part of the layout from version 27 on; at version 19
      // the payload ends with the tail.
      if (c.version >= 27) file.Extensions({});
      VisModifier* vis = Load(file);
      ASSERT_NE(vis, nullptr) << c.version << big;
      VisSceneObject* so = vis->SceneObject();
      // Compared before the layer rule, which owns bit 0x40.
      EXPECT_EQ(so->GetRenderMask() & ~0x40u, c.expected & ~0x40u) << c.version << big;
      // The file's flags are all ones too, so the result is exactly the complement of the bits the
      // loader clears.
      EXPECT_EQ(so->GetFlags(), ~VisModifier::kObjectFlagsCleared) << c.version << big;
      EXPECT_EQ(so->GetDrawOrder(), 5u);
      EXPECT_EQ(so->GetLightMask(), 7u);
      EXPECT_EQ(vis->m_FileByte, 9u);
      EXPECT_EQ(so->GetInstanceScale(), 2.0f);
      EXPECT_EQ(so->GetViewDistanceScale(), 3.0f);
      // The colour is written to the file from version 24 on. Version 19 has none, and the scene
      // object keeps its white default.
      EXPECT_EQ(so->GetInstanceColor(), c.version >= 24 ? 0xFF112233u : 0xFFFFFFFFu);
      // Checked inside the loop, so a load that keeps its file open is tied to the version and
      // byte order that caused it.
      EXPECT_EQ(files.opened, files.released);
    }
  }
}

TEST_F(VisFixture, Version22WithSortingPlaneReadsRowsTwoToTwentyThree) {
  const mth::Vector3 position = {4, 5, 6};
  VisFile file(22);
  // Version 22 carries the two extra words before the plane and the 20 bytes after it, so this
  // file exercises the optional parts of the middle section together.
  file.Head(0x1).Middle(&position).Tail(-1, 0x00000101);
  VisModifier* vis = Load(file);
  ASSERT_NE(vis, nullptr);
  VisSceneObject* so = vis->SceneObject();
  ASSERT_TRUE(so->HasSortingPlane());
  EXPECT_EQ(so->GetSortingPlane()->position.y, 5.0f);
  EXPECT_EQ(so->GetSortingPlane()->normal.y, 1.0f);
  EXPECT_EQ(so->GetSortingPlaneFlag(), 3u);
  // The flags lie behind the plane and its 20-byte gap. They come out as 0x101 only if the reader
  // stepped over exactly the right number of bytes.
  EXPECT_EQ(so->GetFlags(), 0x101u);
  // Rows 24 on are not read at version 22: the defaults stay.
  EXPECT_EQ(so->GetInstanceColor(), 0xFFFFFFFFu);
}

TEST_F(VisFixture, OldBlocksAndEarlyVersions) {
  // One value for each shape of the old block: 1 has the two-byte field, 3 the extra word in the
  // second part and 5 the extra word in the first part.
  for (s32 n : {1, 3, 5}) {
    VisFile file(30);
    file.Head(0).Middle().Tail(n, 0x00000202).Extensions({2});
    VisModifier* vis = Load(file);
    ASSERT_NE(vis, nullptr) << n;
    // The file's flags, and the per-frame flag their mirror bit 0x2 asks for.
    EXPECT_EQ(vis->SceneObject()->GetFlags(), 0x202u | RX3_Object::kFlagPerFrame) << n;
    // The extension record is the last thing in the file, so finding it shows that the old block
    // before it was skipped to its exact length.
    EXPECT_NE(vis->SceneObject()->GetKind2Extension(), nullptr) << n;
  }
  // Version 18: nothing is read, the defaults stay and nothing is requested.
  VisFile old(18);
  // The file does hold a mask, two keys and draw order 5, so the defaults and the empty request
  // list below show that these bytes were left unread.
  old.Head(0xFFFFFFFFu, kVisVisualKey, kVisMaterialKey);
  VisModifier* vis = Load(old);
  ASSERT_NE(vis, nullptr);
  EXPECT_EQ(vis->SceneObject()->GetRenderMask(), RX3_Object::kDefaultRenderMask);
  EXPECT_EQ(vis->SceneObject()->GetDrawOrder(), 3u);
  EXPECT_TRUE(loader.requests.empty());
  // A header of another type gives no modifier.
  VisFile wrong(30);
  std::vector<u8> bytes = wrong.Bytes();
  bytes[20] = 'X';
  // Load would write the file's own bytes over the altered ones, so the table and the request slot
  // are filled by hand here.
  files.files[kVisFileKey] = bytes;
  loa::RequestSlot slot = {kVisFileKey, 0, nullptr, &LoadVisObject};
  EXPECT_EQ(LoadVisObject(&slot), nullptr);
  // A refused file has to be released just like one that loads.
  EXPECT_EQ(files.opened, files.released);
}

// The declared count and the records that really follow are varied separately. With kinds 1, 7, 0
// and a count of 3, kind 1 is kept, 7 stops the reading and the 0 behind it is not reached, so one
// extension remains.
TEST_F(VisFixture, ExtensionsByKindAndCount) {
  struct Case {
    std::vector<u32> kinds;
    u32 declared;
    u32 kept;
    bool kind2;
  };
  const Case cases[] = {
      {{0, 1, 2}, ~0u, 3, true},  // each drops three words, kind 2 is the object's
      {{1, 7, 0}, 3, 1, false},   // an unknown kind ends the list, what was read stays
      {{0}, 1000, 0, false},      // a count beyond the bytes left reads none
  };
  for (const Case& c : cases) {
    VisFile file(40);
    file.Head(0).Middle().Tail(-1, 0).Extensions(c.kinds, c.declared);
    VisModifier* vis = Load(file);
    ASSERT_NE(vis, nullptr);
    EXPECT_EQ(vis->SceneObject()->GetExtensionCount(), c.kept);
    EXPECT_EQ(vis->SceneObject()->GetKind2Extension() != nullptr, c.kind2);
  }
  VisFile file(40);
  file.Head(0).Middle().Tail(-1, 0).Extensions({0});
  VisModifier* vis = Load(file);
  auto* oscillator = static_cast<RX3_ExtraOscillator*>(vis->SceneObject()->FindExtension(0));
  ASSERT_NE(oscillator, nullptr);
  // The record holds 1, 2.0, 0.0, 1.0 and 0.5 after its three dropped words. Component and speed
  // are the first two, so one word skipped too many or too few would change both.
  EXPECT_EQ(oscillator->component, 1u);
  EXPECT_EQ(oscillator->speed, 2.0f);
}

// A visual modifier without a visual must be harmless to query: geometry and material answer null,
// and the box getters answer false instead of handing out an unset box.
TEST_F(VisFixture, NullVisualKeyIsNeverRegistered) {
  GameObject* owner = MakeObject();
  // The owner is marked visible and in a sector, so neither of these is what keeps the modifier
  // unregistered.
  owner->statusFlags |= GameObject::kStVisibleKind0;
  owner->sectorCount = 1;
  VisFile file(40);
  file.Head(0).Middle().Tail(-1, 0).Extensions({});
  VisModifier* vis = Load(file, owner);
  ASSERT_NE(vis, nullptr);
  EXPECT_TRUE(loader.requests.empty());
  vis->PostLoadResolve();
  vis->SyncRender(Modifier::kSyncRegister);
  EXPECT_TRUE(vis->flags & Modifier::kHidden);
  EXPECT_EQ(vis->SceneObject()->GetVolumeCount(), 0u);
  EXPECT_EQ(vis->GetGom(), nullptr);
  EXPECT_EQ(vis->GetMultiMaterial(0), nullptr);
  mth::Bounds box;
  EXPECT_FALSE(vis->GetLocalBoundingVolume(box));
  EXPECT_FALSE(vis->GetGlobalBoundingBox(box, 0));
}

TEST_F(VisFixture, RegistersWhileRenderActiveAndInSectors) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  ASSERT_NE(vis->GetGom(), nullptr);
  ASSERT_NE(vis->GetMultiMaterial(0), nullptr);
  EXPECT_EQ(vis->GetMultiMaterial(1), nullptr);
  vis->flags |= Modifier::kActiveRender;
  vis->SyncRender(Modifier::kSyncRegister);
  EXPECT_FALSE(vis->flags & Modifier::kHidden);
  EXPECT_GT(vis->SceneObject()->GetVolumeCount(), 0u);
  EXPECT_FALSE(vis->SceneObject()->GetFlags() & RX3_Object::kFlagFrameObject);
  // The always-drawn flag puts it on the per-frame list too.
  owner->statusFlags |= GameObject::kStSpecialVisible;
  // Changed flags take effect at the next SyncRender, so each change in this test is followed by
  // another call. The same request both registers and removes, depending on the state it finds.
  vis->SyncRender(Modifier::kSyncRegister);
  EXPECT_TRUE(vis->SceneObject()->GetFlags() & RX3_Object::kFlagFrameObject);
  // Render inactive: it leaves.
  vis->flags &= ~Modifier::kActiveRender;
  vis->SyncRender(Modifier::kSyncRegister);
  EXPECT_EQ(vis->SceneObject()->GetVolumeCount(), 0u);
  EXPECT_FALSE(vis->SceneObject()->GetFlags() & RX3_Object::kFlagFrameObject);
}

TEST_F(VisFixture, BoundsAndGeometryByLevel) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  mth::Bounds local, global;
  ASSERT_TRUE(vis->GetLocalBoundingVolume(local));
  EXPECT_NEAR(local.max.z, 1.0f, 1e-5f);
  ASSERT_TRUE(vis->GetGlobalBoundingBox(global, 0));
  // The owner stands at (1, 2, 3) without rotation or scale, so global boxes are local ones plus
  // that offset: the box from 0 to 1 runs from 1 to 2 along x and up to 4 along z.
  EXPECT_NEAR(global.min.x, local.min.x + 1.0f, 1e-5f);
  EXPECT_NEAR(global.max.z, local.max.z + 3.0f, 1e-5f);
  mth::Vector3 lmin, lmax, wmin, wmax;
  ASSERT_TRUE(vis->GetBounds(&lmin, &lmax, &wmin, &wmax));
  EXPECT_NEAR(wmin.y, lmin.y + 2.0f, 1e-5f);
  // Level -1 asks for the visual being drawn, whatever its kind; a level number from 0 up has an
  // answer only for a level-of-detail visual.
  EXPECT_EQ(vis->GetGomForLod(-1), vis->GetGom());
  EXPECT_EQ(vis->GetGomForLod(0), nullptr);  // not a level-of-detail visual
  EXPECT_EQ(vis->GetCullingData(), vis->SceneObject()->GetBoundingVolume());
}

// A level of a level-of-detail visual: a geometric visual whose box is centred on the origin.
RX3_geometric* VisLevel(f32 half) {
  // Starts from the unit mesh and changes just the stored volume. Two levels made with different
  // half sizes can be told apart by their boxes although their triangles are the same.
  rx3geomtest::StoredMesh m = VisBoxMesh();
  m.volumeCentre = {0.0f, 0.0f, 0.0f};
  m.volumeHalf = {half, half, half};
  rx3geomtest::Bytes bytes = rx3geomtest::GeometricPayload(m, 46, false);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  // Built in place in 16-byte aligned memory from the engine's allocator, so the result is given
  // back through Release and not with delete.
  auto* level = new (mem::AllocatorAlloc(sizeof(RX3_geometric), 16)) RX3_geometric();
  // The payload is read directly from memory without a file header in front, so Load gets a
  // default-constructed one.
  EXPECT_TRUE(level->Load(reader, header));
  return level;
}

TEST_F(VisFixture, ALodVisualAnswersItsLevelsAndTheBoxOfLevelZero) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  // The loaded visual is kept aside because the fixture's loader counts its uses. It has to be
  // back in the scene object before tear-down.
  RX3_Visual* loaded = vis->Visual();
  auto* lod = new (mem::AllocatorAlloc(sizeof(RX3_lod), 16)) RX3_lod();
  // Level 0 spans -2 to 2 and level 2 spans -0.5 to 0.5, so a box taken from the wrong level
  // cannot pass. Level 1 stays empty to show that a gap answers null and does not fall through to
  // a neighbour.
  RX3_geometric* level0 = VisLevel(2.0f);
  RX3_geometric* level2 = VisLevel(0.5f);
  lod->SetChild(0, level0);
  lod->SetChild(2, level2);
  vis->SceneObject()->SetVisual(lod);

  EXPECT_EQ(vis->GetGomForLod(-1), lod) << "the drawn visual";
  EXPECT_EQ(vis->GetGomForLod(0), level0);
  EXPECT_EQ(vis->GetGomForLod(1), nullptr) << "no level 1";
  EXPECT_EQ(vis->GetGomForLod(2), level2);
  EXPECT_EQ(vis->GetGomForLod(RX3_lod::kLevelCount), nullptr);
  mth::Bounds local, global;
  ASSERT_TRUE(vis->GetLocalBoundingVolume(local));
  EXPECT_NEAR(local.min.x, -2.0f, 1e-5f);
  EXPECT_NEAR(local.max.z, 2.0f, 1e-5f);
  ASSERT_TRUE(vis->GetGlobalBoundingBox(global, 0));
  EXPECT_NEAR(global.min.x, -1.0f, 1e-5f) << "level 0's box under the owner at (1, 2, 3)";
  EXPECT_NEAR(global.max.z, 5.0f, 1e-5f);
  mth::Vector3 corners[4];
  EXPECT_FALSE(vis->GetBounds(&corners[0], &corners[1], &corners[2], &corners[3]))
      << "point bounds are a geometric visual's: a lod has no points of its own";

  // Without level 0 neither box answers.
  lod->SetChild(0, nullptr);
  loa::Interface* saved = loa::GetInterface();
  // The fixture's loader has no counts for these hand-built visuals, so they are released with no
  // loader set. The saved interface is put back at the end, because the tear-down needs it.
  loa::SetInterface(nullptr);
  level0->Release();
  EXPECT_FALSE(vis->GetLocalBoundingVolume(local));
  EXPECT_FALSE(vis->GetGlobalBoundingBox(global, 0));
  EXPECT_EQ(vis->GetGomForLod(2), level2);
  // The counted visual goes back before the lod is released, so the scene object is not left
  // pointing at freed memory.
  vis->SceneObject()->SetVisual(loaded);
  lod->Release();
  loa::SetInterface(saved);
}

// Each reason to refuse a ray is tried alone and then undone, so the later hit with the same ray
// proves that the flag or status bit, and not the geometry, caused the zero.
TEST_F(VisFixture, RayCastsRefusedAndHit) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  // Down through the triangle at (1.2, 2.2) in the object placed at (1, 2, 3).
  mth::Vector3 origin = {1.2f, 2.2f, 5.0f};
  mth::Vector3 direction = {0.0f, 0.0f, -10.0f};
  RayQuery query = {};
  WorldManager::Get().InitRayQuery(&query, 0, &direction, true);
  vis->flags |= Modifier::kActiveRender;
  vis->flags |= VisModifier::kNoRayCast;
  EXPECT_EQ(vis->RayCast(&origin, &direction, &query, nullptr), 0u);
  vis->flags &= ~VisModifier::kNoRayCast;
  owner->statusFlags &= ~GameObject::kStVisibleKind0;
  EXPECT_EQ(vis->RayCast(&origin, &direction, &query, nullptr), 0u);
  owner->statusFlags |= GameObject::kStVisibleKind0;
  ASSERT_EQ(vis->RayCast(&origin, &direction, &query, nullptr), 1u);
  EXPECT_EQ(query.materialId, 2);
  EXPECT_EQ(static_cast<Modifier*>(query.hitModifier), vis);
  // The triangle's plane z = 0 lies at world z = 3. The ray starts at 5 and runs 10 downwards, so
  // it meets the plane after a fifth of its length.
  EXPECT_NEAR(query.position.z, 3.0f, 1e-4f);
  // Surface conditions test the sound type of the hit element's set; material 2 is past the
  // one set, which answers for it.
  RX3_MultiMaterial* multi = vis->GetMultiMaterial(0);
  ASSERT_TRUE(multi->SetCount(1, true));
  multi->GetSet(0)->m_SoundTypeId = 0x4;
  WorldManager& manager = WorldManager::Get();
  for (const u32 required : {0x4u, 0x8u}) {
    // The condition is in place before the query is initialised and cleared after the cast, so the
    // second pass tests 0x8 alone. The set's sound type 0x4 satisfies the first pass and not the
    // second.
    manager.AddFilterCondition((0x1u << 16) | ObjectFilter::kSurfaces, required, 0, 0, 0, nullptr);
    RayQuery filtered = {};
    manager.InitRayQuery(&filtered, 0, &direction, true);
    const u32 hit = vis->RayCast(&origin, &direction, &filtered, nullptr);
    manager.ClearFilter(nullptr);
    EXPECT_EQ(hit, required == 0x4u ? 1u : 0u) << required;
  }
}

// A world cast asks every modifier in turn: a visual the ray misses leaves the material words
// of an earlier hit (a collision map's game material) as they were; its own hit stores its
// multi-material in them.
TEST_F(VisFixture, AMissKeepsTheMaterialWordsOfTheEarlierHit) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  vis->flags |= Modifier::kActiveRender;
  mth::Vector3 direction = {0.0f, 0.0f, -10.0f};
  RayQuery query = {};
  WorldManager::Get().InitRayQuery(&query, 0, &direction, true);
  // Both words are given values other than zero, so a miss that cleared or overwrote them would be
  // noticed.
  query.gameMaterial = 0x1230;
  query.materialExtra = 0x4560;
  mth::Vector3 aside = {50.0f, 50.0f, 5.0f};
  EXPECT_EQ(vis->RayCast(&aside, &direction, &query, nullptr), 0u);
  EXPECT_EQ(query.gameMaterial, 0x1230u);
  EXPECT_EQ(query.materialExtra, 0x4560u);
  mth::Vector3 through = {1.2f, 2.2f, 5.0f};
  ASSERT_EQ(vis->RayCast(&through, &direction, &query, nullptr), 1u);
  EXPECT_EQ(query.gameMaterial, Keel::ToRef32(vis->SceneObject()->GetMultiMaterial()));
  EXPECT_EQ(query.materialExtra, 0u);
}

TEST_F(VisFixture, ParametersReachTheirTargets) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  // Records what arrives instead of changing geometry, so the test can check the caller, the id
  // and the value of each forwarded write.
  struct RecordingGeometryModifier : RX3_GeometryModifier {
    void SetFloatParam(void* caller, u32 id, f32 value) override {
      calls.push_back({caller, id, value});
    }
    struct Call {
      void* caller;
      u32 id;
      f32 value;
    };
    std::vector<Call> calls;
  };
  auto* recording = new RecordingGeometryModifier;
  auto* geometric = static_cast<RX3_geometric*>(vis->Visual());
  geometric->AddModifier(recording);
  // The bits from 24 up choose the target and the low bits carry the id. 0x02000007 does not reach
  // the geometry modifier, while 0x01000007 arrives there as plain id 7 with the target bits
  // removed.
  vis->SetFloatProperty((2ull << 24) | 7, 1.5f);
  EXPECT_TRUE(recording->calls.empty());
  vis->SetFloatProperty((1ull << 24) | 7, 1.5f);
  ASSERT_EQ(recording->calls.size(), 1u);
  EXPECT_EQ(recording->calls[0].caller, vis);
  EXPECT_EQ(recording->calls[0].id, 7u);
  EXPECT_EQ(recording->calls[0].value, 1.5f);
}

TEST_F(VisFixture, DuplicateSharesAndDestroyFreesOnce) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  GameObject* other = MakeObject();
  auto* copy = static_cast<VisModifier*>(vis->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  // The fixture owns the copy as well, although Duplicate was given another owner; it is not
  // inserted into that object here.
  m_Modifiers.emplace_back(copy);
  EXPECT_EQ(copy->GetGom(), vis->GetGom());
  EXPECT_EQ(copy->m_FileByte, vis->m_FileByte);
  EXPECT_EQ(copy->SceneObject()->GetBoundingVolume(), vis->SceneObject()->GetBoundingVolume());
  EXPECT_EQ(copy->VertexFormat(), vis->VertexFormat());
  // The raw pointers are saved because they are the keys of the use counts, and GetGom answers
  // null once the modifier has been destroyed.
  void* visual = vis->GetGom();
  void* material = vis->SceneObject()->GetOverride();
  EXPECT_EQ(loader.uses[visual], 2);
  EXPECT_EQ(loader.uses[material], 2);
  // While another use of the modifier remains, Destroy changes nothing.
  loader.uses[copy] = 2;
  copy->Destroy(0);
  EXPECT_EQ(loader.uses[visual], 2);
  EXPECT_EQ(copy->GetGom(), visual);
  // The copy, then the source: each use goes once.
  copy->Destroy(0);
  EXPECT_EQ(loader.uses[visual], 1);
  EXPECT_EQ(copy->GetGom(), nullptr);
  vis->Destroy(0);
  // The entry vanishes with the last use, so its presence is tested with count. Reading
  // uses[visual] would put a new zero entry into the map.
  EXPECT_EQ(loader.uses.count(visual), 0u);
  EXPECT_EQ(loader.uses.count(material), 0u);
}

// With a threaded renderer, a refresh made without the renderer lock has to wait: the owner goes
// on the world's dirty list and the work is done later. With the lock held, or without threading,
// it can be done at once.
TEST_F(VisFixture, ReinitDefersItsRefreshWhileThreadedAndUnlocked) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The fixture's manager stays current until the fixture ends.
  RX3_VisibilityManager::SetCurrent(&visibility);
  {
    GameObject* owner = nullptr;
    VisModifier* vis = DrawnVisual(&owner);
    ASSERT_NE(vis, nullptr);
    vis->flags |= Modifier::kActiveRender;
    vis->SyncRender(Modifier::kSyncRegister);
    ASSERT_GT(vis->SceneObject()->GetVolumeCount(), 0u);
    WorldManager& manager = WorldManager::Get();
    // Building and registering the visual may have queued the owner already. Taking it off the
    // list first lets the counts below start from nothing.
    manager.RemoveFromDirtyList(owner);
    renderer->SetThreaded(true);
    // Off the lock: the owner is queued once with bit 0x80, the second call adds nothing.
    vis->Reinit();
    EXPECT_EQ(owner->dirtyMask, Modifier::kSyncDeviceData);
    EXPECT_EQ(manager.dirtyObjects.Count(), 1u);
    vis->Reinit();
    EXPECT_EQ(manager.dirtyObjects.Count(), 1u);
    manager.RemoveFromDirtyList(owner);
    // Holding the lock: refreshed at once, nothing queued.
    renderer->LockRenderer();
    vis->Reinit();
    renderer->UnlockRenderer();
    EXPECT_EQ(owner->dirtyMask, 0u);
    EXPECT_EQ(manager.dirtyObjects.Count(), 0u);
    renderer->SetThreaded(false);
    // Code 8 queues the instance colour; 0x10008 is another code.
    const u32 loaded = vis->SceneObject()->GetInstanceColor();
    // 0x10008 and 8 share their low 16 bits, so a comparison of the lower half alone would take
    // this call for the colour parameter.
    vis->SetIntProperty(0x10008, 0x11223344, 0);
    renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList);
    EXPECT_EQ(vis->SceneObject()->GetInstanceColor(), loaded);
    vis->SetIntProperty(VisModifier::kParamInstanceColor, 0x11223344, 0);
    EXPECT_EQ(vis->SceneObject()->GetInstanceColor(), loaded);  // queued, not yet applied
    renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList);
    EXPECT_EQ(vis->SceneObject()->GetInstanceColor(), 0x11223344u);
    // What the modifiers hold is released here, while the renderer still runs; the fixture's own
    // tear-down comes after StopRenderer.
    for (auto& m : m_Modifiers)
      if (m && m->IsType(VisModifier::kType)) static_cast<VisModifier*>(m.get())->Destroy(0);
  }
  rx3test::StopRenderer();
}

TEST_F(VisFixture, Kind2ExtensionAddsTheFormatBitsAndTwoStreams) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  // The fixture's manager stays current until the fixture ends.
  RX3_VisibilityManager::SetCurrent(&visibility);
  {
    GameObject* owner = nullptr;
    VisModifier* vis = DrawnVisual(&owner);
    ASSERT_NE(vis, nullptr);
    ASSERT_NE(vis->VertexFormat(), nullptr);
    // The flags are copied as a number, since the pointer returned by VertexFormat may refer to
    // another format after the refresh.
    const u32 plainKey = vis->VertexFormat()->GetFlags();
    auto* geometric = static_cast<RX3_geometric*>(vis->Visual());
    geometric->PrepareDraw(vis->SceneObject(), 0);
    GRD_RenderElement* element = vis->SceneObject()->GetRenderElement(0);
    // With no element built yet the plain stream count is taken as 0, and the comparison below
    // works from there.
    const u32 plainStreams = element ? element->streamCount : 0;
    auto* layers = new RX3_VertexColorLayerPair;
    vis->SceneObject()->AddExtension(layers);
    // The new extension affects the vertex format through this refresh, while the streams follow
    // from BuildRenderElement below. The element is fetched again after that call because the
    // build may replace it.
    vis->RefreshMaterial();
    // The sum, rather than an or, also shows that the plain format had none of these bits: a bit
    // already present would be carried and give another number.
    EXPECT_EQ(vis->VertexFormat()->GetFlags(), plainKey + VisModifier::kKind2FormatBits);
    geometric->BuildRenderElement(vis->SceneObject());
    element = vis->SceneObject()->GetRenderElement(0);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->streamCount, plainStreams + 2);
    // Layer -1 has no stream to bind yet.
    EXPECT_EQ(element->Streams()[element->streamCount - 1].enable, 0u);
    for (auto& m : m_Modifiers)
      if (m && m->IsType(VisModifier::kType)) static_cast<VisModifier*>(m.get())->Destroy(0);
  }
  rx3test::StopRenderer();
}

TEST_F(VisFixture, PackToolDescriptionsLoad) {
  // Compiles a text description and stores the first resulting file under the given key, where the
  // loaders of the engine will find it. The returned name lets callers check the extension chosen
  // for that kind of description.
  auto compile = [&](const std::string& description, u32 key) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::IsVisualSource(description));
    EXPECT_TRUE(pack::CompileVisualSource(description, "0x00400009_v.wtx", key, out, &error)) << error;
    if (!out.empty()) files.files[key] = out[0].data;
    return out.empty() ? std::string() : out[0].name;
  };
  for (bool big : {false, true}) {
    const std::string order = big ? "bigendian\n" : "";
    EXPECT_EQ(compile("geometric\n" + order + "box 1 2 3\nmaterial 4\n", kVisVisualKey), "0x00400009_v.geo");
    RX3_Visual* visual = LoadVisualReference(kVisVisualKey);
    ASSERT_NE(visual, nullptr) << big;
    auto* box = static_cast<RX3_geometric*>(visual);
    // Six faces of two triangles each make 12. The three box numbers reach from the centre to the
    // faces, which is why the top lies at z = 3.
    EXPECT_EQ(box->GetTriangleCount(), 12u);
    ASSERT_EQ(box->GetElementCount(), 1u);
    EXPECT_EQ(box->GetElement(0)->material, 4u);
    mth::Vector3 lmin, lmax, wmin, wmax;
    ASSERT_TRUE(box->ComputeBounds(mth::IdentityTransform, &lmin, &lmax, &wmin, &wmax));
    EXPECT_NEAR(lmax.z, 3.0f, 0.01f);
    // Every face is hit from outside: straight down onto the top face.
    RX3_RayCastQuery query = {};
    // The query starts zeroed, so the length of the ray has to be set. From z = 8 the top face at
    // z = 3 is 5 away, well within 10.
    query.distance = 10.0f;
    s32 element = -1, triangle = -1, hintE = -1, hintT = -1;
    EXPECT_TRUE(box->RayCast(mth::IdentityTransform, {0.1f, 0.2f, 8.0f}, {0, 0, -1}, &query, &element, &triangle,
                             &hintE, &hintT, nullptr, nullptr));
    EXPECT_NEAR(query.position.z, 3.0f, 1e-4f);
    visual->Release();

    // No byte order is given here, unlike in the other descriptions: the last check of this test
    // expects a material set that names one to be refused.
    EXPECT_EQ(compile("materialset\nmaterial RX3_material_BasicOpaque\nsoundtype 7\n", 0x00400005),
              "0x00400009_v.set");
    RX3_MaterialSet* set = LoadMaterialSetReference(0x00400005);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->m_SoundTypeId, 7u);
    EXPECT_EQ(set->GetMaterialCount(), 1u);
    RX3_MaterialSet::Release(set);
    // Refers by key to the material set compiled just before.
    EXPECT_EQ(compile("multimaterial\n" + order + "set 0x00400005\n", kVisMaterialKey), "0x00400009_v.mat");
    RX3_MultiMaterial* multi = LoadMultiMaterialReference(kVisMaterialKey);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->GetCount(), 1u);
    RX3_MultiMaterial::Release(multi);

    EXPECT_EQ(compile("visual\n" + order + "gom 0x00400001\nmaterial 0x00400002\ndrawmask 0xFFFFFFFF\n"
                      "draworder 6\nextension 2 1 0\n",
                      kVisFileKey),
              "0x00400009_v.vii");
    // Requests recorded by the earlier loads are dropped, so exactly the two made for this
    // modifier remain: the visual first, then the material.
    loader.requests.clear();
    loa::RequestSlot slot = {kVisFileKey, 0, nullptr, &LoadVisObject};
    auto* vis = static_cast<VisModifier*>(LoadVisObject(&slot));
    ASSERT_NE(vis, nullptr) << big;
    m_Modifiers.emplace_back(vis);
    EXPECT_EQ(vis->dataVersion, 40u);
    EXPECT_EQ(vis->SceneObject()->GetRenderMask() & ~0x40u, VisModifier::kDrawMaskKept & ~0x40u);
    EXPECT_EQ(vis->SceneObject()->GetDrawOrder(), 6u);
    ASSERT_NE(vis->SceneObject()->GetKind2Extension(), nullptr);
    // The description's "extension 2 1 0" gives kind 2 and then the two layer numbers, so the
    // first layer is 1.
    EXPECT_EQ(static_cast<RX3_VertexColorLayerPair*>(vis->SceneObject()->GetKind2Extension())->firstLayer, 1);
    ASSERT_EQ(loader.requests.size(), 2u);
    EXPECT_EQ(loader.requests[0].key, kVisVisualKey);
    EXPECT_EQ(loader.requests[1].key, kVisMaterialKey);
  }
  std::vector<pack::PackFile> out;
  std::string error;
  EXPECT_FALSE(pack::CompileVisualSource("visual\nextension 7 1 2\n", "x.wtx", 1, out, &error));
  // The unknown extension kind stands on the second line of the description, and the message must
  // name the source and that line.
  EXPECT_NE(error.find("x.wtx:2"), std::string::npos) << error;
  EXPECT_FALSE(pack::CompileVisualSource("materialset\nbigendian\n", "x.wtx", 1, out, &error));
}

TEST_F(VisFixture, SkeletonBindsASkinnedVisualOnceAndTakesEachPose) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  // The matrices are left unset on purpose of the comparisons below, which look at the addresses
  // of the arrays and not at their contents.
  mth::Matrix44 poses[3], inverse[3], pose2[3];
  // As a skeleton binds: the bone count, the ids in bone order, then 0.
  const u32 ids[5] = {3, 5, 10, 20, 0};
  // Without a skin nothing is bound.
  vis->BindSkeleton(3, poses, inverse, ids);
  EXPECT_EQ(vis->SceneObject()->GetSkinningInstance(), nullptr);
  auto* skin = new RX3_SkinModifier;
  const u32 skinBones[3] = {20, 10, 3};  // bone 3 is no bone: the leading count is not searched
  ASSERT_TRUE(skin->SetBones(skinBones, 3));
  static_cast<RX3_geometric*>(vis->Visual())->AddModifier(skin);
  // A skin of an old record keeps out of it.
  skin->skinFlags = VisModifier::kSkinLegacyFlag;
  vis->BindSkeleton(3, poses, inverse, ids);
  EXPECT_EQ(vis->SceneObject()->GetSkinningInstance(), nullptr);
  skin->skinFlags = 2;
  vis->BindSkeleton(3, poses, inverse, ids);
  RX3_SkinningInstance* instance = vis->SceneObject()->GetSkinningInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->boneCount, 3u);
  // The instance refers to the caller's arrays instead of copying them, so whoever binds a
  // skeleton must keep them alive for as long as the instance uses them.
  EXPECT_EQ(instance->firstMatrices, poses);
  EXPECT_EQ(instance->secondMatrices, inverse);
  ASSERT_NE(instance->boneRemap, nullptr);
  EXPECT_EQ(instance->boneRemap[0], 2u);  // id 20, the last bone
  EXPECT_EQ(instance->boneRemap[1], 1u);  // id 10
  EXPECT_EQ(instance->boneRemap[2], RX3_SkinningInstance::kNoBone);
  // A second binding changes nothing.
  vis->BindSkeleton(3, pose2, inverse, ids);
  EXPECT_EQ(instance->firstMatrices, poses);
  mth::Matrix44 matrix;
  matrix.SetIdentity();
  matrix.SetRow(3, {1.0f, 2.0f, 3.0f}, 1.0f);
  const mth::Vector3 point = {4.0f, 5.0f, 6.0f};
  // A null pose array leaves the matrices bound earlier in place, while the matrix and the offset
  // are still taken over. Passing an array, as further down, switches to it.
  vis->SetSkeletonPose(&matrix, &point, nullptr);
  EXPECT_EQ(instance->firstMatrices, poses);
  EXPECT_EQ(instance->offset.y, 5.0f);
  EXPECT_EQ(instance->matrix.GetRow(3).z, 3.0f);
  vis->SetSkeletonPose(&matrix, &point, pose2);
  EXPECT_EQ(instance->firstMatrices, pose2);
}

TEST_F(VisFixture, SkinPaletteTakesAVertexIntoItsBoneThenPosesIt) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  auto* skin = new RX3_SkinModifier;
  const u32 skinBones[2] = {10, 20};
  ASSERT_TRUE(skin->SetBones(skinBones, 2));
  skin->skinFlags = 2;
  static_cast<RX3_geometric*>(vis->Visual())->AddModifier(skin);
  // Bone 20 (the last) rests at (0, 5, 0) and is turned a quarter about z and moved to (3, 0, 0).
  mth::Matrix44 bind[2], inverse[2], pose[2];
  bind[0].SetIdentity();
  bind[1].SetIdentity();
  bind[1].SetRow(3, {0.0f, 5.0f, 0.0f}, 1.0f);
  // The palette needs the inverse of the rest transform: it takes a vertex from the mesh into the
  // space of its bone before the pose places it.
  for (u32 i = 0; i < 2; ++i) inverse[i].InvertAffine(bind[i]);
  pose[0].SetIdentity();
  pose[1].FromAxisAngle({0.0f, 0.0f, 1.0f}, 1.5707964f);
  pose[1].SetRow(3, {3.0f, 0.0f, 0.0f}, 1.0f);
  const u32 ids[4] = {2, 10, 20, 0};
  vis->BindSkeleton(2, pose, inverse, ids);
  RX3_SkinningInstance* instance = vis->SceneObject()->GetSkinningInstance();
  ASSERT_NE(instance, nullptr);
  // Twelve floats for each bone: three rows of four, with the constant last row of an affine
  // matrix left out.
  f32 palette[2 * 12];
  RX3_ComputeSkinPalette(palette, 2, instance);
  // A vertex one unit above the bone's rest point.
  const mth::Vector3 vertex = {0.0f, 6.0f, 0.0f};
  mth::Matrix44 skinning;
  // The order matters. The inverse takes (0, 6, 0) to (0, 1, 0) in the bone's space, the quarter
  // turn makes that (-1, 0, 0), and the move by 3 along x ends at (2, 0, 0).
  skinning.Compose(inverse[1], pose[1]);
  const mth::Vector3 expected = mth::TransformPoint(vertex, skinning);
  const f32* rows = palette + 12;  // three float4 rows: the columns of the affine matrix
  const f32 p[4] = {vertex.x, vertex.y, vertex.z, 1.0f};
  f32 got[3];
  // Each coordinate is the dot product of one row with (x, y, z, 1), so the fourth float of a row
  // acts as the translation. This repeats by hand what a reader of the palette has to do.
  for (int r = 0; r < 3; ++r) got[r] = rows[4 * r] * p[0] + rows[4 * r + 1] * p[1] + rows[4 * r + 2] * p[2] + rows[4 * r + 3];
  EXPECT_NEAR(got[0], expected.x, 1e-5f);
  EXPECT_NEAR(got[1], expected.y, 1e-5f);
  EXPECT_NEAR(got[2], expected.z, 1e-5f);
  EXPECT_NEAR(expected.x, 2.0f, 1e-5f);  // turned: one unit along -x from (3, 0, 0)
  EXPECT_NEAR(expected.y, 0.0f, 1e-5f);
}

// --- The script library ----------------------------------------------------------------------

namespace {

// A material that keeps the last float write it was given.
class VisLibMaterial : public RX3_Material {
 public:
  // The custom bits serve as a label, by which a test recognises a material inside a set.
  explicit VisLibMaterial(u32 bits = 0) : RX3_Material("RX3_material_VisLib") { m_CustomBits = bits; }
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  u32 ComputeFlags() override { return 0; }
  u32 SetFloat(u32 id, f32 v) override {
    lastId = id;
    // The bits are kept unchanged because some parameters carry an integer in a float; comparing
    // them as floats would lose the exact pattern.
    std::memcpy(&lastBits, &v, 4);
    ++writes;
    return 0;
  }
  RX3_Material* Clone(u32 addReferences) const override {
    // The clone keeps its label but starts with its write records at zero, and CopyKindFields
    // copies none over.
    return FinishClone(new VisLibMaterial(m_CustomBits), *this, addReferences);
  }
  void CopyKindFields(const RX3_Material&) override {}
  u32 lastId = 0, lastBits = 0, writes = 0;
};

// Labels the materials in sequence: two materials from 20 on carry 20 and 21. The caller gets the
// set and has to release it or hand it to a multi-material.
RX3_MaterialSet* VisLibSet(u32 materials, u32 firstBits = 0) {
  auto* set = new RX3_MaterialSet();
  set->SetMaterialCount(materials);
  for (u32 i = 0; i < materials; ++i) set->SetMaterial(i, new VisLibMaterial(firstBits + i));
  return set;
}

// The cast is unchecked, so this is for sets filled by VisLibSet and for indexes inside them.
VisLibMaterial* VisLibAt(RX3_MaterialSet* set, u32 i) { return static_cast<VisLibMaterial*>(set->GetMaterial(i)); }

// The visual fixture with the renderer running and the script libraries registered the way
// the program registers them: through the engine-type table.
class VisLibFixture : public scripttest::ScriptAdapterTest<VisFixture> {
 protected:
  // The device and the renderer come up before the base set-up, which then makes the fixture's
  // visibility manager the current one. The prototype factory is entered in the type table before
  // the libraries are registered through that table.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    RX3_Renderer::CreateSharedData();
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    ScriptAdapterTest::SetUp();
    EngineTypeTable::SetPrototypeFactory(VisModifier::kType, &VisModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
  }
  void TearDown() override {
    // The base goes first, so modifiers are destroyed while the renderer and the device still
    // exist.
    ScriptAdapterTest::TearDown();
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
  }
  // Runs one frame, which carries out the queued commands. Tests call it between a queued write
  // and the check of its effect.
  void Run() { RX3_Renderer::Get()->RunFrame(0, 0); }
  static void Push32(u32 v) { ScriptStack::Push(&v, 4); }
  static void PushF(f32 v) { ScriptStack::Push(&v, 4); }
  // Evaluates function number through its stack adapter with me as the current modifier;
  // answers what the adapter returned relative to the node (8: the next node, 0: none).
  Keel::uptr Call(u32 number, Modifier* me) { return CallAdapter(number, VisModifier::kType, me); }
  // Arguments and results share one stack, so values come off in the reverse order of pushing. A
  // vector is a single 12-byte entry and not three floats.
  u32 Pop32() { return ScriptStack::Read<u32>(ScriptStack::Pop(4)); }
  f32 PopF() { return ScriptStack::Read<f32>(ScriptStack::Pop(4)); }
  mth::Vector3 PopVec() { return ScriptStack::Read<mth::Vector3>(ScriptStack::Pop(12)); }

  int m_Window = 0;
};

}  // namespace

TEST_F(VisLibFixture, RegistersKeywordsAndSixtyFourPairsAtStartUp) {
  // The upper half of the id runs from 0x07D1 to 0x07DC while the lower half stays 0xFFFF. Entry
  // 3, which would be 0x07D4FFFF, is left out of the check.
  for (u32 n = 0; n <= 11; ++n) {
    const ScriptFunctionRecord* record = ScriptRegistry::Find(0x07D1FFFFu + n * 0x10000u);
    if (n == 3) continue;
    ASSERT_NE(record, nullptr) << n;
    EXPECT_EQ(record->kind, kScriptKindField) << n;
    EXPECT_STREQ(record->name, "SCR_eval_KEYWORD_field");
  }
  u32 count = 0;
  const ScriptFunctionRecord* functions = VisLibraryFunctions(&count);
  ASSERT_EQ(count, 64u);
  for (u32 i = 0; i < count; ++i) {
    // An id is the function number in the upper half and the modifier type in the lower. Number 1
    // of type 3 is therefore (1 << 16) + 3, as looked up below.
    EXPECT_EQ(functions[i].id & 0xFFFFu, VisModifier::kType);
    const ScriptFunctionRecord* record = ScriptRegistry::Find(functions[i].id);
    ASSERT_NE(record, nullptr) << functions[i].name;
    EXPECT_EQ(record->kind, kScriptKindFunction);
    EXPECT_NE(record->native, nullptr);
  }
  EXPECT_STREQ(ScriptRegistry::Find((1u << 16) + 3)->name, "VIS_DrawMaskSet");
  EXPECT_STREQ(ScriptRegistry::Find((700u << 16) + 3)->name, "VIS_SkinningBufferGet");
}

TEST_F(VisLibFixture, WithoutCurrentModifierGettersAnswerZeroAndInertFamiliesEndTheRun) {
  // This word stays at the bottom of the stack through the next calls. A count of 1 afterwards
  // shows that a function neither took it nor left something extra behind.
  Push32(0xFFFFu);
  EXPECT_EQ(Call(2, nullptr), 8u);  // VIS_DrawMaskGet
  EXPECT_EQ(Pop32(), 0u);
  EXPECT_EQ(ScriptStack::Count(), 1u);
  EXPECT_EQ(Call(34, nullptr), 8u);  // VIS_BVCenterGet
  const mth::Vector3 centre = PopVec();
  EXPECT_EQ(centre.x, 0.0f);
  EXPECT_EQ(centre.z, 0.0f);
  // PAINT_AddItem, BRUSH_Reset: the stack stays, the evaluation ends.
  for (u32 number : {201u, 210u}) {
    EXPECT_EQ(Call(number, nullptr), 0u) << number;
    EXPECT_EQ(ScriptStack::Count(), 1u) << number;
  }
  EXPECT_EQ(PAINT_AddItem(), 0);
  EXPECT_EQ(PAINT_GetClosestItem(), 0);
  EXPECT_EQ(BRUSH_AddItem(), 0);
  Pop32();
  // VIS_GetOcclusionVisibility answers 1; VIS_SkinningBufferGet pops three, pushes nothing.
  Push32(9);
  EXPECT_EQ(Call(602, nullptr), 8u);
  EXPECT_EQ(Pop32(), 1u);
  Push32(1), Push32(2), Push32(3);
  EXPECT_EQ(Call(700, nullptr), 8u);
  EXPECT_EQ(ScriptStack::Count(), 0u);
}

TEST_F(VisLibFixture, DrawOrderAndDrawMaskAreQueuedExtraIsWrittenAtOnce) {
  VisModifier* vis = DrawnVisual();
  ASSERT_NE(vis, nullptr);
  VisSceneObject* so = vis->SceneObject();
  // Orders beyond the range end at 7 from both sides: -1 and 8 give the same result, while 5
  // passes unchanged.
  for (auto [order, expected] : {std::pair<s32, u32>{-1, 7}, {5, 5}, {8, 7}}) {
    Push32(static_cast<u32>(order));
    EXPECT_EQ(Call(29, vis), 8u);  // VIS_ZListOrderSet
    Run();
    EXPECT_EQ(so->GetDrawOrder(), expected) << order;
  }
  const u32 before = so->GetRenderMask();
  const u32 bit = 0x00010000u;
  // With the same bit in both arguments clearing wins, so the bit is off once the command has run,
  // whatever it was before.
  Push32(bit), Push32(bit);
  EXPECT_EQ(Call(1, vis), 8u);  // VIS_DrawMaskSet: set and clear the same bit
  EXPECT_EQ(Call(2, vis), 8u);
  EXPECT_EQ(Pop32(), before) << "the old mask until the command runs";
  Run();
  EXPECT_EQ(so->GetRenderMask() & bit, 0u);

  PushF(1.0f), PushF(2.0f), PushF(3.0f);
  EXPECT_EQ(Call(43, vis), 8u);  // VIS_InstanceExtraSet
  // Checked without running a frame in between, which shows that this write does not go through
  // the command queue.
  EXPECT_EQ(so->GetInstanceExtra().y, 2.0f);
  EXPECT_EQ(Call(46, vis), 8u);
  EXPECT_EQ(PopF(), 3.0f);

  // The visual is not known to the loading interface: the null key.
  EXPECT_EQ(VIS_GeoGetKey(vis), 0u);
  mth::Vector3 a{}, b{};
  EXPECT_EQ(VIS_BVView3Dto2DRect(vis, 4, &a, &b), 0);
  EXPECT_EQ(VIS_BVView3Dto2DRect(vis, -1, &a, &b), 0);
}

TEST_F(VisLibFixture, RatioAndDistanceInViewport) {
  GameObject* owner = nullptr;
  VisModifier* vis = DrawnVisual(&owner);
  ASSERT_NE(vis, nullptr);
  mth::Vector3 lo{}, hi{};
  VIS_BVMinGet(vis, &lo);
  VIS_BVMaxGet(vis, &hi);
  // The unit box has a diagonal of about 1.73, the length from which both the ratio and the
  // distance below are worked out.
  const f32 diagonal = mth::Length(hi - lo);
  ASSERT_GT(diagonal, 0.0f);
  const mth::Vector3 origin = owner->GetWorldTransform()->position;
  WorldManager& manager = WorldManager::Get();
  // Puts the eye of a view at a point without turning it and sets its field of view, the two
  // inputs the expected values depend on.
  auto place = [&](u32 view, const mth::Vector3& eye, f32 fov) {
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, eye, 1.0f);
    manager.GetView(view)->camera.SetMatrix(m);
    manager.GetView(view)->fieldOfView = fov;
  };
  const u32 noDistance = 0x7F7FFFF8u;
  struct Case {
    s32 index;
    u32 view;
    f32 away, fov;
  };
  // Index 12 is view 2; the eye on the origin and a zero field of view fill the view.
  for (const Case& c : {Case{12, 2, 10.0f, 1.0f}, Case{1, 1, 40.0f, 0.5f}, Case{0, 0, 0.0f, 1.0f},
                        Case{3, 3, 10.0f, 0.0f}, Case{0, 0, 0.5f, 1.0f}}) {
    place(c.view, origin + mth::Vector3{0, 0, c.away}, c.fov);
    u8 ratio = 0;
    f32 distance = 0;
    ASSERT_TRUE(manager.BoxInViewport(c.index, vis, nullptr, &ratio, &distance)) << c.index;
    const f32 t = std::tan(c.fov * 0.5f);
    // For 10 units away and a field of view of 1 this is 255 * 1.73 / 10 / 0.546, about 81. At
    // zero distance or zero angle the division has no result, so the full 255 is expected.
    const f32 scaled = c.away == 0.0f || t == 0.0f ? 255.0f : std::min(255.0f, 255.0f * diagonal / c.away / t);
    // The smallest ratio for a box that can be measured is 1, which keeps 0 free for the refused
    // calls tested further down.
    const u32 expected = std::clamp<u32>(static_cast<u32>(std::lround(scaled)), 1u, 255u);
    EXPECT_EQ(ratio, expected) << c.index << " " << c.away;
    // The distance is reduced by the diagonal, floored at zero and scaled by the field of view:
    // (40 - 1.73) * 0.5 is about 19.1, while an eye 0.5 away is nearer than the diagonal and gives
    // 0.
    EXPECT_FLOAT_EQ(distance, std::max(0.0f, c.away - diagonal) * c.fov) << c.index;
    EXPECT_EQ(static_cast<u32>(VIS_RatioInViewportGet(vis, c.index)), expected);
  }
  // The owner's scale stretches the diagonal.
  mth::Matrix44 scale;
  scale.SetIdentity();
  scale.SetRow(0, {2, 0, 0}, 0.0f);
  scale.SetRow(1, {0, 2, 0}, 0.0f);
  scale.SetRow(2, {0, 0, 2}, 0.0f);
  owner->SetGlobalScale(scale, true, true);
  place(2, owner->GetWorldTransform()->position + mth::Vector3{0, 0, 10.0f}, 1.0f);
  u8 ratio = 9;
  f32 distance = 0;
  ASSERT_TRUE(manager.BoxInViewport(2, vis, nullptr, &ratio, &distance));
  // A scale of 2 doubles the diagonal to about 3.46, so about 6.54 of the 10 units remain.
  EXPECT_FLOAT_EQ(distance, 10.0f - 2.0f * diagonal);
  EXPECT_FALSE(manager.BoxInViewport(-1, vis, nullptr, &ratio, &distance));
  EXPECT_EQ(ratio, 0);
  EXPECT_EQ(std::bit_cast<u32>(distance), noDistance);
  EXPECT_EQ(std::bit_cast<u32>(VIS_DistanceInViewportGet(vis, -1)), noDistance);
  VisModifier bare;  // no visual: no bounding volume
  EXPECT_FALSE(manager.BoxInViewport(0, &bare, nullptr, &ratio, &distance));
  EXPECT_EQ(std::bit_cast<u32>(distance), noDistance);
}

TEST_F(VisLibFixture, MaterialSetQueriesAndCommands) {
  EXPECT_EQ(MATANIM_GetFloat(nullptr, 0, 7), -1.0f);
  EXPECT_EQ(MATANIM_GetInt(nullptr, 0, 7), -1);
  // Through the adapter: three 4-byte arguments, the float result.
  Push32(0), Push32(0), Push32(7);
  EXPECT_EQ(Call(179, nullptr), 8u);
  EXPECT_EQ(PopF(), -1.0f);

  RX3_MultiMaterial multi;
  ASSERT_TRUE(multi.SetCount(2, false));
  RX3_MaterialSet* a = VisLibSet(2);
  RX3_MaterialSet* b = VisLibSet(3);
  multi.SetSet(0, a);
  multi.SetSet(1, b);
  // A sound type other than zero in the second set tells a real answer from the 0 given for an
  // index past the end.
  b->m_SoundTypeId = 0x44;
  EXPECT_EQ(MAT_SubCountGet(&multi), 2);
  EXPECT_EQ(MAT_SoundTypeIdGet(&multi, 1), 0x44);
  EXPECT_EQ(MAT_SoundTypeIdGet(&multi, 2), 0);
  EXPECT_EQ(MATANIM_TestType(a, 1, "RX3_material_VisLib"), 1);
  // The name has to match in full: one letter short is refused, and so is a material index past
  // the end of the set.
  EXPECT_EQ(MATANIM_TestType(a, 1, "RX3_material_VisLi"), 0);
  EXPECT_EQ(MATANIM_TestType(a, 2, "RX3_material_VisLib"), 0);
  EXPECT_EQ(MATANIM_CreateGlobalAnim(0x00999999, 0), nullptr);

  // Outlines over [A, 0, B]: two writes, each on the last material of its set; count 0 none.
  const u64 entries[3] = {Keel::ToRef32(a), 0, Keel::ToRef32(b)};
  const auto* list = reinterpret_cast<const VisSetList*>(entries);
  MATANIM_OutlinesSetFloat(list, 0, 7, 1.0f);
  MATANIM_OutlinesSetFloat(list, -2, 7, 1.0f);
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 0);
  MATANIM_OutlinesSetFloat(list, 3, 7, 2.5f);
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 2);
  MAT_ActivateMaterialMask(a, 0, 0x00F0);
  Run();
  EXPECT_EQ(VisLibAt(a, 1)->writes, 1u);
  // Set B has three materials, so its last one has index 2; the sum in the next check shows that
  // the other two were not written.
  EXPECT_EQ(VisLibAt(b, 2)->writes, 1u);
  EXPECT_EQ(VisLibAt(b, 0)->writes + VisLibAt(b, 1)->writes, 0u);
  EXPECT_EQ(VisLibAt(a, 0)->lastId, 0x01000001u);
  // The mask travels through SetFloat as raw bits, so it is compared with the stored bit pattern
  // and not with a float value.
  EXPECT_EQ(VisLibAt(a, 0)->lastBits, 0x00F0u);
  // A null set queues nothing.
  MATANIM_SetFloat(nullptr, 0, 7, 1.0f);
  MATANIM_MergeMatTo(nullptr, 1, -1);
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 0);
}

TEST_F(VisLibFixture, CustomBitsContinueIntoSubSets) {
  RX3_MaterialSet* top = VisLibSet(2, 10);  // bits 10, 11
  auto* levels = new RX3_MultiMaterial();  // levels are held by 32-bit reference
  ASSERT_TRUE(levels->SetCount(1, false));
  RX3_MaterialSet* sub = VisLibSet(2, 20);  // bits 20, 21
  levels->SetSet(0, sub);
  top->GetMaterial(1)->SetLevels(levels);
  // Counts the set's own two materials and the two of the sub-set hanging from material 1. Numbers
  // 0 and 1 are the set's own and 2 and 3 continue in the sub-set.
  EXPECT_EQ(VisLevelCount(top), 4u);
  const u32 expected[] = {10, 11, 20, 21};
  for (u32 n = 0; n < 4; ++n) EXPECT_EQ(VisLevelMaterial(top, n)->m_CustomBits, expected[n]) << n;
  EXPECT_EQ(VisLevelMaterial(top, 4), nullptr);
  EXPECT_EQ(MATANIM_CustomBitsGetInst(top, 1), 11);
  // This query looks at the set's own materials and does not go on into the levels, so index 2
  // answers 0 although VisLevelMaterial finds a material there.
  EXPECT_EQ(MATANIM_CustomBitsGetInst(top, 2), 0);
  // Detached first, so the material no longer refers to the levels when they are deleted.
  top->GetMaterial(1)->SetLevels(nullptr);
  delete levels;  // releases its set
  RX3_MaterialSet::Release(top);
}

TEST_F(VisLibFixture, GlobalAnimationAndMergeFindTheLoadedMultiMaterial) {
  constexpr u32 kSourceKey = 0x00400077;
  auto* source = new RX3_MultiMaterial();
  ASSERT_TRUE(source->SetCount(2, false));
  source->SetSet(0, VisLibSet(1));
  source->SetSet(1, VisLibSet(2));
  loader.answers[kSourceKey] = source;
  // An index past the two sets and an unknown key both answer null, and neither may leave a
  // command in the queue.
  EXPECT_EQ(MATANIM_CreateGlobalAnim(kSourceKey, 2), nullptr);
  EXPECT_EQ(MATANIM_CreateGlobalAnim(kSourceKey + 1, 0), nullptr);
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 0);
  EXPECT_EQ(MATANIM_CreateGlobalAnim(kSourceKey, 1), source->GetSet(1));
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 1);
  RX3_MaterialSet* target = VisLibSet(1);
  // The -1 asks for every set of the source: the target's own material plus 1 and 2 from the
  // source make 4. The merge happens when the frame runs.
  MATANIM_MergeMatTo(target, kSourceKey, -1);
  Run();
  EXPECT_EQ(target->GetMaterialCount(), 4u) << "every set of the source is merged";
  RX3_MaterialSet::Release(target);
  // The answer is taken back before the object is deleted, so the loader cannot hand out a dead
  // pointer.
  loader.answers.erase(kSourceKey);
  delete source;  // releases its sets
}

TEST_F(VisLibFixture, ElementSetQueriesUseTheCurrentVisual) {
  VisModifier* vis = DrawnVisual();
  ASSERT_NE(vis, nullptr);
  RX3_MultiMaterial* multi = vis->GetMultiMaterial(0);
  ASSERT_NE(multi, nullptr);
  // Four sets give the element's material 2 a set of its own, so index 2 alone counts as used.
  ASSERT_TRUE(multi->SetCount(4, true));
  // The box mesh's one element uses set 2.
  for (s64 index : {0, 1, 2, 3}) {
    Push32(static_cast<u32>(index));
    EXPECT_EQ(Call(183, vis), 8u);  // MATANIM_MatAnimSubIsValidGet
    EXPECT_EQ(Pop32(), index == 2 ? 1u : 0u) << index;
  }
  EXPECT_EQ(MATANIM_MatAnimSubIsValidGet(nullptr, 2), 0);
  EXPECT_EQ(VIS_MaterialGet(vis), multi);
  EXPECT_EQ(MATANIM_NbrLevelGet(vis, 1), static_cast<s64>(VisLevelCount(multi->GetSet(1))));
  EXPECT_EQ(MATANIM_NbrLevelGet(vis, 999), 0);
  // Element indexes past the sets are clamped to the last one.
  ASSERT_TRUE(multi->SetCount(2, true));
  // With two sets left, the element's material 2 is brought down to the last index, 1, which
  // therefore counts as used.
  EXPECT_EQ(MATANIM_MatAnimSubIsValidGet(vis, 1), 1);
}

// A visual loaded in place by its object is found by its key (a lightmap layer names the visual
// it lights); a second visual of the same file leaves the key to the first, and the first's
// destruction gives its use back.
TEST_F(VisFixture, AVisualLoadedInPlaceIsFoundByItsKey) {
  ProvideVisualAndMaterial();
  VisFile file(40);
  file.Head(0, kVisVisualKey, kVisMaterialKey).Middle().Tail(-1, 0).Extensions({});
  files.files[kVisFileKey] = file.Bytes();
  // The prototype makes the new modifiers through RequestLoad. It holds no file data itself and is
  // not handed to the fixture.
  VisModifier prototype;
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_TRUE(prototype.RequestLoad(MakeObject(), kVisFileKey, &first, nullptr));
  m_Modifiers.emplace_back(static_cast<Modifier*>(first));
  EXPECT_EQ(loader.ObjectOf(kVisFileKey), first);
  ASSERT_TRUE(prototype.RequestLoad(MakeObject(), kVisFileKey, &second, nullptr));
  m_Modifiers.emplace_back(static_cast<Modifier*>(second));
  EXPECT_NE(second, first);
  EXPECT_EQ(loader.ObjectOf(kVisFileKey), first);
  // The second visual has no use count under the loader, since the key was already taken when it
  // was loaded.
  EXPECT_EQ(loader.uses.count(second), 0u);
  static_cast<VisModifier*>(first)->Destroy(0);
  EXPECT_EQ(loader.uses.count(first), 0u);
  // A file that cannot be read registers nothing.
  files.files[kVisFileKey + 1] = {};
  void* none = nullptr;
  EXPECT_FALSE(prototype.RequestLoad(MakeObject(), kVisFileKey + 1, &none, nullptr));
  EXPECT_EQ(loader.ObjectOf(kVisFileKey + 1), nullptr);
}
