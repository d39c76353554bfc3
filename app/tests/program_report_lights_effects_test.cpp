// The ProgramReport tests of the report's sections lights and views, and effects and farms, in the
// report's order: each checks the lines of its section in the suite's one run of the frame-limited
// program (the fixture ProgramReport, app/tests/program_test_support.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, LightsAndViews) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The father's omni, box and infinite environment lights, the child's spot light, the sun and
  // the plain object's spheric and box environment lights are drawn by the lighting: all took the
  // last frame's stamp, and after the load each frame filed them in the main view and the six
  // the viewpoint sees in its view (seven in a frame where the viewpoint has turned past 0.30, as
  // above).
  const std::string lightsLine = "qex:   7 of 7 light(s) drawn in the last frame; per frame after the load ";
  const size_t lightsAt = out.find(lightsLine);
  ASSERT_NE(std::string::npos, lightsAt) << out;
  double lightsFiled = 0.0, views = 0.0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + lightsAt + lightsLine.size(),
                           "%lf light(s) filed for the lighting over %lf view(s)", &lightsFiled, &views))
      << out;
  EXPECT_GE(lightsFiled, 13.0) << out;
  EXPECT_LE(lightsFiled, 13.2 + 1e-9) << out;
  // The plain object's spheric environment light reads its probe record in the current form:
  // its two weighted points (weights 1 and 0.25), the radius and half sizes of 30 and the
  // sphere shape (2). The record is stored for its users (the probe visual and the lighting
  // shaders); a spheric environment light draws the same with or without it.
  EXPECT_NE(std::string::npos, out.find("qex:   the spheric environment light's probe record: 2 weighted point(s) of "
                                        "total weight 1.25, radius 30.00, half size (30.00, 30.00, 30.00), shape 2\n"))
      << out;
  // The plain object's two static lighting probes: each hangs a scene object of the SH probe
  // visual kind (16) in the visibility scene, in a box of half size 0.5 around the object (at 12, 0,
  // 0 in its file, moved by the load set's 10 along x), whose visual points back at the probe's
  // record. A probe object never gets a render element: the render lists file it (2 opaque and
  // G-buffer objects more per frame, and 2 visible objects more) but the draws per frame stay as
  // they were.
  EXPECT_NE(std::string::npos,
            out.find("qex:   [light probes] 2 of 2 probe object(s) of kind 16 in the visibility scene, boxes of half "
                     "size 0.50 at (22.00, 0.00, 0.00), half size 0.50 at (22.00, 0.00, 0.00); 2 owner record(s) set; 0 "
                     "render element(s), nothing drawn\n"))
      << out;
  // The father's probe volume (a probe-volume light read with its probe block: eight probes at
  // the corners of a 100 x 100 x 30 box, five tetrahedra, the grid listing them in every cell)
  // lights the objects drawn inside it whose render class asks for light probes (the child,
  // class 3): its box's probe block finds the tetrahedron holding its centre and blends the
  // corners' coefficients. The first three ramp from 0 to 1 along x, y and z over the box, so
  // the child's box centred at (12, 3, 0) gets back (0.62, 0.53, 1/3). The volume is filed as a
  // volume light (2 a frame over the two views, and one visible object more in each) and draws
  // nothing itself.
  EXPECT_NE(std::string::npos,
            out.find("qex:   [probe volumes] 1 probe-volume light(s), the first of 8 probe(s) and 5 tetrahedra in 4096 "
                     "of the grid's 4096 cells; "))
      << out;
  {
    const std::string line = "of the grid's 4096 cells; ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned lit = 0;
    float c[3] = {};
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%u object(s) drawn in the last frame lit by it, $k00200002's centre (12.00, 3.00, 0.00) in "
                             "tetrahedron 4, coefficients 0 to 2 blended to (%f, %f, %f)",
                             &lit, &c[0], &c[1], &c[2]))
        << out;
    EXPECT_EQ(lit, 1u) << out;
    EXPECT_NEAR(c[0], 0.62f, 0.005f) << out;
    EXPECT_NEAR(c[1], 0.53f, 0.005f) << out;
    EXPECT_NEAR(c[2], 0.33f, 0.005f) << out;
  }
  // The shadow modes: the child's spot light joins a static map (drawn once) to its dynamic
  // one, the father's box light has its static map alone.
  EXPECT_NE(std::string::npos, out.find("qex:   shadowed lights by shadow mode: 1 static and dynamic (1 holding a "
                                        "static map), 1 static only (1 holding one), 0 dynamic only\n"))
      << out;
  // The sun lays its four shadow cascades out around bounding spheres (its cascade mode 1):
  // square views, each wider than the one before.
  const std::string sunLine = "qex:   the sun's shadow falls in 4 cascade(s) laid out around bounding spheres: ";
  const size_t sunAt = out.find(sunLine);
  ASSERT_NE(std::string::npos, sunAt) << out;
  float w[4] = {}, h[4] = {};
  ASSERT_EQ(8, std::sscanf(out.c_str() + sunAt + sunLine.size(), "%f x %f, %f x %f, %f x %f, %f x %f", &w[0], &h[0],
                           &w[1], &h[1], &w[2], &h[2], &w[3], &h[3]))
      << out;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w[i], h[i]) << i << out;
    if (i) {
      EXPECT_GT(w[i], w[i - 1]) << i << out;
    }
  }
  EXPECT_EQ(2.0, views) << out;
  // The grandchild's viewpoint asks for its view once per frame; the renderer draws it into
  // the viewpoint target, whose size the picture takes, and the target shares the picture.
  EXPECT_NE(std::string::npos, out.find("qex:   the viewpoint of $k00200003 made 1.00 request(s) per frame; the "
                                        "last frame drew 1 extra view(s); its 256x128 target holds the picture\n"))
      << out;
  // The grandchild's camera sits on it and looks along its turning Y axis: at the end its
  // heading h gives the direction (-sin h, cos h, 0). Its event track's camera keys hold its
  // field of view at 1.2 (its file's 1 before the first frame).
  const size_t camera = out.find("qex:   camera of $k00200003 at (13.00, 3.00, 0.00) looking along (");
  ASSERT_NE(std::string::npos, camera) << out;
  float lookX = 0.0f, lookY = 0.0f, lookZ = 1.0f, focal = 0.0f;
  ASSERT_EQ(4, std::sscanf(out.c_str() + camera,
                           "qex:   camera of $k00200003 at (13.00, 3.00, 0.00) looking along (%f, %f, %f), focal %f",
                           &lookX, &lookY, &lookZ, &focal))
      << out;
  const std::string endHeading = "qex:   heading of $k00200003 at the end: ";
  const size_t endHeadingAt = out.find(endHeading);
  ASSERT_NE(std::string::npos, endHeadingAt) << out;
  const double turned = std::atof(out.c_str() + endHeadingAt + endHeading.size());
  EXPECT_NEAR(lookX, -std::sin(turned), 0.01) << out;
  EXPECT_NEAR(lookY, std::cos(turned), 0.01) << out;
  EXPECT_NEAR(lookZ, 0.0, 0.01) << out;
  EXPECT_FLOAT_EQ(focal, 1.2f) << out;
  EXPECT_NE(std::string::npos, out.find("frames run, shut down in order")) << out;
}

