// The shared field readers, the state-tree resource loader over its installed factory, and the
// node header.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/fieldreaders.h"
#include "tools/pack/packwriter.h"

namespace {

// The members are built in the order they are declared, so the stream takes its pointer and size
// from the stored bytes, not from the parameter, which has already been moved from. Reordering
// them would break this.
struct Reading {
  explicit Reading(std::vector<u8> b, bool big)
      : bytes(std::move(b)), stream(bytes.data(), static_cast<u32>(bytes.size())), reader(&stream, big) {}
  std::vector<u8> bytes;
  MemoryStream stream;
  StreamReader reader;
};

TEST(FieldReaders, SixteenBitsFirstWordAndNodeHeaders) {
  Reading little({0x34, 0x12}, false), big({0x12, 0x34}, true);
  u16 a = 0, b = 0;
  EXPECT_EQ(2u, ReadU16Field(little.reader, &a));
  EXPECT_EQ(2u, ReadU16Field(big.reader, &b));
  EXPECT_EQ(0x1234u, a);
  EXPECT_EQ(0x1234u, b);

  // The call hands back the pointer it was given and clears one word only: 7 becomes 0 while 8
  // stays.
  u32 record[3] = {7, 8, 9};
  EXPECT_EQ(record, ZeroFirstWord(record));
  EXPECT_EQ(0u, record[0]);
  EXPECT_EQ(8u, record[1]);

  // The flags byte is written as 0xFF in each case. At versions 0 and 58 it comes back as 0xF9,
  // without bits 0x02 and 0x04; at 59 it comes back whole.
  const struct {
    u32 version;
    bool big;
    u8 flags;
    u32 consumed;
  } headers[] = {{0, false, 0xF9, 8}, {58, true, 0xF9, 6}, {59, false, 0xFF, 6}, {59, true, 0xFF, 6}};
  for (const auto& h : headers) {
    pack::OrderedBytes out;
    out.big = h.big;
    out.U16(0x0102);
    out.U16(0x0304);
    out.data.push_back(0x55);
    out.data.push_back(0xFF);
    // Eight bytes are written whatever the version. Version 0 consumes them all, the later ones
    // stop after six and leave this pair unread.
    out.data.push_back(0xEE);  // skipped at version 0
    out.data.push_back(0xEE);
    Reading in(out.data, h.big);
    NodeHeader header{};
    EXPECT_EQ(h.consumed, ReadNodeHeader(&header, in.reader, h.version)) << h.version;
    EXPECT_EQ(0x0102u, header.first);
    EXPECT_EQ(0x0304u, header.second);
    EXPECT_EQ(0x55u, header.byte);
    EXPECT_EQ(h.flags, header.flags) << h.version;
  }
}

// A loading service that records requests and counts uses down from two.
class RecordingLoader : public NullPreloader {
 public:
  s32 Request(u32 key, u32* output, loa::Loader loader, u32, u32) override {
    requests.push_back({key, output, loader});
    // The marker stands in for a loaded resource, so a test can see which word the service was
    // told to fill.
    if (output) *output = 0xC0DE;
    return 0;
  }
  // The count belongs to the loader, not to a record: the first call answers false, the second
  // true, and any further one false again.
  bool Release(void*) override { return --uses == 0; }
  struct Made {
    u32 key;
    u32* output;
    loa::Loader loader;
  };
  std::vector<Made> requests;
  int uses = 2;
};

// Only the address matters: the recording loader stores it and does not call it.
void* TrackLoader(loa::RequestSlot*) { return nullptr; }

// A state-tree object: the type it was made for and the word it read.
struct TreeObject {
  u32 type;
  u32 word;
};
int g_Released = 0;

class StateTrees : public testing::Test {
 protected:
  void SetUp() override {
    big::SetInterface(&files);
    loa::SetInterface(&loading);
    g_Released = 0;
  }
  // The interfaces point at members of this fixture, so they are taken out before those members
  // are destroyed. The factory and track loader are cleared too, so that the next test starts with
  // none.
  void TearDown() override {
    SetStateTreeFactory({});
    SetEventTrackLoader(nullptr);
    big::SetInterface(nullptr);
    loa::SetInterface(nullptr);
  }
  void InstallFactory() {
    StateTreeFactory factory;
    // Type 3 is the only one made; null tells the loader that the type is unknown.
    factory.create = [](u32 type) -> void* { return type == 3 ? new TreeObject{type, 0} : nullptr; };
    factory.read = [](void* object, StreamReader& reader, DataFileHeader&) {
      auto* tree = static_cast<TreeObject*>(object);
      // The loader has already taken the type from the payload, so this reads the second word.
      // Fewer than four bytes or the word 0xBAD counts as a refusal.
      return reader.ReadU32(&tree->word) == 4 && tree->word != 0xBAD;
    };
    factory.release = [](void* object) {
      delete static_cast<TreeObject*>(object);
      ++g_Released;
    };
    SetStateTreeFactory(factory);
  }
  void AddFile(u32 key, u32 type, u32 word, bool big) {
    pack::OrderedBytes payload;
    payload.big = big;
    payload.U32(type);
    payload.U32(word);
    files.files[key] = pack::WithDataFileHeader(ResourceTag("ANT"), 1, payload.data, big);
  }
  // Calls the loader directly with a slot of its own, bypassing the loading service.
  StateTreeRecord* Load(u32 key) {
    loa::RequestSlot slot{key, 0, nullptr, &LoadStateTreeResource};
    return static_cast<StateTreeRecord*>(LoadStateTreeResource(&slot));
  }

