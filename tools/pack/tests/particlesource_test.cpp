// The pack tool's particle descriptions: a model and an object compile to the files the
// struct writers make; errors name the line.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "tools/pack/particlesource.h"

namespace {

// A written model file read as the renderer reads it (its header, then the model).
bool ReadBack(pack::PackFile& file, RX3_ParticleGenerator& model) {
  NullPreloader loader;
  loa::SetInterface(&loader);
  MemoryStream stream(file.data.data(), static_cast<u32>(file.data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  const bool read = header.Read(reader) > 0 && ReadParticleAnimationModel(model, reader, header);
  loa::SetInterface(nullptr);
  return read;
}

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

// A trail model emitting from a cylinder reads back with its shape, its render family and its
// trail: the cylinder's block is as long as the reader takes it.
TEST(ParticleSource, ATrailModelFromACylinderReadsBack) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileParticleSource("particlemodel\nrecord 1 2\ncylinder 0.5 1\nrenderfamily 1\ntrail 8 0.05\n"
                                          "modifier 7 1.5 1.5 1.5\nmodifier 5 -0.5 0.5\n",
                                          "trails.wtx", 0x00310003, out, &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  RX3_ParticleGenerator model;
  ASSERT_TRUE(ReadBack(out[0], model));
  EXPECT_EQ(model.shapeKind, RX3_ParticleGenerator::kCylinder);
  EXPECT_FLOAT_EQ(model.outerShape.min.x, 0.5f);
  EXPECT_FLOAT_EQ(model.outerShape.min.y, 1.0f);
  EXPECT_EQ(model.renderFamily, 1u);
  EXPECT_EQ(model.trailNumOlds, 8u);
  EXPECT_FLOAT_EQ(model.trailOldTimer, 0.05f);
  EXPECT_EQ(model.phaseCount, 1u) << "the records after the shape's block are in place";
  // The two modifiers in the first two slots, switched on by their flag bits.
  EXPECT_EQ(model.parFlags & 0xFF000000u, 0x03000000u);
  EXPECT_EQ(model.blocks[0].kind, 7u);
  EXPECT_EQ(model.blocks[0].words[2], std::bit_cast<u32>(1.5f));
  EXPECT_EQ(model.blocks[1].kind, 5u);
  EXPECT_EQ(model.blocks[1].words[0], std::bit_cast<u32>(-0.5f));
  EXPECT_EQ(model.blocks[2].kind, 0u);

  EXPECT_FALSE(pack::CompileParticleSource("particlemodel\ntrail 1 0.1\n", "m.wtx", 1, out, &error));
  EXPECT_EQ(error, "m.wtx:2: a trail keeps 2 to 255 positions");
}

// A spinning model on a texture sheet reads back with its spin range, its frame rate, its sheet
// (on, frames, loop mode, orientation) and both phases after the sheet's words.
TEST(ParticleSource, ASpinningSheetModelReadsBack) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileParticleSource("particlemodel\nrecord 0.5 1\nrecord 0.5 1\nrenderfamily 4\nspin 2 4\n"
                                          "framerate 240\nframes 4 2 1 3\n",
                                          "spinner.wtx", 0x00310004, out, &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  RX3_ParticleGenerator model;
  ASSERT_TRUE(ReadBack(out[0], model));
  EXPECT_EQ(model.renderFamily, 4u);
  EXPECT_FLOAT_EQ(model.angleMin, 2.0f);
  EXPECT_FLOAT_EQ(model.angleMax, 4.0f);
  EXPECT_FLOAT_EQ(model.angle2[1], 0.0f) << "only the first axis spins";
  EXPECT_FLOAT_EQ(model.value104, 240.0f);
  EXPECT_EQ(model.words102[0], 1u);
  EXPECT_EQ(model.words102[1], 0u) << "every particle starts at frame 0";
  EXPECT_EQ(model.shorts105[0], 4u);
  EXPECT_EQ(model.shorts105[1], 2u);
  EXPECT_EQ(model.bytes103[1], 1u);
  EXPECT_EQ(model.bytes103[0], 3u);
  ASSERT_EQ(model.phaseCount, 2u);
  EXPECT_FLOAT_EQ(model.phases[1].lifeMax, 1.0f);
  EXPECT_EQ(model.parFlags & 0x2000u, 0u) << "not sorted unless asked";

  for (const char* bad : {"frames 0 4 0", "frames 4 4 3", "frames 4 4 0 6"}) {
    EXPECT_FALSE(pack::CompileParticleSource(std::string("particlemodel\n") + bad + "\n", "m.wtx", 1, out, &error));
    EXPECT_EQ(error, "m.wtx:2: a texture sheet has 1 to 65535 frames a side, loop mode 0 to 2 and orientation 0 to 5")
        << bad;
  }
}

// A mesh model names its visuals after the multi-material, a count byte and their keys, and
// asks for the depth sort by its flag; the records after the list stay in place.
TEST(ParticleSource, ASortedMeshModelListsItsVisuals) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileParticleSource("particlemodel\nrenderfamily 2\nmesh 0x00400001\nmesh 0x00400005\n"
                                          "depthsort\ndirection 6\nrecord 0.1 0.2\nmodifier 7 1 1 1\n",
                                          "meshes.wtx", 0x00310005, out, &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  RX3_ParticleGenerator model;
  ASSERT_TRUE(ReadBack(out[0], model));
  EXPECT_EQ(model.renderFamily, 2u);
  EXPECT_EQ(model.visualCount, 2u);
  EXPECT_EQ(model.directionMode, 6u);
  EXPECT_EQ(model.parFlags & 0xFF002000u, 0x01002000u);
  EXPECT_EQ(model.blocks[0].kind, 7u);
  ASSERT_EQ(model.phaseCount, 1u);
  EXPECT_FLOAT_EQ(model.phases[0].lifeMax, 0.2f);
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
