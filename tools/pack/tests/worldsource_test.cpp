// The pack tool's world step: names, keys and the errors of world descriptions (the
// readers check the bytes, engine/world/tests/worldfiles_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "tools/pack/worldsource.h"

namespace {

// Compiles a minimal description of each kind and checks what the kind decides, the extension that
// replaces .wtx and the tag in the header, and what it must leave alone, the key passed in. An
// image is refused without a size, so its text gives one, and the modifier's tag comes from its
// own statement.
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
               {"lookat\n", "0x10_a.loo", "LOO"}, {"ssg\n", "0x10_a.ssg", "SSG"},
               {"probe\n", "0x10_a.slp", "SLP"}, {"lightmap\n", "0x10_a.lml", "LML"},
               {"image\nsize 1 1\n", "0x10_a.tex", "TEX_"}};
  for (const auto& k : kinds) {
    // The list is new for each kind, so a size of 1 shows that one source gives one file.
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileWorldSource(k.text, "0x10_a.wtx", 0x10, out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, k.name);
    EXPECT_EQ(out[0].key, 0x10u);
    if (!*k.tag) continue;
    // Compares as many bytes as the tag has: GZ checks bytes 20 and 21, WOG_ checks 20 to 23. What
    // follows a shorter tag goes unchecked.
    EXPECT_EQ(std::string(out[0].data.begin() + 20, out[0].data.begin() + 20 + std::strlen(k.tag)), k.tag);
  }
}

