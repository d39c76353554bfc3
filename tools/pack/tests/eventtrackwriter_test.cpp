// The track-set description's key statements of the rotation, colour, vector, clip,
// script-event and video kinds: each writes the record its kind's reader takes, in the set's
// version and byte order, and refuses keys of another track's kind and malformed values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/pack/eventtrackwriter.h"
#include "tools/pack/trellisgraphwriter.h"
#include "tools/pack/triggerwriter.h"

namespace eventtrackstatements {

// Gives the bytes of the compiled set, or an empty vector when the source is refused. A compiled
// set is never empty, so callers can use emptiness as the sign of failure; the message is passed
// on only when a place for it is given.
std::vector<u8> CompiledSet(const std::string& source, std::string* error = nullptr) {
  std::vector<pack::PackFile> out;
  std::string why;
  if (!pack::CompileEventTrackSetSource(source, "set.wtx", 0x00300300, out, &why)) {
    if (error) *error = why;
    return {};
  }
  return out.at(0).data;
}

// The same set written from the writer's own structures: one track of the kind with one key.
std::vector<u8> Expected(u32 version, bool big, u32 kind, u16 flags, pack::PayloadWriter payload,
                         pack::PayloadWriter block = {}) {
  pack::EventTrackSetWriter writer;
  writer.version = version;
  writer.bigEndian = big;
  pack::EventTrackSource track;
  track.kind = kind;
  pack::EventKeySource key;
  // The same 12 that stands as the delta in each statement of the cases below.
  key.delta = 12;
  key.flags = flags;
  key.payload = std::move(payload);
  track.keys = {key};
  track.block = std::move(block);
  writer.tracks = {track};
  return writer.Write();
}

// Compiles each of the 8 cases in three versions and two byte orders, 48 sets in all, and compares
// every file whole with one built by Expected. A difference in the header, the track or the key
// therefore fails the test as well as one in the payload.
TEST(EventTrackStatements, EachKindsKeyIsItsRecordInEveryVersionAndByteOrder) {
  pack::TriggerSource trigger;
  trigger.classId = pack::TriggerNameId("SampleModel");
  trigger.operationId = pack::TriggerNameId("OnCue");
  trigger.object = 0x00200007;
  // One block serves all the sets; StoredTriggerChunk later puts it into the byte order of the set
  // being written.
  const std::vector<u8> triggerBlock = pack::TriggerBlock(trigger);
  // A case pairs the text of a key with a function that writes the payload expected for a version.
  // The block is the data of the track rather than of the key, and stays empty for the kinds that
  // have none.
  struct Case {
    const char* what;
    u32 kind;
    std::string statements;
    u16 flags;
    // The payload of the set's version.
    std::function<void(pack::OrderedBytes&, u32)> payload;
    pack::PayloadWriter block;
  };
  const Case cases[] = {
      {"rotation", 3, "rotation 12 0 0 0.5 0.75\n", 0,
       [](pack::OrderedBytes& p, u32) {
         for (f32 f : {0.0f, 0.0f, 0.5f, 0.75f}) p.F32(f);
       },
       {}},
      {"colour", 8, "colour 12 0x80FF4020\n", 0,
       [](pack::OrderedBytes& p, u32 v) {
         p.U32(0x80FF4020);
         p.Zeros(8);
         // A colour payload has 12 bytes up to version 32 and 36 bytes in the later version
         // tested.
         if (v > 32) p.Zeros(24);
       },
       {}},
      {"vector", 9, "vector 12 1 -2 3.5\n", 0,
       [](pack::OrderedBytes& p, u32 v) {
         for (f32 f : {1.0f, -2.0f, 3.5f}) p.F32(f);
         // The same 24 zero bytes as for a colour, so the three floats grow to 36 bytes.
         if (v > 32) p.Zeros(24);
       },
       {}},
      {"clip with every value", 17, "clip 12 0x00900020 0.5 0x8 6 3 9\n", 0,
       [](pack::OrderedBytes& p, u32 v) {
         // The record's order is not the statement's: flags, a zero byte, blend, clip, offset,
         // frame and last the speed. At version 31 the blend of 6 has no place and is dropped
         // without an error, which makes 15 bytes instead of 17.
         p.U16(0x8);
         p.data.push_back(0);
         if (v > 31) p.U16(6);
         p.U32(0x00900020);
         p.U16(3);
         p.U16(9);
         p.F32(0.5f);
       },
       {}},
      {"clip of a kind-19 track, defaults", 19, "clip 12 0x00900020\n", 0,
       [](pack::OrderedBytes& p, u32 v) {
         p.U16(0);
         p.data.push_back(0);
         if (v > 31) p.U16(0);
         p.U32(0x00900020);
         // One zero word stands for both the offset and the frame, two 16-bit values that default
         // to 0. The speed defaults to 1.
         p.U32(0);
         p.F32(1.0f);
       },
       {}},
      {"script event without a trigger", 22, "scriptevent 12\n", 0x0008,
       [](pack::OrderedBytes& p, u32) {
         // Even without a trigger the payload holds an empty chunk: the 8 letters and a zero word
         // after the leading word, 16 bytes together.
         p.U32(0);
         p.Raw("TRIGGER_", 8);
         p.U32(0);
       },
       {}},
      {"script event raising a trigger", 22, "scriptevent 12 SampleModel OnCue 0x00200007\n", 0x0008,
       [&](pack::OrderedBytes& p, u32) {
         p.U32(0);
         // The chunk takes the place of the empty one above, behind the same leading word. It must
         // be made in the set's byte order, because Raw copies bytes as they are.
         const std::vector<u8> chunk = pack::StoredTriggerChunk(triggerBlock, p.big);
         p.Raw(chunk.data(), chunk.size());
       },
       {}},
      {"video", 24, "video 12 0x00A00070 5\nvideotrack 0x00200008 1 2\n", 0,
       [](pack::OrderedBytes& p, u32) {
         // The key holds only the video and its word; the three values of videotrack go to the
         // track's block below.
         p.U32(0x00A00070);
         p.U32(5);
       },
       [](pack::OrderedBytes& p) {
         p.U32(0x00200008);
         p.U32(1);
         p.U32(2);
       }},
  };
  for (const Case& c : cases) {
    // These versions lie on both sides of the two limits in the payloads: the clip's blend is
    // stored from 32 on, and the zero tail of colours and vectors appears only above 32.
    for (u32 version : {31u, 32u, 36u}) {
      for (bool big : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version) + (big ? ", big-endian" : ""));
        std::string error;
        const std::vector<u8> got = CompiledSet("trackset\nversion " + std::to_string(version) + "\n" +
                                                 (big ? "bigendian\n" : "") + "track " + std::to_string(c.kind) +
                                                 "\n" + c.statements,
                                             &error);
        ASSERT_FALSE(got.empty()) << error;
        // The writer's payload function takes only the output, while a case's also takes the
        // version, so a copy of the case's function is captured together with the version.
        auto payload = c.payload;
        EXPECT_EQ(got, Expected(version, big, c.kind, c.flags,
                                [payload, version](pack::OrderedBytes& p) { payload(p, version); }, c.block));
      }
    }
  }
}

