// Collision maps with their physics side: maps written by the pack tool's modifier kind,
// geometries by its geometric kind (tagged triangles) and game materials by its library
// writer, in both byte orders; the map's ray cast, bounds and material map, the COB_
// functions and their registration.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/scriptregistry.h"
#include "engine/types/physics/cob/coblibrary.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/objectfilter.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "engine/world/shapeset.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "tools/pack/physicssource.h"
#include "tools/pack/visualsource.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kMapKey = 0x500;
constexpr u32 kGeometryKey = 0x501;
constexpr u32 kMaterialsKey = 0x502;
constexpr u32 kSecondKey = 0x503;

// Runs each request's loader at once and counts one use of what it made.
class CobLoading final : public UseCountingPreloader<> {
 public:
  // The loader runs inside the call, so the object is ready when Request returns and no test has
  // to wait. The output is written even when loading fails, as the reference of a null pointer.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 argument, u32) override {
    loa::RequestSlot slot{key, argument, output, loader};
    void* object = loader ? loader(&slot) : nullptr;
    if (object) ++uses[object];
    if (output) *output = Keel::ToRef32(object);
    return 0;
  }
};

// The defaults describe the ground with both its libraries, map type 0 and no crossable bits. A
// test changes only the words it is about; geometry 0 gives a map without geometry.
struct MapDescription {
  u32 geometry = kGeometryKey;
  u32 materials = kMaterialsKey;
  u32 second = kSecondKey;
  u32 type = 0;
  u32 crossable = 0;
};

