/*
 * Compiles short text descriptions of states, state kits and playlists into packed files in memory
 * and checks what comes out. Good sources must give one file, whose name, key and header words are
 * compared. Malformed sources must give no file and an exact message that starts with the source's
 * name and line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "tools/pack/statesource.h"

namespace {

// A word of a file (little-endian).
u32 StateSourceWord(const std::vector<u8>& file, size_t at) {
  // Copying the bytes avoids an unaligned read; the caller keeps at + 4 within the file.
  u32 v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

TEST(StateSource, FilesTakeTheSourcesKeyTheirTypesExtensionAndNewestVersion) {
  // No source gives a version statement, so the last column is the version the compiler picks by
  // itself.
  const struct {
    const char* source;
    const char* name;
    const char* tag;
    u32 version;
  } cases[] = {
      {"state\nkit 0x51\n", "0x00000050_state.stm", "STM", 1},
      {"statekit\nstate Walk 0x52\n", "0x00000050_state.stk", "STK", 2},
      {"playlist\nitem 0x53\n", "0x00000050_state.stb", "STB", 0},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::IsStateSource(c.source));
    ASSERT_TRUE(pack::CompileStateSource(c.source, "0x00000050_state.wtx", 0x50, out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, c.name);
    EXPECT_EQ(out[0].key, 0x50u);
    // The type tag is the word at byte 20 of the file and the version the word at byte 24.
    EXPECT_EQ(StateSourceWord(out[0].data, 20), ResourceTag(c.tag));
    EXPECT_EQ(StateSourceWord(out[0].data, 24), c.version);
  }
  EXPECT_FALSE(pack::IsStateSource("clip\nframes 2\n"));
}

TEST(StateSource, ErrorsNameTheLine) {
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"states\n", "a.wtx:1: the first statement is state, statekit or playlist"},
      {"state\nversion 2\n", "a.wtx:2: unknown or malformed statement for a State object: version"},
      {"state\nversion 0\nkit 1\nkit 2\n", "a.wtx:4: a version-0 State object names one kit"},
      {"state\nid 0x10000\n", "a.wtx:2: unknown or malformed statement for a State object: id"},
      {"statekit\nstate Walk\n", "a.wtx:2: unknown or malformed statement for a state kit: state"},
      {"statekit\nversion 3\n", "a.wtx:2: unknown or malformed statement for a state kit: version"},
      {"playlist\nitem 1 2 3\n", "a.wtx:2: unknown or malformed statement for a playlist: item"},
      {"playlist\nshuffled 1\nitem 5\n", "a.wtx:3: the first item of a shuffled playlist is beyond its items"},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileStateSource(c.source, "a.wtx", 1, out, &error)) << c.source;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
