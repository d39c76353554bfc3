// The ProgramReport tests of the report's sections native script models and scripts, in the
// report's order: each checks the lines of its section in the suite's one run of the frame-limited
// program (the fixture ProgramReport, app/tests/program_test_support.h).
#include <string>

#include "app/tests/program_test_support.h"
#include "keel/core/types.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, NativeScriptModels) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The AI engine service built the native models' function table from the mapping file
  // beside the program: every fixed service but the two the file may fill, and its names
  // bound to the script functions registered with them; the item slot registry is made
  // with the engine and waits empty.
  EXPECT_NE(std::string::npos,
            out.find("qex: native script models\n"
                     "qex:   engine function table: 29 entries, fixed services 0-1, 4-24, 4 of 4 mapped names bound\n"))
      << out;
  // The logic object's script model names the sample native model library, built beside the
  // program: its instance's restart loaded it and made its object, and the script's one
  // SCR_CBDllCall had the object call the engine through the fixed entries 5 to 20. Entry 6
  // answers the script's own object and 7 its owner, both the logic object; the script holds no
  // function table (8 to 10); 11 answers the object itself, which 12 hands to slot 19 of the
  // library's table; 13 fills the name record; 14 to 18 have no compiled model's frame to work
  // on; 19 saves the script's target and 20 puts it back.
  EXPECT_NE(std::string::npos,
            out.find("qex:   native model library \"SampleNative\" (SampleNative_f.so): loaded, 1 owner(s); "
                     "$k00200090's script instance holds its object of class \"qex::SampleNative\"\n"
                     "qex:   native object called 1 time(s) by the script, 1 through the function table: entry 5 "
                     "answered 0, 6 $k00200090, 7 $k00200090, 8 0 block(s), 9 none, 10 none, 11 the object itself, 12 "
                     "19 (slot 19 handed the object)\n"
                     "qex:   entry 13 returned the record: key $k00000000, name \"SampleNative\", values 1 2 3; without "
                     "a compiled model's frame entry 14 after 15 (7) read 0, 17 and 18 after 16 (2.5) 0 0; 19 saved the "
                     "target $k00200090 and its instance word, 20 restored them\n"
                     "qex:   item slot registry: 0 slots, first free -1\n"))
      << out;
}