// Installs the process-wide interfaces a map load goes through and undoes them afterwards. Tests
// write the ground's files, make an applied object, attach a map with Map and cast at it; maps and
// worlds are recorded so that TearDown can take them apart.
class CobMaps : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loading);
    InstallCobResourceLoaders();
    // Null names the default filter, which lives in the world manager; conditions left in it would
    // reject maps in casts that pass no filter.
    WorldManager::Get().ClearFilter(nullptr);
  }
  void TearDown() override {
    // The maps go first, while the loaders and both interfaces are still installed for whatever
    // they release. Each is taken off its owner before it is destroyed, so no object keeps a dead
    // modifier.
    for (size_t i = 0; i < maps.size(); ++i) {
      owners[i]->RemoveModifier(maps[i]);
      maps[i]->Destroy(1);
    }
    WorldManager& manager = WorldManager::Get();
    manager.ClearFilter(nullptr);
    // The objects outlive the worlds here, so their pointers are cleared before the worlds are
    // deleted.
    for (GameObject* o : owners) o->world = nullptr;
    for (World* w : worlds) {
      // Walking down from the end keeps the entries still to be visited in place when one is
      // removed.
      for (u32 i = manager.worlds.Count(); i-- > 0;)
        if (manager.worlds[i] == w) manager.worlds.RemoveOrdered(i);
      delete w;
    }
    CobModifier::SetResourceLoaders({});
    WorldObjectsFixture::TearDown();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }

  // The ground: a 40 x 40 x 1 box whose triangles carry tags 7 and 12, and the two
  // libraries those tags name.
  void WriteGround(bool big, u16 tag = 7) {
    // The box takes half extents. The first library holds only id 7 and the second only id 12, so
    // any other first tag gives triangles without a record in the first library.
    std::vector<pack::PackFile> out;
    std::string error;
    const std::string source = "geometric\n" + std::string(big ? "bigendian\n" : "") + "box 20 20 0.5\ntag " +
                               std::to_string(tag) + " 12\n";
    ASSERT_TRUE(pack::CompileVisualSource(source, "ground.wtx", kGeometryKey, out, &error)) << error;
    files.files[kGeometryKey] = out[0].data;
    files.files[kMaterialsKey] =
        pack::WriteGmatFile({{7, 0.9f, 0.2f, 4, 70, 71, 0x8, 0.7f, 0.1f, 0x33, "ground"}}, 2, big);
    // The two libraries differ in each value the tests read back: sound 5 here against 4 above,
    // parameters 80 and 81 against 70 and 71, crossable mask 0 against 0x8. A getter reading the
    // wrong library is therefore noticed.
    files.files[kSecondKey] = pack::WriteGmatFile({{12, 1.0f, 0.0f, 5, 80, 81, 0, 0.5f, 0.0f, 0, "echo"}}, 2, big);
  }
  // A map of the description read for the object by its loader, resolved.
  CobModifier* Map(GameObject* object, const MapDescription& d, bool big = false) {
    char text[512];
    std::snprintf(text, sizeof(text),
                  "modifier\n%stag COB\ntype 20\nid 1\nflags 3\nversion 27\ngeometry 0x%X\nmaterials 0x%X\n"
                  "secondmaterials 0x%X\nmaptype %u\ncrossable 0x%X\n",
                  big ? "bigendian\n" : "", d.geometry, d.materials, d.second, d.type, d.crossable);
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(text, "map.wtx", kMapKey, out, &error)) << error;
    if (out.empty()) return nullptr;
    files.files[kMapKey] = out[0].data;
    // The slot's argument carries the reference of the object the map is read for.
    loa::RequestSlot slot = {kMapKey, Keel::ToRef32(object), nullptr, &LoadCobObject};
    auto* map = static_cast<CobModifier*>(LoadCobObject(&slot));
    EXPECT_NE(map, nullptr);
    if (!map) return nullptr;
    // The map is attached and recorded before it is resolved, so resolving sees its owner. A test
    // that needs the owner in a world must set the object's world before calling Map.
    EXPECT_TRUE(object->InsertModifier(map));
    maps.push_back(map);
    owners.push_back(object);
    map->PostLoadResolve();
    return map;
  }
  // Sets the flag without which a ray never hits the object's maps.
  GameObject* Applied(const mth::Vector3& position) {
    GameObject* o = MakeObject(position);
    o->controlFlags |= GameObject::kCtlApplyState;
    return o;
  }
  RayQuery Query() {
    RayQuery q;
    WorldManager::Get().InitRayQuery(&q, 0, &m_Down, true);
    // No tag used here is -1, so a material id read after a hit must have been written by the
    // cast.
    q.materialId = -1;
    return q;
  }
  // The default origin is above the ground for an object at x 10: it lies at (3, 1, 5) in the
  // map's own space, where the box reaches 20 to each side.
  bool Cast(GameObject* o, RayQuery& q, ObjectFilter* filter = nullptr, mth::Vector3 origin = {13, 1, 5}) {
    return ShapeSet::RayCast(o, origin, mth::Normalize(m_Down), &q, filter);
  }

  FakeBigFiles files;
  CobLoading loading;
  // maps and owners run in step: owners[i] carries maps[i], which TearDown relies on.
  std::vector<CobModifier*> maps;
  std::vector<GameObject*> owners;
  std::vector<World*> worlds;
  // The length matters as well as the direction: from z 5 a ray of 10 reaches z -5, past the whole
  // box.
  mth::Vector3 m_Down = {0, 0, -10};
};

