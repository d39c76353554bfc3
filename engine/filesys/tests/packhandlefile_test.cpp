/*
 * Checks PackHandleFile against a real 64-byte file that a fake reference service hands out under
 * pack number 3. The file object asks the service published in big::ThePackRefs for its handle and
 * reports its reference there, so the fake must be in place before a PackHandleFile is made and
 * must outlive it. The inner block in the test ends the files first, which lets the count be
 * checked afterwards.
 */
#include "engine/filesys/packhandlefile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/filesys/devices/tests/fixtures.h"

namespace {

// One pack file opened once; counts references and handle requests.
class FakePackRefs : public big::PackRefInterface {
 public:
  explicit FakePackRefs(const std::string& path) : m_Handle(FileOpenForRead(path.c_str())) {
    m_Previous = big::ThePackRefs;
    big::ThePackRefs = this;
  }
  ~FakePackRefs() override {
    big::ThePackRefs = m_Previous;
    // An invalid handle means the open failed, so there is nothing to close.
    if (m_Handle != kInvalidFileHandle) FileClose(m_Handle);
  }
  FileHandle GetPackHandle(u32 pack) override {
    ++handles;
    return pack == 3 ? m_Handle : kInvalidFileHandle;
  }
  void AddPackRef(u32) override { ++refs; }
  void ReleasePackRef(u32) override { --refs; }

  int refs = 0;
  int handles = 0;

 private:
  FileHandle m_Handle;
  big::PackRefInterface* m_Previous;
};

TEST(PackHandleFile, ReadsThroughTheThreadsHandleAndHoldsAReference) {
  fixtures::TempDir dir;
  const auto bytes = fixtures::Pattern(64, 9);
  fixtures::WriteBytes(dir.File("pack"), bytes);
  FakePackRefs refs(dir.File("pack"));
  {
    PackHandleFile file(3, 16, 32);
    EXPECT_EQ(refs.refs, 1);
    EXPECT_EQ(file.GetCaps(), 3u);
    EXPECT_EQ(file.GetSize(), 32u);
    u8 out[40] = {};
    EXPECT_EQ(file.Read(nullptr, 4), 0u);
    EXPECT_EQ(file.Tell(), 4u);
    EXPECT_EQ(file.Read(out, 8), 8u);
    // The entry starts at byte 16 of the pack and the null read moved the position to 4, so the
    // data comes from byte 20.
    EXPECT_EQ(0, std::memcmp(out, bytes.data() + 20, 8));
    EXPECT_TRUE(file.Seek(24));
    // From 24 in a 32-byte entry 8 bytes are left, although the pack itself goes on to byte 64.
    EXPECT_EQ(file.Read(out, 30), 8u) << "a read stops at the entry's end, not the pack's";
    EXPECT_EQ(0, std::memcmp(out, bytes.data() + 40, 8));
    EXPECT_EQ(file.Tell(), 32u);
    EXPECT_TRUE(file.Seek(40));
    EXPECT_EQ(file.Read(out, 30), 0u) << "a read past the entry's end reads nothing";
    EXPECT_EQ(file.Tell(), 40u);
    PackHandleFile other(4, 0, 8);
    EXPECT_EQ(other.Read(out, 4), 0u) << "no handle: nothing read";
    PackHandleFile closed(3, 0, PackHandleFile::kNotOpen);
    EXPECT_EQ(closed.GetCaps(), 0u);
    EXPECT_EQ(closed.GetSize(), 0u);
  }
  EXPECT_EQ(refs.refs, 0);
}

}  // namespace
