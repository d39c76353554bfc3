// Re-triangulating a group of grid triangles around an actor's outline: the polygons the
// group is merged into, groups the outline leaves alone, external groups, the triangles
// that are not created, a failed clip and a full mesh; and random groups with box outlines
// that must keep the area, carry the actor exactly inside the outline and leave the mesh
// consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tovar/actor.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/dynamic/tests/handlerfixture.h"
#include "tovar/mesh/vertexpool.h"

namespace retriangulategrouptest {

using namespace Tovar;
using dynamichandlertest::P;

struct PatchActor : Actor {
  explicit PatchActor(u32 id) : Actor(id, 0) {}
  void GetLocalBox(OrientedBox& out) override { out = OrientedBox(); }
  void GetPolygon(Array<Vector4>& out) override { out.Resize(0); }
};

struct Group : dynamichandlertest::Handler {
  void TearDown() override {
    outlinePoints.ClearAndFree();
    group.ClearAndFree();
    Handler::TearDown();
  }
  void Use(NavMesh* m) {
    mesh = m;
    handler = mesh->GetDynamicHandler();
  }
  // The outline as patch vertices, listed as the mesh's outline vertices.
  void Outline(const std::vector<Vector4>& corners) {
    outlinePoints.Resize(0);
    mesh->GetOutlineVertices().Resize(0);
    for (const Vector4& c : corners) {
      outlinePoints.PushBack(c);
      mesh->GetOutlineVertices().PushBack(handler->AddPatchVertex(c));
    }
  }
  void Take(std::initializer_list<u16> triangles) {
    group.Resize(0);
    for (u16 t : triangles) group.PushBack(t);
  }
  void Cover(u16 t, u32 actorId) {
    Array<u32> actors;
    actors.PushBack(actorId);
    handler->GetTriangleActors().Assign(t, actors);
    T(mesh, t).flags |= NavTriangle::kCovered;
  }
  void Run(bool external = false) {
    handler->RetriangulateGroup(actor, group, external, outlinePoints);
  }

  bool Live(u16 t) const { return !(T(mesh, t).flags & NavTriangle::kFree); }
  f64 Area(u16 t) const {
    const Vector4& a = mesh->GetVertex(T(mesh, t).vertices[0]);
    const Vector4& b = mesh->GetVertex(T(mesh, t).vertices[1]);
    const Vector4& c = mesh->GetVertex(T(mesh, t).vertices[2]);
    return ((f64(b.x) - a.x) * (f64(c.y) - a.y) - (f64(c.x) - a.x) * (f64(b.y) - a.y)) / 2.0;
  }
  Vector4 Centroid(u16 t) const {
    Vector4 sum;
    for (s32 v : T(mesh, t).vertices) {
      sum.x += mesh->GetVertex(v).x / 3.0f;
      sum.y += mesh->GetVertex(v).y / 3.0f;
    }
    return sum;
  }
  f64 LiveArea() const {
    f64 total = 0.0;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
      if (Live(t)) total += Area(t);
    return total;
  }
  bool Carries(u16 t, u32 id) const { return handler->GetTriangleActors().Contains(t, id); }

  // Neighbour words symmetric between live triangles, free slots flagged and listed once,
  // the partitioner holding exactly the live triangles, use counts matching the corners,
  // no triangle turned over (a flat one can come out of the clean-up).
  void ExpectConsistent(const char* what) {
    const std::map<u16, int> held = Partitioned(mesh);
    std::map<u16, int> listed;
    for (u16 f : handler->GetFreeTriangles()) ++listed[f];
    std::vector<s32> uses(mesh->GetVertexCount(), 0);
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      const bool live = Live(t);
      ASSERT_EQ(listed.count(t) ? listed.at(t) : 0, live ? 0 : 1) << what << " " << t;
      ASSERT_EQ(held.count(t) ? held.at(t) : 0, live ? 1 : 0) << what << " " << t;
      if (!live) continue;
      ASSERT_GE(Area(t), 0.0) << what << " " << t;
      for (u32 k = 0; k < 3; ++k) {
        ++uses[static_cast<u32>(T(mesh, t).vertices[k])];
        const NavTriangleId n = T(mesh, t).neighbours[k];
        if (n == kNoTriangle) continue;
        const NavTriangle& other = T(mesh, TriangleIndexOf(n));
        ASSERT_TRUE(Live(TriangleIndexOf(n))) << what << " " << t;
        ASSERT_TRUE(other.neighbours[0] == Id(mesh, t) || other.neighbours[1] == Id(mesh, t) ||
                    other.neighbours[2] == Id(mesh, t))
            << what << ": " << t << " -> " << TriangleIndexOf(n);
      }
    }
    for (u32 v = 0; v < mesh->GetVertexCount(); ++v)
      if (!(*mesh->GetVertexPool())[v].IsFree()) {
        ASSERT_EQ((*mesh->GetVertexPool())[v].useCount, uses[v]) << what << " " << v;
      }
  }