TEST_F(CobMaps, ARayHitFillsTheQueryWithTheTrianglesMaterials) {
  // Each round loads the same ground in the other byte order and expects the same values, so a
  // field swapped wrongly fails one round only.
  for (bool big : {false, true}) {
    WriteGround(big);
    GameObject* o = Applied({10, 0, 0});
    CobModifier* map = Map(o, {}, big);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->Geometry(), nullptr) << big;

    RayQuery q = Query();
    ASSERT_TRUE(Cast(o, q)) << big;
    EXPECT_EQ(q.hitModifier.Get(), map);
    EXPECT_NEAR(q.position.z, 0.5f, 1e-5f);
    EXPECT_NEAR(q.position.x, 13.0f, 1e-5f);
    EXPECT_NEAR(q.normal.z, 1.0f, 1e-5f);
    // The ray starts at z 5 and the top face is at 0.5, hence 4.5.
    EXPECT_NEAR(q.length, 4.5f, 1e-5f);
    EXPECT_EQ(q.shape, -1);
    EXPECT_EQ(q.element, 0);
    EXPECT_EQ(q.triangle, 2);  // the top face's first triangle
    EXPECT_EQ(q.materialId, 7);
    const auto* record = static_cast<const GmatRecord*>(Keel::FromRef32(q.gameMaterial));
    const auto* second = static_cast<const GmatRecord*>(Keel::FromRef32(q.materialExtra));
    ASSERT_TRUE(record && second);
    EXPECT_EQ(record->parameter1, 70u);
    EXPECT_EQ(second->soundValue, 5u);
    EXPECT_EQ(q.cachedModifier.Get(), map);

    // The script getters read the hit's records word by word.
    const mth::Vector3 origin = {13, 1, 5};
    // The getters below take no ray; they answer for the latest script cast, so this one has to
    // hit first.
    ASSERT_EQ(RAY_CastObject(o, &origin, &m_Down, 0), map);
    // Kinds 0, 1 and 3 to 5 come from the first library's record, while kind 2 is the second
    // library's sound, 5 and not 4. Kind 6 is the first tag, and 7 to 9 are the second tag and its
    // record's parameters.
    const s64 expected[10] = {7, 0x33, 5, 70, 71, 0x8, 7, 12, 80, 81};
    for (s64 kind = 0; kind < 10; ++kind) EXPECT_EQ(RAY_GMat_Geti(kind), expected[kind]) << kind << big;
    EXPECT_NEAR(RAY_GMat_Getf(1), 0.7f, 1e-6f);

    // Off the map, and from below (the faces look outwards), nothing is hit and the query's
    // material words are as they were.
    q = Query();
    // Arbitrary nonzero marks, so that a miss that cleared or filled the words would show.
    q.gameMaterial = 0x1230;
    q.materialExtra = 0x4560;
    EXPECT_FALSE(Cast(o, q, nullptr, {40, 1, 5}));
    // This ray starts inside the box at z 0 and meets the bottom face from behind, which does not
    // count as a hit.
    EXPECT_FALSE(Cast(o, q, nullptr, {13, 1, 0}));
    EXPECT_EQ(q.gameMaterial, 0x1230u);
    EXPECT_EQ(q.materialExtra, 0x4560u);
    EXPECT_EQ(q.hitModifier.Get(), nullptr);

    // A map flagged 0x10000, or whose owner is not applied, is never hit.
    map->flags |= CobModifier::kNoRayCast;
    q = Query();
    EXPECT_FALSE(Cast(o, q));
    // The flag is taken back before the next condition is tried, so each miss has a single cause.
    map->flags &= ~CobModifier::kNoRayCast;
    o->controlFlags &= ~GameObject::kCtlApplyState;
    EXPECT_FALSE(Cast(o, q));
    o->controlFlags |= GameObject::kCtlApplyState;
  }
}

TEST_F(CobMaps, OnlyMapsOfTheCurrentRayCastTypeAreHit) {
  WriteGround(false);
  GameObject* plain = Applied({10, 0, 0});
  // Both objects stand at the same place with the same ground, so the map type alone decides which
  // cast hits.
  GameObject* typed = Applied({10, 0, 0});
  Map(plain, {});
  MapDescription three;
  three.type = 3;
  CobModifier* map3 = Map(typed, three);
  RayQuery q = Query();
  EXPECT_TRUE(Cast(plain, q));
  EXPECT_FALSE(Cast(typed, q));
  COB_RayCastTypeSet(0x10003);  // the low 16 bits
  EXPECT_EQ(WorldManager::Get().collisionRayCastType, 3);
  q = Query();
  EXPECT_FALSE(Cast(plain, q));
  EXPECT_TRUE(Cast(typed, q));
  EXPECT_EQ(COB_TypeGet(map3), 3);
  // The type is kept in the world manager and would outlast this test, hiding the type 0 maps of
  // the others.
  COB_RayCastTypeSet(0);
}