TEST(WorldSource, ErrorsNameTheLine) {
  // Some rules can be judged only when the text ends, such as a texture that names a font but no
  // size, or a lag whose entries and nodes differ in number. These report the last line, even if
  // it is a comment, as in the cases that end in "# no size".
  const struct {
    // Texture statements that exclude each other are tried in both orders, because either may come
    // second: a viewpoint with an image, a viewpoint with a video, a video with a font. In the
    // case of no volume the four probes all sit at the origin, so the corners 0 to 3 are valid
    // names and the refusal comes from the geometry alone.
    const char* text;
    // For image levels the message gives the limit for the size. The chain ends when the shorter
    // side reaches 1: 16 by 8 allows 16x8, 8x4, 4x2 and 2x1, so 5 is refused with a range up to 4,
    // while 12 by 8 allows a single level. A later size counts too: 5 levels suit 16 by 16 but not
    // the 4 by 4 that replaces it, which allows 3.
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
      {"light\nenvsphere\nshprobe 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
       "w.wtx:3: shprobe belongs to a probevolume light"},
      {"light\nprobevolume\nshprobe 0 0 0 1\n", "w.wtx:3: shprobe takes a position and sixteen coefficients"},
      {"light\nprobevolume\nshprobe 2e6 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
       "w.wtx:3: a probe lies within a million units of the origin"},
      {"light\nprobevolume\nshprobe 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\ntetra 0 0 0 1\n",
       "w.wtx:4: a tetrahedron's corners name probes given before it"},
      {"light\nprobevolume\nshprobe 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
       "shprobe 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nshprobe 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
       "shprobe 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\ntetra 0 1 2 3\n",
       "w.wtx:7: a tetrahedron of no volume"},
      {"rdp\npost 98 1\n", "w.wtx:2: post takes a value number from 1 to 97"},
      {"rdp\ncurveset 4 0x00530040\n", "w.wtx:2: curveset takes a channel from 0 to 3 and a curve's key"},
      {"rdp\ncurveset 1 0\n", "w.wtx:2: curveset takes a channel from 0 to 3 and a curve's key"},
      {"rdp\nvignette 0 1 0.5 0.5\n", "w.wtx:2: vignette takes the key of a texture, a strength, a centre and a width"},
      {"rdp\nvignette 0x10 1 0.5\n", "w.wtx:2: vignette takes the key of a texture, a strength, a centre and a width"},
      {"rdp\nvignette 0x10 1 0.5 -1\n", "w.wtx:2: a vignette's width is not negative"},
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
      {"flexi\nkind snake\ngravity 0 0 -1\n", "w.wtx:3: a snake's record holds no gravity"},
      {"flexi\nkind snap\nflags 3\noffset 0 0 1\nnode 0x10\n",
       "w.wtx:5: a snap's offset is stored only with the modifier flag 0x80000"},
      {"flexi\nsegment 1\nkind rope\n", "w.wtx:3: the kind comes before its fields"},
      {"flexi\nkind snake\naxis 4\n", "w.wtx:3: the axis is a whole number from 0 to 3"},
      {"flexi\nkind aim\naim 0 6\n", "w.wtx:3: the aim axis is a whole number from 0 to 5"},
      {"flexi\nkind blend\nlookat 0 1.5\n", "w.wtx:3: the look-at axis is a whole number from 0 to 2"},
      {"flexi\nkind blend\nentry 8 1 1 1\n",
       "w.wtx:3: a blend entry's mask is a whole number from 0 to 7 (1 position, 2 rotation, 4 scale)"},
      {"flexi\nkind lag\nentry 0 -1 0 0 0 0 0 0 1 1 1 1\nnode 0x10\nnode 0x11\n",
       "w.wtx:5: a lag gives one entry per node: 1 entries for 2 nodes"},
      {"occluder\nvertex 1 2\n", "w.wtx:2: unknown or malformed statement for a occluder: vertex"},
      {"zone\nshape cone\n", "w.wtx:2: unknown zone shape cone"},
      {"zone\ncorner 4 1 2 3\n", "w.wtx:2: corner takes an index below 4 and three numbers"},
      {"lookat\naxis 0x100\n", "w.wtx:2: axis is a byte"},
      {"probe\nflags 0x200F\nversion 1\n", "w.wtx:3: a probe's file is of version 0"},
      {"probe\nbox 1 1 1\n", "w.wtx:2: unknown or malformed statement for a probe: box"},
      {"lightmap\nlayer 1 0x10\n", "w.wtx:2: a layer belongs to an entry"},
      {"lightmap\nentry 0x10 1\n", "w.wtx:2: entry takes an object key and two values below 65536"},
      {"lightmap\nentry 0x10 1 0x10000\n", "w.wtx:2: entry takes an object key and two values below 65536"},
      {"lightmap\nentry 0x10 1 2\nlayer 0x10000 0x10\n", "w.wtx:3: layer takes a value below 65536 and a texture key"},
      {"lightmap\nentry 0x10 1 2\nlayer 1 1\nlayer 2 2\nlayer 3 3\nlayer 4 4\n",
       "w.wtx:6: an entry holds at most 3 layers"},
      {"font\ngrid 16 15\n", "w.wtx:2: grid takes columns and rows whose cells hold the 256 codes"},
      {"font\nscales 1\n", "w.wtx:2: scales takes two numbers"},
      {"texture\nsize 0 16\n", "w.wtx:2: size takes a width and a height from 1 to 65535"},
      {"texture\nfont 0\n", "w.wtx:2: font takes the key of a font"},
      {"texture\nviewpoint 256 128\nfont 0x10\n", "w.wtx:3: a viewpoint target takes no size and no font"},
      {"texture\nsize 16 16\nviewpoint 256 128\n", "w.wtx:3: a viewpoint target takes no size and no font"},
      {"texture\nfont 0x10\n# no size\n", "w.wtx:3: a texture that names a font gives its size"},
      {"texture\nimage 0\n", "w.wtx:2: image takes the key of an image"},
      {"texture\nimage 0x10\n", "w.wtx:2: a texture with an image gives its size"},
      {"texture\nviewpoint 256 128\nimage 0x10\n", "w.wtx:3: a viewpoint target takes no image"},
      {"texture\nsize 16 16\nimage 0x10\nviewpoint 16 16\n", "w.wtx:4: a viewpoint target takes no image"},
      {"texture\nsize 16 16\nvideo 0\n", "w.wtx:3: video takes the key of a video"},
      {"texture\nsize 16 16\nrect0 0 0 16 16\n", "w.wtx:3: rect0 belongs to a video texture, after its video"},
      {"texture\nvideo 0x10\nrect1 0 0 16\n", "w.wtx:3: rect1 takes an x, a y, a width and a height from 0 to 65535"},
      {"texture\nvideo 0x10\nrect0 0 0 0x10000 16\n",
       "w.wtx:3: rect0 takes an x, a y, a width and a height from 0 to 65535"},
      {"texture\nvideo 0x10\n# no size\n", "w.wtx:3: a video texture gives its size"},
      {"texture\nviewpoint 256 128\nvideo 0x10\n", "w.wtx:3: a viewpoint target takes no video"},
      {"texture\nvideo 0x10\nviewpoint 256 128\n", "w.wtx:3: a viewpoint target takes no video"},
      {"texture\nsize 16 16\nvideo 0x10\nfont 0x20\n", "w.wtx:4: a video texture takes no font"},
      {"texture\nsize 16 16\nfont 0x20\nvideo 0x10\n", "w.wtx:4: a video texture takes no font"},
      {"image\nfill 0xFF000000\n", "w.wtx:2: an image gives its size"},
      {"image\nsize 4097 1\n", "w.wtx:2: size takes a width and a height from 1 to 4096"},
      {"image\nsize 8 8\nfill\n", "w.wtx:3: fill takes a colour 0xAARRGGBB"},
      {"image\nsize 8 8\nchecker 0 0xFFFFFFFF\n", "w.wtx:3: checker takes a cell side from 1 and a colour 0xAARRGGBB"},
      {"image\nlevels 2\nsize 8 8\n", "w.wtx:2: levels follows the size"},
      {"image\nsize 16 8\nlevels 5\n", "w.wtx:3: levels takes a count from 1 to 4 for this size"},
      {"image\nsize 12 8\nlevels 2\n", "w.wtx:3: levels takes a count from 1 to 1 for this size"},
      {"image\nsize 16 16\nlevels 5\nsize 4 4\n", "w.wtx:4: levels takes a count from 1 to 3 for this size"},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileWorldSource(c.text, "w.wtx", 1, out, &error)) << c.text;
    EXPECT_EQ(error, c.message);
    // Nothing may be added even when the refusal comes at the last line, after earlier statements
    // were accepted.
    EXPECT_TRUE(out.empty());
  }
}

