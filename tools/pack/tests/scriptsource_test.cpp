// The pack tool's script step: a text source becomes a model and its tracks, which the
// script loaders read back.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "engine/script/scriptkeywords.h"
#include "tools/pack/scriptsource.h"

namespace {

TEST(ScriptSource, CompilesAModelAndItsTracks) {
  const std::string source =
      "# comment\n"
      "global int Frames 3\n"
      "global float Scale 1.5\n"
      "track 0x0B000011 Main\n"
      "  label loop\n"
      "  string \"a # b\"\n"
      "  keyword wait\n"
      "  jump jump loop   # back\n"
      "track 0x0B000012 Other\n"
      "  function 7150\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_u.scs", 0x0B000010, files, &error)) << error;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "0x0B000010_u_Main.trk");
  EXPECT_EQ(files[0].key, 0x0B000011u);
  EXPECT_EQ(files[2].name, "0x0B000010_u.mdl");
  EXPECT_EQ(files[2].key, 0x0B000010u);
  // The model: two references of kind -1 after the payload.
  const std::vector<u8>& model = files[2].data;
  u32 refBytes;
  std::memcpy(&refBytes, &model[8], 4);
  EXPECT_EQ(refBytes, 24u);
  // The track: header, head with the name "Main", 8 bytes, an empty block, then the node
  // count and the words: string (4 words), wait (1), jump (2) back to word 0.
  const std::vector<u8>& track = files[0].data;
  auto word = [&](size_t at) {
    u32 v;
    std::memcpy(&v, &track[at], 4);
    return v;
  };
  EXPECT_EQ(word(32), 0xC0DEC0DEu);
  EXPECT_EQ(word(72), 7u);
  EXPECT_EQ(word(76), 0x170000u);
  EXPECT_EQ(word(76 + 16), ScriptKeyword::Id(ScriptKeyword::NumberOf("wait")));
  EXPECT_EQ(word(76 + 20), ScriptKeyword::Id(ScriptKeyword::kJump));
  EXPECT_EQ(static_cast<s32>(word(76 + 24)), -6);
}

TEST(ScriptSource, ErrorsNameTheLine) {
  std::vector<pack::PackFile> files;
  std::string error;
  EXPECT_FALSE(pack::CompileScriptSource("global int A 1\n  keyword wait\n", "u.scs", 1, files, &error));
  EXPECT_NE(error.find("u.scs:2"), std::string::npos) << error;
  EXPECT_FALSE(pack::CompileScriptSource("track 0x5 T\n keyword nosuch\n", "u.scs", 1, files, &error));
  EXPECT_NE(error.find("nosuch"), std::string::npos) << error;
  EXPECT_FALSE(pack::CompileScriptSource("track 0x5 T\n jump jump missing\n", "u.scs", 1, files, &error));
}

}  // namespace

#include "engine/script/scrmodifier.h"
#include "engine/script/testsupport/scriptrun.h"

namespace {

TEST(ScriptSource, AnInstanceStatementWritesTheScriptTypesDataFileOfTheModel) {
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource("instance 0x0B000022\ntrack 0x0B000021 T\n  keyword wait\n",
                                        "0x0B000020_t.scs", 0x0B000020, files, &error))
      << error;
  ASSERT_EQ(files.size(), 3u);
  const pack::PackFile& instance = files[2];
  EXPECT_EQ(instance.name, "0x0B000020_t.scr");
  EXPECT_EQ(instance.key, 0x0B000022u);
  auto word = [&](size_t at) {
    u32 v;
    std::memcpy(&v, &instance.data[at], 4);
    return v;
  };
  EXPECT_EQ(word(32), 0xC0DEC0DEu);
  EXPECT_EQ(word(38), 0x5u);  // apply and render requested
  EXPECT_EQ(word(50), 0x0B000020u);  // the model
  EXPECT_FALSE(pack::CompileScriptSource("instance\n", "u.scs", 1, files, &error));
  EXPECT_NE(error.find("instance takes a key"), std::string::npos) << error;
}

TEST(ScriptSource, ACompiledModelLoadsBuildsAndRestarts) {
  const std::string source =
      "global int Frames 3\n"
      "track 0x0B000011 Main\n"
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_u.scs", 0x0B000010, files, &error)) << error;
  ScriptRun run;
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  EXPECT_NE(run.Instance()->requestedTracks[0], nullptr);
  EXPECT_EQ(run.Report().substr(0, 18), "globals: 03000000\n");
}

}  // namespace
