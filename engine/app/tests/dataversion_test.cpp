/*
 * Exercises reading a data version from a big-file resource, extracting a build number from a
 * library name, and looking up a file name by key. The fixture publishes its own fake file service
 * during a test and puts the previous one back afterwards, so resources given to Put are what the
 * reader finds.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/app/dataversion.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/str/strutil.h"

namespace {

class DataVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Previous = big::GetInterface();
    big::SetInterface(&m_Files);
  }
  void TearDown() override { big::SetInterface(m_Previous); }
  void Put(u32 key, const std::string& text) { m_Files.files[key] = std::vector<u8>(text.begin(), text.end()); }

  FakeBigFiles m_Files;
  big::Interface* m_Previous = nullptr;
};

TEST_F(DataVersion, ReadsTheDecimalValueOfItsResource) {
  DataVersionInfo info;
  info.buildNumber = 9;
  // The line ending stops the decimal parse, leaving 4711.
  Put(kDataVersionKey, "4711\r\n");
  ReadDataVersion(info, nullptr);
  EXPECT_EQ(4711u, info.dataVersion);
  EXPECT_EQ(9u, info.buildNumber);  // no AI libraries: kept
  EXPECT_EQ(1, m_Files.opened);
  EXPECT_EQ(1, m_Files.released);

  Put(kDataVersionKey, std::string(200, '7'));  // a long text is cut, never overrun
  ReadDataVersion(info, nullptr);
  EXPECT_EQ(0xFFFFFFFFu, info.dataVersion);  // strtoul saturates

  m_Files.files.clear();
  info.dataVersion = 5;
  ReadDataVersion(info, nullptr);  // no resource: unchanged
  EXPECT_EQ(5u, info.dataVersion);
}

TEST(DataVersionName, BuildNumberFollowsTheFourthDot) {
  // In game.win32.f.1.2345 the text after the fourth dot is 2345, and in a.b.c.d.17.dll the digits
  // end at the next dot. With only three dots, a.b.c.d gives 0.
  const struct {
    const char* name;
    u32 build;
  } cases[] = {{"game.win32.f.1.2345", 2345}, {"a.b.c.d.17.dll", 17}, {"a.b.c", 0}, {"a.b.c.d", 0},
               {"", 0},                        {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.build, BuildNumberOfLibraryName(c.name)) << (c.name ? c.name : "null");
}

TEST_F(DataVersion, FileNameOfKeyForwardsToTheService) {
  char* name = nullptr;
  EXPECT_EQ(&name, GetFileNameOfKey(0x1234, &name));
  ASSERT_NE(nullptr, name);  // the service's not-found text
  big::SetInterface(nullptr);
  char* untouched = nullptr;
  EXPECT_EQ(&untouched, GetFileNameOfKey(0x1234, &untouched));
  EXPECT_EQ(nullptr, untouched);
  // The looked-up text is the caller's to free, even once the service is gone.
  FreeAndClear(&name);
}

}  // namespace
