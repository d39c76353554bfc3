// The ProgramReport tests of the report's sections skeletons, look-ats and event tracks, in the
// report's order: each checks the lines of its section in the suite's one run of the frame-limited
// program (the fixture ProgramReport, app/tests/program_test_support.h).
#include <cmath>
#include <cstdio>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, Skeletons) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The grandchild's skeleton is loaded with its bones, bound to the grandchild's modifiers
  // and hands them its pose as the object turns; its hand bone, which the sample script raised
  // through the skeleton script library to (0, 1, 2) in owner space every frame, stays one unit
  // from the grandchild's axis, two units up.
  unsigned skeletons = 0, bones = 0, bound = 0, handed = 0;
  const size_t at = out.find("qex:   ", out.find("qex: skeletons\n"));
  ASSERT_NE(std::string::npos, at) << out;
  ASSERT_EQ(4, std::sscanf(out.c_str() + at,
                           "qex:   %u skeleton(s) posed, %u bone(s), bound to %u modifier(s), %u pose(s) handed over",
                           &skeletons, &bones, &bound, &handed))
      << out;
  EXPECT_EQ(4u, skeletons) << out;  // the grandchild's, the walker's, the character's and the dancer's
  EXPECT_EQ(12u, bones) << out;
  EXPECT_GT(bound, 1u) << out;
  EXPECT_GT(handed, 0u) << out;
  double x = 0, y = 0, z = 0;
  const size_t hand = out.find("qex:   last bone of $k00200003 at (");
  ASSERT_NE(std::string::npos, hand) << out;
  ASSERT_EQ(3, std::sscanf(out.c_str() + hand, "qex:   last bone of $k00200003 at (%lf, %lf, %lf)", &x, &y, &z)) << out;
  EXPECT_NEAR(1.0, std::hypot(x - 13.0, y - 3.0), 0.01) << out;
  EXPECT_NEAR(2.0, z, 0.01) << out;
  // The grandchild's State tree poses its skeleton every frame and the script raises the hand
  // again after it, every frame: the pose under it leaves float noise in the other components.
  const size_t owner = out.find("qex:   last bone 0x00000300 in owner space at (");
  ASSERT_NE(std::string::npos, owner) << out;
  double inOwner[3] = {};
  ASSERT_EQ(3, std::sscanf(out.c_str() + owner,
                           "qex:   last bone 0x00000300 in owner space at (%lf, %lf, %lf) (SKL_OwnerTranslationGet)",
                           &inOwner[0], &inOwner[1], &inOwner[2]))
      << out;
  EXPECT_NEAR(0.0, inOwner[0], 0.01) << out;
  EXPECT_NEAR(1.0, inOwner[1], 0.01) << out;
  EXPECT_NEAR(2.0, inOwner[2], 0.01) << out;
  // Its object table copied the table piece onto the hand bone when the grandchild was
  // re-initialised.
  EXPECT_NE(std::string::npos, out.find("qex:   1 object table(s), 1 object(s) linked to bones, 1 made by shapes\n"))
      << out;
}

TEST_F(ProgramReport, LookAts) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The custom object's look-at, loaded with the sample world, runs every frame: the object's X
  // axis, (1, 0, 0) as loaded, points at the grandchild at (13, 3, 0) from (21, 0, 0), and the
  // object stands where it stood.
  const size_t at = out.find("qex:   ", out.find("qex: look-ats\n"));
  ASSERT_NE(std::string::npos, at) << out;
  unsigned running = 0;
  double axis[3] = {}, way[3] = {};
  ASSERT_EQ(7, std::sscanf(out.c_str() + at,
                           "qex:   %u look-at(s) updating every frame; $k0020000B turned its +X axis to (%lf, %lf, "
                           "%lf), its target $k00200003 lies along (%lf, %lf, %lf)",
                           &running, &axis[0], &axis[1], &axis[2], &way[0], &way[1], &way[2]))
      << out;
  EXPECT_EQ(1u, running) << out;
  const double length = std::hypot(8.0, 3.0);
  const double expected[3] = {-8.0 / length, 3.0 / length, 0.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(expected[i], way[i], 0.01) << out;
    EXPECT_NEAR(expected[i], axis[i], 0.01) << out;
  }
}

