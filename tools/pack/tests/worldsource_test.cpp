// The pack tool's world step: names, keys and the errors of world descriptions (the
// readers check the bytes, engine/world/tests/worldfiles_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/pack/worldsource.h"

namespace {

TEST(WorldSource, EachKindGivesOneFileUnderTheSourcesKeyWithItsExtension) {
  const struct {
    const char* text;
    const char* name;
    const char* tag;  // at bytes 20 to 23, "" for the header-less sector table
  } kinds[] = {{"loadset\n", "0x10_a.wog", "WOG_"},     {"world\n", "0x10_a.wor", "WOR_"},
               {"object\n", "0x10_a.obj", "OBJ_"},      {"modlist\n", "0x10_a.wol", "WOL_"},
               {"swapref\n", "0x10_a.swp", "SWP_"},     {"modifier\ntag COB\n", "0x10_a.mdf", "COB"},
               {"flexi\n", "0x10_a.tsr", "Flex"},   {"sectortable\n", "0x10_a.sec", ""},
               {"occluder\n", "0x10_a.occ", "OCC"}, {"zone\n", "0x10_a.gzn", "GZ"},
               {"lookat\n", "0x10_a.loo", "LOO"}, {"ssg\n", "0x10_a.ssg", "SSG"}};
  for (const auto& k : kinds) {
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileWorldSource(k.text, "0x10_a.wtx", 0x10, out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, k.name);
    EXPECT_EQ(out[0].key, 0x10u);
    if (!*k.tag) continue;
    EXPECT_EQ(std::string(out[0].data.begin() + 20, out[0].data.begin() + 20 + std::strlen(k.tag)), k.tag);
  }
}

TEST(WorldSource, ErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "w.wtx:0: empty description"},
      {"# only\nplanet\n", "w.wtx:2: the first statement names the kind, not planet"},
      {"object\nfather\n", "w.wtx:2: unknown or malformed statement for a object: father"},
      {"world\nview 4 1.0\n", "w.wtx:2: view takes an index below 4 and a field of view"},
      {"sectortable\nsector 1 colour 3\n", "w.wtx:2: unknown sector field colour"},
      {"world\nsectorversion 0\n", "w.wtx:2: sectorversion takes a version from 1 on"},
      {"light\nsun\ncascademode 2\n", "w.wtx:3: a sun's cascade mode is 0 (by distance) or 1 (bounding spheres)"},
      {"light\nenvsphere\nprobe 30 1 1 1 3\n", "w.wtx:3: a probe shape is 0 (unbounded), 1 (box) or 2 (sphere)"},
      {"light\nenvsphere\nprobepoint 1.5 0 0 0\n", "w.wtx:3: a probe point's weight lies in 0 to 1"},
      {"rdp\npost 98 1\n", "w.wtx:2: post takes a value number from 1 to 97"},
      {"light\nspot\nshadowmode 3\n",
       "w.wtx:3: a shadow mode is 0 (static and dynamic), 1 (static only) or 2 (dynamic only)"},
      {"loadset\nentry 0x10\n", "w.wtx:2: unknown or malformed statement for a loadset: entry"},
      {"modifier\nmaptype 0x10000\n", "w.wtx:2: maptype is 16-bit"},
      {"modifier\nnavcell 0 0x10000 1\n", "w.wtx:2: navcell zone and offset are 16-bit"},
      {"modifier\nnavlink 0 1 2 3\n",
       "w.wtx:2: navlink follows a navcell and takes list 0 or 1 and two 16-bit words"},
      {"flexi\nkind noodle\n", "w.wtx:2: unknown flexible-object kind noodle"},
      {"flexi\ngravity 0 0\n", "w.wtx:2: unknown or malformed statement for a flexi: gravity"},
      {"flexi\nkind rope\nentry 1 1 1 1\n", "w.wtx:3: entries belong to blends (4 numbers) and lags (12 numbers)"},
      {"occluder\nvertex 1 2\n", "w.wtx:2: unknown or malformed statement for a occluder: vertex"},
      {"zone\nshape cone\n", "w.wtx:2: unknown zone shape cone"},
      {"zone\ncorner 4 1 2 3\n", "w.wtx:2: corner takes an index below 4 and three numbers"},
      {"lookat\naxis 0x100\n", "w.wtx:2: axis is a byte"},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileWorldSource(c.text, "w.wtx", 1, out, &error)) << c.text;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(out.empty());
  }
}

// A look-at's own fields close its file: the four bytes, then the target key in the payload's
// byte order.
TEST(WorldSource, ALookAtEndsWithItsFourBytesAndTheTargetKey) {
  for (const bool big : {false, true}) {
    const std::string text = std::string("lookat\n") + (big ? "bigendian\n" : "") +
                             "state 2\nmethod 1\naxis 5\nspare 7\ntarget 0x00200003\n";
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileWorldSource(text, "0x10_a.wtx", 0x10, out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    const std::vector<u8>& d = out[0].data;
    ASSERT_GE(d.size(), 8u);
    const std::vector<u8> tail(d.end() - 8, d.end());
    const std::vector<u8> expected = big ? std::vector<u8>{2, 1, 5, 7, 0x00, 0x20, 0x00, 0x03}
                                         : std::vector<u8>{2, 1, 5, 7, 0x03, 0x00, 0x20, 0x00};
    EXPECT_EQ(tail, expected) << big;
  }
}

}  // namespace
