// The tessellator's vertex predicates and half-edge mesh.
#include "tovar/tessellator/tessmesh.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "tovar/types/navtypes.h"
#include "tovar/tessellator/tessellator.h"
#include "tovar/tessellator/tessgeom.h"
#include "tovar/tessellator/tests/tessrecording.h"

namespace {

using namespace Tovar;

TessVertex At(f32 s, f32 t) {
  TessVertex v{};
  v.s = s;
  v.t = t;
  return v;
}

TEST(TessPredicates, OrderAndEqualityAllowTheToleranceInEachCoordinate) {
  // leq is the answer expected of VertLeq(u, v), geq of the swapped call and eq of VertEq. Both
  // orders may hold at once, so a true VertLeq does not mean strictly before.
  struct Case {
    f32 us, ut, vs, vt;
    bool leq, geq, eq;
  };
  // In the last two rows one coordinate differs by 0.0002, twice the tolerance, so equality fails
  // and the order holds one way only.
  const Case cases[] = {
      {0.0f, 0.0f, 1.0f, -5.0f, true, false, false},     // s decides when far apart
      {0.00005f, 0.0f, 0.0f, 1.0f, true, false, false},  // s within 1e-4: t alone, the larger s first
      {0.0f, 1.0f, 0.00005f, 0.0f, false, true, false},
      {0.00005f, 0.0f, 0.0f, 0.00005f, true, true, true},  // both within 1e-4: each before the other
      {0.0f, 0.0f, 0.0f, 0.0002f, true, false, false},
      {0.0f, 0.0f, 0.0002f, 0.0f, true, false, false},
  };
  for (const Case& c : cases) {
    const TessVertex u = At(c.us, c.ut), v = At(c.vs, c.vt);
    SCOPED_TRACE(testing::Message() << c.us << "," << c.ut << " vs " << c.vs << "," << c.vt);
    EXPECT_EQ(c.leq, VertLeq(&u, &v));
    EXPECT_EQ(c.geq, VertLeq(&v, &u));
    EXPECT_EQ(c.eq, VertEq(&u, &v));
    // The transposed order is the same test with s and t swapped.
    const TessVertex ut = At(c.ut, c.us), vt = At(c.vt, c.vs);
    EXPECT_EQ(c.leq, TransLeq(&ut, &vt));
  }
}

TEST(TessPredicates, EdgeSignAndEvalMeasureTheOffsetFromTheEdge) {
  const TessVertex u = At(0.0f, 0.0f), w = At(4.0f, 4.0f);
  const TessVertex above = At(1.0f, 3.0f), on = At(2.0f, 2.0f), below = At(3.0f, 1.0f);
  // The edge passes t = 1 at s = 1, so the offset of (1, 3) is 3 - 1 = 2; (3, 1) lies below t = 3
  // and gives 1 - 3 = -2.
  EXPECT_FLOAT_EQ(2.0f, EdgeEval(&u, &above, &w));
  EXPECT_FLOAT_EQ(0.0f, EdgeEval(&u, &on, &w));
  EXPECT_FLOAT_EQ(-2.0f, EdgeEval(&u, &below, &w));
  EXPECT_GT(EdgeSign(&u, &above, &w), 0.0f);
  EXPECT_FLOAT_EQ(0.0f, EdgeSign(&u, &on, &w));
  EXPECT_LT(EdgeSign(&u, &below, &w), 0.0f);
  // No extent in s: 0.
  const TessVertex a = At(1.0f, 0.0f), b = At(1.0f, 5.0f), c = At(1.0f, 9.0f);
  // All three points have s = 1, so the edge has no single height there to measure from, and
  // exactly 0 is expected.
  EXPECT_EQ(0.0f, EdgeEval(&a, &b, &c));
  EXPECT_EQ(0.0f, EdgeSign(&a, &b, &c));
  // The transposed forms measure in s along t.
  const TessVertex tu = At(0.0f, 0.0f), tv = At(3.0f, 1.0f), tw = At(4.0f, 4.0f);
  EXPECT_FLOAT_EQ(2.0f, TransEval(&tu, &tv, &tw));
  EXPECT_GT(TransSign(&tu, &tv, &tw), 0.0f);
  const TessVertex far = At(1.5f, -2.0f);
  EXPECT_FLOAT_EQ(3.5f, VertL1Dist(&tu, &far));
}

// Checks every link of the mesh: twins, origin rings, left loops, the three lists and
// the element each half-edge names.
void ExpectConsistent(const TessMesh& mesh) {
  std::set<const TessVertex*> vertices;
  std::set<const TessFace*> faces;
  std::set<const TessHalfEdge*> halves;
  // ASSERT leaves only this function, so a caller that goes on changing the mesh has to ask
  // HasFatalFailure. The check for a repeat also ends the walk over a list that loops without
  // reaching its head.
  for (const TessVertex* v = mesh.vHead.next; v != &mesh.vHead; v = v->next) {
    ASSERT_EQ(v, v->next->prev);
    ASSERT_TRUE(vertices.insert(v).second);
  }
  for (const TessFace* f = mesh.fHead.next; f != &mesh.fHead; f = f->next) {
    ASSERT_EQ(f, f->next->prev);
    ASSERT_TRUE(faces.insert(f).second);
  }
  for (const TessHalfEdge* e = mesh.eHead.e.next; e != &mesh.eHead.e; e = e->next) {
    // Only one half of each pair is on the list, the one at the lower address; the other is
    // reached through twin.
    ASSERT_LT(e, e->twin);
    // The twin's next stands in for a prev field: it names the twin of the preceding pair, so
    // going one pair on and back must end at e->twin.
    ASSERT_EQ(e->twin, e->next->twin->next);  // the backward link
    ASSERT_TRUE(halves.insert(e).second);
    ASSERT_TRUE(halves.insert(e->twin).second);
  }
  for (const TessHalfEdge* e : halves) {
    ASSERT_EQ(e, e->twin->twin);
    ASSERT_NE(e, e->twin);
    ASSERT_EQ(e, e->oNext->twin->lNext);  // origin-next and left-next agree
    ASSERT_EQ(e->Dst(), e->lNext->org);
    // An element taken off its list but still named by a half-edge would be absent from these
    // sets.
    ASSERT_EQ(1u, vertices.count(e->org));
    ASSERT_EQ(1u, faces.count(e->lFace));
    ASSERT_EQ(1u, halves.count(e->oNext));
    ASSERT_EQ(1u, halves.count(e->lNext));
  }
  // The totals run over all rings and all loops. The limit of halves.size() stops a ring that does
  // not come back to anEdge, and a half-edge that its ring passes by leaves the total short.
  size_t ringTotal = 0, loopTotal = 0;
  for (const TessVertex* v : vertices) {
    const TessHalfEdge* e = v->anEdge;
    do {
      ASSERT_EQ(v, e->org);
      ++ringTotal;
      ASSERT_LE(ringTotal, halves.size());
      e = e->oNext;
    } while (e != v->anEdge);
  }
  for (const TessFace* f : faces) {
    const TessHalfEdge* e = f->anEdge;
    do {
      ASSERT_EQ(f, e->lFace);
      ++loopTotal;
      ASSERT_LE(loopTotal, halves.size());
      e = e->lNext;
    } while (e != f->anEdge);
  }
  // Every half-edge lies in exactly one ring and one loop.
  EXPECT_EQ(halves.size(), ringTotal);
  EXPECT_EQ(halves.size(), loopTotal);
}

// A snapshot in list order, each half followed by its twin. It must be taken again after an
// operation that removes edges.
std::vector<TessHalfEdge*> Halves(TessMesh& mesh) {
  std::vector<TessHalfEdge*> out;
  for (TessHalfEdge* e = mesh.eHead.e.next; e != &mesh.eHead.e; e = e->next) {
    out.push_back(e);
    out.push_back(e->twin);
  }
  return out;
}

TEST(TessMesh, RandomOperationsKeepEveryLinkConsistent) {
  for (u32 seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    tovartest::RecordingTessAllocator heap;
    TessMesh* mesh = TessMesh::Create(&heap.record);
    ASSERT_NE(nullptr, mesh);
    std::mt19937 random(seed);
    for (int step = 0; step < 250; ++step) {
      std::vector<TessHalfEdge*> halves = Halves(*mesh);
      auto pick = [&]() { return halves[random() % halves.size()]; };
      // Below three edges a new one is forced, which also keeps pick from dividing by zero on an
      // empty mesh.
      const u32 op = halves.size() < 6 ? 0 : random() % 6;
      switch (op) {
        case 0:
          ASSERT_NE(nullptr, mesh->MakeEdge());
          break;
        case 1:
          ASSERT_TRUE(mesh->Splice(pick(), pick()));
          break;
        case 2:
          ASSERT_NE(nullptr, mesh->SplitEdge(pick()));
          break;
        case 3:
          ASSERT_NE(nullptr, mesh->Connect(pick(), pick()));
          break;
        case 4:
          ASSERT_NE(nullptr, mesh->AddEdgeVertex(pick()));
          break;
        default:
          ASSERT_TRUE(mesh->Delete(pick()));
          break;
      }
      ExpectConsistent(*mesh);
      // Without this the next step would work on a mesh already known to be broken.
      if (HasFatalFailure()) return;
    }
    TessMesh::Destroy(mesh);
    EXPECT_TRUE(heap.live.empty());
  }
}

TEST(TessMesh, NewElementsAreLinkedWhereTheOutputsExpectThem) {
  tovartest::RecordingTessAllocator heap;
  TessMesh* mesh = TessMesh::Create(&heap.record);
  TessHalfEdge* a = mesh->MakeEdge();
  TessHalfEdge* b = mesh->MakeEdge();
  // MakeEdge appends its pair, its two vertices and its face.
  EXPECT_EQ(a, mesh->eHead.e.next);
  EXPECT_EQ(b, a->next);
  EXPECT_EQ(a->org, mesh->vHead.next);
  EXPECT_EQ(a->Dst(), a->org->next);
  EXPECT_EQ(b->Dst(), mesh->vHead.prev);
  EXPECT_EQ(a->lFace, mesh->fHead.next);
  EXPECT_EQ(b->lFace, mesh->fHead.prev);
  // AddEdgeVertex: the pair before a's pair, the vertex before a's destination.
  TessVertex* aDst = a->Dst();
  TessHalfEdge* c = mesh->AddEdgeVertex(a);
  EXPECT_EQ(c, mesh->eHead.e.next);
  EXPECT_EQ(aDst, c->org);
  EXPECT_EQ(c->Dst(), aDst->prev);
  EXPECT_EQ(a->lFace, c->lFace);
  // Connect inside one face: the new face comes just before that face.
  a->lFace->inside = true;
  TessFace* before = a->lFace;
  // a and c run end to end in one face, so an edge from c's end back to a's start closes a
  // triangle and splits that face in two.
  TessHalfEdge* d = mesh->Connect(c, a);
  EXPECT_EQ(before, d->lFace->next);
  EXPECT_TRUE(d->lFace->inside);
  EXPECT_EQ(d, before->prev->anEdge);
  ExpectConsistent(*mesh);
  TessMesh::Destroy(mesh);
  EXPECT_TRUE(heap.live.empty());
}

// One contour added through a state in mask mode, its edges marked.
struct MaskedContour {
  // indices needs an entry for each point, as only the point count is passed on. The contour is
  // the state's first and so has bit 1.
  explicit MaskedContour(std::vector<Vector4> points, std::vector<s32> indices) {
    state.Init(&heap.record, true, nullptr);
    state.AddContour(points.data(), indices.data(), static_cast<u32>(points.size()));
    mesh = state.mesh;
    // Tessellate is not called here, so these two steps are done by hand; they need the mesh that
    // AddContour makes.
    mesh->maskMode = true;
    mesh->MarkContourEdges();
  }
  ~MaskedContour() {
    // No run has used up the mesh, so ReleaseOutputs must free it too for the heap to end up
    // empty.
    state.ReleaseOutputs();
    EXPECT_TRUE(heap.live.empty());
  }
  // The half-edge from the vertex with index from to the one with index to.
  TessHalfEdge* Edge(s32 from, s32 to) {
    // The first match in list order wins, so where two edges join the same vertices, the one
    // wanted has to be fetched before the second is added.
    for (TessHalfEdge* e : Halves(*mesh))
      if (e->org->index == from && e->Dst()->index == to) return e;
    return nullptr;
  }
  // Init gets a pointer to heap.record, so heap is declared before state and outlives it.
  tovartest::RecordingTessAllocator heap;
  TessState state;
  TessMesh* mesh;
};

TEST(TessMesh, ContourEdgesCarryTheirBitOnTheHalfInTheContoursDirection) {
  tovartest::RecordingTessAllocator heap;
  TessState state;
  state.Init(&heap.record, true, nullptr);
  const Vector4 first[3] = {{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}};
  const Vector4 second[4] = {{10, 0, 0, 0}, {14, 0, 0, 0}, {14, 4, 0, 0}, {10, 4, 0, 0}};
  state.AddContour(first, nullptr, 3);
  state.AddContour(second, nullptr, 4);
  state.mesh->MarkContourEdges();
  u32 marked = 0;
  for (TessHalfEdge* e : Halves(*state.mesh)) {
    if (e->winding == 1) {
      // An x below 8 tells the triangle, bit 1, from the square, bit 2.
      EXPECT_EQ(e->org->x < 8.0f ? 1u : 2u, e->mask);
      ++marked;
    } else {
      EXPECT_EQ(0u, e->mask);
    }
  }
  EXPECT_EQ(7u, marked);
  state.ReleaseOutputs();
}

TEST(TessMesh, SplittingAContourEdgeKeepsItsMasksOnBothHalves) {
  MaskedContour c({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, {0, 1, 2});
  TessHalfEdge* e = c.Edge(0, 1);
  ASSERT_NE(nullptr, e);
  e->twin->mask = 8;  // another contour running the other way
  TessHalfEdge* rest = c.mesh->SplitEdge(e);
  ASSERT_NE(nullptr, rest);
  EXPECT_EQ(1u, e->mask);
  EXPECT_EQ(1u, rest->mask);
  EXPECT_EQ(8u, e->twin->mask);
  EXPECT_EQ(8u, rest->twin->mask);
  EXPECT_EQ(rest->org, e->Dst());
  EXPECT_EQ(1, rest->Dst()->index);
  EXPECT_EQ(0u, rest->org->contourMask);  // a new vertex starts without masks
  EXPECT_EQ(e->winding, rest->winding);
  EXPECT_EQ(e->twin->winding, rest->twin->winding);
  ExpectConsistent(*c.mesh);
}

TEST(TessMesh, DeletingOneOfTwoParallelEdgesLeavesItsMasksOnTheOther) {
  for (bool maskMode : {true, false}) {
    SCOPED_TRACE(maskMode);
    MaskedContour c({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, {0, 1, 2});
    c.mesh->maskMode = maskMode;
    // Fetched before Connect, since afterwards two edges run from 0 to 1.
    TessHalfEdge* e01 = c.Edge(0, 1);
    e01->twin->mask = 16;
    // A second edge from vertex 0 to vertex 1 inside the triangle.
    TessHalfEdge* parallel = c.mesh->Connect(c.Edge(2, 0), c.Edge(1, 2));
    ASSERT_NE(nullptr, parallel);
    ASSERT_EQ(0, parallel->org->index);
    ASSERT_EQ(1, parallel->Dst()->index);
    EXPECT_EQ(0u, parallel->mask);
    ASSERT_TRUE(c.mesh->Delete(e01));
    // Each mask goes to the half running the same way: 1 from e01 to parallel, 16 from its twin to
    // parallel's twin. Outside mask mode Delete carries nothing over.
    EXPECT_EQ(maskMode ? 1u : 0u, parallel->mask);
    EXPECT_EQ(maskMode ? 16u : 0u, parallel->twin->mask);
    ExpectConsistent(*c.mesh);
  }
}

}  // namespace