TEST_F(ProgramReport, EventTracks) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The custom object's event track is loaded with the sample world: its label, its target
  // list, whose entry names the grandchild, resolved after the load, and its track set, read by
  // the set loader at start-up with a comment track's three keys, a marker track's two and a
  // position track's three. The mover's event object, with its "Start" label, plays too, and the
  // plain object's (two comment tracks and the label "Half"), which its checks script drives.
  {
    const size_t at = out.find("qex: event tracks\n");
    ASSERT_NE(std::string::npos, at) << out;
    const std::string modifiers =
        "qex:   7 event-track modifier(s), 7 playing a track, 3 target entries (3 naming a loaded object), 4 label(s)\n";
    EXPECT_EQ(at + 18, out.find(modifiers, at)) << out;
    // The sets follow, in the order of their owners (the grandchild's camera set first).
    EXPECT_NE(std::string::npos,
              out.find("qex:   event-track set of $k0020000B: version 36, 7 track(s) of kind(s) 11, 16, 2, 4, 7, 14, 20, 19 "
                       "key(s), "
                       "tick 0.0017 s, duration 0.15 s, flags 0x101; comments at ticks 0 \"walk in\", 30 \"turn\", 90 "
                       "\"done\"\n",
                       at))
        << out;
  }
  // The mover's event object plays its looping position track from the first frame: its player
  // triggers keys every frame, and the object, placed at (20, -10, 0) plus the world's 10 m
  // loading offset along X, stands on the track's segment towards (20, -8, 0).
  {
    const std::string prefix = "qex:   $k002000A0: ";
    const size_t at = out.find(prefix);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned triggers = 0;
    float time = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + prefix.size(),
                             "%u key trigger(s), player at %f s, object at (%f, %f, %f)", &triggers, &time, &x, &y, &z))
        << out.substr(at, 120);
    EXPECT_GT(triggers, 0u);
    EXPECT_GT(time, 0.0f);
    EXPECT_FLOAT_EQ(x, 30.0f);
    EXPECT_GT(y, -10.0f);
    EXPECT_LE(y, -8.0f);
    EXPECT_FLOAT_EQ(z, 0.0f);
  }
  // The camera rig ($k002000E8, no script turns it) plays two camera tracks: track 0 holds it at
  // rest every frame, track 1 runs its effects on that placement after the world report, each
  // key of 0.5 s evaluated in 31 frames of the run's fixed 1/60 s (at 0 s to 0.5 s). The
  // orient-to starts from the rest (31.31 degrees off the line to the plain object, 12 m east
  // and 20 m north of it, 2 m lower) and, blending in over half the key, is on its aim from the
  // key's 16th frame to its end. The rumble (1.5, 2 and 2.5 degrees, a 15 % spread, 40 % of the
  // fifth harmonic) only turns it; the shake pushes it by its drawn amplitude (0.25 m, 20 %
  // spread) and turns it by a few degrees. The random spreads come from the engine's shared
  // table, whose place varies with the run, so those two are taken by their bounds. Once the
  // track has ended the rig is back at its rest.
  {
    const std::string prefix = "qex:   camera effects on $k002000E8 from its camera track 1, in frames of ";
    const size_t at = out.find(prefix, out.find("qex: event tracks\n"));
    ASSERT_NE(std::string::npos, at) << out;
    float step = 0.0f, aimFirst = 0.0f, aimLast = 0.0f, rumbleAngle = 0.0f, rumbleDistance = 0.0f, push = 0.0f,
          shakeAngle = 0.0f, restDistance = 0.0f, restAngle = 0.0f;
    unsigned orientFrames = 0, rumbleFrames = 0, shakeFrames = 0;
    int reached = 0;
    ASSERT_EQ(13, std::sscanf(out.c_str() + at + prefix.size(),
                              "%f s: orient-to on $k0020000C in %u frame(s), %f degrees off its aim at the first, %f at "
                              "the last (within 0.01 from its frame %d); rumble in %u frame(s), up to %f degrees and %f m "
                              "off its rest; shake in %u frame(s), up to %f m and %f degrees off its rest; after the "
                              "track %f m and %f degrees off its rest",
                              &step, &orientFrames, &aimFirst, &aimLast, &reached, &rumbleFrames, &rumbleAngle,
                              &rumbleDistance, &shakeFrames, &push, &shakeAngle, &restDistance, &restAngle))
        << out.substr(at, 500);
    EXPECT_NEAR(step, 1.0f / 60.0f, 0.0001f);
    EXPECT_EQ(31u, orientFrames);
    EXPECT_NEAR(aimFirst, 31.31f, 0.01f);
    EXPECT_FLOAT_EQ(aimLast, 0.0f);
    EXPECT_EQ(16, reached);
    EXPECT_EQ(31u, rumbleFrames);
    EXPECT_GT(rumbleAngle, 0.5f);
    EXPECT_LT(rumbleAngle, 5.7f);  // at most the three amplitudes at their widest, harmonic included
    EXPECT_FLOAT_EQ(rumbleDistance, 0.0f);
    EXPECT_EQ(31u, shakeFrames);
    EXPECT_GE(push, 0.13f);
    EXPECT_LE(push, 0.31f);
    EXPECT_GT(shakeAngle, 0.5f);
    EXPECT_LT(shakeAngle, 6.0f);
    EXPECT_FLOAT_EQ(restDistance, 0.0f);
    EXPECT_FLOAT_EQ(restAngle, 0.0f);
  }
  // The run plays the sample set: the comment track triggers its keys at ticks 0 and 30 (0 and
  // 0.05 s) and stops at its end (the key at 90 closes the last segment and is never triggered); the marker track,
  // of length 0, triggers its first key and stops. The position track lifts the owner (placed at
  // 11 m plus the world's 10 m loading offset) 2 m towards its second key and, in its last
  // segment, takes it back towards the first key, where it ends; the scale track grows it to one and
  // a half times its size and back, and the parameter track takes the focal length of the grandchild's
  // camera to 1.5 and back to 1; the three-angle track turns the owner 90 degrees about Z and holds
  // it through its last segment; the attach track then gives the owner the grandchild's rotation.
  {
    const size_t set = out.find("qex:   event-track set of $k0020000B:");
    ASSERT_NE(std::string::npos, set) << out;
    const size_t line = out.find('\n', set) + 1;
    EXPECT_EQ(line, out.find("qex:   event-track playback of $k0020000B: track 0 (kind 11) triggered keys at ticks 0, 30, at "
                             "0.15 s, stopped, 0 loop(s); track 1 (kind 16) triggered keys at ticks 0, at 0.00 s, stopped, 0 "
                             "loop(s); track 2 (kind 2) triggered keys at ticks 0, 50, at 0.15 s, stopped, 0 loop(s); track 3 "
                             "(kind 4) triggered keys at ticks 0, 50, at 0.15 s, stopped, 0 loop(s); track 4 (kind 7) triggered "
                             "keys at ticks 0, 50, at 0.15 s, stopped, 0 loop(s); track 5 (kind 14) triggered keys at ticks 0, 50, "
                             "at 0.15 s, stopped, 0 loop(s); track 6 (kind 20) triggered keys at ticks 0, at 0.15 s, stopped, 0 "
                             "loop(s); player at 0.15 s\n",
                             set))
        << out.substr(line, 300);
    const size_t moves = out.find('\n', line) + 1;
    EXPECT_EQ(moves, out.find("qex:   event-track moves of $k0020000B: track 2 took $k0020000B from (21.00, 0.40, 0.00) up "
                              "to 1.60 m away, now at (21.00, 0.00, 0.00)\n",
                              set))
        << out.substr(line, 500);
    const size_t scales = out.find('\n', moves) + 1;
    EXPECT_EQ(scales, out.find("qex:   event-track scales of $k0020000B: track 3 made $k0020000B up to 1.50 times its "
                               "size, now 1.00\n",
                               set))
        << out.substr(line, 700);
    // The parameter is the grandchild camera's field of view: the track wrote it between 1.00 and
    // 1.50 and ended on 1.00; the grandchild's own camera track holds it at 1.20 since.
    const size_t parameters = out.find('\n', scales) + 1;
    EXPECT_EQ(parameters, out.find("qex:   event-track parameters of $k0020000B: track 4 set float parameter 1 of "
                                   "$k00200003's type-52 modifier between 1.00 and 1.50, now 1.20\n",
                                   set))
        << out.substr(line, 900);
    const size_t turns = out.find('\n', parameters) + 1;
    EXPECT_EQ(turns, out.find("qex:   event-track turns of $k0020000B: track 5 turned $k0020000B up to 90.00 degrees, last "
                              "90.00\n",
                              set))
        << out.substr(line, 1100);
    const size_t attaches = out.find('\n', turns) + 1;
    EXPECT_EQ(attaches, out.find("qex:   event-track attaches of $k0020000B: track 6 gave $k0020000B the rotation of "
                                 "$k00200003 (largest element difference 0.0000)\n",
                                 set))
        << out.substr(line, 1300);
  }
  // The grandchild's event track plays a camera track on it: its camera keys (a second apart,
  // looping) set its camera's field of view, leaving its placement to its turning script; the run
  // enters the first key and stays in its segment.
  {
    const size_t set = out.find("qex:   event-track set of $k00200003: version 36, 1 track(s) of kind(s) 12, 3 key(s), tick "
                                "0.0167 s, duration 2.00 s, flags 0x1; comments at ticks none\n");
    ASSERT_NE(std::string::npos, set) << out;
    const size_t line = out.find('\n', set) + 1;
    const std::string playback = "qex:   event-track playback of $k00200003: track 0 (kind 12) triggered keys at ticks 0, at ";
    EXPECT_EQ(line, out.find(playback, set)) << out.substr(line, 300);
    EXPECT_NE(std::string::npos, out.find(", running, 0 loop(s); player at ", line)) << out.substr(line, 300);
    EXPECT_NE(std::string::npos, out.find("qex:   camera of $k00200003 at (13.00, 3.00, 0.00) looking along (")) << out;
    EXPECT_NE(std::string::npos, out.find("), focal 1.20\n")) << out;
  }
  // The sound room's event track plays a set whose sound track starts the sample sound on the
  // room when the run enters its first key; the sound service makes it. Beside it, its nested-set
  // track plays the set $k0030003C (two dialogue lines in 0.06 s) on the room, following the
  // room's 0.1 s: it went round once and stands at 0.04 s; its dialogue track announces one line
  // (the empty line key: no text loader yet) and the nested set's track its two lines, both again
  // after the nested set went round (five in all); its snippet runs once.
  {
    const size_t set = out.find("qex:   event-track set of $k00200050: version 36, 4 track(s) of kind(s) 10, 23, 21, 1, 8 "
                                "key(s), tick 0.0017 s, duration 0.10 s, flags 0x1; comments at ticks none\n");
    ASSERT_NE(std::string::npos, set) << out;
    // The sound track (kind 10) follows the sound's own clock, which the mixer thread advances
    // in real time: on a loaded machine it may not have reached its end by the report, and the
    // player runs on with it. Every other track is on the frame clock and has stopped.
    const size_t playback = out.find('\n', set) + 1;
    const std::string head = "qex:   event-track playback of $k00200050: track 0 (kind 10) triggered keys at ticks 0, at ";
    ASSERT_EQ(playback, out.find(head, set)) << out.substr(set, 600);
    const std::string line = out.substr(playback, out.find('\n', playback) - playback);
    float soundAt = 0.0f, playerAt = 0.0f;
    char state[16] = {};
    ASSERT_EQ(2, std::sscanf(line.c_str() + head.size(), "%f s, %15[a-z]", &soundAt, state)) << line;
    if (std::string(state) == "stopped") {
      EXPECT_FLOAT_EQ(soundAt, 0.10f) << line;
    } else {
      EXPECT_EQ("running", std::string(state)) << line;
      EXPECT_LT(soundAt, 0.10f) << line;
    }
    const std::string rest = ", 0 loop(s); track 1 (kind 23) triggered keys at ticks 0, at 0.10 s, stopped, 0 loop(s); "
                             "track 2 (kind 21) triggered keys at ticks 0, at 0.10 s, stopped, 0 loop(s); track 3 (kind 1) "
                             "triggered keys at ticks 0, at 0.10 s, stopped, 0 loop(s); player at ";
    const size_t tail = line.find(rest);
    ASSERT_NE(std::string::npos, tail) << line;
    ASSERT_EQ(1, std::sscanf(line.c_str() + tail + rest.size(), "%f s", &playerAt)) << line;
    EXPECT_GE(playerAt, 0.10f - 1e-4f) << line;
    const size_t nested = out.find('\n', playback) + 1;
    EXPECT_EQ(nested, out.find("qex:   event-track nested set of $k00200050: track 1 plays $k0030003C (1 track(s) of 3 "
                               "key(s)) at 0.04 s of 0.06 s\n",
                               set))
        << out.substr(set, 800);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track sounds: 1 started (1 made by the sound service): "
                                          "$k00510002\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("qex:   event-track dialogue lines: 5 announced to the listener hub (5 first "
                                          "time): $k00000000, $k00000000, $k00000000, $k00000000, $k00000000\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("qex:   event-track snippets: 1 run\n")) << out;
  }
  // The logic object's script drives its event object through the EVE_ library on its first
  // frame: it stops and plays every track, skips, and puts the set at its label "Turned" (tick
  // 60, 1 s), which the run alone would not reach; the keys there trigger at once: the rotation
  // turns the object 90 degrees about Z, the stepped colour and vector keys hold the father's
  // omni light at 0x80FF80 and its render parameters' HDR vector at (2, 0.5, 0.25), and the clip
  // key started the character's turning clip on its skeleton, 1.10 s into the set: 0.10 s into
  // the clip of 1 s; the script-event key there raised "Cue" on the logic object's model once,
  // with its parameter byte 9. Its video track bound the VideoPlayer element the UI movie's
  // script made (once the movie had made it: the set resolved during the load, before the movie
  // ran), whose host video the engine's video module plays from the start-up logo's video (60
  // frames at 30 fps); the track's frame controller holds the set's time and the video's frame
  // follows it: frames were shown, and the current one is the controller's time at 30 fps.
  {
    const size_t set = out.find("qex:   event-track set of $k00200090: version 36, 6 track(s) of kind(s) 3, 8, 9, 17, 22, 24, 16 "
                                "key(s), tick 0.0167 s, duration 2.00 s, flags 0x1; comments at ticks none\n");
    ASSERT_NE(std::string::npos, set) << out;
    const size_t playback = out.find('\n', set) + 1;
    EXPECT_EQ(playback, out.find("qex:   event-track playback of $k00200090: track 0 (kind 3) triggered keys at ticks 0, 60, "
                                 "at ",
                                 set))
        << out.substr(set, 400);
    for (const char* track : {"track 1 (kind 8) triggered keys at ticks 0, 60, at ",
                              "track 2 (kind 9) triggered keys at ticks 0, 60, at ",
                              "track 3 (kind 17) triggered keys at ticks 0, at ",
                              "track 4 (kind 22) triggered keys at ticks 0, 60, at ",
                              "track 5 (kind 24) triggered keys at ticks 0, at "})
      EXPECT_LT(out.find(track, playback), out.find('\n', playback)) << track << "\n" << out.substr(set, 600);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track colours of $k00200090: track 1 set colour parameter 1 of "
                                          "$k00200001's type-9 modifier, last read 0x80FF80\n",
                                          set))
        << out.substr(set, 1000);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track vectors of $k00200090: track 2 set vector parameter 540 of "
                                          "$k00200001's type-40 modifier, last read (2.00, 0.50, 0.25)\n",
                                          set))
        << out.substr(set, 1000);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track script events: 1 received by $k00200090's model (\"Cue\"), "
                                          "the last with parameter byte 9\n",
                                          set))
        << out.substr(set, 1600);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track clips of $k00200090: track 3 started clip $k00400072 on "
                                          "$k00200013, at 0.10 s of its 1.00 s\n",
                                          set))
        << out.substr(set, 1200);
    {
      const std::string head = "qex:   event-track videos of $k00200090: track 5 bound the VideoPlayer element of "
                               "$k00600001's movie, playing $kD4D00086: ";
      const size_t at = out.find(head, set);
      ASSERT_NE(std::string::npos, at) << out.substr(set, 1600);
      int shown = 0, frame = -1, frames = 0;
      double time = -1.0;
      ASSERT_EQ(4, std::sscanf(out.c_str() + at + head.size(),
                               "%d video frame(s) shown, at frame %d of %d; its frame controller at %lf s", &shown, &frame,
                               &frames, &time))
          << out.substr(at, 300);
      EXPECT_GE(shown, 1) << out.substr(at, 300);
      EXPECT_EQ(frames, 60) << out.substr(at, 300);
      EXPECT_GE(time, 1.0) << "the set stands past its label at 1 s: " << out.substr(at, 300);
      EXPECT_NEAR(frame, time * 30.0, 2.0) << out.substr(at, 300);
    }
    const size_t labels = out.find('\n', playback) + 1;
    EXPECT_EQ(labels, out.find("qex:   event-track labels of $k00200090: EVE_SetTimeAllToLabel moved the set to tick 60 "
                               "(its label $k0000D00E at 1.00 s)\n",
                               set))
        << out.substr(set, 600);
    EXPECT_NE(std::string::npos, out.find("qex:   event-track turns of $k00200090: track 0 turned $k00200090 up to 90.00 "
                                          "degrees, last ",
                                          set))
        << out.substr(set, 800);
  }
}

}  // namespace
}  // namespace programtest
