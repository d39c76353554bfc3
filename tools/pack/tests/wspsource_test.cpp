/*
 * Compiles short descriptions with CompileWspSource and checks the resulting file's name, key and
 * bytes at fixed offsets, first for a movie list, then for an object movie, and last for
 * statements that must be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "tools/pack/wspsource.h"

namespace pack {
namespace {

u32 Word(const std::vector<u8>& bytes, size_t at) {
  // Reads in the host's byte order and checks no bounds, so the caller must make sure that at + 4
  // lies within bytes.
  u32 v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(WspSource, DescriptionsBecomeTheTypesDataFile) {
  const char list[] = "wsp\nmovielist\nmovie 0x00600001 0x75\ndefinition 0x10 1 7\nplayer menu 0x117 0x00600001 0\n";
  std::vector<PackFile> out;
  std::string error;
  ASSERT_TRUE(IsWspSource(list));
  ASSERT_TRUE(CompileWspSource(list, "0x00600000_menulist.wtx", 0x00600000, out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "0x00600000_menulist.wsp");
  EXPECT_EQ(out[0].key, 0x00600000u);
  // After the 32-byte header and the 18-byte common header: the kind, then the three counts.
  const std::vector<u8>& file = out[0].data;
  ASSERT_GT(file.size(), 32u + 18u + 13u);
  EXPECT_EQ(file[50], 1);
  // The counts follow the one-byte kind at 50 without padding, at 51, 55 and 59, so the first
  // movie's key lands at 63.
  EXPECT_EQ(Word(file, 51), 1u);
  EXPECT_EQ(Word(file, 55), 1u);
  EXPECT_EQ(Word(file, 59), 1u);
  EXPECT_EQ(Word(file, 63), 0x00600001u);
  EXPECT_EQ(Word(file, 67), 0x75u);
  EXPECT_EQ(Word(file, 71), 256u) << "flag 0x20 stores the extra word";
  // An object movie, and statements the step refuses.
  out.clear();
  // Clearing out ended the life of what file refers to, so checks from here on go through out[0].
  ASSERT_TRUE(CompileWspSource("wsp\nobjectmovie 7 0x00600004 2 2\n", "b.wtx", 5, out, &error)) << error;
  EXPECT_EQ(out[0].data[50], 2);
  for (const char* bad : {"wsp\nmovie 0 1\n", "wsp\nobjectmovie 7 0x00600004 2\n", "wsp\nplayer menu 1 2\n",
                          "wsp\nversion 9\n", "wsp\nstray\n", "movielist\n"}) {
    out.clear();
    EXPECT_FALSE(CompileWspSource(bad, "bad.wtx", 5, out, &error)) << bad;
  }
}

}  // namespace
}  // namespace pack
