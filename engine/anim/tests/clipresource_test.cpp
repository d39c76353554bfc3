/*
 * Builds clip files in memory and checks what the clip loader makes of them, in little and
 * big-endian order and for versions 30 to 35. A test fills in a ClipFile, Write turns it into
 * bytes, and Load puts these under kClipKey in the fake file system and requests the key through
 * the loading service with LoadTrlResource. Each resource handed out carries one use, which the
 * test must give back with ResourceData::Release before it loads another file, since a key still
 * in use is served from the resource already there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/anim/clipresource.h"
#include "engine/anim/compressed/animclip.h"
#include "engine/anim/signals.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "keel/memory/ref32.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/packwriter.h"

namespace {

constexpr u32 kClipKey = 0x00700001;

// A small valid clip block whose second f32 (the duration) is set.
std::vector<u8> ClipBlock(f32 duration) {
  pack::AnimClipWriter writer(30.0f, 3, 1);
  writer.AddChannel(anim::kKindTranslation, 0, {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}});
  std::vector<u8> block = writer.Write();
  // Patched in the host's byte order. ClipFile::Write copies the block unswapped into big-endian
  // files too, so the block's own order does not follow the file's.
  std::memcpy(block.data() + 4, &duration, 4);
  return block;
}

// One old transform track: fields, keys (flags, delta unless 0x1000, then for all but the last a
// curve when 0x100 and the value), the 32 bytes after the keys.
struct OldKey {
  u16 flags;
  std::vector<f32> value;  // 3, 4 or 9 floats
};

// The layout must match the loader byte for byte, because the tracks carry no size: one wrong
// width shifts the clip block behind them.
void PutOldTrack(pack::OrderedBytes& out, u32 version, u8 kind, const std::vector<OldKey>& keys) {
  out.U32(0x11111111);
  out.U16(static_cast<u32>(keys.size()));
  out.data.push_back(kind);
  out.data.push_back(1);  // lead
  out.U16(0);             // flags
  out.Zeros(version > 30 ? 4 : 1);
  out.data.push_back(0);  // option
  out.U32(0x22);
  out.U32(0x33);
  out.U32(0);
  for (size_t k = 0; k < keys.size(); ++k) {
    out.U16(keys[k].flags);
    if (!(keys[k].flags & 0x1000)) out.U16(10);
    // The last key ends after its flags and time step, so n keys store n - 1 values. This is why
    // the end keys in the tests have an empty value.
    if (k + 1 == keys.size()) break;
    // The curve lies between the time step and the value and takes 36 bytes: one word, four floats
    // and four zero words.
    if (keys[k].flags & 0x100) {
      // A curve body of version 5 without keys.
      out.U32(5);
      for (int i = 0; i < 4; ++i) out.F32(1.0f);
      out.U32(0);
      out.U32(0);
      out.U32(0);
      out.U32(0);
    }
    for (f32 f : keys[k].value) out.F32(f);
  }
  out.Zeros(32);
}

// The parts are not checked against each other. Whoever sets tracks must also set a matching
// trackCount and a version below 33, and keyList needs kHasCues in flags.
struct ClipFile {
  u32 version = 34;
  u32 flags = 0;
  f32 frameTime = 1.0f / 30.0f;
  std::vector<u8> block;
  f32 speed = 1.5f;
  // Writes the old tracks (count and tracks) for versions below 33.
  std::function<void(pack::OrderedBytes&)> tracks;
  u32 trackCount = 0;
  // Writes the event key list (with flags 0x2).
  std::function<void(pack::OrderedBytes&)> keyList;

  std::vector<u8> Write(bool big) const {
    pack::OrderedBytes out;
    out.big = big;
    // From version 33 on the body starts directly with the flags.
    if (version < 33) out.U32(trackCount);
    out.U32(flags);
    out.F32(frameTime);
    if (tracks) tracks(out);
    if (keyList) keyList(out);
    out.U32(static_cast<u32>(block.size()));
    out.Raw(block.data(), block.size());
    out.U32(0xABCDEF01);
    // Files up to version 31 store no speed, so the loader has to work it out from the old tracks.
    if (version > 31) out.F32(speed);
    return pack::WithDataFileHeader(ResourceTag("TRL_"), version, out.data, big);
  }
};

class ClipResources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loa::Init());
    big::SetInterface(&files);
    loa::SetInterface(&service);
  }
  // Both interfaces point to members of the fixture and are cleared before these go away.
  void TearDown() override {
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
  }
  // The resource of the file as the loading service hands it out (one use), or null.
  ResourceData* Load(const std::vector<u8>& file) {
    files.files[kClipKey] = file;
    u32 ref = 0;
    service.Request(kClipKey, &ref, &LoadTrlResource, 0, 1);
    // The request writes to a local variable, so it has to land before ref is read and Load
    // returns.
    service.Flush();
    return static_cast<ResourceData*>(Keel::FromRef32(ref));
  }
  FakeBigFiles files;
  loa::Implementation service;
};

TEST_F(ClipResources, CurrentFilesKeepTheirBlockDurationAndSpeed) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    ClipFile file;
    // With no block set, its size is written as 0. Data and duration stay empty, but the speed is
    // still read from behind the block.
    ResourceData* empty = Load(file.Write(big));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->version, 34u);
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(empty->dataSize, 0u);
    EXPECT_EQ(empty->duration, 0.0f);
    EXPECT_EQ(empty->speed, 1.5f);
    EXPECT_FLOAT_EQ(empty->frameTime, 1.0f / 30.0f);
    ResourceData::Release(empty);

    file.block = ClipBlock(1.25f);
    file.version = 33;
    ResourceData* clip = Load(file.Write(big));
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(clip->data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(clip->data) & 15, 0u);
    EXPECT_EQ(clip->dataSize, file.block.size());
    EXPECT_EQ(std::memcmp(clip->data, file.block.data(), file.block.size()), 0);
    // The zero padding follows the block and is not counted in dataSize.
    for (u32 i = 0; i < ResourceData::kBlockPadding; ++i) EXPECT_EQ(clip->data[clip->dataSize + i], 0u);
    // The duration comes from the block's second float, not from the frames: 3 frames at 30 a
    // second would give far less than 1.25 s.
    EXPECT_EQ(clip->duration, 1.25f);
    EXPECT_EQ(clip->speed, 1.5f);
    EXPECT_EQ(clip->GetClip()->tag, anim::AnimClip::kTag);
    ResourceData::Release(clip);
  }
}

TEST_F(ClipResources, OldTracksGiveTheSpeedByTheirLayout) {
  // From a to b is 5 units (3, 4, 0). Over the block's duration of 2.5 s that gives the expected
  // speed of 2. The time steps of the keys do not enter: the row without one expects the same 2.
  const OldKey a{0, {0.0f, 0.0f, 0.0f}}, b{0, {3.0f, 4.0f, 0.0f}}, end{0, {}};
  struct Case {
    const char* what;
    u32 version;
    std::vector<OldKey> keys;
    f32 speed;
  };
  const Case cases[] = {
      {"version 31, 4-byte gap", 31, {a, b, end}, 2.0f},
      {"version 30, 1-byte gap", 30, {a, b, end}, 2.0f},
      {"a key without a time step and one with a curve", 31, {a, {0x1000 | 0x100, b.value}, end}, 2.0f},
      {"version 32 reads the speed from the file", 32, {a, b, end}, 1.5f},
      {"two keys: one valued point", 31, {a, end}, 0.0f},
  };
  for (const bool big : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (big ? ", big-endian" : ""));
      ClipFile file;
      file.version = c.version;
      file.block = ClipBlock(2.5f);
      file.trackCount = 2;
      file.tracks = [&](pack::OrderedBytes& out) {
        PutOldTrack(out, c.version, 2, c.keys);
        // This track has to be stepped over exactly, four floats for its one stored value, or the
        // block behind it would not be found and the duration would be wrong.
        PutOldTrack(out, c.version, 3, {{0, {0, 0, 0, 1}}, {0, {}}});  // a quaternion track
      };
      ResourceData* clip = Load(file.Write(big));
      ASSERT_NE(clip, nullptr);
      EXPECT_EQ(clip->duration, 2.5f);
      EXPECT_FLOAT_EQ(clip->speed, c.speed);
      EXPECT_NE(clip->data, nullptr);
      ResourceData::Release(clip);
    }
  }
}

TEST_F(ClipResources, AnUnknownTrackKindWithKeysStopsTheBody) {
  ClipFile file;
  file.version = 31;
  file.block = ClipBlock(2.5f);
  file.trackCount = 1;
  // Kind 5 gives no value size, so the end of the track is unknown and nothing behind it can be
  // read. The resource is still handed out, marked kUnreadTrack, with data, duration and speed
  // left at zero.
  file.tracks = [&](pack::OrderedBytes& out) { PutOldTrack(out, 31, 5, {{0, {}}, {0, {}}}); };
  ResourceData* clip = Load(file.Write(false));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->flags & ResourceData::kUnreadTrack, ResourceData::kUnreadTrack);
  EXPECT_EQ(clip->data, nullptr);
  EXPECT_EQ(clip->duration, 0.0f);
  EXPECT_EQ(clip->speed, 0.0f);
  ResourceData::Release(clip);
}

TEST_F(ClipResources, RefusedFilesAndDroppedBlocks) {
  const u32 refusedBefore = RefusedFileCount();
  // A key of kind 2 has no reader: the stream cannot be read on.
  ClipFile cues;
  cues.flags = ResourceData::kHasCues;
  cues.keyList = [](pack::OrderedBytes& out) {
    out.U16(0);
    // One block, 9, with one key, whose fourth word is the kind 2. The list starts with 0 instead
    // of 0xC0DE and has one word less before the block count than the list in
    // ClipsKeepTheirEventKeyList.
    for (u32 w : {1u, 9u, 1u, 0u, 0u, 0u, 2u, 0u}) out.U32(w);
  };
  EXPECT_EQ(Load(cues.Write(false)), nullptr);

  ClipFile newer;
  newer.version = 35;
  EXPECT_EQ(Load(newer.Write(false)), nullptr);
  EXPECT_EQ(Load(pack::WithDataFileHeader(ResourceTag("ANI"), 4, std::vector<u8>(16, 0))), nullptr);

  ClipFile shortFile;
  shortFile.block = ClipBlock(1.0f);
  std::vector<u8> cut = shortFile.Write(false);
  // The trailer is 8 bytes, a word and the speed, so 2 bytes of the word remain.
  cut.resize(cut.size() - 6);  // the file ends inside the block's trailer
  EXPECT_EQ(Load(cut), nullptr);

  ClipFile tooManyTracks;
  tooManyTracks.version = 31;
  // Only 16 bytes follow this count, far too few for so many tracks.
  tooManyTracks.trackCount = 0x10000000;
  EXPECT_EQ(Load(tooManyTracks.Write(false)), nullptr);
  // One for each null result above. The damaged block below is loaded after this check and is not
  // a refused file.
  EXPECT_EQ(RefusedFileCount() - refusedBefore, 5u);

  // A block the clip check refuses is dropped; the resource stays, without data.
  ClipFile damaged;
  damaged.block = ClipBlock(1.0f);
  // Write stores the shortened size, so the file itself is consistent and just the block fails its
  // check.
  damaged.block.resize(0x40);
  ResourceData* clip = Load(damaged.Write(false));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->data, nullptr);
  EXPECT_EQ(clip->dataSize, 0u);
  EXPECT_EQ(clip->duration, 0.0f);
  ResourceData::Release(clip);
}

TEST_F(ClipResources, ClipsKeepTheirEventKeyList) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    ClipFile file;
    file.flags = ResourceData::kHasCues;
    file.block = ClipBlock(2.0f);
    // The list has no size in front, so the block is found only if the list is read to its exact
    // end.
    file.keyList = [](pack::OrderedBytes& out) {
      out.U16(0xC0DE);
      out.U32(1);
      out.U32(1);       // one block
      out.U32(60000);   // the segment table
      out.U32(1);       // one key
      out.F32(0.25f);
      out.F32(1.0f);
      out.U32(0);
      out.U32(0);       // kind 0
      out.U32(99);
    };
    ResourceData* clip = Load(file.Write(big));
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(clip->cues, nullptr);
    const EventKeyBlock* segments = clip->cues->FindBlock(EventKeyList::kSegmentBlock);
    ASSERT_NE(segments, nullptr);
    ASSERT_EQ(segments->keyCount, 1u);
    EXPECT_EQ(segments->keys[0].Start(), 0.25f);
    EXPECT_EQ(clip->duration, 2.0f) << "the block after the list is read in place";
    EXPECT_EQ(clip->speed, 1.5f);
    ResourceData::Release(clip);
  }
}

TEST_F(ClipResources, ReleaseFreesAtTheLastUseOnly) {
  ClipFile file;
  file.block = ClipBlock(1.0f);
  ResourceData* first = Load(file.Write(false));
  ASSERT_NE(first, nullptr);
  u32 ref = 0;
  // The second request finds the resource under its key: the file is not opened again, the same
  // pointer comes back and the use count rises to 2. Each request therefore needs its own Release.
  service.Request(kClipKey, &ref, &LoadTrlResource, 0, 1);
  service.Flush();
  EXPECT_EQ(Keel::FromRef32(ref), first);
  EXPECT_EQ(files.opened, 1);
  EXPECT_EQ(service.UseCountOfObject(first), 2);
  ResourceData::Release(first);
  EXPECT_EQ(service.UseCountOfObject(first), 1);
  EXPECT_EQ(first->dataSize, file.block.size());  // still whole
  ResourceData::Release(first);
  // The last Release also removes the key from the service, and first must not be used any more.
  EXPECT_EQ(service.ObjectOf(kClipKey), nullptr);
}

}  // namespace