// A font fills its grid's cells row by row and reads back with its scales; a texture of a
// size that names the font reads back with that size and asks the loader for the font.
TEST(WorldSource, AFontGridAndTheTextureNamingItReadBack) {
  // Both sources compile into one list, the font at index 0 and the texture at 1. The texture
  // names the font by the key the font is compiled under, 0x10.
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileWorldSource("font\ngrid 16 16\nscales 0.5 2\n", "0x10_f.wtx", 0x10, out, &error)) << error;
  ASSERT_TRUE(pack::CompileWorldSource("texture\nsize 256 128\nfont 0x10\n", "0x11_t.wtx", 0x11, out, &error))
      << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "0x10_f.fnt");
  // The two fakes are locals installed behind global interfaces, and they must be in place before
  // the first load below.
  FakeBigFiles files;
  rx3geomtest::RecordingLoader loader;
  big::SetInterface(&files);
  loa::SetInterface(&loader);
  files.files[0x10] = out[0].data;
  files.files[0x11] = out[1].data;
  RX3_Font* font = LoadFontReference(0x10);
  ASSERT_NE(font, nullptr);
  // 0.5 and 2 are exact in binary floating point, so plain equality holds; the cell edges further
  // down allow for rounding.
  EXPECT_EQ(font->f32_SX, 0.5f);
  EXPECT_EQ(font->f32_SY, 2.0f);
  // In a 16 by 16 grid a code's column is code % 16 and its row is code / 16. The letter 'p' is
  // 112, column 0 of row 7, so u runs from 0 to 1/16 and v from 7/16 to 8/16; '1' is 49, column 1
  // of row 3. Codes 0 and 255 pin two opposite corners.
  const struct {
    u32 code;
    f32 u0, u1, v0, v1;
  } letters[] = {{0, 0, 1 / 16.0f, 0, 1 / 16.0f}, {'p', 0, 1 / 16.0f, 7 / 16.0f, 8 / 16.0f},
                 {'1', 1 / 16.0f, 2 / 16.0f, 3 / 16.0f, 4 / 16.0f}, {255, 15 / 16.0f, 1, 15 / 16.0f, 1}};
  for (const auto& l : letters) {
    const RX3_Font::Letter& letter = font->at_Letters[l.code];
    EXPECT_FLOAT_EQ(letter.u[0], l.u0) << l.code;
    EXPECT_FLOAT_EQ(letter.u[1], l.u1) << l.code;
    EXPECT_FLOAT_EQ(letter.v[0], l.v0) << l.code;
    EXPECT_FLOAT_EQ(letter.v[1], l.v1) << l.code;
  }
  RX3_FreeFont(font);
  RX3_Texture* texture = LoadTextureReference(0x11);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetWidth(), 256u);
  EXPECT_EQ(texture->GetHeight(), 128u);
  // Counts the requests that match both the key and the loader function, so the right key sent
  // through another loader does not count. The expected 1 also rules out a duplicate request.
  u32 asked = 0;
  for (const auto& request : loader.requests)
    if (request.key == 0x10 && request.loader == RX3_FontLoader) ++asked;
  EXPECT_EQ(asked, 1u);
  texture->Release(false);
  // The interfaces point at locals of this test, so they are reset before those go out of scope,
  // and after the texture's release.
  loa::SetInterface(nullptr);
  big::SetInterface(nullptr);
}

