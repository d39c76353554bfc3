// The ProgramReport tests of the report's sections start-up and UI player, in the report's order:
// each checks the lines of its section in the suite's one run of the frame-limited program (the
// fixture ProgramReport, app/tests/program_test_support.h).
#include <cstdio>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, StartUp) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The start-up logo played in screen slot 0 to its end, and the video module let its
  // instance go.
  const size_t boot = out.find("qex:   boot video $kD4D00086 showed ");
  ASSERT_NE(std::string::npos, boot) << out;
  int shown = 0;
  char rest[64] = "";
  ASSERT_EQ(2,
            std::sscanf(out.c_str() + boot, "qex:   boot video $kD4D00086 showed %d frames %63[^\n]", &shown, rest));
  EXPECT_GT(shown, 0);
  EXPECT_STREQ("to its end; its instance was released", rest);
  // The shell's request dispatcher ran with the engine frame, once in every frame the tour saw;
  // the program queues no request on it.
  const size_t requests = out.find("qex:   request dispatcher: updated ", boot);
  ASSERT_NE(std::string::npos, requests) << out;
  unsigned updated = 0, queued = 99;
  int seen = 0;
  ASSERT_EQ(3, std::sscanf(out.c_str() + requests,
                           "qex:   request dispatcher: updated %u frames, once in each of the last %d; %u queued\n",
                           &updated, &seen, &queued))
      << out.substr(requests, 120);
  EXPECT_GT(seen, 0);
  EXPECT_GT(updated, static_cast<unsigned>(seen));  // and in the frames up to the tour's first
  EXPECT_EQ(0u, queued);
}

