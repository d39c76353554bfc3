// The ProgramReport tests of the report's sections summary, world, renderer, frame by part and
// visibility, in the report's order: each checks the lines of its section in the suite's one run of
// the frame-limited program (the fixture ProgramReport, app/tests/program_test_support.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, Summary) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // No check of the engine's failed on the way.
  EXPECT_EQ(std::string::npos, out.find("ASSERT FAILURE")) << out;
  // The summary comes first: the world with its objects (twelve slots: the wrong-type file
  // leaves one null) read by the loading thread, the frames after the load and their rate,
  // the draws, what was drawn and what failed.
  const std::map<std::string, std::string> summary = Summary(out);
  ASSERT_EQ(5u, summary.size()) << out;
  const std::string& world = summary.at("world");
  EXPECT_EQ(0u, world.find("$k00A00001, 40 objects, loaded in ")) << out;
  EXPECT_NE(std::string::npos, world.find(" frames by the loading thread")) << out;
  const int loadFrames = std::atoi(world.c_str() + std::strlen("$k00A00001, 40 objects, loaded in "));
  EXPECT_GT(loadFrames, 0) << out;
  EXPECT_LE(loadFrames, 200) << out;
  int framesAfterLoad = 0;
  double perSecond = 0.0;
  ASSERT_EQ(2, std::sscanf(summary.at("frames after the load").c_str(), "%d, %lf frames per second",
                           &framesAfterLoad, &perSecond))
      << out;
  EXPECT_EQ(5, framesAfterLoad) << out;
  EXPECT_GT(perSecond, 0.0) << out;
  const double drawsPerFrame = std::atof(summary.at("draws per frame after the load").c_str());
  EXPECT_GE(drawsPerFrame, 6.0) << out;
  // The sample family's three boxes, the father's lightning and the farms' objects are filed
  // for the G-buffer in every frame after the load; the two lights in each of the two views.
  const std::string& drawn = summary.at("drawn per frame after the load, over all views");
  EXPECT_GT(FigureBefore(drawn, "G-buffer objects"), 0.0) << out;
  EXPECT_GT(FigureBefore(drawn, "lights"), 0.0) << out;
  EXPECT_EQ(std::string::npos, drawn.find("List")) << out;
  EXPECT_EQ("1 object file refused in each of the 2 loads of the world ($k00200008, the deliberately damaged one)",
            summary.at("failed"))
      << out;
  // It ends with the verdict: every section had something to say, and the only refusal is the
  // expected one, made once by the run's load and once by the objects section's reload.
  EXPECT_NE(std::string::npos, out.find("qex:   failed: 1 object file refused in each of the 2 loads of the world "
                                        "($k00200008, the deliberately damaged one)\nqex: run complete: every "
                                        "subsystem ran; 1 expected refusal in each of 2 loads\n"))
      << out;
  EXPECT_EQ(2u, CountOf(out, "[Loading] object $k00200008 refused: ")) << out;
  // Then the details, by subsystem.
  const size_t summaryAt = out.find("qex: summary\n");
  for (const char* section : {"world", "renderer", "visibility", "lights and views", "effects and farms", "start-up"})
    EXPECT_LT(summaryAt, out.find(std::string("\nqex: ") + section + "\n")) << section << "\n" << out;
  EXPECT_NE(std::string::npos, out.find("qex:   world $k00A00001 read by the loading thread\n")) << out;
  // The damaged sample object is announced before the loader refuses it, and the heading
  // comes after the world it belongs to.
  const size_t announced = out.find("deliberately damaged object ($k00200008)");
  const size_t refused = out.find("$k00200008 refused");
  ASSERT_NE(std::string::npos, announced) << out;
  ASSERT_NE(std::string::npos, refused) << out;
  EXPECT_LT(announced, refused) << out;
  const size_t worldAt = out.find("qex:   world $k00A00001 read by");
  const size_t heading = out.find("qex:   heading of $k00200003 after the load");
  ASSERT_NE(std::string::npos, heading) << out;
  EXPECT_LT(worldAt, heading) << out;
}