  FakeBigFiles files;
  RecordingLoader loading;
};

TEST_F(StateTrees, ReadKeyAndValueRequestsTheEventTrackWithTheInstalledLoader) {
  SetEventTrackLoader(&TrackLoader);
  pack::OrderedBytes out;
  out.big = true;
  out.U32(0x00A0B0C0);
  out.U32(42);
  Reading in(out.data, true);
  u32 record[2] = {1, 1};
  ASSERT_TRUE(ReadKeyAndValue(record, in.reader));
  ASSERT_EQ(1u, loading.requests.size());
  EXPECT_EQ(0x00A0B0C0u, loading.requests[0].key);
  // The first word serves twice: it is read as the key, then handed over as the place for the
  // loaded track, so it ends as 0xC0DE and not as the key.
  EXPECT_EQ(&record[0], loading.requests[0].output);
  EXPECT_EQ(&TrackLoader, loading.requests[0].loader);
  EXPECT_EQ(0xC0DEu, record[0]);
  EXPECT_EQ(42u, record[1]);
  // Three bytes cannot fill even the first word, so the read fails.
  Reading shortData({1, 2, 3}, false);
  EXPECT_FALSE(ReadKeyAndValue(record, shortData.reader));
}

TEST_F(StateTrees, TheLoaderBuildsThroughTheFactoryAndReleasesAtTheLastUse) {
  AddFile(0x10, 3, 0x1234, false);
  AddFile(0x11, 3, 0x5678, true);
  AddFile(0x12, 4, 0x1234, false);  // a type the factory does not make
  AddFile(0x13, 3, 0xBAD, false);   // data the object refuses
  files.files[0x14] = {1, 2, 3};    // too short for a header
  EXPECT_EQ(nullptr, Load(0x10)) << "no factory installed yet";
  InstallFactory();
  // The keys stand for an unknown type, refused data, a file too short and a file that does not
  // exist. Only 0x13 gets as far as creating an object, hence the single release counted below.
  for (u32 key : {0x12u, 0x13u, 0x14u, 0x99u}) EXPECT_EQ(nullptr, Load(key)) << key;
  EXPECT_EQ(1, g_Released) << "the refused object went";

  StateTreeRecord* little = Load(0x10);
  StateTreeRecord* big = Load(0x11);
  ASSERT_TRUE(little && big);
  EXPECT_EQ(3u, little->type);
  EXPECT_EQ(0x1234u, static_cast<TreeObject*>(little->object)->word);
  EXPECT_EQ(0x5678u, static_cast<TreeObject*>(big->object)->word);
  EXPECT_EQ(files.opened, files.released) << "every file opened was closed";

  ReleaseLoadedRecord(little);  // one use of two left: kept
  EXPECT_EQ(1, g_Released);
  ReleaseLoadedRecord(little);
  EXPECT_EQ(2, g_Released);
  // Freeing does not go by the use count, which is already zero here. It destroys the object and
  // clears the pointer, which makes a second call harmless; the record itself remains and is
  // deleted by the test.
  FreeOwned(big);
  EXPECT_EQ(nullptr, big->object);
  EXPECT_EQ(3, g_Released);
  FreeOwned(big);  // nothing owned any more
  EXPECT_EQ(3, g_Released);
  delete big;
  ReleaseLoadedRecord(nullptr);
}

}  // namespace