  PatchActor actor{7};
  NavMesh* mesh = nullptr;
  NavMeshDynamicHandler* handler = nullptr;
  Array<Vector4> outlinePoints;
  Array<u16> group;
};

TEST_F(Group, TrianglesOfDifferentAreasBecomeTwoPolygons) {
  // One square; its upper-left half has another area byte. A box with two corners on the
  // diagonal cuts both halves, and every new triangle keeps the area of the half it lies in.
  Use(Grid(1, 1, 1));
  T(mesh, 1).area = 0x21;
  Take({0, 1});
  Outline({P(0.3f, 0.3f), P(0.7f, 0.3f), P(0.7f, 0.7f), P(0.3f, 0.7f)});
  Run();
  u32 inside = 0, areas[2] = {0, 0};
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
    if (!Live(t)) continue;
    const Vector4 c = Centroid(t);
    EXPECT_EQ(T(mesh, t).area, c.y > c.x ? 0x21 : 0xFF) << t;
    ++areas[c.y > c.x ? 1 : 0];
    const bool in = c.x > 0.3f && c.x < 0.7f && c.y > 0.3f && c.y < 0.7f;
    EXPECT_EQ(Carries(t, 7), in) << t;
    inside += in ? 1 : 0;
  }
  EXPECT_GE(inside, 2u) << "the box is cut on both sides of the diagonal";
  EXPECT_GT(areas[0], 0u);
  EXPECT_GT(areas[1], 0u);
  EXPECT_NEAR(LiveArea(), 1.0, 1e-4);
  ExpectConsistent("two areas");
}

TEST_F(Group, AVertexSurroundedByTheGroupIsNeverSwallowed) {
  // Vertex 4 (1, 1) of a 2 x 2 grid has six triangles, all in the group and of one area:
  // the last of them may not join the polygon of the other five, or the vertex would
  // vanish inside it.
  Use(Grid(2, 2, 2));
  Take({0, 1, 2, 3, 4, 5, 6, 7});
  Outline({P(0.2f, 1.4f), P(0.6f, 1.4f), P(0.6f, 1.8f), P(0.2f, 1.8f)});
  Run();
  EXPECT_GT((*mesh->GetVertexPool())[4].useCount, 0);
  u32 carrying = 0;
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) carrying += Live(t) && Carries(t, 7) ? 1 : 0;
  EXPECT_GE(carrying, 2u) << "the group was cut";
  EXPECT_NEAR(LiveArea(), 4.0, 1e-4);
  ExpectConsistent("surrounded vertex");
}

TEST_F(Group, AnOutlineBesideAGroupWithoutExternalEdgesLeavesItAsItWas) {
  Use(Grid(3, 2, 1));
  Take({0, 1});
  std::vector<NavTriangle> before;
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) before.push_back(T(mesh, t));
  Outline({P(1.2f, 0.2f), P(1.8f, 0.2f), P(1.8f, 0.8f), P(1.2f, 0.8f)});
  Run();
  ASSERT_EQ(mesh->GetTriangleCount(), before.size());
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
    for (u32 k = 0; k < 3; ++k) {
      EXPECT_EQ(T(mesh, t).vertices[k], before[t].vertices[k]) << t;
      EXPECT_EQ(T(mesh, t).neighbours[k], before[t].neighbours[k]) << t << " edge " << k;
      EXPECT_EQ(T(mesh, t).flags, before[t].flags) << t;
    }
  EXPECT_EQ(handler->GetFreeTriangles().Count(), 0u);
  EXPECT_TRUE(handler->IsBusy());
  for (u16 t : {0, 1}) EXPECT_TRUE(handler->GetBoundaryTriangles().Find(t)) << t;
}

