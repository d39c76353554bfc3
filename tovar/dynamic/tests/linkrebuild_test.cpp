// The links a patch touches are removed and built again from their descriptions: a point
// link comes back enabled with its state, equal descriptions are kept once, and links of
// client 0 go alone or with their whole client by their type bits.
#include <gtest/gtest.h>

#include <string>

#include "tovar/actor.h"
#include "tovar/dynamic/tests/handlerfixture.h"
#include "tovar/dynamicopmanager.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/links/navlinkrebuildset.h"

namespace linkrebuildtest {

using namespace Tovar;

Vector4 V(f32 x, f32 y) { return {x, y, 0.0f, 0.0f}; }

struct BoxActor : Actor {
  BoxActor(u32 id, f32 x0, f32 y0, f32 x1, f32 y1) : Actor(id, 0), lo(V(x0, y0)), hi({x1, y1, 1.0f, 0.0f}) {}
  void GetLocalBox(OrientedBox& out) override { out.FromAxisAligned(lo, hi); }
  void GetPolygon(Array<Vector4>& out) override { out.Resize(0); }
  bool IsBlocking() override { return true; }
  Vector4 lo, hi;
};

struct Rebuild : dynamichandlertest::Handler {
  void SetUp() override {
    Handler::SetUp();
    mesh = Grid(1, 6, 6);
    mesh->SetSurfaceType(1);
  }
  void TearDown() override {
    for (BoxActor* actor : actors) {
      GetActorManager()->UnregisterActor(actor, false);
      delete actor;
    }
    Handler::TearDown();
  }
  static NavLinkDesc Point(const Vector4& from, const Vector4& to, u64 client, u64 type = 1) {
    NavLinkDesc desc;
    desc.locations[0].position = from;
    desc.locations[1].position = to;
    desc.clientId = client;
    desc.layer = 2;
    desc.type = type;
    desc.state = 0x5;
    return desc;
  }
  NavLink* Add(const NavLinkDesc& desc) {
    Array<NavLink*> out;
    if (!manager->AddNavLink(desc, true, &out) || out.Count() != 1) return nullptr;
    return out[0];
  }
  void Patch(u32 id, f32 x0, f32 y0, f32 x1, f32 y1) {
    actors.push_back(new BoxActor(id, x0, y0, x1, y1));
    ASSERT_TRUE(GetActorManager()->RegisterActor(actors.back()));
    actors.back()->QueueUpdate();
    manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  }
  NavMesh* mesh = nullptr;
  std::vector<BoxActor*> actors;
};

// A disabled point link whose source triangle a patch re-cuts is removed (its id announced)
// and built again: enabled, with the same state, from the same places; the operation counts it.
TEST_F(Rebuild, ATouchedPointLinkComesBackEnabledWithItsState) {
  NavLink* link = Add(Point(V(1.5f, 1.5f), V(4.5f, 4.5f), 7));
  ASSERT_NE(nullptr, link);
  const u64 old = link->id;  // the rebuilt link may get it again from the same ends
  manager->EnableNavLink(old, false);
  GlobalNavLinksManager* registry = GetGlobalNavLinksManager();
  ASSERT_EQ(1u, registry->GetLinkCount());
  const u32 rebuiltBefore = manager->GetDynamicOpManager()->GetRebuiltLinkCount();
  Patch(9, 0.2f, 0.2f, 1.2f, 1.2f);
  ASSERT_EQ(1u, registry->GetLinkCount());
  EXPECT_EQ(rebuiltBefore + 1, manager->GetDynamicOpManager()->GetRebuiltLinkCount());
  const LinkArray* client = registry->FindClientLinks(2, 7);
  ASSERT_TRUE(client && client->Count() == 1);
  const NavLink* rebuilt = (*client)[0];
  EXPECT_TRUE(rebuilt->flags & NavLink::kEnabled);
  EXPECT_EQ(0x5u, rebuilt->state);
  EXPECT_EQ(7u, rebuilt->clientId);
  Vector4 from;
  NavLinkEnd::GetWorldPoint(rebuilt->source, &from, 0);
  EXPECT_NEAR(1.5f, from.x, 1e-3f);  // the ends are not exchanged
  EXPECT_NEAR(1.5f, from.y, 1e-3f);
}

// Equal descriptions are kept once; a point link or a link of client 0 with a type bit of
// 0x17F00000 in its high word is removed alone, any other link of client 0 with its whole
// client.
TEST_F(Rebuild, DescriptionsAreKeptOnceAndClientZeroLinksGoByTheirTypeBits) {
  NavLinkRebuildSet set;
  const NavLinkDesc a = Point(V(1.5f, 1.5f), V(4.5f, 4.5f), 7);
  EXPECT_TRUE(set.AddDescription(a));
  EXPECT_FALSE(set.AddDescription(a));
  NavLinkDesc other = a;
  other.state = 0;  // the state is not compared
  EXPECT_FALSE(set.AddDescription(other));
  other.locations[1].position.x += 0.01f;
  EXPECT_TRUE(set.AddDescription(other));

  NavLink* first = Add(Point(V(1.5f, 1.5f), V(4.5f, 4.5f), 0, 0x10000000ull << 32));
  NavLink* second = Add(Point(V(2.5f, 1.5f), V(4.5f, 3.5f), 0));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // Edge links of client 0: with the bit alone, without it the whole client.
  first->kind = second->kind = kNavLinkEdge;
  NavLinkRebuildSet alone;
  Array<NavLink*> links;
  links.PushBack(first);
  alone.CollectLinks(links);
  ASSERT_EQ(1u, alone.GetIdentifiers().Count());
  EXPECT_EQ(first->id, alone.GetIdentifiers()[0]);
  NavLinkRebuildSet whole;
  links[0] = second;
  whole.CollectLinks(links);
  EXPECT_EQ(2u, whole.GetIdentifiers().Count());
  first->kind = second->kind = kNavLinkPoint;
  NavLinkRebuildSet point;
  point.CollectLinks(links);
  EXPECT_EQ(1u, point.GetIdentifiers().Count());
}

}  // namespace linkrebuildtest

namespace linkrebuildtest {

// A description whose destination no longer lies on a mesh: the resolution's "Destination"
// message, then the lost-link message with both positions and the client; nothing is
// registered and the set is empty afterwards.
TEST_F(Rebuild, ADescriptionThatNoLongerResolvesIsLoggedAsLost) {
  NavLinkRebuildSet set;
  ASSERT_TRUE(set.AddDescription(Point(V(1.5f, 1.5f), V(40.0f, 40.0f), 7)));
  tovartest::LogLines().clear();
  EXPECT_EQ(0u, set.RebuildLinks());
  EXPECT_EQ(0u, GetGlobalNavLinksManager()->GetLinkCount());
  EXPECT_TRUE(set.GetDescriptions().empty());
  const auto& lines = tovartest::LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(std::string::npos, lines[lines.size() - 2].second.find("Destination not found"));
  EXPECT_EQ(0x46000004u, lines.back().first);
  EXPECT_EQ(
      "The point link at (  1.50,   1.50,   0.00) --- ( 40.00,  40.00,   0.00) [Client:0000000000000007] could not be "
      "rebuilt and has been lost.",
      lines.back().second);
}

}  // namespace linkrebuildtest