TEST_F(ProgramReport, Scripts) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // Per script library (its functions' name prefix), the functions the script machine ran out
  // of those the library registers, and the expectations its sample script found unmet; then
  // per keyword family the keyword numbers that ran. A library at its full count runs every
  // function it registers: TIME_, COLOR_, SF_, KVLConfig_, DBG_ and the operator keywords, which the
  // universe script's Checks track calls with known results (each unmet one counted), are at
  // their full counts. Of the
  // control keywords, return and returninstance end a function's or an instance's run, which the
  // track (a track, not a function) does not do, and returntrack would end the track, which
  // then starts again and runs its checks a second time; of the dynamic array keywords
  // dynarray_sort calls a comparison function through a signal, which the sample does not have
  // yet. MTH_ runs its scalar, vector, matrix, bit-array, array-reset, averaging and triangle
  // functions; its random and curve functions, the frame-time blends and MTH_Triangulate are not
  // called yet. SCR_ runs its text functions (narrow and wide buffers bounded by the script's
  // arrays, conversions and string identifiers). CAM_ runs on the main view (each setting put
  // back) and on view 3 (its rectangle and shape), and makes, sets up, runs and deletes each kind
  // of camera effect; CAM_ViewMatrixSet and CAM_ViewSet take a camera object, which the
  // universe script has none of. OBJ_ and LST_ are at their full counts: the grandchild's script
  // (its Checks track, once the world is loaded) calls each on itself, on its father and on copies
  // of its father that it makes, works on and destroys, putting back what it changes. The same
  // track brings to their full counts MDF_ (on its bounding volume, its camera and its father's
  // spot light), SKL_ (on its skeleton, the pose saved first and put back last), GBV_ (on its
  // bounding volume), VIS_ (on its box visual, each setting as it is), LIG_ (on its father's spot
  // light, each setting as it is) and TBL_ (on its object table: its shape selected again, a link
  // made and destroyed, a copy of the linked piece made and destroyed) and PPF_ (a path graph of
  // three nodes built on the script's own instance and searched end to end). WOR_ runs its world
  // queries, its colour, fog and HDR settings (each set as read), its render pauses (resumed in
  // the frame) and its modifier lookups; its loading, preloading, caching, showing and hiding
  // and apply pauses are not called (they would change the run). The Checks track also runs the 27
  // SCR_ task functions on the script's own tasks (their function, OnTask, taken by popproc and
  // left by returnpp, the call keywords it adds), and its Channel track the 10 SCR_Com functions
  // on an emitter and a receiver of its own, paired by the channels in its fourth frame; the 10
  // SCR_DataSet functions read the script's data set. The dynamics object's script runs every
  // DYN_ function once on its own DYN modifier, and the second event zone's script every ZDE_
  // function on its own event zone, each setting put back within the frame.
  // The section is the last one, taken at the run's end: once the world was read anew and every
  // other section reported, the reloaded zone player's script stops every sound (SND_StopAll) and
  // asks for the worlds' re-initialisation (WOR_Reinit), which nothing reported follows. The
  // expectations failed are those of the first load's checks and of the run's end (the checks
  // the reloaded world's scripts run again find the devices and sounds the run changed).
  struct Library {
    const char* prefix;
    u32 run;
    u32 total;
    u32 failed;
  };
  // clang-format off
  const Library kLibraries[] = {
      {"ACT_", 115, 115, 0},  // the character's checks script, changes on its second actions modifier
      {"BB_", 9, 9, 0},  // the father's script; the program makes no blackboard: every answer is the none
      {"BIG_", 11, 11, 0},  // inert: the father's script checks their answers
      {"BRUSH_", 4, 4, 0},  // the father's Inert tracks, one a frame: each ends the track's run
      {"CAM_", 39, 39, 0},  // ViewMatrixSet and ViewSet on view 3 with the grandchild and its father
      {"COB_", 17, 17, 0},  // the father's script, on its collision map (each change put back)
      {"COLOR_", 8, 8, 0},
      {"DBG_", 53, 53, 0},
      {"DIAL_", 19, 19, 0},  // the logic object's second script
      {"DST_", 52, 52, 0},  // the logic object's second script, on its design stock
      {"DYN_", 44, 44, 0},
      {"EDITOR_", 6, 6, 0},  // inert: the father's script checks their answers
      {"EVE_", 20, 20, 0},  // the plain object's checks script, on an event object of its own
      {"GBV_", 12, 12, 0},
      {"GRID_", 19, 19, 0},  // the logic object's checks script, on the sample grid, each cell put back
      {"GRP_", 16, 16, 0},  // the logic object's checks script, each move and turn put back
      {"GZ_", 3, 3, 0},  // the father's script, on the grandchild's global zone
      {"GetLocalizedText_", 1, 1, 0},  // the logic object's second script
      {"IO_", 110, 110, 0},  // the father's script: the start-up joystick, the mouse, files, packed data
      {"KVLConfig_", 18, 18, 0},
      {"LIG_", 7, 7, 0},
      {"LST_", 3, 3, 0},
      {"MATANIM_", 22, 22, 0},  // the father's box, its materials' set and its own copy
      {"MAT_", 3, 3, 0},  // the father's box
      {"MDF_", 24, 24, 0},
      {"MOTION_", 108, 108, 0},  // the crate's script: every inert call leaves the stack and the crate as they were
      {"MSSG_", 42, 42, 0},  // the logic object's checks script (0x00300D90), on its mailbox, put back as found
      {"MTH_", 121, 121, 0},  // the random draws in the universe, each generator put back
      {"NAV_", 2, 2, 0},  // the logic object's checks; NAV_BuildNavmesh takes and pushes nothing
      {"NET_", 26, 26, 0},  // the logic object's checks script, on its network, each setting put back
      {"OBJ_", 126, 126, 0},
      {"OCC_", 3, 3, 0},  // the father's script, on the grandchild's occluder
      {"PAINT_", 8, 8, 0},  // the father's Inert tracks, one a frame: each ends the track's run
      {"PAR_", 16, 16, 0},  // the father's script on the grandchild's sparks
      {"PHOTO_", 22, 22, 0},  // the father's script; texture natives on none (no photo-displayer texture)
      {"PPF_", 11, 11, 0},
      {"RAY_", 32, 32, 0},  // the father's script: casts, reaper walks and an asynchronous slot on its map
      {"RDP_", 1, 1, 0},  // the father's script
      {"REP_", 22, 22, 0},  // the logic object's checks script, on its replication settings
      {"RX3_", 37, 37, 0},  // the father's script; the video-player functions on a texture without a player
      {"SCR_", 132, 132, 0},  // the track natives on the grandchild's Switch track
      {"SF_", 5, 5, 0},
      {"SKL_", 49, 49, 0},
      {"SND_", 62, 62, 0},  // the zone player's script; SND_StopAll at the run's end, on its chime
      {"SNF_", 12, 12, 0},  // the sound room's second script
      {"SNL_", 4, 4, 0},  // the linker object's second script
      {"STR_", 23, 23, 0},  // the ground's script
      {"State_", 42, 42, 0},  // the grandchild's State checks (0x00300D80), on a tree of its own, cleared again
      {"TBL_", 15, 15, 0},
      {"TGA_", 4, 4, 0},  // the father's script, on an image held in its globals
      {"TIME_", 12, 12, 0},
      {"TRG_", 14, 14, 0},  // the walker's script, on its ribbon trail (Rect_/Skid_ commands: no-ops on it)
      {"TXT_", 15, 15, 0},  // the logic object's second script
      {"VIF_", 30, 30, 0},  // the father's script on the child's farms
      {"VIS_", 27, 27, 0},
      {"VP_", 6, 6, 0},  // the father's script on the grandchild's viewpoint
      {"ViD_", 14, 14, 0},  // the plain object's script
      {"WOR_", 39, 39, 0},  // the grandchild's and the father's scripts; WOR_Reinit at the run's end
      {"WSP_", 34, 34, 0},  // the UI menu object's second script, on its movie list's player 0
      {"ZDE_", 21, 21, 0},
  };
  // clang-format on

  struct Keywords {
    const char* family;
    u32 run;
    u32 total;
    u32 failed;
  };
  const Keywords kKeywords[] = {
      {"control", 23, 23, 0},  // return and returninstance in universe functions, returntrack in Switch
      {"operator", 86, 86, 0},
      {"call", 12, 12, 0},
      {"variable", 41, 41, 0},  // the array forms on the grandchild's arrays and its table's variable
      {"dynamic array and pointer", 19, 19, 0},
  };
  std::string expected = "qex: scripts\n";
  for (const Library& l : kLibraries) {
    expected += "qex:   " + std::string(l.prefix) + ": " + std::to_string(l.run) + " of " + std::to_string(l.total) +
                " natives run, " + std::to_string(l.failed) + " expectations failed\n";
  }
  u32 keywordTotal = 0;
  for (const Keywords& k : kKeywords) {
    expected += "qex:   " + std::string(k.family) + " keywords: " + std::to_string(k.run) + " of " +
                std::to_string(k.total) + " run, " + std::to_string(k.failed) + " expectations failed\n";
    keywordTotal += k.total;
  }
  // Then what the script instances hold of the mechanisms beside the libraries: the universe's and
  // those of the world's objects (the check scripts of the libraries add instances, several on one
  // object: the father, the logic object, the grandchild and others carry more than one); the
  // grandchild's path graph (nodes 0 to 2, searched once through its one path slot); the logic
  // object's native model library, loaded for its one instance; the root task the grandchild's
  // Checks track leaves, which the scheduler runs every frame; that track's emitter and receiver,
  // declared again every frame; the two entries of its data set (Walker and Runner); the states of
  // its rules Count, which acts in every frame's rule pass but the one its Switch track pauses it
  // for (its Channel track checks that it did), and Once, which pauses itself after acting once.
  expected += "qex:   rules, tasks, channels, path graphs, data sets, native libraries over 28 script instance(s): 2 "
              "rule state(s), 1 task(s), 2 channel endpoint(s), 1 path graph(s) of 3 node(s) with 1 path slot(s), 2 "
              "data set entries, 1 native library loaded (SampleNative with 1 instance(s))\n";
  // Then the run's end (the mechanisms above are the world report's): the re-initialisation ran
  // at the end of the frame the script asked for it in, clearing the script flags (the one that
  // told the script the end had come among them) and letting go of every object of the world.
  expected += "qex:   run's end: the zone player's script stopped every sound and asked for the re-initialisation, "
              "run at the frame's end: script flag 9990 cleared, 40 object(s) in 1 world(s) before, 0 in 1 after\n";
  EXPECT_NE(std::string::npos, out.find(expected)) << out;
  // Every keyword number of the five families is counted once.
  EXPECT_EQ(181u, keywordTotal);
}

}  // namespace
}  // namespace programtest