TEST_F(CobMaps, CrossableConditionsOfTheFilterSelectMaps) {
  WriteGround(false);
  GameObject* o = Applied({10, 0, 0});
  MapDescription d;
  // 0x5 shares no bit with 0x2 and shares bit 0x4 with 0x4, so the two masks below try each
  // condition both ways.
  d.crossable = 0x5;
  Map(o, d);
  struct Case {
    u32 kind, mask;
    bool hit;
  };
  const Case cases[] = {
      {CobModifier::kCrossableShares, 0x2, false},  // shares no bit: rejected
      {CobModifier::kCrossableShares, 0x4, true},
      {CobModifier::kCrossableFree, 0x4, false},    // shares a bit: rejected
      {CobModifier::kCrossableFree, 0x2, true},
      {0x30004, 0x0, true},                         // other conditions are not tested here
  };
  for (const Case& c : cases) {
    ObjectFilter filter = {};
    WorldManager::Get().AddFilterCondition(c.kind, c.mask, 0, 0, 0, &filter);
    RayQuery q = Query();
    EXPECT_EQ(Cast(o, q, &filter), c.hit) << std::hex << c.kind << " " << c.mask;
  }
  // The default filter stands in for none.
  WorldManager::Get().AddFilterCondition(CobModifier::kCrossableShares, 0x2, 0, 0, 0, nullptr);
  RayQuery q = Query();
  // The map's 0x5 shares nothing with 0x2, so a condition added to the default filter rejects it
  // even though the cast names no filter. TearDown clears that filter again.
  EXPECT_FALSE(Cast(o, q));
}

TEST_F(CobMaps, TheMaterialFilterTestsTheRecordOfEachTaggedTriangle) {
  // Tag 7 has a record in the map's library (sound value 4); tag 9 has none and passes.
  constexpr u32 kSurfaceTest = 0x10002;  // the surface word shares a bit of p1 and none of p2
  constexpr u32 kElementTest = 0x10003;
  struct Case {
    const char* what;
    u32 kind, include;
    bool hitsTag7;
  };
  // The record's sound value is 4: it shares a bit with 0x4 and none with 0x1, so only the third
  // case rejects tag 7.
  const Case cases[] = {
      {"no surface condition", 0, 0, true},
      {"the record's sound passes", kSurfaceTest, 0x4, true},
      {"the record's sound fails", kSurfaceTest, 0x1, false},
      {"element conditions only: every element passes", kElementTest, 0x1, true},
  };
  for (u16 tag : {u16{7}, u16{9}}) {
    WriteGround(false, tag);
    GameObject* o = Applied({10, 0, 0});
    ASSERT_NE(Map(o, {}), nullptr);
    for (const Case& c : cases) {
      ObjectFilter filter = {};
      if (c.kind) WorldManager::Get().AddFilterCondition(c.kind, c.include, 0, 0, 0, &filter);
      RayQuery q = Query();
      // For tag 9 the look-up finds no record, so a hit is expected in every case, including the
      // one that rejects tag 7.
      EXPECT_EQ(Cast(o, q, &filter), c.hitsTag7 || tag != 7) << c.what << ", tag " << tag;
    }
  }
}