// An image's levels read back as the texture naming it loads them: the fill with the checker's
// cells on the top level, each level below averaging the one above, pixels in the format's
// blue, green, red, alpha order; the texture is static and names the image's key.
TEST(WorldSource, AnImageAndTheStaticTextureNamingItReadBack) {
  std::vector<pack::PackFile> out;
  std::string error;
  // Three levels are the most a 4 by 4 image allows: 4, 2 and 1 pixels wide.
  ASSERT_TRUE(pack::CompileWorldSource("image\nsize 4 4\nfill 0xFF102030\nchecker 2 0x80FFFFFF\nlevels 3\n",
                                       "0x20_i.wtx", 0x20, out, &error))
      << error;
  ASSERT_TRUE(pack::CompileWorldSource("texture\nsize 4 4\nimage 0x20\n", "0x21_t.wtx", 0x21, out, &error)) << error;
  ASSERT_EQ(out.size(), 2u);
  FakeBigFiles files;
  rx3geomtest::RecordingLoader loader;
  big::SetInterface(&files);
  loa::SetInterface(&loader);
  files.files[0x20] = out[0].data;
  files.files[0x21] = out[1].data;
  RX3_Texture* texture = LoadTextureReference(0x21);
  ASSERT_NE(texture, nullptr);
  // The mask keeps both flags, so a texture marked dynamic as well as static would fail too.
  EXPECT_EQ(texture->GetFlags() & (RX3_kTexStatic | RX3_kTexDynamic), RX3_kTexStatic);
  EXPECT_EQ(texture->GetWidth(), 4u);
  EXPECT_EQ(texture->GetImageKey(), 0x20u);
  // The pixels are in the image's own file, so they need a second load. It uses the key read back
  // from the texture, which follows the link between the two files instead of assuming it.
  RX3_SourceImage* image = LoadTextureImageReference(texture->GetImageKey(), texture);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format, 0u);
  EXPECT_EQ(image->faceCount, 1u);
  // The cases below read levels up to 2, so a shorter chain must stop the test here.
  ASSERT_EQ(image->levelCount, 3u);
  using Pixel = std::vector<u8>;
  // A pixel takes 4 bytes and rows follow each other without padding: on the top level, 4 wide,
  // pixel (1, 3) starts at byte (3 * 4 + 1) * 4 = 52. The width is the level's own, as it halves
  // from one level to the next.
  auto at = [&](u32 level, u32 x, u32 y) {
    const RX3_LevelEntry* entry = image->Entry(0, level);
    const u8* p = entry->data + (y * entry->width + x) * 4;
    return Pixel(p, p + 4);
  };
  // The description writes a colour as 0xAARRGGBB, so 0xFF102030 is stored as 30 20 10 FF.
  const Pixel fill = {0x30, 0x20, 0x10, 0xFF}, checker = {0xFF, 0xFF, 0xFF, 0x80};
  // With cells of 2 pixels the checker shows where x / 2 + y / 2 is odd: (2, 0) and (1, 3) give 1,
  // while (3, 3) gives 2 and keeps the fill. Level 1 has one pixel per cell. Level 2 averages two
  // fill and two checker pixels, with halves rounded up: blue is (2 * 0x30 + 2 * 0xFF) / 4 =
  // 151.5, stored as 152 or 0x98, and alpha 191.5 becomes 0xC0.
  const struct {
    u32 level, width, x, y;
    Pixel pixel;
  } cases[] = {{0, 4, 0, 0, fill}, {0, 4, 1, 1, fill},    {0, 4, 2, 0, checker}, {0, 4, 1, 3, checker},
               {0, 4, 3, 3, fill}, {1, 2, 1, 0, checker}, {1, 2, 1, 1, fill},    {2, 1, 0, 0, {0x98, 0x90, 0x88, 0xC0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(image->Entry(0, c.level)->width, c.width) << c.level;
    EXPECT_EQ(at(c.level, c.x, c.y), c.pixel) << c.level << " " << c.x << " " << c.y;
  }
  // The image is an object apart from the texture, so it has its own free call.
  RX3_FreeSourceImage(image);
  texture->Release(false);
  loa::SetInterface(nullptr);
  big::SetInterface(nullptr);
}

// A video texture reads back as a dynamic texture of its size whose source is a video player of
// the video's key, with the two rectangles as written (zero where left out), and asks the
// loader for the video through the video module's callback; its image key stays for the
// texture table, which makes its device texture from the image.
TEST(WorldSource, AVideoTextureReadsBackItsVideoSourceAndAsksForTheVideo) {
  // The second case leaves out rect0 and the image, which shows what absent statements read back
  // as: four zeros and a key of 0.
  const struct {
    const char* text;
    s32 rect0[4], rect1[4];
  } cases[] = {{"texture\nsize 64 32\nvideo 0x30\nrect0 0 0 64 36\nrect1 8 4 48 28\nimage 0x20\n",
                {0, 0, 64, 36}, {8, 4, 48, 28}},
               {"texture\nsize 64 32\nvideo 0x30\nrect1 1 2 3 4\n", {0, 0, 0, 0}, {1, 2, 3, 4}}};
  RX3_CreateTextureSourceFactories();
  // The hooks are global, so a copy is kept and put back after the last case; otherwise the stub
  // would stay installed for later tests in the same program.
  const RX3_VideoSourceHooks saved = RX3_VideoHooks;
  RX3_VideoHooks = {};
  // The stub loads nothing. It serves as an identity to look for among the recorded requests.
  RX3_VideoHooks.loadVideo = [](loa::RequestSlot*) -> void* { return nullptr; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileWorldSource(c.text, "0x21_t.wtx", 0x21, out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    // New fakes in each case start the list of requests empty, so the count of 1 below belongs to
    // this texture.
    FakeBigFiles files;
    rx3geomtest::RecordingLoader loader;
    big::SetInterface(&files);
    loa::SetInterface(&loader);
    files.files[0x21] = out[0].data;
    RX3_Texture* texture = LoadTextureReference(0x21);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetFlags() & (RX3_kTexStatic | RX3_kTexDynamic), RX3_kTexDynamic);
    EXPECT_EQ(texture->GetWidth(), 64u);
    EXPECT_EQ(texture->GetHeight(), 32u);
    EXPECT_EQ(texture->GetSourceKind(), u32{RX3_kSourceVideoPlayer});
    // The expected key follows from the case's own text: 0x20 where it has an image statement, 0
    // where it has none.
    EXPECT_EQ(texture->GetImageKey(), std::strstr(c.text, "image") ? 0x20u : 0u);
    // The cast gives null for a source of another class, so the assertion after it checks the
    // object's real type and not just the kind number.
    const auto* source = dynamic_cast<const RX3_VideoPlayerSource*>(texture->GetSource());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->m_VideoKey, 0x30u);
    // Plain arrays would compare as pointers; copies in vectors compare the four values and print
    // them on failure.
    EXPECT_EQ(std::vector<s32>(source->m_Rect0, source->m_Rect0 + 4), std::vector<s32>(c.rect0, c.rect0 + 4));
    EXPECT_EQ(std::vector<s32>(source->m_Rect1, source->m_Rect1 + 4), std::vector<s32>(c.rect1, c.rect1 + 4));
    u32 asked = 0;
    for (const auto& request : loader.requests)
      if (request.key == 0x30 && request.loader == RX3_VideoHooks.loadVideo) ++asked;
    EXPECT_EQ(asked, 1u);
    texture->Release(false);
    // The fakes end with this pass of the loop, so the interfaces are cleared here and not after
    // the last case.
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
  }
  RX3_VideoHooks = saved;
  RX3_DestroyTextureSourceFactories();
}

