// The pack tool's script step: a text source becomes a model and its tracks, which the
// script loaders read back.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "engine/script/scriptkeywords.h"
#include "tools/pack/scriptsource.h"

namespace {

// Covers the path from text to files with no loader involved: tracks come out in source order and
// the model last, so files[0] is Main, files[1] is Other and files[2] is the model. The checks
// read raw bytes at fixed offsets, so a change to the written layout has to be carried into these
// numbers too.
TEST(ScriptSource, CompilesAModelAndItsTracks) {
  // The first # starts a comment line and the last one ends the jump statement, while the #
  // between the quotes belongs to the string. The numbers below depend on this text: another
  // statement in Main moves each word after it and changes the node count.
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
  // A track's file name is the source's stem, an underscore and the track's name. Its key comes
  // from the track statement, not from the file name.
  EXPECT_EQ(files[0].name, "0x0B000010_u_Main.trk");
  EXPECT_EQ(files[0].key, 0x0B000011u);
  EXPECT_EQ(files[2].name, "0x0B000010_u.mdl");
  // The model takes the key passed to the compiler, which nothing in the source text repeats.
  EXPECT_EQ(files[2].key, 0x0B000010u);
  // The model: two references of kind -1 after the payload.
  const std::vector<u8>& model = files[2].data;
  // The size of the reference block is stored at byte 8. Two tracks give two references in 24
  // bytes, so 12 bytes each; a third track in the source would make it 36.
  u32 refBytes;
  std::memcpy(&refBytes, &model[8], 4);
  EXPECT_EQ(refBytes, 24u);
  // The track: header, head with the name "Main", 8 bytes, an empty block, then the node
  // count and the words: string (4 words), wait (1), jump (2) back to word 0.
  const std::vector<u8>& track = files[0].data;
  // Copies the four bytes out instead of casting the pointer, so any byte offset will do and no
  // aliasing rule is broken. The caller must keep at + 4 within the data, as nothing checks it
  // here.
  auto word = [&](size_t at) {
    u32 v;
    std::memcpy(&v, &track[at], 4);
    return v;
  };
  EXPECT_EQ(word(32), 0xC0DEC0DEu);
  // Counts words, not statements: 4 for the string, 1 for wait and 2 for the jump make 7. The
  // label adds none, it only marks a position.
  EXPECT_EQ(word(72), 7u);
  EXPECT_EQ(word(76), 0x170000u);
  // The words start at byte 76 and the string fills words 0 to 3, so wait is word 4, at 76 + 4 *
  // 4. The expected id is looked up by name, which keeps the test independent of the keyword's
  // number.
  EXPECT_EQ(word(76 + 16), ScriptKeyword::Id(ScriptKeyword::NumberOf("wait")));
  EXPECT_EQ(word(76 + 20), ScriptKeyword::Id(ScriptKeyword::kJump));
  // The distance is counted in words from the operand itself: the jump is word 5, its operand word
  // 6 and the label word 0, so 0 - 6 = -6. It is negative for a jump back, hence the signed cast.
  EXPECT_EQ(static_cast<s32>(word(76 + 24)), -6);
}

// Each source has one mistake, and the message must hold the name passed in with the line number,
// or the word at fault.
TEST(ScriptSource, ErrorsNameTheLine) {
  std::vector<pack::PackFile> files;
  std::string error;
  EXPECT_FALSE(pack::CompileScriptSource("global int A 1\n  keyword wait\n", "u.scs", 1, files, &error));
  EXPECT_NE(error.find("u.scs:2"), std::string::npos) << error;
  EXPECT_FALSE(pack::CompileScriptSource("track 0x5 T\n keyword nosuch\n", "u.scs", 1, files, &error));
  EXPECT_NE(error.find("nosuch"), std::string::npos) << error;
  // A keyword by number: the second number of a shared name is that number's node; a number
  // no keyword has is an error on its line.
  ASSERT_TRUE(pack::CompileScriptSource("track 0x5 T\n keyword 3173\n keyword 3261\n", "u.scs", 1, files, &error))
      << error;
  EXPECT_FALSE(pack::CompileScriptSource("track 0x5 T\n\n keyword 2000\n", "u.scs", 1, files, &error));
  EXPECT_NE(error.find("u.scs:3: no keyword numbered 2000"), std::string::npos) << error;
  // The four switches fail for different reasons: no operands at all, a case value without its
  // label, a case value that is no number, and a label the track never defines. The third source
  // does define label a, so the value x is its only mistake.
  for (const char* bad : {"track 0x5 T\n switch\n", "track 0x5 T\n switch - 1\n", "track 0x5 T\n switch - x a\n label a\n",
                          "track 0x5 T\n switch - 1 nowhere\n"}) {
    EXPECT_FALSE(pack::CompileScriptSource(bad, "u.scs", 1, files, &error)) << bad;
    EXPECT_NE(error.find("u.scs:"), std::string::npos) << error;
  }
  EXPECT_FALSE(pack::CompileScriptSource("track 0x5 T\n jump jump missing\n", "u.scs", 1, files, &error));
}

}  // namespace