TEST_F(CobMaps, BoundsAreTheGeometrysWidenedAndAMapWithoutGeometryHasNone) {
  WriteGround(false);
  GameObject* o = Applied({10, 0, 0});
  CobModifier* map = Map(o, {});
  mth::Vector3 box[4];
  ASSERT_TRUE(map->GetBounds(&box[0], &box[1], &box[2], &box[3]));
  // The box reaches 20 and the bounds add 0.001 on each side. The first pair is in the map's
  // space; the second is in the world's, moved by the object's x of 10: -20.001 becomes -10.001
  // and 20.001 becomes 30.001.
  EXPECT_NEAR(box[0].x, -20.001f, 1e-4f);
  EXPECT_NEAR(box[1].z, 0.501f, 1e-4f);
  EXPECT_NEAR(box[2].x, -10.001f, 1e-4f);
  EXPECT_NEAR(box[3].x, 30.001f, 1e-4f);
  // The object's bounds merge its modifiers' answers.
  mth::Vector3 merged[4];
  ASSERT_TRUE(o->GetModifierBounds(&merged[0], &merged[1], &merged[2], &merged[3]));
  // The map is the object's only modifier, so merging must return its bounds unchanged and the
  // comparison can be exact.
  EXPECT_EQ(merged[3].x, box[3].x);

  GameObject* bare = Applied({0, 0, 0});
  MapDescription none;
  none.geometry = 0;
  CobModifier* empty = Map(bare, none);
  EXPECT_EQ(empty->Geometry(), nullptr);
  EXPECT_EQ(empty->collisionMesh.Get(), nullptr);
  EXPECT_FALSE(empty->GetBounds(&box[0], &box[1], &box[2], &box[3]));
  RayQuery q = Query();
  EXPECT_FALSE(Cast(bare, q, nullptr, {0, 0, 5}));
  // The view is also built directly on a null geometry: it must come out with no elements and
  // refuse to give bounds.
  CobGeometryMesh view(nullptr);
  EXPECT_EQ(view.elementCount, 0u);
  mth::Bounds local;
  EXPECT_FALSE(view.GetLocalBounds(local));
}

TEST_F(CobMaps, TheMaterialMapAnswersTheMaterialUnderAPoint) {
  WorldManager& manager = WorldManager::Get();
  // 256 is the answer for no sector; the table's own indices, such as 9 below, are the triangle
  // tags.
  EXPECT_EQ(manager.FindSectorAtPosition({13, 1, 5}), 256u);  // no world
  // Tag 9 has a world in the sector table, while tag 0 under the same point must answer as if
  // nothing were there.
  for (u16 tag : {9, 0}) {
    WriteGround(false, tag);
    auto* world = new World;
    ASSERT_TRUE(world->CreateSectors());
    ASSERT_TRUE(manager.worlds.Append(world));
    worlds.push_back(world);
    manager.sectorTable[9] = world;
    GameObject* o = Applied({10, 0, 0});
    // Set before Map, because resolving a material map makes it the collision modifier of its
    // owner's world.
    o->world = world;
    MapDescription material;
    material.type = CobModifier::kMaterialMap;
    CobModifier* map = Map(o, material);
    EXPECT_EQ(map->proxy, nullptr);
    EXPECT_EQ(world->collisionModifier, map);
    // A second material map of the world does not take its place.
    GameObject* other = Applied({10, 0, 0});
    other->world = world;
    Map(other, material);
    EXPECT_EQ(world->collisionModifier, map);

    EXPECT_EQ(manager.FindSectorAtPosition({13, 1, 5}), tag == 9 ? 9u : 256u) << tag;
    EXPECT_EQ(manager.FindSectorAtPosition({45, 1, 5}), 256u) << tag;  // off the map
    // The look-up reads a map of another type than the current one, and must leave the ray-cast
    // type scripts have chosen as it was.
    EXPECT_EQ(manager.collisionRayCastType, 0);
    // The table and the world's modifier are cleared in each round so that neither points to a
    // world or map that TearDown is about to delete.
    manager.sectorTable[9] = nullptr;
    world->collisionModifier = nullptr;
  }
}

TEST_F(CobMaps, TypeZeroMapsBuildTheAdjacencyTheirViewCarries) {
  WriteGround(false);
  GameObject* o = Applied({10, 0, 0});
  CobModifier* map = Map(o, {});
  // Nothing has asked for proximity yet, so the adjacency must have been built while the map was
  // loaded and resolved.
  ASSERT_NE(map->Geometry()->GetAdjacency(), nullptr);
  CollisionMesh* mesh = map->collisionMesh.Get();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->elementCount, 1u);
  // A closed box: every edge of every triangle has a neighbour, the one the geometry names.
  const RX3_TriangleAdjacency& record = map->Geometry()->GetAdjacency()[0].records[2];
  // Triangle 2 again, the first of the top face, which is why its normal is expected to point up.
  const CollisionMeshNeighbour* entries = mesh->elements[0].Neighbours(2);
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(entries[k].element, 0u);
    EXPECT_EQ(entries[k].triangle, record.neighbours[k]);
  }
  EXPECT_NEAR(mesh->elements[0].normals[2].z, 1.0f, 1e-5f);
  // The mesh shares the geometry's point array and does not copy it, so it is usable only while
  // the geometry lives.
  EXPECT_EQ(mesh->vertices, map->Geometry()->GetPoints());
}

