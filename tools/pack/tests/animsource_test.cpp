#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "tools/pack/animsource.h"

namespace {

// A word of a data-file header (little-endian).
u32 AnimHeaderWord(const std::vector<u8>& file, size_t at) {
  u32 v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

TEST(AnimSource, ClipAndAnimationFilesTakeTheSourcesKeyAndTheirExtensions) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileAnimSource("clip\nframes 31\nmove 0 0 1 0\n", "0x00000042_walk.wtx", 0x42, out, &error))
      << error;
  ASSERT_TRUE(pack::CompileAnimSource("animation\nclip 0x42\nrank 1\n", "0x00000043_walker.wtx", 0x43, out, &error))
      << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "0x00000042_walk.trl");
  EXPECT_EQ(out[0].key, 0x42u);
  EXPECT_EQ(out[1].name, "0x00000043_walker.ani");
  EXPECT_EQ(out[1].key, 0x43u);
  // Both behind their data-file header: the clip at version 34, the animation at 4.
  const std::vector<u8> clipHeader = pack::WithDataFileHeader(ResourceTag("TRL_"), 34, {});
  const std::vector<u8> aniHeader = pack::WithDataFileHeader(ResourceTag("ANI"), 4, {});
  for (size_t at : {20u, 24u}) {
    EXPECT_EQ(AnimHeaderWord(out[0].data, at), AnimHeaderWord(clipHeader, at));
    EXPECT_EQ(AnimHeaderWord(out[1].data, at), AnimHeaderWord(aniHeader, at));
  }
}

TEST(AnimSource, ErrorsNameTheLine) {
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"clip\nrate 30\n", "a.wtx:2: a clip needs frames (two or more)"},
      {"clip\nframes 1\n", "a.wtx:2: unknown or malformed statement for a clip: frames"},
      {"clip\nframes 4\nturn 0 w 10\n", "a.wtx:3: unknown or malformed statement for a clip: turn"},
      {"animation\nversion 5\n", "a.wtx:2: unknown or malformed statement for an animation: version"},
      {"animation\nclip 1 2 3 4\n", "a.wtx:2: unknown or malformed statement for an animation: clip"},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileAnimSource(c.source, "a.wtx", 1, out, &error)) << c.source;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