#include "engine/script/scrmodifier.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/testsupport/scriptrun.h"
#include "engine/script/lib/instance/scrinstance.h"
#include "engine/script/scriptregistry.h"
#include "engine/base/math/curve.h"
#include "tools/pack/curvewriter.h"

namespace {

// The instance statement adds a third kind of output beside the track and the model. Its file is
// last in the list, the place the model has in a source without this statement.
TEST(ScriptSource, AnInstanceStatementWritesTheScriptTypesDataFileOfTheModel) {
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource("instance 0x0B000022\ntrack 0x0B000021 T\n  keyword wait\n",
                                        "0x0B000020_t.scs", 0x0B000020, files, &error))
      << error;
  ASSERT_EQ(files.size(), 3u);
  const pack::PackFile& instance = files[2];
  // The name is again the source's stem, now with the .scr extension, while the key is the one
  // given in the statement. The two differ here (0x0B000020 in the name, 0x0B000022 as key), so a
  // mix-up would show.
  EXPECT_EQ(instance.name, "0x0B000020_t.scr");
  EXPECT_EQ(instance.key, 0x0B000022u);
  // Copying is required here, since the offsets 38 and 50 read below are not multiples of four.
  auto word = [&](size_t at) {
    u32 v;
    std::memcpy(&v, &instance.data[at], 4);
    return v;
  };
  EXPECT_EQ(word(32), 0xC0DEC0DEu);
  EXPECT_EQ(word(38), 0x5u);  // apply and render requested
  // The instance points at its model by key, so this must be the key given to the compiler and not
  // the instance's own 0x0B000022.
  EXPECT_EQ(word(50), 0x0B000020u);  // the model
  EXPECT_FALSE(pack::CompileScriptSource("instance\n", "u.scs", 1, files, &error));
  EXPECT_NE(error.find("instance takes a key"), std::string::npos) << error;
}

// Goes through the loader instead of reading bytes: the compiled files are handed to a ScriptRun
// and the names are read from the model the instance ends up with.
TEST(ScriptSource, ANativeStatementNamesTheModelsLibraryAndClass) {
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource("native SampleNative qex::SampleNative\ntrack 0x0B000011 T\n  keyword wait\n",
                                        "0x0B000010_n.scs", 0x0B000010, files, &error))
      << error;
  ScriptRun run;
  // All files go in before Start, under the keys the compiler gave them, because starting the
  // model has to find its track by key.
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  const ScriptModel* model = run.Instance()->Model();
  ASSERT_NE(model, nullptr);
  EXPECT_STREQ(model->nativeLibrary, "SampleNative");
  EXPECT_STREQ(model->nativeClass, "qex::SampleNative");
  EXPECT_NE(run.Instance()->requestedTracks[0], nullptr);  // the tracks after the names still load
  // The first source lacks the class name. The second has both names, but a library name of 128
  // characters is too long, and it gets the same message. The list holds std::string because that
  // name is built at run time.
  for (const std::string& bad : {std::string("native OnlyOne\n"), "native " + std::string(128, 'x') + " C\n"}) {
    EXPECT_FALSE(pack::CompileScriptSource(bad, "u.scs", 1, files, &error)) << bad;
    EXPECT_NE(error.find("native takes a library name and a class name"), std::string::npos) << error;
  }
}