TEST_F(CobMaps, GeometryFunctionsReadTheMapAndIgnoreIndicesOutsideIt) {
  WriteGround(false);
  GameObject* o = Applied({10, 0, 0});
  MapDescription d;
  d.crossable = 0x3;
  CobModifier* map = Map(o, d);
  EXPECT_EQ(COB_GeomElemNbGet(map), 1);
  EXPECT_EQ(COB_GeomElemTriangleNbGet(map, 0), 12);
  EXPECT_EQ(COB_GeomVertexNbGet(map), 8);
  mth::Vector3 v = {5, 5, 5};
  // Index 7 is the last of the box's 8 corners, the highest that must still be answered.
  COB_GeomVertexGet(map, 7, &v);
  EXPECT_EQ(v.x, 20.0f);
  EXPECT_EQ(v.z, 0.5f);
  s32 i[3] = {-5, -5, -5};
  COB_GeomTriangleVertexIndexGet(map, 0, 2, &i[0], &i[1], &i[2]);
  mth::Vector3 a, b, c, ga, gb, gc;
  // The id 2 << 8 names triangle 2 of element 0, the same triangle whose indices were just read,
  // so the two functions check each other.
  COB_TriGetVertices(map, 2 << 8, &a, &b, &c);
  EXPECT_EQ(a.x, map->Geometry()->GetPoints()[i[0]].x);
  EXPECT_EQ(c.y, map->Geometry()->GetPoints()[i[2]].y);
  COB_TriGetGlobalVertices(map, 2 << 8, &ga, &gb, &gc);
  EXPECT_EQ(gb.x, b.x + 10.0f);

  // Outside the geometry: zeros, and nothing written.
  v = {5, 5, 5};
  // -5 is neither a valid index nor the -1 that marks an open edge, so any write would be seen.
  s32 untouched[3] = {-5, -5, -5};
  COB_GeomVertexGet(map, 8, &v);
  COB_GeomVertexGet(map, -1, &v);
  COB_GeomTriangleVertexIndexGet(map, 0, 12, &untouched[0], &untouched[1], &untouched[2]);
  COB_GeomTriangleVertexIndexGet(map, 1, 0, &untouched[0], &untouched[1], &untouched[2]);
  // Triangle 12 is one past the last. The next call's id of 1 means element 1, triangle 0, so it
  // fails on the element instead.
  COB_TriGetVertices(map, 12 << 8, &v, &v, &v);
  COB_TriGetVertices(map, 1, &v, &v, &v);
  EXPECT_EQ(COB_TriProximityGet(map, 12 << 8, &untouched[0], &untouched[1], &untouched[2]), 0);
  EXPECT_EQ(COB_GeomElemTriangleNbGet(map, 1), 0);
  EXPECT_EQ(COB_GeomElemTriangleNbGet(map, -1), 0);
  EXPECT_EQ(v.x, 5.0f);
  EXPECT_EQ(untouched[0], -5);
  EXPECT_EQ(untouched[2], -5);
  EXPECT_EQ(COB_GeomElemNbGet(nullptr), 0);

  // The map's words and its materials.
  EXPECT_EQ(COB_CrossableGet(map), 0x3);
  COB_CrossableSet(map, 0x10, 0x1);
  EXPECT_EQ(COB_CrossableGet(map), 0x12);
  const u32 flags = map->flags;
  COB_FlagsSet(map, CobModifier::kCarry, 0x2);
  EXPECT_EQ(map->flags, (flags | CobModifier::kCarry) & ~0x2u);
  EXPECT_EQ(COB_GMATGetCrossable(map, 7), 0x8);
  EXPECT_EQ(COB_GMATGetParam1(map, 7), 70);
  EXPECT_EQ(COB_GMATGetParam2(map, 7), 71);
  EXPECT_EQ(COB_GMATGetSound(map, 12), 5);  // the channel-1 library
  // Id 7 exists only in the first library and 99 in neither, so both answers come from the default
  // record.
  EXPECT_EQ(COB_GMATGetSound(map, 7), 0);
  EXPECT_EQ(COB_GMATGetParam1(map, 99), 0);
}