TEST_F(Group, AnExternalGroupIsRetriangulatedAndItsNewVerticesRecordedUnderTheActor) {
  // The outline touches the group only at (1, 0.5), on its east side; inside the outline
  // lies no group triangle (code 1: nothing is created there).
  Use(Grid(4, 2, 1));
  Take({0, 1});
  Outline({P(1.0f, 0.5f), P(1.8f, 0.2f), P(1.8f, 0.8f)});
  const s32 touching = mesh->GetOutlineVertices()[0];
  Run(true);
  EXPECT_GT(mesh->GetTriangleCount(), 4u) << "more triangles than the two replaced";
  EXPECT_GT((*mesh->GetVertexPool())[static_cast<u32>(touching)].useCount, 0);
  bool recorded = false;
  for (const NavMeshDynamicHandler::ActorVertex& a : handler->GetActorVertices())
    recorded = recorded || (a.actorId == 7 && a.vertex == touching);
  EXPECT_TRUE(recorded);
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
    EXPECT_FALSE(Live(t) && Carries(t, 7)) << t;
  EXPECT_NEAR(LiveArea(), 2.0, 1e-4) << "nothing created over the outline beside the group";
  ExpectConsistent("external");
}

TEST_F(Group, AVerticalPolygonGivesItsNewTrianglesNoActors) {
  // A sliver A(0,0) B(1,0) C(0.5,h) of its own area, covered by actor 9, between D(0.5,-1)
  // below and E(0.5,1) above, all under a box. With h = 0.00009 the sliver's polygon is
  // vertical (twice its x-y area below 0.0001): its new triangles carry only the patching
  // actor; with h = 0.3 they carry both.
  u64 id = 5;
  for (const f32 h : {0.00009f, 0.3f}) {
    NavMeshBuilder builder;
    for (const Vector4& p : {P(0, 0), P(1, 0), P(0.5f, h), P(0.5f, -1), P(0.5f, 1)}) builder.AddVertex(p);
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(1, 0, 3);
    builder.AddTriangle(1, 4, 2);
    builder.AddTriangle(2, 4, 0);
    Use(Register(builder.Build(id++)));
    T(mesh, 0).area = 0x21;
    Cover(0, 9);
    Take({0, 1, 2, 3});
    Outline({P(-1.0f, -2.0f), P(2.0f, -2.0f), P(2.0f, 2.0f), P(-1.0f, 2.0f)});
    Run();
    u32 made = 0;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (!Live(t) || T(mesh, t).area != 0x21) continue;
      ++made;
      EXPECT_TRUE(Carries(t, 7)) << h << " " << t;
      EXPECT_EQ(Carries(t, 9), h > 0.1f) << h << " " << t;
    }
    EXPECT_GE(made, 1u) << h;
  }
}

TEST_F(Group, AFailedClipOrAFullMeshLeavesTheGroupAsItWas) {
  struct Case {
    bool noHandler;  // the clipper cannot make crossing vertices
    bool full;       // the mesh is at 65,535 triangles
    u32 code;
  };
  u64 id = 10;
  for (const Case& c : {Case{true, false, 0x46000010}, Case{false, true, 0x46000011}}) {
    Use(Grid(id++, 1, 1));
    Take({0, 1});
    const NavTriangle t0 = T(mesh, 0), t1 = T(mesh, 1);
    if (c.full) {
      ASSERT_TRUE(mesh->GetTriangles().Resize(0xFFFF));
    }
    if (c.noHandler) handler->GetOutlineClipper().SetHandler(nullptr);
    T(mesh, 1).area = 0x21;  // two polygons: the outline crosses the diagonal between them
    tovartest::LogLines().clear();
    Outline({P(0.2f, 0.4f), P(0.8f, 0.4f), P(0.8f, 0.6f), P(0.2f, 0.6f)});
    Run();
    handler->GetOutlineClipper().SetHandler(handler);
    EXPECT_TRUE(Live(0));
    EXPECT_TRUE(Live(1));
    for (u32 k = 0; k < 3; ++k) {
      EXPECT_EQ(T(mesh, 0).neighbours[k], t0.neighbours[k]) << c.code;
      EXPECT_EQ(T(mesh, 1).neighbours[k], t1.neighbours[k]) << c.code;
    }
    EXPECT_EQ(handler->GetFreeTriangles().Count(), 0u);
    bool logged = false;
    for (const auto& [code, text] : tovartest::LogLines()) logged = logged || code == c.code;
    EXPECT_TRUE(logged) << std::hex << c.code;
    if (c.full) mesh->GetTriangles().Resize(2);
  }
}

