// The pack tool's host file step: the UI player's host font files and image-atlas index
// files written from text descriptions (little-endian numbers, zero-terminated texts). One
// statement a line, '#' starts a comment.
//
// Host font (".hfs", becomes ".hfnt"):
//   hostfont                                first statement: marks the description
//   version N                               1 to 5 or 7 to 10 (default 4; any byte is written)
//   size N                                  nominal pixel size; 0 selects a scalable source
//   skip N                                  N zero bytes skipped by the reader (version 2+)
//   data TEXT                               the kept data block's bytes (version 3+)
//   page NAME                               a glyph page image, opened as a plain file
//   glyph CODE PAGE UA VA UB VB X Y W H     a glyph: its page, its rectangle in the page,
//                                           its offsets as stored and its size
//   family NAME STYLE                       the scalable source's body: family and style word
//   flag N                                  the header flag byte (version 7+)
//   replacement MARKER CODE                 the replacement marker and code (version 8+)
//   pages N / glyphs N                      counts written in place of the listed ones
// Image-atlas index (".has", becomes ".atlas"):
//   atlas                                   first statement
//   version N                               default 1
//   entry NAME V1 V2 A B C D TX TY          a named sub-image: two 16-bit values and six
//                                           32-bit values (its matrix in the atlas image)
// UI key map (".hkm", becomes ".keymap"): the names the UI module data resolves to resource
// keys (its file is the configuration's "WSP_MapKeyFilename"): a 32-byte header of zeros
// (little-endian), the entry count, then each entry's 260-byte name (zero-padded) and key.
//   keymap                                  first statement
//   name NAME KEY                           one entry (a name of at most 259 characters)
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

bool IsHostFontSource(const std::string& source);
bool IsAtlasIndexSource(const std::string& source);
bool IsKeyMapSource(const std::string& source);

// The file bytes of a description; false with a message naming the line on an error.
bool WriteHostFont(const std::string& source, const std::string& name, std::vector<u8>& out, std::string* error);
bool WriteAtlasIndex(const std::string& source, const std::string& name, std::vector<u8>& out, std::string* error);
bool WriteKeyMap(const std::string& source, const std::string& name, std::vector<u8>& out, std::string* error);

// Compiles a ".hfs", ".has" or ".hkm" description into one file under key (".hfnt", ".atlas"
// or ".keymap").
bool CompileHostFileSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                           std::string* error);

}  // namespace pack