TEST_F(ProgramReport, World) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  {
    // The loading offset (10, 0, 0), the child at (2, 3, 0) and the grandchild at (1, 0, 0).
    EXPECT_NE(std::string::npos, out.find("qex:   grandchild $k00200003 at (13.00, 3.00, 0.00)\n")) << out;
    // Its graphic bounding volume is in view: the renderer stamped it in the last frame.
    EXPECT_NE(std::string::npos, out.find("qex:   graphic bounding volume of $k00200003 seen in the last frame\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("qex:   6 collision-map proxies in the broadphase\n")) << out;
    // The father's rope hangs three segment lengths below it.
    EXPECT_NE(std::string::npos, out.find("qex:   last rope node $k00200010 at height -3.00, 3.00 below the father\n"))
        << out;
    // View 0 stands within the father's render-parameter volume, whose "Colors" (priority 30)
    // outrank the world's global set (priority 20) and apply at once.
    EXPECT_NE(std::string::npos,
              out.find("qex:   view 0 colours from priority 30: ambient 0xFF80A0C0, background 0xFF203850\n"))
        << out;
    // The per-new-world work ran on the world the loading thread read: the sample text lists (the
    // logic object's and the UI menu's) asked for their voices in the voice language; the sound
    // engine's registered objects were also updated once when the configuration was processed.
    EXPECT_NE(std::string::npos, out.find("qex:   new-world work: text lists refreshed for 1 world(s), voices asked "
                                          "for by 2 text list(s) in audio language 0, sound objects updated 2 "
                                          "time(s)\n"))
        << out;
  }
  // The grandchild's script turns it about its own Z axis by 0.05 every frame it is applied.
  {
    double first = 0, last = 0;
    int firstFrame = 0, lastFrame = 0;
    ASSERT_TRUE(ReadHeading(outcome.output, "after the load", &first, &firstFrame)) << outcome.output;
    ASSERT_TRUE(ReadHeading(outcome.output, "at the end", &last, &lastFrame)) << outcome.output;
    ASSERT_GT(lastFrame, firstFrame) << outcome.output;
    const double kTwoPi = 6.283185307179586;
    const double turned = std::remainder(last - first, kTwoPi);
    EXPECT_NEAR(0.05 * (lastFrame - firstFrame), turned, 1e-4) << outcome.output;
    // Turning in place: the position stays.
    EXPECT_NE(std::string::npos, outcome.output.find("qex:   grandchild $k00200003 at (13.00, 3.00, 0.00)\n"));
  }
}

TEST_F(ProgramReport, Renderer) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  const double drawsPerFrame = std::atof(Summary(out).at("draws per frame after the load").c_str());
  // The child's projector is registered.
  EXPECT_NE(std::string::npos, out.find("qex:   1 projector(s) registered\n")) << out;
  // The renderer's drawing: every frame its thread drew was presented, each with at least
  // the copy to the screen.
  unsigned drawnFrames = 0, presents = 0;
  const size_t drew = out.find("qex:   \"RX3_Render\" drew ");
  ASSERT_NE(std::string::npos, drew) << out;
  ASSERT_EQ(2, std::sscanf(out.c_str() + drew, "qex:   \"RX3_Render\" drew %u frames, %u presents", &drawnFrames,
                           &presents))
      << out;
  EXPECT_GT(drawnFrames, 0u) << out;
  EXPECT_EQ(drawnFrames, presents) << out;
  // The means after the load: the main view and the grandchild's viewpoint view every frame.
  const std::string means = LineStarting(out, "qex:   per frame after the load: ");
  EXPECT_DOUBLE_EQ(FigureBefore(means, "draw calls,"), drawsPerFrame) << out;
  EXPECT_GT(FigureBefore(means, "device calls,"), drawsPerFrame) << out;
  EXPECT_DOUBLE_EQ(FigureBefore(means, "views,"), 2.0) << out;
  EXPECT_GT(FigureBefore(means, "visible objects"), 0.0) << out;
  // The back buffer shows the clear to the sample's background colour, which is not black.
  EXPECT_NE(std::string::npos,
            out.find("qex:   back buffer 0xFF203850: cleared to the background colour 0xFF203850\n"))
      << out;
  // Each view is drawn through the deferred frame: the main view's passes run in the
  // deferred order (the bloom objects after the transparency, as the father's bloom box asks; the
  // bloom of the post chain draws the flares once more into its own target, and its refraction
  // effect draws the Refraction box into the perturbation image), and the draw calls the device
  // counted in the last frame are the draws its call log recorded.
  EXPECT_NE(std::string::npos,
            out.find("qex:   the main view's passes in order: ZColor LensFlare GBuffer DecalWrite DecalRead "
                     "FinalShading CrackDirt ZColor2 Smog UIPlayerList EarlyTransparency Transparency BloomObjects "
                     "LensFlare Refraction\n"))
      << out;
  unsigned counted = 0, logged = 1;
  const size_t lastFrame = out.find("qex:   the last frame made ");
  ASSERT_NE(std::string::npos, lastFrame) << out;
  ASSERT_EQ(2, std::sscanf(out.c_str() + lastFrame,
                           "qex:   the last frame made %u draw calls; the device logged %u draws", &counted, &logged))
      << out;
  EXPECT_EQ(counted, logged) << out;
  EXPECT_GE(counted, 6u) << out;
  // Each box is one range of its BasicOpaque material, and the father's lightning one range of
  // the default set: the G-buffer pass draws each once, on top of the frame's own draws (the
  // screen copies and the 2D); the farms add one draw per instance object and one for the fifty
  // instances of the mesh list, the grandchild's sparks and trail particles one range each and
  // its spinning particles one range for each of their two phases and its mesh particles one
  // draw of their mesh list, and
  // the father's line, flare fan and lasso one each beside its lightning, the grandchild's four
  // trails one range of the default set each; the father's pixel-lit
  // transparent box adds one to the transparency pass and its self-illuminated box one to the
  // final-shading pass, its bloom box one to the bloom objects' pass, its vertex-lit transparent,
  // simple sprite and spherical billboard boxes three more to the transparency pass (and its
  // projector box one more, once its script has given it a projection) and its
  // crack-and-dirt box one to the decal receivers' pass. The Z colour pass draws only elements
  // that ask for an occlusion query, which these do not (a pass
  // without draws is left out); the lens-flare pass draws the father's flare once, the second
  // depth pass the plain object's sky, the UI pass the UI menu object's quad (its object movie)
  // and the transparency pass its sprite pack. The child's spot light draws its light shaft
  // through its shadow map: two draws in the final-shading pass and one more in the
  // transparency pass. The father's boxes of the quorrel basic and effects materials add two to
  // the G-buffer pass and its projector box one, its animated-layers box one to the
  // transparency pass, and its smog box brings the smog pass in (two draws); the grandchild's
  // rectangle, skid and profile trails add one to the G-buffer pass and its skinned arm one more. The
  // father's video box, a simple sprite box too, adds one more to the transparency pass, and its cylinder with a texture seam one more to the G-buffer pass.
  // The post chain's refraction draws the Refraction box (its material distorts with the sample
  // texture) into the perturbation image.
  EXPECT_NE(std::string::npos, out.find("qex:   the main view's draw calls in the last frame: LensFlare 1, GBuffer 26, "
                                        "DecalRead 1, FinalShading 3, ZColor2 1, Smog 2, UIPlayerList 1, Transparency 9, "
                                        "BloomObjects 1, Refraction 1\n"))
      << out;
}

