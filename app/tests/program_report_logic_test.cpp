// The ProgramReport tests of the report's sections logic graphs, design stocks, mailboxes,
// replication, groups, networks, navigation types, grids and photos, in the report's order: each
// checks the lines of its section in the suite's one run of the frame-limited program (the fixture
// ProgramReport, app/tests/program_test_support.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, LogicGraphs) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's graph is read with the world (a TRE modifier), wired at post-load init and
  // run every frame: its always-true source starts the timer, whose running out a tenth of a
  // second later (six frames of 1/60 s) raises the label "SampleDone"; the report gives the
  // frame the program first read the shared label raised, after the load's request and by the
  // end of the run. Its seven nodes and four links are wired, and its two labels share the one
  // record of the module's shared label.
  const size_t at = out.find("qex: logic graphs\n");
  ASSERT_NE(std::string::npos, at) << out;
  const std::string head = "qex:   1 logic graph(s) running; $k00200090: timer ran out, label \"SampleDone\" raised at frame ";
  ASSERT_EQ(at + 18, out.find(head, at)) << out;
  const int raised = std::atoi(out.c_str() + at + 18 + head.size());
  const size_t world = out.find("qex:   world: $k00A00001, 40 objects, loaded in ");
  ASSERT_NE(std::string::npos, world) << out;
  const int loadFrames = std::atoi(out.c_str() + world + std::strlen("qex:   world: $k00A00001, 40 objects, loaded in "));
  double heading = 0;
  int loadedFrame = 0, lastFrame = 0;
  ASSERT_TRUE(ReadHeading(out, "after the load", &heading, &loadedFrame)) << out;
  ASSERT_TRUE(ReadHeading(out, "at the end", &heading, &lastFrame)) << out;
  EXPECT_GT(raised, loadedFrame - loadFrames + 6) << out;
  EXPECT_LE(raised, lastFrame) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   graph $k00300140 (instance tag 0x0140): 7 node(s): Always TRUE, Timer, "
                                        "Label \"SampleDone\", Label \"SampleDone\", Timer, not_set, not_set; 4 link(s) "
                                        "wired, 0 dropped; 1 graph(s) registered\n",
                                        at))
      << out;
  // Its trigger node polls its condition, the logic object's model's operation "LoadOver", every
  // frame from the graph's first run until the load is over; then the node's signal runs the
  // trigger of the link into the message node once, which hands the model the parameter byte 7.
  {
    const std::string prefix = "qex:   trigger node's condition (qex::SampleLogic LoadOver on $k00200090) asked ";
    const size_t line = out.find(prefix, at);
    ASSERT_NE(std::string::npos, line) << out;
    unsigned asks = 0, messages = 0;
    int metAt = 0, byte = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + line + prefix.size(),
                             "%u time(s), met once the load ended in frame %d; message node's link trigger (Message) "
                             "ran %u time(s), its parameter byte %d",
                             &asks, &metAt, &messages, &byte))
        << out.substr(line, 300);
    EXPECT_GT(asks, 1u) << "asked while the world loaded, then met";
    EXPECT_EQ(loadedFrame, metAt) << out.substr(line, 300);
    EXPECT_EQ(1u, messages);
    EXPECT_EQ(7, byte);
  }
  // The graph keeps running once the world's load is over: its looping timer, started with the
  // first, advanced in every frame after the one the load ended in (the report follows the
  // fifth).
  EXPECT_NE(std::string::npos, out.find("qex:   looping timer of $k00300140 (every 0.50 s): advanced in 5 of the 5 "
                                        "frame(s) after the one the load ended in, running\n",
                                        at))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   shared label \"SampleDone\": value 1, its record shared by 2 of the graph's label "
                     "node(s)\n",
                     at))
      << out;
}

TEST_F(ProgramReport, DesignStocks) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's design stock is read with the world: its integers, floats and vector as
  // the designer set them, its object keys resolved to the logic object and the hung box, its
  // modifier references null.
  const size_t at = out.find("qex: design stocks\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 19, out.find("qex:   stock $k00300150 on $k00200090 (file version 1): Int 3 7 0 0 -2; Float 0.5 1.5 0 0 "
                              "0; Obj $k00200090 $k00200080 none none none; Mdf none none none none none; Vec1 (1, 2, 3)\n",
                              at))
      << out;
}

TEST_F(ProgramReport, Mailboxes) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's script posts to its mailbox on its first frame: the next frame's message
  // is in the queue after the run beside the one the network post for this station delivered,
  // both sent by the logic object; the post for station 5 delivered nothing.
  const size_t at = out.find("qex: mailboxes\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 15, out.find("qex:   mailbox $k00300151 on $k00200090: 2 queued, 0 for the next frame; senders "
                              "$k00200090 $k00200090\n",
                              at))
      << out;
}

TEST_F(ProgramReport, Replication) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's replication settings are read from their file with the two replication
  // pairs its header requests, and the REP_ library answers that nothing is replicated.
  const size_t rep = out.find("qex: replication\n");
  ASSERT_NE(std::string::npos, rep) << out;
  EXPECT_EQ(rep + 17, out.find("qex:   settings $k00300152 on $k00200090 (file version 9): switches 1 0; settings 7 3 "
                               "4; byte setting 2; period 25; replication pair bits 0x50000; random phase within [0, 51)\n"
                               "qex:   REP_IsReplicationMaster 0, REP_IsReplicated 0, REP_SectorGet -2\n",
                               rep))
      << out;
}

