/*
 * Checks the storage layer under the mesh: the vertex pool with its free list and compaction,
 * counted arrays, sorts, point helpers and the map from triangles to actors. Tests build small
 * data by hand and compare the outcome with values worked out in advance, or with the standard
 * library's answer for the larger sorts. Archives are written to memory or to a temporary XML file
 * and read into another object; damaged ones are put together field by field in the order the
 * reader expects. The tests share no fixture and no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "keel/serialization/xmlserializer.h"
#include "tovar/archive/binaryserializer.h"
#include "tovar/mesh/mesharrays.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/mesh/sort.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/mesh/vertexpool.h"

namespace vertexpooltest {

using namespace Tovar;

// The w of 0 matters where all four components are compared, as IsTriangleCorner does.
Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

// Keeps the order of the points, so comparing the result also checks the winding and the starting
// corner.
std::vector<std::pair<f32, f32>> XY(const Array<Vector4>& points) {
  std::vector<std::pair<f32, f32>> out;
  for (const Vector4& p : points) out.emplace_back(p.x, p.y);
  return out;
}

TEST(VertexPool, FreedSlotsAreReusedAndCompactionRenumbers) {
  VertexPool pool;
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(pool.AddVertex(V(f32(i), 0), 1, true), i);
  // A use count of 0 does not free a slot by itself; ReleaseUnreferenced makes it free and
  // available to the next AddVertex, which then returns 1 instead of appending a fourth record.
  pool[1].useCount = 0;
  pool.ReleaseUnreferenced();
  EXPECT_TRUE(pool[1].IsFree());
  EXPECT_EQ(pool.AddVertex(V(9, 9), 0, false), 1u);
  EXPECT_EQ(pool[1].flags, 0);
  EXPECT_EQ(pool.GetCount(), 3u);

  VertexPool five;
  // Vertices 1 and 3 get no uses, the others two each.
  for (u32 i = 0; i < 5; ++i) five.AddVertex(V(f32(i), 0), i == 1 || i == 3 ? 0 : 2, true);
  five.ReleaseUnreferenced();
  Array<s32> remap;
  EXPECT_TRUE(five.Compact(remap));
  // The remap is indexed by the old number and holds the new one, or -1 for a dropped vertex. Old
  // vertex 4 becomes 2, so whoever stores vertex indices has to rewrite them through this table.
  EXPECT_EQ(std::vector<s32>(remap.begin(), remap.end()), (std::vector<s32>{0, -1, 1, -1, 2}));
  ASSERT_EQ(five.GetCount(), 3u);
  EXPECT_EQ(five[2].position.x, 4.0f);
  EXPECT_EQ(five.GetFreeList().Count(), 0u);
  // With nothing to drop the call returns false, but it still fills the remap, as the identity.
  EXPECT_FALSE(five.Compact(remap));
  EXPECT_EQ(std::vector<s32>(remap.begin(), remap.end()), (std::vector<s32>{0, 1, 2}));
}

// Use counts above 63 (and above 127) stay live: in memory the whole word counts.
TEST(VertexPool, ManyUsesNeverReadAsFree) {
  VertexPool pool;
  // Read as a 7-bit signed number, 64 would become -64 and 128 would become 0, so both vertices
  // would look free or unused if only those bits counted.
  pool.AddVertex(V(0, 0), 64, true);
  pool.AddVertex(V(1, 0), 128, true);
  pool.ReleaseUnreferenced();
  EXPECT_FALSE(pool[0].IsFree());
  EXPECT_FALSE(pool[1].IsFree());
  EXPECT_EQ(pool.GetFreeList().Count(), 0u);
}

// A free list that names records out of range, twice, or still in use cannot break the
// remap or make AddVertex write outside the pool.
TEST(VertexPool, BadFreeListEntriesFromAnArchiveAreDropped) {
  MemoryBinarySerializer out(64);
  out.mode = Keel::Serializer::MODE_OUTPUT;
  u32 count = 3;
  out.Serialize(count);
  // Vertex 0 is in use, vertex 1 is free, and vertex 2 has no uses but is not marked free.
  const s32 uses[3] = {1, -1, 0};
  for (s32 u : uses) {
    f32 c = 1.0f;
    out.Serialize(c);
    out.Serialize(c);
    out.Serialize(c);
    s32 value = u;
    out.Serialize(value);
  }
  // In order: out of range, valid, repeated, in use, not marked free, out of range. Just the first
  // 1 may survive.
  const u32 entries[] = {7, 1, 1, 0, 2, 0xFFFFFFFFu};
  u32 n = 6;
  out.Serialize(n);
  for (u32 e : entries) {
    u32 value = e;
    out.Serialize(value);
  }
  // The written length is passed as the size, so the reader cannot run on into unused buffer
  // space.
  MemoryBinarySerializer in(const_cast<u8*>(out.GetBuffer()), out.GetOffset(), Keel::Serializer::MODE_INPUT);
  VertexPool pool;
  pool.Serialize(in);
  // Bad entries are dropped quietly; they do not make the archive count as failed.
  EXPECT_FALSE(in.Failed());
  ASSERT_EQ(pool.GetFreeList().Count(), 1u);
  EXPECT_EQ(pool.GetFreeList()[0], 1u);
  Array<s32> remap;
  EXPECT_TRUE(pool.Compact(remap));
  // Vertex 2 is kept despite its use count of 0, because compaction drops free records and not
  // merely unused ones.
  EXPECT_EQ(std::vector<s32>(remap.begin(), remap.end()), (std::vector<s32>{0, -1, 1}));
}

TEST(VertexPool, BoundsCountUnusedButNotFreeVertices) {
  VertexPool pool;
  Vector4 centre, extents;
  // An empty pool returns false but still fills both outputs, with a unit box at the origin.
  EXPECT_FALSE(pool.GetBounds(&centre, &extents));
  EXPECT_EQ(std::vector<f32>({centre.x, centre.y, centre.z, centre.w}), std::vector<f32>({0, 0, 0, 1}));
  EXPECT_EQ(std::vector<f32>({extents.x, extents.y, extents.z, extents.w}), std::vector<f32>({1, 1, 1, 0}));

  pool.AddVertex(V(0, 0, 0), 1, true);
  pool.AddVertex(V(4, 2, 1), 0, true);   // unused: counts
  pool.AddVertex(V(-50, 9, 9), 1, true);
  // The mark is set on the record without touching the free list, so the bounds have to go by the
  // record itself.
  pool[2].useCount = VertexRecord::kFree;  // free: does not
  EXPECT_TRUE(pool.GetBounds(&centre, &extents));
  EXPECT_EQ(std::vector<f32>({centre.x, centre.y, centre.z, centre.w}), std::vector<f32>({2, 1, 0.5f, 1}));
  // The extents are full sizes, not halves: x runs from 0 to 4, giving centre 2 and extent 4.
  // Counting the free vertex would have stretched x down to -50.
  EXPECT_EQ(std::vector<f32>({extents.x, extents.y, extents.z, extents.w}), std::vector<f32>({4, 2, 1, 0}));
}

void ExpectSameRecords(const VertexPool& read, const VertexPool& written) {
  // A mismatch leaves this helper at once, before the loop could index past the shorter pool.
  ASSERT_EQ(read.GetCount(), written.GetCount());
  for (u32 i = 0; i < read.GetCount(); ++i) {
    EXPECT_EQ(read[i].position.x, written[i].position.x);
    EXPECT_EQ(read[i].position.y, written[i].position.y);
    EXPECT_EQ(read[i].position.z, written[i].position.z);
    // The archive holds no w, so it reads back as 0 whatever was written; the first vertex of the
    // round trip has 7 there.
    EXPECT_EQ(read[i].position.w, 0.0f);
    // Stored use counts are capped at 126: 100 comes back as 100, 200 as 126.
    EXPECT_EQ(read[i].useCount, written[i].useCount > 126 ? 126 : written[i].useCount) << i;
  }
  EXPECT_EQ(std::vector<u32>(read.GetFreeList().begin(), read.GetFreeList().end()),
            std::vector<u32>(written.GetFreeList().begin(), written.GetFreeList().end()));
}

TEST(VertexPool, SectionReadsBackThroughXmlAndBinaryArchives) {
  VertexPool pool;
  pool.AddVertex({1.5f, -2.0f, 3.25f, 7.0f}, 2, true);
  pool.AddVertex(V(4, 5, 6), 0, false);
  pool.AddVertex(V(7, 8, 9), 100, true);  // beyond the 7-bit signed range: stays live
  pool.AddVertex(V(1, 1, 1), 200, true);  // stored as 126
  pool.ReleaseUnreferenced();

  MemoryBinarySerializer out(16, false, 4);
  // This constructor takes no mode, so it has to be set before the first Serialize.
  out.mode = Keel::Serializer::MODE_OUTPUT;
  pool.Serialize(out);
  MemoryBinarySerializer in(const_cast<u8*>(out.GetBuffer()), out.GetOffset(), Keel::Serializer::MODE_INPUT, false, 4);
  VertexPool binary;
  binary.AddVertex(V(0, 0), 1, true);  // replaced
  binary.Serialize(in);
  EXPECT_FALSE(in.Failed());
  // Equal offsets show that the reader consumed exactly what the writer produced, which any
  // section following this one would depend on.
  EXPECT_EQ(in.GetOffset(), out.GetOffset());
  ExpectSameRecords(binary, pool);

  // The process ID in the name keeps test runs going on at the same time from overwriting each
  // other's file.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("vertexpool_" + std::to_string(::getpid()) + ".xml")).string();
  {
    Keel::XmlSerializerOut xml;
    ASSERT_TRUE(xml.Open(file.c_str(), 0));
    pool.Serialize(xml);
    xml.Close();
  }
  VertexPool keyed;
  {
    Keel::XmlSerializerIn xml;
    ASSERT_TRUE(xml.Open(file.c_str(), 0));
    keyed.Serialize(xml);
  }
  std::filesystem::remove(file);
  ExpectSameRecords(keyed, pool);
}

// A vertex count larger than the bytes the archive has left is refused before anything is
// read; one that fits but runs past the end keeps the vertices the archive held.
TEST(VertexPool, ShortArchiveKeepsWhatItHeldAndRefusesACountItCannotHold) {
  for (const u32 count : {2u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(count);
    // Room for the count, one whole vertex of 16 bytes, and 2 bytes of a second one.
    u8 bytes[4 + 16 + 2];
    MemoryBinarySerializer out(bytes, sizeof(bytes), Keel::Serializer::MODE_OUTPUT);
    u32 written = count;
    out.Serialize(written);
    f32 x = 1, y = 2, z = 3;
    s32 uses = 1;
    out.Serialize(x);
    out.Serialize(y);
    out.Serialize(z);
    out.Serialize(uses);
    MemoryBinarySerializer in(bytes, sizeof(bytes), Keel::Serializer::MODE_INPUT);
    VertexPool pool;
    const bool fits = pool.Serialize(in);
    // After the count 18 bytes are left. A count of 2 does not exceed that and is tried, although
    // two vertices need 32 bytes; the huge one is refused at once.
    EXPECT_EQ(fits, count == 2u);
    if (fits) {
      // Serialize returned true and yet the archive has failed, so a caller has to check both to
      // know that the data is complete.
      EXPECT_TRUE(in.Failed());
      ASSERT_EQ(pool.GetCount(), 1u);
      EXPECT_EQ(pool[0].position.z, 3.0f);
    } else {
      EXPECT_EQ(pool.GetCount(), 0u);
    }
    EXPECT_EQ(pool.GetFreeList().Count(), 0u);
  }
}

// A keyed archive says nothing of its size: a count beyond the ceiling for such archives
// (here 4e9) fails the read of each counted list before anything grows, where it used to
// grow the array to that count while reading keys that are not there.
TEST(CountedArrays, AnXmlArchiveWithAHugeCountIsRefusedWithoutGrowing) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("hugecount_" + std::to_string(::getpid()) + ".xml")).string();
  {
    Keel::XmlSerializerOut xml;
    ASSERT_TRUE(xml.Open(file.c_str(), 0));
    // Read as the vertex count (no label), and as a "Size" by the others.
    u32 huge = 4000000000u;
    xml.Serialize(huge);
    xml.SetLabel("Size");
    xml.Serialize(huge);
    xml.Close();
  }
  // The lambdas below capture nothing, so they convert to this plain function pointer.
  struct Reader {
    const char* name;
    bool (*read)(Keel::Serializer&);
  };
  const Reader readers[] = {
      {"vertex pool",
       [](Keel::Serializer& in) {
         VertexPool pool;
         const bool ok = pool.Serialize(in);
         EXPECT_EQ(pool.GetCount(), 0u);
         return ok;
       }},
      {"index array",
       [](Keel::Serializer& in) {
         Array<u16> array;
         const bool ok = SerializeIndexArray(array, in);
         // Capacity is checked rather than the count, because it would also show memory reserved
         // before the refusal.
         EXPECT_EQ(array.Capacity(), 0u);
         return ok;
       }},
      {"triangle actors",
       [](Keel::Serializer& in) {
         TriangleActorMap map;
         const bool ok = map.Serialize(in);
         EXPECT_EQ(map.Count(), 0u);
         return ok;
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    Keel::XmlSerializerIn xml;
    // The file is opened anew for each reader, so that each starts from its beginning.
    ASSERT_TRUE(xml.Open(file.c_str(), 0));
    EXPECT_FALSE(reader.read(xml));
  }
  std::filesystem::remove(file);

  // Sized archives are bounded by the bytes they have left instead.
  u8 bytes[8] = {};
  MemoryBinarySerializer in(bytes, sizeof(bytes), Keel::Serializer::MODE_INPUT);
  // The check asks for at least one byte per element: 8 elements may fit in 8 bytes, 9 cannot.
  EXPECT_TRUE(ArchiveCountFits(8, in));
  EXPECT_FALSE(ArchiveCountFits(9, in));
}

TEST(PatchGeometry, HullOfASquareAndItsCentreIsTheCornersClockwise) {
  Array<Vector4> points;
  for (const Vector4& p : {V(0, 0), V(1, 0), V(0.5f, 0.5f), V(1, 1), V(0, 1)}) points.PushBack(p);
  ConvexHullXY(points);
  using P = std::vector<std::pair<f32, f32>>;
  // The hull replaces the points in place. It starts at (1, 1), goes clockwise and drops the
  // centre.
  EXPECT_EQ(XY(points), (P{{1, 1}, {1, 0}, {0, 0}, {0, 1}}));

  Array<Vector4> close;
  for (const Vector4& p : {V(0, 0), V(0.005f, 0.005f), V(2, 0), V(0, 2)}) close.PushBack(p);
  ConvexHullXY(close);
  // The point (0.005, 0.005) lies just inside the triangle of the other three, next to its corner
  // at the origin, so three corners remain.
  EXPECT_EQ(close.Count(), 3u);
  for (const Vector4& p : close) EXPECT_NE(p.x, 0.005f);

  Array<Vector4> none;
  ConvexHullXY(none);
  EXPECT_EQ(none.Count(), 0u);
}

TEST(PatchGeometry, HeightRangeOfPoints) {
  Array<Vector4> points;
  // Without points the range is inverted, with the maximum below the minimum, so callers that may
  // pass an empty array have to expect these values.
  EXPECT_EQ(MaxPointZ(points), -3.4028235e38f);
  EXPECT_EQ(MinPointZ(points), 3.4028235e38f);
  for (const Vector4& p : {V(0, 0, 2), V(0, 0, -1), V(0, 0, 5)}) points.PushBack(p);
  EXPECT_EQ(MaxPointZ(points), 5.0f);
  EXPECT_EQ(MinPointZ(points), -1.0f);
}

TEST(PatchGeometry, PointInTriangleOnEdgesOfEitherWindingAndNearCorners) {
  const Vector4 a = V(0, 0), b = V(4, 0), c = V(0, 4);
  struct Case {
    Vector4 p;
    bool inside;
  };
  // The points (2, 0), (2, 2) and (0, 2) lie on the three edges. (0.007, -0.005) is slightly below
  // the bottom edge but so near the corner at the origin that it still counts as inside.
  const Case cases[] = {{V(1, 1), true},   {V(2, 0), true},      {V(2, 2), true},  {V(0, 2), true},
                        {V(0.007f, -0.005f), true},                {V(5, 5), false}, {V(-0.5f, 1), false}};
  for (const Case& k : cases) {
    EXPECT_EQ(PointInTriangle2D(k.p, a, b, c), k.inside) << k.p.x << ", " << k.p.y;
    // Swapping b and c reverses the winding, and the answer must not change.
    EXPECT_EQ(PointInTriangle2D(k.p, a, c, b), k.inside) << "clockwise " << k.p.x << ", " << k.p.y;
  }
}

TEST(PatchGeometry, TriangleCornerHelpers) {
  VertexPool pool;
  pool.AddVertex(V(0, 0), 1, true);
  pool.AddVertex(V(4, 0), 1, true);
  pool.AddVertex(V(0, 4), 1, true);
  NavTriangle t;
  t.vertices[0] = 0;
  t.vertices[1] = 1;
  t.vertices[2] = 2;
  EXPECT_TRUE(IsTriangleCorner(t, pool, V(4, 0)));
  // The position matches but w is 1 instead of 0, so this is not a corner.
  EXPECT_FALSE(IsTriangleCorner(t, pool, {4, 0, 0, 1}));
  Vector4 offset;
  EXPECT_EQ(GetNearestCornerOffset(t, V(3, 1), pool, &offset), 1u);
  // The offset is absolute on each axis: from (3, 1) to the corner (4, 0) is 1 and -1, reported as
  // 1 and 1.
  EXPECT_EQ(std::vector<f32>({offset.x, offset.y, offset.z, offset.w}), std::vector<f32>({1, 1, 0, 0}));
  EXPECT_EQ(GetNearestCornerOffset(t, V(2, 0), pool, &offset), 0u);  // equal distances: the lower corner
  t.vertices[1] = 99;  // an index from an archive outside the pool is skipped
  EXPECT_FALSE(IsTriangleCorner(t, pool, V(4, 0)));
  // With corner 1 skipped, the origin at about 3.16 beats (0, 4) at about 4.24.
  EXPECT_EQ(GetNearestCornerOffset(t, V(3, 1), pool, &offset), 0u);
}

TEST(MeshArrays, TrianglesAndBorderEdgesGrowWithTheirDefaults) {
  Array<NavTriangle> triangles;
  ASSERT_TRUE(triangles.Resize(3));
  for (const NavTriangle& t : triangles) {
    // New records must get their defaults and not zeros, since 0 would name a real vertex.
    EXPECT_EQ(t.vertices[0], -1);
    EXPECT_EQ(t.vertices[2], -1);
    EXPECT_EQ(t.neighbours[1], kNoTriangle);
    EXPECT_EQ(t.area, 0xFF);
    EXPECT_EQ(t.blocked, 0);
    EXPECT_EQ(t.flags, 0);
  }
  Array<BorderEdge> edges;
  ASSERT_TRUE(edges.Resize(2));
  EXPECT_EQ(edges[1].startVertex, -1);
  EXPECT_EQ(edges[1].links[1], kNoTriangle);
  EXPECT_TRUE(edges[1].open);
  EXPECT_FALSE(edges[1].released);
}

TEST(MeshArrays, InsertRangeAndErase) {
  Array<u64> ids;
  const u64 first[] = {1, 4};
  const u64 middle[] = {2, 3};
  EXPECT_EQ(ids.InsertRange(0, first, first + 2), 1u);
  // The return value is the position of the last element inserted: 1 + 2 - 1 = 2.
  EXPECT_EQ(ids.InsertRange(1, middle, middle + 2), 2u);
  EXPECT_EQ(std::vector<u64>(ids.begin(), ids.end()), (std::vector<u64>{1, 2, 3, 4}));
  // Position 9 is beyond the four elements, so nothing is inserted and the result is the failure
  // value.
  EXPECT_EQ(ids.InsertRange(9, middle, middle + 2), 0xFFFFFFFFu);
  ids.Erase(1);
  // The range reaches past the end and is cut there: of {1, 3, 4} only the 4 goes.
  ids.Erase(2, 5);
  EXPECT_EQ(std::vector<u64>(ids.begin(), ids.end()), (std::vector<u64>{1, 3}));
}

// Takes a copy, so the caller's input stays unsorted for the comparison.
std::vector<u32> SortedByLowHalf(std::vector<u32> v) {
  SortByLowHalf(v.data(), v.data() + v.size());
  return v;
}

TEST(MeshSort, SortByLowHalfOrdersByTheLowSixteenBits) {
  const std::vector<u32> sorted = SortedByLowHalf({0x00050001, 0x00000003, 0x00010001, 0x00000000});
  EXPECT_EQ(sorted[0], 0u);
  EXPECT_EQ(sorted[1] & 0xFFFF, 1u);
  EXPECT_EQ(sorted[2] & 0xFFFF, 1u);
  // The sort is not stable, so the two entries with key 1 may come in either order; it is enough
  // that both are there.
  EXPECT_NE(sorted[1], sorted[2]);

  std::mt19937 random(7);
  std::vector<std::pair<const char*, std::vector<u32>>> inputs;
  // The sizes straddle kInsertionLimit: 15 and 16 go straight to insertion sort, 17 is the first
  // to be partitioned, and 1000 starts with a depth bound of 19.
  for (u32 n : {15u, 16u, 17u, 1000u}) {
    std::vector<u32> r(n), reversed(n), equal(n, 0x00120034);
    for (u32 i = 0; i < n; ++i) {
      r[i] = random();
      // The key falls from n to 1 while the index in the high half keeps the elements distinct, so
      // a lost or doubled one shows up.
      reversed[i] = (i << 16) | (n - i);
      equal[i] += i << 16;
    }
    inputs.push_back({"random", r});
    inputs.push_back({"reversed", reversed});
    inputs.push_back({"all keys equal", equal});
  }
  // Few distinct keys among many elements drives the partition through every branch.
  std::vector<u32> few(1000);
  for (u32& e : few) e = random() & 0xFFFF0003;
  inputs.push_back({"four keys", few});
  for (const auto& [name, input] : inputs) {
    std::vector<u32> expected = input;
    std::stable_sort(expected.begin(), expected.end(), [](u32 a, u32 b) { return (a & 0xFFFF) < (b & 0xFFFF); });
    std::vector<u32> got = SortedByLowHalf(input);
    std::vector<u32> keys, expectedKeys;
    for (u32 i = 0; i < got.size(); ++i) {
      keys.push_back(got[i] & 0xFFFF);
      expectedKeys.push_back(expected[i] & 0xFFFF);
    }
    EXPECT_EQ(keys, expectedKeys) << name << " " << input.size();
    // Equal keys may differ in order, so both sides are sorted by the whole value before they are
    // compared as collections.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << name << " " << input.size() << ": the same elements";
  }

  // The large ID has a zero low half and its top bit set, so comparing it as 32 bits or as signed
  // would wrongly put it first.
  std::vector<u64> ids = {5, 0xFFFFFFFF00000000ull, 1, 3};
  SortMeshIds(ids.data(), ids.data() + ids.size());
  EXPECT_EQ(ids, (std::vector<u64>{1, 3, 5, 0xFFFFFFFF00000000ull}));
}

TEST(TriangleActorMap, QueriesLeaveTheGivenActorOutAndFollowTheCoveredBit) {
  TriangleActorMap map;
  Array<u32> actors;
  for (u32 a : {7u, 8u, 9u}) actors.PushBack(a);
  ASSERT_NE(map.Assign(3, actors), nullptr);
  ASSERT_NE(map.Assign(3 + 37, actors), nullptr);  // same bucket
  EXPECT_TRUE(map.Contains(3, 8));
  EXPECT_FALSE(map.Contains(3, 10));
  EXPECT_FALSE(map.Contains(4, 8));

  NavTriangle record;
  Array<u32> out;
  map.CollectOtherActors(3, record, out, 8);
  // The map has actors for triangle 3, but the record passed in decides first: without the covered
  // bit nothing is collected.
  EXPECT_EQ(out.Count(), 0u);  // covered bit clear
  record.flags = NavTriangle::kCovered;
  map.CollectOtherActors(3, record, out, 8);
  EXPECT_EQ(std::vector<u32>(out.begin(), out.end()), (std::vector<u32>{7, 9}));

  MemoryBinarySerializer archive(16);
  archive.mode = Keel::Serializer::MODE_OUTPUT;
  map.Serialize(archive);
  MemoryBinarySerializer in(const_cast<u8*>(archive.GetBuffer()), archive.GetOffset(), Keel::Serializer::MODE_INPUT);
  TriangleActorMap read;
  read.Serialize(in);
  EXPECT_FALSE(in.Failed());
  EXPECT_EQ(read.Count(), 2u);
  EXPECT_TRUE(read.Contains(40, 9));

  EXPECT_TRUE(map.Erase(3));
  EXPECT_FALSE(map.Erase(3));
  // Erasing triangle 3 must leave triangle 40, which shares its bucket, reachable.
  EXPECT_TRUE(map.Contains(40, 7));
}

}  // namespace vertexpooltest