TEST_F(CobMaps, ProximityAtAnOpenBorderFindsTwoNeighbours) {
  // An open cone: each side triangle meets its two neighbours; its rim edge is open.
  GameObject* o = Applied({0, 0, 0});
  MapDescription none;
  none.geometry = 0;
  // The map is loaded without geometry so that no adjacency is made for it; the cone put in
  // afterwards has none until the function asks.
  CobModifier* map = Map(o, none);
  auto* cone = new (mem::AllocatorAlloc(sizeof(RX3_geometric), 16)) RX3_geometric();
  ASSERT_TRUE(cone->MakeCone(6, 1.0f, 2.0f, false, 0));
  map->geometry = cone;
  ASSERT_EQ(cone->GetAdjacency(), nullptr);
  // An output left at 0 would fail the loop below, which accepts only -1 or triangles 2 and 4.
  s32 n[3] = {0, 0, 0};
  // Side triangle 3 lies between 2 and 4, so the ids are 0x200 and 0x400, with -1 for the rim.
  EXPECT_EQ(COB_TriProximityGet(map, 3 << 8, &n[0], &n[1], &n[2]), 2);
  EXPECT_NE(cone->GetAdjacency(), nullptr);  // built on the way
  u32 open = 0;
  for (s32 id : n) {
    if (id == -1) {
      ++open;
      continue;
    }
    EXPECT_EQ(id & 0xFF, 0);
    EXPECT_TRUE((id >> 8) == 2 || (id >> 8) == 4) << id;
  }
  EXPECT_EQ(open, 1u);
}

TEST_F(CobMaps, TheLibraryRegistersItsFunctionsTypeAndFields) {
  ASSERT_EQ(1, ScriptRegistry::Create());
  CobModifier::SetScriptLibraryRegistrar(&RegisterCobLibrary);
  // Registration goes through the map type's prototype, so the installed registrar is tested along
  // with the library. The registry has to exist by then.
  EngineTypeTable::GetPrototype(CobModifier::kType)->RegisterScriptLibrary();
  const struct {
    u32 entry;
    const char* name;
  } functions[] = {{1, "COB_GMATGetCrossable"}, {5, "COB_GMATGetSound"}, {10, "COB_RayCastTypeSet"},
                   {122, "COB_TriProximityGet"}, {152, "COB_GeomTriangleVertexIndexGet"}};
  for (const auto& f : functions) {
    // 20 is the collision map's type number, the same as in the map source above, so entry 5 is
    // looked up as 0x50014.
    const ScriptFunctionRecord* record = ScriptRegistry::Find(f.entry << 16 | 20);
    ASSERT_NE(record, nullptr) << f.name;
    EXPECT_STREQ(record->name, f.name);
    EXPECT_EQ(record->kind, kScriptKindFunction);
  }
  const ScriptFunctionRecord* type = ScriptRegistry::Find(1000u << 16 | 20);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->name, "SCR_eval_TYPE_gmat");
  EXPECT_EQ(type->valueSize, 44u);
  EXPECT_EQ(type->flags, 16u);
  for (u32 field = 1001; field <= 1005; ++field) {
    const ScriptFunctionRecord* record = ScriptRegistry::Find(field << 16 | 0xFFFF);
    ASSERT_NE(record, nullptr) << field;
    EXPECT_EQ(record->kind, kScriptKindField);
  }
  // The registrar is a static setting and is taken out so that later tests do not inherit it.
  CobModifier::SetScriptLibraryRegistrar(nullptr);
  ScriptRegistry::Destroy();
}

}  // namespace