// The round trip of the smallest useful script: one global and one looping track, compiled, loaded
// by key and started.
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
  // The report prints a global's bytes in memory order, so the int 3 reads 03000000. The 18
  // characters are the 9 of the prefix, 8 digits and the newline, which also proves that the model
  // has no second global word.
  EXPECT_EQ(run.Report().substr(0, 18), "globals: 03000000\n");
}

// A global by name: the second one's offset, assigned by the track's first frame.
TEST(ScriptSource, AGlobalByNameIsItsOffsetInTheModelsGlobals) {
  // The script pushes the address of B, then the value 7, and affect4 stores the four bytes. A is
  // 4 bytes long, so B has to resolve to offset 4.
  const std::string source =
      "global int A 3\n"
      "global int B 0\n"
      "track 0x0B000011 Main\n"
      "  globalvar B\n"
      "  int 7\n"
      "  keyword affect4\n"
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_g.scs", 0x0B000010, files, &error)) << error;
  ScriptRun run;
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  // Start alone does not show the assignment; the track's statements up to the wait run in this
  // frame.
  run.RunFrame(0.02f);
  // A keeps 3 and B becomes 7. Had the name resolved to offset 0, the first word would read
  // 07000000 and the second would stay zero. The 26 characters are 9 for the prefix and two words
  // of 8 with a space between them.
  EXPECT_EQ(run.Report().substr(0, 26), "globals: 03000000 07000000") << run.Report();
}

// A global marked reset goes back to its initial value in the flagged reset, the others keep
// what the script gave them.
TEST(ScriptSource, AResetGlobalReturnsToItsValueInTheFlaggedReset) {
  // Both globals are changed before the function call, A from 3 to 7 and B from 4 to 8. The order
  // matters: with the call first, the assignments would come after the reset and A would end as 7.
  const std::string source =
      "global int A 3 reset\n"
      "global int B 4\n"
      "track 0x0B000011 Main\n"
      "  globalvar A\n"
      "  int 7\n"
      "  keyword affect4\n"
      "  globalvar B\n"
      "  int 8\n"
      "  keyword affect4\n"
      "  function 7138\n"  // SCR_ReinitByFlag on the running instance
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_r.scs", 0x0B000010, files, &error)) << error;
  ScriptRun run;
  u32 count = 0;
  // The script calls its function by number, so the records of the instance functions have to be
  // in the registry before the frame that reaches the call.
  const ScriptFunctionRecord* pairs = ScrInstancePairs(&count);
  for (u32 i = 0; i < count; ++i) ScriptRegistry::Register(pairs[i]);
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  run.RunFrame(0.02f);
  // A is back at 3 because it is marked reset; B shows 8, neither its initial 4 nor zero.
  EXPECT_EQ(run.Report().substr(0, 26), "globals: 03000000 08000000") << run.Report();
}

