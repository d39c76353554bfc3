// The ProgramReport tests of the report's sections physics and objects, in the report's order: each
// checks the lines of its section in the suite's one run of the frame-limited program (the fixture
// ProgramReport, app/tests/program_test_support.h).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/tests/program_test_support.h"
#include "keel/core/types.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, Physics) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The physics service started the physics library with its whole module tree.
  EXPECT_NE(std::string::npos, out.find("qex:   physics library running with 13 modules\n")) << out;
  // The sample's ground mesh, packed by the pack tool, was opened by key and loaded.
  EXPECT_NE(std::string::npos, out.find("qex:   physics library running with 13 modules\nqex:   ground mesh of 2 triangles\n"))
      << out;
  // The "Interface" module made the joint defaults record and reset it.
  EXPECT_NE(std::string::npos, out.find("qex:   joint defaults: limits -100000 to 100000\n")) << out;
  {
    // The frame world stepped once a frame at the fixed step, from the second frame on.
    const size_t stepped = out.find("qex:   physics world stepped ");
    const size_t ran = out.find(" frames run, shut down in order");
    ASSERT_NE(std::string::npos, stepped) << out;
    ASSERT_NE(std::string::npos, ran) << out;
    const size_t line = out.rfind("qex: ", ran);
    u32 steps = 0, frames = 0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + stepped, "qex:   physics world stepped %u times at 1/60 s\n", &steps)) << out;
    ASSERT_EQ(1, std::sscanf(out.c_str() + line, "qex: %u frames run", &frames)) << out;
    EXPECT_GT(steps, 0u);
    EXPECT_LE(steps, frames);
    // The service's two worlds in their order: the main world in two equal sub-steps of
    // the frame's 1/60 s, the event-zone world in one.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics worlds stepped: Physics Main World in 2 sub-step(s) of 0.0083 s, Physics Zde "
                       "World in 1 sub-step(s) of 0.0167 s\n",
                       stepped))
        << out;
    // The sample's physics-object crate fell from the load on, its bottom one unit onto its
    // ground object's box (the solver holds the resting pair up to 0.01 deep).
    const size_t fell = out.find("qex:   physics bodies fell: ");
    ASSERT_NE(std::string::npos, fell) << out;
    u32 fallSteps = 0;
    double fall = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + fell, "qex:   physics bodies fell: 1 body (the crate), fall %lf in %u steps",
                             &fall, &fallSteps))
        << out;
    EXPECT_GT(fallSteps, 0u);
    EXPECT_LE(fallSteps, steps);
    EXPECT_NEAR(1.0, fall, 0.0101) << out;
    // The fast sphere, swept, moving down 2 units a step from 2.4: the swept stage's
    // contact joint stopped it on the step that would have carried it through the ground,
    // its centre half a unit above the ground level z -1.
    const size_t fast = out.find("qex:   physics fast body stopped at height ", fell);
    ASSERT_NE(std::string::npos, fast) << out;
    double stoppedAt = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + fast, "qex:   physics fast body stopped at height %lf", &stoppedAt)) << out;
    EXPECT_NEAR(-0.5, stoppedAt, 0.02) << out;
    // Its group tracks its motion: moving from the first frame after the load, then in the
    // frame the swept stage stopped it its contact began with an impact and it stopped; it
    // rests in contact and still (0x8 | 0x20).
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics motion tracking of the fast body by its group: started moving in frame 1 after "
                       "the load, contact began in frame 2, impact in frame 2, stopped in frame 2; state now 0x28\n",
                       fell))
        << out;
    // The crate's one contact pair, with its ground, as the crate sleeps; the frame world's
    // others: the three contact spheres' pairs with the ground mesh, the leaning sphere's
    // pair with the sphere it rests on, the stacked boxes' pair, the capsule's pair with the
    // upper box, the lower box's and the stopped fast sphere's pairs with the ground, and the
    // hull stack's three pairs (the lower hull with the ground, the hulls, the box on them).
    EXPECT_NE(std::string::npos, out.find("qex:   physics contact pairs: 1 of the crate's, 12 in the world\n", fell))
        << out;
    // The physics section comes once the crate sleeps, at most 60 frames after the world
    // report; the rest line ends it. It sleeps after the world's 0.5 s at rest, its centre
    // within 0.01 of half a unit above its ground's top.
    const size_t restAt = out.find("qex: physics bodies ", fell);
    ASSERT_NE(std::string::npos, restAt) << out;
    u32 restFrames = 0;
    double heightError = 1.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + restAt,
                             "qex: physics bodies at rest after %u frames, largest height error %lf", &restFrames,
                             &heightError))
        << out;
    EXPECT_LT(restFrames, 65u) << out;
    EXPECT_EQ(fallSteps, restFrames) << out;
    EXPECT_LT(heightError, 0.0101) << out;
    EXPECT_NEAR(std::fabs(fall - 1.0), heightError, 1e-4) << out;
    // The physics-object crate fell one unit onto its ground object's box and rests on it,
    // its centre half a unit above the box's top at z -1 (the solver holds the pair 0.01 deep).
    const size_t crate = out.find("qex:   physics-object crate at height ", fell);
    ASSERT_NE(std::string::npos, crate) << out;
    double crateHeight = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + crate, "qex:   physics-object crate at height %lf", &crateHeight)) << out;
    EXPECT_NEAR(-0.5, crateHeight, 0.0101) << out;
    // The sample's object table, linked to the crate for a moment, brought the crate's body
    // along when the crate was lifted.
    EXPECT_NE(std::string::npos, out.find("qex:   object table lifted 1 of the crate's 1 physics bodies with it\n", crate))
        << out;
    // The reaper walked the crate's box shape from the middle of its top along +x, down its
    // side and onto its bottom (face 4), where it ended on the edge: one unit lower, half a
    // unit along.
    EXPECT_NE(std::string::npos,
              out.find("qex:   reaper over the crate's box shape: result 1, ended on face 4, 1.00 lower and 0.50 along x\n",
                       crate))
        << out;
    // The sample's first event zone touches the second one on its layer, not the third.
    EXPECT_NE(std::string::npos, out.find("qex:   event zones touching: 1\n", crate)) << out;
    // The crate reports its contacts: one detail, with its ground, while it rested awake. The
    // pool (a fluid volume) saw the floater's contact begin and go on, holds it and floats it
    // partly under its surface at z 1.
    u32 details = 0, detailFrames = 0;
    const size_t contacts = out.find("qex:   crate contact details: ", fell);
    ASSERT_NE(std::string::npos, contacts) << out;
    ASSERT_EQ(2, std::sscanf(out.c_str() + contacts, "qex:   crate contact details: %u in %u frame(s)", &details,
                             &detailFrames))
        << out;
    EXPECT_EQ(1u, details) << out;
    EXPECT_GT(detailFrames, 0u) << out;
    EXPECT_NE(std::string::npos, out.find("frame(s), the first touching $k00200021\n", contacts)) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   fluid volume $k00200070: contact events naming $k00200071 began yes, "
                                          "went on yes; it is in the volume\n",
                                          contacts))
        << out;
    double floatHeight = 0.0, submerged = 0.0;
    const size_t floats = out.find("qex:   fluid volume $k00200070 floats $k00200071 at height ", contacts);
    ASSERT_NE(std::string::npos, floats) << out;
    ASSERT_EQ(2, std::sscanf(out.c_str() + floats,
                             "qex:   fluid volume $k00200070 floats $k00200071 at height %lf, submerged fraction %lf",
                             &floatHeight, &submerged))
        << out;
    EXPECT_GT(submerged, 0.0) << out;
    EXPECT_LT(submerged, 1.0) << out;
    EXPECT_NEAR(1.0, floatHeight, 0.25) << out;
    // The crate's touch watch, started when the world was loaded, applied when the crate
    // landed.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics-object crate's touch watch applied: linear damping 0.50\n", crate))
        << out;
    // The hung box's hinge joins its two bodies and keeps the swinging box one unit from the
    // hinge; its action 1 made the box heavier.
    const size_t hung = out.find("qex:   physics-object joints: 1 of 1 constraint(s), the hung box ", crate);
    ASSERT_NE(std::string::npos, hung) << out;
    double arm = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + hung, "qex:   physics-object joints: 1 of 1 constraint(s), the hung box %lf", &arm))
        << out;
    EXPECT_NEAR(1.0, arm, 0.02) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   physics-object action 1 applied: hung box mass 2.00\n", hung)) << out;
    // Each contact sphere's pair with the ground keeps the one contact of the ground triangle
    // under it, a little deep where the solver holds it.
    const size_t ground = out.find("qex:   physics ground contacts: 3 of 3 falling spheres on the ground mesh, 3 contact "
                                   "point(s), deepest ",
                                   fell);
    ASSERT_NE(std::string::npos, ground) << out;
    double deepest = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + out.find("deepest ", ground), "deepest %lf", &deepest)) << out;
    EXPECT_LE(deepest, 0.0) << out;
    EXPECT_GT(deepest, -0.02) << out;
    // The sphere pair's agent made the overlapping pair's contact: 0.1 deep at the drop, less
    // once the solver has pushed the upper one up onto the lower.
    const size_t spheres = out.find("qex:   physics sphere pair: 1 contact point(s), separation ", fell);
    ASSERT_NE(std::string::npos, spheres) << out;
    double separation = 0.0;
    ASSERT_EQ(1, std::sscanf(out.c_str() + spheres, "qex:   physics sphere pair: 1 contact point(s), separation %lf",
                             &separation))
        << out;
    EXPECT_GE(separation, -0.1 - 1e-4) << out;
    EXPECT_LT(separation, 0.0) << out;
    // The box pair's agent made the stacked boxes' four face contacts.
    EXPECT_NE(std::string::npos, out.find("qex:   physics box pair: 4 contact point(s), separation -0.0100\n", fell))
        << out;
    // The box-capsule agent made the lying capsule's two contacts, the ends of its core over
    // the upper box's top face, 0.01 deep.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics capsule pair: 2 contact point(s), separation -0.0100\n", fell))
        << out;
    // The frame world's narrow phase asks them through its agent matrix.
    EXPECT_NE(std::string::npos, out.find("qex:   physics collision agents: 32 of 64 cells filled\n", fell)) << out;
    // The first two contact spheres are joined by a hinge that their group holds, made from
    // the interface's defaults as an engine constraint with its motor at full strength;
    // both simulated, the first made (smaller id) is stored first.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics joints: a hinge (type 3) in the falling bodies' group, limits -100000 to "
                       "100000, bodies stored in the program's order; an engine constraint of kind 3, motor strength "
                       "1.00\n",
                       fell))
        << out;
    // The hinge's rows reached the island solve: its motor turned the two spheres apart at
    // its 1 rad/s (1/60 rad a frame) about the axis through both while its block kept the
    // anchors together.
    const size_t hinge = out.find("qex:   physics hinge: its motor turned the bodies ", fell);
    ASSERT_NE(std::string::npos, hinge) << out;
    double angle = 0.0, gap = 1.0;
    u32 motorSteps = 0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + hinge,
                             "qex:   physics hinge: its motor turned the bodies %lf apart (towards 0.30 at 1 rad/s), "
                             "anchors %lf apart, motor off and limits at its target after %u steps",
                             &angle, &gap, &motorSteps))
        << out;
    // 0.3 rad at 1/60 rad a frame: the motor stops at the target after 18 frames and the
    // limits keep the angle there.
    EXPECT_NEAR(18.0, motorSteps, 1.0) << out;
    EXPECT_NEAR(0.3, angle, 1e-3) << out;
    EXPECT_LT(gap, 1e-3) << out;
    // A ray down from the crate's centre in every frame after the load, an engine cast in cast
    // set 1: each ran with the next frame's physics step and was handed its results.
    const size_t casts = out.find("qex:   physics casts: ", fell);
    ASSERT_NE(std::string::npos, casts) << out;
    u32 rays = 0, castFrames = 0, results = 0, objects = 0, hits = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + casts,
                             "qex:   physics casts: %u rays in %u frames, %u results, %u with their host object, %u hits",
                             &rays, &castFrames, &results, &objects, &hits))
        << out;
    EXPECT_GT(castFrames, 0u);
    EXPECT_EQ(castFrames, rays);
    EXPECT_EQ(rays, results);
    EXPECT_EQ(rays, objects);
    // Each ray keeps its nearest hit (not the crate's own box, which it starts in): the
    // crate's ground, half a unit below the crate's centre once it rests, less the depth the
    // solver holds it at.
    EXPECT_EQ(rays, hits);
    const size_t down = out.find("qex:   physics rays down: ", casts);
    ASSERT_NE(std::string::npos, down) << out;
    u32 groundHits = 0, lastRays = 0;
    double nearest = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + down,
                             "qex:   physics rays down: %u of %u hit the crate's ground, nearest at %lf", &groundHits,
                             &lastRays, &nearest))
        << out;
    EXPECT_EQ(1u, lastRays);
    EXPECT_EQ(1u, groundHits);
    EXPECT_NEAR(0.5, nearest, 0.0101);
    EXPECT_NEAR(1.5 - fall, nearest, 1e-4);
    // A ray straight down onto the triangle ground through the frame world hits the ground
    // mesh at its level z -1, five units down.
    const size_t groundRay = out.find("qex:   physics ground ray: down from (30, -15, 4) hits the ground mesh at z = ", down);
    ASSERT_NE(std::string::npos, groundRay) << out;
    double rayZ = 0.0, rayAlong = 0.0;
    int rayTriangle = -1;
    ASSERT_EQ(3, std::sscanf(out.c_str() + groundRay,
                             "qex:   physics ground ray: down from (30, -15, 4) hits the ground mesh at z = %lf, "
                             "triangle %d, at distance %lf",
                             &rayZ, &rayTriangle, &rayAlong))
        << out;
    EXPECT_NEAR(-1.0, rayZ, 1e-4) << out;
    EXPECT_TRUE(rayTriangle == 0 || rayTriangle == 1) << out;
    EXPECT_NEAR(5.0, rayAlong, 1e-4) << out;
    // The queries against the resting bodies, run at once. A capsule of radius 0.25 and a unit
    // box swept down from height 4 stop on the ground mesh's top at z -1 (less the sweeps'
    // skin of 0.001).
    for (const char* line :
         {"qex:   physics capsule cast: down from height 4, first hit the ground mesh at distance 4.7490, contact at "
          "z = -1.0000, normal z 1.00\n",
          "qex:   physics box cast: down from height 4, first hit the ground mesh at distance 4.4990, contact at z = "
          "-1.0000, normal z 1.00\n",
          // The lane tests of a capsule and of a box against the ground's triangles, and the box
          // pairs of the stacked boxes.
          "qex:   physics capsule overlap: lying across the ground's surface, 1 bod(ies): the ground mesh\n",
          "qex:   physics box overlap: around the lower stacked box, 3 bod(ies): the ground mesh, the upper box, the "
          "lower box\n",
          // The overlap that collects contacts: the capsule's lower end 0.3536 under the surface
          // (half its core at 45 degrees) and its radius 0.1 more.
          "qex:   physics contact overlap: a capsule tilted through the ground's surface meets the ground mesh with "
          "1 contact point(s), deepest -0.4536\n",
          // A body's own shape swept: the hanging box's bottom 2.2 above the ground's top at z -1.
          "qex:   physics shape sweep: the hanging box's own shape swept down from height 2.5000 hits the ground mesh "
          "at distance 3.1990, contact at z = -1.0000\n",
          // A body's own shape as the overlap: the upper box 0.01 into the lower and the capsule.
          "qex:   physics shape overlap: the upper box's own shape meets 2 other bod(ies): the capsule, the lower "
          "box\n",
          // Only the listed group's bodies: the ground under the sphere is left out.
          "qex:   physics group casts: a ray down onto the first sphere hits 2 in the world (the first sphere at "
          "4.0100, the ground mesh at 5.0000) and 1 in the falling bodies' group alone (the first sphere at "
          "4.0100)\n",
          // A hit limit of 0 keeps no record: the cast only says whether it hit.
          "qex:   physics any-hit casts: a ray onto the ground hits (0 hit records), one far from every body misses; "
          "the upper box's bounds overlap the lower box's group\n",
          // The bodies overlapping the upper box's bounds, its pairs with them suspended and listed
          // once each, then resumed and forgotten.
          "qex:   physics overlapping bodies: the upper box's bounds meet 2 bod(ies) (the lower box, the capsule), "
          "their pairs suspended (2 listed) and resumed (0 listed)\n",
          // The run-time hull stack: the lower hull 0.01 into the ground mesh, the upper 0.01 into
          // it (a hull's margin more), the box 0.01 into the upper.
          "qex:   physics hull-triangle pair: 4 contact point(s), separation -0.0100\n",
          "qex:   physics hull pair: 4 contact point(s), separation -0.0102\n",
          "qex:   physics hull-box pair: 4 contact point(s), separation -0.0100\n",
          // The joints beside the hinge: a point-to-point joint and a six-dof joint with one soft
          // row hold the hull stack together at their shared faces; the spherical joint's motor
          // (at most 2 rad/s) turned the hanging box to its target about the vertical while the
          // elliptical cone kept it upright.
          "qex:   physics point-to-point joint (kind 1): the box on the hulls pinned to the upper hull, pivots "
          "0.0000 apart\n",
          "qex:   physics six-dof joint (kind 2): the upper hull on the lower, its vertical axis a soft row "
          "(stiffness 500, damping 5), anchors 0.0000 apart\n",
          "qex:   physics spherical joint (kind 5): cones 0.50 and 0.30, motor on at strength 1.00; the hanging box "
          "turned 0.4000 about the vertical (target 0.40), tilted 0.0000, anchors 0.0000 apart\n"})
      EXPECT_NE(std::string::npos, out.find(line, fell)) << line << out;
    // A sphere of radius 0.25 swept into the lower hull's side, 0.5 from its centre.
    const size_t hullSweep = out.find("qex:   physics hull sweep: ", fell);
    ASSERT_NE(std::string::npos, hullSweep) << out;
    double sweepAlong = 0.0, sweepNormal = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + hullSweep,
                             "qex:   physics hull sweep: a sphere of radius 0.25 along x from 3 short of the hull's "
                             "centre hits the lower hull at distance %lf, normal (%lf,",
                             &sweepAlong, &sweepNormal))
        << out;
    EXPECT_NEAR(2.25, sweepAlong, 2e-3) << out;
    EXPECT_NEAR(-1.0, sweepNormal, 1e-3) << out;
    EXPECT_NE(std::string::npos, out.find("; the any-hit form hits\n", hullSweep)) << out;
    // A ray through the hanging sample cloth along its middle quad's normal, from 1 in front:
    // the cloth body's ray query meets its triangles at the aimed point.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics cloth ray: through the hanging cloth's middle along its normal, hit at distance "
                       "1.0000 of 2 (no engine body), 0.0000 from the aimed point; the any-hit form hits\n",
                       fell))
        << out;
    // The sample's physics scene is read whole, joints and all, and stepped in a world of its
    // own: each kind of shape and joint it brings did its part.
    const size_t scene = out.find("qex:   physics scene $k00300120 read whole: 4 group(s), 12 bodies, 12 shapes, 5 "
                                  "joints, stepped 90 times at 1/60 s\n",
                                  groundRay);
    ASSERT_NE(std::string::npos, scene) << out;
    // The sample cloth, read alone as one cloth body into the frame world after the scene's
    // lines: its 8 x 8 grid and its normals computed as it was read.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics cloth $k00300121: 64 particles, 98 triangles, normals computed\n", scene))
        << out;
    // Stepped with the frame world from lying level at height 6, it fell and swung down to
    // hang from its pinned row: its lowest point (a side column, clear of the sphere)
    // reached the hanging length of 1.75 below it, swinging through.
    const size_t swing = out.find("qex:   physics cloth: 64 particles, 4 constraint iterations a step, ", scene);
    ASSERT_NE(std::string::npos, swing) << out;
    double clothLowest = 0.0, clothSpeed = 0.0, clothDeepest = 0.0;
    u32 clothFrames = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + swing,
                             "qex:   physics cloth: 64 particles, 4 constraint iterations a step, lowest point at "
                             "height %lf after %u frames, largest swing speed %lf, sphere collider: deepest particle "
                             "inside by %lf",
                             &clothLowest, &clothFrames, &clothSpeed, &clothDeepest))
        << out;
    EXPECT_NEAR(4.25, clothLowest, 0.2) << out;
    EXPECT_GT(clothFrames, 0u) << out;
    EXPECT_GT(clothSpeed, 1.0) << out;
    // Its sphere collider (radius 0.5, under the middle of the pinned row in the hanging
    // plane) met the swing: no particle came closer to it than the cloth's thickness of 0.02
    // (the sphere's middle lies 0.13 from the nearest hanging particle without collision),
    // and one came that close.
    EXPECT_LE(clothDeepest, 0.02) << out;
    EXPECT_NEAR(-0.02, clothDeepest, 0.002) << out;
    // The cloth's GPU data record, read with it, takes no GPU memory without a compute
    // device: the GPU path idles. On a private stand-in device the compute program stepped a
    // copy of the sample cloth once with the record's batches and fans, close to the CPU
    // solver's step and normals.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics cloth GPU data record: 64 particles padded to 64, constraint groups of ", swing))
        << out;
    const char* const kGpuLine =
        "qex:   physics cloth GPU: idle without a compute device (shader set: \"NullShader\" only), the cloth on the "
        "CPU solver; on the stand-in device \"ClothGpuSolver64\" stepped the sample cloth's 64 particles once "
        "(integration, 3 constraint groups in ";
    const size_t gpuLine = out.find(kGpuLine, swing);
    ASSERT_NE(std::string::npos, gpuLine) << out;
    u32 gpuBatches = 0;
    double gpuApart = 1.0, gpuMoved = 0.0, gpuNormals = 1.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + gpuLine + std::strlen(kGpuLine),
                             "%u batches, normals from the record's fans), %lf from the CPU solver's step, whose "
                             "largest particle move was %lf, normals within %lf",
                             &gpuBatches, &gpuApart, &gpuMoved, &gpuNormals))
        << out;
    EXPECT_GE(gpuBatches, 2u) << out;
    // The two steps are read against the step's largest particle move. They apply the same
    // corrections, but the compute program applies each batch of 64 independent constraints
    // at once while the CPU solver applies them one after another in table order, so a
    // particle that several constraints correct ends elsewhere by a share of those
    // corrections, which are a part of its move: not a precision limit (that is near 1e-6
    // of the move). Once the cloth has settled the gap measures 9 to 12 % of the move (the
    // corrections then make most of it), while it swings far less; 15 % holds both.
    EXPECT_GT(gpuMoved, 0.0) << out;
    EXPECT_LE(gpuApart, 0.15 * gpuMoved) << out;
    // A second copy of the sample cloth, with its sphere, stepped in a cloth world of its
    // own until every particle moved slower than 0.05 a second (the damping settles it well
    // within the 600 steps allowed): at rest it hangs its length of 1.75 under the pinned
    // row at height 6, its constraints stretched a little by its weight.
    const size_t rest = out.find("qex:   physics cloth at rest after ", swing);
    ASSERT_NE(std::string::npos, rest) << out;
    u32 restSteps = 0;
    double restSpeed = 1.0, restLowest = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + rest,
                             "qex:   physics cloth at rest after %u steps (every particle slower than 0.05, the fastest "
                             "%lf): lowest point at height %lf",
                             &restSteps, &restSpeed, &restLowest))
        << out;
    EXPECT_LT(restSteps, 600u) << out;
    EXPECT_LT(restSpeed, 0.05) << out;
    EXPECT_NEAR(4.25, restLowest, 0.03) << out;
    // The tearable grid cloth, pulled apart by its last row in a cloth world of its own,
    // tore before the pull's 120 steps ran out: some pairs of groups 0 and 1 broke once one
    // reached 1.5 times its rest length, when the whole sheet was stretched by less than
    // that (the pairs nearest the pulled row stretch most); a grid keeps its 36 particles.
    const size_t tore = out.find("qex:   physics cloth $k00300122 tore ", swing);
    ASSERT_NE(std::string::npos, tore) << out;
    u32 tornEdges = 0, tearParticles = 0, tearSteps = 0;
    double tearStretch = 0.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + tore,
                             "qex:   physics cloth $k00300122 tore %u edges at stretch %lf, %u particles after (pulled "
                             "%u steps)",
                             &tornEdges, &tearStretch, &tearParticles, &tearSteps))
        << out;
    EXPECT_GT(tornEdges, 0u) << out;
    EXPECT_GT(tearStretch, 1.1) << out;
    EXPECT_LT(tearStretch, 1.5) << out;
    EXPECT_EQ(36u, tearParticles) << out;
    EXPECT_LT(tearSteps, 120u) << out;
    // The triangle-list cloth's mapped mesh, given its buffers, followed the cloth for a
    // second as it sagged from its two held corners: its 6 vertices, made on the sheet,
    // stayed on its surface within the tables' rounding while they moved most of the way
    // its particles did.
    const size_t mapped = out.find("qex:   mapped mesh of $k00300125: 6 vertices, largest distance to the cloth surface ",
                                   swing);
    ASSERT_NE(std::string::npos, mapped) << out;
    double mappedDistance = 1.0, meshMoved = 0.0, clothMoved = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + mapped,
                             "qex:   mapped mesh of $k00300125: 6 vertices, largest distance to the cloth surface %lf "
                             "(moved up to %lf with the cloth's %lf)",
                             &mappedDistance, &meshMoved, &clothMoved))
        << out;
    EXPECT_LT(mappedDistance, 0.005) << out;
    EXPECT_GT(meshMoved, 0.5) << out;
    EXPECT_LE(meshMoved, clothMoved + 0.005) << out;
    // The frame cloth's pinned row, moved 1.2 sideways over a second: the frame's 4 free
    // particles followed it, trailing their place by little of the move. The frame pulls
    // each of its particles (the pinned ones too) by its weight times the step toward its
    // place in the frame the group carries, so it keeps the group's shape (closer than the
    // sheet without it keeps it) rather than its place: the lag is the soft sheet's own.
    const size_t framed = out.find("qex:   cloth on a moving frame: lag ", swing);
    ASSERT_NE(std::string::npos, framed) << out;
    double frameLag = 1.0, frameShape = 1.0, freeLag = 0.0, freeShape = 0.0;
    u32 followers = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + framed,
                             "qex:   cloth on a moving frame: lag %lf, shape kept within %lf (without the frame: lag %lf, "
                             "shape within %lf), %u free particles in the frame, moved 1.20",
                             &frameLag, &frameShape, &freeLag, &freeShape, &followers))
        << out;
    EXPECT_EQ(4u, followers) << out;
    EXPECT_LT(frameLag, 0.2) << out;
    EXPECT_GT(freeLag, 0.0) << out;
    EXPECT_LT(frameShape, freeShape) << out;
    // A box 0.3 wide crossing the hanging swept-box cloth at 0.4 a step, never over the
    // cloth's plane where a step ends: the swept pass, following the box over each step,
    // caught the particles in its path and carried them along; the regular pass, which
    // tests only where the box stands, let it through without touching the cloth.
    const size_t sweptBox = out.find("qex:   physics swept box: a box 0.3 wide crossing cloth $k00300124 at 24 a second "
                                     "carried it ",
                                     swing);
    ASSERT_NE(std::string::npos, sweptBox) << out;
    double carried = 0.0, carriedRegular = 1.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + sweptBox,
                             "qex:   physics swept box: a box 0.3 wide crossing cloth $k00300124 at 24 a second carried "
                             "it %lf along (the regular pass %lf)",
                             &carried, &carriedRegular))
        << out;
    EXPECT_GT(carried, 0.03) << out;
    EXPECT_LT(std::fabs(carriedRegular), 0.001) << out;
    // The falling sheet, of the lower priority, let go 0.15 above the fixed sheet at height
    // 0 and, a second copy, above the collider mesh there: both collisions caught it and
    // it lies its thickness of 0.05 above each (it would fall through to -0.1 and below
    // without them).
    double aboveCloth = 0.0, aboveMesh = 0.0;
    const size_t meet = out.find("qex:   physics cloths meet: cloth $k00300129 (thickness 0.05) fell onto cloth "
                                 "$k0030012A and rests ",
                                 swing);
    ASSERT_NE(std::string::npos, meet) << out;
    ASSERT_EQ(1, std::sscanf(out.c_str() + meet,
                             "qex:   physics cloths meet: cloth $k00300129 (thickness 0.05) fell onto cloth $k0030012A "
                             "and rests %lf above it",
                             &aboveCloth))
        << out;
    EXPECT_NEAR(0.05, aboveCloth, 0.005) << out;
    const size_t onMesh = out.find("qex:   physics collider mesh $k00300128 of 2 triangles: cloth $k00300129 fell onto "
                                   "it and rests ",
                                   meet);
    ASSERT_NE(std::string::npos, onMesh) << out;
    ASSERT_EQ(1, std::sscanf(out.c_str() + onMesh,
                             "qex:   physics collider mesh $k00300128 of 2 triangles: cloth $k00300129 fell onto it and "
                             "rests %lf above it",
                             &aboveMesh))
        << out;
    EXPECT_NEAR(0.05, aboveMesh, 0.005) << out;
    // The ramp cloth, let go just above a box turned 20 degrees, held on with its friction
    // of 0.8 (above tan 20 degrees, 0.36): along the ramp it moved little more than its drop
    // onto the face gives (sin 20 degrees times 0.05 to 0.1); the copy without friction slid
    // down it, about as far as a free slide of a second (1.68) less its damping.
    const size_t ramp = out.find("qex:   friction: the cloth on the ramp slid ", swing);
    ASSERT_NE(std::string::npos, ramp) << out;
    double slid = 1.0, slidWithout = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + ramp, "qex:   friction: the cloth on the ramp slid %lf, without friction %lf",
                             &slid, &slidWithout))
        << out;
    EXPECT_LT(std::fabs(slid), 0.06) << out;
    EXPECT_GT(slidWithout, 0.8) << out;
    EXPECT_LT(slidWithout, 1.68) << out;
    EXPECT_NE(std::string::npos, out.find(" (friction 0.80, a 20 degree ramp, 60 steps)\n", ramp)) << out;
    EXPECT_LT(gpuNormals, 0.01) << out;
    // The heightfield holds the rock and the lower capsule, their contacts barely into it.
    const size_t heightfield = out.find("qex:   physics heightfield: 5 x 5 heights over 10 x 10, 2 bodies on it with ", scene);
    ASSERT_NE(std::string::npos, heightfield) << out;
    u32 fieldPoints = 0;
    double fieldDeepest = 0.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + heightfield,
                             "qex:   physics heightfield: 5 x 5 heights over 10 x 10, 2 bodies on it with %u contact "
                             "point(s), deepest %lf",
                             &fieldPoints, &fieldDeepest))
        << out;
    EXPECT_GE(fieldPoints, 3u) << out;
    EXPECT_NEAR(0.0, fieldDeepest, 0.05) << out;
    // The rock, dropped 1.25 onto the heightfield's flat middle (z -1), rests on its flat
    // bottom there: a hull of eight vertices.
    const size_t hull = out.find("qex:   physics convex hull: a rock of 8 vertices and ", heightfield);
    ASSERT_NE(std::string::npos, hull) << out;
    u32 hullFaces = 0, rockPoints = 0;
    double rockBottom = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + hull,
                             "qex:   physics convex hull: a rock of 8 vertices and %u faces at rest on the heightfield, "
                             "its lowest point at z = %lf, %u contact point(s)",
                             &hullFaces, &rockBottom, &rockPoints))
        << out;
    EXPECT_GE(hullFaces, 5u) << out;
    EXPECT_NEAR(-1.0, rockBottom, 0.03) << out;
    EXPECT_GE(rockPoints, 3u) << out;
    // The upper capsule came down 0.05 onto the lower: two radii (0.4) apart, touching.
    const size_t capsules = out.find("qex:   physics capsules meet: ", hull);
    ASSERT_NE(std::string::npos, capsules) << out;
    u32 capsulePoints = 0;
    double capsuleSeparation = 0.0, capsuleGap = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + capsules,
                             "qex:   physics capsules meet: %u contact point(s), separation %lf, the upper %lf above "
                             "the lower",
                             &capsulePoints, &capsuleSeparation, &capsuleGap))
        << out;
    EXPECT_GE(capsulePoints, 1u) << out;
    EXPECT_NEAR(0.0, capsuleSeparation, 0.03) << out;
    EXPECT_NEAR(0.4, capsuleGap, 0.03) << out;
    // The chain, let go level at z 3, swung down on its joints, which held together; its
    // lowest ball can be at most 1.8 below the fixed body.
    const size_t chain = out.find("qex:   physics chain: 3 bodies on spherical joints, lowest at z = ", capsules);
    ASSERT_NE(std::string::npos, chain) << out;
    double chainLowest = 0.0, chainError = 1.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + chain,
                             "qex:   physics chain: 3 bodies on spherical joints, lowest at z = %lf after 90 steps, "
                             "joint error %lf",
                             &chainLowest, &chainError))
        << out;
    EXPECT_LT(chainLowest, 2.5) << out;
    EXPECT_GT(chainLowest, 3.0 - 1.8 - 0.05) << out;
    EXPECT_LT(chainError, 0.05) << out;
    // The six-dof box fell the 0.3 its vertical axis allows and no further, straight down.
    const size_t sixDof = out.find("qex:   physics six-dof: a box dropped ", chain);
    ASSERT_NE(std::string::npos, sixDof) << out;
    double dropped = 0.0, sideways = 1.0, tilted = 1.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + sixDof,
                             "qex:   physics six-dof: a box dropped %lf to its limit 0.30 after 90 steps, %lf sideways, "
                             "tilted %lf",
                             &dropped, &sideways, &tilted))
        << out;
    EXPECT_NEAR(0.3, dropped, 0.02) << out;
    EXPECT_LT(sideways, 0.01) << out;
    EXPECT_LT(tilted, 0.01) << out;
    // The custom joint read from the stream kept its two rows: the box neither fell nor rose,
    // and moved along x at its row's 0.5 a second for the 1.5 s of the scene's steps.
    const size_t custom = out.find("qex:   physics custom joint: 2 fixed row(s) from the stream kept the box at height ",
                                   sixDof);
    ASSERT_NE(std::string::npos, custom) << out;
    double heldAt = 0.0, heldFrom = 0.0, customCarried = 0.0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + custom,
                             "qex:   physics custom joint: 2 fixed row(s) from the stream kept the box at height %lf "
                             "(from %lf) and carried it %lf along x in 90 steps",
                             &heldAt, &heldFrom, &customCarried))
        << out;
    EXPECT_NEAR(2.0, heldFrom, 1e-4) << out;
    EXPECT_NEAR(heldFrom, heldAt, 1e-3) << out;
    EXPECT_NEAR(0.75, customCarried, 5e-3) << out;
    // A ball of radius 0.25 swept down through the scene's world from z 3 onto the
    // heightfield's flat part (z -1) stops when it touches it, 3.75 along.
    const size_t sweep = out.find("qex:   physics heightfield sweep: a ball of radius 0.25 swept down from z = 3 stops "
                                  "after ",
                                  sixDof);
    ASSERT_NE(std::string::npos, sweep) << out;
    double swept = 0.0, touchZ = 0.0;
    int sweepTriangle = -1;
    ASSERT_EQ(3, std::sscanf(out.c_str() + sweep,
                             "qex:   physics heightfield sweep: a ball of radius 0.25 swept down from z = 3 stops "
                             "after %lf, touching at z = %lf on triangle %d",
                             &swept, &touchZ, &sweepTriangle))
        << out;
    EXPECT_NEAR(3.75, swept, 5e-3) << out;  // less a little skin
    EXPECT_NEAR(-1.0, touchZ, 1e-3) << out;
    EXPECT_GE(sweepTriangle, 0) << out;
    EXPECT_LT(sweepTriangle, 32) << out;  // 4 x 4 cells of two triangles
    // The rock scene, read whole into a world of its own: a hull slab dropped onto a static
    // box and a second dropped onto it rest face on face, each pair in four points (a
    // face's corners) held the contact slop of 0.01 deep: the lower rock's middle at its
    // half height 0.2 less that, the upper one its height 0.4 less that above it.
    const size_t hulls = out.find("qex:   physics hull contacts: box against hull ", sweep);
    ASSERT_NE(std::string::npos, hulls) << out;
    u32 boxPoints = 0, hullPoints = 0;
    double boxDeepest = 0.0, lowerRock = 0.0, hullDeepest = 0.0, rockGap = 0.0;
    ASSERT_EQ(6, std::sscanf(out.c_str() + hulls,
                             "qex:   physics hull contacts: box against hull %u contact point(s), deepest %lf, the rock "
                             "at z = %lf; hull against hull %u contact point(s), deepest %lf, the second rock %lf "
                             "above the first, after 90 steps",
                             &boxPoints, &boxDeepest, &lowerRock, &hullPoints, &hullDeepest, &rockGap))
        << out;
    EXPECT_EQ(4u, boxPoints) << out;
    EXPECT_EQ(4u, hullPoints) << out;
    EXPECT_NEAR(-0.01, boxDeepest, 0.003) << out;
    EXPECT_NEAR(-0.01, hullDeepest, 0.003) << out;
    EXPECT_NEAR(0.19, lowerRock, 0.003) << out;
    EXPECT_NEAR(0.39, rockGap, 0.003) << out;
    // A pending move of the upper rock 0.2 along x is the world's one body controller: it
    // carried the rock to its target in a step (the contact and gravity of that step put it
    // a little off) and was done and gone two steps later.
    const size_t controller =
        out.find("qex:   physics body controller: a move of the second rock 0.2 along x, 1 controller(s) pending, ", hulls);
    ASSERT_NE(std::string::npos, controller) << out;
    double offTarget = 1.0;
    u32 controllersLeft = 1;
    ASSERT_EQ(2, std::sscanf(out.c_str() + controller,
                             "qex:   physics body controller: a move of the second rock 0.2 along x, 1 controller(s) "
                             "pending, %lf from its target after 1 step, %u controller(s) left after 3",
                             &offTarget, &controllersLeft))
        << out;
    EXPECT_LT(offTarget, 0.01) << out;
    EXPECT_EQ(0u, controllersLeft) << out;
    // The dynamics object starts touching the father's collision map (a sphere of radius 0.5
    // whose centre is 0.5 above the map's top) and stays on it under its own step.
    const size_t dynamics = out.find("qex:   dynamics object of 1 shape(s) on the ground at height ", down);
    ASSERT_NE(std::string::npos, dynamics) << out;
    double height = 0.0;
    unsigned dynamicsFlags = 0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + dynamics,
                             "qex:   dynamics object of 1 shape(s) on the ground at height %lf, flags 0x%X", &height,
                             &dynamicsFlags))
        << out;
    EXPECT_NEAR(1.0, height, 0.01) << out;
    EXPECT_EQ(0x20u, dynamicsFlags & 0x20u) << out;  // on the ground
    // Its script set the ground stop model's minimum speed through the DYN_ library.
    EXPECT_NE(std::string::npos, out.find("qex:   dynamics object's stop model: minimum speed 0.25\n", dynamics)) << out;
    // A sample visual's collision mesh made as a physics mesh handle through the renderer's
    // hooks, placed as a mesh shape; the segment cast through its first triangle answers no
    // object (no game object owns the body) and the same ray's hit reads the triangle's
    // materials.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics mesh handle: a sample visual's collision mesh of 12 triangles in 1 part(s), 1 "
                       "host hold(s), as a mesh shape (kind 5)\nqex:   physics segment cast: through its first "
                       "triangle, first hit's object none; the same ray hits triangle 0, part material index 0, "
                       "material id 0\n",
                       down))
        << out;
    // The sample material library, loaded through the loading service, and the crate's box
    // handle made through the physics service: group 4 on its kinematic body became 5, and
    // the box holds the library's stone material beside the record's wrapper.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics materials: library $k00300090 of 3 records; id 7: friction 0.80, restitution "
                       "0.10, sound 2, speed factors 0.80 and 0.30; id 99 answers the default record\n",
                       down))
        << out;
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics shape handle: a box (kind 2) on a kinematic body, group 4 set and 5 kept, "
                       "density 0.05, mass 50.00, the stone's material shared (2 holds, friction 0.80)\n",
                       down))
        << out;
    // The kinematic crate's one-step moves: to a position a quarter unit along y, then to a
    // transform turned a quarter about z and a quarter unit up, each reached by the next step.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics body moves: the kinematic crate moved to (100.0000, 0.2500, 0.0000) by the next "
                       "step, its speed along y 0.00 there\nqex:   physics body moves: then to a transform turned "
                       "1.5708 about z at (100.0000, 0.2500, 0.2500)\n",
                       down))
        << out;
    // The character's physics object is a kinematic touch body that follows its walk; a light
    // box put 0.1 ahead of it at the load is met four frames later and pushed out of its way
    // with the default push settings: its speed is the push strength 30 times the lateral push
    // 0.5 along the line between the two plus half the walk's velocity (turned by half the angle
    // between the walk and that line), so it leaves ahead and to the side, and the next frame's
    // step carries it on.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics touch push: the character's kinematic touch body met a box of mass 6.2500 put "
                       "0.1 ahead of it 4 frame(s) after the load and pushed it out of its way: the box left at "
                       "34.4789 ahead and 9.4966 to its right, an impulse of 223.5175, and moved 0.5746 ahead by the next "
                       "frame\n",
                       down))
        << out;
    // A body group sounds no motion until 20 physics steps after its owner became active: the
    // box dropped six frames after the load (its group's wait counted from the drop) falls 1.5
    // for 24 steps, so its landing, a speed change of 7.5731, starts the sample sound as its
    // impact sound in every run, and the sound plays.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics motion sound: a box dropped 1.5 onto the ground mesh 6 frame(s) after the load "
                       "landed 24 physics step(s) later (the group's wait of 20 steps over), its speed changed by "
                       "7.5731: impact sound $k00510002 started, playing (state 4)\n",
                       down))
        << out;
    // A kinematic contact body turning at 0.5 a second (its forward push 0) drags the light box
    // lying in its top along the turn: each frame the box gets the chord its place on the slab
    // sweeps, so over its 20 frames of riding the box goes as far as the slab's surface under
    // it, about 0.63 from the slab's centre times the slab's turn of a sixth of a radian.
    {
      const std::string carried = "qex:   physics contact body: a kinematic contact body turning at 0.50 a second "
                                  "carried the box lying on it from ";
      const size_t at = out.find(carried, down);
      ASSERT_NE(std::string::npos, at) << out.substr(down, 4000);
      int first = 0, frames = 0;
      float turned = 0.0f, surface = 0.0f, path = 0.0f, apart = 0.0f, speed = 0.0f;
      ASSERT_EQ(7, std::sscanf(out.c_str() + at + carried.size(),
                               "%d frame(s) after the load: in %d frame(s) the slab turned %f and its surface under the "
                               "box went %f, the box %f (%f from where it lay), at %f a second",
                               &first, &frames, &turned, &surface, &path, &apart, &speed))
          << out.substr(at, 400);
      EXPECT_GE(first, 1);
      EXPECT_LE(first, 3);
      EXPECT_EQ(20, frames);
      EXPECT_NEAR(0.5f * 21.0f / 60.0f, turned, 0.02f);
      EXPECT_NEAR(0.108f, surface, 0.005f);
      EXPECT_NEAR(surface, path, 0.001f) << "the box rides as far as the slab's surface under it";
      EXPECT_NEAR(path, apart, 0.001f) << "along an almost straight line";
      EXPECT_NEAR(0.333f, speed, 0.005f) << "its distance from the slab's centre times the turn";
    }
    // The rolling sound: a box resting on the ground mesh is set sliding at 2 a second once its
    // group's wait of 20 steps is over; in contact and moving, the group starts the sample sound
    // as its rolling sound at the next step, with the box's speed (friction has taken a little)
    // as the rolling speed, and it plays.
    EXPECT_NE(std::string::npos,
              out.find("qex:   physics rolling sound: a box on the ground mesh set sliding at 2.0 a second 21 physics "
                       "step(s) after it was put there (the group's wait of 20 steps over): rolling sound $k00510002 "
                       "started 22 step(s) after the placing at a rolling speed of 1.9167 (moving above 0.30), playing "
                       "(state 4)\n",
                       down))
        << out;
    // The character's arm: its second touch body's capsule, placed by the character's skeleton
    // each frame between the arm bone (one up from the root) and the hand bone (one along the
    // arm), lies along the arm with its ends at the two bones' positions.
    {
      const std::string arm = "qex:   physics touch capsule: the character's second touch body, a capsule of radius "
                              "0.10, placed by its skeleton 10 frame(s) after the load between bones 0x200 and 0x300: "
                              "its ends at (";
      const size_t at = out.find(arm, down);
      ASSERT_NE(std::string::npos, at) << out.substr(down, 4000);
      float e[6] = {}, half = 0.0f, off = 1.0f;
      ASSERT_EQ(8, std::sscanf(out.c_str() + at + arm.size(),
                               "%f, %f, %f) and (%f, %f, %f) in the character's frame, half height %f, %f from the "
                               "bones' positions",
                               &e[0], &e[1], &e[2], &e[3], &e[4], &e[5], &half, &off))
          << out.substr(at, 400);
      EXPECT_NEAR(1.0f, e[3] - e[0], 0.05f) << "the arm runs one unit along x";
      EXPECT_NEAR(1.0f, e[2], 0.05f);
      EXPECT_NEAR(1.0f, e[5], 0.05f);
      EXPECT_NEAR(0.0f, e[1], 0.1f);
      EXPECT_NEAR(e[1], e[4], 0.05f);
      EXPECT_NEAR(0.5f, half, 0.03f);
      EXPECT_EQ(0.0f, off) << "the capsule's ends are the bones' positions";
    }
    // A script's world ray straight down from 5 above the grandchild, seeing collision maps
    // only, meets the father's ground map on its top face, a triangle tagged 7.
    EXPECT_NE(std::string::npos,
              out.find("qex:   world ray hit a collision map at height 0.50, material id 7\n", down))
        << out;
    // The grandchild's collision map keeps the older form with a navigation block: its cells
    // are read through the map's loader.
    EXPECT_NE(std::string::npos,
              out.find("qex:   collision map of $k00200003: 3 navigation cell(s) read\n", down))
        << out;
  }
}

