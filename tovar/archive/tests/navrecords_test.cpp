/*
 * Writes navigation records to an archive and checks what comes back, member by member. References
 * to meshes are stored as mesh IDs, so the tests first reserve indices with the manager, which
 * both the writing and the reading side consult. Most cases go through RoundTrip over a binary
 * archive; the location case uses an XML file, and some cases feed bytes or an old record laid out
 * by hand. Several inputs carry values that must not survive, such as a w component or a cover
 * flag, to pin down what the records leave out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "keel/serialization/xmlserializer.h"
#include "tovar/archive/binaryserializer.h"
#include "tovar/archive/navrecords.h"
#include "tovar/mesh/mesharrays.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace navrecordstest {

using namespace Tovar;

::testing::AssertionResult SameEdge(const BorderEdge& a, const BorderEdge& b) {
  if (a.startVertex == b.startVertex && a.endVertex == b.endVertex && a.triangle == b.triangle && a.edge == b.edge &&
      a.links[0] == b.links[0] && a.links[1] == b.links[1] && a.userWords[0] == b.userWords[0] &&
      a.userWords[1] == b.userWords[1] && a.released == b.released && a.open == b.open && a.kind == b.kind)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "border edges differ";
}

// Records turn mesh indices into IDs and back through the manager, so the library is brought up
// before each test and shut down after it.
struct NavRecords : ::testing::Test {
  void SetUp() override { Initialize(0, 0, 0, nullptr, 0, 0); }
  void TearDown() override { Shutdown(); }

  // Writes through write, then reads back through read, over a binary archive.
  template <class Write, class Read>
  static void RoundTrip(Write write, Read read, u32 version = 137) {
    // Both serializers use 4-byte bools and the same minor version; a difference in either would
    // shift the values that follow. The writer must outlive the reader, which works directly on
    // the writer's buffer.
    MemoryBinarySerializer out(64, false, 4);
    out.mode = Keel::Serializer::MODE_OUTPUT;
    out.minorVersion = version;
    write(out);
    MemoryBinarySerializer in(const_cast<u8*>(out.GetBuffer()), out.GetOffset(), Keel::Serializer::MODE_INPUT, false,
                              4);
    in.minorVersion = version;
    read(in);
    EXPECT_FALSE(in.Failed());
    // The reader's capacity already stops it from reading too much; equal offsets also rule out
    // reading too little.
    EXPECT_EQ(in.GetOffset(), out.GetOffset());
  }
};

TEST_F(NavRecords, LocationReadsBackThroughTheXmlArchiveWithEveryMember) {
  // The hint below names this mesh, so the index needs an ID before the location is written.
  const u16 mesh = GetNavMeshManager()->ReserveNavMeshIndex(0x1234567890ull);
  NavLocation written;
  // The w of 9 is there to be lost: the reader is expected to give 0.
  written.position = {1.5f, -2.0f, 3.0f, 9.0f};
  written.direction = {0.0f, 1.0f, 0.0f, 0.0f};
  written.surface = 6;
  written.backLength = 0.25f;
  written.length = 7.0f;
  written.radius = 1.25f;
  written.linkType = ~0ull;
  written.linkState = -2;
  written.hint = MakeTriangleId(mesh, 42);
  written.minimumHeight = 0.5f;
  written.layer = 5;
  written.patchType = 3;
  written.areaType = 0x81;
  // Bit 0x40 lies outside the four stored bits, so it must not turn up in the location read back.
  written.flags = NavLocation::kInactiveMesh | (3 << NavLocation::kHintTriSideShift) | 0x40;

  // The process id in the name keeps test processes running at the same time from sharing the
  // file.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("navlocation_" + std::to_string(::getpid()) + ".xml")).string();
  {
    Keel::XmlSerializerOut xml;
    ASSERT_TRUE(xml.Open(file.c_str(), 0));
    written.Serialize(xml);
    // Closed before the reader opens the same path, so that the whole document is on disk.
    xml.Close();
  }
  NavLocation read;
  read.flags = 0xA0 | NavLocation::kRejectBackface;  // bits 4-7 stay; bits 0-3 are read
  {
    Keel::XmlSerializerIn xml;
    ASSERT_TRUE(xml.Open(file.c_str(), 0));
    read.Serialize(xml);
  }
  std::filesystem::remove(file);
  // Twelve bytes cover x, y and z only, because w differs by design.
  EXPECT_EQ(std::memcmp(&read.position, &written.position, 12), 0);
  EXPECT_EQ(read.position.w, 0.0f);
  EXPECT_EQ(std::memcmp(&read.direction, &written.direction, 16), 0);
  EXPECT_EQ(read.surface, 6);
  EXPECT_EQ(read.backLength, 0.25f);
  EXPECT_EQ(read.length, 7.0f);
  EXPECT_EQ(read.radius, 1.25f);
  EXPECT_EQ(read.linkType, ~0ull);
  EXPECT_EQ(read.linkState, -2);
  EXPECT_EQ(read.hint, written.hint);
  EXPECT_EQ(read.minimumHeight, 0.5f);
  EXPECT_EQ(read.layer, 5);
  EXPECT_EQ(read.patchType, 3);
  EXPECT_EQ(read.areaType, 0x81);
  // The starting 0xA0 survives, kRejectBackface is cleared because the archive's low bits replace
  // it, and 0x40 was never carried over.
  EXPECT_EQ(read.flags, 0xA0 | NavLocation::kInactiveMesh | (3 << NavLocation::kHintTriSideShift));
}

TEST_F(NavRecords, TriangleReferencesTravelAsMeshIds) {
  NavMeshManager* manager = GetNavMeshManager();
  // None: triangle 0xFFFF and mesh ID all ones, read back as none.
  MemoryBinarySerializer out(32);
  out.mode = Keel::Serializer::MODE_OUTPUT;
  NavTriangleId none = kNoTriangle;
  SerializeTriangleRef(none, "Hint", out);
  u16 triangle = 0;
  u64 id = 0;
  // Reads the same bytes as plain values, which fixes the layout: a 16-bit triangle first, then
  // the 64-bit mesh ID.
  MemoryBinarySerializer raw(const_cast<u8*>(out.GetBuffer()), out.GetOffset(), Keel::Serializer::MODE_INPUT);
  raw.Serialize(triangle);
  raw.Serialize(id);
  EXPECT_EQ(triangle, 0xFFFF);
  EXPECT_EQ(id, kNoMeshId);
  // Starts as a real reference, triangle 0 of mesh 0, so that only the read can turn it into none.
  NavTriangleId back = 0;
  MemoryBinarySerializer in(const_cast<u8*>(out.GetBuffer()), out.GetOffset(), Keel::Serializer::MODE_INPUT);
  SerializeTriangleRef(back, "Hint", in);
  EXPECT_EQ(back, kNoTriangle);

  // An ID the manager does not hold reserves the next index; a known one keeps its own.
  const u16 first = manager->ReserveNavMeshIndex(500);
  const u8 unknown[] = {7, 0, 0x2A, 0, 0, 0, 0, 0, 0, 0};  // triangle 7, mesh ID 42
  MemoryBinarySerializer fresh(const_cast<u8*>(unknown), sizeof(unknown), Keel::Serializer::MODE_INPUT);
  SerializeTriangleRef(back, nullptr, fresh);
  // 500 took index first, so the unknown ID 42 gets the one after it, and the triangle number 7
  // passes through unchanged.
  EXPECT_EQ(back, MakeTriangleId(first + 1, 7));
  EXPECT_EQ(manager->GetNavMeshId(first + 1), 42u);
  EXPECT_EQ(manager->GetNavMeshIndex(42), first + 1);
  // Reserving an ID that is already held hands back its index and takes no new one.
  EXPECT_EQ(manager->ReserveNavMeshIndex(42), first + 1);
  EXPECT_EQ(manager->GetNavMeshId(0xFFFF), kNoMeshId);

  // Both meshes are known by now, so their IDs lead back to the same indices, and the mixed order
  // would expose swapped entries.
  u16 refs[3] = {first, u16(first + 1), first};
  u16 readRefs[3] = {};
  RoundTrip([&](Keel::Serializer& a) { SerializeMeshRefs(refs, a); },
            [&](Keel::Serializer& a) { SerializeMeshRefs(readRefs, a); });
  EXPECT_EQ(std::memcmp(refs, readRefs, sizeof(refs)), 0);
}

TEST_F(NavRecords, BorderEdgeOrderFollowsTheArchiveVersion) {
  const u16 mesh = GetNavMeshManager()->ReserveNavMeshIndex(77);
  BorderEdge written;
  written.startVertex = 3;
  written.endVertex = 4;
  written.triangle = MakeTriangleId(mesh, 9);
  written.edge = 2;
  written.links[0] = MakeTriangleId(mesh, 1);
  written.userWords[0] = 0x11;
  written.userWords[1] = 0x22;
  written.released = true;
  written.open = false;
  written.kind = 1;
  // links[1] is left at its default in the written edge; the comparison with the version 132
  // record further down relies on that being kNoTriangle.
  for (u32 version : {133u, 137u}) {
    BorderEdge read;
    RoundTrip([&](Keel::Serializer& a) { written.Serialize(a); }, [&](Keel::Serializer& a) { read.Serialize(a); },
              version);
    EXPECT_TRUE(SameEdge(read, written)) << version;
  }

  // Version 132: the old record, its two vectors between the vertices and the triangle.
  MemoryBinarySerializer old(64, false, 4);
  old.mode = Keel::Serializer::MODE_OUTPUT;
  old.minorVersion = 132;
  u32 start = 3, end = 4;
  old.Serialize(start);
  old.Serialize(end);
  // Six floats stand for the two vectors of three components, 24 bytes that the reader must step
  // over to reach the triangle.
  for (f32 f = 1; f <= 6; ++f) old.Serialize(f);
  NavTriangleId triangle = written.triangle;
  SerializeTriangleRef(triangle, nullptr, old);
  u8 edge = 2;
  old.Serialize(edge);
  NavTriangleId link0 = written.links[0], link1 = kNoTriangle;
  SerializeTriangleRef(link0, nullptr, old);
  SerializeTriangleRef(link1, nullptr, old);
  bool released = true, open = false, kind = true;
  // One 64-bit value holds both user words: the low half 0x11 becomes userWords[0] and the high
  // half 0x22 becomes userWords[1].
  u64 user = 0x2200000011ull;
  old.Serialize(released);
  old.Serialize(open);
  old.Serialize(user);
  // The old record stores kind as a bool after the user value, and true is expected to read as 1.
  old.Serialize(kind);
  MemoryBinarySerializer in(const_cast<u8*>(old.GetBuffer()), old.GetOffset(), Keel::Serializer::MODE_INPUT, false, 4);
  in.minorVersion = 132;
  BorderEdge read;
  read.Serialize(in);
  EXPECT_FALSE(in.Failed());
  // Matching offsets show that the reader consumed the whole old record, skipped vectors included.
  EXPECT_EQ(in.GetOffset(), old.GetOffset());
  EXPECT_TRUE(SameEdge(read, written));
}

TEST_F(NavRecords, CountedArraysAndTheMeshReferenceMap) {
  Array<u16> indices;
  // The array starts with an element so that a count of zero has to empty it, not merely add
  // nothing.
  indices.PushBack(5);
  const u8 empty[] = {0, 0, 0, 0};
  MemoryBinarySerializer in(const_cast<u8*>(empty), sizeof(empty), Keel::Serializer::MODE_INPUT);
  SerializeIndexArray(indices, in);
  EXPECT_EQ(indices.Count(), 0u);

  Array<u32> pairs, readPairs;
  // The two 16-bit halves differ in each entry, so exchanging them would change the result.
  pairs.PushBack(0x00020001);
  pairs.PushBack(0xFFFF0000);
  RoundTrip([&](Keel::Serializer& a) { SerializeIndexPairs(pairs, a); },
            [&](Keel::Serializer& a) { SerializeIndexPairs(readPairs, a); });
  EXPECT_EQ(std::vector<u32>(readPairs.begin(), readPairs.end()), (std::vector<u32>{0x00020001, 0xFFFF0000}));

  const u16 a = GetNavMeshManager()->ReserveNavMeshIndex(1000), b = GetNavMeshManager()->ReserveNavMeshIndex(2000);
  MeshRefMap map;
  ASSERT_NE(map.FindOrInsert(4, MeshRefs{{a, a, a}}), nullptr);
  ASSERT_NE(map.FindOrInsert(4, MeshRefs{{a, b, a}}), nullptr);  // replaces
  ASSERT_NE(map.FindOrInsert(41, MeshRefs{{b, b, b}}), nullptr);
  // Three insertions but two keys: the second one for key 4 overwrote the first.
  EXPECT_EQ(map.Count(), 2u);
  MeshRefMap read;
  RoundTrip([&](Keel::Serializer& s) { SerializeMeshRefMap(map, s); },
            [&](Keel::Serializer& s) { SerializeMeshRefMap(read, s); });
  ASSERT_EQ(read.Count(), 2u);
  // Finding b here shows that the replacing entry was stored, since the first one for key 4 held a
  // in all three places.
  EXPECT_EQ(read.Find(4)->indices[1], b);
  EXPECT_EQ(read.Find(41)->indices[0], b);
}

}  // namespace navrecordstest

namespace navrecordstest {

TEST_F(NavRecords, TriangleItemReadsBackItsMembersAndNotTheCoverFlag) {
  const u16 mesh = GetNavMeshManager()->ReserveNavMeshIndex(0x77ull);
  NavTriangle written;
  written.vertices[0] = 3;
  written.vertices[1] = 9;
  // 70000 does not fit in 16 bits, so a vertex index cut to that width would be caught.
  written.vertices[2] = 70000;
  written.neighbours[0] = MakeTriangleId(mesh, 5);
  // 0xFFFE is the highest triangle number below the 0xFFFF that stands for none, and it must still
  // read as a real neighbour.
  written.neighbours[2] = MakeTriangleId(mesh, 0xFFFE);
  written.flags = 0x5 | NavTriangle::kCovered;
  written.centre = {1.5f, -2.0f, 0.25f, 7.0f};
  written.blocked = 0x21;
  written.area = 0x84;
  NavTriangle read;
  RoundTrip([&](Keel::Serializer& out) { written.Serialize(out); }, [&](Keel::Serializer& in) { read.Serialize(in); });
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(read.vertices[k], written.vertices[k]);
    EXPECT_EQ(read.neighbours[k], written.neighbours[k]);
  }
  // Only 0x5 returns: kCovered was set on the written triangle and is not part of the record.
  EXPECT_EQ(read.flags, 0x5);
  EXPECT_EQ(read.centre.x, 1.5f);
  EXPECT_EQ(read.centre.y, -2.0f);
  EXPECT_EQ(read.centre.z, 0.25f);
  // The written w was 7, so the 0 shows that it is not taken from the source.
  EXPECT_EQ(read.centre.w, 0.0f);
  EXPECT_EQ(read.blocked, 0x21);
  EXPECT_EQ(read.area, 0x84);
}

}  // namespace navrecordstest