// Globals, locals and table variables may be arrays of up to three dimensions, each variable
// after the one before: a local's, a global's (by name) and a table variable's elements are
// reached by their indices; bad dimensions and a table variable outside a table are errors.
TEST(ScriptSource, VariablesMayBeArraysAndTablesHoldVariables) {
  // The value 7 goes into Cell[1][0] and from there into Grid[1][1], then the call of Bmp puts 5
  // into Count[1][0] and copies it to B. The hexadecimal operands hold the names as little-endian
  // characters (0x42, 0x6D, 0x70 for Bmp), so renaming Grid or Bmp means changing those numbers as
  // well.
  const std::string source =
      "global int A 3\n"
      "global int Grid[2][2] 0\n"
      "global int B 0\n"
      "table 0x0B000030\n"
      "var int Count[2][2] 0\n"
      "func Bmp\n"
      "  int 1\n"
      "  int 0\n"
      "  keyword fctvar_a2 0\n"
      "  int 5\n"
      "  keyword affect4\n"
      "  globalvar B\n"
      "  int 1\n"
      "  int 0\n"
      "  keyword fctvar_a2 0\n"
      "  keyword affect4\n"
      "track 0x0B000011 Main\n"
      "  local int Cell[2][2]\n"
      "  int 1\n"
      "  int 0\n"
      "  keyword localvar_a2 0\n"
      "  int 7\n"
      "  keyword affect4\n"
      "  int 1\n"
      "  int 1\n"
      "  keyword globalvar_a2EX 0 2 0x64697247 0\n"  // Grid[1][1] = Cell[1][0]
      "  int 1\n"
      "  int 0\n"
      "  keyword localvar_a2 0\n"
      "  keyword affect4\n"
      "  keyword vcall 0xFFFFFFFF 1 0x706D42\n"  // Bmp
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_v.scs", 0x0B000010, files, &error)) << error;
  ScriptRun run;
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  run.RunFrame(0.02f);
  // Six words: A, the four elements of Grid, then B. Grid[1][1] is the last element and so the
  // fifth word, 7; B follows the whole array and shows 5. With the array counted as a single int,
  // B would sit on top of Grid's second element. The length is 9 + 6 * 8 + 5 spaces = 62.
  EXPECT_EQ(run.Report().substr(0, 62), "globals: 03000000 00000000 00000000 00000000 07000000 05000000")
      << run.Report();
  // In order: a dimension of zero, text after the closing bracket, a fourth dimension, a word
  // other than reset after the value, a table variable with no table open, and a bracket that is
  // never closed.
  for (const char* bad : {"global int G[0] 0\n", "global int G[2]x 0\n", "global int G[1][2][3][4] 0\n",
                          "global int G 0 kept\n",
                          "var int V 0\n", "table 0x0B000030\nvar int V[2 0\n"}) {
    // Adds the source text to a failure in this pass, as the expectation below does not print it.
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pack::CompileScriptSource(bad, "0x0B000010_v.scs", 0x0B000010, files, &error));
  }
}

// A curve global holds the key of a curve file, which the model's load turns into that curve;
// a key that is no number is an error on its line.
TEST(ScriptSource, ACurveGlobalIsTheCurveOfItsKey) {
  // The int in front moves the curve to offset 4, so the test also shows that a curve global takes
  // its place after the variables before it.
  const std::string source =
      "global int A 3\n"
      "global curve Fade 0x00530001\n"
      "track 0x0B000011 Main\n"
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_c.scs", 0x0B000010, files, &error)) << error;
  pack::CurveDesc curve;
  curve.maxX = 0.25f;
  curve.minY = -100.0f;
  curve.maxY = 0.0f;
  curve.keys = {{0.0f, 1.0f}, {1.0f, 0.0f}};
  ScriptRun run;
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  // The compiler writes only the key into the model and makes no curve file, so the test supplies
  // one under that same key. It must be there before Start, because the key is turned into the
  // curve while the model loads.
  run.AddFile(0x00530001, pack::WriteCurveFile(curve));
  ASSERT_TRUE(run.Start(0x0B000010));
  run.RunFrame(0.02f);
  u32 word = 0;
  // Skips the four bytes of A. A curve global stays one 32-bit word even where pointers are wider,
  // so the word is a reference that FromRef32 turns into a pointer.
  std::memcpy(&word, run.Instance()->globalCurrent + 4, 4);
  const auto* loaded = static_cast<const mth::Curve*>(Keel::FromRef32(word));
  ASSERT_NE(nullptr, loaded) << run.Report();
  // Exact comparison is fine for these values: 0.25 and -100 have exact float forms, so writing
  // and reading them loses nothing.
  EXPECT_EQ(0.25f, loaded->maxX);
  EXPECT_EQ(-100.0f, loaded->minY);
  EXPECT_EQ(2u, loaded->keyCount);
  EXPECT_FALSE(pack::CompileScriptSource("global curve Fade fade\n", "0x0B000010_c.scs", 0x0B000010, files, &error));
  EXPECT_NE(std::string::npos, error.find("0x0B000010_c.scs:1: ")) << error;
}

}  // namespace