// A look-at's own fields close its file: the four bytes, then the target key in the payload's
// byte order.
TEST(WorldSource, ALookAtEndsWithItsFourBytesAndTheTargetKey) {
  // Running both byte orders shows which of the last 8 bytes depend on them: the four single bytes
  // stay 2, 1, 5, 7 and the key alone is turned round.
  for (const bool big : {false, true}) {
    const std::string text = std::string("lookat\n") + (big ? "bigendian\n" : "") +
                             "state 2\nmethod 1\naxis 5\nspare 7\ntarget 0x00200003\n";
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileWorldSource(text, "0x10_a.wtx", 0x10, out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    const std::vector<u8>& d = out[0].data;
    // The tail is cut from the end, which keeps the test independent of the length of what comes
    // before it; the size check makes that step back of 8 bytes valid.
    ASSERT_GE(d.size(), 8u);
    const std::vector<u8> tail(d.end() - 8, d.end());
    // The key's bytes read differently in each direction, so a wrong order shows: 0x00200003 is 00
    // 20 00 03 big-endian and 03 00 20 00 little-endian.
    const std::vector<u8> expected = big ? std::vector<u8>{2, 1, 5, 7, 0x00, 0x20, 0x00, 0x03}
                                         : std::vector<u8>{2, 1, 5, 7, 0x03, 0x00, 0x20, 0x00};
    EXPECT_EQ(tail, expected) << big;
  }
}

}  // namespace
