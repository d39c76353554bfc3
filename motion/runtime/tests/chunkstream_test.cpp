/*
 * Builds small chunk streams with ChunkWriter, some of them damaged afterwards with PatchU32, and
 * checks what ChunkReader and Root::LoadScene make of them. The tests go from the framing of
 * single chunks, through reads inside a payload and references between objects, to whole scenes. A
 * refusal can show in the return value and in the reader's failed flag; the two are checked apart,
 * because an optional chunk may be missing without failing the reader.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/collisionfilter.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/root.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/material.h"

namespace {

using Motion::ChunkReader;
using Motion::ChunkWriter;
namespace TypeCode = Motion::TypeCode;

// The fixture's teardown expects no live block after Shutdown, so library memory that a test leaks
// fails it. Materials left in the root are Shutdown's to free.
class MotionChunkStream : public RunningMotionLibrary {};

// A counted object that is not registered anywhere.
class Counted final : public Motion::SharedObject {
 public:
  // Defined only because the base declares it pure virtual; these tests need just the hold count.
  bool Read(ChunkReader&) override { return false; }
};

// Despite its name it can carry a payload: payloadBytes 4 writes the bytes 1, 2, 3, 4.
void EmptyChunk(ChunkWriter& writer, u16 key, u32 payloadBytes = 0) {
  writer.BeginChunk(key);
  for (u32 i = 0; i < payloadBytes; ++i) writer.U8(static_cast<u8>(i + 1));
  writer.EndChunk();
}

TEST_F(MotionChunkStream, FindChunkKeepsToTheFramingAndTheSearchWindow) {
  struct Case {
    const char* name;
    std::function<void(ChunkWriter&)> write;
    std::function<bool(ChunkReader&)> search;
    bool found;
    bool failed;
  };
  // Each row writes a fresh stream and searches it once or more; found and failed are both
  // compared, since a miss may or may not fail the reader.
  const std::vector<Case> cases = {
      {"the wanted chunk fourth, three examined",
       [](ChunkWriter& w) {
         // The window of three ends at 0x0103, so 0x0104 is missed. The search is optional, so
         // failed stays clear.
         for (u16 key : {0x0101, 0x0102, 0x0103, 0x0104}) EmptyChunk(w, key, 4);
       },
       [](ChunkReader& r) {
         const bool found = r.FindChunk(0x0104, 0, 3, false);
         // Nothing moved: the first chunk is still found afterwards.
         EXPECT_EQ(r.data, r.nextChunk);
         EXPECT_TRUE(r.FindChunk(0x0101, 4, 3, false));
         return found;
       },
       false, false},
      {"a required chunk outside the window",
       [](ChunkWriter& w) {
         // The same miss as above, but with required set it fails the reader.
         for (u16 key : {0x0101, 0x0102, 0x0103, 0x0104}) EmptyChunk(w, key);
       },
       [](ChunkReader& r) { return r.FindChunk(0x0104, 0, 3, true); }, false, true},
      {"size 7, even when optional",
       [](ChunkWriter& w) {
         EmptyChunk(w, 0x0101, 4);
         // The size word lies at offset 4 and counts the 8-byte header too, so 7 cannot even cover
         // the header.
         w.PatchU32(4, 7);
       },
       [](ChunkReader& r) { return r.FindChunk(0x0102, 0, 3, false); }, false, true},
      {"a size one byte past the end",
       [](ChunkWriter& w) {
         EmptyChunk(w, 0x0101, 4);
         // The stream holds 8 + 4 = 12 bytes, so a size of 13 reaches one byte beyond it.
         w.PatchU32(4, 13);
       },
       [](ChunkReader& r) { return r.FindChunk(0x0101, 0, 3, false); }, false, true},
      {"a payload shorter than the minimum",
       [](ChunkWriter& w) { EmptyChunk(w, 0x0101, 4); },
       [](ChunkReader& r) { return r.FindChunk(0x0101, 5, 3, false); }, false, true},
      {"a string chunk of abc, total 12",
       [](ChunkWriter& w) { w.StringChunk(0x0201, "abc"); },
       [](ChunkReader& r) {
         // Three letters and the closing zero make 4 payload bytes, 12 with the header.
         const bool found = r.FindStringChunk(0x0201, 1, true);
         if (found) {
           EXPECT_EQ(std::string("abc"), reinterpret_cast<const char*>(r.cursor));
         }
         return found;
       },
       true, false},
      {"a string chunk of abc, total 13",
       [](ChunkWriter& w) {
         w.StringChunk(0x0201, "abc");
         // The added byte keeps a size of 13 inside the stream, so the refusal comes from the
         // string chunk's own size and not from running past the end.
         w.U8(0);
         w.PatchU32(4, 13);
       },
       [](ChunkReader& r) { return r.FindStringChunk(0x0201, 1, false); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkWriter writer;
    c.write(writer);
    ChunkReader reader(writer.Data(), writer.Size());
    EXPECT_EQ(c.found, c.search(reader));
    EXPECT_EQ(c.failed, reader.failed != 0);
  }
}

TEST_F(MotionChunkStream, NoReadGoesPastThePayloadOfTheChunkFound) {
  ChunkWriter writer;
  writer.BeginChunk(0x0101);
  writer.U32(5);
  writer.EndChunk();
  writer.BeginChunk(0x0102);
  writer.U32(0x11111111);
  writer.U32(0x22222222);
  writer.EndChunk();
  ChunkReader reader(writer.Data(), writer.Size());

  // Before any chunk is found there is nothing to read.
  EXPECT_EQ(0u, reader.ReadU32());
  EXPECT_TRUE(reader.failed);
  // Cleared by hand so that the check after the next overrun proves that read set the flag.
  reader.failed = 0;

  ASSERT_TRUE(reader.FindChunk(0x0101, 4, 1, true));
  EXPECT_EQ(5u, reader.ReadU32());
  EXPECT_EQ(0u, reader.ReadU32());  // the next chunk's header is not read
  EXPECT_TRUE(reader.failed);

  // Counts are checked in 64 bits: 2^32 - 1 references of 8 bytes do not wrap to fit.
  ASSERT_TRUE(reader.FindChunk(0x0102, 8, 1, true));
  EXPECT_FALSE(reader.CountFits(0xFFFFFFFFu, 8));
  // All 8 payload bytes were still unread, yet the answer is 0 and not 0x11111111: a refused count
  // gives up the rest of the chunk.
  EXPECT_EQ(0u, reader.ReadU32());  // nothing more of a chunk whose count did not fit
  EXPECT_EQ(0u, reader.PayloadLeft());

  // The collision filter's six words need 24 bytes.
  ChunkWriter filterStream;
  filterStream.BeginChunk(0x0103);
  for (u32 word : {1u, 2u, 3u, 4u, 5u, 6u}) filterStream.U32(word);
  filterStream.EndChunk();
  ChunkReader filterReader(filterStream.Data(), filterStream.Size());
  ASSERT_TRUE(filterReader.FindChunk(0x0103, 24, 1, true));
  Motion::CollisionFilter filter = Motion::CollisionFilter::All();
  ASSERT_TRUE(filter.Read(filterReader));
  // The 64-bit fields take the low word first: words 1 and 2 give 0x0000000200000001.
  EXPECT_EQ(0x0000000200000001ull, filter.collisionFlags);
  EXPECT_EQ(0x0000000400000003ull, filter.responseFlags);
  EXPECT_EQ(5u, filter.localCollisionFlags);
  EXPECT_EQ(6u, filter.localResponseFlags);
  // The first Read used all 24 bytes, so this one finds none, fails the reader and leaves the
  // filter as it was.
  EXPECT_FALSE(filter.Read(filterReader));  // nothing left: unchanged
  EXPECT_EQ(6u, filter.localResponseFlags);
  EXPECT_TRUE(filterReader.failed);
}

TEST_F(MotionChunkStream, ReferencesResolveNowOrAtTheFixUps) {
  Counted first;
  Counted second;
  int plain = 0;
  ChunkWriter writer;
  writer.BeginChunk(0x0101);
  writer.Reference(TypeCode::kMaterial, Motion::kNullReference);  // null
  writer.Reference(TypeCode::kMaterial, Motion::kNullReference);  // counted: never resolves
  writer.Reference(TypeCode::kMaterial, 0);                       // counted, known
  writer.Reference(TypeCode::kMaterial, 0);                       // counted again
  writer.Reference(TypeCode::kShape, 1);                          // forward
  writer.Reference(TypeCode::kMaterial, 2);                       // forward, wrong code
  writer.Reference(TypeCode::kShape, 0);                          // known, wrong code
  writer.Reference(TypeCode::kMaterial, 0);                       // wrong tag below
  writer.EndChunk();
  // A reference takes 8 bytes, so Size() - 8 is the start of the eighth one, and the patch
  // replaces its first word.
  writer.PatchU32(writer.Size() - 8, 0x12349FB8);

  int* forward = nullptr;
  // The slots expected to end null start at &first, so that a null written by the reader can be
  // told from a slot never touched. They are declared outside the block because the reader still
  // writes through their addresses when it closes.
  Counted* slots[5] = {&first, &first, nullptr, nullptr, &first};
  {
    ChunkReader reader(writer.Data(), writer.Size());
    // Indexes follow the order of registration: first is 0 here, plain becomes 1 and second 2
    // further down.
    reader.Register(&first, TypeCode::kMaterial, &first);
    ASSERT_TRUE(reader.FindChunk(0x0101, 64, 1, true));
    EXPECT_TRUE(reader.ReadReference(&slots[0], TypeCode::kMaterial));
    EXPECT_EQ(nullptr, slots[0]);
    EXPECT_TRUE(reader.ReadCountedReference(&slots[1], TypeCode::kMaterial));
    EXPECT_TRUE(reader.ReadCountedReference(&slots[2], TypeCode::kMaterial));
    EXPECT_TRUE(reader.ReadCountedReference(&slots[3], TypeCode::kMaterial));
    EXPECT_EQ(&first, slots[2]);
    // One hold for each of the two counted references that resolved at once.
    EXPECT_EQ(2, first.refCount.load());
    EXPECT_TRUE(reader.ReadReference(&forward, TypeCode::kShape));
    // Index 2 is not registered yet, so the reference is accepted as a fix-up; its wrong type
    // shows only when it is resolved.
    EXPECT_TRUE(reader.ReadReference(&slots[4], TypeCode::kMaterial));
    Counted* untouched = &second;
    EXPECT_FALSE(reader.ReadReference(&untouched, TypeCode::kShape));
    EXPECT_FALSE(reader.ReadReference(&untouched, TypeCode::kMaterial));
    EXPECT_EQ(&second, untouched);
    EXPECT_FALSE(reader.failed);  // a refused reference leaves failed to the caller

    reader.Register(&plain, TypeCode::kShape);
    reader.Register(&second, TypeCode::kShape, &second);
    // False because two of the three fix-ups stay open: the counted null and the material
    // reference that met a shape. The one for plain is filled and dropped.
    EXPECT_FALSE(reader.ResolveFixups());
    EXPECT_EQ(&plain, forward);
    EXPECT_EQ(nullptr, slots[1]);  // the counted null reference
    EXPECT_EQ(nullptr, slots[4]);  // a shape where a material was wanted
    EXPECT_EQ(2u, reader.fixups.count);
    // Set again so that the clearing done when the reader closes can be seen.
    slots[4] = &first;
  }
  // Closing resolves once more: the kept fix-ups are cleared again.
  EXPECT_EQ(nullptr, slots[4]);
  EXPECT_EQ(0, second.refCount.load());

  // A forward reference also resolves when the reader closes.
  forward = nullptr;
  ChunkWriter later;
  later.BeginChunk(0x0101);
  later.Reference(TypeCode::kShape, 0);
  later.EndChunk();
  {
    ChunkReader reader(later.Data(), later.Size());
    ASSERT_TRUE(reader.FindChunk(0x0101, 8, 1, true));
    // Index 0 is still free at this point, so a fix-up is kept. ResolveFixups is not called here;
    // the end of the block fills forward.
    EXPECT_TRUE(reader.ReadReference(&forward, TypeCode::kShape));
    reader.Register(&plain, TypeCode::kShape);
  }
  EXPECT_EQ(&plain, forward);
  // The holds are written off with a store, because a Release that dropped the last one would
  // delete an object living on the stack.
  first.refCount.store(0);
}

// The scene counts chunk: worlds, body groups, unused, shapes, materials, joints,
// meshes, islands, contact pairs.
void SceneCounts(ChunkWriter& writer, std::vector<u32> counts) {
  writer.BeginChunk(0x0601);
  for (u32 count : counts) writer.U32(count);
  writer.EndChunk();
}

// This one chunk is enough for a material to load: the tag, the friction 0.5 and one more float.
void MaterialChunks(ChunkWriter& writer, s32 tag) {
  writer.BeginChunk(0x2201);
  writer.S32(tag);
  writer.F32(0.5f);
  writer.F32(0.25f);
  writer.EndChunk();
}

// The steps share one root, so its material count carries over from each load to the next: 1, then
// 3, then the counts of the table below.
TEST_F(MotionChunkStream, LoadSceneCreatesWhatTheCountsName) {
  Motion::Root& root = *Motion::g_Root;
  const u8 broadPhase = 1;
  Motion::Material* existing = Motion::MaterialCreate("existing", 0.1f, 100, 0.0f);
  ASSERT_EQ(1u, root.materials.count);

  // No counts chunk: nothing is made.
  ChunkWriter noCounts;
  MaterialChunks(noCounts, 1);
  {
    ChunkReader reader(noCounts.Data(), noCounts.Size());
    root.LoadScene(reader, &broadPhase);
    EXPECT_TRUE(reader.failed);
    EXPECT_EQ(1u, root.materials.count);
    // The root registers itself as object 0 before the missing counts chunk stops the load.
    ASSERT_EQ(1u, reader.objects.count);
    EXPECT_EQ(TypeCode::kRoot, reader.objects[0].typeCode);
  }

  // Materials only: registered in stream order after the existing one.
  ChunkWriter materials;
  SceneCounts(materials, {0, 0, 0, 0, 2, 0, 0, 0, 0});
  MaterialChunks(materials, 11);
  MaterialChunks(materials, 12);
  {
    ChunkReader reader(materials.Data(), materials.Size());
    root.LoadScene(reader, &broadPhase);
    EXPECT_FALSE(reader.failed);
    ASSERT_EQ(3u, root.materials.count);
    EXPECT_EQ(existing, root.materials[0]);
    // One index serves both lists, since existing fills materials[0] and the root fills
    // objects[0]. For i = 1 the tag is 11.
    for (u32 i = 1; i < 3; ++i) {
      auto* read = static_cast<Motion::Material*>(root.materials[i]);
      EXPECT_EQ(static_cast<s32>(10 + i), read->tag);
      EXPECT_EQ(static_cast<s32>(i), read->registryIndex);
      EXPECT_EQ(0.5f, read->friction);
      EXPECT_EQ(read, reader.objects[i].object);  // the object table follows the stream
    }
  }

  // Kinds nothing makes stop the load with the failed flag; counts the stream cannot
  // hold stop it before anything is made.
  struct Stop {
    const char* name;
    std::vector<u32> counts;
    u32 materialsAfter;
  };
  // The counts add up from row to row, so the order of the rows matters. The first four rows each
  // still make their one material before the load stops, from 3 up to 7; the last makes none and
  // stays at 7.
  const std::vector<Stop> stops = {
      {"a body group", {0, 1, 0, 0, 1, 0, 0, 0, 0}, 4},
      {"a world", {1, 0, 0, 0, 1, 0, 0, 0, 0}, 5},
      {"a joint", {0, 0, 0, 0, 1, 1, 0, 0, 0}, 6},
      {"a heightfield shape", {0, 0, 0, 1, 1, 0, 0, 0, 0}, 7},
      {"four billion materials", {0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0}, 7},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    ChunkWriter writer;
    SceneCounts(writer, stop.counts);
    MaterialChunks(writer, 20);
    // The shape's chunk for the heightfield row, the only row whose counts ask for a shape.
    writer.BeginChunk(0x1201);
    writer.U16(7);
    writer.EndChunk();
    ChunkReader reader(writer.Data(), writer.Size());
    root.LoadScene(reader, &broadPhase);
    EXPECT_TRUE(reader.failed);
    EXPECT_EQ(stop.materialsAfter, root.materials.count);
  }
}

}  // namespace
