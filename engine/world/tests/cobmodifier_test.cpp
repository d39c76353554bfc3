/*
 * Tests the collision map modifier together with a broadphase, from its creation or loading to its
 * last release. The fixture replaces the file and loading services with fakes that live inside it
 * and makes a set with one broadphase. MakeMap builds a map directly from the prototype, while
 * Load runs the data loader on bytes that a test has put into the fake files. Many tests end by
 * checking the broadphase's end-point count, since a proxy that was not freed would leave two
 * behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/types/navcells.h"
#include "engine/world/cobdatafile.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/snpbroadphase.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "tools/pack/worldsource.h"

namespace {

// A mesh reporting a local box; counts the calls the map makes on it.
class CobBoxMesh : public CollisionMesh {
 public:
  bool GetLocalBounds(mth::Bounds& out) override {
    // The extents differ on each axis, so mixed-up axes would show. Widened by 0.01 they give the
    // 1.01, 2.01 and 3.01 expected below.
    out = {{7, 7, 7}, {-1, -2, -3}, {1, 2, 3}};
    return true;
  }
  void Reset(u32) override { ++resets; }
  void Refresh() override { ++refreshes; }
  // Counts without freeing, because the tests own the mesh through a unique_ptr.
  void Release() override { ++releases; }
  int resets = 0, refreshes = 0, releases = 0;
};

// Use counts of the objects handed to it, like the loading service's tables; requests
// run their loader at once.
class CobCountingPreloader : public NullPreloader {
 public:
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32) override {
    // Keys are recorded in the order of the requests, which the resource test compares.
    requested.push_back(key);
    loa::RequestSlot slot = {key, userValue, output, loader};
    void* object = loader ? loader(&slot) : nullptr;
    if (output) *output = Keel::ToRef32(object);
    return 0;
  }
  // Answers true when the object's last use is gone. With a count of 2 the first call gives false
  // and the second true; an object without a count gives true at once.
  bool Release(void* object) override {
    auto it = uses.find(object);
    if (it == uses.end()) return true;
    return --it->second <= 0;
  }
  void AddRef(void* object) override {
    // Counts just the objects a test has entered in uses, so the others keep going away on their
    // first release.
    if (uses.count(object)) ++uses[object];
  }
  std::map<void*, s32> uses;
  std::vector<u32> requested;
};

// Builds file contents value by value, low byte first, or high byte first when big is set:
// U16(0x1234) appends 34 12 or 12 34.
class CobBytes {
 public:
  CobBytes& U16(u16 v) {
    if (big) v = static_cast<u16>((v >> 8) | (v << 8));
    data.push_back(static_cast<u8>(v));
    data.push_back(static_cast<u8>(v >> 8));
    return *this;
  }
  CobBytes& U32(u32 v) {
    if (big) v = __builtin_bswap32(v);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  // A whole COB file: data-file header (short 0 = 1 for big-endian), the current common
  // header, the fields of the version and extra bytes.
  static std::vector<u8> File(u32 version, bool big, const cobfile::Fields& f, u32 extra = 0) {
    CobBytes body;
    body.big = big;
    // The 20 is the type of the collision map, and the 5 comes back as the map's id in the version
    // test.
    body.U32(Modifier::kHeaderMagic).U16(4).U32(0x3).U16(20).U16(5).U32(0);
    // The filler differs from the values the tests expect, so a reader that took reserved bytes
    // for a field would fail.
    if (cobfile::HasLeadingReserved(version)) body.U32(0xEEEEEEEE);
    body.U32(f.geometryKey).U32(f.materialKey);
    if (cobfile::HasSecondMaterials(version)) body.U32(f.secondMaterialKey);
    if (cobfile::HasMapType(version)) body.U16(f.mapType);
    if (cobfile::HasTypeReserved(version)) body.U16(0xEEEE);
    if (cobfile::HasCrossable(version)) body.U32(f.crossable);
    for (u32 i = 0; i < extra; ++i) body.data.push_back(0xAB);
    CobBytes file;
    const u32 tag = ResourceTypeTable::Entries()[cobfile::kResourceType].tag;
    // The header is written low byte first even for a big-endian body, since big is set on the
    // body alone. The payload size stands at byte 4, which a later test changes.
    file.U32(0).U32(static_cast<u32>(body.data.size())).U32(0).U32(0).U32(0).U32(tag).U32(version);
    file.U16(big ? 1 : 0).U16(0);
    file.data.insert(file.data.end(), body.data.begin(), body.data.end());
    return file.data;
  }
  std::vector<u8> data;
  bool big = false;
};

class CobModifierTest : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&preloader);
    const u32 sizes[] = {64};
    ASSERT_TRUE(SnpBroadphaseSet::Create(1, sizes));
    // The pointer belongs to the current set, so a test that makes a new set has to fetch it
    // again.
    bp = SnpBroadphaseSet::First();
  }
  void TearDown() override {
    // The loaders are set through the class, not on one map, so without this they would still be
    // in place for the next test.
    CobModifier::SetResourceLoaders({});
    SnpBroadphaseSet::Release();
    // The services point to members of the fixture and must be unset before it is destroyed.
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
    WorldObjectsFixture::TearDown();
  }
  // A map created as its loader creates it, with the test's mesh, owned by object.
  CobModifier* MakeMap(GameObject* object, CollisionMesh* mesh) {
    Modifier* prototype = EngineTypeTable::GetPrototype(CobModifier::kType);
    EXPECT_TRUE(prototype && prototype->IsType(CobModifier::kType));
    auto* map = static_cast<CobModifier*>(prototype->Create(object, nullptr));
    // The mesh is set after Create, so Create itself can take no bounds from it.
    map->collisionMesh = mesh;
    EXPECT_TRUE(object->InsertModifier(map));
    return map;
  }
  // Removes the map from the object's list first, so that the object does not keep a pointer to a
  // destroyed map.
  void Remove(GameObject* object, CobModifier* map) {
    object->RemoveModifier(map);
    map->Destroy(1);
  }
  CobModifier* Load(u32 key, GameObject* owner) {
    // The owner travels in the slot's user value as a 32-bit reference, and the loader is called
    // directly, so its own key does not appear in requested.
    loa::RequestSlot slot = {key, Keel::ToRef32(owner), nullptr, &LoadCobObject};
    return static_cast<CobModifier*>(LoadCobObject(&slot));
  }

  FakeBigFiles files;
  CobCountingPreloader preloader;
  SnpBroadphase* bp = nullptr;
};

// Checks the starting values that the other tests build on: no proxy, no mesh, type and crossable
// zero.
TEST_F(CobModifierTest, ThePrototypeIsACollisionMapWithItsTypeFlags) {
  Modifier* prototype = EngineTypeTable::GetPrototype(20);
  ASSERT_TRUE(prototype->IsType(20));
  EXPECT_EQ(prototype->TypeFlags(), 0x12000001u);
  auto* cob = static_cast<CobModifier*>(prototype);
  EXPECT_EQ(cob->proxy, nullptr);
  EXPECT_EQ(cob->collisionMesh.Get(), nullptr);
  EXPECT_EQ(cob->mapType, 0);
  EXPECT_EQ(cob->crossable, 0u);
}

TEST_F(CobModifierTest, ApplyOffParksTheProxyAndOnMakesOneWithFreshBounds) {
  GameObject* o = MakeObject({10, 0, 0});
  auto meshOwner = std::make_unique<CobBoxMesh>();  // in the arena: maps hold 32-bit references
  CobBoxMesh& mesh = *meshOwner;
  CobModifier* map = MakeMap(o, &mesh);
  ASSERT_NE(map->proxy, nullptr);
  EXPECT_EQ(map->proxy->client[0], o);
  EXPECT_EQ(map->proxy->client[1], map);
  // The proxy reads the object's position in place, so the address is compared and not the
  // coordinates.
  EXPECT_EQ(map->proxy->origin, &o->transforms[0].position.x);
  EXPECT_EQ(map->proxy->previousOrigin, &o->transforms[0].position.x);  // no old block

  map->OnApplyStateChanged(false, true);
  EXPECT_EQ(map->proxy, nullptr);
  ASSERT_EQ(bp->Parked().Count(), 1u);
  // Parked, the proxy no longer leads to the map (which may go while the proxy is listed).
  EXPECT_EQ(static_cast<SnpProxy*>(bp->Parked()[0])->client[0], nullptr);
  EXPECT_EQ(static_cast<SnpProxy*>(bp->Parked()[0])->client[1], nullptr);

  // The object moves while the map has no proxy, so the next one must take its placement afresh.
  o->SetGlobalPosition({20, 0, 0}, true, true);
  map->OnApplyStateChanged(true, true);
  ASSERT_NE(map->proxy, nullptr);
  EXPECT_EQ(bp->Parked().Count(), 0u);  // the parked proxy was reused
  EXPECT_EQ(bp->Moved().Count(), 0u);   // and sorted
  const SnpBounds& b = map->proxy->Bounds();
  // The bounds stay local: the object's x of 20 is missing here because the origin is added when
  // the values are computed.
  EXPECT_FLOAT_EQ(b.min[0], -1.01f);
  EXPECT_FLOAT_EQ(b.max[1], 2.01f);
  EXPECT_FLOAT_EQ(b.min[2], -3.01f);
  EXPECT_EQ(map->proxy->client[1], map);

  // The gates: channel 1 needs the effective apply bit, channel 0 an object not suspended.
  o->controlFlags &= ~GameObject::kCtlApplyState;
  // With the apply bit off this call must change nothing. The same holds for the other channel
  // while the object is suspended, and once that flag is gone the proxy is parked.
  map->OnApplyStateChanged(false, true);
  EXPECT_NE(map->proxy, nullptr);
  o->statusFlags |= GameObject::kStSuspended;
  map->OnApplyStateChanged(false, false);
  EXPECT_NE(map->proxy, nullptr);
  o->statusFlags &= ~GameObject::kStSuspended;
  map->OnApplyStateChanged(false, false);
  EXPECT_EQ(map->proxy, nullptr);
  Remove(o, map);
}

TEST_F(CobModifierTest, MapsOverlapThroughTheirOwnersPlacementAndScale) {
  GameObject* a = MakeObject({0, 0, 0});
  GameObject* b = MakeObject({3.5f, 0, 0});
  auto meshOwnerA = std::make_unique<CobBoxMesh>(), meshOwnerB = std::make_unique<CobBoxMesh>();
  CobBoxMesh &meshA = *meshOwnerA, &meshB = *meshOwnerB;
  CobModifier* mapA = MakeMap(a, &meshA);
  CobModifier* mapB = MakeMap(b, &meshB);
  // Bounds are asked for here because the meshes were set after the maps were created.
  mapA->UpdateProxyBounds();
  mapB->UpdateProxyBounds();
  EXPECT_EQ(mapA->proxy->Overlaps().Count(), 0u);  // x: [-1, 1] and [2.5, 4.5]

  // A scale of 3 stretches A's x extent from 1 to 3, past B's lower side at 2.5.
  mth::Matrix44 scale = {};
  scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 3.0f;
  scale.m[3][3] = 1.0f;
  a->SetGlobalScale(scale, true, true);
  mapA->OnMoved();
  ASSERT_EQ(mapA->proxy->Overlaps().Count(), 1u);  // x: [-3, 3] and [2.5, 4.5]
  EXPECT_EQ(mapA->proxy->Overlaps()[0], mapB->proxy);
  // The scale is applied before the margin: 2 * 3 + 0.01 = 6.01.
  EXPECT_FLOAT_EQ(mapA->proxy->Bounds().max[1], 6.01f);

  a->SetGlobalPosition({-10, 0, 0}, true, true);
  mapA->OnMoved();
  // Read from B's side, although A moved, to show that both lists lose the pair.
  EXPECT_EQ(mapB->proxy->Overlaps().Count(), 0u);
  Remove(a, mapA);
  Remove(b, mapB);
}

TEST_F(CobModifierTest, TheProxyFollowsTheOldTransformBlock) {
  GameObject* o = MakeObject({1, 2, 3});
  auto meshOwner = std::make_unique<CobBoxMesh>();  // in the arena: maps hold 32-bit references
  CobBoxMesh& mesh = *meshOwner;
  CobModifier* map = MakeMap(o, &mesh);
  o->SetKeepOldTransform(true);  // the blocks are reallocated and the modifiers told
  ASSERT_NE(o->GetOldTransform(), nullptr);
  // The reallocation moves the transforms, so a proxy still holding the old address would read
  // freed memory.
  EXPECT_EQ(map->proxy->origin, &o->transforms[0].position.x);
  EXPECT_EQ(map->proxy->previousOrigin, &o->GetOldTransform()->position.x);
  EXPECT_TRUE(map->proxy->flags & SnpProxy::kHasPrevious);
  Remove(o, map);
}

TEST_F(CobModifierTest, DuplicatingTheWorldsMapMakesTheWorldNameTheCopy) {
  GameObject* o = MakeObject({0, 0, 0});
  GameObject* other = MakeObject({0, 0, 0});
  World world;
  o->world = &world;
  other->world = &world;
  auto meshOwner = std::make_unique<CobBoxMesh>();  // in the arena: maps hold 32-bit references
  CobBoxMesh& mesh = *meshOwner;
  CobModifier* map = MakeMap(o, &mesh);
  map->mapType = 3;
  map->crossable = 0x50;
  // Entering the mesh makes the preloader count it, so the copy's extra use can be seen as 2.
  preloader.uses[&mesh] = 1;
  world.collisionModifier = map;

  auto* copy = static_cast<CobModifier*>(map->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  // The world named the original, so it has to follow to the copy, which belongs to the other
  // object.
  EXPECT_EQ(world.collisionModifier, copy);
  EXPECT_EQ(copy->collisionMesh.Get(), &mesh);
  EXPECT_EQ(preloader.uses[&mesh], 2);
  EXPECT_EQ(copy->mapType, 3);
  EXPECT_EQ(copy->crossable, 0x50u);
  EXPECT_EQ(copy->owner, other);
  ASSERT_NE(copy->proxy, nullptr);
  // Two live maps cannot share a proxy, as its client words name one map.
  EXPECT_NE(copy->proxy, map->proxy);
  EXPECT_EQ(copy->proxy->client[0], other);
  // Duplicate sets the owner but leaves the insertion to the caller.
  EXPECT_TRUE(other->InsertModifier(copy));

  // Destroying the copy the world names clears the world's reference.
  Remove(other, copy);
  EXPECT_EQ(world.collisionModifier, nullptr);
  EXPECT_EQ(mesh.releases, 1);
  // The world is a local variable, while the objects live on in the fixture, so their pointers to
  // it are cleared.
  o->world = other->world = nullptr;
  Remove(o, map);
}

TEST_F(CobModifierTest, DestroyingAMapStillUsedElsewhereDropsOneUse) {
  GameObject* o = MakeObject({0, 0, 0});
  auto meshOwner = std::make_unique<CobBoxMesh>();  // in the arena: maps hold 32-bit references
  CobBoxMesh& mesh = *meshOwner;
  CobModifier* map = MakeMap(o, &mesh);
  SnpProxy* proxy = map->proxy;
  // Two uses stand for a map that something else also holds, so the first Destroy lowers the count
  // and leaves proxy and mesh alone.
  preloader.uses[map] = 2;
  o->RemoveModifier(map);
  map->Destroy(1);
  EXPECT_EQ(map->proxy, proxy);
  EXPECT_EQ(map->collisionMesh.Get(), &mesh);
  EXPECT_EQ(mesh.releases, 0);
  // One proxy accounts for two end points, its minimum and its maximum.
  EXPECT_EQ(bp->EndPointCount(), 2u);
  // After this call the map is gone; the checks below look at the mesh and the broadphase instead.
  map->Destroy(1);  // the last use
  EXPECT_EQ(mesh.releases, 1);
  EXPECT_EQ(bp->EndPointCount(), 0u);
}

TEST_F(CobModifierTest, AMapWithoutMeshOrBroadphaseLivesWithoutBounds) {
  GameObject* o = MakeObject({4, 5, 6});
  CobModifier* map = MakeMap(o, nullptr);
  ASSERT_NE(map->proxy, nullptr);
  // The calls up to the check must cope with the missing mesh, and parking and reuse are included.
  map->UpdateProxyBounds();
  map->Reinit();
  map->RefreshGeometry();
  map->OnApplyStateChanged(false, true);
  map->OnApplyStateChanged(true, true);
  ASSERT_NE(map->proxy, nullptr);
  // Compares with all zeros, not with a box of 0.01 on each side: without a mesh the margin is not
  // added either.
  const SnpBounds none = {};
  EXPECT_EQ(0, std::memcmp(&none, &map->proxy->Bounds(), sizeof none));
  Remove(o, map);
  EXPECT_EQ(bp->EndPointCount(), 0u);

  // From here on there is no set, so the map finds no broadphase to take a proxy from. TearDown
  // may release the set again, since deleting null does nothing.
  SnpBroadphaseSet::Release();
  auto meshOwner = std::make_unique<CobBoxMesh>();  // in the arena: maps hold 32-bit references
  CobBoxMesh& mesh = *meshOwner;
  CobModifier* lone = MakeMap(o, &mesh);
  EXPECT_EQ(lone->proxy, nullptr);
  lone->UpdateProxyBounds();
  lone->OnMoved();
  lone->OnApplyStateChanged(true, true);
  EXPECT_EQ(lone->proxy, nullptr);
  Remove(o, lone);
}

TEST_F(CobModifierTest, AMapFindingEverySlotTakenKeepsNoProxy) {
  const u32 sizes[] = {4};  // room for 4 proxies
  ASSERT_TRUE(SnpBroadphaseSet::Create(1, sizes));
  bp = SnpBroadphaseSet::First();
  GameObject* o = MakeObject({0, 0, 0});
  auto meshOwner = std::make_unique<CobBoxMesh>();
  std::vector<CobModifier*> maps;
  // The maps share one object and one mesh; four of them use up the slots, and the fifth is left
  // without a proxy.
  for (int i = 0; i < 5; ++i) maps.push_back(MakeMap(o, meshOwner.get()));
  EXPECT_EQ(maps[4]->proxy, nullptr);
  // The map without a proxy has to accept these calls, and asking again while the table is full
  // still gives none.
  maps[4]->UpdateProxyBounds();
  maps[4]->OnApplyStateChanged(true, true);
  EXPECT_EQ(maps[4]->proxy, nullptr);
  maps[0]->OnApplyStateChanged(false, true);  // parked: the fifth map takes it over
  maps[4]->OnApplyStateChanged(true, true);
  ASSERT_NE(maps[4]->proxy, nullptr);
  EXPECT_EQ(maps[4]->proxy->client[1], maps[4]);
  EXPECT_FLOAT_EQ(maps[4]->proxy->Bounds().max[2], 3.01f);
  // The first map has no proxy by now and the fifth has the reused one, so both states pass
  // through destruction.
  for (CobModifier* map : maps) Remove(o, map);
  EXPECT_EQ(bp->EndPointCount(), 0u);
  // The shared mesh gets one release from each of the five maps.
  EXPECT_EQ(meshOwner->releases, 5);
}

TEST_F(CobModifierTest, ReinitResetsTheMeshAndRefreshForwards) {
  GameObject* o = MakeObject({0, 0, 0});
  auto meshOwner = std::make_unique<CobBoxMesh>();  // in the arena: maps hold 32-bit references
  CobBoxMesh& mesh = *meshOwner;
  CobModifier* map = MakeMap(o, &mesh);
  map->Reinit();
  map->RefreshGeometry();
  EXPECT_EQ(mesh.resets, 1);
  EXPECT_EQ(mesh.refreshes, 1);
  // No bounds were asked for explicitly, so they must come from the two calls above.
  EXPECT_FLOAT_EQ(map->proxy->Bounds().max[0], 1.01f);
  Remove(o, map);
}

TEST_F(CobModifierTest, MaterialMapsHaveNoProxy) {
  GameObject* o = MakeObject({0, 0, 0});
  CobModifier* map = MakeMap(o, nullptr);
  // The change of type has to take away a proxy that the map already owns, not just stop a new one
  // from being made.
  map->SetMapType(CobModifier::kMaterialMap);
  EXPECT_EQ(map->proxy, nullptr);
  EXPECT_EQ(bp->EndPointCount(), 0u);  // freed, not parked
  Remove(o, map);
}

// --- The data loader -------------------------------------------------------------------------

// The geometry loader: a fresh cube of edge 2 for each request.
int g_CobGeometryLoads = 0;
void* CobLoadTestGeometry(loa::RequestSlot*) {
  ++g_CobGeometryLoads;
  // The cube is placed in memory from the engine's allocator, because the map refers to it by a
  // 32-bit reference.
  auto* cube = new (mem::AllocatorAlloc(sizeof(RX3_geometric), 16)) RX3_geometric();
  EXPECT_TRUE(cube->MakeCube(2.0f, 0));
  return cube;
}
u32* g_CobLoadedLibrary = nullptr;
void* CobLoadTestLibrary(loa::RequestSlot*) { return g_CobLoadedLibrary; }
int g_CobLibraryReleases = 0;
// A wrong pointer adds 100, so a total of 2 proves two releases of the right library.
void CobReleaseTestLibrary(void* library) { g_CobLibraryReleases += library == g_CobLoadedLibrary ? 1 : 100; }

TEST_F(CobModifierTest, DataFilesOfEachVersionReadTheirFields) {
  GameObject* o = MakeObject({0, 0, 0});
  struct Case {
    u32 version;
    bool big;
    u16 type;        // expected
    u32 crossable;   // expected
    u32 extra;       // legacy navigation bytes
  };
  // No resource keys, map type 2 and crossable 0x0F0F. A version without a field must leave it at
  // 0, as version 1 does for both and versions 2 and 4 do for crossable.
  const cobfile::Fields fields = {0, 0, 0, 2, 0x0F0F};
  for (const Case& c : {Case{1, false, 0, 0, 0}, Case{2, true, 2, 0, 0}, Case{4, false, 2, 0, 40},
                        Case{26, true, 2, 0x0F0F, 16}, Case{27, false, 2, 0x0F0F, 0},
                        Case{27, true, 2, 0x0F0F, 0}}) {
    files.files[9] = CobBytes::File(c.version, c.big, fields, c.extra);
    CobModifier* map = Load(9, o);
    ASSERT_NE(map, nullptr) << c.version << " " << c.big;
    EXPECT_EQ(map->dataVersion, c.version);
    EXPECT_EQ(map->mapType, c.type) << c.version;
    EXPECT_EQ(map->crossable, c.crossable) << c.version;
    EXPECT_EQ(map->id, 5);
    EXPECT_EQ(map->owner, o);
    EXPECT_EQ(map->collisionMesh.Get(), nullptr);
    EXPECT_EQ(map->gameMaterials, 0u);
    EXPECT_NE(map->proxy, nullptr);
    map->Destroy(1);
  }
  // Every opened file must be given back, whichever version it held.
  EXPECT_EQ(files.opened, files.released);
  EXPECT_EQ(bp->EndPointCount(), 0u);
}

// Navigation blocks written by the pack tool: two zones and three cells, the first with a
// record in each link list, the others with an empty list (so marked by the reader).
TEST_F(CobModifierTest, TheNavigationBlockOfOlderFilesGivesTheMapItsCells) {
  GameObject* o = MakeObject({0, 0, 0});
  // Compiles a text description with the pack tool and stores the result under key 9, replacing
  // the file of the previous case.
  auto file = [&](u32 version, bool big, const char* cells) {
    const std::string text = "modifier\n" + std::string(big ? "bigendian\n" : "") +
                             "tag COB\ntype 20\nid 1\nflags 3\nversion " + std::to_string(version) +
                             "\ngeometry 0\nmaterials 0\nmaptype 2\nnavzone 16\nnavzone 8\n" + cells;
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(text, "map.wtx", 9, out, &error)) << error;
    // A failed compilation stores an empty file, so the test fails in its checks and does not read
    // past an empty vector.
    files.files[9] = out.empty() ? std::vector<u8>() : out[0].data;
  };
  // A cell line gives zone, offset in the zone and value: the first is zone 0, offset 4, value 7.
  // A link line names list 0 or 1 and ends with the record's word.
  const char* kCells = "navcell 0 4 7\nnavlink 0 1 2 0x30\nnavlink 1 3 4 0x40\nnavcell 1 2 8\n"
                       "navlink 1 5 6 0x50\nnavcell 0 0 9\n";
  struct Case {
    u32 version;
    bool big;
    u32 marked;  // the cells without both lists; the forms without lists mark none
  };
  // In version 26 the second cell has no record in list 0 and the third none at all, so two are
  // marked. The two older versions carry no lists.
  for (const Case& c : {Case{26, false, 2}, Case{26, true, 2}, Case{21, false, 0}, Case{7, true, 0}}) {
    SCOPED_TRACE(testing::Message() << c.version << (c.big ? " big" : ""));
    file(c.version, c.big, kCells);
    CobModifier* map = Load(9, o);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->navigation, nullptr);
    ASSERT_EQ(map->NavigationCellCount(), 3u);
    const CollisionNavData& nav = *map->navigation;
    ASSERT_EQ(nav.zoneCount, 2u);
    NavCell* first = map->GetNavigationCell(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->value, 7u);
    // The cell's data is a pointer into its zone: the zone's base plus the offset 4 from the text.
    EXPECT_EQ(first->data, nav.zones[0].base + 4);
    EXPECT_EQ(map->GetNavigationCell(1)->data, nav.zones[1].base + 2);
    EXPECT_EQ(map->GetNavigationCell(2)->value, 9u);
    // Three cells have the indices 0 to 2, so 3 is the first one outside.
    EXPECT_EQ(map->GetNavigationCell(3), nullptr);
    if (c.version == 26) {
      ASSERT_EQ(first->lists[1].count, 1u);
      EXPECT_EQ(first->lists[1].records[0].word, 0x40u);
      EXPECT_EQ(first->flags & NavCell::kMarked, 0u);
      EXPECT_NE(map->GetNavigationCell(2)->flags & NavCell::kMarked, 0);
    }
    EXPECT_EQ(nav.markedCount, c.marked);
    // A cell marked at run time joins the marked list; a cell the map lacks is refused.
    EXPECT_TRUE(map->MarkNavigationCell(0));
    EXPECT_EQ(nav.markedCount, c.marked + 1);
    // The new entry goes to the end of the list and holds the cell's index, here 0.
    EXPECT_EQ(nav.marked[c.marked], 0u);
    EXPECT_FALSE(map->MarkNavigationCell(3));
    map->Destroy(1);
  }
  // Without a navigation block, or with one whose cell lies past its zone, the map loads
  // without cells; the newest form has no block.
  for (const std::string& cells : {std::string(), std::string("navcell 1 8 1\n")}) {
    file(26, false, cells.c_str());
    CobModifier* map = Load(9, o);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->navigation == nullptr, !cells.empty());
    EXPECT_EQ(map->NavigationCellCount(), 0u);
    EXPECT_EQ(map->GetNavigationCell(0), nullptr);
    EXPECT_FALSE(map->MarkNavigationCell(0));
    map->Destroy(1);
  }
  // The text still describes cells, but version 27 has no place for them.
  file(27, false, kCells);
  CobModifier* newest = Load(9, o);
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->navigation, nullptr);
  newest->Destroy(1);
}

TEST_F(CobModifierTest, TheLoaderRequestsTheNamedResources) {
  GameObject* o = MakeObject({0, 0, 0});
  // Three different keys, so the order of the requests can be checked, and map type 1.
  files.files[9] = CobBytes::File(27, false, {0x1234, 0x5678, 0x9ABC, 1, 0});

  // Without the material libraries' loader only the geometry is requested. The resolve
  // phase views the loaded geometry as the map's collision mesh, element buffers prepared.
  CobModifier::SetResourceLoaders({&CobLoadTestGeometry, nullptr, nullptr});
  CobModifier* map = Load(9, o);
  ASSERT_NE(map, nullptr);
  ASSERT_NE(map->Geometry(), nullptr);
  // Loading alone gives the geometry; the mesh view appears after PostLoadResolve.
  EXPECT_EQ(map->collisionMesh.Get(), nullptr);
  map->PostLoadResolve();
  CollisionMesh* mesh = map->collisionMesh.Get();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->elementCount, 1u);
  // A cube has 6 faces of 2 triangles each and 8 corners.
  EXPECT_EQ(mesh->elements[0].triangleCount, 12u);
  EXPECT_EQ(mesh->vertexCount, 8u);
  EXPECT_TRUE(mesh->flags & CollisionMesh::kHasElements);
  ASSERT_NE(mesh->elements[0].adjacency, nullptr);
  // Three entries for each of 12 triangles make 36, so 35 is the last index.
  EXPECT_EQ(mesh->elements[0].adjacency[35], 0xFF);  // type 1 builds no adjacency
  mth::Bounds box = {};
  ASSERT_TRUE(mesh->GetLocalBounds(box));
  // The cube has an edge of 2 and is centred, so it reaches from -1 to 1.
  EXPECT_EQ(box.max.x, 1.0f);
  EXPECT_EQ(box.min.z, -1.0f);
  EXPECT_EQ(map->gameMaterials, 0u);
  EXPECT_EQ(preloader.requested, (std::vector<u32>{0x1234}));
  EXPECT_EQ(map->proxy, nullptr);  // type 1: the material map
  map->Destroy(1);  // releases the view and the geometry (asan sees the rest)

  auto library = std::make_unique<u32>(0);
  g_CobLoadedLibrary = library.get();
  g_CobLibraryReleases = 0;
  // Forgets the geometry request of the first load, so the next comparison sees the second load
  // alone.
  preloader.requested.clear();
  CobModifier::SetResourceLoaders({&CobLoadTestGeometry, &CobLoadTestLibrary, &CobReleaseTestLibrary});
  map = Load(9, o);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(preloader.requested, (std::vector<u32>{0x1234, 0x5678, 0x9ABC}));
  EXPECT_EQ(Keel::FromRef32(map->gameMaterials), library.get());
  // Both library keys go through the same loader, so both references name the one library.
  EXPECT_EQ(Keel::FromRef32(map->secondMaterials), library.get());
  map->Destroy(1);
  EXPECT_EQ(g_CobLibraryReleases, 2);
  // One for each of the two maps, so the second load did not reuse the first map's geometry.
  EXPECT_EQ(g_CobGeometryLoads, 2);
  // The library is freed at the end of this test, so the global must not keep its address.
  g_CobLoadedLibrary = nullptr;
}

TEST_F(CobModifierTest, FilesThatDoNotReadGiveNoMap) {
  GameObject* o = MakeObject({0, 0, 0});
  std::vector<u8> cut = CobBytes::File(27, false, {});
  // Cutting 3 bytes leaves one byte of the last 4-byte word.
  cut.resize(cut.size() - 3);  // the crossable word cut short
  files.files[1] = cut;
  std::vector<u8> shortPayload = CobBytes::File(27, false, {});
  // Here the bytes are all present, but the size in the header is 4 too small, so the reader must
  // respect the stated size and not just the end of the file.
  shortPayload[4] = static_cast<u8>(shortPayload[4] - 4);  // the payload ends before the fields do
  files.files[2] = shortPayload;
  // One above 27, the newest form used in these tests.
  std::vector<u8> tooNew = CobBytes::File(28, false, {});
  files.files[3] = tooNew;
  // Key 4 has no file at all, so a failed open is covered too.
  for (u32 key : {1u, 2u, 3u, 4u}) EXPECT_EQ(Load(key, o), nullptr) << key;
  EXPECT_EQ(files.opened, files.released);
  EXPECT_EQ(bp->EndPointCount(), 0u);  // the maps made for them are gone
}

TEST(CollisionMesh, ElementBuffersAreMadeOnlyWhereMissingAndAllowed) {
  class Mesh : public CollisionMesh {
   public:
    bool GetLocalBounds(mth::Bounds&) override { return false; }
    void Reset(u32) override {}
    void Refresh() override {}
    void Release() override {}
  };
  Mesh empty;
  // No elements means there is nothing to prepare: the call succeeds and sets no flag.
  EXPECT_TRUE(empty.PrepareElementBuffers());
  EXPECT_EQ(empty.flags, 0u);

  // The first element brings its own buffer, which must be kept; the second has none.
  u8 own[12] = {};
  CollisionMeshElement elements[2];
  elements[0].triangleCount = 1;
  elements[0].adjacency = own;
  elements[1].triangleCount = 2;
  Mesh kept;
  // With this flag the call still succeeds and marks the mesh as having elements, but the second
  // element stays without a buffer.
  kept.flags = CollisionMesh::kNoAdjacencyBuffers;
  kept.elements = elements;
  kept.elementCount = 2;
  EXPECT_TRUE(kept.PrepareElementBuffers());
  EXPECT_EQ(kept.flags, CollisionMesh::kNoAdjacencyBuffers | CollisionMesh::kHasElements);
  EXPECT_EQ(elements[1].adjacency, nullptr);

  // With the flags cleared, the same call may now fill in the missing buffer.
  kept.flags = 0;
  EXPECT_TRUE(kept.PrepareElementBuffers());
  EXPECT_EQ(elements[0].adjacency, own);
  ASSERT_NE(elements[1].adjacency, nullptr);
  // The elements are local and this mesh's Release is empty, so the test frees the buffer itself,
  // through the allocator it came from.
  mem::AllocatorFree(elements[1].adjacency);
}

}  // namespace
