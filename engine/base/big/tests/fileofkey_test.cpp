#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/base/big/fileofkey.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/str/strutil.h"

namespace {

// The fake service installed for one test, the previous one back after it.
class FileOfKey : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Previous = big::GetInterface();
    big::SetInterface(&m_Files);
  }
  void TearDown() override { big::SetInterface(m_Previous); }

  FakeBigFiles m_Files;
  big::Interface* m_Previous = nullptr;
};

TEST_F(FileOfKey, NameForwardsToTheService) {
  char* name = nullptr;
  EXPECT_EQ(&name, big::GetFileNameOfKey(0x1234, &name));
  ASSERT_NE(nullptr, name);  // the service's not-found text
  big::SetInterface(nullptr);
  char* untouched = nullptr;
  EXPECT_EQ(&untouched, big::GetFileNameOfKey(0x1234, &untouched));
  EXPECT_EQ(nullptr, untouched);
  FreeAndClear(&name);
}

// The whole file, an empty one, a missing key and no service; every file opened is released.
TEST_F(FileOfKey, ReadsTheWholeFileAndReleasesIt) {
  m_Files.files[1] = {1, 2, 3, 4, 5};
  m_Files.files[2] = {};
  EXPECT_EQ((std::vector<u8>{1, 2, 3, 4, 5}), big::ReadFileOfKey(1));
  EXPECT_TRUE(big::ReadFileOfKey(2).empty());
  EXPECT_TRUE(big::ReadFileOfKey(3).empty());
  EXPECT_EQ(2, m_Files.opened);
  EXPECT_EQ(2, m_Files.released);
  big::SetInterface(nullptr);
  EXPECT_TRUE(big::ReadFileOfKey(1).empty());
}

// Into the caller's room: its size asked once; no room is a failure that still releases
// the file, and an empty file is read when the room is given.
TEST_F(FileOfKey, ReadsIntoTheRoomThePlacerGives) {
  m_Files.files[1] = {9, 8, 7};
  m_Files.files[2] = {};
  struct Room {
    u8 bytes[8] = {};
    u32 asked = 0xFFFFFFFF;
    bool give = true;
  } room;
  const auto place = [](u32 size, void* context) -> void* {
    auto* r = static_cast<Room*>(context);
    r->asked = size;
    return r->give && size <= sizeof(r->bytes) ? r->bytes : nullptr;
  };
  u32 size = 0;
  ASSERT_TRUE(big::ReadFileOfKey(1, place, &room, &size));
  EXPECT_EQ(3u, size);
  EXPECT_EQ(3u, room.asked);
  EXPECT_EQ(7, room.bytes[2]);
  EXPECT_TRUE(big::ReadFileOfKey(2, place, &room, &size));
  EXPECT_EQ(0u, size);
  room.give = false;
  EXPECT_FALSE(big::ReadFileOfKey(1, place, &room, &size));
  EXPECT_EQ(3u, size);
  EXPECT_FALSE(big::ReadFileOfKey(4, place, &room, &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(3, m_Files.opened);
  EXPECT_EQ(3, m_Files.released);
}

// A stream that says it is a byte longer than it is: the read comes up short.
TEST_F(FileOfKey, AShortReadIsAFailure) {
  struct LongerStream : MemoryStream {
    using MemoryStream::MemoryStream;
    u32 GetSize() override { return MemoryStream::GetSize() + 1; }
  };
  struct LongerFiles : FakeBigFiles {
    bool OpenFile(u32 key, DataStream** stream, u32) override {
      auto it = files.find(key);
      if (it == files.end()) return false;
      *stream = new LongerStream(it->second.data(), static_cast<u32>(it->second.size()));
      return true;
    }
  } files;
  files.files[1] = {1, 2, 3};
  big::SetInterface(&files);
  EXPECT_TRUE(big::ReadFileOfKey(1).empty());
  EXPECT_EQ(1, files.released);
}

}  // namespace