// Random areas and covering actors on a 6 x 6 grid; a box (turned up to about 30 degrees)
// inside its middle 4 x 4 squares; the group: the squares under the box.
TEST_F(Group, RandomGroupsKeepTheirAreaAndCarryTheActorExactlyInsideTheOutline) {
  const bool longForm = std::getenv("QEX_LONG_TESTS") != nullptr;
  const u32 seeds = longForm ? 400 : 25;
  for (u32 seed = 1; seed <= seeds; ++seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    Use(Grid(100 + seed, 6, 6));
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (unit(random) < 0.3f) T(mesh, t).area = 0x21;
      if (unit(random) < 0.2f) Cover(t, 9);
    }
    const f32 cx = 2.2f + 1.6f * unit(random), cy = 2.2f + 1.6f * unit(random);
    const f32 hx = 0.2f + 0.6f * unit(random), hy = 0.2f + 0.6f * unit(random);
    const f32 angle = 0.5f * unit(random);
    const f32 cs = std::cos(angle), sn = std::sin(angle);
    std::vector<Vector4> box;
    const f32 signs[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
    for (const auto& [sx, sy] : signs)
      box.push_back(P(cx + sx * hx * cs - sy * hy * sn, cy + sx * hx * sn + sy * hy * cs));
    f32 minX = 6, minY = 6, maxX = 0, maxY = 0;
    for (const Vector4& p : box) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    group.Resize(0);
    for (u32 j = static_cast<u32>(minY - 0.05f); j < static_cast<u32>(std::ceil(maxY + 0.05f)); ++j)
      for (u32 i = static_cast<u32>(minX - 0.05f); i < static_cast<u32>(std::ceil(maxX + 0.05f)); ++i)
        for (u32 h = 0; h < 2; ++h) group.PushBack(static_cast<u16>(2 * (i + 6 * j) + h));
    std::vector<bool> before(mesh->GetTriangleCount());
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) before[t] = true;
    Outline(box);
    Run();

    // Against the outline as it was cut in (snapped, with its crossings, short edges
    // collapsed): crossing number, either winding.
    const auto inside = [&](const Vector4& p) {
      bool in = false;
      const Array<s32>& outline = mesh->GetOutlineVertices();
      const u32 n = outline.Count();
      for (u32 k = 0; k < n; ++k) {
        const Vector4& a = mesh->GetVertex(outline[k]);
        const Vector4& b = mesh->GetVertex(outline[(k + 1) % n]);
        if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) in = !in;
      }
      return in;
    };
    u32 carrying = 0;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (!Live(t)) continue;
      const bool isNew = t >= before.size() || group.Find(t);
      if (!isNew) {
        EXPECT_FALSE(Carries(t, 7)) << "seed " << seed << " " << t;
        continue;
      }
      // A flat triangle left where the outline passes within the clean-up's reach of a
      // vertex has no meaningful centroid side.
      if (Area(t) > 1e-3) {
        EXPECT_EQ(Carries(t, 7), inside(Centroid(t))) << "seed " << seed << " " << t;
      }
      carrying += Carries(t, 7) ? 1 : 0;
    }
    EXPECT_GE(carrying, 2u) << "seed " << seed;
    EXPECT_NEAR(LiveArea(), 36.0, 1e-4) << "seed " << seed;
    ExpectConsistent(("seed " + std::to_string(seed)).c_str());
    if (HasFatalFailure()) return;
    handler->SetBusy(false);
  }
}

}  // namespace retriangulategrouptest