TEST_F(ProgramReport, Objects) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // Once every other section is in: three objects duplicated 50 along y as instance copies,
  // each with its own modifier of its object type (the crate's copy with a body of its own).
  const size_t section = out.find("qex: objects\n");
  ASSERT_NE(std::string::npos, section) << out;
  EXPECT_NE(std::string::npos,
            out.find("qex: objects\nqex:   duplicate of $k00200020 (physics object): a duplicate copy with its own "
                     "physics object modifier, 1 physics body of its own, 50.00 along y from the source, in the world\n"
                     "qex:   duplicate of $k00200030 (event zone): a duplicate copy with its own event zone modifier, "
                     "50.00 along y from the source, in the world\n"
                     "qex:   duplicate of $k00200060 (dynamics object): a duplicate copy with its own dynamics object "
                     "modifier, 50.00 along y from the source, in the world\n"))
      << out.substr(section, 1200);
  // A killed copy leaves the world after its one frame's delay and the removal's frame; the
  // copy disabled for 3 frames after 3 and that one. An object of the world file is only
  // switched off; the living copy stays.
  EXPECT_NE(std::string::npos,
            out.find("qex:   kill of the crate's copy: out of the world after 2 frame(s)\n"
                     "qex:   disable of the zone's copy for 3 frames: out of the world after 4 frame(s)\n"
                     "qex:   kill of $k00200060 from the world file: still in the world, apply off, render off\n"
                     "qex:   pose blend of the crate's body at 10 per second: over after ",
                     section))
      << out.substr(section, 1200);
  // The crate's body blends for a tenth of a second: six physics steps of 1/60 s, one a frame.
  const size_t blend = out.find("qex:   pose blend of the crate's body at 10 per second: over after ", section);
  ASSERT_NE(std::string::npos, blend) << out.substr(section, 1200);
  int blendFrames = 0;
  unsigned blendSteps = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + blend,
                           "qex:   pose blend of the crate's body at 10 per second: over after %d frame(s), %u physics "
                           "step(s)\n",
                           &blendFrames, &blendSteps));
  EXPECT_EQ(6u, blendSteps) << out.substr(blend, 200);
  EXPECT_GE(blendFrames, 6) << out.substr(blend, 200);
  EXPECT_LT(blendFrames, 20) << out.substr(blend, 200);
  EXPECT_NE(std::string::npos,
            out.find(" physics step(s)\nqex:   objects in the world: 40 before the copies, 41 after\n", blend))
      << out.substr(blend, 400);
  // A request of the sample set cancelled at once ends at its unload step without linking a
  // world: the world stays and the instance copy left alive is swept with the request. Then
  // a request of two load sets that both name the loaded world runs through its activation
  // steps and keeps the world as it is.
  const size_t cancelled = out.find("qex:   cancelled load: the sample set requested again (keeping the current world) "
                                    "and cancelled at once in state 1: over after ",
                                    section);
  ASSERT_NE(std::string::npos, cancelled) << out.substr(section, 1600);
  int cancelFrames = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + cancelled,
                           "qex:   cancelled load: the sample set requested again (keeping the current world) and "
                           "cancelled at once in state 1: over after %d frame(s)",
                           &cancelFrames));
  EXPECT_GE(cancelFrames, 1);
  EXPECT_LT(cancelFrames, 60);
  EXPECT_NE(std::string::npos,
            out.find(" frame(s) without linking a world; the same world, the instance copies swept with the request (41 "
                     "objects before, 40 after)\n",
                     cancelled))
      << out.substr(cancelled, 400);
  const size_t twoKeys =
      out.find("qex:   two-key load: $k00A00000 and $k00A00007 (both naming the loaded world) requested: over after ",
               cancelled);
  ASSERT_NE(std::string::npos, twoKeys) << out.substr(section, 1600);
  int twoKeyFrames = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + twoKeys,
                           "qex:   two-key load: $k00A00000 and $k00A00007 (both naming the loaded world) requested: "
                           "over after %d frame(s)",
                           &twoKeyFrames));
  EXPECT_GE(twoKeyFrames, 1);
  EXPECT_LT(twoKeyFrames, 60);
  EXPECT_NE(std::string::npos,
            out.find(" frame(s), through state 4; its world kept, not read again, 1 world(s), 40 objects\n", twoKeys))
      << out.substr(twoKeys, 400);
  // Then every world is unloaded: its objects go, and the sample's sound data the world held
  // (the sounds of the world's objects, its banks and lists) with them; the live sound objects
  // were released by the sound section's end already (the room's event track may have started
  // one since, so the count after is only bounded by the count before). The sample set
  // requested again is read anew by the loading thread: the world with its 40 objects and its
  // sound data, the damaged object refused again.
  const size_t unload = out.find("qex:   unload: every world unloaded: 1 world(s) before, 0 after; 40 objects before, "
                                 "0 after; ",
                                 twoKeys);
  ASSERT_NE(std::string::npos, unload) << out.substr(twoKeys, 1200);
  unsigned soundsBefore = 0, soundsAfter = 0, dataBefore = 0, dataAfter = 0;
  ASSERT_EQ(4, std::sscanf(out.c_str() + unload + std::strlen("qex:   unload: every world unloaded: 1 world(s) before, "
                                                              "0 after; 40 objects before, 0 after; "),
                           "%u live sound objects before, %u after; %u sound data of the sample registered before, %u "
                           "after\n",
                           &soundsBefore, &soundsAfter, &dataBefore, &dataAfter))
      << out.substr(unload, 400);
  EXPECT_LE(soundsAfter, soundsBefore) << out.substr(unload, 400);
  EXPECT_EQ(14u, dataBefore) << out.substr(unload, 400);
  EXPECT_EQ(3u, dataAfter) << "the start-up mix's sounds stay: " << out.substr(unload, 400);
  const size_t reload = out.find("qex:   reload: $k00A00000 requested again: read by the loading thread, over after ", unload);
  ASSERT_NE(std::string::npos, reload) << out.substr(unload, 1200);
  int reloadFrames = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + reload,
                           "qex:   reload: $k00A00000 requested again: read by the loading thread, over after %d frame(s)",
                           &reloadFrames));
  EXPECT_GE(reloadFrames, 1);
  EXPECT_LT(reloadFrames, 60);
  EXPECT_NE(std::string::npos,
            out.find(" frame(s); 1 world(s), 40 objects, 14 sound data of the sample registered; the damaged object "
                     "$k00200008 refused again\n",
                     reload))
      << out.substr(reload, 400);
}

}  // namespace
}  // namespace programtest