#include "engine/world/modifier.h"
#include "engine/script/lib/control/scrcontrol.h"
#include "engine/script/scriptmodel.h"

namespace {

// A function table, locals by name and a signal bound by name: the track registers the
// table's function as a callback of its own instance, and a call of the callback copies the
// stock's second word into the global through the function's locals.
TEST(ScriptSource, ATrackRegistersATableFunctionAsACallbackThatReadsItsStock) {
  // Second is declared at offset 4 and so overlays the stock's second word instead of taking new
  // space. Got is the only global, which is why the raw globalvar keyword can address it at offset
  // 0.
  const std::string source =
      "global int Got 0\n"
      "table 0x0B000030\n"
      "func OnEvent\n"
      "  local stock Event\n"
      "  local int Second 4   # a view into the stock\n"
      "  keyword popproc 140 0\n"
      "  keyword globalvar 0 4\n"
      "  localvar Second\n"
      "  keyword affect4\n"
      "  int 0\n"
      "  keyword returnpp 4\n"
      "track 0x0B000011 Main\n"
      "  int 0x1CFFFF\n"
      "  csignal OnEvent\n"
      "  function 7112        # SCR_CBAdd\n"
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_c.scs", 0x0B000010, files, &error)) << error;
  ASSERT_EQ(files.size(), 3u);
  // The table's file is the stem with a running number from 0 and the .fct extension. It stands
  // between the track and the model, and its key is the one in the table statement.
  EXPECT_EQ(files[1].name, "0x0B000010_c_0.fct");
  EXPECT_EQ(files[1].key, 0x0B000030u);
  ScriptRun run;
  u32 count = 0;
  // Function 7112 is reached by number from the track, so the control functions are registered
  // before the run starts.
  const ScriptFunctionRecord* pairs = ScrControlPairs(&count);
  for (u32 i = 0; i < count; ++i) ScriptRegistry::Register(pairs[i]);
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  // The frame's length does not matter, only that the track runs as far as its wait and registers
  // the callback on the way.
  run.RunFrame(0.0f);
  const ModifierCallback* callback = run.Instance()->Callbacks();
  ASSERT_NE(callback, nullptr);
  EXPECT_EQ(callback->event, 0x1CFFFFu);
  // A null next shows that the track registered exactly one callback; reaching the call again
  // through the loop would add another.
  EXPECT_EQ(callback->next, nullptr);
  // The source gives csignal nothing but a name. The loaded signal must carry the key of the table
  // that holds the function and the instance to run it on, here the one that registered it.
  const auto* signal = static_cast<const ScriptSignal*>(callback->buffers[1]);
  EXPECT_EQ(signal->tableKey, 0x0B000030u);
  EXPECT_EQ(signal->instance.Get(), run.Instance());

  ScriptStock stock{};
  stock.words[1] = 42;
  // Uses the event number the track registered. The report is read with no further frame, so the
  // function has to run to its end inside this call. 42 is 0x2A, which prints as 2A000000.
  run.Instance()->CallCallbacks(0x1CFFFF, &stock);
  EXPECT_EQ(run.Report().substr(0, 18), "globals: 2A000000\n");
}

// A dialog local (TYPE_dialog, 8 bytes) sits after an int: the DIAL_ functions take it by
// address, so the next local starts after its two words.
TEST(ScriptSource, ADialogLocalTakesTwoWordsOfTheDialogType) {
  // The dialog stands between two ints so that a wrong size would move the local after it.
  const std::string source =
      "track 0x0B000011 Main\n"
      "  local int Context\n"
      "  local dialog Chosen\n"
      "  local int Text\n"
      "  localvar Text\n"
      "  keyword wait\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_d.scs", 0x0B000010, files, &error)) << error;
  ScriptRun run;
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  const ScriptTrack* track = run.Instance()->requestedTracks[0];
  ASSERT_NE(track, nullptr);
  const ScriptVarBlock* locals = track->locals;
  ASSERT_NE(locals, nullptr);
  ASSERT_EQ(locals->entryCount, 3u);
  EXPECT_EQ(locals->entries[1].typeId, 0x20008u);
  EXPECT_EQ(locals->entries[1].size, 8u);
  // Context takes bytes 0 to 3 and Chosen 4 to 11, so Text starts at 12 and the buffer ends at 16.
  // A dialog counted as one word would put Text at 8 and end the buffer at 12.
  EXPECT_EQ(locals->entries[2].offset, 12u);
  EXPECT_EQ(locals->bufferSize, 16u);
}

