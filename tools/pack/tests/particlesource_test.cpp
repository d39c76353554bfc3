// The pack tool's particle descriptions: a model and an object compile to the files the
// struct writers make; errors name the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pack/particlesource.h"

namespace {

TEST(ParticleSource, DescriptionsGiveTheWritersFiles) {
  const std::string model =
      "particlemodel   # sparks\n"
      "rate 1000\n"
      "speed 0.5 1.5\n"
      "record 1 2\n"
      "material 0x00400002\n"
      "bounds -2 -2 -2 2 2 2\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::IsParticleSource(model));
  ASSERT_TRUE(pack::CompileParticleSource(model, "sparks.wtx", 0x00310001, out, &error)) << error;
  pack::ParticleModelDescription m;
  m.rate = 1000.0f;
  m.speedMin = 0.5f;
  m.speedMax = 1.5f;
  m.records = {{1.0f, 2.0f}};
  m.multiMaterial = 0x00400002;
  m.boundsMin = {-2, -2, -2};
  m.boundsMax = {2, 2, 2};
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "sparks.pam");
  EXPECT_EQ(out[0].key, 0x00310001u);
  EXPECT_EQ(out[0].data, pack::WriteParticleModelFile(m));

  const std::string object =
      "particle\n"
      "version 52\n"
      "bigendian\n"
      "draworder 5\n"
      "subeffect 0x00310001 7 0x7 4\n"
      "empty\n";
  ASSERT_TRUE(pack::CompileParticleSource(object, "effect.wtx", 0x00310002, out, &error)) << error;
  pack::ParticleEffectDescription p;
  p.version = 52;
  p.big = true;
  p.drawOrder = 5;
  p.subEffects.resize(2);
  p.subEffects[0].modelKey = 0x00310001;
  p.subEffects[0].id = 7;
  p.subEffects[0].initialFlags = 0x7;
  p.subEffects[0].version = 4;
  p.subEffects[1].present = false;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].name, "effect.par");
  EXPECT_EQ(out[1].data, pack::WriteParticleEffectFile(p));
}

TEST(ParticleSource, ErrorsNameTheLine) {
  std::vector<pack::PackFile> out;
  std::string error;
  EXPECT_FALSE(pack::CompileParticleSource("particlemodel\nrate 10\nspeed fast\n", "m.wtx", 1, out, &error));
  EXPECT_EQ(error, "m.wtx:3: unknown or malformed statement for a particle model: speed");
  EXPECT_FALSE(pack::CompileParticleSource("particle\n\nversion 45\n", "o.wtx", 1, out, &error));
  EXPECT_NE(error.find("o.wtx:3: particle objects are written at versions 50 to 53"), std::string::npos) << error;
  EXPECT_TRUE(out.empty());
}

}  // namespace
