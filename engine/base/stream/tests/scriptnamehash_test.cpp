#include <gtest/gtest.h>

#include "engine/base/stream/scriptnamehash.h"

namespace {

TEST(ScriptNameHash, KnownNames) {
  struct Case {
    const char* text;
    u32 hash;
  } cases[] = {
      {"A", 33},
      {"", 0},
      {"ai::Trigger", 0x334E832Au},
      {"ai::TextureRef", 0x852C984Eu},
      {"ai::MaterialRef", 0x70CE4424u},
      {"data::EnumRef", 0x6E64E0F4u},
      {"data::Enum", 0xEB53B8C2u},
      {"data::Enum::Member", 0x95783F49u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hash, ScriptNameHash(c.text, 32)) << c.text;
  EXPECT_EQ(0u, ScriptNameHash(nullptr, 32));
  // A byte above 127 is taken as a negative value: (-1 - 32) sign-extended, folded.
  EXPECT_EQ(0xFFFFFFDFu ^ 0xFFFFFFFFu, ScriptNameHash("\xFF", 32));
  EXPECT_EQ((33u ^ (33u >> 4)) & 0xFu, ScriptNameHash("A", 4));  // narrower hashes fold at their width
}

}  // namespace
