/*
 * Checks the registry of links through the life of a link: registering, waiting for a mesh that is
 * not loaded, lookup by triangle, client and place, renumbering of triangles, and the link section
 * of an archive. Tests make links with the Register helper, which builds the identifier from the
 * mesh indices and a chosen checksum, then look at the registry's tables. The fixture's state
 * matters throughout: index 0 is a loaded square of two triangles, and index 1 is only reserved,
 * so a link to it starts out waiting. Links and log lines do not carry over, as the fixture starts
 * and shuts down the library around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tovar/archive/binaryserializer.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/partition/organizer.h"
#include "tovar/tovar.h"

namespace globalnavlinksmanagertest {

using namespace Tovar;

// It has to be reachable without a capture, because the log callback set below is a lambda that
// captures nothing.
std::vector<std::pair<u32, std::string>> g_Log;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

// Mesh A (id 10, index 0) is registered; mesh B (id 20) has index 1 but is not loaded.
struct Registry : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    // Set before Initialize so that messages logged during start-up would be caught too.
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    links = GetGlobalNavLinksManager();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
    ASSERT_TRUE(manager->RegisterNavMesh(Square(10, 0.0f)));
    // Reserving gives the identifier an index without a mesh behind it, so that a link can name
    // mesh B before B exists. The tests write this index as a plain 1, hence the check.
    ASSERT_EQ(manager->ReserveNavMeshIndex(20), 1);
  }
  void TearDown() override {
    // The manager must be cleared while the library is still running, and the callback is taken
    // away last so that messages from both calls still reach the list.
    manager->Clear();
    Shutdown();
    SetLogCallback(nullptr);
  }
  static NavMesh* Square(u64 id, f32 x) {
    NavMeshBuilder builder;
    // The square is split along its diagonal from (x, 0) to (x + 1, 1), with triangle 0 below it
    // and triangle 1 above it. Mesh B is made with x = 1 and so borders mesh A.
    builder.AddVertex(V(x, 0.0f));
    builder.AddVertex(V(x + 1.0f, 0.0f));
    builder.AddVertex(V(x + 1.0f, 1.0f));
    builder.AddVertex(V(x, 1.0f));
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(0, 2, 3);
    NavMesh* mesh = builder.Build(id);
    if (mesh) mesh->SetSurfaceType(1);
    return mesh;
  }
  // A point link from triangle `from` to triangle `to`, its id from the two mesh indices.
  NavLink* Register(u16 loading, NavTriangleId from, NavTriangleId to, u32 checksum, u64 client = 5,
                    bool oneWay = false, u8 layer = 0, u32 state = 0xFFFFFFFFu) {
    // The two points are the same whichever triangles are named. Tests that search by place
    // therefore know the link as the segment from (0.2, 0.5) to (0.8, 0.5).
    NavLinkEnd ends[2];
    ends[0].triangle = from;
    ends[0].pointA = V(0.2f, 0.5f);
    ends[1].triangle = to;
    ends[1].pointA = V(0.8f, 0.5f);
    NavLinkDesc desc;
    desc.clientId = client;
    desc.isUniDirectional = oneWay ? 1 : 0;
    desc.layer = layer;
    desc.type = 1;
    desc.state = state;
    // A link from mesh 0 to mesh 1 with checksum 0x77 gets the identifier 0x0000000100000077.
    // Links between the same two meshes differ only in the checksum, so a test needs a new one for
    // each further link.
    const u64 id = (u64((u32(MeshIndexOf(from)) << 16) | MeshIndexOf(to)) << 32) | checksum;
    return links->RegisterLink(loading, id, ends, desc);
  }
  // A null array counts as not listing the link. The cast is needed because the array holds
  // pointers to links that are not const.
  static bool Lists(const LinkArray* array, const NavLink* link) { return array && array->Find(const_cast<NavLink*>(link)); }

  NavMeshManager* manager = nullptr;
  GlobalNavLinksManager* links = nullptr;
};

TEST_F(Registry, AnIdentifierIsRegisteredOnce) {
  NavLink* link = Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), 0x1234);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->flags & NavLink::kEnabled);
  EXPECT_EQ(Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), 0x1234), nullptr);
  ASSERT_EQ(g_Log.size(), 1u);
  // Both ends are on mesh 0, so the upper half of the identifier is zero and the message shows
  // only the checksum.
  EXPECT_EQ(g_Log[0], (std::pair<u32, std::string>(0x2E000014u, "Link [0x0000000000001234] already registered")));
  EXPECT_EQ(links->GetLinkCount(), 1u);
  EXPECT_EQ(links->FindLink(link->id), link);
  // An intra-mesh link sits in the mesh's organizer tree, not in its unplaced list.
  const MeshLinks* a = links->FindMeshLinks(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->GetOrganizer(), nullptr);
  EXPECT_EQ(a->GetOrganizer()->GetUnplaced().Count(), 0u);
  EXPECT_EQ(a->GetLinks().Count(), 1u);
  // A layer above 7 names no client table: refused.
  EXPECT_EQ(Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), 0x99, 5, false, 8), nullptr);
  EXPECT_EQ(links->GetLinkCount(), 1u);
  EXPECT_EQ(links->FindClientLinks(8, 5), nullptr);
}

TEST_F(Registry, ALinkWaitsForItsMissingMeshAndFollowsItsMeshes) {
  NavLink* link = Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(1, 1), 0x77);
  ASSERT_NE(link, nullptr);
  // While its destination mesh is missing, the link is kept as pending, its destination names no
  // triangle, and no triangle offers it for entering. Mesh index 1 already has a record that lists
  // the link, but no organizer.
  EXPECT_EQ(links->GetPendingCount(), 1u);
  EXPECT_EQ(link->destination.triangle, kNoTriangle);
  EXPECT_EQ(links->FindEnterableLinks(0, 0), nullptr);
  const MeshLinks* b = links->FindMeshLinks(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetOrganizer(), nullptr);
  EXPECT_TRUE(Lists(&b->GetLinks(), link));
  EXPECT_EQ(Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(1, 1), 0x77), nullptr) << "pending already";

  // B arrives, its archive carrying the same record.
  ASSERT_TRUE(manager->RegisterNavMesh(Square(20, 1.0f)));
  ASSERT_NE(links->FindMeshLinks(1)->GetOrganizer(), nullptr) << "made when B was registered";
  // Registering the same identifier while B is loading completes the waiting link. It returns the
  // same object instead of null, so pointers to it stay good, and the link count stays at 1.
  EXPECT_EQ(Register(1, MakeTriangleId(0, 0), MakeTriangleId(1, 1), 0x77), link);
  EXPECT_EQ(links->GetPendingCount(), 0u);
  EXPECT_EQ(links->GetLinkCount(), 1u);
  EXPECT_EQ(link->destination.triangle, MakeTriangleId(1, 1));
  EXPECT_TRUE(Lists(links->FindTouchingLinks(0, 0), link));
  EXPECT_TRUE(Lists(links->FindTouchingLinks(1, 1), link));
  EXPECT_TRUE(Lists(links->FindEnterableLinks(0, 0), link));
  // The link was not registered as one-way, so it can be entered at its destination as well.
  EXPECT_TRUE(Lists(links->FindEnterableLinks(1, 1), link));
  EXPECT_EQ(links->FindMeshLinks(0)->GetOrganizer()->GetUnplaced().Count(), 1u) << "inter-mesh: unplaced";
  // Each mesh sees the link and the other mesh through it.
  NavMesh* a = manager->GetMeshAt(0);
  EXPECT_EQ(a->GetNavLinkCount(), 1u);
  EXPECT_EQ(a->GetNavLink(0), link);
  EXPECT_EQ(a->GetNavLink(1), nullptr);
  EXPECT_EQ(a->FindNavLink(link->id), link);
  Array<u64> ids;
  EXPECT_EQ(a->CollectLinkedNavMeshIds(ids), 1u);
  EXPECT_EQ(ids[0], 20u);
  // The array still holds 20 from the call before, and the answer is its total count. That is why
  // mesh B answers 2, with its own neighbour 10 in second place.
  EXPECT_EQ(manager->GetMeshAt(1)->CollectLinkedNavMeshIds(ids), 2u);
  EXPECT_EQ(ids[1], 10u);

  // B goes: the link waits again; A goes too: it is removed with both records.
  ASSERT_TRUE(manager->DestroyNavMesh(20, false));
  EXPECT_EQ(links->GetPendingCount(), 1u);
  EXPECT_EQ(link->destination.triangle, kNoTriangle);
  // The source mesh is still loaded, yet its triangle no longer lists the link: a waiting link is
  // taken out of the triangle tables at both ends.
  EXPECT_EQ(links->FindTouchingLinks(0, 0), nullptr);
  ASSERT_TRUE(manager->DestroyNavMesh(10, false));
  EXPECT_EQ(links->GetPendingCount(), 0u);
  EXPECT_EQ(links->FindMeshLinks(0), nullptr);
  EXPECT_EQ(links->FindMeshLinks(1), nullptr);
  EXPECT_EQ(links->FindClientLinks(0, 5), nullptr);
}

TEST_F(Registry, AOneWayLinkIsEnterableOnlyAtItsSource) {
  NavLink* link = Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), 0x5, 5, true);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(Lists(links->FindEnterableLinks(0, 0), link));
  EXPECT_EQ(links->FindEnterableLinks(0, 1), nullptr);
  EXPECT_TRUE(Lists(links->FindTouchingLinks(0, 1), link));
  EXPECT_TRUE(links->UnregisterLink(link->id, true));
  // With both ends on mesh 0 the link's identifier is just 0x5. This second removal finds nothing
  // and answers false.
  EXPECT_FALSE(links->UnregisterLink(0x5, true));
  EXPECT_EQ(links->FindMeshLinks(0), nullptr) << "its last link left";
}

TEST_F(Registry, AClientsLinksGoTogether) {
  // The checksums 1 to 3 keep the three identifiers apart; with a repeated one the later calls
  // would return null.
  for (u32 c = 1; c <= 3; ++c) ASSERT_NE(Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), c, 9), nullptr);
  ASSERT_NE(Register(kNoMeshIndex, MakeTriangleId(0, 1), MakeTriangleId(0, 0), 4, 8), nullptr);
  ASSERT_NE(links->FindClientLinks(0, 9), nullptr);
  EXPECT_EQ(links->FindClientLinks(0, 9)->Count(), 3u);
  links->UnregisterClientLinks(0, 9);
  EXPECT_EQ(links->FindClientLinks(0, 9), nullptr);
  EXPECT_EQ(links->GetLinkCount(), 1u);
  EXPECT_TRUE(g_Log.empty());
  // Neither call can find anything: client 9 has just lost its links, and layer 200 has no client
  // table. Each logs one message, and the link of client 8 stays.
  links->UnregisterClientLinks(0, 9);
  links->UnregisterClientLinks(200, 8);
  ASSERT_EQ(g_Log.size(), 2u);
  EXPECT_EQ(g_Log[0], (std::pair<u32, std::string>(0x2E000018u, "Links not found")));
  EXPECT_EQ(links->GetLinkCount(), 1u);
}

TEST_F(Registry, RenumberedTrianglesKeepTheirLinks) {
  NavLink* link = Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), 0x5, 5, true);
  ASSERT_NE(link, nullptr);
  // The position in the array is the old triangle and the value the new one: 0 becomes 2, 1
  // becomes 0, 2 becomes 1. The link's source thus moves to triangle 2 and its destination to
  // triangle 0, where a one-way link can be touched but not entered.
  Array<u16> remap;
  for (u16 to : {u16(2), u16(0), u16(1)}) remap.PushBack(to);
  links->FindMeshLinks(0)->RemapTriangles(remap);
  EXPECT_TRUE(Lists(links->FindEnterableLinks(0, 2), link));
  EXPECT_TRUE(Lists(links->FindTouchingLinks(0, 2), link));
  EXPECT_TRUE(Lists(links->FindTouchingLinks(0, 0), link)) << "old triangle 1";
  EXPECT_EQ(links->FindEnterableLinks(0, 0), nullptr);
}

TEST_F(Registry, RemappingDropsTheEntriesOfATriangleThatWentAway) {
  NavLink* link = Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), 0x77);
  ASSERT_NE(link, nullptr);
  // The value 0xFFFF marks old triangle 0 as gone. Its entries must vanish rather than be filed
  // under 0xFFFF, while those of old triangle 1 move to 0.
  Array<u16> remap;
  for (u16 to : {u16(0xFFFF), u16(0)}) remap.PushBack(to);
  links->FindMeshLinks(0)->RemapTriangles(remap);
  EXPECT_EQ(links->FindEnterableLinks(0, 0xFFFF), nullptr);
  EXPECT_EQ(links->FindTouchingLinks(0, 0xFFFF), nullptr);
  EXPECT_TRUE(Lists(links->FindTouchingLinks(0, 0), link)) << "old triangle 1";
  EXPECT_EQ(links->FindEnterableLinks(0, 1), nullptr);
}

TEST_F(Registry, LinksNearALocationPassTheTypeAndStateMasks) {
  // From (0.2, 0.5) to (0.8, 0.5) on mesh A, state 0x3.
  NavLink* link = Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), 0x5, 5, false, 0, 0x3);
  ASSERT_NE(link, nullptr);
  link->flags &= static_cast<u8>(~NavLink::kEnabled);  // not looked at
  // Length 0, back length 1: the point one unit above the position, on the link.
  NavLocation at(V(0.5f, 0.5f, -1.0f), V(0.0f, 0.0f, -1.0f), 0.0f, 0.1f);
  at.backLength = 1.0f;
  // A link passes when its state has every bit that is asked for. Against state 0x3, the masks 0x1
  // and 0x3 are contained and 0 asks for nothing, while 0x4 is absent and -1 asks for bits beyond
  // the two that are set.
  const struct {
    s32 state;
    bool found;
  } cases[] = {{-1, false}, {0, true}, {0x1, true}, {0x3, true}, {0x4, false}};
  for (const auto& c : cases) {
    at.linkState = c.state;
    Array<const NavLink*> out;
    EXPECT_EQ(links->CollectLinksAt(0, at, out), c.found) << c.state;
  }
  at.linkState = 0;
  Array<const NavLink*> out;
  ASSERT_TRUE(links->CollectLinksAt(0, at, out));
  // The second call answers true again but must not add the link a second time.
  ASSERT_TRUE(links->CollectLinksAt(0, at, out));
  EXPECT_EQ(out.Count(), 1u) << "once";
  at.linkType = 2;
  Array<const NavLink*> none;
  EXPECT_FALSE(links->CollectLinksAt(0, at, none)) << "no type bit shared";
  // Opens the type mask again, so that the refusal that follows comes from the distance and not
  // from the type.
  at.linkType = ~0ull;
  at.backLength = 0.0f;  // the point lies one unit below the link
  EXPECT_FALSE(links->CollectLinksAt(0, at, none));
  EXPECT_FALSE(links->CollectLinksAt(1, at, none)) << "a mesh without links";

  QueryVolume volume;
  volume.linkState = 0;
  AxisAlignedBox box;
  // This box reaches from 0.4 to 0.6 in x and y and encloses z = 0, so the link at y = 0.5 runs
  // through it. The later box differs only in y, from 3.4 to 3.6, and misses the link.
  box.Add(V(0.4f, 0.4f, -0.5f));
  box.Add(V(0.6f, 0.6f, 0.5f));
  volume.SetBox(box);
  EXPECT_TRUE(links->CollectLinksInVolume(0, volume, none));
  // Adding points only widens a box, so without the reset it would still cover the link.
  box.Reset();
  box.Add(V(0.4f, 3.4f, -0.5f));
  box.Add(V(0.6f, 3.6f, 0.5f));
  volume.SetBox(box);
  Array<const NavLink*> far;
  EXPECT_FALSE(links->CollectLinksInVolume(0, volume, far));
}

TEST_F(Registry, AMeshsLinkSectionIsReadBackEnabled) {
  NavLink* one = Register(kNoMeshIndex, MakeTriangleId(0, 0), MakeTriangleId(0, 1), 0x11, 5, true);
  NavLink* two = Register(kNoMeshIndex, MakeTriangleId(0, 1), MakeTriangleId(0, 0), 0x22, 6);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  two->flags &= static_cast<u8>(~NavLink::kEnabled);
  // The identifiers are copied now because Clear removes the links, after which the two pointers
  // must not be used.
  const u64 ids[2] = {one->id, two->id};
  MemoryBinarySerializer out(256);
  links->WriteMeshLinks(0, out);
  const u32 size = out.GetOffset();
  links->Clear();
  ASSERT_EQ(links->GetLinkCount(), 0u);

  MemoryBinarySerializer in(const_cast<u8*>(out.GetBuffer()), size, Keel::Serializer::MODE_INPUT);
  links->ReadMeshLinks(0, in, 2);
  // Reading has to end exactly where writing did, which shows that both sides agree on the size of
  // a record.
  EXPECT_EQ(in.GetOffset(), size);
  ASSERT_EQ(links->GetLinkCount(), 2u);
  for (u64 id : ids) {
    const NavLink* link = links->FindLink(id);
    ASSERT_NE(link, nullptr) << id;
    // This holds for the second link too, although its enabled bit was cleared before writing.
    EXPECT_TRUE(link->flags & NavLink::kEnabled) << id;
  }
  EXPECT_TRUE(links->FindLink(ids[0])->flags & NavLink::kUniDirectional);
  EXPECT_EQ(links->FindLink(ids[1])->clientId, 6u);
  EXPECT_EQ(links->FindLink(ids[1])->source.triangle, MakeTriangleId(0, 1));
  EXPECT_TRUE(Lists(links->FindEnterableLinks(0, 0), links->FindLink(ids[0])));

  // Read for a mesh of one triangle: the records naming triangle 1 are skipped.
  links->Clear();
  MemoryBinarySerializer again(const_cast<u8*>(out.GetBuffer()), size, Keel::Serializer::MODE_INPUT);
  g_Log.clear();
  links->ReadMeshLinks(0, again, 1);
  EXPECT_EQ(links->GetLinkCount(), 0u);
  // Either link has one end on triangle 1, so both are skipped, with one message for each.
  EXPECT_EQ(g_Log.size(), 2u);
  // A short archive stops the reading.
  MemoryBinarySerializer cut(const_cast<u8*>(out.GetBuffer()), size - 10, Keel::Serializer::MODE_INPUT);
  // Ten bytes are missing at the end, which falls within the second record. The first is read
  // whole and registered, the second is given up, and the registry was empty before, so one link
  // remains.
  links->ReadMeshLinks(0, cut, 2);
  EXPECT_EQ(links->GetLinkCount(), 1u);
}

}  // namespace globalnavlinksmanagertest