TEST_F(ProgramReport, EffectsAndFarms) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The grandchild's sparks emit on the renderer's visual-update list from the load on.
  const size_t living = out.find(" living particle(s) at the last frame");
  ASSERT_NE(std::string::npos, living) << out;
  const size_t lineStart = out.rfind("qex:   ", living);
  ASSERT_NE(std::string::npos, lineStart) << out;
  EXPECT_GT(std::atoi(out.c_str() + lineStart + std::strlen("qex:   ")), 0) << out;
  // The father's four effects, one of each type (a line, the lightning, a fan of flares and a
  // lasso), animate on the renderer's visual-update list and are drawn in every frame after the
  // load.
  EXPECT_NE(std::string::npos, out.find("qex:   effect objects by type, with their draws per frame: 1 line(s) 1.00, 1 "
                                        "lightning bolt(s) 1.00, 1 flare fan(s) 1.00, 1 lasso(s) 1.00\n"))
      << out;
  const std::string effects = "qex:   4 effect object(s) on the visual-update list, drawn ";
  const size_t effectsAt = out.find(effects);
  ASSERT_NE(std::string::npos, effectsAt) << out;
  EXPECT_GT(std::atof(out.c_str() + effectsAt + effects.size()), 0.0) << out;
  // The trails: the walker's ribbon, which its script checks, hides and runs again, out of the
  // main view at the report, and the grandchild's four, which sweep round it as it turns and are
  // drawn in every frame after the load. Its script lays a rectangle a frame at its point 2 units
  // out, from the frame the world loaded in (which the loading thread decides: five or six by the
  // report), four vertices and six indices each. It starts a skid run at its point 2.5 units out
  // as it starts turning and adds a point a frame after it: one point more than the rectangles,
  // the first segment four vertices and each later one two, two triangles each. Its profile trail
  // emits a section of its two points every frame in its own frame, so the sections stand apart
  // and all stay: six or seven alive of the ring's eight (the slot after the newest is dead), two
  // vertices each, consecutive ones joined by two triangles. Its ribbon shows its one bone over
  // eight samples, a strip of 16 vertices and 42 indices.
  const std::string trailHead = "qex:   trail visuals on the visual-update list: 1 rectangle(s), 1 skid(s), 1 profile(s), "
                                "2 ribbon(s); drawn 4.00 times per frame; in the last frame 4 drawn: rectangles ";
  const size_t trailHeadAt = out.find(trailHead);
  ASSERT_NE(std::string::npos, trailHeadAt) << out;
  const std::string trailLine = out.substr(trailHeadAt, out.find('\n', trailHeadAt) - trailHeadAt);
  unsigned rects = 0, rectVertices = 0, rectIndices = 0;
  ASSERT_EQ(3, std::sscanf(trailLine.c_str() + trailHead.size(), "%u live in %u vertices and %u indices", &rects,
                           &rectVertices, &rectIndices))
      << trailLine;
  EXPECT_GE(rects, 5u) << trailLine;
  EXPECT_LE(rects, 6u) << trailLine;
  EXPECT_EQ(rectVertices, 4 * rects) << trailLine;
  EXPECT_EQ(rectIndices, 6 * rects) << trailLine;
  unsigned skidPoints = 0, skidVertices = 0, skidIndices = 0;
  const size_t skids = trailLine.find("; skids ");
  ASSERT_NE(std::string::npos, skids) << trailLine;
  ASSERT_EQ(3, std::sscanf(trailLine.c_str() + skids, "; skids %u point(s) in %u vertices and %u indices", &skidPoints,
                           &skidVertices, &skidIndices))
      << trailLine;
  EXPECT_EQ(skidPoints, rects + 1) << trailLine;
  EXPECT_EQ(skidVertices, 2 * skidPoints) << trailLine;
  EXPECT_EQ(skidIndices, 6 * (skidPoints - 1)) << trailLine;
  unsigned sections = 0, ring = 0, triangles = 0, profileVertices = 0, profileIndices = 0;
  const size_t profiles = trailLine.find("; profiles ");
  ASSERT_NE(std::string::npos, profiles) << trailLine;
  ASSERT_EQ(5, std::sscanf(trailLine.c_str() + profiles,
                           "; profiles %u section(s) alive of %u, joined by %u triangle(s) in %u vertices and %u indices",
                           &sections, &ring, &triangles, &profileVertices, &profileIndices))
      << trailLine;
  EXPECT_EQ(ring, 8u) << trailLine;
  EXPECT_GE(sections, 6u) << trailLine;
  EXPECT_LE(sections, 7u) << trailLine;
  EXPECT_EQ(triangles, 2 * (sections - 1)) << trailLine;
  EXPECT_EQ(profileVertices, 2 * sections) << trailLine;
  EXPECT_EQ(profileIndices, 3 * triangles) << trailLine;
  EXPECT_NE(std::string::npos,
            trailLine.find("; ribbons showing 1 bone(s) of 8 sample(s) each in 16 vertices and 42 indices"))
      << trailLine;
  // The grandchild's particle effect runs four systems: the sparks as sprites, the trail
  // particles, which a cylinder emits and which each keep eight positions, the spinning
  // particles on their texture sheet and the mesh particles.
  EXPECT_NE(std::string::npos, out.find("qex:   particle systems at the last frame: 1 of sprites (")) << out;
  EXPECT_NE(std::string::npos, out.find(" living), 1 of trails (")) << out;
  EXPECT_NE(std::string::npos, out.find(" living, 8 positions each), 1 of meshes (")) << out;
  EXPECT_NE(std::string::npos, out.find(" living); 1 emitting from a cylinder\n")) << out;
  EXPECT_GT(FigureAfter(out, " living), 1 of trails ("), 0) << out;
  // Their model's two modifiers act on them: the drag keeps every one below the fastest speed
  // they are emitted at (1), the floor keeps them above height -0.5.
  const std::string trails = "qex:   trail particles under 2 modifier(s) of their model: the fastest at ";
  const size_t trailsAt = out.find(trails);
  ASSERT_NE(std::string::npos, trailsAt) << out;
  float fastest = 0.0f, lowest = 0.0f;
  ASSERT_EQ(2, std::sscanf(out.c_str() + trailsAt + trails.size(), "%f, the lowest at height %f", &fastest, &lowest))
      << out;
  EXPECT_GT(fastest, 0.0f) << out;
  EXPECT_LT(fastest, 1.0f) << out;
  EXPECT_GE(lowest, -0.5f) << out;
  // The grandchild's third system runs a texture sheet of 4 x 4 frames at sixty frames a second
  // of particle age: its particles pass from their first phase to their second and die at its
  // end (each lives at most 0.08 s, so most of those emitted since the load have died), show
  // more than one frame of the sheet, and turn at the 20 to 40 radians a second they drew.
  {
    const std::string sheet = "qex:   particles on a texture sheet at the last frame: 1 system(s) of 4 x 4 frames, ";
    const size_t sheetAt = out.find(sheet);
    ASSERT_NE(std::string::npos, sheetAt) << out;
    unsigned living = 0, first = 0, second = 0, phases = 0, distinct = 0, from = 0, to = 0, emitted = 0, died = 0;
    float spinLow = 0.0f, spinHigh = 0.0f, angle = 0.0f;
    ASSERT_EQ(12, std::sscanf(out.c_str() + sheetAt + sheet.size(),
                              "%u living (%u in phase 1, %u in phase 2 of %u), %u distinct frame(s) shown from %u to "
                              "%u, spinning at %f to %f radians a second, the largest angle %f; %u emitted since their "
                              "emitter started, %u died",
                              &living, &first, &second, &phases, &distinct, &from, &to, &spinLow, &spinHigh, &angle,
                              &emitted, &died))
        << out;
    EXPECT_EQ(2u, phases) << out;
    EXPECT_EQ(living, first + second) << out;
    EXPECT_GT(second, 0u) << out;
    EXPECT_GT(died, living) << out;
    EXPECT_EQ(emitted, living + died) << out;
    EXPECT_GE(distinct, 2u) << out;
    EXPECT_LT(from, to) << out;
    EXPECT_LT(to, 16u) << out;
    EXPECT_GE(spinLow, 20.0f) << out;
    EXPECT_LE(spinHigh, 40.0f) << out;
    EXPECT_GT(angle, 0.0f) << out;
  }
  // Its fourth system draws its particles as instances of the sample box, one mesh list drawing
  // every living particle, and sorts them by their distance from the nearest view in every
  // update: heading out in random directions they lie at different distances, and the sorted
  // copy holds each living one, farthest first.
  {
    const std::string mesh = "qex:   mesh particles at the last frame: 1 system(s), 1 sorted by depth, ";
    const size_t meshAt = out.find(mesh);
    ASSERT_NE(std::string::npos, meshAt) << out;
    unsigned instances = 0, visuals = 0, sorted = 0, outOfOrder = 1;
    float farthest = 0.0f, nearest = 0.0f;
    ASSERT_EQ(6, std::sscanf(out.c_str() + meshAt + mesh.size(),
                             "%u instance(s) of %u mesh visual(s); the sorted copies hold %u living particle(s) from "
                             "%f to %f away from the nearest view, %u out of far-to-near order",
                             &instances, &visuals, &sorted, &farthest, &nearest, &outOfOrder))
        << out;
    EXPECT_GT(instances, 1u) << out;
    EXPECT_EQ(1u, visuals) << out;
    EXPECT_EQ(instances, sorted) << out;
    EXPECT_EQ(instances, static_cast<unsigned>(FigureAfter(out, " living, 8 positions each), 1 of meshes ("))) << out;
    EXPECT_GT(farthest, nearest) << out;
    EXPECT_EQ(0u, outOfOrder) << out;
  }
  // The sprite builds go to the job worker (every other build of a system): the particle
  // vertex buffer lies where a job's 32-bit reference reaches, and each queued job has run by
  // the time the frame unlocks the buffer.
  const std::string jobs = " sprite build job(s) queued per frame after the load, ";
  const size_t jobsAt = out.find(jobs);
  ASSERT_NE(std::string::npos, jobsAt) << out;
  const size_t jobsLine = out.rfind("qex:   ", jobsAt);
  ASSERT_NE(std::string::npos, jobsLine) << out;
  const double queued = std::atof(out.c_str() + jobsLine + std::strlen("qex:   "));
  EXPECT_GE(queued, 0.4) << out;
  EXPECT_EQ(queued, std::atof(out.c_str() + jobsAt + jobs.size())) << out;
  // The grandchild's snake: three segments of rest length 1 (measured by the reset its first
  // step runs: the world's load re-initialises no object) held at that length, trailing behind
  // its X axis as it turns. The first segment closes a tenth of its gap to that axis in each
  // frame (rate 6 at 1/60 s) and its far end moves most; at the end it lags by the gap left
  // after the frames from the load on, each turning the grandchild by 0.05.
  EXPECT_NE(std::string::npos,
            out.find("qex:   snake on $k00200003: 3 segment(s) of length 1.00, 1.00, 1.00 (rest 1.00, 1.00, 1.00), "
                     "their ends moved 0.084, 0.043, 0.003 since the load; the first 12.08 degree(s) behind its X "
                     "axis\n"))
      << out;
  {
    double heading = 0;
    int loadedFrame = 0, lastFrame = 0;
    ASSERT_TRUE(ReadHeading(out, "after the load", &heading, &loadedFrame)) << out;
    ASSERT_TRUE(ReadHeading(out, "at the end", &heading, &lastFrame)) << out;
    double segment = 0.0;
    for (int frame = loadedFrame; frame <= lastFrame; ++frame)
      segment += 0.1 * (0.05 * (frame - loadedFrame + 1) - segment);
    const double behind = (heading - segment) * 57.29577951308232;
    EXPECT_NEAR(behind, FigureBefore(out.substr(out.find("qex:   snake on ")), "degree(s) behind"), 0.01) << out;
  }
  // The snapper stands on the grandchild's position raised by its offset, turned as it is.
  EXPECT_NE(std::string::npos,
            out.find("qex:   snap of $k002000C4 onto $k00200003: 0.000 from its position plus the offset (0.00, 0.00, "
                     "1.50); heading 0.3000, its 0.3000\n"))
      << out;
  // The lagger, a child of the grandchild 1.5 along its Y axis, trails behind that rest pose:
  // each frame the grandchild turns by 0.05 and the lag closes a fifth of the way to the rest
  // pose, held at the rest distance; the gap left after the frames from the load on is the
  // figure. The aimer keeps its X axis on the lagger (its Z axis kept upright), and the blender
  // stands three quarters of the way from the grandchild to the lagger, its heading halfway
  // between the grandchild's and the aimer's.
  EXPECT_NE(std::string::npos,
            out.find("qex:   lag of $k002000C5 under $k00200003: 8.47 degree(s) behind its rest pose as its father "
                     "turns, 1.50 from its father (rest 1.50)\n"))
      << out;
  {
    double heading = 0;
    int loadedFrame = 0, lastFrame = 0;
    ASSERT_TRUE(ReadHeading(out, "after the load", &heading, &loadedFrame)) << out;
    ASSERT_TRUE(ReadHeading(out, "at the end", &heading, &lastFrame)) << out;
    double gap = 0.0;
    for (int frame = loadedFrame; frame <= lastFrame; ++frame) {
      gap += 0.05;
      gap = std::atan2(0.8 * std::sin(gap), 0.8 * std::cos(gap) + 0.2);
    }
    EXPECT_NEAR(gap * 57.29577951308232, FigureBefore(out.substr(out.find("qex:   lag of ")), "degree(s) behind"),
                0.01)
        << out;
  }
  EXPECT_NE(std::string::npos,
            out.find("qex:   aim of $k002000C6 at $k002000C5 (mode 0): its X axis 0.00 degree(s) off the direction to "
                     "it, its Z axis (0.00, 0.00, 1.00) kept; heading -1.6354\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   blend of $k002000C7 over 3 node(s): 0.750 of the way from $k00200003 to $k002000C5 "
                     "(position weights 1 and 3), 0.000 off the line; heading -0.6677 between $k00200003's 0.3000 and "
                     "$k002000C6's -1.6354 (rotation weights 1 and 1)\n"))
      << out;
}

}  // namespace
}  // namespace programtest
