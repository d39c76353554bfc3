// The ProgramReport test of the report's ui section: it checks the section's lines in the suite's
// one run of the frame-limited program (the fixture ProgramReport,
// app/tests/program_test_support.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, Ui) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sample text list on the logic object, read through the text query service: one dialog
  // list of six selectable items (the three the UI menu object's script selects from among
  // them), the languages of a machine without a saved choice, the first item's English text.
  EXPECT_NE(std::string::npos,
            out.find("qex:   texts: 1 list, 6 dialog items, text language 0, voice language 0, item 1 reads Welcome "
                     "to the sample world.\n"))
      << out;
  // Two frames after the load the program switched the text and voice languages to French and
  // back through the UI module data's language switch: each switch read the eight live text
  // entries again (four of them the texts of the dialogs the UI menu object's script selects) in the new language, and the first text's voice is the new column's sound
  // (the chime's descriptor in English, the hum's in French), loaded with the entry.
  EXPECT_NE(std::string::npos,
            out.find("qex:   languages switched at run time: item 1 reads \"Welcome to the sample world.\" in text "
                     "language 0, \"Bienvenue dans le monde d'exemple.\" in 2 and \"Welcome to the sample world.\" "
                     "in 0 again (each switch read 8 and 8 text entries again); voice language 0, 2, 0: item 1's "
                     "voice $k00500005, $k00500006, $k00500005 (each loaded)\n"))
      << out;
  // The UI movie the sample world's movie list ($k00600000, on the UI menu object $k002000B0)
  // put in a movie slot and showed with screen player 0 of the UI module data, ticked and drawn
  // every frame the engine frame advanced it.
  const std::string uiHead = "qex: ui\nqex:   UI movie $k00600001: UEF 8, 320 x 240 at 30 fps, 2 frames; frames advanced ";
  const size_t uiAt = out.find(uiHead);
  ASSERT_NE(std::string::npos, uiAt) << out;
  unsigned advanced = 0, objects = 0, actions = 0, presses = 0;
  ASSERT_EQ(4, std::sscanf(out.c_str() + uiAt + uiHead.size(),
                           "%u, display objects %u, script actions run %u, button presses %u", &advanced, &objects,
                           &actions, &presses))
      << out;
  EXPECT_GE(advanced, 2u);
  {
    // The world load's movie list showed the movie with a screen player of the UI module data:
    // it advanced (N), holds its display tree (M), ran its actions (K) and was drawn (D, the
    // frames the renderer's UI pass drew it through the span renderer).
    const std::string drawnHead = "qex:   UI movie drawn through the span renderer: frames ";
    const size_t drawnAt = out.find(drawnHead);
    ASSERT_NE(std::string::npos, drawnAt) << out;
    const unsigned drawnFrames = static_cast<unsigned>(std::atoi(out.c_str() + drawnAt + drawnHead.size()));
    EXPECT_GT(advanced, 0u);
    EXPECT_GT(objects, 0u);
    EXPECT_GT(actions, 0u);
    EXPECT_GT(drawnFrames, 0u) << out;
  }
  {
    // The menu object's object movie: bound at every UI advance to the one player of its
    // definition's pool; the renderer filed its quad into the UI list (the summary's UI layers)
    // and the UI pass drew it through its draw callback, the player drawing the badge movie.
    const std::string head = "qex:   UI object movies: 1, 1 bound to a pooled player; the UI pass drew their quads ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned quads = 0, advances = 0;
    int lastDraw = -1;
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + head.size(),
                             "%u time(s), the players advanced %u time(s) and the last draw answered %d", &quads,
                             &advances, &lastDraw))
        << out;
    EXPECT_GT(quads, 0u) << out;
    EXPECT_GT(advances, 0u) << out;
    EXPECT_GE(lastDraw, 0) << out;
    EXPECT_GT(FigureBefore(Summary(out).at("drawn per frame after the load, over all views"), "UI layers"), 0.0) << out;
  }
  // 24: the empty clip "uiDrag" its script drags joined them, the badge movie its
  // MovieClipLoader loaded shows its first frame's shape, and the empty clip "uiVideoBox" holds
  // its video player.
  EXPECT_EQ(objects, 24u) << "level 0, the fifteen objects of either frame, the two clips its script drew into, "
                              "the clip its MovieClipLoader loaded the badge movie into and the badge's shape, "
                              "the clip it drags, the video player's clip, the text field it made and the "
                              "button's up-state character";
  // The program pressed and released the button over its centre through the handle's mouse
  // entry on two frames after the load; the button's condition action on release counted it.
  EXPECT_EQ(presses, 1u) << out;
  // Then Tab went down and up through the handle's key entry and a focus request gave the
  // button, the only object of the tab list, controller 0's focus.
  // The last frame drew the title field (its bound text "Main menu" is one line), the HTML
  // notice field (two lines), the field the script made with createTextField (one line) and
  // the device-font field "uiDeviceText" (one line) and the dialog line bound to "uiDialog"
  // (one line: the selected dialog's text).
  EXPECT_NE(std::string::npos, out.find(", button presses 1, focus on instance2 after 2 key record(s), text fields 5, "
                                        "text lines 6\n"))
      << out;
  // Each drawn frame walked the tree and drew its shapes as cached meshes through the
  // renderer's UI host: meshes built once and drawn from the cache in later frames.
  const std::string walkHead = "qex:   UI movie's render traversal: frames ";
  const size_t walkAt = out.find(walkHead);
  ASSERT_NE(std::string::npos, walkAt) << out;
  unsigned walkFrames = 0, drawnObjects = 0, transparent = 0, meshShapes = 0, edgeShapes = 0, edgeSets = 0,
           edgeMoved = 0, maskLayers = 0;
  unsigned built = 0, meshesDrawn = 0, meshFailed = 0, hostDraws = 0, hostVertices = 0, lastDraws = 0,
           lastVertices = 0;
  ASSERT_EQ(15, std::sscanf(out.c_str() + walkAt + walkHead.size(),
                            "%u, objects drawn %u, transparent subtrees %u, shapes as meshes %u (edge path %u: vertex "
                            "sets built %u, drawn moved %u), mask layers %u; meshes built %u, drawn %u (failed %u), "
                            "host draws %u sending %u vertices; last frame: draw calls %u, vertices %u",
                            &walkFrames, &drawnObjects, &transparent, &meshShapes, &edgeShapes, &edgeSets, &edgeMoved,
                            &maskLayers, &built, &meshesDrawn, &meshFailed, &hostDraws, &hostVertices, &lastDraws,
                            &lastVertices))
      << out;
  EXPECT_GE(walkFrames, 2u);
  EXPECT_GE(meshShapes, walkFrames) << "the movie shows a shape every frame";
  // The box placed halfway through its morph takes the edge path every frame; its render data
  // stays, so its vertex set is made once.
  EXPECT_GE(edgeShapes, 1u);
  EXPECT_LE(edgeShapes, walkFrames);
  EXPECT_EQ(edgeSets, 1u);
  EXPECT_EQ(edgeMoved, 0u);
  EXPECT_EQ(meshFailed, 0u);
  EXPECT_GT(built, 0u);
  EXPECT_LT(built, meshesDrawn) << "meshes are drawn from the cache after the first frame";
  EXPECT_GT(lastDraws, 0u);
  EXPECT_GE(lastVertices, 3 * lastDraws) << "every draw sends whole triangles";
  EXPECT_GE(hostDraws, lastDraws * walkFrames / 2);
  // The last frame's host draws are the same on every run: the panel's fill and its line
  // style, the morph's box and the button's face (its up state), one vertex set each, the
  // window's mask layer and the bar it masks, one each, the static text's glyphs (one fill),
  // the rounded box the script drew (two vertex sets), the icon's bitmap fill and the script's
  // field "uiLabel" drawn from its glyphs' outlines (one fill: four boxes, 24 vertices), and
  // the two gradient swatches (one textured rectangle each, 6 vertices), and the loaded badge
  // movie's shape (one vertex set); the device-font field adds no draw of its
  // own to this list.
  EXPECT_EQ(lastDraws, 14u);
  EXPECT_EQ(lastVertices, 180u);
  EXPECT_GE(maskLayers, walkFrames) << "the window masks the bar in every frame";
  // The same draws reached the recording Direct3D 9 device in the last logged frame: the UI
  // host's last drawing of the movie there made as many draws with as many vertices (the four
  // large vertex sets from the movie's vertex heap, the small ones from memory), one of them
  // the mask's definition into the stencil and one drawn under the stencil test.
  {
    const std::string head = "qex:   UI movie's last frame in the device's call log: ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned runs = 0, draws = 0, heap = 0, vertices = 0, maskDraws = 0, maskedDraws = 0;
    ASSERT_EQ(6, std::sscanf(out.c_str() + at + head.size(),
                             "%u drawing(s) by the UI host, the last with draws %u (%u from its vertex heap) sending "
                             "%u vertices, mask definitions %u, masked draws %u",
                             &runs, &draws, &heap, &vertices, &maskDraws, &maskedDraws))
        << out;
    EXPECT_GE(runs, 1u);
    EXPECT_EQ(draws, lastDraws) << out;
    EXPECT_EQ(vertices, lastVertices) << out;
    EXPECT_EQ(heap, 4u) << out;
    EXPECT_EQ(maskDraws, 1u) << out;
    EXPECT_EQ(maskedDraws, 1u) << out;
  }
  // The movie's MovieClipLoader loaded the badge movie by its key's name (the player resolves
  // it as "./00600004", which the engine's data source takes as the same resource) into the
  // clip "uiLoaded". The whole movie arrives in one delivery: the request's start posts the
  // first-data record (onLoadStart, with onLoadProgress 0 of the movie's length), the delivered
  // buffer its own (onLoadProgress with the 71 bytes that arrived), then the completion
  // (onLoadComplete); the loaded movie shows its first frame in that tick's advance, after which
  // the listener hears onLoadInit with the loaded clip, whose target is the clip's it took the
  // place of.
  EXPECT_NE(std::string::npos,
            out.find("qex:   MovieClipLoader: onLoadStart, onLoadProgress 71, onLoadComplete, onLoadInit for "
                     "/uiLoaded; not heard: none; loadClip(\"00600004\", \"uiLoaded\") answered true, the "
                     "clip holds a movie of 64 x 64 pixels\n"))
      << out;
  // The same drawing call by call, in drawing order (format kind, vertex source, primitive,
  // vertices): the fourteen draws above, the four large sets from the heap; the mask's
  // definition uses the position-only declaration all kinds share (listed as kind 0).
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's last drawing's host draws: 1 memory list 6, 1 heap list 36, 1 memory list 6, "
                     "1 memory list 6, 0 memory list 6 mask, 1 memory list 6 masked, 1 heap list 12, 1 memory list "
                     "6, 1 memory list 6, 1 memory list 6, 1 memory list 6, 1 heap list 48, 1 heap list 24, 1 memory "
                     "list 6\n"))
      << out;
  // The window masks the bar and the tab in every frame; the tab lies wholly outside it and is
  // not drawn.
  {
    const std::string head = "qex:   UI movie's mask layers: ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned begun = 0, frames = 0, masked = 0, culled = 0, unmasked = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + head.size(),
                             "%u begun in %u frame(s), objects masked %u, not drawn wholly outside their mask %u, left "
                             "unmasked %u",
                             &begun, &frames, &masked, &culled, &unmasked))
        << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_EQ(begun, frames) << out;
    EXPECT_EQ(masked, 2 * frames) << out;
    EXPECT_EQ(culled, frames) << out;
    EXPECT_EQ(unmasked, 0u) << out;
  }
  // The face placed far right of the stage lies wholly outside the renderer's visible area (the
  // render surface's size) and is not drawn in any frame.
  {
    const std::string head = "qex:   UI movie's visible area: objects not drawn wholly outside it ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned offStage = 0, frames = 0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + at + head.size(), "%u in %u frame(s)", &offStage, &frames)) << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_EQ(offStage, frames) << out;
  }
  // BitmapData.loadBitmap of the movie's exported host bitmap (24 x 16) gave a bitmap of its
  // size.
  EXPECT_NE(std::string::npos, out.find("qex:   UI movie's BitmapData.loadBitmap(\"uiIcon\") of its exported host "
                                        "bitmap: width 24 (answered 0)\n"))
      << out;
  // The static text "HI" in block letters is drawn from its glyphs' render data every frame,
  // its one colour as one fill mesh.
  {
    const std::string head = "qex:   UI movie's static text: the render walk drew it from its glyphs ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned drawn = 0, frames = 0, fills = 0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + head.size(), "%u time(s) in %u frame(s) with %u fill mesh(es)", &drawn,
                             &frames, &fills))
        << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_EQ(drawn, frames) << out;
    EXPECT_EQ(fills, frames) << out;
  }
  // The script's field "uiLabel" shows "Menu" with outlines: its drawing leaves the glyphs'
  // edges with their white fill on the field, which the walk draws as one fill mesh each
  // frame it is drawn.
  {
    const std::string head = "qex:   UI movie's text fields with outlines: the render walk drew ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned drawn = 0, frames = 0, fills = 0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + head.size(),
                             "%u from their glyphs' render lists in %u frame(s) with %u fill mesh(es)", &drawn,
                             &frames, &fills))
        << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_GT(drawn, 0u) << out;
    EXPECT_EQ(fills, drawn) << out;
  }
  // Hit testing on the drawn frame's render data: the button's face is found at its centre,
  // and at the panel's centre, which lies on the face's top edge; the face off the stage is
  // found at its own centre (hit tests do not cull), the icon's shape and the two gradient
  // swatches and the loaded badge movie's shape at their own. The notice
  // field the script makes is a selectable text field, hit anywhere in its bounds: it lies over
  // some of the shapes, and the TweenEx moves the button to the right while the movie plays, so
  // how many centres find their own shape, the field or the face hangs on the frame the run
  // ends at.
  {
    const std::string head = "qex:   UI movie's hit tests: 10 shape(s) tested at their centres, 10 found an object (";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned itself = 0, fields = 0;
    char outside[16] = {};
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + head.size(),
                             "%u the shape itself, %u a text field over it); a point far outside the stage finds %15s",
                             &itself, &fields, outside))
        << out;
    EXPECT_GE(itself, 3u) << out;
    EXPECT_GE(fields, 1u) << out;
    EXPECT_GE(itself + fields, 9u) << out;
    EXPECT_STREQ(outside, "nothing") << out;
  }
  // The clip the frame action made empty and drew a rounded box into (beginFill, moveTo, four
  // lineTo and four curveTo, endFill), its bounds as its getBounds gave them to the script,
  // drawn from its drawing in every walked frame and found by a hit test at its centre.
  {
    const std::string line = "qex:   UI movie's drawn clip: \"uiBox\" at depth 16385 made by createEmptyMovieClip "
                             "holds 14 drawing command(s); its getBounds read by the script: xMin 220, xMax 300, yMin "
                             "70, yMax 110 (answered 0); the render walk drew sprites from their drawings ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned drawn = 0, frames = 0, fills = 0;
    char found[8] = {};
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%u time(s) in %u frame(s) with %u fill mesh(es); a hit test at its centre finds it: %7s",
                             &drawn, &frames, &fills, found))
        << out;
    EXPECT_EQ(frames, walkFrames);
    EXPECT_EQ(drawn, frames) << "drawn in every frame";
    EXPECT_EQ(fills, frames) << "one fill, no line style";
    EXPECT_STREQ(found, "yes");
  }
  // Variables of the movie read through the core's script-access entry: numbers (uiBest the
  // frame action's call of a function that doubles Math.max(3, 7)), a string, none.
  EXPECT_NE(std::string::npos, out.find("qex:   UI movie's variables read by the engine: uiPi 3.14159 (answered 0), "
                                        "uiBest 14 as its call of Math.max left it (answered 0), menuState answered 2, "
                                        "a missing variable answered 1\n"))
      << out;
  // The frame action's BitmapData: 0x80FF0000 filled into a 4 x 4 rectangle of a clear 8 x 8
  // bitmap reads back unpremultiplied, and the same after the bitmap is drawn into another;
  // level 0 drawn into an opaque bitmap shows its panel's colour (32, 48, 80) inside the panel;
  // a hidden clip filled with the bitmap through beginBitmapFill, drawn into a fourth bitmap,
  // shows the bitmap's pixel there.
  EXPECT_NE(std::string::npos, out.find("qex:   UI movie's BitmapData: a filled pixel reads 0x80FF0000 (answered 0), "
                                        "drawn into a second bitmap 0x80FF0000, the fill's colour bounds 4 wide, the "
                                        "flood fill answered 1; level 0 drawn into an opaque bitmap shows 0x203050 at "
                                        "its pixel (8, 8); a clip filled with it through beginBitmapFill, drawn into "
                                        "a fourth, 0x80FF0000\n"))
      << out;
  // The engine's native classes published to the movie's player: its TweenEx moves the button's
  // _x from 10 to 110 over one second, so the run leaves it on the way.
  {
    const std::string head = "qex:   tweens: 1 made, button _x at ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    const double x = std::strtod(out.c_str() + at + head.size(), nullptr);
    EXPECT_GT(x, 10.0) << out;
    EXPECT_LT(x, 110.0) << out;
  }
  // Element handles by target path: the title field's wrapper attached to the placed field, a
  // variable queued on level 0 through its handle and run by the tick that follows, and a value
  // handle over a copy of uiPi registered with the movie.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI element handles: \"_level0.instance1\" valid (position answered 0: 20, 16; 280 x 32); "
                     "\"_level0\" set uiElementSet (answered 6), read back 7 (answered 0); 2 named wrapper entries; a "
                     "value handle over uiPi reads 3.14159 (answered 0), 1 holder(s) registered\n"))
      << out;
  // The movie's own library classes of flash.geom, made and called by its player.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's flash.geom classes: Point(3, 4) has length 5; Matrix(2, 0, 0, 4, 10, 20) maps "
                     "it to (x=16, y=36); Rectangle(0, 0, 10, 10) meets Rectangle(5, 5, 10, 10) in (x=5, y=5, w=5, "
                     "h=5)\n"))
      << out;
  // The movie's player reading markup: a style sheet parsed by TextField.StyleSheet's parseCSS
  // and read back, a small menu document tokenized by native 300,0, and its img tag made into
  // a text image record with the tag rebuilt.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's markup: TextField.StyleSheet parseCSS answered true, styles h1+p with p's "
                     "fontSize 12px, parseColor(\"#00ff7F\") 65407; native 300,0 answered 0 with 6 token(s) of kinds "
                     "1,1,3,1,1,1, the title's text \"Main & options\"; its img tag kept as an inline file image, <IMG "
                     "SRC=\"play.png\" WIDTH=\"24\" ALT=\"Play\">\n"))
      << out;
  // An engine tween run by the movie's timed ticks: its delay, the middle of its second and its end.
  EXPECT_NE(std::string::npos, out.find("qex:   UI tween added on level 0's x: waiting after 0.125 s, +20.0 at 0.75 s, "
                                        "+40.0 and finished at 1.75 s\n"))
      << out;
  // A colour tween written into level 0's own colour transform: the alpha multiplier from
  // 1 to 0.5 (256 to 128 in 8.8 units), halfway at half its time.
  EXPECT_NE(std::string::npos, out.find("qex:   UI colour tween added on level 0's alpha multiplier: 256 before, 192 at "
                                        "0.25 s, 128 at the end\n"))
      << out;
  // The core player's host hooks answer the scripts' date commands from the local clock.
  EXPECT_NE(std::string::npos, out.find("qex:   UI movie's FSCommand2 \"getdateyear\" answered the host's local year\n"))
      << out;
  // The movie's URL requests are served by its next tick: the print request handled as
  // nothing, the data load asked of the handle's load manager, whose resource fails cleanly
  // (the engine's data source finds no such name in the key map), so nothing starts and nothing stays:
  // a look-up of the name through every keyed registry finds nothing.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's URL requests: 2 queued (a print request and a data load of "
                     "\"menu_strings.txt\" into an object), 2 served by the next tick; the host was asked for 1 "
                     "load(s), 0 started, 0 data-source resource(s) left registered (the registries hold nothing "
                     "of its name), load requests active 0\n"))
      << out;
  // Level 0's own loadVariables method makes GetURL2's request from the clip: its target
  // path "/" goes to level 0 by name, the variables bit stays and the next tick serves it.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's level 0 called its loadVariables(\"menu_strings.txt\"): queued "
                     "\"menu_strings.txt\" into \"_level0\" with flags 0x80, 1 served by the next tick; the host was "
                     "asked for 1 load(s)\n"))
      << out;
  // The porting layer's host element is bound to level 0, outlives its detach while retained
  // and goes with its last release; one named event record is shared; code-page text
  // converts to 16-bit text (the euro sign U+20AC) and back unchanged.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's porting layer: host element \"uiHostElement\" bound to level 0, detached "
                     "while retained (kept in the table) and freed at its last release; named event \"onPause\" "
                     "acquired twice as one record (2 counts); a code-page text of 6 bytes (e acute, space, euro "
                     "sign last) as 16-bit text of 6 characters ending U+20AC, back unchanged\n"))
      << out;
  // The pack tool's sample host font and image atlas parse as the host's files (version 9
  // glyph table sorted, replacement code declared, the atlas entry found in capitals); no host
  // font file is served under the path "menu.hfnt" (the platform object opens device fonts by
  // family, through the UI key map), and the gradient texture asked for is made and stays cached
  // beside the two of the movie's gradient swatches.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI host files: host font $k00600002 (91 bytes) parsed 0: version 9, 16 px, 1 page(s), "
                     "2 glyph(s) sorted 65, 66, replacement code declared 63, flag 1; image atlas $k00600003 (71 "
                     "bytes) parsed 0: 2 entries, \"ICON\" found (tx 640); OpenFont(\"menu.hfnt\") answered none (no host "
                     "font file is served under that path) and GetGradientTexture a texture, 0 font(s) and 3 gradient "
                     "texture(s) cached\n"))
      << out;
  // Code of a second security domain gets a global object and class library of its own;
  // the movie's global object does not see its variables, and both go with the teardown.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's second security domain: its holder has a global object of its own "
                     "(another, Math made on its first read), 2 global object(s) over 2 domain(s); its \"hudOwner\" "
                     "is absent from the movie's global object; an object made there keeps its holder; the movie's "
                     "holder current again: yes\n"))
      << out;
  // Level 0 took the holder of its URL for the sandbox chosen at its load; remote code may
  // not load a local file into an object of the movie.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's sandbox chosen at its load: type 1; level 0's object runs inside the holder "
                     "of its URL (\"\", localWithFile, the movie's own domain); remote code's load of "
                     "\"menu_strings.txt\" into an object of the movie was refused: the host was asked for 0 "
                     "load(s)\n"))
      << out;
  // The first frame's block runs once (its Stop keeps level 0 there), with the body of the
  // function it calls (73 of them make, fill, read and draw its bitmaps, 55 fill
  // a hidden clip with one of them and draw it into another, 45 use Date and the host bridge
  // classes, 18 make the "onScore" listener, 17 parse the XML document and read it, 45 make a text field and use the
  // TextField and TextFormat classes on it, 85 draw the box and read its bounds, 11 load the
  // exported host bitmap and read its width, 13 make the TweenEx of the button, 19 make the
  // TextFieldManagerPrivate and hook a function on the title's creation, whose 4 run at once
  // for the title, 47 make the MovieClipLoader and its listener, an empty clip and the load into
  // it, 10 make the empty clip "uiDrag" and start dragging it, 21 make the empty clip
  // "uiVideoBox", the VideoPlayer in it and call its initPlayer), then the 13 of the loader listener's
  // onLoadStart (2), its two onLoadProgress calls (3 each) and its onLoadInit (5), the 2 of the listener's onLoadComplete, the 2
  // of the function its timeout calls, and the 16 of the button's condition action on the
  // release (4 count the press, 3 call the host, 9 fill the title from the host's text), and
  // the 3 of the listener's onEvent for each of the 13 "onScore" calls that the UI menu object's
  // scripts queued through the WSP_ library (1 by its first script, 12 by its checks); 10 that make the clip "uiDrag" and start dragging it; then 18 to listen to "onDialog" and the 3 of its listener's onEvent, which the
  // object's dialog track called.
  EXPECT_EQ(actions, 591u);
  // The first frame's StartSound of the host sound "ui_click": the sound slot created it through
  // the players' sound host (answer 1), which took the name's hash as its key and, on the main
  // thread, played the loaded descriptor through the sound service; its voice plays.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's sounds: StartSound tags started 1 sound(s), the sound slot answered 1 the last "
                     "time\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's sound host: \"ui_click\" is $kB28A683D; 1 play(s) asked, 1 started through the "
                     "sound service (slib::ai::PlaySound), the last $kB28A683D as handle given: state code 4, a voice "
                     "playing\n"))
      << out;
  // The movie's TextFieldManagerPrivate: its setCallback of kind 0 on the title field stored the
  // hook and ran its function at once for the title; the engine makes no data source, so the
  // movie makes no DataProvider; its VideoPlayer got its host video from the platform object
  // (the event-track section shows the frames it showed).
  EXPECT_NE(std::string::npos,
            out.find("qex:   TextFieldManagerPrivate: 1 made, its setCallback(0, title, false, onFieldMade) left 1 "
                     "creation hook(s) and ran it 1 time(s) (answered 0); DataProvider 0 made: not reached, the "
                     "engine's platform object makes no data source for it; VideoPlayer 1 made, its host video played "
                     "by the engine's video module\n"))
      << out;
  // The release called the host with "clicked" and two arguments, which the UI service handed to
  // the UI integration's listener (so no object's script got it), and filled the title with the
  // UI menu's text list's "Score: #0# of #1#" looked up by its name's hash (the movie list made
  // its object the text source). The object's script called the movie's "onScore" once through
  // WSP_EventCall_1Int, queued and run at a command-list execution: its listener kept the 7.
  // Its dialog track's call of "onDialog" is the second queued call; its second script's checks
  // queue twelve more, each "onScore" with the 7 again.
  EXPECT_NE(std::string::npos,
            out.find("qex:   movie calls: 1 to the UI service's listeners, the last \"clicked\" with 2 argument(s) "
                     "12, 20 from player 0; 0 to the object's script (it hears them only without the UI service, "
                     "which start-up always publishes), 14 queued by WSP_ and run (uiScore 7); text field reads Score: "
                     "12 of 20\n"))
      << out;
  // The UI menu object's dialog track selected by category through the DIAL_ functions: the
  // one-shot greeting, spent for good once validated (cooldown -1); the remark, cooling down
  // for its 30 seconds (the few frames after leave it at 30 when rounded); and the farewell,
  // whose texts come from its variants in order: validation leaves its state 0, so
  // DIAL_TextListGet (the text selection of the query service's slot 13) picks variant 1.
  // TXT_cwstr gave its English text to the movie's "onDialog", whose listener keeps it in the
  // variable that the movie's dialog line, a text field, is bound to: the field shows it.
  EXPECT_NE(std::string::npos,
            out.find("qex:   dialogs selected by the UI menu object's script: one-shot item 5 (cooldown -1), item 6 "
                     "cooling down (30 s left), item 7's variant 1 (item 9) picked; the movie's dialog line "
                     "shows \"See you on the ground.\"\n"))
      << out;
  // The press came from the virtual mouse: the program put its cursor over the button's centre
  // (in the 320 x 240 viewport; the TweenEx moving the button decides where it is by then),
  // scaled to the 1024 x 768 window, and pressed and released its left button, then pressed and
  // released Tab on the virtual keyboard; the input layer read them in its frame step and the
  // input forwarder sent the press, the release and both key events to the screen player, whose
  // release called the host.
  {
    const std::string head = "qex:   button press from the virtual mouse through the input service: clicked 12, 20; Tab "
                             "from the virtual keyboard: focus on instance2; the cursor at ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << out;
    int cursorX = 0, cursorY = 0, centreX = 0, centreY = 0;
    char tail[128] = {};
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + head.size(),
                             "%d, %d in the window for the button's centre %d, %d in the viewport; %127[^\n]", &cursorX,
                             &cursorY, &centreX, &centreY, tail))
        << out;
    EXPECT_EQ(cursorX, (centreX * 1024 + 319) / 320) << out;
    EXPECT_EQ(cursorY, (centreY * 768 + 239) / 240) << out;
    EXPECT_GT(centreX, 0);
    EXPECT_GT(centreY, 0);
    // Two mouse moves for the drag came before the press and its release.
    EXPECT_STREQ(tail, "the input forwarder handed on 4 mouse event(s) and 2 key event(s)") << out;
  }
  // The movie's script started dragging its empty clip "uiDrag" with startDrag(true, 20, 20,
  // 200, 160): the engine's players declare a mouse, so the drag was not refused. Before the
  // press the virtual mouse moved inside those bounds and then beyond their lower right corner;
  // each move reached the player through the input forwarder, and the input side kept the
  // clip's centre on the pointer, clamped to the corner.
  EXPECT_NE(std::string::npos, out.find("qex:   dragged clip uiDrag to (200, 160) within its bounds (20, 20)-(200, 160)\n"))
      << out;
  // At its start the object's script registered its OnUiEvent for event 0x1CFFFF on its own
  // modifier, where movie calls would come without the UI service.
  EXPECT_NE(std::string::npos,
            out.find("qex:   the object's script holds 1 callback(s) for 0x1CFFFF (OnUiEvent), the way back of movie "
                     "calls without the UI service\n"))
      << out;
  // The title's movie font through a field's text renderer: found, its tables checked and
  // resolved; the title's advances at 360 twips (302 + 196 + 91 + 203 + 98 + 302 + 196 + 203 +
  // 203) in glyph mode, and no line feeds for the host to count.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI text renderer: the title's font \"Sans\" bold found in the movie's font table (8 "
                     "glyph(s), tables inside its tag, resolved); \"Main menu\" at 18 px measures 1794 twips in "
                     "glyph mode and 0 through the host (no line feeds)\n"))
      << out;
  // A glyph run of that font: the glyph the font lacks takes no quad, the first one is cut at
  // the left limit less 4 with its texture coordinate moved by the part cut away (16 of 640).
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI host glyph run: \"ABC\" in the sample host font at 320 twips, left limit 100: 2 "
                     "glyph(s) on 1 page texture(s) as 12 vertices; A spans 96..720 from u 0.0125 (cut at 96), B "
                     "800..1440, C not in the font\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's screen player 0 of the UI module data, locale \"English\" (answered 0), "
                     "LoadMovie answered 0; the engine frame advanced it "))
      << out;
  {
    // Each drawn frame set its shapes' fills, one by one before their meshes were drawn, into
    // the span renderer's host draw state and flushed it to the renderer's UI host: the
    // panel's solid colour every frame; the two gradient swatches asked the movie host for
    // their shared textures once, which the engine's platform object made, and set them up in
    // every frame from the player's gradient cache; the icon's bitmap fill is drawn through its
    // bitmap's fill state without a host texture.
    const std::string line = "qex:   UI movie drawn through the span renderer: frames ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned frames = 0, shapes = 0, solids = 0, gradients = 0, textured = 0, set = 0, asked = 0, refused = 0,
             flushes = 0, colours = 0;
    ASSERT_EQ(10, std::sscanf(out.c_str() + at + line.size(),
                              "%u, shapes %u (solid fills %u, gradient fills %u, textured %u: set up %u, gradient "
                              "textures asked %u, not given %u), draw-state flushes %u, constant colours sent %u",
                              &frames, &shapes, &solids, &gradients, &textured, &set, &asked, &refused, &flushes,
                              &colours))
        << out;
    EXPECT_GE(frames, 1u);
    EXPECT_GE(solids, frames) << "the panel in every frame";
    EXPECT_LE(shapes, solids + gradients + textured) << "every fill of each shape drawn";
    EXPECT_EQ(set, 2 * frames) << "both gradient swatches in every frame";
    // The icon's bitmap fill, set through its bitmap's fill state once a frame (the line below),
    // needs no gradient texture.
    const std::string bitmapHead = "qex:   UI movie's bitmap fills: ";
    const size_t bitmapAt = out.find(bitmapHead);
    ASSERT_NE(std::string::npos, bitmapAt) << out;
    unsigned bitmaps = 0, bitmapFrames = 0, withTexture = 0, storeWidth = 0, storeHeight = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + bitmapAt + bitmapHead.size(),
                             "%u drawn through their bitmaps' fill states in %u frame(s), %u with a host texture; the "
                             "host bitmap \"uiIcon\" holds a pixel store of %u x %u",
                             &bitmaps, &bitmapFrames, &withTexture, &storeWidth, &storeHeight))
        << out;
    EXPECT_EQ(bitmapFrames, frames);
    EXPECT_EQ(bitmaps, frames) << "the icon's shape in every frame";
    EXPECT_EQ(withTexture, 0u) << "the engine makes no textures of a movie's bitmaps here";
    EXPECT_EQ(storeWidth, 24u) << "the host bitmap's empty store of its size";
    EXPECT_EQ(storeHeight, 16u);
    EXPECT_EQ(textured, set + bitmaps) << "the swatches' and the icon's fills";
    EXPECT_EQ(asked, 2u) << "each swatch's texture asked once, then taken from the player's gradient cache";
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(flushes, solids + gradients + set + bitmaps);
    EXPECT_GE(colours, frames) << "the panel's colour reaches the host each frame";
  }
  {
    // Each rendered frame updated the tree's transforms and built the shapes' edges under
    // their world matrices once (kept after), and the panel walked as contours closes.
    const std::string line = "qex:   UI movie's render data: frames ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned frames = 0, built = 0, kept = 0, shifted = 0, failed = 0, edges = 0, shapes = 0, shapesFailed = 0,
             styles = 0, contours = 0, closed = 0, lines = 0, curves = 0, morphs = 0, morphEdges = 0;
    int ew = 0, eh = 0, cw = 0, ch = 0;
    ASSERT_EQ(19, std::sscanf(out.c_str() + at + line.size(),
                              "%u, shapes built %u (kept %u, shifted %u, failed %u), edges %u within %d x %d device "
                              "units; as contours: shapes %u (failed %u), styles %u, contours %u (closed %u), segments "
                              "%u lines and %u curves within %d x %d; morph shapes built %u with %u edges",
                              &frames, &built, &kept, &shifted, &failed, &edges, &ew, &eh, &shapes, &shapesFailed,
                              &styles, &contours, &closed, &lines, &curves, &cw, &ch, &morphs, &morphEdges))
        << out;
    // The box placed halfway through its morph: its two vertical sides, interpolated.
    EXPECT_EQ(morphs, 1u) << "built once, kept after";
    EXPECT_EQ(morphEdges, 2u);
    EXPECT_GE(frames, 2u);
    EXPECT_GE(built, 1u);
    EXPECT_GE(kept, frames - built) << "nothing moved: the edges stay from frame to frame";
    EXPECT_EQ(failed, 0u);
    EXPECT_GE(edges, 2u) << "the panel's vertical sides";
    EXPECT_GT(ew, 0);
    EXPECT_GT(eh, 0);
    EXPECT_GE(shapes, 1u);
    EXPECT_EQ(shapesFailed, 0u);
    EXPECT_GE(contours, 1u);
    EXPECT_EQ(closed, contours) << "a filled panel closes";
    EXPECT_GE(lines + curves, 4u);
    // The panel's stroked outline reaches half its line width past the contours.
    EXPECT_GE(ew, cw);
    EXPECT_LE(ew - cw, 4) << "contours and edges cover the same area but for the stroke";
    EXPECT_GE(eh, ch);
    EXPECT_LE(eh - ch, 4);
  }
  // The render data's meshes, read from a line of the shape below.
  struct Meshes {
    unsigned shapes = 0, fills = 0, strokes = 0, outline = 0, strips = 0, trapezoids = 0, vertices = 0, budget = 0,
             failed = 0;
  };
  auto readMeshes = [&out](const std::string& line, Meshes& m) {
    const size_t at = out.find(line);
    return at != std::string::npos &&
           std::sscanf(out.c_str() + at + line.size(),
                       "%u, fills %u (line styles stroked %u, outline edges %u), strips %u, trapezoids %u, "
                       "vertices %u within a budget of %u, failed %u",
                       &m.shapes, &m.fills, &m.strokes, &m.outline, &m.strips, &m.trapezoids, &m.vertices, &m.budget,
                       &m.failed) == 9;
  };
  // The panel's fill tessellates to one strip of one trapezoid; its line style is stroked
  // into an outline swept by non-zero winding; the emitter stays within the budget. As the
  // mesh cache's edge sets, the panel's fill is at the draw scale and its line style stroked
  // under the matrix.
  Meshes tessellated, scaled;
  ASSERT_TRUE(readMeshes("qex:   UI movie's render data tessellated: shapes ", tessellated)) << out;
  ASSERT_TRUE(readMeshes("qex:   UI movie's shapes as scale meshes: shapes ", scaled)) << out;
  for (const Meshes& m : {tessellated, scaled}) {
    EXPECT_GE(m.shapes, 1u);
    EXPECT_GE(m.fills, 2u) << "the panel's fill and its line style";
    EXPECT_GE(m.strokes, 1u) << "the panel's line style";
    EXPECT_GE(m.outline, 4u) << "a stroked line has two sides and two caps";
    EXPECT_GE(m.trapezoids, m.strips);
    EXPECT_GE(m.vertices, 6u);
    EXPECT_LE(m.vertices, m.budget);
    EXPECT_EQ(m.failed, 0u);
  }
  EXPECT_GE(tessellated.strips, tessellated.fills);
  EXPECT_GE(tessellated.vertices, 6u * tessellated.trapezoids / 2);
  // The class library's String and Array natives on the UI movie's player: split into an
  // Array, a case-insensitive sort that keeps "apple" before "Fig", and join.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's player runs the String and Array natives: \"pear,Fig,apple,10,9\".split(\",\") "
                     "gives an Array of 5 element(s), sort(Array.CASEINSENSITIVE) then join(\"+\") gives "
                     "\"10+9+apple+Fig+pear\"\n"))
      << out;
  // The UI movie's script used Date and the host bridge classes: UTC arithmetic moves 31
  // January 2000 to 29 February; the time service stub gives 0 for now and for local times
  // (a local 31 January reads day 1); ExtendedEvents holds onMenu, onScore and onDialog, each
  // with one listener; its listener heard the host's event with its argument; its WispTween started one tween in the movie's tween manager; its XML
  // object parsed the menu document, whose root holds two children; the document's group holds
  // the wrappers of the document, the root and its two children.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's script uses Date and the host bridge classes: new Date(Date.UTC(2000, 0, 31)) "
                     "after setUTCMonth(1) reads day 29; on the time service stub new Date() reads 0 and new "
                     "Date(2000, 0, 31) after setMonth(1) reads day 1; ExtendedEvents holds 3 event(s) with 3 "
                     "listener(s), the host's \"onMenu\" call queued 1 and onEvent received \"open\"; WispTween "
                     "started 1 tween(s) in the movie's tween manager; new XML of its menu document parsed with status 0, "
                     "the root's childNodes hold 2 node(s) (answered 0) and its document's group holds 4 wrapper(s)\n"))
      << out;
  // The UI movie's script made a text field and set its text and a new TextFormat in the
  // title's font on it: the field (made with embedded fonts) measures "Menu" in the font's
  // glyphs (302 + 196 + 203 + 203 twips at 18 px), its format reads back; the format's text
  // extent is measured by the host (the movie exports no font), which answers nothing.
  EXPECT_NE(std::string::npos,
            out.find("qex:   UI movie's script uses the TextField and TextFormat classes: createTextField made "
                     "\"uiLabel\" showing \"Menu\"; after setTextFormat(new TextFormat(\"Sans\", 18, 0xFFFFFF, true)) "
                     "its textWidth reads 45.2 (answered 0), getTextFormat() size 18, getTextFormat(0, 2) bold true; "
                     "the format's getTextExtent(\"Menu\") textFieldWidth 0\n"))
      << out;
}

}  // namespace
}  // namespace programtest
