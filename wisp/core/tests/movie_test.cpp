/*
 * Builds small movies in memory with MovieWriter and checks what the loader and the readers make
 * of them. MakeMovie wraps tags in a header, and the bytes enter a MovieClip either whole through
 * LoadFromMemory or in pieces through ReceiveDataCopy. ProcessTag or RunFrame then works through
 * the tags, after which characters, fonts and actions can be looked up. Settings such as the URL,
 * origin, locale and request flags are made before the data arrive. The bit and shape tests skip
 * the clip and hand raw bytes to BitReader or ShapeReader, except where bitmap fills need a clip's
 * dictionary.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/shapereader.h"
#include "wisp/core/streamreader.h"
#include "wisp/core/url.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// A movie of 2 frames (12 fps, 100 x 50 pixels) whose body the callback writes.
template <typename Body>
std::vector<u8> MakeMovie(Body body, u16 rate = 0x0C00, u16 frames = 2) {
  MovieWriter w;
  // The rate is 8.8 fixed point, so 0x0C00 is 12. The braces of Rect hold xmin, xmax, ymin, ymax
  // in twentieths of a pixel (2000 / 20 = 100), an order unlike that of Rect::FromCorners.
  w.Begin(Rect{0, 2000, 0, 1000}, rate, frames);
  body(w);
  return w.Finish();
}

// Writes two empty tags of code 1 (ShowFrame), one for each frame that the default header
// declares.
std::vector<u8> ShowFrames() {
  return MakeMovie([](MovieWriter& w) {
    w.OpenTag(1, false);
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
  });
}

// Writes a shape that has bounds but no outline: no fills, no line styles, zero index bits, then
// six zero bits as the end record. Tests tell such shapes apart by id and bounds.
void DefineRectShape(MovieWriter& w, u16 id) {
  w.OpenTag(2, false);
  w.U16(id);
  w.RectRecord(Rect{0, 200, 0, 200});
  w.U8(0);
  w.U8(0);
  w.U8(0);
  w.Bits(0, 6);
  w.CloseTag();
}

TEST(WispMovie, ContainersAndHeaders) {
  // Bytes 4 to 7 are the declared length, low byte first, so the data count as complete once 20
  // bytes are there.
  std::vector<u8> twenty = {'U', 'E', 'F', 8, 20, 0, 0, 0, 0x50, 0, 0, 0, 0, 0, 0x0C, 1, 0, 0, 0, 0};
  EXPECT_TRUE(MovieClip::CheckContainer(twenty.data(), 10)) << "incomplete data passes";
  EXPECT_FALSE(MovieClip::CheckContainer(twenty.data(), 20)) << "complete data needs 21 bytes";

  // In 8.8 fixed point the accepted rates run from 0x0002 to 0x7800, which is 120 frames a second.
  // One step outside either end is refused, and so is a frame count of 0.
  struct RateCase {
    u16 rate, frames;
    bool valid;
  } const kRates[] = {{0x0001, 1, false}, {0x0C00, 0, false}, {0x7800, 1, true}, {0x7801, 1, false}, {0x0002, 1, true}};
  for (const RateCase& c : kRates) {
    const std::vector<u8> movie = MakeMovie([](MovieWriter&) {}, c.rate, c.frames);
    // The header check starts after the 8 bytes of signature, version and length, while the clip
    // below takes the whole container; both must reach the same verdict.
    EXPECT_EQ(IsValidMovieHeader(movie.data() + 8, static_cast<u32>(movie.size()) - 8), c.valid) << c.rate;
    MovieClip clip;
    EXPECT_EQ(clip.LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 1), c.valid) << c.rate;
  }
  EXPECT_TRUE(IsPlainMovie(reinterpret_cast<const u8*>("fWs"), 3));
  EXPECT_TRUE(IsOtherContent(reinterpret_cast<const u8*>("GIF8"), 4));
  EXPECT_FALSE(IsOtherContent(reinterpret_cast<const u8*>("<?xm"), 4));
  // The version is the fourth byte, so three bytes are too few and give 0.
  EXPECT_EQ(GetContainerVersion(twenty.data(), 3), 0);
  EXPECT_EQ(GetContainerVersion(twenty.data(), 4), 8);

  // "FWS" from outside: classified as a movie, then refused.
  std::vector<u8> plain = MakeMovie([](MovieWriter& w) { DefineRectShape(w, 1); });
  plain[0] = 'F';
  plain[1] = 'W';
  plain[2] = 'S';
  MovieClip streamed;
  u32 next = 0;
  streamed.ReceiveDataCopy(plain.data(), static_cast<u32>(plain.size()), &next);
  EXPECT_EQ(streamed.ContentKind(), 1);
  streamed.FinishData();
  EXPECT_EQ(streamed.ErrorState(), -1);
  MovieClip whole;
  EXPECT_FALSE(whole.LoadFromMemory(plain.data(), static_cast<u32>(plain.size()), 0));
  EXPECT_EQ(whole.ErrorState(), -1);
}

TEST(WispMovie, WholeBuffersUseTheDeclaredLengthAndNeverMore) {
  std::vector<u8> movie = ShowFrames();
  MovieClip shorter;
  EXPECT_FALSE(shorter.LoadFromMemory(movie.data(), static_cast<u32>(movie.size()) - 1, 0));
  EXPECT_EQ(shorter.ErrorState(), -1);
  const u32 declared = static_cast<u32>(movie.size());
  // Bytes after the declared end must be left out: Filled() stays at the declared length, not at
  // 16 more.
  movie.insert(movie.end(), 16, 0xEE);
  MovieClip longer;
  ASSERT_TRUE(longer.LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 1));
  EXPECT_EQ(longer.Filled(), declared);
  EXPECT_EQ(longer.LastLoadedFrame(), MovieClip::kAllFramesLoaded);
  // The duration is in whole milliseconds: 1000 * 65536 divided by the 16.16 rate of 12 gives
  // 83.33, cut to 83.
  EXPECT_EQ(longer.FrameDuration(), 65536000u / 0x0C0000);
  EXPECT_EQ(longer.FrameRect().xmax, 2000);
}

// The sandbox a load chooses: a local file is local with network only when its URL record
// is local and its FileAttributes tag asks for the network; the bit of a movie from
// elsewhere, or of one without a URL record, is ignored. Whole buffers and streamed chunks
// decide alike.
class WispMovieSandbox : public Testing::ToolHooks {};

TEST_F(WispMovieSandbox, TheUseNetworkBitCountsOnlyForALocalUrl) {
  auto movie = [](bool useNetwork) {
    return MakeMovie([useNetwork](MovieWriter& w) {
      w.OpenTag(69, false);  // FileAttributes
      // The network request is the lowest bit of the first of four flag bytes.
      w.U8(useNetwork ? 1 : 0);
      w.U8(0);
      w.U8(0);
      w.U8(0);
      w.CloseTag();
      w.OpenTag(1, false);
      w.CloseTag();
    });
  };
  Context context;
  // Traced through the table, "menu.uef" with origin 0 gives type 2 with the bit and 1 without it.
  // The http URL has the bit set too, yet there the origin decides: 2 gives type 1 and 0 gives
  // type 3, the same as without a URL record.
  struct Case {
    const char* url;  // null: no URL record
    u32 origin;
    bool useNetwork;
    u32 type;
  } const kCases[] = {
      {"menu.uef", 0, true, 2},  {"menu.uef", 0, false, 1}, {"", 2, true, 2}, {"", 2, false, 1},
      {"http://menus.example/hud.uef", 2, true, 1},  {"http://menus.example/hud.uef", 0, true, 3},
      {nullptr, 2, true, 1},     {nullptr, 0, true, 3},
  };
  for (const Case& c : kCases) {
    const std::vector<u8> bytes = movie(c.useNetwork);
    EXPECT_EQ(MovieClip::ReadUseNetwork(bytes.data() + 8, static_cast<u32>(bytes.size()) - 8), c.useNetwork ? 1 : 0);
    for (bool streamed : {false, true}) {
      MovieClip clip;
      // The URL record and the origin must be in place before any byte arrives, because loading
      // the data is what picks the sandbox.
      if (c.url) clip.SetUrl(Url(&context, c.url, nullptr, false, nullptr));
      clip.SetOriginKind(c.origin);
      if (streamed) {
        u32 next = 0;
        ASSERT_TRUE(clip.ReceiveDataCopy(bytes.data(), static_cast<u32>(bytes.size()), &next));
      } else {
        ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 1));
      }
      EXPECT_EQ(clip.SandboxType(), c.type) << (c.url ? c.url : "(no URL)") << " origin " << c.origin << " bit "
                                            << c.useNetwork << (streamed ? " streamed" : " whole");
    }
  }
}

TEST(WispMovie, StreamedChunksClassifyCountFramesAndStayInsideTheBuffer) {
  const std::vector<u8> movie = MakeMovie([](MovieWriter& w) {
    DefineRectShape(w, 1);
    w.OpenTag(1, false);
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
  });
  // The last 4 bytes are the second ShowFrame and the end tag, each a bare two-byte tag header, so
  // this is the offset just after the first ShowFrame.
  const u32 firstShowFrameEnd = static_cast<u32>(movie.size()) - 4;
  // More than 28 leaves at least one byte for the second feeding loop, after the 27 that settle
  // the content kind.
  ASSERT_GT(firstShowFrameEnd, 28u);
  MovieClip clip;
  u32 next = 0;
  u32 fed = 0;
  // The kind is checked before each byte goes in, so it is still unknown with 26 bytes and must be
  // settled by the 27th.
  for (; fed < 27; ++fed) {
    EXPECT_EQ(clip.ContentKind(), -1) << fed;
    ASSERT_TRUE(clip.ReceiveDataCopy(&movie[fed], 1, &next));
  }
  EXPECT_EQ(clip.ContentKind(), 1);
  // Stops one byte short of the end of the first ShowFrame, so that the next single byte is what
  // completes frame 0.
  for (; fed < firstShowFrameEnd - 1; ++fed) ASSERT_TRUE(clip.ReceiveDataCopy(&movie[fed], 1, &next));
  EXPECT_EQ(clip.LastLoadedFrame(), -1) << "frame 0 waits for its whole ShowFrame";
  ASSERT_TRUE(clip.ReceiveDataCopy(&movie[fed++], 1, &next));
  EXPECT_EQ(clip.LastLoadedFrame(), 0);
  // The rest, with bytes beyond the declared length, which are dropped.
  std::vector<u8> rest(movie.begin() + fed, movie.end());
  rest.insert(rest.end(), 100, 0xAB);
  ASSERT_TRUE(clip.ReceiveDataCopy(rest.data(), static_cast<u32>(rest.size()), &next));
  EXPECT_EQ(clip.Filled(), movie.size());
  clip.FinishData();
  EXPECT_EQ(clip.ErrorState(), 0);
  EXPECT_EQ(clip.LastLoadedFrame(), MovieClip::kAllFramesLoaded);
  // Receiving data counts frames, but the tags take effect when the frame runs, so the shape is
  // looked up after this call.
  EXPECT_EQ(clip.RunFrame(), 0);
  EXPECT_NE(clip.FindCharacter(1), nullptr);

  // XML into a clip without a loader object: kind 0, then 2 unless a variables load.
  const char* xml = "<?xml version=\"1.0\"?><a/>";
  for (u8 flags : {u8{0}, u8{0x80}}) {
    MovieClip text;
    text.SetRequestFlags(flags);
    // Two bytes are too few to classify the text; the eight that follow are enough.
    text.ReceiveDataCopy(reinterpret_cast<const u8*>(xml), 2, &next);
    EXPECT_EQ(text.ContentKind(), -1);
    text.ReceiveDataCopy(reinterpret_cast<const u8*>(xml) + 2, 8, &next);
    EXPECT_EQ(text.ContentKind(), flags ? 0 : 2);
  }
}

TEST(WispMovie, AStreamedHeaderWaitsForItsFrameRectangle) {
  MovieWriter w;
  // At 31 bits a side the rectangle takes 5 + 4 * 31 = 129 bits, hence 17 bytes. With 8 bytes
  // before it and 4 for rate and frame count the header ends at byte 29, so the first 27 bytes
  // leave it incomplete. That must count as waiting, not as an error.
  w.Begin(Rect{0, 2000, 0, 1000}, 0x0C00, 1, 31);  // 17 bytes of rectangle
  w.OpenTag(1, false);
  w.CloseTag();
  const std::vector<u8> movie = w.Finish();
  MovieClip clip;
  u32 next = 0;
  clip.ReceiveDataCopy(movie.data(), 27, &next);
  EXPECT_EQ(clip.ErrorState(), 0);
  EXPECT_FALSE(clip.Flags() & MovieClip::kHeaderParsed);
  clip.ReceiveDataCopy(movie.data() + 27, static_cast<u32>(movie.size()) - 27, &next);
  EXPECT_EQ(clip.ErrorState(), 0);
  EXPECT_EQ(clip.FrameRect().xmax, 2000);
}

TEST(WispMovie, ALongTagPastTheDataWaitsAndIsReadAgain) {
  const std::vector<u8> movie = MakeMovie([](MovieWriter& w) {
    // The second argument asks for the long tag header, which keeps the length in a separate
    // 32-bit field.
    w.OpenTag(2, true);
    w.U16(5);
    w.RectRecord(Rect{0, 20, 0, 20});
    for (int i = 0; i < 3; ++i) w.U8(0);
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
  });
  MovieClip clip;
  u32 next = 0;
  clip.ReceiveDataCopy(movie.data(), 30, &next);
  // A result of 1 means that more data are needed. The reader has to go back to the start of the
  // tag, or the next call would take bytes from the tag's body for a new header.
  EXPECT_EQ(clip.ProcessTag(), 1);
  EXPECT_EQ(clip.Reader().Position(), clip.TagsStart());
  clip.ReceiveDataCopy(movie.data() + 30, static_cast<u32>(movie.size()) - 30, &next);
  EXPECT_EQ(clip.ProcessTag(), 0);
  ASSERT_NE(clip.FindCharacter(5), nullptr);
  EXPECT_EQ(clip.FindCharacter(5)->bounds.xmax, 20);
}

TEST(WispMovie, DefinitionTagsFillTheDictionary) {
  auto font = [](MovieWriter& w, u16 id, u32 glyphs) {
    w.OpenTag(48, false);
    w.U16(id);
    w.U8(0x03);  // bold italic
    w.U8(0);
    w.U8(4);
    w.Bytes("Sans", 4);
    w.U16(glyphs);
    w.CloseTag();
  };
  const std::vector<u8> movie = MakeMovie([&](MovieWriter& w) {
    DefineRectShape(w, 1);
    w.OpenTag(2, false);  // the same id again, other bounds
    w.U16(1);
    w.RectRecord(Rect{0, 999, 0, 999});
    w.CloseTag();
    // Both fonts have the same name and style, one without glyphs and one with 7; the lookup
    // further down must return font 2.
    font(w, 2, 0);
    font(w, 3, 7);
    w.OpenTag(56, false);
    w.U16(1);
    w.U16(1);
    w.String("box");
    w.CloseTag();
    w.OpenTag(71, false);  // imports "box" as 9 and "other" as 1 (defined here)
    w.String("lib.uef");
    w.U16(0);
    w.U16(2);
    w.U16(9);
    w.String("box");
    w.U16(1);
    w.String("other");
    w.CloseTag();
    // The only locale entry is "fr" and the clip's locale is "de", so this tag must not lead to a
    // font request.
    w.OpenTag(252, false);
    w.U16(4);
    w.String("Display");
    w.U16(1);
    w.String("fr");
    w.String("Serif");
    w.CloseTag();
    // This tag and the next, code 18, end in 0 and 576. The movie as a whole must report error 7
    // once, not twice.
    w.OpenTag(45, false);
    w.U8(0);
    w.U8(0);
    w.U16(0);
    w.CloseTag();
    w.OpenTag(18, false);
    w.U8(0);
    w.U8(0);
    w.U16(576);
    w.CloseTag();
    // The second value is the script timeout. 121 is not taken over, and the clip answers 15
    // instead.
    w.OpenTag(65, false);
    w.U16(256);
    w.U16(121);
    w.CloseTag();
    w.OpenTag(250, false);  // 20 entries with alpha: 16 kept
    w.U16(6);
    w.U8(0x10);
    w.U8(20);
    w.Bytes("\0\0\0", 3);
    // Each entry carries its own index in the colour, so slot 15 must hold 0x80000000 | 15 =
    // 0x8000000F, the last one kept.
    for (u32 i = 0; i < 20; ++i) {
      w.U8(i);
      w.Rgba(0x80000000u | i, true);
    }
    w.CloseTag();
    w.OpenTag(12, false);
    w.U8(0x07);
    w.U8(0);
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
  });
  MovieClip clip;
  clip.SetLocale("de");
  ASSERT_TRUE(clip.LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 0));
  s32 result = 0;
  // A result of 0 means that a tag was handled and another may follow. The loop ends with 2 at the
  // ShowFrame, where 1 would mean missing data.
  while ((result = clip.ProcessTag()) == 0) {
  }
  EXPECT_EQ(result, 2);
  EXPECT_EQ(clip.FindCharacter(1)->bounds.xmax, 200) << "the first definition wins";
  const Character* bold = clip.FindFont("Sans", 0x03);
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(bold->id, 2);
  // The key starts with the style byte: bold italic 0x03 is stored as 0x23, with bit 0x20 set as
  // well.
  EXPECT_EQ(static_cast<u8>(bold->fontKey[0]), 0x23);
  EXPECT_EQ(bold->language, 1);
  EXPECT_EQ(clip.FindFont("Sans", 0), nullptr);
  EXPECT_EQ(clip.FindExport("box"), clip.FindCharacter(1));
  EXPECT_EQ(clip.FindCharacter(1)->kind, Character::kShape) << "a defined id is not replaced by an import";
  EXPECT_TRUE(clip.RequestedFonts().empty()) << "no locale entry matches";
  EXPECT_EQ(clip.ReportedErrors(), std::vector<s32>{7});
  EXPECT_EQ(clip.ScriptTimeout(), 15u);
  const Character* gradient = clip.FindCharacter(6);
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->hostGradient[15], 0x8000000Fu);
  ASSERT_EQ(clip.FrameActions().size(), 1u);
  EXPECT_EQ(clip.FrameActions()[0].length, 2u);
  EXPECT_EQ(clip.CurrentFrame(), 0);
}

TEST(WispMovie, BitReaderStaysInsideItsBytes) {
  const u8 one[] = {0xA5};
  BitReader reader(one, 0, 1);
  // Bits past the end read as zeros, so the 8 real bits land at the top of the result, and the
  // overrun is remembered instead of being read from memory.
  EXPECT_EQ(reader.ReadUnsigned(32), 0xA5000000u);
  EXPECT_TRUE(reader.Overrun());
  const u8 signedBits[] = {0xF0};
  BitReader s(signedBits, 0, 1);
  EXPECT_EQ(s.ReadSigned(4), -1);
  EXPECT_EQ(s.ReadSigned(0), 0);

  MovieWriter w;
  // The record is 1 + 1 + 4 + 3 * 9 = 33 bits long, so the reader reports 5 bytes. Flags of 2
  // stand for add terms alone, and the multipliers stay at 256, which is a factor of one.
  w.Bits(1, 1);  // add terms only
  w.Bits(0, 1);
  w.Bits(9, 4);
  for (s32 v : {10, -20, 30}) w.SignedBits(v, 9);
  w.Flush();
  std::vector<u8> bytes = w.Take();
  BitReader c(bytes.data(), 0, static_cast<u32>(bytes.size()));
  ColorTransform cx;
  EXPECT_EQ(c.ReadColorTransform(cx, false), 5u);
  EXPECT_EQ(cx.flags, 2u);
  for (const ColorChannel& channel : cx.channels) EXPECT_EQ(channel.multiplier, 256);
  EXPECT_EQ(cx.channels[ColorTransform::kGreen].add, -20);
  ColorTransform fade;
  // Bit 1 marks the multipliers as used; an alpha multiplier of 128 out of 256 is half opaque.
  fade.flags = 1;
  fade.channels[ColorTransform::kAlpha].multiplier = 128;
  EXPECT_TRUE(IsTranslucent(fade));
  EXPECT_FALSE(IsTranslucent(ColorTransform()));
}

TEST(WispMovie, ShapeStylesAndRecords) {
  {  // 300 solid fills through the extended count
    MovieWriter w;
    // A count byte of 0xFF announces a 16-bit count. Slot 0 is kept for "no fill", which makes 301
    // slots, and slot 300 holds the last colour written, 299 = 0x12B, with full alpha added.
    w.U8(0xFF);
    w.U16(300);
    for (u32 i = 0; i < 300; ++i) {
      w.U8(0);
      w.Rgba(i, false);
    }
    w.U8(0);
    w.U8(0x11);
    const std::vector<u8> data = w.Take();
    ShapeReader shapes(nullptr, data.data(), 0, static_cast<u32>(data.size()), 2, nullptr);
    ASSERT_TRUE(shapes.ReadStyles());
    EXPECT_EQ(shapes.FillCount(), 300u);
    EXPECT_EQ(shapes.FillSlots().size(), 301u);
    EXPECT_EQ(shapes.FillSlots()[300]->colour, 0xFF00012Bu);
  }
  // The flags take two bytes, low byte first, for codes 83 and 80 but one byte for 67. A miter
  // limit follows only a miter join (0x20); the 100 stored there is below 256, which is 1.0 in 8.8
  // fixed point, and is raised to it.
  struct LineCase {
    u32 code;
    std::vector<u8> flags;
    u16 wantFlags, wantMiter;
  } const kLines[] = {{83, {0x20, 0x00, 100, 0}, 0x0020, 256}, {67, {0xC0}, 0x03C0, 0}, {80, {0x00, 0x01}, 0x0100, 0}};
  for (const LineCase& c : kLines) {
    MovieWriter w;
    w.U8(0);
    w.U8(1);
    w.U16(40);
    w.Bytes(c.flags.data(), static_cast<u32>(c.flags.size()));
    w.Rgba(0xFF112233u, true);
    w.U8(0x01);
    const std::vector<u8> data = w.Take();
    ShapeReader shapes(nullptr, data.data(), 0, static_cast<u32>(data.size()), c.code, nullptr);
    ASSERT_TRUE(shapes.ReadStyles()) << c.code;
    EXPECT_EQ(shapes.LineSlots()[1].flags, c.wantFlags) << c.code;
    EXPECT_EQ(shapes.LineSlots()[1].miterLimit, c.wantMiter) << c.code;
    EXPECT_EQ(shapes.LineSlots()[1].style->colour, 0xFF112233u) << c.code;
  }
  {  // a gradient byte 0x5F: 15 entries; a 0x13 gradient skips its focal point
    MovieWriter w;
    w.U8(2);
    w.U8(0x10);
    w.MatrixRecord(Matrix());
    // The low four bits are the entry count, 15; the upper bits must not add to it.
    w.U8(0x5F);
    for (u32 i = 0; i < 15; ++i) {
      w.U8(i * 10);
      w.Rgba(i, false);
    }
    w.U8(0x13);
    w.MatrixRecord(Matrix());
    w.U8(1);
    w.U8(0);
    w.Rgba(7, false);
    // If these two bytes were not skipped, 0x34 would be taken for the number of line styles and
    // the index bits would come out wrong.
    w.U16(0x1234);
    w.U8(0);
    w.U8(0x10);
    const std::vector<u8> data = w.Take();
    ShapeReader shapes(nullptr, data.data(), 0, static_cast<u32>(data.size()), 22, nullptr);
    ASSERT_TRUE(shapes.ReadStyles());
    EXPECT_EQ(shapes.FillSlots()[1]->gradient.count, 15u);
    EXPECT_EQ(shapes.FillSlots()[1]->gradient.colours[14], 0xFF00000Eu);
    EXPECT_EQ(shapes.FillSlots()[2]->gradient.count, 1u);
    EXPECT_EQ(shapes.FillBits(), 1u) << "the focal point was skipped";
  }
  {  // glyph coordinates are divided by 20; the walk ends at the data's end without an end record
    MovieWriter w;
    w.Bits(0, 1);
    // Flag 0x01 is a move of the pen; 200 / 20 = 10 and 400 / 20 = 20 are the position it must
    // reach.
    w.Bits(0x01, 5);
    w.Bits(10, 5);
    w.SignedBits(200, 10);
    w.SignedBits(400, 10);
    w.Bits(1, 1);  // a straight edge of (+400, 0)
    w.Bits(1, 1);
    // An edge stores its bit count less 2, so 9 stands for the 11 bits written below. 400 / 20 =
    // 20 then takes the pen from x = 10 to 30.
    w.Bits(9, 4);
    w.Bits(0, 1);
    w.Bits(0, 1);
    w.SignedBits(400, 11);
    w.Flush();
    std::vector<u8> data = w.Take();
    ShapeReader glyph(nullptr, data.data(), 0, static_cast<u32>(data.size()), 75, nullptr);
    ShapeEdge edge;
    EXPECT_EQ(glyph.ReadRecord(edge), 0x01u);
    EXPECT_EQ(glyph.Pen().x, 10);
    EXPECT_EQ(glyph.Pen().y, 20);
    EXPECT_EQ(glyph.ReadRecord(edge), 0u);
    EXPECT_EQ(edge.end.x, 30);
    EXPECT_EQ(glyph.ReadRecord(edge), ShapeReader::kEnd);
  }
}

TEST(WispMovie, MorphStylesAreReadBetweenTheirTwoStates) {
  // A solid fill from red to blue, a gradient whose matrix, ratio and colour move, and a
  // line from 20 to 60 twips wide; with the two-byte flags of code 84 the line has a miter
  // join and a solid fill of its own.
  auto write = [](u32 code) {
    // Start and end values alternate: two colours, two matrices, then a ratio and colour for each
    // state of the gradient entry, then two widths.
    MovieWriter w;
    w.U8(2);
    w.U8(0x00);
    w.Rgba(0xFF0000FFu, true);
    w.Rgba(0x80FF0000u, true);
    w.U8(0x10);
    Matrix from, to;
    from.tx = 100;
    to.tx = 300;
    to.a = 3 * kFixedOne;
    w.MatrixRecord(from);
    w.MatrixRecord(to);
    w.U8(0x41);  // spread bits 4, one entry
    w.U8(0);
    w.Rgba(0xFF000000u, true);
    w.U8(200);
    w.Rgba(0xFF0000C8u, true);
    w.U8(1);
    w.U16(20);
    w.U16(60);
    // Code 84 puts flags, a miter limit and a fill where code 46 has just the two line colours.
    // The fill is the same green in both states, so the line colour does not depend on the ratio.
    if (code == 84) {
      w.U8(0x28);  // miter join, has fill
      w.U8(0);
      w.U16(100);
      w.U8(0x00);
      w.Rgba(0xFF00FF00u, true);
      w.Rgba(0xFF00FF00u, true);
    } else {
      w.Rgba(0xFF000000u, true);
      w.Rgba(0xFFFFFFFFu, true);
    }
    w.U8(0x11);
    return w.Take();
  };
  // The ratio runs from 0 to 0x10000. At 0x4000, a quarter of the way, the width is 20 + 40 / 4 =
  // 30 and tx is 100 + 200 / 4 = 150. At 0x8000 the alpha between 255 and 128 is 191.5, rounded to
  // 0xC0. 0x20000 is beyond the end and gives the end state.
  struct Case {
    u32 code;
    u32 ratio;
    u32 fill, gradientColour, lineColour, width;
    s32 gradientTx, gradientA;
    u8 gradientRatio;
    u16 miter;
  } const kCases[] = {
      {46, 0, 0xFF0000FFu, 0xFF000000u, 0xFF000000u, 20, 100, kFixedOne, 0, 0},
      {46, 0x10000, 0x80FF0000u, 0xFF0000C8u, 0xFFFFFFFFu, 60, 300, 3 * kFixedOne, 200, 0},
      {46, 0x8000, 0xC0800080u, 0xFF000064u, 0xFF808080u, 40, 200, 2 * kFixedOne, 100, 0},
      {84, 0x4000, 0xDF4000BFu, 0xFF000032u, 0xFF00FF00u, 30, 150, kFixedOne + kFixedOne / 2, 50, 256},
      {84, 0x20000, 0x80FF0000u, 0xFF0000C8u, 0xFF00FF00u, 60, 300, 3 * kFixedOne, 200, 256},
  };
  for (const Case& c : kCases) {
    const std::vector<u8> data = write(c.code);
    ShapeReader morph(nullptr, data.data(), 0, static_cast<u32>(data.size()), c.code, nullptr);
    // The ratio has to be set before the styles are read, since the two states are blended during
    // reading and only the result is stored.
    morph.SetMorphRatio(c.ratio);
    ASSERT_TRUE(morph.ReadMorphStyles()) << c.code << " " << c.ratio;
    ASSERT_EQ(morph.FillCount(), 2u);
    EXPECT_EQ(morph.FillSlots()[1]->colour, c.fill) << c.ratio;
    const GradientFillRecord& gradient = morph.FillSlots()[2]->gradient;
    EXPECT_EQ(gradient.count, 1u);
    EXPECT_EQ(gradient.spread, 4u);
    EXPECT_EQ(gradient.colours[0], c.gradientColour) << c.ratio;
    EXPECT_EQ(gradient.ratios[0], c.gradientRatio) << c.ratio;
    EXPECT_EQ(gradient.matrix.tx, c.gradientTx) << c.ratio;
    EXPECT_EQ(gradient.matrix.a, c.gradientA) << c.ratio;
    ASSERT_EQ(morph.LineCount(), 1u);
    EXPECT_EQ(morph.LineSlots()[1].style->width, c.width) << c.ratio;
    EXPECT_EQ(morph.LineSlots()[1].style->colour, c.lineColour) << c.ratio;
    EXPECT_EQ(morph.LineSlots()[1].miterLimit, c.miter);
    EXPECT_EQ(morph.FillBits(), 1u);
    EXPECT_EQ(morph.LineBits(), 1u);
  }
  // Cut short anywhere, the styles fail without reading past the data.
  const std::vector<u8> data = write(84);
  // The longest prefix tried lacks just the final byte with the index bits, so that byte is
  // required too.
  for (u32 n = 0; n < data.size(); ++n) {
    ShapeReader morph(nullptr, data.data(), 0, n, 84, nullptr);
    EXPECT_FALSE(morph.ReadMorphStyles()) << n;
  }
}

TEST(WispMovie, WrapperMoviesShowTheHostImageOnOneFrame) {
  const std::vector<u8> image = BuildImageMovie("logo", 64, 32, "provider", "set");
  const std::vector<u8> texture = BuildTextureMovie("sky", 16, 16);
  for (const std::vector<u8>* movie : {&image, &texture}) {
    MovieClip clip;
    ASSERT_TRUE(clip.LoadFromMemory(movie->data(), static_cast<u32>(movie->size()), 0));
    EXPECT_EQ(clip.FrameCount(), 1);
    EXPECT_EQ(clip.FrameRate(), 0x0C0000u);
    EXPECT_EQ(clip.RunFrame(), 0);
    ASSERT_NE(clip.FindCharacter(1), nullptr);
    EXPECT_EQ(clip.FindCharacter(1)->kind, Character::kBitmap);
    const Character* shape = clip.FindCharacter(2);
    ASSERT_NE(shape, nullptr);
    // The clip is passed so that bitmap ids in the fills can be looked up in its dictionary;
    // RunFrame above has filled it.
    ShapeReader shapes(&clip, shape->data, 0, shape->length, 2, nullptr);
    ASSERT_TRUE(shapes.ReadStyles());
    // Bits 0xF0 hold the fill type. Slot 1 names an id that is not in the dictionary and ends up
    // with type 0, while the usable bitmap fill is slot 2.
    EXPECT_EQ(shapes.FillSlots()[2]->flags & 0xF0, 0x10) << "bitmap 1 is a bitmap fill";
    EXPECT_EQ(shapes.FillSlots()[1]->flags & 0xF0, 0) << "bitmap 0xFFFF is not defined";
    ShapeEdge edge;
    u32 edges = 0;
    // Edges return 0 and style changes return their flags, so the sum counts edges alone. The edge
    // variable still holds the last one after the loop, which must end at the frame's right side.
    for (u32 flags; (flags = shapes.ReadRecord(edge)) != ShapeReader::kEnd;) edges += flags == 0;
    EXPECT_EQ(edges, 4u);
    EXPECT_EQ(edge.end.x, static_cast<s32>(clip.FrameRect().xmax));
    // The two definitions go to the dictionary and do not appear here; what remains is placing the
    // shape (26) and showing the frame (1), in that order.
    ASSERT_EQ(clip.ControlTags().size(), 2u);
    EXPECT_EQ(clip.ControlTags()[0].code, 26);
    EXPECT_EQ(clip.ControlTags()[1].code, 1);
  }
}

}  // namespace
}  // namespace Wisp