TEST(ScriptSource, TableAndLocalErrors) {
  std::vector<pack::PackFile> files;
  std::string error;
  // Among these are statements with no table or track open, code in a table before its first func,
  // an unknown type, a name declared twice and names that do not exist. The last source does
  // declare A, but after its use: a global must be declared above the track that names it.
  for (const char* bad : {"func F\n", "table 0x30\n  int 1\n", "track 0x5 T\n local vector V\n",
                          "track 0x5 T\n local int A\n local int A\n", "track 0x5 T\n local int A 2\n",
                          "track 0x5 T\n localvar Nope\n", "local int A\n", "track 0x5 T\n globalvar Nope\n",
                          "track 0x5 T\n globalvar A\nglobal int A 0\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pack::CompileScriptSource(bad, "u.scs", 1, files, &error));
    EXPECT_NE(error.find("u.scs:"), std::string::npos) << error;
  }
}

}  // namespace

#include "engine/script/lib/dataset/scrdataset.h"
#include "engine/script/scriptrules.h"

namespace {

// A data set of two entries, the second inheriting from the first: the model references it, and
// the script's data set functions find both entries and read the inherited field.
TEST(ScriptSource, ADataSetIsReferencedByTheModelAndReadByName) {
  // Runner repeats Speed and leaves Height out, so one field shows an override and the other the
  // inheritance. A field name may therefore recur in another entry, though not within one.
  const std::string source =
      "dataset 0x0B000026\n"
      "entry Walker\n"
      "field int Speed 3\n"
      "field float Height 1.5\n"
      "entry Runner Walker\n"
      "field int Speed 7\n"
      "track 0x0B000011 Main\n"
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_d.scs", 0x0B000010, files, &error)) << error;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].name, "0x0B000010_d_0.dat");
  EXPECT_EQ(files[1].key, 0x0B000026u);
  ScriptRun run;
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  EXPECT_EQ(2, SCR_DataSetIdCountGet(run.Instance()));
  const ScriptDataSetEntry* runner = SCR_DataSetIdGet(run.Instance(), "Runner");
  ASSERT_NE(runner, nullptr);
  // Positions count from 0 in source order, so the second entry is at 1, and both ways of asking
  // must give the same entry.
  EXPECT_EQ(runner, SCR_DataSetIdGetAt(run.Instance(), 1));
  // Starts at a value that neither outcome uses, so the 0 checked next can only come from the
  // call.
  s32 status = -1;
  EXPECT_EQ(7, SCR_DataSetIntGet(run.Instance(), runner, "Speed", 0, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(1.5f, SCR_DataSetFloatGet(run.Instance(), runner, "Height", 0, &status));  // from Walker
  EXPECT_EQ(0, status);
  // Neither Runner nor Walker has this field. The status of 1 is what tells a missing field from
  // one whose value is zero, so the returned number is not looked at.
  SCR_DataSetIntGet(run.Instance(), runner, "Weight", 0, &status);
  EXPECT_EQ(1, status);
}

TEST(ScriptSource, DataSetStatementsOutOfPlaceAreErrorsOnTheirLine) {
  std::vector<pack::PackFile> files;
  std::string error;
  // The third case shows that a track statement closes the open data set entry. The fourth repeats
  // a name under another type, which still counts as declared twice.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"entry Walker\n", "u.scs:1: entry outside a data set"},
      {"dataset 0x26\nfield int Speed 3\n", "u.scs:2: field outside a data set entry"},
      {"dataset 0x26\nentry W\ntrack 0x11 T\nfield int Speed 3\n", "u.scs:4: field outside a data set entry"},
      {"dataset 0x26\nentry W\nfield int Speed 3\nfield float Speed 1\n", "u.scs:4: field Speed declared twice"},
      {"dataset 0x26\nentry W\nfield int Speed fast\n", "u.scs:3: bad integer fast"},
      {"dataset 0x26\nentry W\nfield vector Speed 1\n", "u.scs:3: field takes int|float, a name and a value"},
      {"dataset\n", "u.scs:1: dataset takes a key"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(pack::CompileScriptSource(c.source, "u.scs", 1, files, &error)) << c.source;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// A rule set of one rule whose entry condition holds and whose action counts its runs in a
// global: the model references it, the instance gets the rule's state and its rule pass runs
// the action.
TEST(ScriptSource, ARuleSetIsReferencedByTheModelAndItsRuleActs) {
  // The entry condition is the constant 1, so it holds whenever it is evaluated, and the action
  // adds one to Acted on each run.
  const std::string source =
      "global int Acted 0\n"
      "ruleset 0x0B000027\n"
      "rule Count 2\n"
      "onentry\n"
      "  int 1\n"
      "action\n"
      "  globalvar Acted\n"
      "  keyword intincaffect\n"
      "track 0x0B000011 Main\n"
      "  label loop\n"
      "  float 0.0\n"
      "  keyword wait\n"
      "  jump jump loop\n";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CompileScriptSource(source, "0x0B000010_r.scs", 0x0B000010, files, &error)) << error;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].name, "0x0B000010_r_0.rul");
  EXPECT_EQ(files[1].key, 0x0B000027u);
  // Has to come before Start, as the instance's rule state is expected as soon as the model has
  // started.
  ScriptRules::InstallHooks();  // as the script library's registration does
  ScriptRun run;
  for (const pack::PackFile& f : files) run.AddFile(f.key, f.data);
  ASSERT_TRUE(run.Start(0x0B000010));
  // One state for the one rule; a second rule in the source would make it two.
  ASSERT_EQ(1u, run.Instance()->ruleStateCount);
  run.RunFrame(0.02f);
  run.RunFrame(0.02f);
  // Only asks that the counter has left zero after two frames. How often the action ran in them is
  // deliberately not fixed to a number.
  EXPECT_NE(run.Report().substr(0, 18), "globals: 00000000\n") << run.Report();
}

TEST(ScriptSource, RuleStatementsOutOfPlaceAreErrorsOnTheirLine) {
  std::vector<pack::PackFile> files;
  std::string error;
  // These cover a rule or action with nothing open to hold it, numbers a rule does not accept, an
  // operand where none is allowed, and a ruleset without its key. Labels are resolved within the
  // rule, so the jump error gives the rule's name.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"rule Walk\n", "u.scs:1: rule outside a rule set"},
      {"ruleset 0x27\naction\n", "u.scs:2: action outside a rule"},
      {"ruleset 0x27\nrule Walk high\n", "u.scs:2: rule takes a name"},
      {"ruleset 0x27\nrule Walk 1 70000\n", "u.scs:2: rule takes a name"},
      {"ruleset 0x27\nrule Walk\nonentry 1\n", "u.scs:3: onentry takes nothing"},
      {"ruleset 0x27\nrule Walk\nonexit\n  jump jump nowhere\n", "u.scs:4: rule Walk jumps to a missing label"},
      {"ruleset\n", "u.scs:1: ruleset takes a key"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(pack::CompileScriptSource(c.source, "u.scs", 1, files, &error)) << c.source;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
