// The ProgramReport test of the report's navigation section: it checks the section's lines in the
// suite's one run of the frame-limited program (the fixture ProgramReport,
// app/tests/program_test_support.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, Navigation) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  {
    // The navigation service started the navigation library with the engine: its memory
    // adapter and its five singletons.
    EXPECT_NE(std::string::npos,
              out.find("qex: navigation\nqex:   library set up at start-up: memory adapter Tovar::KeelMemInterface "
                       "(allocator id 45), 5 of 5 singletons made\n"))
        << out;
    {
      // The sound engine's path queries for the sound behind the crate went through the
      // pathfinder: their two ends share every filter, so each passed the endpoint check.
      const std::string line = "qex:   path requests' endpoint check: ";
      const size_t at = out.find("qex: navigation\n");
      ASSERT_NE(std::string::npos, at) << out;
      const size_t check = out.find(line, at);
      ASSERT_NE(std::string::npos, check) << out;
      unsigned passed = 0, refused = 1;
      ASSERT_EQ(2, std::sscanf(out.c_str() + check + line.size(), "%u passed, %u refused\n", &passed, &refused)) << out;
      EXPECT_GE(passed, 1u);
      EXPECT_EQ(refused, 0u);
      // The service's Init made the world partition. The sample's navigation mesh list, which
      // the pack tool wrote from its navigation source, was opened by key before the world load
      // and loaded through the navigation editor: the ground (the physics ground and the walkway
      // less three holes: 20 vertices, 24 triangles), the yard south of the walkway, the door's
      // two stages (2 triangles each) and the crate's floor round its hole (8 vertices, 8
      // triangles). The actors: the walker's mobile obstacle (with its
      // visual's box) and the NAV modifier's anchor, the logic object (a point, too small to
      // patch), and the obstacle put on the character's path once its path was found, until it
      // left again. Every mesh made its dynamic handler as it loaded; the obstacle's removal took
      // its patch out again and the compaction after it closed the slots it left, so no slot is
      // free and none is patched. The door is a multistate of 2 stages, the open one current
      // (its mesh active) once the program opened it; its meshes and the ground keep no stitch
      // borders, so they have no stitch partners, and the tile set stitched the ground with each
      // of the others (6 stitched neighbours, both ways).
      EXPECT_NE(std::string::npos,
                out.find("qex:   partition of the navigation world made by Init: root cube of half size 1500 around "
                         "(0, 0, 0), 0 mesh(es) waiting for their actor\n"
                         "qex:   navigation meshes loaded: 5 mesh(es), 38 triangles, 40 vertices\n"
                         "qex:   dynamic handlers: 5 of 5 mesh(es), 0 free triangle slot(s), 0 patched, 0 busy\n"
                         "qex:   multistates: 1 registered, 2 of 5 mesh(es) in a stage (1 active in the current one), 0 "
                         "stitch partner(s), 6 stitched neighbour(s)\n"
                         "qex:   actor manager: 2 actor(s) registered, 1 of them too small to patch meshes\n"
                         "qex:   5 navigation mesh(es) registered; mesh 0: a probe onto triangle 0's centre found "
                         "0x00000000, ",
                         check))
          << out;
      EXPECT_NE(std::string::npos,
                out.find("qex:   the manager places the probe on 0x00000000 (actor -1, surface word 1); ", check))
          << out;
      // The link registry holds the world's navigation data's navlink and the mesh list's.
      EXPECT_NE(std::string::npos, out.find("qex:   link registry: 2 link(s) registered, 0 pending\n", check)) << out;
      // The report's own edge link over the first live triangle of mesh 0, from its first side
      // to its third, is built as one link (and removed again after the line).
      const std::string edge = "qex:   an edge link from mesh 0's triangle 0's first side to its third: built, 1 link(s) "
                               "registered, first 0x";
      const size_t edgeAt = out.find(edge, check);
      ASSERT_NE(std::string::npos, edgeAt) << out;
      unsigned long long edgeId = 0;
      ASSERT_EQ(1, std::sscanf(out.c_str() + edgeAt + edge.size(), "%16llX\n", &edgeId)) << out.substr(edgeAt, 200);
      EXPECT_NE(0ull, edgeId);
    }
  }
  // The meshes beside the ground: the yard, the door's two stages and their tile set, the door's
  // switch and a straight walk over the yard.
  {
    if (out.find("navigation meshes loaded") == std::string::npos) GTEST_SKIP() << "the sample holds no navigation mesh";
    const size_t at = out.find("qex: navigation\n");
    ASSERT_NE(std::string::npos, at) << out;
    // The four meshes lie in one tile set of 2 x 2 tiles: the ground in one tile, the yard in
    // the one south of it, the door's two stages in the one east of it. The load stitched each
    // mesh with the ground in its neighbouring tile (the door's open stage once it became
    // current) and linked the border edges that meet at the ends of each common side across it:
    // two on each side of the ground-yard and the ground-door sides.
    EXPECT_NE(std::string::npos,
              out.find("qex:   tile set 1: 4 meshes in 3 of its 4 tiles, 3 stitched pair(s), border edges linked 8\n",
                       at))
        << out;
    // The program opened the door in the frame the load ended (no script native sets a
    // multistate's stage): the shut stage's mesh went inactive, the open stage's active and
    // stitched to the ground along their tiles' common side.
    EXPECT_NE(std::string::npos,
              out.find("qex:   multistate 1: stage 0 \u2192 1, meshes active 0x00300132 \u2192 0x00300133, the open "
                       "stage stitched to 1 mesh(es)\n",
                       at))
        << out;
    // A straight walk across the yard (4 wide, from y -26 to -22) stays on its triangles; at its
    // middle, a path could move 2 to the yard's south side and the whole half width of 3 to the
    // north, over the yard's stitched side into the walkway.
    EXPECT_NE(std::string::npos,
              out.find("qex:   straight walk from (-20, -24) to (-8, -24) over mesh 1: clear, clearance 2.00 at its "
                       "middle (2.00 to one side, 3.00 to the other, of 3.00)\n",
                       at))
        << out;
  }
  // Once the sample's navigation meshes are registered, the program searches a path for the
  // character from where it stands to (-5.8, -22.8, 0) in the yard (the straight line crosses
  // the walkway's south side into the yard) and turns the character along it each frame; its
  // actions walk it there at 1.5 units a second, staying on the path.
  {
    if (out.find("navigation meshes loaded") == std::string::npos) GTEST_SKIP() << "the sample holds no navigation mesh";
    const size_t path = out.find("qex:   character $k00200013's path: ");
    ASSERT_NE(std::string::npos, path) << out;
    unsigned corners = 1;
    double length = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + path, "qex:   character $k00200013's path: %u corner(s), length %lf",
                             &corners, &length))
        << out.substr(path, 200);
    EXPECT_EQ(0u, corners);
    EXPECT_GT(length, 0.0) << out.substr(path, 400);
    // Once the character's path is found, the program puts a blocking box of half extents 0.5 on
    // it 1.6 units ahead of the character, queues its update and applies the dynamic
    // operations: the box is cut into the ground mesh, whose re-triangulated patch holds more
    // triangles; the change clears the character's path query, which starts again and finds a
    // new path round the box.
    const std::string line = "qex:   an obstacle patched the ground mesh: ";
    const size_t at = out.find(line, path);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned before = 0, after = 0, replannedCorners = 0;
    double replanned = 0.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%u triangles before, %u after; the character re-planned: %u corner(s), length %lf", &before,
                             &after, &replannedCorners, &replanned))
        << out.substr(at, 200);
    EXPECT_EQ(24u, before);
    EXPECT_GT(after, before);
    EXPECT_GE(replannedCorners, 1u);
    EXPECT_GT(replanned, length);
    // The re-planned path goes round the box grown by the agent radius (0.5): none of its points
    // and none of its segments enters the box (a path whose search entered the patch's covered
    // triangles went through it), though the straight way from its start to its goal does.
    const std::string round = "qex:   the re-planned path round the obstacle's box grown by the agent radius, ";
    const size_t roundAt = out.find(round, at);
    ASSERT_NE(std::string::npos, roundAt) << out;
    const std::string rest = out.substr(roundAt + round.size(), out.find('\n', roundAt) - roundAt - round.size());
    double box[4] = {};
    int used = 0;
    ASSERT_EQ(4, std::sscanf(rest.c_str(), "(%lf, %lf) to (%lf, %lf): %n", &box[0], &box[1], &box[2], &box[3], &used))
        << rest;
    EXPECT_NEAR(2.0, box[2] - box[0], 0.011) << rest;
    EXPECT_NEAR(2.0, box[3] - box[1], 0.011) << rest;
    std::vector<std::array<double, 2>> points;
    for (const char* p = rest.c_str() + used; *p;) {
      double x = 0.0, y = 0.0;
      int n = 0;
      ASSERT_EQ(2, std::sscanf(p, " (%lf, %lf)%n", &x, &y, &n)) << rest;
      points.push_back({x, y});
      p += n;
    }
    ASSERT_GE(points.size(), 3u) << rest;
    // Whether the segment a-b passes through the box's inside (the box shrunk by the printed
    // figures' rounding): the part of the segment within its x and y slabs.
    const auto enters = [&box](const std::array<double, 2>& a, const std::array<double, 2>& b) {
      constexpr double kRounding = 0.01;
      double t0 = 0.0, t1 = 1.0;
      for (int axis = 0; axis < 2; ++axis) {
        const double lo = box[axis] + kRounding, hi = box[axis + 2] - kRounding, d = b[axis] - a[axis];
        if (std::fabs(d) < 1e-12) {
          if (a[axis] <= lo || a[axis] >= hi) return false;
          continue;
        }
        double enter = (lo - a[axis]) / d, leave = (hi - a[axis]) / d;
        if (enter > leave) std::swap(enter, leave);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, leave);
      }
      return t0 < t1;
    };
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_FALSE(enters(points[i], points[i])) << "point " << i << ": " << rest;
      if (i > 0) {
        EXPECT_FALSE(enters(points[i - 1], points[i])) << "segment " << i << ": " << rest;
      }
    }
    EXPECT_TRUE(enters(points.front(), points.back())) << rest;
    // The mesh list's one-way navlink ends under the box: the patch deleted its triangle, so
    // the link was removed and built again on the patched mesh.
    EXPECT_NE(std::string::npos, out.find("qex:   links rebuilt after the patch: 1\n", roundAt)) << out;
    // Once the new path is found the obstacle leaves: its patch is taken out vertex by
    // vertex, the ground mesh has its triangles of before and none stays covered.
    const std::string left = "qex:   the obstacle left: the ground mesh has ";
    const size_t leaving = out.find(left, at);
    ASSERT_NE(std::string::npos, leaving) << out;
    unsigned restored = 0;
    char covered[32] = {};
    ASSERT_EQ(2, std::sscanf(out.c_str() + leaving + left.size(), "%u triangles, %31[a-z ]", &restored, covered))
        << out.substr(leaving, 200);
    EXPECT_STREQ("none covered", covered);
    EXPECT_EQ(before, restored);
    // The manager then compacts the meshes: the slots the patch freed and the vertices it
    // left unused go, the live triangles stay (the loaded 38 of the five meshes), and the OBJ
    // dump writes a line per vertex slot and face besides the blank line and the material lines.
    const std::string compacted = "qex:   the navigation meshes compacted after the obstacle left: ";
    const size_t packed = out.find(compacted, leaving);
    ASSERT_NE(std::string::npos, packed) << out.substr(leaving, 400);
    unsigned slotsBefore = 0, slotsAfter = 0, verticesBefore = 0, verticesAfter = 0, lines = 0, bytes = 0;
    char renumbered[16] = {};
    ASSERT_EQ(7, std::sscanf(out.c_str() + packed + compacted.size(),
                             "%u triangle slots before, %u after; %u vertices before, %u after; %15[a-z]; their OBJ "
                             "dump: %u lines, %u bytes",
                             &slotsBefore, &slotsAfter, &verticesBefore, &verticesAfter, renumbered, &lines, &bytes))
        << out.substr(packed, 300);
    EXPECT_GT(slotsBefore, slotsAfter);
    EXPECT_EQ(38u, slotsAfter);
    EXPECT_GT(verticesBefore, verticesAfter);
    EXPECT_EQ(40u, verticesAfter);
    EXPECT_STREQ("renumbered", renumbered);
    EXPECT_GE(lines, verticesAfter + slotsAfter + 2);
    EXPECT_GT(bytes, lines * 2);
    // The navigation section waits for the walk: the character walked the re-planned path to
    // its goal (its actions at 1.5 units a second, one frame of 1/60 s at a time), keeping to
    // it, and ended on the yard's mesh.
    const size_t walk = out.find("qex:   character $k00200013 walked ", packed);
    ASSERT_NE(std::string::npos, walk) << out;
    double walked = 0.0, off = 1.0, seconds = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + walk,
                             "qex:   character $k00200013 walked %lf along its path by its actions, at most %lf from it; "
                             "%lf s of frames since the path arrived",
                             &walked, &off, &seconds))
        << out.substr(walk, 200);
    EXPECT_GT(seconds, 0.0);
    EXPECT_NEAR(1.5 * seconds, walked, 1e-3) << out.substr(walk, 200);
    EXPECT_LT(off, 0.01) << out.substr(walk, 200);
    EXPECT_NEAR(replanned, walked, 0.1) << out.substr(walk, 200);
    const std::string reached = "qex:   the character reached its goal after ";
    const size_t reachedAt = out.find(reached, walk);
    ASSERT_NE(std::string::npos, reachedAt) << out.substr(walk, 400);
    unsigned frames = 0, mesh = 0;
    double farthest = 1.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + reachedAt + reached.size(),
                             "%u frames, at most %lf from its path, on mesh %u\n", &frames, &farthest, &mesh))
        << out.substr(reachedAt, 200);
    EXPECT_NEAR(60.0 * seconds, frames, 0.5);
    EXPECT_DOUBLE_EQ(off, farthest);
    EXPECT_EQ(1u, mesh);
  }
}

}  // namespace
}  // namespace programtest
