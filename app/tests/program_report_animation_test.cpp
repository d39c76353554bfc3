// The ProgramReport tests of the report's sections animations, actions and State objects, in the
// report's order: each checks the lines of its section in the suite's one run of the frame-limited
// program (the fixture ProgramReport, app/tests/program_test_support.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, Animations) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The walker's animation plays its clip on its skeleton every frame: the root's motion moves
  // the walker one unit a second along its Y axis (by the frame time summed since the load),
  // and its arm turns 45 degrees a second of clip time, also after its event track switched it
  // to its second slot (the same clip) half a second into the clip.
  const size_t section = out.find("qex: animations\n");
  ASSERT_NE(std::string::npos, section) << out;
  unsigned playing = 0, jobs = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + section, "qex: animations\nqex:   %u animation(s) playing on a skeleton, %u "
                                                   "pose job(s) run",
                           &playing, &jobs))
      << out;
  EXPECT_EQ(1u, playing) << out;
  EXPECT_GT(jobs, 0u) << out;
  const size_t at = out.find("qex:   animated object $k00200012 at (", section);
  ASSERT_NE(std::string::npos, at) << out;
  double position[3] = {}, way[3] = {}, seconds = 0, clipTime = 0, degrees = 0;
  ASSERT_EQ(9, std::sscanf(out.c_str() + at,
                           "qex:   animated object $k00200012 at (%lf, %lf, %lf), moved (%lf, %lf, %lf) in %lf s of "
                           "frames since the load; clip time %lf s, bone 1 at %lf degrees about Z",
                           &position[0], &position[1], &position[2], &way[0], &way[1], &way[2], &seconds, &clipTime,
                           &degrees))
      << out;
  EXPECT_GT(seconds, 0.0) << out;
  EXPECT_NEAR(0.0, way[0], 1e-3) << out;
  EXPECT_NEAR(seconds, way[1], 1e-3 * (1.0 + seconds)) << out;
  EXPECT_NEAR(0.0, way[2], 1e-3) << out;
  EXPECT_GT(clipTime, 0.0) << out;
  EXPECT_LE(clipTime, 2.0) << out;
  EXPECT_NEAR(45.0 * clipTime, degrees, 0.05) << out;
  // Slot 1 holds the same walk as slot 0 stored bit-packed (turns as 15-bit fixed point, moves as
  // 20-bit small floats): a smaller block that the way and the arm above were sampled from.
  const std::string slots = LineStarting(out, "qex:   animated object $k00200012's clip slots: 0 plain, ");
  unsigned plainBytes = 0, packedBytes = 0;
  ASSERT_EQ(2, std::sscanf(slots.c_str(),
                           "qex:   animated object $k00200012's clip slots: 0 plain, %u byte(s); 1 bit-packed "
                           "rotation, translation, %u byte(s)",
                           &plainBytes, &packedBytes))
      << out.substr(at, 600);
  EXPECT_LT(packedBytes, plainBytes) << slots;
  // Its event track's animation-switch key, entered at the start, put it on slot 1 (the same
  // walk, half a second in): the way and the arm above are those of one walk all along.
  EXPECT_NE(std::string::npos, out.find("qex:   animated object $k00200012: animation-switch keys entered at ticks 0; "
                                        "playing slot 1\n",
                                        at))
      << out.substr(at, 400);
  // The dancer's own actions modifier plays action 0 on its skeleton from the load: item 0, a
  // one-frame step (1/60 s), blends into item 1 over its 2 blend frames. The fade is a transition
  // node of 2/60 s whose progress moves by the fixed frame time: half-way one frame after it
  // started, its destination and source weighted 0.5 each, then complete, item 1 in its place.
  EXPECT_NE(std::string::npos,
            out.find("qex:   dancer $k00200014's item transition: 0.0333 s (item 0's 2 blend frame(s)), progress 0.50 "
                     "frame by frame; first between its ends at 0.50 with destination weight 0.50 and source weight "
                     "0.50; finished, item 1 in its place\n",
                     at))
      << out.substr(at, 1200);
  // Item 1 has no clip but a stored tree, copied from the action into the item's own tree: a
  // synchronised mix weighting the walker's bit-packed 2 s walk 1 and the character's 1 s turn 3. It steps
  // in every frame from the fade on (the load frame's included), both clips at one phase: the
  // longer clip twice as far in.
  const std::string tree = LineStarting(out, "qex:   dancer's stored tree (item 1, without a clip): 3 node(s), a mix of "
                                             "mode 0 weighting 1.00, 3.00 over 2 clip node(s); stepped in ");
  unsigned treeSteps = 0;
  double walkTime = 0, walkPhase = 0, turnTime = 0, turnPhase = 0;
  ASSERT_EQ(5, std::sscanf(tree.c_str(),
                           "qex:   dancer's stored tree (item 1, without a clip): 3 node(s), a mix of mode 0 weighting "
                           "1.00, 3.00 over 2 clip node(s); stepped in %u frame(s): $k00400076 at %lf s (phase %lf), "
                           "$k00400072 at %lf s (phase %lf)",
                           &treeSteps, &walkTime, &walkPhase, &turnTime, &turnPhase))
      << out.substr(at, 1200);
  EXPECT_GE(treeSteps, 4u) << tree;
  EXPECT_LE(treeSteps, 6u) << tree;
  EXPECT_GT(turnTime, 0.0) << tree;
  EXPECT_NEAR(walkPhase, turnPhase, 1e-4) << tree;
  EXPECT_NEAR(2.0 * turnTime, walkTime, 1e-3) << tree;
  // The step clip's sound key (signal block 2, shown the entered state) is entered once: the
  // actions modifier applies its payload, which asks the dancer's sound bank for item 0, and the
  // sound service makes the instance.
  EXPECT_NE(std::string::npos, out.find("qex:   dancer's sound keys: 1 play(s) asked of its sound banks (bank 0, item "
                                        "0, sub-sound 0), 1 instance(s) made\n",
                                        at))
      << out.substr(at, 1200);
  // Its stored tree data carries a weighting graph: a weighted group in table slot 1 over a plain
  // group and a leaf; the linear curve of its first child (0.2 at input 0, 1 at input 1) weights
  // input 0.5 at 0.6.
  EXPECT_NE(std::string::npos, out.find("qex:   dancer's stored tree data (version 3): 3 graph object(s): weighted "
                                        "group, plain group, leaf (7, 8); object 0 (table id 1): its first child's "
                                        "curve weights input 0.50 at 0.60\n",
                                        at))
      << out.substr(at, 1200);
}

