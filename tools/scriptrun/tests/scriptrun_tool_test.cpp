// Runs the scriptrun program on a small script written into a temporary folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"

namespace {

// The program's exit code (-1 when it did not exit) and its standard output.
int RunProgram(const std::string& arguments, std::string* output) {
  const std::string command = std::string(QEX_SCRIPTRUN_PROGRAM) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ScriptRunTool, RunsAModelForEveryFrameOfItsArguments) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qex_scriptrun_tool_test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto write = [&](const char* name, const std::vector<u8>& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
  };
  // The track adds 3 to the global "a" and yields: one step per frame.
  ScriptModelSpec model;
  model.globals = ScriptVarBlockSpec::Ints({{"a", 1}});
  model.initialTracks = {0x0B000001};
  model.references = {{0x0B000001, 0, -1}};
  ScriptAssembler a;
  a.Label("top").Keyword("globalvar", {0, 4}).Keyword("globalvar", {0, 4}).Int(3).Keyword("intplus");
  a.Keyword("affect4").Float(0.0f).Keyword("wait").Jump("jump", "top");
  ASSERT_TRUE(a.Ok()) << a.Error();
  ScriptTrackSpec track;
  track.nodes = a.Words();
  write("0A000001", ScriptFileWriter::WriteModel(model));
  write("0B000001", ScriptFileWriter::WriteTrack(track));

  std::string out;
  ASSERT_EQ(0, RunProgram(folder.string() + " 0A000001 0.02 2@0.016", &out)) << out;
  EXPECT_NE(out.find("start\nglobals: 01000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("frame 1 (0.02 s)\nglobals: 04000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("frame 3 (0.016 s)\nglobals: 0A000000\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("frame 4"), std::string::npos) << out;

  // A frame argument that is not one, and a model that does not load.
  out.clear();
  EXPECT_EQ(2, RunProgram(folder.string() + " 0A000001 x@0.1", &out)) << out;
  out.clear();
  EXPECT_EQ(1, RunProgram(folder.string() + " 0A000002 1", &out)) << out;
  std::filesystem::remove_all(folder);
}

}  // namespace
