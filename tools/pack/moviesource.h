// The pack tool's UI movie step: a movie description (".uis") becomes a "UEF" version-8
// movie under the description's key, named as the description with ".uef". One statement
// a line, '#' starts a comment; lengths in pixels, colours as red green blue [alpha]:
//   movie                                    first statement: marks the description
//   size 320 240                             frame size in pixels
//   rate 12                                  frames per second (0.0078125 to 120, 8.8 fixed)
//   background 16 32 48                      background colour
//   shape ID rect X Y W H                    a rectangle
//   shape ID curve X0 Y0 CX CY AX AY         a curve from (X0, Y0) through (CX, CY) to (AX, AY), closed
//   shape ID morph X Y W H X2 Y2 W2 H2       a morph shape from one rectangle to the other
//     fill solid R G B [A]                   the last shape's fill: a solid colour,
//     fill gradient R G B A R G B A          or a linear gradient of two entries (not for morphs),
//     fill radial R G B A R G B A            or a radial one from the centre out (not for morphs),
//     fill bitmap ID [clipped]               or a bitmap, a pixel to a pixel from the shape's corner,
//                                            repeated or clipped at its edges (not for morphs)
//     line WIDTH R G B [A]                   the last shape's line style
//   font ID NAME [bold] [italic]             a font, without glyphs a device font; then:
//     layout ASCENT DESCENT LEADING          its line metrics (units of 1024 to the em)
//     glyph CODE ADVANCE [box X Y W H]       a glyph and its advance, codes rising; its outline empty
//                                            or a box (units of 1024 to the em, y down from the baseline)
//   text ID X Y W H FONT HEIGHT VARIABLE TEXT...   a text field with its variable and text
//   htmltext ID X Y W H FONT HEIGHT VARIABLE TEXT...   a multiline HTML text field, its text
//                                            read as HTML; FONT 0 the player's default font
//   statictext ID X Y W H FONT HEIGHT R G B TEXT...   static text in the font's glyphs, one line
//   hostbitmap ID W H NAME                   a bitmap the host supplies by name, W x H pixels
//   hostsound ID NAME                        a sound the host registers, its data the name
//   export ID NAME                           the character exported under the linkage name
//   button ID                                a button; then its states:
//     state up|over|down|hit CHARACTER DEPTH
//     on CONDITION...                        a condition-action record of the button (rollOver,
//                                            rollOut, press, release, dragOut, dragOver,
//                                            releaseOutside, menuDragOver, menuDragOut); the
//                                            action lines that follow until the next other
//                                            statement are its actions
//   frame                                    starts the next frame (the first starts by itself)
//   label NAME                               the frame's label
//   place CHARACTER DEPTH X Y [RATIO]        placement of the frame, a morph's ratio 0..65535
//         [clip DEPTH]                     a mask of the depths above it up to DEPTH
//   remove DEPTH                             removal of the frame
//   startsound ID [LOOPS]                    a StartSound of the frame, looped LOOPS times
//   action CODE [OPERAND...]                 one action record of the frame's action block, the
//                                            code a number or a mnemonic (Push, Jump, ...);
//                                            operands: b:N byte, w:N 16-bit, i:N 32-bit, s:TEXT
//                                            text with NUL, @LABEL or w:@LABEL a distance to a label
//   action LABEL:                            a label at the next action of the frame
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

bool IsMovieSource(const std::string& source);

// The movie bytes of a description; false with a message naming the line on an error.
bool CompileMovieBytes(const std::string& source, const std::string& name, std::vector<u8>& out, std::string* error);

// Compiles the description into one file under key, named with ".uef".
bool CompileMovieSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error);

}  // namespace pack
