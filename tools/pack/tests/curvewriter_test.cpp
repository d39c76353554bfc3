/*
 * Compiles a curve description, checks the file's name, key and tag, and loads the payload with
 * the engine's own Curve::Load to evaluate it. The rejected sources then check that each message
 * names its line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/math/curve.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "tools/pack/curvewriter.h"

namespace {

TEST(CurveSource, ACurveDescriptionLoadsAsTheEngineReadsCurves) {
  const std::string source =
      "curve\n"
      "range 0 -100 0.5 0   # half a second, -100 to 0 dB\n"
      "key 0 1\n"
      "key 1 0 1\n";
  ASSERT_TRUE(pack::IsCurveSource(source));
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileCurveSource(source, "0x00530001_fade.wtx", 0x00530001, out, &error)) << error;
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("0x00530001_fade.crv", out[0].name);
  EXPECT_EQ(0x00530001u, out[0].key);
  u32 tag = 0;
  std::memcpy(&tag, out[0].data.data() + 20, 4);
  EXPECT_EQ(ResourceTag("CRV_"), tag);
  MemoryStream stream(out[0].data.data(), static_cast<u32>(out[0].data.size()));
  StreamReader reader(&stream, false);
  // The curve's data begins after the 32-byte data-file header, so the reader must be moved there
  // before Load.
  stream.Seek(32);
  mth::Curve* curve = mth::Curve::Load(reader);
  ASSERT_NE(nullptr, curve);
  EXPECT_EQ(0.5f, curve->maxX);
  EXPECT_EQ(-100.0f, curve->minY);
  ASSERT_EQ(2u, curve->keyCount);
  EXPECT_EQ(mth::Curve::kLinear, curve->keys[0].mode);
  // Time 0.25 is halfway through the range 0 to 0.5. The keys fall from 1 to 0, so the value there
  // is 0.5, which maps to -100 + 0.5 * 100 = -50.
  EXPECT_FLOAT_EQ(-50.0f, curve->Evaluate(0.25f)) << "linear from 0 dB down to -100 dB";
  // The loaded curve belongs to the caller and is released through Destroy.
  mth::Curve::Destroy(curve);

  // Errors name the line.
  const struct {
    // The missing key in the last row is noticed only at the end of the text, so the message names
    // the last line.
    const char* source;
    const char* error;
  } wrong[] = {
      {"curve\nkey 0.5 1\nkey 0.5 0\n", "x.wtx:3: a key's time is not after the time of the key before"},
      {"curve\nrange 0 0 1\nkey 0 0\n", "x.wtx:2: unknown or malformed statement for a curve: range"},
      {"curve\nrange 0 0 1 1\n", "x.wtx:2: a curve has at least one key"},
  };
  for (const auto& c : wrong) {
    EXPECT_FALSE(pack::CompileCurveSource(c.source, "x.wtx", 1, out, &error)) << c.source;
    EXPECT_EQ(c.error, error);
  }
}

}  // namespace
