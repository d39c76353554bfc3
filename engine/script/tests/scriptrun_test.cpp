/*
 * Runs a script from files on disk: it writes a model and a track to a temporary folder, loads
 * them by the keys in their file names, and checks the text report after each of two frames.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/preloader/preloader.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/script/testsupport/scriptrun.h"
#include "engine/script/tests/runnerfixture.h"

namespace scripttest {
namespace {

TEST(ScriptRun, LoadsAModelFromKeyNamedFilesAndReportsAfterEachFrame) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qex_scriptrun_test";
  // Leftovers of an interrupted run could change the file count checked below.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto write = [&](const char* name, const std::vector<u8>& bytes) {
    // The stream is a temporary, so the file is closed when this statement ends, before AddFolder
    // reads it.
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
  };
  ScriptModelSpec model;
  model.globals = ScriptVarBlockSpec::Ints({{"a", 0x11223344}});
  model.initialTracks = {0, 0x0B000001};
  model.references = {{0x0B000001, 0, -1}};
  ScriptTrackSpec track;
  track.nodes = {TestId(kMarkNode), TestId(kYieldNode), TestId(kMarkNode)};
  write("0A000001.mdl", ScriptFileWriter::WriteModel(model));
  write("0x0B000001", ScriptFileWriter::WriteTrack(track));
  write("notes.txt", {1, 2});

  ScriptRun run;
  ASSERT_TRUE(RegisterTestEvaluators());
  // Both key spellings count, with an extension or with a 0x prefix; notes.txt does not.
  EXPECT_EQ(run.AddFolder(folder.string()), 2);
  EXPECT_EQ(run.AddFolder((folder / "missing").string()), -1);
  EXPECT_FALSE(run.Start(0x0A000002));
  ASSERT_TRUE(run.Start(0x0A000001));
  run.RunFrame(0.02f);
  const std::string report = run.Report();
  // Globals are printed byte by byte in memory order, so 0x11223344 reads 44332211.
  EXPECT_NE(report.find("globals: 44332211\n"), std::string::npos) << report;
  EXPECT_NE(report.find("slot 0: track - resume - timer 0 running -\n"), std::string::npos) << report;
  // The yield is node 1, so the track resumes at node 2. The second frame runs that last mark and
  // returns to 0.
  EXPECT_NE(report.find("slot 1: track 0B000001 resume 2 timer 0 running 0B000001\n"), std::string::npos) << report;
  run.RunFrame(0.02f);
  EXPECT_EQ(Visits().size(), 2u);
  EXPECT_NE(run.Report().find("slot 1: track 0B000001 resume 0 "), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scripttest