TEST_F(ProgramReport, FrameByPart) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample script puts a caption on the text display through the STR_ library and
  // inserts the photo's number into it.
  {
    EXPECT_NE(std::string::npos,
              outcome.output.find("qex:   [text display] 1 string(s) from the scripts, the first reading \"photo 1\"\n"))
        << outcome.output;
    // The father's script names its font visual's multi-material as the display's font material
    // before the caption goes on: the caption's seven characters are laid out in glyph quads of
    // the font's grid and the screen pass draws them in one batch, every frame.
    EXPECT_NE(std::string::npos,
              out.find("qex:   [text display] font material of 1 font(s) from the scripts; the last string laid out in "
                       "7 glyph quad(s); the 2D renderer drew 7 quad(s) in 1 draw(s) in the last frame\n"))
        << out;
  }
  // The frame by subsystem: through the program's own start-up the sample world reaches the
  // G-buffer, the particles, the sun with its shadows, the sky, the environment light, the
  // ambient occlusion, the sprite packs of the GPU sprites, the post chain with its bloom and
  // the text display in the last frame.
  {
    EXPECT_GT(FigureAfter(out, "qex:   [geometry] g-buffer "), 0) << out;
    EXPECT_GT(FigureAfter(out, ", lens flares "), 0) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [particles] "), 0) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   [lighting] sun present, main light direction (")) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [shadows] "), 0) << out;
    EXPECT_NE(std::string::npos, out.find("qex:   [ambient occlusion] on in the last view\n")) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [sky] "), 0) << out;
    // Each environment light kind draws, in both views: the plain object's box and spheric
    // lights and the father's infinite one, each from a cube the renderer captured for it.
    EXPECT_NE(std::string::npos, out.find("qex:   [environment lights] 18 draw(s) in the last frame (box 6, spheric "
                                          "6, infinite 6), 3 cube capture(s) since the start\n"))
        << out;
    // The frame-limited program runs with 4-sample multisampling ("msaa:4"): each view that
    // draws the scene resolves its depth after the geometry passes, so that lighting reads it,
    // and its colour and depth together at its end, one full-screen draw each.
    EXPECT_NE(std::string::npos, out.find("qex:   [multisampling] 4 samples: in the last frame 2 depth resolve(s) after "
                                          "the geometry passes and 2 colour-and-depth resolve(s) at the end of the main "
                                          "view, 4 draw(s)\n"))
        << out;
    // The father's pixel-lit transparent box is built into a primitive list (its geometric is
    // dynamic): the renderer copies its one range's twelve triangles into the dynamic index
    // buffer ordered back to front, as its transparent material asks, when it prepares the box,
    // which it does in every frame (the order follows the camera): at least one sort in each of
    // the five frames after the load.
    EXPECT_NE(std::string::npos, out.find("qex:   [primitive lists] 1 drawn in the last frame: 12 triangle(s) in 1 "
                                          "range(s), 1 of them sorted back to front by their material; "))
        << out;
    EXPECT_GE(FigureAfter(out, "1 of them sorted back to front by their material; "), 5) << out;
    // The father's crack-and-dirt box is a lod visual of the sample box and a box of half its
    // size: the renderer picks the level each time it draws the box, and from where the camera
    // looks the box is beyond the smaller box's detail distance of 0.25.
    {
      const std::string lods = "qex:   [lod visuals] 1 drawn in the last frame: level 1 of 2 at detail distance ";
      const size_t lodsAt = out.find(lods);
      ASSERT_NE(std::string::npos, lodsAt) << out;
      EXPECT_GT(std::atof(out.c_str() + lodsAt + lods.size()), 0.25) << out;
      EXPECT_NE(std::string::npos, out.find(" (level 1 from 0.25)\n", lodsAt)) << out;
    }
    // The father's lightmap layer finds the self-illuminated box by its visual's key and gives
    // it one layer; the texture table's walk after the world's load uploads the layer texture's
    // image, and the box (of render class 0, lit by lightmaps rather than probes) draws binding
    // the lightmap with the lightmap define set.
    EXPECT_NE(std::string::npos,
              out.find("qex:   [lightmaps] 1 lightmap layer(s) of 1 entry(ies), 0 pending; 1 slot(s) given to their "
                       "visuals, 1 with a device texture; 1 draw(s) binding the lightmap, 1 with USE_LIGHTMAP set; 1 "
                       "drawn in the last frame\n"))
        << out;
    // The father's video box shows the video texture: a 64 x 64 texture whose source is a video
    // player of the sample's second video (64 x 36 frames at 30 frames a second, 300 of them).
    // The texture table's walk after the load gives it its device texture from its image; the
    // world's notification starts the player (its video queued and opened) and the father's
    // script plays it on the engine's frame clock. Each frame the texture table updates the
    // source before the views, and the player's renderer draws each new frame into the texture:
    // some frames in the five after the load (the video's clock runs on the frame time, which
    // the run hurries, so the player skips frames between two draws), every one a frame shown,
    // and the player stands between the first and the last frame, still playing.
    {
      const std::string head = "qex:   [video textures] 1 video texture(s); the first, $k00400EA0 of 64 x 64 (with its "
                               "device texture), plays $kD4D00087: 64 x 36 frames at 30.00 fps, ";
      const size_t at = out.find(head);
      ASSERT_NE(std::string::npos, at) << out;
      unsigned drawn = 0, shown = 0;
      int frame = -1, frames = 0;
      float seconds = -1.0f;
      char state[16] = {};
      ASSERT_EQ(6, std::sscanf(out.c_str() + at + head.size(),
                               "%u drawn into the texture by its player (%u shown), the player at frame %d of %d (%f "
                               "s), %15[a-z]",
                               &drawn, &shown, &frame, &frames, &seconds, state))
          << out;
      EXPECT_GE(drawn, 1u) << out;
      EXPECT_EQ(drawn, shown) << out;
      EXPECT_EQ(frames, 300) << out;
      EXPECT_GT(frame, 0) << out;
      EXPECT_LT(frame, 299) << out;
      EXPECT_NEAR(seconds, frame / 30.0f, 1.0f / 30.0f) << out;
      EXPECT_STREQ(state, "playing") << out;
    }
    // The father's vertex-lit transparent box carries a sorting plane: the transparency list's
    // sort makes it a plane node (its priority byte 1) and draws it after the transparent objects
    // on the plane's far side from the camera.
    EXPECT_NE(std::string::npos, out.find("qex:   [sorting planes] the transparency list's last sort made 1 "
                                          "sorting-plane node(s), the plane objects drawn at place "))
        << out;
    EXPECT_NE(std::string::npos, out.find(" (priority 1) of the list\n")) << out;
    // The father's self-illuminated box carries an oscillator extension: each time the box is
    // prepared it writes the x of the box's instance extra vector, a value between its minimum
    // 0.25 and maximum 0.75.
    {
      const std::string extensions = "qex:   [object extensions] on the visuals drawn in the last frame: 1 "
                                     "oscillator(s), 1 blinker(s), 1 vertex-colour layer pair(s); the oscillators' "
                                     "instance extra x at ";
      const size_t extensionsAt = out.find(extensions);
      ASSERT_NE(std::string::npos, extensionsAt) << out;
      const double x = std::atof(out.c_str() + extensionsAt + extensions.size());
      EXPECT_GE(x, 0.25) << out;
      EXPECT_LE(x, 0.75) << out;
    }
    // The self-illuminated material's texture stage scrolls at 0.25 and 0.5 a second: the draw's
    // texture slot holds the one exported operation, and the transform it gives at the texture
    // time is those speeds times that time.
    {
      const std::string stage = "qex:   [texture stages] the self-illuminated materials drawn in the last frame with "
                                "UV modifiers: a scroll of 0.25 and 0.50 a second; the draw's slot 0 with 1 "
                                "operation(s) at texture time ";
      const size_t stageAt = out.find(stage);
      ASSERT_NE(std::string::npos, stageAt) << out;
      double time = 0.0, u = 0.0, v = 0.0, expectedU = -1.0, expectedV = -1.0;
      ASSERT_EQ(5, std::sscanf(out.c_str() + stageAt + stage.size(),
                               "%lf s: u + %lf, v + %lf (the speeds times the time: u + %lf, v + %lf)", &time, &u, &v,
                               &expectedU, &expectedV))
          << out;
      EXPECT_GT(time, 0.0);
      EXPECT_NEAR(u, 0.25 * time, 0.0015);
      EXPECT_NEAR(v, 0.5 * time, 0.0015);
      EXPECT_EQ(u, expectedU);
      EXPECT_EQ(v, expectedV);
    }
    // The same box carries a blinker and a layer pair. The blinker writes its half-sine of the
    // phase (0 to 1) into y or z and 0 into the other; the pair names the box geometric's two
    // vertex-colour layers, and the box's draw binds both layer streams.
    {
      const std::string blinker = "qex:   [object extensions] the blinkers' instance extra y ";
      const size_t blinkerAt = out.find(blinker);
      ASSERT_NE(std::string::npos, blinkerAt) << out;
      double y = -1.0, z = -1.0;
      ASSERT_EQ(2, std::sscanf(out.c_str() + blinkerAt + blinker.size(), "%lf, z %lf", &y, &z)) << out;
      EXPECT_TRUE((y == 0.0 && z >= 0.0 && z <= 1.0) || (z == 0.0 && y >= 0.0 && y <= 1.0)) << y << " " << z;
      const size_t lineEnd = out.find('\n', blinkerAt);
      EXPECT_NE(std::string::npos,
                out.substr(blinkerAt, lineEnd - blinkerAt)
                    .find("; the layer pairs' draws: layers 0 and 1, 2 of 2 layer stream(s) bound"))
          << out;
    }
    // The grandchild's skinned arm: its skeleton's three bones fill the palette of its skin
    // every frame (the palette texture holds what the frame wrote), its two-bone weight word asks
    // for the second and third deformer defines, and the vertices of its hand end, which follow
    // the hand bone alone, go up with the hand the script raises one unit above its bind place.
    // The device drew its vertex buffer with the palette texture bound.
    {
      const std::string skinned = "qex:   [skinned visuals] 1 drawn in the last frame: 3 palette bone(s) bound to 3 "
                                  "skeleton bone(s); shader-key bits 6, 2 of 2 define(s) asked for set on its draws "
                                  "(USE_GEOM1 and USE_GEOM2), the palette at row ";
      const size_t skinnedAt = out.find(skinned);
      ASSERT_NE(std::string::npos, skinnedAt) << out;
      unsigned row = 0, first = 0, vertex = 0, bone = 0, other = 0, draws = 0, paletteDraws = 0;
      double weight = 0, otherWeight = 0, from[3] = {}, to[3] = {}, away = 0;
      ASSERT_EQ(16, std::sscanf(out.c_str() + skinnedAt + skinned.size(),
                                "%u from matrix %u of the palette texture; its vertex %u (palette bone %u at %lf, bone "
                                "%u at %lf) moved by it from (%lf, %lf, %lf) to (%lf, %lf, %lf), %lf away; the device "
                                "drew their vertices %u time(s), %u with the palette texture on the first vertex sampler",
                                &row, &first, &vertex, &bone, &weight, &other, &otherWeight, &from[0], &from[1],
                                &from[2], &to[0], &to[1], &to[2], &away, &draws, &paletteDraws))
          << out;
      EXPECT_LT(row, 127u) << out;
      EXPECT_EQ(2u, bone) << out;
      EXPECT_DOUBLE_EQ(1.0, weight) << out;
      EXPECT_DOUBLE_EQ(0.0, otherWeight) << out;
      EXPECT_NEAR(1.0, from[1], 0.001) << out;  // a vertex of the hand end
      EXPECT_NEAR(1.0, to[2] - from[2], 0.05) << out;
      EXPECT_GE(away, 0.95) << out;
      EXPECT_GE(draws, 1u) << out;
      EXPECT_EQ(draws, paletteDraws) << out;
    }
    // The father's cylinder wraps its texture round once, so each of its two rings' first point
    // carries u 0 on one side and u 1 on the other: its normals and tangent frames were made with
    // the seam and stored with it (the loader keeps them for the build). Each seam point has one
    // normal on both sides, pointing the same way, and a tangent for each side; every corner's
    // tangent frame has the same handedness (u round the axis, v up, the normals outwards), and
    // the build welds 16 points into 18 vertices, two at each seam point.
    EXPECT_NE(std::string::npos,
              out.find("qex:   [seam visuals] 1 drawn in the last frame, 16 point(s): 2 on texture seams, with 4 "
                       "texture coordinate(s), 2 normal(s) and 4 tangent(s) among them; the largest angle between a "
                       "seam point's normals 0.00 degrees; tangent handedness +1 at 0 corner(s), -1 at 48; built into "
                       "18 vertices\n"))
        << out;
    // The visuals drawn with each material kind: the family's and the walker's boxes and the
    // grandchild's skinned arm and the father's seam cylinder with the standard opaque one, the plain object's sky, and the
    // father's boxes of the self-illuminated,
    // pixel-lit transparency, refraction, bloom, shadow-only, post-process mask, vertex-lit
    // transparency, crack-and-dirt, simple sprite (two: the plain one and the video box),
    // spherical billboard, projector, animated-layers and the three quorrel kinds.
    EXPECT_NE(std::string::npos, out.find("qex:   [materials] the visuals drawn in the last frame by material kind: "
                                          "BasicOpaque 6, SelfIllum 1, PixelLitTransparency 1, Refraction 1, LDRBloom "
                                          "1, CastShadowOnly 1, PostProcessMask 1, VertexLitTransparency 1, CrackDirt "
                                          "1, SimpleSprite 2, SphericalBillboard 1, Projector 1, AnimLayers 1, "
                                          "BasicQuorrel 1, SmogQuorrel 1, SplashQuorrel 1, SkyMat 1\n"))
        << out;
    // The ocean visual is the one kind no data can bring in (nothing makes its simulation
    // record, grid or displacement textures), and the line says so.
    EXPECT_NE(std::string::npos, out.find("qex:   [ocean] 0 ocean visual(s) in the world: nothing in the engine makes "
                                          "an ocean's simulation record, grid chunks or displacement textures, so no "
                                          "data gives one anything to draw\n"))
        << out;
    // The father's projector box draws once its script has given its own copy of the material
    // set a projection (MATANIM_AddProjDesc), the sample texture projected from 3 units before it
    // and attached to the father, which the material's update places in the world again.
    EXPECT_NE(std::string::npos, out.find("qex:   [projector materials] 1 drawn in the last frame holding 1 "
                                          "projection(s), 1 with its texture; the first projected from (0.00, -3.00, "
                                          "0.00)\n"))
        << out;
    // The animated-layers box's first layer plays its two keys on the material's own clock,
    // which moves by the frame time once a frame while the box is drawn (it wraps at the end
    // of the one-second cycle, so where it stands depends on the machine's speed): its colour
    // goes from white to red (green and blue at 1 - t) and its coordinates turn half a radian
    // over the cycle.
    {
      const std::string line = "qex:   [animated layers] 1 drawn in the last frame; the first's layer 0 at ";
      const size_t at = out.find(line);
      ASSERT_NE(std::string::npos, at) << out;
      float t = 0.0f, cycle = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f, rotation = 0.0f;
      unsigned key = 9, keys = 0;
      ASSERT_EQ(8, std::sscanf(out.c_str() + at + line.size(),
                               "%f s of its %f s cycle after key %u of %u, its colour (%f, %f, %f), rotation %f", &t,
                               &cycle, &key, &keys, &r, &g, &b, &rotation))
          << out;
      EXPECT_FLOAT_EQ(cycle, 1.0f) << out;
      EXPECT_EQ(keys, 2u) << out;
      EXPECT_EQ(key, 0u) << out;
      EXPECT_GT(t, 0.0f) << out;
      EXPECT_LT(t, 1.0f) << out;
      EXPECT_NEAR(r, 1.0f, 1e-3f) << out;
      EXPECT_NEAR(g, 1.0f - t, 2e-3f) << out;
      EXPECT_NEAR(b, 1.0f - t, 2e-3f) << out;
      EXPECT_NEAR(rotation, 0.5f * t, 2e-3f) << out;
    }
    // The child's spot light draws its shaft (its light flags ask for shadows and the shaft).
    EXPECT_GT(FigureAfter(out, "qex:   [light shafts] "), 0) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [sprite packs] "), 0) << out;
    EXPECT_GT(FigureAfter(out, "sprite pack(s) drawn in the last frame, "), 0) << out;
    EXPECT_GT(FigureAfter(out, "qex:   [post-processing] "), 0) << out;
    // The global render-parameter set's post effects, each with values that give it something
    // to draw: the bloom (effect 0), edge anti-aliasing (1), depth of field (2), the colour remap
    // (4), the noise (5), remanence (6), zoom blur (8), the box blur (9), the scan lines (10), the
    // extended zoom blur (12), the temporal anti-aliasing (13), the vignetting (14), the full-screen
    // colour (15) and the chromatic aberration (16) stay active. The refraction (3) runs only in the views whose
    // refraction list holds something: its own line shows it.
    const size_t effects = out.find(", active effects 0x");
    ASSERT_NE(std::string::npos, effects) << out;
    const unsigned long active = std::strtoul(out.c_str() + effects + 19, nullptr, 16);
    EXPECT_EQ(0x1F777u, active & 0x1F777u) << out;
    EXPECT_NE(std::string::npos, out.find("(bloom, edge anti-aliasing, depth of field, colour remap, noise, remanence, "
                                          "zoom blur, box blur, scan lines, extended zoom blur, temporal anti-aliasing, "
                                          "vignetting, full-screen colour, chromatic aberration")) << out;
    // The colour remap bakes the set's red curve (0.2 + 0.8 x) and passes the desaturation
    // (0.6) to the main pass. The set fades in over half a second and the run ends within
    // it, so the figures lie between the neutral values (no lift, desaturation 1) and the
    // set's: red at entry 0 between 0 and 51 (0.2 x 255), desaturation between 0.6 and 1.
    // While the curves blend the tables are baked again every frame.
    {
      const std::string line = LineStarting(out, "qex:   [post effect colour remap] ");
      float desaturation = 0.0f;
      unsigned baked = 0, red0 = 0, red15 = 0, green0 = 0, blue0 = 0;
      ASSERT_EQ(6, std::sscanf(line.c_str(),
                               "qex:   [post effect colour remap] ENABLE_COLOREMAP and ENABLE_DESAT in the main pass, "
                               "desaturation %f in pixel constant 12 w; view 0's tables 16 x 1 (red) and 16 x 16 "
                               "(green, blue) baked %u time(s) since the start, red %u at entry 0 and %u at 15, "
                               "green %u at 0, blue %u at 0",
                               &desaturation, &baked, &red0, &red15, &green0, &blue0))
          << out;
      EXPECT_GT(desaturation, 0.6f) << line;
      EXPECT_LT(desaturation, 1.0f) << line;
      EXPECT_GE(baked, 5u) << line;
      EXPECT_GT(red0, 0u) << line;
      EXPECT_LT(red0, 51u) << line;
      EXPECT_EQ(255u, red15) << line;
      EXPECT_EQ(0u, green0) << line;  // green and blue have no curve: their entry 0 stays 0
      EXPECT_EQ(0u, blue0) << line;
    }
    // The digital glitch draws its image for the main pass in every frame it runs, at the main
    // viewport's size, and animates its 64 x 128 line texture: its ring fills with packets that
    // carry their displacement (blue 255). Its values fade in too: the ring's capacity moves
    // from 512 towards the set's 256, the respawn period from 8 towards 9, the packets' width
    // from 10 towards 16.
    {
      const std::string line = LineStarting(out, "qex:   [post effect scan lines] ");
      unsigned drawn = 0, width = 0, height = 0, packets = 0, slots = 0, period = 0, wide = 0, x = 0, y = 0, texel = 0;
      char last[16] = {};
      ASSERT_EQ(11, std::sscanf(line.c_str(),
                                "qex:   [post effect scan lines] %u image(s) drawn into \"PrevFrameTexture\" since "
                                "the start, the last %u x %u; line texture 64 x 128, %u packet(s) in %u ring slot(s) "
                                "(respawn period %u, packets up to %u wide), the last frame %15[a-z]; texel (%u, %u) "
                                "= 0x%X",
                                &drawn, &width, &height, &packets, &slots, &period, &wide, last, &x, &y, &texel))
          << out;
      EXPECT_GE(drawn, 5u) << line;
      EXPECT_EQ(1280u, width) << line;
      EXPECT_EQ(720u, height) << line;
      EXPECT_GT(packets, 0u) << line;
      EXPECT_LE(packets, slots) << line;
      EXPECT_GE(slots, 256u) << line;
      EXPECT_LT(slots, 512u) << line;
      EXPECT_TRUE(period == 8 || period == 9) << line;
      EXPECT_GE(wide, 10u) << line;
      EXPECT_LE(wide, 16u) << line;
      EXPECT_TRUE(std::string(last) == "respawned" || std::string(last) == "drifted") << line;
      EXPECT_LT(x, 64u) << line;
      EXPECT_LT(y, 128u) << line;
      // The first packet's corner: after a respawn it shows the base map (red x, green y),
      // after a drift its displacement with blue 255.
      if (std::string(last) == "respawned") EXPECT_EQ(x << 16 | y << 8, texel) << line;
      else EXPECT_EQ(0xFFu, texel & 0xFFu) << line;
    }
    // The screen shake is asked for by the set, but nothing sets the view mask that lets a
    // view run it: the chain leaves it out (bit 11 stays out of the active effects), its state
    // never starts and it takes no snapshot.
    EXPECT_EQ(0u, active & (1u << 11)) << out;
    EXPECT_NE(std::string::npos,
              out.find("qex:   [post effect shake] asked for (effect bit 11) in view 0's render parameters, its view "
                       "mask 0x00000000 (no part of the system sets it), so the chain's check leaves it out of every "
                       "view; view 0's state 0.000 s since its start, snapshot none\n"))
        << out;
    // The post effects with passes of their own. Their values fade in with the set (from the
    // record's defaults or the neutral values towards the file's), so the constants are checked
    // against the file's values by the share g of the fade they show.
    // Edge anti-aliasing would draw main pass 0 itself (copy, detect, smooth), but the temporal
    // anti-aliasing, also on, claims the same pass after it and holds it: the two are
    // alternatives, and the set shows the temporal one (below).
    EXPECT_NE(std::string::npos,
              out.find("qex:   [post effect edge anti-aliasing] on, but main pass 0 is the temporal anti-aliasing's "
                       "(both claim it, the later claim holds): 0 draw(s) of its own in the last frame\n"))
        << out;
    auto four = [&](const std::string& head, const std::string& tail, float c[4], const char* format) {
      const std::string line = LineStarting(out, head);
      const size_t at = line.find(tail);
      return at != std::string::npos && std::sscanf(line.c_str() + at + tail.size(), format, &c[0], &c[1], &c[2],
                                                    &c[3]) == 4;
    };
    {
      // Three passes in each of the two views into the half-size image. Near 1 to 4 and far 20
      // to 60 fading in from the defaults (0.5 to 2, 40 to 50): the near range keeps the ratio
      // of its end to its length (constant y = -4/3), and the far range follows the near one's g.
      EXPECT_NE(std::string::npos, out.find("qex:   [post effect depth of field] 6 draw(s) in the last frame (first, "
                                            "border and blur passes) into 640 x 360; "))
          << out;
      float c[4] = {};
      ASSERT_TRUE(four("qex:   [post effect depth of field] ", "ranges: (", c, "%f, %f, %f, %f")) << out;
      EXPECT_NEAR(c[1], -4.0f / 3.0f, 2e-3f) << out;
      ASSERT_GT(c[0], 1.0f / 3.0f - 1e-3f) << out;
      ASSERT_LE(c[0], 2.0f / 3.0f + 1e-3f) << out;
      const float g = 1.0f / (1.5f * c[0]) - 1.0f;
      EXPECT_NEAR(c[2], 1.0f / (10.0f + 30.0f * g), 3e-3f) << out;
      EXPECT_NEAR(c[3], -(50.0f + 10.0f * g) / (10.0f + 30.0f * g), 0.05f) << out;
    }
    // The Refraction box's material (distortion from the sample texture) puts it on a refraction
    // list: the view that draws it is the viewpoint's 256 x 128 target (the main viewport takes
    // that size while the view draws), so the perturbation image has that size.
    EXPECT_NE(std::string::npos, out.find("qex:   [post effect refraction] 1 draw(s) in the last frame: the refraction "
                                          "list into its 256 x 128 perturbation image\n"))
        << out;
    {
      // One accumulation image (both views draw through viewport 0), half the main view's size;
      // the blend time has reached its cap (the fading remanenceMaxBlend); constant 13 is
      // (I, I, I, factor x I) with intensity and factor on their way to 0.8 and 0.5.
      EXPECT_NE(std::string::npos, out.find("qex:   [post effect remanence] 2 draw(s) in the last frame; 1 accumulation "
                                            "image(s) of 640 x 360 kept across frames; blend time "))
          << out;
      const std::string line = LineStarting(out, "qex:   [post effect remanence] ");
      float blend = 0.0f, cap = 0.0f, c[4] = {};
      ASSERT_EQ(6, std::sscanf(line.c_str() + line.find("blend time "), "blend time %f (at most %f); pixel constant "
                               "13: (%f, %f, %f, %f)", &blend, &cap, &c[0], &c[1], &c[2], &c[3]))
          << line;
      EXPECT_GT(blend, 0.0f) << line;
      EXPECT_LE(blend, cap) << line;
      EXPECT_LE(cap, 0.2f) << line;
      EXPECT_GT(c[0], 0.0f) << line;
      EXPECT_LE(c[0], 0.8f) << line;
      EXPECT_EQ(c[0], c[1]) << line;
      EXPECT_EQ(c[0], c[2]) << line;
      EXPECT_LE(c[3], 0.5f * c[0] + 0.01f) << line;
    }
    {
      // The zoom blur draws the quarter-size image in each view; constant 18 carries the centre
      // (0.5, 0.5 towards 0.4, 0.6), strength x 0.015 and the amount (towards 2 % and 0.75,
      // from 0): the amount stays 25 times the third figure. The extended zoom blur, bound after
      // it in main pass 1, takes sampler 9 and pixel constant 18 over.
      EXPECT_NE(std::string::npos, out.find("qex:   [post effect zoom blur] 2 draw(s) in the last frame into 320 x 180; "
                                            "pixel constant 18: ("))
          << out;
      EXPECT_NE(std::string::npos, LineStarting(out, "qex:   [post effect zoom blur] ")
                                       .find("; the extended zoom blur, bound after it in main pass 1, takes sampler 9 "
                                             "and pixel constant 18 over"))
          << out;
      float c[4] = {};
      ASSERT_TRUE(four("qex:   [post effect zoom blur] ", "constant 18: (", c, "%f, %f, %f, %f")) << out;
      EXPECT_GE(c[0], 0.4f) << out;
      EXPECT_LE(c[0], 0.5f) << out;
      EXPECT_GE(c[1], 0.5f) << out;
      EXPECT_LE(c[1], 0.6f) << out;
      EXPECT_GT(c[2], 0.0f) << out;
      EXPECT_LE(c[2], 0.03f) << out;
      EXPECT_NEAR(c[3], 25.0f * c[2], 0.003f) << out;
    }
    // The vignetting: the sample texture in the main pass, strength 0.6 around the centre 0.5
    // with width 0.5, so the constant's scale is 1 / (2 x 0.5) and its offset 0. Its factor and
    // strength fade in with the set: between 0 and 1, and between 0 and 0.6.
    {
      float c[4];
      ASSERT_TRUE(four("qex:   [post effect vignetting] ",
                       "in main pass 1; texture $k00400004 at sampler 8, pixel constant 36 (", c,
                       "%f, %f, %f, %f"))
          << out;
      EXPECT_GT(c[0], 0.0f) << out;
      EXPECT_LE(c[0], 1.0f) << out;
      EXPECT_FLOAT_EQ(1.0f, c[1]) << out;
      EXPECT_FLOAT_EQ(0.0f, c[2] + 0.0f) << out;
      EXPECT_GT(c[3], 0.0f) << out;
      EXPECT_LE(c[3], 0.6f) << out;
    }
    // Bloom's optional parts. The set fades in over half a second, longer than the frames after
    // the load, so the values it blends vary from run to run; the draws do not. Stars: two
    // directions of eight steps and their merge; god rays: the threshold and six radial passes
    // (their direction is set, so a sun light in front of the camera is not needed); the
    // luminance chain: the half-size pass, four halvings and the copy into an 8 x 8 target,
    // read back and adapted once a view.
    EXPECT_NE(std::string::npos, out.find("qex:   [post effect star streaks] 17 draw(s) in the last frame (2 "
                                          "directions of 8 steps and their merge), ")) << out;
    const std::string rays = LineStarting(out, "qex:   [post effect god rays] ");
    EXPECT_EQ(0u, rays.find("qex:   [post effect god rays] 7 draw(s) in the last frame (a threshold at ")) << out;
    float sunU = -1.0f, sunV = -1.0f, intensity = -1.0f;
    const size_t sun = rays.find("the sun at (");
    ASSERT_NE(std::string::npos, sun) << out;
    ASSERT_EQ(3, std::sscanf(rays.c_str() + sun, "the sun at (%f, %f) on the screen at intensity %f", &sunU, &sunV,
                             &intensity))
        << out;
    EXPECT_GT(intensity, 0.01f) << out;  // at or below 0.01 no ray would be drawn
    EXPECT_LE(intensity, 1.0f) << out;
    const std::string luminance = LineStarting(out, "qex:   [post effect luminance adaptation] ");
    EXPECT_EQ(0u, luminance.find("qex:   [post effect luminance adaptation] 6 draw(s) down to a 8 x 8 luminance "
                                 "target in the last frame; "))
        << out;
    float measured = -1.0f, adapted = -1.0f, low = -1.0f, high = -1.0f;
    unsigned readBacks = 0;
    const size_t since = luminance.find("; ");
    ASSERT_NE(std::string::npos, since) << out;
    ASSERT_EQ(5, std::sscanf(luminance.c_str() + since, "; %u read-back(s) since the start, the last measuring %f, "
                             "adapted luminance %f (limits %f to %f", &readBacks, &measured, &adapted, &low, &high))
        << out;
    EXPECT_GE(readBacks, 5u) << out;  // one a view in each frame after the load at least
    EXPECT_GE(measured, 0.0f) << out;
    EXPECT_GT(adapted, 0.0f) << out;
    EXPECT_LT(low, high) << out;
    // The depth fog's constants: 38 w is 1 / (far - near) and 39 w is -near / (far - near).
    const std::string fog = LineStarting(out, "qex:   [post effect bloom depth fog] ");
    float fogNear = 0.0f, fogFar = 0.0f, c38[4] = {}, c39[4] = {};
    ASSERT_EQ(10, std::sscanf(fog.c_str(), "qex:   [post effect bloom depth fog] from %f to %f: pixel constants 38 "
                              "(%f, %f, %f, %f), 39 (%f, %f, %f, %f)", &fogNear, &fogFar, &c38[0], &c38[1], &c38[2],
                              &c38[3], &c39[0], &c39[1], &c39[2], &c39[3]))
        << out;
    ASSERT_GT(fogFar, fogNear) << out;
    EXPECT_NEAR(c38[3], 1.0f / (fogFar - fogNear), 2e-2f) << out;
    EXPECT_NEAR(c39[3], -fogNear / (fogFar - fogNear), 2e-2f) << out;
    // The temporal anti-aliasing owns main pass 0 before the bloom's pass 1 and the aberration's
    // pass 2, and keeps the previous image at the size of the screen target.
    EXPECT_NE(std::string::npos, out.find("qex:   [post effect temporal anti-aliasing] in main pass 0 of 3; "
                                          "\"PreviousCopy\" 256 x 128, copied after pass 0 and read at sampler 7\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("qex:   [text display] ready\n")) << out;
  }
}