// Runs sources that are each wrong in one way and compares the full message, line included. The
// helper's empty result shows that the set was refused.
TEST(EventTrackStatements, KeysOfAnotherKindAndMalformedValuesAreRefusedWithTheirLine) {
  // A delta of 70000 and flags of 0x10000 both exceed 16 bits. In the last row the line is that of
  // the final statement, because only then is it known that the track has no block; the track
  // number in the message counts from 0.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"trackset\nrotation 0 0 0 0 1\n", "set.wtx:2: a rotation key needs a track"},
      {"trackset\ntrack 2\nrotation 0 0 0 0 1\n", "set.wtx:3: a rotation key belongs to a track of kind 3, not 2"},
      {"trackset\ntrack 9\ncolour 0 0xFF\n", "set.wtx:3: a colour key belongs to a track of kind 8, not 9"},
      {"trackset\ntrack 10\nclip 0 0x00900020\n", "set.wtx:3: a clip key belongs to a track of kind 17 or 19, not 10"},
      {"trackset\ntrack 3\nrotation 0 0 0 1\n", "set.wtx:3: a rotation key is DELTA X Y Z W (a quaternion)"},
      {"trackset\ntrack 3\nrotation 70000 0 0 0 1\n", "set.wtx:3: a rotation key starts with its delta in ticks (0 to 65535)"},
      {"trackset\ntrack 8\ncolour 0 red\n", "set.wtx:3: a colour key is DELTA COLOUR (a packed colour word)"},
      {"trackset\ntrack 9\nvector 0 1 2\n", "set.wtx:3: a vector key is DELTA X Y Z"},
      {"trackset\ntrack 17\nclip 0\n", "set.wtx:3: a clip key is DELTA CLIP [SPEED [FLAGS [BLEND [OFFSET [FRAME]]]]]"},
      {"trackset\ntrack 17\nclip 0 0x00900020 fast\n",
       "set.wtx:3: a clip key's clip is a key, its speed a number, its flags, blend, offset and frame 16-bit"},
      {"trackset\ntrack 17\nclip 0 0x00900020 1 0x10000\n",
       "set.wtx:3: a clip key's clip is a key, its speed a number, its flags, blend, offset and frame 16-bit"},
      {"trackset\ntrack 22\nscriptevent 0 SampleModel\n",
       "set.wtx:3: a script-event key: a trigger is CLASS OPERATION [OBJECT [BYTE...]]"},
      {"trackset\ntrack 22\nscriptevent 0 SampleModel OnCue here\n",
       "set.wtx:3: a script-event key: a trigger's object is a key: here"},
      {"trackset\ntrack 24\nvideo 0\nvideotrack 0 1 0\n", "set.wtx:3: a video key is DELTA VIDEO [WORD]"},
      {"trackset\ntrack 23\nvideotrack 0 1 0\n", "set.wtx:3: videotrack sets the block of a track of kind 24"},
      {"trackset\ntrack 24\nvideo 0 0x00A00070\n",
       "set.wtx:3: track 0 plays videos (kind 24) and needs its block: videotrack or block"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(CompiledSet(c.source, &error).empty()) << c.source;
    EXPECT_EQ(error, c.message) << c.source;
  }
}

}  // namespace eventtrackstatements