TEST_F(ProgramReport, UiPlayer) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The UI service started the UI player system with the engine's hooks and its system record;
  // the UI module data's start is counted on it.
  EXPECT_NE(std::string::npos,
            out.find("qex: UI player\nqex:   system initialised by the UI service and the UI module data (count 2): "
                     "64 KiB chunks, 4 "
                     "unsupported hook(s) answered -20; 9 shared registries of 37 buckets, chunk, tree and last-table "
                     "registries published; 11 heap size classes of 8 to 160 bytes\n"
                     "qex:   platform object: the engine's; its data source read $k00600003 (0, 71 bytes), "
                     "\"menu_strings.txt\" answered -1 (not in the key map)\n"
                     "qex:   path registry made by the system's start (count 1), based at the executable's folder; "
                     "0 handler(s), 0 alias(es)\n"))
      << out;
  // A relative path with "." and ".." joined to the registry's base (no handler takes it).
  EXPECT_NE(std::string::npos,
            out.find("qex:   path ./Data/ui/../Gen_Common/menu.uef resolved to <the executable's folder>/Data/"
                     "Gen_Common/menu.uef (no handler registered)\n"))
      << out;
  // The sample movie's gradient swatches: one texture each made by the engine's gradient
  // source, bound by the renderer's host for the drawn frames' fills; asked again, both come
  // from the shared cache.
  {
    const size_t at = out.find("qex:   gradient textures: 2 made, 2 from the cache; the renderer's host bound them for ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned fills = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "qex:   gradient textures: 2 made, 2 from the cache; the renderer's host "
                                            "bound them for %u fill(s) of the drawn frames (0 more made",
                          &fills),
              1)
        << out.substr(at, 200);
    EXPECT_GE(fills, 2u);  // both swatches in every drawn frame
  }
  // The device-font field's glyphs asked of the engine's platform object: it opens the host font
  // the sample's UI key map names "Serif" ($k00600020, read with the configuration's
  // "WSP_MapKeyFilename"), whose glyph table holds the letters of "Device": every one asked is
  // cached (the second "e" too), at the one size opened.
  EXPECT_NE(std::string::npos,
            out.find("qex:   device font Serif: 6 glyphs cached of 6 asked for \"Device\" at 12 px, 1 size(s) open "
                     "(its host font $k00600020 from the UI key map)\n"))
      << out;
  // The movie's frame drawn through the span renderer's node path into a software surface,
  // as a host without solid or textured fills gets it: every visible shape a node (the
  // gradient swatches and the bitmap among them, the mask left out), the stage covered;
  // drawn again, every node keeps its render object and the pixels do not change.
  EXPECT_NE(std::string::npos,
            out.find("qex:   software frame (subpixel factor 1): drawn; 10 node(s) with 11 fill(s) (2 gradient, 1 "
                     "bitmap), 1 mask(s) passed over, 76800 of 320x240 pixels drawn; drawn again: 10 of 10 render "
                     "object(s) kept, 0 made again, pixels the same\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   player handle 3 drawn through the renderer's host: capability word "
                     "8, 4 of 4 format kinds, render mode 3 answered 0; buffers of 262144 and 262144 bytes; Update "
                     "without a movie answered -11\n"))
      << out;
  // The porting layer's render state over the renderer's host: two quads drawn with a bitmap
  // bound are batched and reach the device as one draw at the frame's end.
  EXPECT_NE(std::string::npos,
            out.find("qex:   porting layer over the renderer's host: a movie frame (BeginFrame answered 0) drew one "
                     "textured quad twice with a bitmap bound, batched to 12 vertices and drawn as 1 device draw(s) at "
                     "the frame's end (0 before it); the quad's set took 96 heap vertex bytes (kind 1), memory "
                     "pressure none, released to 0\n"))
      << out;
  // The sample UI movie the pack tool wrote from its description, read by key at the load and
  // taken frame by frame: its characters, labels and per-frame control tags (the action
  // block's 220 bytes that listen to "onDialog", its 118 that make the clip "uiDrag" and
  // start dragging it and its 219 that make the video player in the clip "uiVideoBox" among its
  // bytes, and the dialog line, a text field bound to "uiDialog", placed at depth 16).
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie $k00600001 read at the load: version 8, 320 x 240 pixels at 30 fps, 2 "
                     "frame(s); 21 character(s): 9 shape(s), 1 morph shape(s), 3 font(s), 4 text field(s), 1 "
                     "button(s); labels \"main\", \"options\"; 16 placement(s), 1 removal(s), 1 action block(s) of "
                     "5395 bytes, 2 "
                     "ShowFrame(s), End reached: yes\n"))
      << out;
  // The script side over that movie: a function for its action block, defined in place in the
  // movie's bytes, keeps running on a copy of its body once the clip unloads and frees them.
  EXPECT_NE(std::string::npos,
            out.find("qex:   script side over the sample movie: a player with 14 of 14 standard names, limits of 256 "
                     "calls and 120000 ms; 1 function(s) defined from its action blocks, 1 kept in place in the "
                     "movie's bytes (keeper: 1 clip(s), 1 function(s)), detached when the clip unloaded into 1 private "
                     "copy, 1 with the same bytes; the clip's bytes freed with its keeper: yes\n"))
      << out;
  // The same movie played as level 0 of a display list: the button at depth 3 gives way to
  // the badge at depth 4 in frame 1 (the morph at depth 5, the mask at depth 6 over the bar and the tab at depths 7
  // and 8, the static text at depth 9, the notice at 10, the face off the stage at 11, the icon's shape at 12, the
  // gradient swatches at 13 and 14, the device-font field at 15 and the dialog line at 16 stay;
  // the dialog line's unnamed placement adds an automatic name each time frame 0 places it)
  // and comes back on the loop to frame 0, whose DoAction
  // runs again (the backward jump replays the timeline and names the instances it places);
  // the block's bytes are counted each time it runs, the "onDialog" listener's 220, the
  // drag's 118 and the video player's 219 with them.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie played as level 0 of a display list: frame 0 shows depths 1, 2, 3, 5, "
                     "6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, frame 1 depths 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, "
                     "14, 15, 16, the loop back to frame 0 depths 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16; "
                     "10 "
                     "automatic instance name(s); text field "
                     "bound to \"title\" showing "
                     "\"Main menu\"; 2 action block(s) handed to the interpreter hook, 10790 bytes in all; background "
                     "0x281810; stage in a 640 x 480 viewport: "
                     "scale 6553/65536, offset (0, 0)\n"))
      << out;
  // The same movie ticked by the player on the host clock: the start shows frame 0 without a
  // new frame, the host's records run in posting order before the frames' actions, two
  // stage-size changes make one record; the frame action's Stop keeps level 0 on frame 0.
  // The global object and its library are made before the start sets the collection
  // threshold (the flash.geom classes with their member functions among them, and the
  // tabIndex accessor pair the movie's button gave the Button prototype when it was
  // constructed); the classes the frame's script makes on their first read (Date with its
  // natives, ExtendedEvents with its event object, XML and XMLNode with theirs, TextField
  // and TextFormat with their accessors) pass it, so
  // one collection runs in these ticks (the ExtendedEvents listener it keeps hears the host's
  // event later; the "onDialog" event, its listener object and its function are among the
  // objects the threshold counts, and the dialog line's field and the video player's options
  // object).
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie ticked by the player: 12 timed tick(s) 33 ms apart at a frame interval "
                     "of 33 ms advanced 11 frame(s) (0 at the start); host keys A, B handled in posting order, 1 "
                     "stage-size record(s) for 2 changes; 2 action block(s) handed to the interpreter, 11 render(s), "
                     "1 collection(s) (threshold 787 objects), last status 1, state 0\n"))
      << out;
  // The functions that frame action defined point into the bytes of the display list's root,
  // which the player keeps no level record of; a reset takes the list down and unloads the
  // root, and the functions run on from copies of their bodies.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's functions defined in those ticks: 2 of 2 kept in the bytes of the "
                     "display list's root; a reset took the list down (root unloaded, tree empty: yes) and 2 ran on "
                     "from copies of the same bytes\n"))
      << out;
  // The interpreter ran that frame action: it set menuState, defined a function and handed it
  // to setTimeout, and stopped level 0 on frame 0, so the later frames queue no more frame
  // actions; the next frame's timer pass called the function (its body the second block). The
  // movie, loaded from the pack rather than the network, runs in the local-file sandbox.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's frame actions run by the interpreter in those ticks: menuState reads "
                     "\"shown\", level 0 stopped at frame 0; 1 timer(s) made, 0 left, and the function its timeout "
                     "of 0 ms called set menuReady to \"true\"; System.security.sandboxType reads \"localWithFile\" (1 "
                     "domain(s))\n"))
      << out;
  // The frame action read $version of level 0 and Math.PI: the global object was set up on
  // first use, and Math made by its resolver when the script first named it. The
  // capabilities object answers the same version; FSCommand2 finds "escape" in any case and
  // writes its result to the variable its second argument names.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's script reads the global set-up: $version \"WISP 2,5,19,7913\", "
                     "Math.PI 3.14159265358979 (the class made on its first read), System.capabilities.version "
                     "\"WISP 2,5,19,7913\"; FSCommand2 \"ESCAPE\" of \"a b\" wrote \"a%20b\"\n"))
      << out;
  // The same movie served by the player itself: its button by target path, the variable its
  // frame action sets read by name and by key, the text field bound under its variable's
  // key following an assignment, and a native method called by name.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie served by the player as level 0: its button found as "
                     "\"_level0.instance2\" at (100, 120), its slash path naming the same clip; menuState set as its "
                     "frame action sets it reads \"shown\", by key \"shown\"; _parent of level 0 reads undefined; the "
                     "text field bound under \"_level0:title\" shows \"Play\" after an assignment; a native method "
                     "called by name with 2 argument(s) answered 42\n"))
      << out;
  // The assigned text is stored as cells of the field's lines with shared formats.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's bound text field after the assignment holds 4 cell(s) in 1 line(s) "
                     "with 1 character format(s) and 1 paragraph format(s)\n"))
      << out;
  // The field remembers its variable's change stamp: text typed into it stays until the
  // variable is assigned again. A creation hook on the stage hears of the field at once.
  // The field is in the variable watch from its placement, so the stamp counts the frame
  // action's assignments too.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's bound text field keeps \"typed\" while its variable's change stamp "
                     "stays 4; a text change hook set on the stage was called at once for 4 field(s)\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's text field entered the player's variable watch itself when it was "
                     "placed, under \"_level0:title\"\n"))
      << out;
  // The notice field is an HTML edit text: its initial text was read as HTML when it was
  // placed (a centred paragraph, a bold run, a larger nested font), exports in the player's
  // form and went into its bound variable as that HTML.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's HTML notice field reads \"Play & options|\" in 3 character format(s) "
                     "and exports <P ALIGN=\"CENTER\"><FONT FACE=\"Times New Roman\" SIZE=\"12\" "
                     "COLOR=\"#000000\"><B>Play</B> &amp; <FONT SIZE=\"16\">options</FONT></FONT></P>; its variable "
                     "holds the same HTML\n"))
      << out;
  // HTML with an img tag of the exported button face, written into the notice's variable,
  // is read by the field's refresh: the tag's clip sits under the field at its placeholder.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's notice field given HTML with a picture holds 1 image(s): clip "
                     "\"uiFaceImage\" at depth 1 placed at (24, 60) px, the text after it at 34 px\n"))
      << out;
  // The notice field set right to left draws its Arabic HTML shaped, the Latin word
  // reversed, from the right edge, while its stored text stays in typed order.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's notice field set right to left draws U+FEFB U+0020 U+FE91 U+FE92 "
                     "U+FE90 U+0020 U+006B U+006F from the right edge; its text reads back as typed: yes\n"))
      << out;
  // Members written or deleted on level 0's object mark the field bound to them, as the
  // assignment does; a primitive wrapped by the global constructors answers instanceof.
  EXPECT_NE(std::string::npos,
            out.find("qex:   sample UI movie's bound text field follows level 0's object: \"Options\" after a "
                     "member write, \"\" once the member is deleted; the number 5 wrapped by its global constructor "
                     "is an instance of Number: yes, of String: no\n"))
      << out;
}

}  // namespace
}  // namespace programtest