TEST_F(ProgramReport, Visibility) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample world's five owned sectors, handed to the renderer when the world was merged,
  // one of each shape and volume kind: the grid lays 25 x 25 cells over its snapped box, the
  // tree (no object in it) keeps its one leaf, the hull of eight points has six faces.
  EXPECT_NE(std::string::npos,
            out.find("qex:   scene 0 holds 5 volume(s) made from the world's sectors: 1 (plain, box) 2 (grid, 5 x 5 "
                     "cells of 25 x 25) 3 (tree, 1 leaf block(s)) 4 (plain, oriented box) 5 (plain, hull of 6 "
                     "faces)\n"))
      << out;
  // The world's portal is the scene's portal link between sectors 1 and 2: the plain volume's
  // block holds it, and so does every grid cell along the shared face.
  EXPECT_NE(std::string::npos, out.find("qex:   1 portal link(s) from the world's portals: volumes 1 and 2, 4 "
                                        "corners, held by 1 and 5 block(s)\n"))
      << out;
  // The father's square occluder is a cell while the father is drawn; the grandchild's
  // sphere zone is the one record of every frame.
  EXPECT_NE(std::string::npos, out.find("qex:   1 occluder cell(s) registered\n")) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   1 global-zone record(s) written in the last frame\n")) << out;
  // The last query of a frame is the viewpoint's view, drawn after the main view: from the
  // grandchild, turned 0.3 rad at the end, it sees ten of the objects the main view sees, the
  // grandchild's own sparks and its rectangle, skid and profile trails, the sun, the plain object's sky and its
  // spheric and box environment lights, the father's box light and infinite one and its probe volume (the main
  // view's G-buffer draws below show it still draws them all). The script turns it 0.05 a frame from the frame the world loaded
  // in, which the loading thread decides: it ends at 0.30 or 0.35, and turned 0.35 its view
  // takes in one object more or less. It also sees the grandchild's own skinned arm.
  const std::string lastQuery = "qex:   the last query of the last frame saw ";
  const size_t lastQueryAt = out.find(lastQuery);
  ASSERT_NE(std::string::npos, lastQueryAt) << out;
  const int lastSeen = std::atoi(out.c_str() + lastQueryAt + lastQuery.size());
  EXPECT_GE(lastSeen, 22) << out;
  EXPECT_LE(lastSeen, 24) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   visual farms drew 5 instance object(s), 1 instanced draw(s) of 50 "
                                        "instance(s) in the last frame\n"))
      << out;
}

}  // namespace
}  // namespace programtest