TEST_F(ProgramReport, Actions) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The character's actions modifier starts action 0 of its kit at Reinit (its flag 0x20000), a
  // looping walk whose clip moves the root 1.5 units a second along the character's Y axis: the
  // root motion moves the character by that (flag 0x40000) over the frame time since the load.
  const size_t section = out.find("qex: actions\n");
  ASSERT_NE(std::string::npos, section) << out;
  unsigned playing = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + section,
                           "qex: actions\nqex:   %u actions modifier(s) playing a tree on a skeleton", &playing))
      << out;
  EXPECT_EQ(2u, playing) << out;  // the character's and the dancer's
  const size_t at = out.find("qex:   character $k00200013 playing action ", section);
  ASSERT_NE(std::string::npos, at) << out;
  int action = -1, item = -1;
  unsigned signals = 0;
  double position[3] = {}, way[3] = {}, seconds = 0;
  ASSERT_EQ(10, std::sscanf(out.c_str() + at,
                            "qex:   character $k00200013 playing action %d item %d at (%lf, %lf, %lf), moved (%lf, "
                            "%lf, %lf) in %lf s of frames since the load; %u signal instance(s) running",
                            &action, &item, &position[0], &position[1], &position[2], &way[0], &way[1], &way[2],
                            &seconds, &signals))
      << out;
  EXPECT_EQ(0, action) << out;
  EXPECT_EQ(0, item) << out;
  // The program's "forcedtframes:1" option fixes each frame's time: the 5 frames after the
  // load took 5/60 s of game time however long they ran.
  EXPECT_NEAR(5.0 / 60.0, seconds, 1e-4) << out;
  if (out.find("qex:   character $k00200013's path: ") == std::string::npos) {
    // No path to follow: it walks straight along its Y axis.
    EXPECT_NEAR(0.0, way[0], 1e-3) << out;
    EXPECT_NEAR(1.5 * seconds, way[1], 1e-3 * (1.0 + seconds)) << out;
  } else {
    // Turned along its path about Z (the walk along the path is checked with the path): the
    // way it went is at most what the root motion gives.
    EXPECT_LE(std::hypot(way[0], way[1]), 1.5 * seconds + 1e-3 * (1.0 + seconds)) << out;
  }
  EXPECT_NEAR(0.0, way[2], 1e-3) << out;
  // Its file names its stored tree data, which the loader kept with it as written: one list,
  // one pair, one id record and one triple at the newest version, without graph nodes.
  EXPECT_NE(std::string::npos, out.find("qex:   character's stored tree data (version 3): 1 list(s), 1 pair(s), 1 id "
                                        "record(s), 1 triple(s), 0 graph node(s)\n",
                                        at))
      << out.substr(at, 600);
  // Its walking clip's event key list holds one inert signal key in block 1 over the whole
  // clip: while the walk plays, its instance runs in the modifier's signal set.
  EXPECT_EQ(1u, signals) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   character's signal instances from its clips' event keys: 1 in block 1\n",
                                        at))
      << out.substr(at, 600);
  // The character's script reads the frame count of action 0's walking item (60 frames of
  // 1/30 s) through the ACT_ library and makes it the modifier's default transition.
  EXPECT_NE(std::string::npos, out.find("qex:   character's default transition 60 frame(s), flags 0x00 (its script's "
                                        "ACT_DefaultTransitionSet)\n"))
      << out;
}