TEST_F(ProgramReport, Groups) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's group loads its two members with it (the world does not list them); the
  // logic object's script moves the owner 10 units along Y through GRP_OwnerPosSet on its first
  // frame and carries the members with it, and each member's owning group is the logic
  // object's.
  const size_t at = out.find("qex: groups\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 12, out.find("qex:   group $k00300170 on $k00200090 at (40, -30, 5): 2 member(s): $k002000A1 at (41, -30, "
                              "5) owned by $k00200090, $k002000A2 at (39, -30, 5) owned by $k00200090\n",
                              at))
      << out;
}

TEST_F(ProgramReport, Networks) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The logic object's network of five sample-world objects: the best-first route from node 0
  // to node 3 takes the shortcut link; with links of bit 0x2 excluded for one search it goes
  // round the other nodes. The sample world places the objects 10 units along X. The partition
  // that the script's MDF_Reinit built answers node 2 at node 1's position: node 1's object's box
  // lies 2 units off its position along Y, and node 2's object (the sky's) spans the area.
  const size_t at = out.find("qex: networks\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 14,
            out.find("qex:   network $k00300190 on $k00200090: 5 node(s) at x = 14, 21, 22, 23, 17, 341 cell(s), merge id "
                     "0, custom bits 0x5\n"
                     "qex:   route 0 to 3: 3, 0 (length 9); without links of bit 0x2: 3, 2, 1, 4, 0 (length 9)\n"
                     "qex:   nearest (20, 0, 0): node 1; box at node 1's position (21, 0, 0): node 2; next of node 0: 4\n",
                     at))
      << out.substr(at);
}

TEST_F(ProgramReport, NavigationTypes) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The world's navigation data registers its one navlink of layers below 8 with the navigation
  // service, moved by its anchor's position (the logic object's, with the world's offset), and the
  // NAV_ library switches it off and on; the walker's mobile obstacle is a navigation actor under
  // its own id, active, with the box of the walker's visual.
  const size_t at = out.find("qex: navigation types\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 22, out.find("qex:   navigation data $k00A00006 (file version 17): 1 navlink(s) kept of the file's 2 "
                              "(layers 8 and up dropped), anchor $k00200090, 0 mesh(es), time slice 0.002\n"
                              "qex:   navlink 0x0000001000000001 registered with the navigation service, from (20, 5, "
                              "-1) to (24, 5, -1); NAV_enableNavlink turns it off and on: enabled 1 -> 0 -> 1\n"
                              "qex:   mobile obstacle $k003001C0 on $k00200012: id 0x0123 registered as a navigation "
                              "actor, active; box (-0.50, -0.50, -0.50) to (0.50, 0.50, 0.50); last transform sent at",
                              at))
      << out;
}

TEST_F(ProgramReport, Grids) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample grid, placed by the world loader among the sample world's world-level modifiers
  // and found by position through GRID_GetBestGrid: its window unpacks the wall of block 0 (four
  // kind-7 cells down its last column), and GRID_ShortWay under the default filters goes round
  // the wall's open end, the points running from the goal back to the start. A static cell
  // written by GRID_CapaSet ignores GRID_CapaAdd, the samples read the wall's column (kind 7),
  // GRID_Tag kind 2 marks nine cells, and GRID_ValidatePosition pushes a body beside the wall to
  // 0.9 from the wall cell's centre, while one on the wall has no place.
  const size_t at = out.find("qex: grids\n");
  ASSERT_NE(std::string::npos, at) << out;
  EXPECT_EQ(at + 11,
            out.find("qex:   grid $k003001A0 of world $k00A00001 at (1.5, -8.5, 0): 2 x 1 block(s) of 5 x 5 cell(s), "
                     "cell size 1, window 2 x 1, 4 wall cell(s)\n"
                     "qex:   route (1.5, -8.5) to (8.5, -8.5): 9 point(s): (8.5, -8.5) (7.5, -7.5) (6.5, -6.5) (5.5, -5.5) "
                     "(4.5, -5.5) (3.5, -5.5) (3.5, -6.5) (2.5, -7.5) (1.5, -8.5)\n"
                     "qex:   (2.5, -7.5) after GRID_CapaSet 0x85 and GRID_CapaAdd 0x01 reads 0x05; samples round "
                     "(4.5, -7.5), radius 1.2: 0 7 0 0 7 0 0 7 0; GRID_Tag kind 2 at (7.5, -7.5) marks 9 cell(s)\n"
                     "qex:   radius 0.4 at (5.2, -8.5) -> (5.4, -8.5, 0); at (4.5, -8.5) -> (0, 0, 0)\n",
                     at))
      << out.substr(at, 600);
}

TEST_F(ProgramReport, Photos) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample script takes photo 1 of the middle of the screen, 64 x 48 pixels, through the
  // PHOTO_ library: the renderer's capture is compressed to JPEG on the drawing thread and
  // kept in the script album, whose stored bytes decode to the captured size.
  const size_t at = out.find("qex:   ", out.find("qex: photos\n"));
  ASSERT_NE(std::string::npos, at) << out;
  unsigned photos = 0, width = 0, height = 0, bytes = 0, decodedWidth = 0, decodedHeight = 0;
  int id = -1;
  ASSERT_EQ(7, std::sscanf(out.c_str() + at,
                           "qex:   %u photo(s) in the album; photo %d taken last: %u x %u stored, %u byte(s) of JPEG "
                           "decoding to %u x %u",
                           &photos, &id, &width, &height, &bytes, &decodedWidth, &decodedHeight))
      << out;
  EXPECT_EQ(1u, photos) << out;
  EXPECT_EQ(1, id) << out;
  EXPECT_EQ(64u, width) << out;
  EXPECT_EQ(48u, height) << out;
  EXPECT_GT(bytes, 0u) << out;
  EXPECT_LE(bytes, 8192u) << out;  // the album's largest photo
  EXPECT_EQ(64u, decodedWidth) << out;
  EXPECT_EQ(48u, decodedHeight) << out;
}

}  // namespace
}  // namespace programtest
