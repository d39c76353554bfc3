/*
 * Loads navigation modifiers from compiled file bodies, places obstacles on game objects, and
 * checks what they ask of a recording service. The body builder writes the fields a given data
 * version has, the pack tool compiles that text, and the loader reads the result back from an
 * in-memory file set. The fixture installs the service, the files, the prototypes and a hand-set
 * clock before a test and removes them afterwards. Kept modifiers are destroyed first in that
 * teardown, while the service they call is still installed. The library registration test runs
 * without the fixture and creates its own script registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/nav/navlibrary.h"
#include "engine/types/nav/navmodifier.h"
#include "engine/types/nav/navobstacle.h"
#include "engine/types/nav/navservice.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/objectfilter.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"
#include "tools/pack/worldsource.h"

namespace {

// Compile stores an image under its key, so the two file kinds do not overwrite each other, while
// a second load of the same kind replaces the first image.
constexpr u32 kNavKey = 0x00300160;
constexpr u32 kNmobKey = 0x00300161;

// Records what the types ask of the navigation service.
class RecordingService : public NavService {
 public:
  // The ids are appended even when readSucceeds is false, which leaves the caller holding ids from
  // a failed read that it has to give back.
  bool ReadNavMeshes(StreamReader&, Array<u64>* ids) override {
    for (u64 id : meshesToRead) ids->Append(id);
    return readSucceeds;
  }
  bool AcquireNavMesh(u64 id) override {
    for (u64 r : refused)
      if (r == id) return false;
    return true;
  }
  // The lists are copied because the array belongs to the caller and may change or go after the
  // call.
  void ReleaseNavMeshes(const Array<u64>& ids) override { released.push_back(Copy(ids)); }
  void BindMeshes(const Array<u64>& ids, NavMeshListener*) override { bound.push_back(Copy(ids)); }
  bool AttachMeshesToListener(const Array<u64>&, NavMeshListener*) override {
    calls.push_back("attach listener");
    return true;
  }
  bool AttachMeshesToWorld(const Array<u64>&, NavMeshListener*) override {
    calls.push_back("attach world");
    return true;
  }
  void AddListener(NavMeshListener*) override { ++listeners; }
  void RemoveListener(NavMeshListener*) override { --listeners; }
  void SetListenerTransform(NavMeshListener*, const mth::Matrix44& m) override { listenerMoves.push_back(m); }
  void SetListenerTransform(NavObstacle*, const mth::Matrix44& m) override { obstacleMoves.push_back(m); }
  // An id belongs to the first obstacle that asks for it. The counter is raised before it is
  // returned, so the first handle is 1 and 0 stays free to mean refusal.
  u32 RegisterObstacle(NavObstacle* o) override {
    for (u16 id : takenIds)
      if (id == o->GetId()) return 0;
    takenIds.push_back(o->GetId());
    return ++handles;
  }
  void UnregisterObstacle(NavObstacle* o, bool) override {
    // RegisterObstacle keeps the ids in the list unique, so at most one entry matches and the
    // element that slides into the erased place needs no second look.
    for (size_t i = 0; i < takenIds.size(); ++i)
      if (takenIds[i] == o->GetId()) takenIds.erase(takenIds.begin() + static_cast<long>(i));
    calls.push_back("unregister");
  }
  // The same patches are reported for whichever obstacle asks; an empty list stands for an
  // obstacle without patches.
  bool GetObstaclePatches(NavObstacle*, Array<u64>* ids) override {
    for (u64 id : patches) ids->Append(id);
    return !patches.empty();
  }
  // Time and flag are stored as one sum: a slice of 0.25 with flag 0 gives 0.25, with flag 1 it
  // would give 1.25, so one comparison checks both.
  void ProcessDynamicUpdates(f32 seconds, u32 flag) override { updates.push_back(seconds + static_cast<f32>(flag)); }
  u32 AddNavLink(const NavModifier::NavLinkRecord& r) override {
    links.push_back(r);
    return 1;
  }
  void SetLinkProbe(NavLinkProber* p) override { probe = p; }
  u32 EnableNavLink(u32 low, u32 high, u32 enable) override {
    enables.push_back({low, high, enable});
    return 1;
  }
  static std::vector<u64> Copy(const Array<u64>& ids) {
    return std::vector<u64>(ids.Data(), ids.Data() + ids.Count());
  }

  std::vector<u64> meshesToRead, refused, patches;
  bool readSucceeds = true;
  std::vector<std::vector<u64>> released, bound;
  std::vector<std::string> calls;
  int listeners = 0;
  std::vector<mth::Matrix44> listenerMoves, obstacleMoves;
  std::vector<u16> takenIds;
  u32 handles = 0;
  std::vector<f32> updates;
  std::vector<NavModifier::NavLinkRecord> links;
  NavLinkProber* probe = nullptr;
  std::vector<std::vector<u32>> enables;
};

// A NAV file body in the pack tool's modifier statements. Each navlink: id, kind, type, one-way,
// layer, then per end the surface, position, second position and normal.
struct NavLinkSpec {
  u64 id;
  u32 kind;
  u8 layer;
  f32 x;  // first end's x; the other coordinates follow from it
};

std::string Words(u32 n, u32 value = 0) {
  std::string s;
  for (u32 i = 0; i < n; ++i) s += "word " + std::to_string(value) + "\n";
  return s;
}
// std::to_string writes six decimals, which is enough for the values used here; a smaller value
// such as 0.0000001 would become 0.
std::string Float(f32 f) { return "float " + std::to_string(f) + "\n"; }
std::string Vec(f32 x, f32 y, f32 z) { return Float(x) + Float(y) + Float(z); }

// Writes the fields in file order, so the version tests must stay in step with the reader. From
// version 6 on, the size of the two leading blocks varies: at version 8 a block has 27 + 8 + 1 =
// 36 words, at version 12 it has 27 + 7 + 10 = 44, and at version 17 one fewer, 43. Blocks the
// tests do not look at are filled with zero words.
std::string NavBody(u32 v, bool big, const std::vector<NavLinkSpec>& links, u32 available = 0) {
  std::string s;
  if (v <= 1) {
    s += Words(20);
  } else if (v <= 5) {
    s += "byte 2\n";
    for (int i = 0; i < 2; ++i) s += Words(1) + (v < 5 ? Words(25) : "") + (v > 3 ? Words(1) : "");
  } else {
    s += "byte 2\n";
    for (int i = 0; i < 2; ++i) {
      s += Words(27);
      if (v > 8) s += Words(5) + (v <= 16 ? Words(1) : "") + Words(1);
      s += Words(8) + (v > 7 ? Words(1) : "") + (v > 10 ? Words(1) : "");
    }
    s += Words(5);
    if (v > 6) s += Words(1) + "byte 3\n" + Words(3) + Words(2);
    if (v > 9) s += Words(3);  // the anchor reference record: no anchor
  }
  if (v > 0) {
    s += Words(3) + "word " + std::to_string(links.size()) + "\n";
    for (const NavLinkSpec& l : links) {
      // The id goes out as two words, and the more significant one comes first in a big-endian
      // file. For 0x1122334455667788 that is 0x11223344 then 0x55667788; a little-endian file has
      // them the other way round.
      const u32 lo = static_cast<u32>(l.id), hi = static_cast<u32>(l.id >> 32);
      s += big ? "word " + std::to_string(hi) + "\nword " + std::to_string(lo) + "\n"
               : "word " + std::to_string(lo) + "\nword " + std::to_string(hi) + "\n";
      if (v > 8) s += "word " + std::to_string(l.kind) + "\n";
      s += "word 5\nword 1\n";
      if (v > 1) s += "byte " + std::to_string(l.layer) + "\n";
      // The second end lies one unit further along x, so a link with x 4 has its ends at 4 and 5
      // and a mix-up of the two shows.
      for (int e = 0; e < 2; ++e) {
        s += "word 9\n" + Vec(l.x + static_cast<f32>(e), 2, 3);
        if (v > 8) s += Vec(l.x + static_cast<f32>(e), 20, 30);
        s += Vec(0, 0, 1);
      }
    }
  }
  if (v > 10) s += "word 1\n" + Words(7);  // one pin
  if (v > 11) s += "word 1\n";             // master
  if (v > 13) s += "byte 1\n" + Words(8);
  if (v > 2) s += Float(0.25f);
  // Tests that expect the service to be asked for meshes pass 1 here. No mesh bytes follow,
  // because the recording service takes nothing from the stream.
  s += "word " + std::to_string(available) + "\n";
  return s;
}

class NavFixture : public scripttest::ScriptAdapterTest<WorldObjectsFixture> {
 protected:
  void SetUp() override {
    ScriptAdapterTest::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    SetNavService(&service);
    EngineTypeTable::SetPrototypeFactory(NavModifier::kType, &NavModifier::CreatePrototype);
    EngineTypeTable::SetPrototypeFactory(NavObstacleModifier::kType, &NavObstacleModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
    NavObstacleModifier::SetClock(&Clock);
    // The time is static and outlives a single test, so it has to go back to zero here.
    s_Now = 0.0f;
  }
  void TearDown() override {
    // Destroying an obstacle unregisters it, so this comes before the service, the type table and
    // the file set are taken away.
    for (Modifier* m : m_Made) m->Destroy(1);
    NavObstacleModifier::SetClock(nullptr);
    SetNavService(nullptr);
    ScriptAdapterTest::TearDown();
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // SetClock takes a plain function pointer, so the clock can carry no fixture instance and the
  // time it returns has to be static.
  static f32 Clock() { return s_Now; }
  // Hands the modifier over to TearDown for destruction. Null passes through unrecorded, so a test
  // can check a failed load directly.
  template <class M>
  M* Keep(Modifier* m) {
    if (m) m_Made.push_back(m);
    return static_cast<M*>(m);
  }
  // Runs the whole path from text to object: compile, store the image under the key, call the
  // loader on a request for it. EXPECT_TRUE does not stop the function, so the empty check is what
  // keeps out[0] valid after a failed compile.
  void* Compile(const std::string& tag, u32 type, u32 key, const std::string& head, const std::string& data,
                void* (*loader)(loa::RequestSlot*)) {
    std::vector<pack::PackFile> out;
    std::string error;
    const std::string description = "modifier\ntag " + tag + "\ntype " + std::to_string(type) + "\n" + head + data;
    EXPECT_TRUE(pack::CompileWorldSource(description, "0x00300160_n.wtx", key, out, &error)) << error;
    if (out.empty()) return nullptr;
    files.files[key] = out[0].data;
    loa::RequestSlot slot = {key, 0, nullptr, loader};
    return loader(&slot);
  }
  NavModifier* LoadNav(u32 v, bool big, const std::string& body) {
    const std::string head = "version " + std::to_string(v) + "\n" + (big ? "bigendian\n" : "");
    return Keep<NavModifier>(static_cast<Modifier*>(Compile("NAV_", 80, kNavKey, head, body, &LoadNavObject)));
  }
  NavObstacleModifier* LoadNmob(const std::string& body) {
    return Keep<NavObstacleModifier>(
        static_cast<Modifier*>(Compile("NMOB", 81, kNmobKey, "version 0\n", body, &LoadNmobObject)));
  }
  // An obstacle on an applied object, registered and active.
  NavObstacleModifier* ActiveObstacle(GameObject* o, u16 id = 7) {
    auto* mob = Attach(o, new NavObstacleModifier);
    mob->obstacleId = id;
    // NavObstacle::IsActive asks for this bit and for the owner being applied, so both are set by
    // hand before the obstacle registers.
    mob->flags |= Modifier::kActiveApply;
    o->controlFlags |= GameObject::kCtlApply;
    mob->Register();
    return mob;
  }

  inline static f32 s_Now = 0.0f;
  FakeBigFiles files;
  RecordingService service;
  std::vector<Modifier*> m_Made;
};

// --- NAV files ---------------------------------------------------------------------------------

TEST_F(NavFixture, EveryDataVersionSkipsItsOlderBlocksInBothByteOrders) {
  // All eight bytes of the id differ, so swapped bytes or swapped words cannot go unnoticed.
  const u64 id = 0x1122334455667788ull;
  // The versions lie on both sides of the format's steps: 1 and 3 around the layer byte, 8 and 10
  // around the link kind and second positions, 10 and 12 around the master field.
  for (u32 v : {1u, 3u, 5u, 8u, 10u, 12u, 14u, 17u})
    for (bool big : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(v) + (big ? " big-endian" : " little-endian"));
      NavModifier* nav = LoadNav(v, big, NavBody(v, big, {{id, 1, 2, 4.0f}}));
      ASSERT_NE(nav, nullptr);
      ASSERT_EQ(nav->navLinks.Count(), 1u);
      const NavModifier::NavLinkRecord& r = nav->navLinks[0];
      EXPECT_EQ(r.id, id);
      EXPECT_EQ(r.kind, v > 8 ? 1u : 0u);  // below version 9 every link is kind 0
      EXPECT_EQ(r.type, 5u);
      EXPECT_EQ(r.oneWay, 1u);
      // Version 1 has no layer byte in its links, so the field must keep 0 although the spec says
      // 2.
      EXPECT_EQ(r.layer, v > 1 ? 2 : 0);
      EXPECT_EQ(r.ends[1].surface, 9u);
      EXPECT_FLOAT_EQ(r.ends[1].position.x, 5.0f);
      EXPECT_FLOAT_EQ(r.ends[1].position2.y, v > 8 ? 20.0f : 0.0f);
      EXPECT_FLOAT_EQ(r.ends[1].normal.z, 1.0f);
      EXPECT_EQ(nav->masterNavmesh, v > 11 ? 1u : 0u);
      EXPECT_FLOAT_EQ(nav->updateTimeSlice, v > 2 ? 0.25f : 1.0f);
    }
}

TEST_F(NavFixture, LinksOfLayerEightOrMoreAreDroppedAndShortFilesGiveNoModifier) {
  // The layers are 0, 9 and 7: 9 is dropped, 7 is the highest one kept, and links 1 and 3 remain
  // in file order.
  NavModifier* nav = LoadNav(17, false, NavBody(17, false, {{1, 0, 0, 0}, {2, 0, 9, 0}, {3, 0, 7, 0}}));
  ASSERT_NE(nav, nullptr);
  ASSERT_EQ(nav->navLinks.Count(), 2u);
  EXPECT_EQ(nav->navLinks[0].id, 1u);
  EXPECT_EQ(nav->navLinks[1].id, 3u);

  // A count past the bytes left, and a file ending inside its fields.
  std::string body = NavBody(17, false, {{1, 0, 0, 0}});
  // The words before the link count are all 0, so the first run of three zero words followed by a
  // 1 marks the count itself.
  const std::string countOne = Words(3) + "word 1\n";
  const size_t at = body.find(countOne);
  ASSERT_NE(at, std::string::npos);
  std::string huge = body;
  huge.replace(at, countOne.size(), Words(3) + "word 100000000\n");
  EXPECT_EQ(LoadNav(17, false, huge), nullptr);
  // Cutting at the last "word" removes just the final field, the shortest way to end inside the
  // fields.
  EXPECT_EQ(LoadNav(17, false, body.substr(0, body.rfind("word"))), nullptr);
  // Refused meshes leave nothing read behind: the ids read go back to the service.
  service.meshesToRead = {40, 41};
  // The fake appends 40 and 41 before it reports failure, so the loader must hand back exactly
  // these two.
  service.readSucceeds = false;
  EXPECT_EQ(LoadNav(17, false, NavBody(17, false, {}, 1)), nullptr);
  ASSERT_FALSE(service.released.empty());
  EXPECT_EQ(service.released.back(), (std::vector<u64>{40, 41}));
}

TEST_F(NavFixture, LinksRegisterFromVersionSixteenMovedByTheAnchor) {
  GameObject* anchor = MakeObject({100, 200, 300});
  NavModifier* old = LoadNav(15, false, NavBody(15, false, {{1, 1, 0, 0}}));
  ASSERT_NE(old, nullptr);
  // The compiled body holds no anchor, so the reference is set by hand between loading and
  // initialisation.
  old->anchorKey = Keel::ToRef32(anchor);
  old->PostLoadInit();
  EXPECT_TRUE(service.links.empty());

  NavModifier* nav = LoadNav(17, false, NavBody(17, false, {{1, 1, 0, 0}, {2, 0, 0, 0}}));
  ASSERT_NE(nav, nullptr);
  nav->anchorKey = Keel::ToRef32(anchor);
  nav->PostLoadInit();
  ASSERT_EQ(service.links.size(), 2u);
  // The second end of a link with x 0 is written at 1, and the anchor's 100 makes it 101.
  EXPECT_FLOAT_EQ(service.links[0].ends[1].position.x, 101.0f);
  EXPECT_FLOAT_EQ(service.links[0].ends[1].position2.y, 220.0f);  // kind 1: second ends move too
  EXPECT_FLOAT_EQ(service.links[1].ends[0].position.z, 303.0f);
  EXPECT_FLOAT_EQ(service.links[1].ends[0].position2.y, 20.0f);  // kind 0: they stay
  EXPECT_FLOAT_EQ(nav->navLinks[0].ends[1].position.x, 1.0f);     // the loaded records stay as read
}

TEST_F(NavFixture, RefusedMeshesLeaveTheListAndAreReleasedTogether) {
  service.meshesToRead = {1, 2, 3, 4};
  service.refused = {2, 4};
  NavModifier* nav = LoadNav(17, false, NavBody(17, false, {}, 1));
  ASSERT_NE(nav, nullptr);
  nav->PostLoadInit();
  EXPECT_EQ(RecordingService::Copy(nav->meshIds), (std::vector<u64>{1, 3}));
  // One release call carrying both ids is expected, not one call for each refused mesh.
  ASSERT_EQ(service.released.size(), 1u);
  EXPECT_EQ(service.released[0], (std::vector<u64>{2, 4}));
  nav->RemoveMeshId(1);
  EXPECT_EQ(RecordingService::Copy(nav->meshIds), (std::vector<u64>{3}));
}

TEST_F(NavFixture, WithoutAnchorTheMeshesGoToTheWorldAndAMasterIsNotBound) {
  service.meshesToRead = {8};
  NavModifier* master = LoadNav(17, false, NavBody(17, false, {}, 1));  // the body sets master
  ASSERT_NE(master, nullptr);
  master->PostLoadResolve();
  EXPECT_EQ(service.calls, (std::vector<std::string>{"attach world"}));
  EXPECT_TRUE(service.bound.empty());
  ASSERT_EQ(service.listenerMoves.size(), 1u);
  // Without an anchor a transform is still sent; a last diagonal element of 1 tells a filled
  // matrix from a zeroed one.
  EXPECT_FLOAT_EQ(service.listenerMoves[0].m[3][3], 1.0f);

  // The master field starts at version 12, so a version 11 file leaves it 0 and the meshes are
  // bound.
  NavModifier* plain = LoadNav(11, false, NavBody(11, false, {}, 1));  // no master field
  ASSERT_NE(plain, nullptr);
  plain->PostLoadResolve();
  ASSERT_EQ(service.bound.size(), 1u);
  EXPECT_EQ(service.bound[0], (std::vector<u64>{8}));
}

TEST_F(NavFixture, ReinitReattachesTheAnchorAndRunsTheQueuedUpdates) {
  GameObject* anchor = MakeObject({5, 6, 7});
  NavModifier* nav = LoadNav(17, false, NavBody(17, false, {}));
  ASSERT_NE(nav, nullptr);
  nav->anchorKey = Keel::ToRef32(anchor);
  nav->Reinit();
  EXPECT_EQ(service.calls, (std::vector<std::string>{"attach listener"}));
  ASSERT_EQ(service.listenerMoves.size(), 1u);
  // Row 3 of the matrix holds the translation, so m[3][0] is the anchor's x.
  EXPECT_FLOAT_EQ(service.listenerMoves[0].m[3][0], 5.0f);
  // The body's time slice of 0.25 arrives unchanged, which also shows that the flag was 0.
  EXPECT_EQ(service.updates, (std::vector<f32>{0.25f}));
  // The listener's refresh sends the anchor's matrix only once it moved.
  nav->listener.RefreshAnchor();
  EXPECT_EQ(service.listenerMoves.size(), 1u);
  anchor->SetGlobalPosition({9, 6, 7}, true, true);
  nav->listener.RefreshAnchor();
  ASSERT_EQ(service.listenerMoves.size(), 2u);
  EXPECT_FLOAT_EQ(service.listenerMoves[1].m[3][0], 9.0f);
}

TEST_F(NavFixture, ADuplicateCarriesNoMeshesAndNoLinks) {
  service.meshesToRead = {3};
  NavModifier* nav = LoadNav(17, false, NavBody(17, false, {{1, 0, 0, 0}}, 1));
  ASSERT_NE(nav, nullptr);
  auto* copy = Keep<NavModifier>(nav->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->meshIds.Count(), 0u);
  EXPECT_EQ(copy->navLinks.Count(), 0u);
  // The copy was created after the original, so its probe is the last one installed.
  EXPECT_EQ(service.probe, &copy->prober);  // each modifier installs its probe
}

// The id is the first argument times 2^32 plus the second as a signed number. So (0, -1) is -1,
// with all 64 bits set, while (1, -1) is 2^32 - 1: the borrow takes the high word down to 0.
// Joining the halves with a bitwise or would give the wrong high word here. The service receives
// the low word first.
TEST_F(NavFixture, EnableNavlinkAddressesTheSignedSixtyFourBitId) {
  NAV_enableNavlink(0, -1, 1);
  NAV_enableNavlink(1, -1, 0);
  NAV_enableNavlink(2, 5, 1);
  ASSERT_EQ(service.enables.size(), 3u);
  EXPECT_EQ(service.enables[0], (std::vector<u32>{0xFFFFFFFFu, 0xFFFFFFFFu, 1}));
  EXPECT_EQ(service.enables[1], (std::vector<u32>{0xFFFFFFFFu, 0, 0}));
  EXPECT_EQ(service.enables[2], (std::vector<u32>{5, 2, 1}));
}

// Entry 0 of the library (id 0x50) sorts below every value type; both functions still get a
// registry index that a linked node can carry, and a node of NAV_BuildNavmesh runs its adapter.
TEST(NavLibrary, BothFunctionsGetIndicesANodeCanCarry) {
  ASSERT_EQ(1, ScriptRegistry::Create());
  ScriptRegistry::SetDeferredSort(true);
  RegisterNavLibrary();
  ScriptRegistry::SetDeferredSort(false);
  const u32 build = ScriptRegistry::IndexOf(ScriptRegistry::MakeId(0, 80));
  // Index 0 means that the id was not found, which is why it is compared before At is used.
  ASSERT_NE(0u, build);
  EXPECT_STREQ("NAV_BuildNavmesh", ScriptRegistry::At(build)->name);
  EXPECT_NE(0u, ScriptRegistry::IndexOf(ScriptRegistry::MakeId(1, 80)));
  ScriptVm::BeginInstance(nullptr, nullptr);
  u64 node[2] = {build, 0};
  // The node's first word holds the registry index. Evaluate returns the address just behind the
  // node, 8 bytes on, since the function has no argument nodes to step over.
  EXPECT_EQ(reinterpret_cast<u8*>(node) + 8, ScriptVm::Evaluate(reinterpret_cast<u8*>(node)));
  EXPECT_EQ(0u, ScriptStack::Count());  // it takes nothing and pushes nothing
  ScriptRegistry::Destroy();
}

// --- Link probe --------------------------------------------------------------------------------

// A wall below the height `top`: rays starting lower hit it.
class Wall : public Modifier {
 public:
  explicit Wall(f32 top) : m_Top(top) { typeIndex = 30; }
  u32 RayCast(void* origin, void*, void* query, void*) override {
    // Only the origin's height counts, not direction or length, and an origin exactly at the top
    // already passes over.
    if (static_cast<mth::Vector3*>(origin)->z >= m_Top) return 0;
    static_cast<RayQuery*>(query)->element = 0;
    return 1;
  }

 private:
  f32 m_Top;
};

TEST_F(NavFixture, TheProbeAnswersForTheLowerAndUpperSegments) {
  NavLinkProber probe;
  const mth::Vector3 a = {0, 0, 0}, b = {4, 0, 0};
  // The ends are 4 apart, less than the r of 5, so the answer is 0.
  EXPECT_EQ(probe.Probe(a, b, 5.0f, 3.0f), 0u);  // ends closer than r
  EXPECT_EQ(probe.Probe(a, b, 1.0f, 3.0f), 0u);  // nothing in the world
  WorldManager::Get().ClearFilter(nullptr);
  GameObject* o = MakeObject();
  Attach(o, new Wall(1.5f));
  WorldManager::Get().objects.Append(o);
  // With the wall's top at 1.5 the segment at 1 is blocked and the one at 2 is clear, so a hit on
  // the lower segment alone gives 2.
  EXPECT_EQ(probe.Probe(a, b, 1.0f, 3.0f), 2u);  // lower segment at 1, upper at 2
  EXPECT_EQ(probe.Probe(a, b, 1.0f, 6.0f), 0u);  // both above the wall
  // The ends lie 3 lower than before, which puts the segments at -2 and -1; both are blocked and
  // the answer is 3.
  EXPECT_EQ(probe.Probe({0, 0, -3}, {4, 0, -3}, 1.0f, 3.0f), 3u);
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  EXPECT_EQ(probe.Probe({nan, 0, 0}, b, 1.0f, 3.0f), 0u);
}

// --- NMOB ------------------------------------------------------------------------------------------

TEST_F(NavFixture, ObstacleFilesCarryTheIdAndSettings) {
  // The id is stored low byte first, so 0x34 then 0x12 reads as 0x1234. The check period,
  // tolerance, rest delay and enabled word follow.
  NavObstacleModifier* mob = LoadNmob("byte 0x34\nbyte 0x12\n" + Float(0.2f) + Float(0.3f) + Float(2.0f) + "word 1\n");
  ASSERT_NE(mob, nullptr);
  EXPECT_EQ(mob->obstacleId, 0x1234);
  EXPECT_FLOAT_EQ(mob->checkPeriod, 0.2f);
  EXPECT_FLOAT_EQ(mob->tolerance, 0.3f);
  EXPECT_FLOAT_EQ(mob->restDelay, 2.0f);
  EXPECT_EQ(mob->enabled, 1u);
  EXPECT_EQ(LoadNmob("byte 0x34\nbyte 0x12\n" + Float(0.2f)), nullptr);
}

TEST_F(NavFixture, SmallMovesWaitForTheRestDelayThenSendOnce) {
  GameObject* o = MakeObject({0, 0, 0});
  NavObstacleModifier* mob = ActiveObstacle(o);
  ASSERT_EQ(mob->active, 1u);
  ASSERT_EQ(service.obstacleMoves.size(), 1u);  // the registration's transform
  // Steps of 0.2 s are longer than the check period of 0.1 s, so the period does not hold a check
  // back. The object stays at 0.1 after the first step.
  for (int step = 1; step <= 8; ++step) {
    s_Now = 0.2f * static_cast<f32>(step);
    o->SetGlobalPosition({0.1f, 0, 0}, true, true);  // less than the tolerance of 0.5
    mob->Apply();
    if (s_Now < 1.0f) {
      EXPECT_EQ(service.obstacleMoves.size(), 1u) << s_Now;
    }
  }
  // The loop leaves open which step from 1.0 s on sends. By 1.6 s there must be exactly one more
  // transform, so a resting object does not repeat it.
  ASSERT_EQ(service.obstacleMoves.size(), 2u);
  EXPECT_FLOAT_EQ(service.obstacleMoves[1].m[3][0], 0.1f);
}

TEST_F(NavFixture, AMovingObstacleSendsAtMostOncePerPeriod) {
  GameObject* o = MakeObject({0, 0, 0});
  NavObstacleModifier* mob = ActiveObstacle(o);
  for (int step = 1; step <= 100; ++step) {
    s_Now = 0.01f * static_cast<f32>(step);
    // A step of one unit is more than the tolerance of 0.5, so the check period alone limits the
    // sends.
    o->SetGlobalPosition({static_cast<f32>(step), 0, 0}, true, true);
    mob->Apply();
  }
  // One second of continuous motion, checks at least 0.1 s apart.
  EXPECT_LE(service.obstacleMoves.size(), 1u + 10u);
  // The lower bound allows for rounding in the clock: if a check waits eleven steps instead of
  // ten, nine still fit into the second.
  EXPECT_GE(service.obstacleMoves.size(), 1u + 9u);
  // A matrix holding no number sends nothing.
  const size_t sent = service.obstacleMoves.size();
  // The jump to 5 s puts the check period well behind, so only the bad element can hold the send
  // back.
  s_Now = 5.0f;
  mth::Matrix44 bad;
  bad.SetIdentity();
  bad.m[3][0] = std::numeric_limits<f32>::quiet_NaN();
  mob->CheckMotion(bad);
  mob->SendIfChanged(bad);
  EXPECT_EQ(service.obstacleMoves.size(), sent);
}

TEST_F(NavFixture, ATakenIdLeavesTheObstacleInactiveAndApplyStateTogglesIt) {
  NavObstacleModifier* first = ActiveObstacle(MakeObject(), 9);
  // Both obstacles ask for id 9; the service answers the second with handle 0, and it must not
  // count as active.
  NavObstacleModifier* second = ActiveObstacle(MakeObject(), 9);
  EXPECT_EQ(first->active, 1u);
  EXPECT_EQ(second->active, 0u);
  EXPECT_EQ(second->handle, 0u);
  first->OnApplyStateChanged(false, false);
  EXPECT_EQ(first->active, 0u);
  first->OnApplyStateChanged(true, false);
  EXPECT_EQ(first->active, 1u);
  // Without a visual the box is the 0.4-unit cube.
  EXPECT_FLOAT_EQ(first->boxMin.x, -0.2f);
  EXPECT_FLOAT_EQ(first->boxMax.z, 0.2f);
}

TEST_F(NavFixture, DestroyingWithPatchesTakesTheirMeshesFromTheWorldsNav) {
  World world;
  auto* nav = Keep<NavModifier>(new NavModifier);
  nav->meshIds.Append(1);
  nav->meshIds.Append(2);
  nav->meshIds.Append(3);
  ASSERT_TRUE(world.AddWorldModifier(nav));
  GameObject* o = MakeObject();
  o->world = &world;
  // Not passed to Keep, because the test destroys it itself and TearDown would destroy it a second
  // time.
  auto* mob = new NavObstacleModifier;
  mob->owner = o;
  mob->obstacleId = 4;
  mob->flags |= Modifier::kActiveApply;
  o->controlFlags |= GameObject::kCtlApply;
  // Meshes 2 and 3 are reported as this obstacle's patches, so Reinit marks it as patched and
  // Destroy(1) takes them out of 1, 2, 3.
  service.patches = {2, 3};
  mob->Reinit();
  ASSERT_EQ(mob->patched, 1u);
  mob->Destroy(1);
  EXPECT_EQ(service.calls.back(), "unregister");
  EXPECT_EQ(RecordingService::Copy(nav->meshIds), (std::vector<u64>{1}));
  EXPECT_TRUE(service.takenIds.empty());
  // The world is a local of this test, so the object must not keep a pointer to it.
  o->world = nullptr;
}

}  // namespace