TEST_F(ProgramReport, StateObjects) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The grandchild's State object is loaded with its state kit, the kit's two playlists and the
  // clips they play; Reinit bound it to the grandchild's skeleton and it updates every frame.
  // The grandchild's script built its tree through the State_ library: a layer root with two
  // state nodes and a mix node with two more under it, each state node with the clip node its
  // state plays through.
  const size_t at = out.find("qex: State objects\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 19, out.find("qex:   1 State object(s) updating every frame, 1 bound to their object's skeleton, 10 "
                              "tree node(s)\n"
                              "qex:   $k00200003: 1 state kit(s) of 2 state(s): Walk (2 item(s) in order, once, 2 "
                              "clip(s) loaded), Idle (4 item(s) shuffled, in a loop, 4 clip(s) loaded)\n"
                              "qex:   $k00200003: state node under the root playing \"Walk\" (its script's "
                              "State_NodeStateSet)\n",
                              at))
      << out;
  // The layer root steps both state nodes by the frame time: the tree took the five frames of
  // 1/60 s since the load (the script, after the State object in the grandchild's list, builds
  // it after the load frame's step). "Walk" played its 1/30 s step twice (the second time as the
  // same item again), then the walker's clip, 1/60 s in; its playlist is played once and has not
  // finished. "Idle" played the lean, then the other three 1/50 s clips in the order its pass
  // shuffled, then looped to a new pass that starts with the lean again, 5/60 - 4/50 s into it.
  const std::string nodes = LineStarting(out, "qex:   $k00200003: layer root over 2 state node(s): ");
  ASSERT_FALSE(nodes.empty()) << out.substr(at, 800);
  EXPECT_NE(std::string::npos, nodes.find(": \"Walk\" entered item(s) 1, 1, 2, on item 2 of 2 at 0.0167 s of its "
                                          "clip; \"Idle\" entered item(s) 1, "))
      << nodes;
  unsigned entered[4] = {}, order[4] = {};
  double time = 0;
  const size_t idle = nodes.find("\"Idle\"");
  ASSERT_NE(std::string::npos, idle) << nodes;
  ASSERT_EQ(9, std::sscanf(nodes.c_str() + idle,
                           "\"Idle\" entered item(s) 1, %u, %u, %u, %u, on item 1 of 4 (pass order %u, %u, %u, %u) "
                           "at %lf s of its clip",
                           &entered[0], &entered[1], &entered[2], &entered[3], &order[0], &order[1], &order[2],
                           &order[3], &time))
      << nodes;
  EXPECT_EQ(1u, entered[3]) << nodes;  // the second pass
  EXPECT_EQ(1u, order[0]) << nodes;
  std::sort(entered, entered + 3);
  std::sort(order + 1, order + 4);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(i + 2, entered[i]) << nodes;
    EXPECT_EQ(i + 2, order[i + 1]) << nodes;
  }
  EXPECT_NEAR(5.0 / 60 - 4.0 / 50, time, 1e-4) << nodes;
  // The root's second layer, a mix node whose children play their own times (mode 2, the
  // script's State_NodeMixModeSet), at the weights it gave them (State_NodeMixWeightSet): its
  // "Walk" and "Idle" nodes stepped as the root's own did.
  const std::string mix = LineStarting(out, "qex:   $k00200003: the root's child 2, a mix node of mode 2, weights 1.00, "
                                            "0.25, over 2 state node(s): ");
  ASSERT_FALSE(mix.empty()) << out.substr(at, 1200);
  EXPECT_NE(std::string::npos, mix.find(": \"Walk\" entered item(s) 1, 1, 2, on item 2 of 2 at 0.0167 s of its clip; "
                                        "\"Idle\" entered item(s) 1, "))
      << mix;
  EXPECT_NE(std::string::npos, mix.find(", 1, on item 1 of 4 (pass order 1, ")) << mix;
  EXPECT_NE(std::string::npos, mix.find(") at 0.0033 s of its clip")) << mix;
}

}  // namespace
}  // namespace programtest
