/*
 * Checks how a four-byte resource key is read from a stream into a ResourceRef, and when that read
 * goes on to request the resource. Each case wraps bytes in a MemoryStream and a StreamReader,
 * then starts from a ref filled with junk so that words left unwritten would show. The request
 * test publishes a RecordingLoader as the program-wide loader interface for its duration and
 * inspects the calls it kept.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/big/refserializer.h"
#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Records every request it is given.
class RecordingLoader : public NullPreloader {
 public:
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32 flag) override {
    requests.push_back({key, output, loader, userValue, flag});
    return 0;
  }
  struct Call {
    u32 key;
    u32* output;
    loa::Loader loader;
    u32 userValue, flag;
  };
  std::vector<Call> requests;
};

void* LoadNothing(loa::RequestSlot*) { return nullptr; }

TEST(RefSerializer, ReadResetsTheRecordAndHonoursTheSwapFlag) {
  for (bool swap : {false, true}) {
    u8 bytes[] = {0x11, 0x22, 0x33, 0x44};
    MemoryStream stream(bytes, sizeof(bytes));
    StreamReader reader(&stream, swap);
    ResourceRef ref = {7, 0x12345678u, 0xABCDu};
    EXPECT_EQ(big::ReadRef(reader, {nullptr, &ref}, "big::RefSerializer(&_fileHeader, tempRef)"), 4u);
    EXPECT_EQ(ref.state, 0x10000000u);
    EXPECT_EQ(ref.object, 0u);
    // On a little-endian host the bytes 11 22 33 44 load as 0x44332211; with the swap flag they
    // come out as 0x11223344.
    EXPECT_EQ(ref.key, swap ? 0x11223344u : 0x44332211u);
  }
}

TEST(RefSerializer, OnlyRealKeysAreRequested) {
  RecordingLoader loader;
  loa::Interface* saved = loa::GetInterface();
  // The interface is global state, so the earlier one is kept in saved and put back after the
  // cases; the loader is local to this test.
  loa::SetInterface(&loader);
  const struct {
    u32 key;
    bool requested;
  } cases[] = {{NullResourceKey, false}, {InvalidResourceKey, false}, {0xC0DE0001u, true}};
  for (const auto& c : cases) {
    loader.requests.clear();
    u32 word = c.key;
    MemoryStream stream(&word, 4);
    StreamReader reader(&stream, false);
    ResourceRef ref = {1, 2, 3};
    // An arbitrary non-zero value, so that a write of 0 to the slot would be noticed.
    u32 slot = 0x5150u;
    EXPECT_EQ(big::ReadRefAndRequest(reader, nullptr, ref, &slot, LoadNothing, "texture"), 4u);
    EXPECT_EQ(ref.key, c.key);
    EXPECT_EQ(ref.state, 0x10000000u);
    EXPECT_EQ(ref.object, 0u);
    EXPECT_EQ(slot, 0x5150u) << "the slot is left as the caller set it";
    // ASSERT rather than EXPECT, because the checks below index requests[0].
    ASSERT_EQ(loader.requests.size(), c.requested ? 1u : 0u) << std::hex << c.key;
    if (c.requested) {
      EXPECT_EQ(loader.requests[0].key, c.key);
      EXPECT_EQ(loader.requests[0].output, &slot);
      EXPECT_EQ(loader.requests[0].loader, &LoadNothing);
      EXPECT_EQ(loader.requests[0].userValue, 0u);
      EXPECT_EQ(loader.requests[0].flag, 1u);
    }
  }
  loa::SetInterface(saved);
}

}  // namespace
