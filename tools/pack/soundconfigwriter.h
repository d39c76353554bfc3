// The sound engine's configuration records and the sound-prefetch modifier file, as the engine
// reads them:
// - the category file (data kind 9): the u32 version, the u32 category count, then per
//   category the layout of its version (versions 0 to 2 flat entries {name, limit, id} with
//   one level of members, version 3 its own top-level layout, versions 4 and 5 the node form
//   {u16 node version, name, 4 bytes, id, limit, a reserved word, flags, three rule words,
//   member count, members});
// - the propagation configuration (kind 13): the u32 version and the settings of that version
//   (settings 0 to 24, then 26, 25, 28, 27, 30, 29, 31; 32 to 34 from version 1; 35 and 36
//   from version 2);
// - the ".sdp" modifier file: the common modifier header, the bank key, the anchor (a mode
//   byte and a word from version 1, one word before), the near and the far distance.
// Names are written as zeros. Either byte order.
//
// The pack tool's step: a text description (".wtx") whose first statement is one of these:
//   soundcategories VERSION        a category file; then
//     category ID LIMIT [FLAGS R0 R1 R2]   a top-level category
//     member ID LIMIT [FLAGS R0 R1 R2]     a member of the category (or member) above it
//   propagationconfig VERSION      a propagation configuration; then
//     setting INDEX VALUE          a setting (a value with '.' is a float)
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct CategoryDesc {
  u32 id = 0;
  u32 maxCount = 1;
  u32 flags = 0;
  u32 rules[3] = {0, 1, 0};
  u16 nodeVersion = 1;
  std::vector<CategoryDesc> members;
};

struct CategoryFileDesc {
  u32 version = 5;
  bool bigEndian = false;
  std::vector<CategoryDesc> categories;
};

std::vector<u8> WriteCategoryFile(const CategoryFileDesc& file);

struct PropagationConfigDesc {
  u32 version = 2;
  bool bigEndian = false;
  u32 settings[37] = {};  // as stored words
};

std::vector<u8> WritePropagationConfigFile(const PropagationConfigDesc& config);

struct SdpFileDesc {
  u32 version = 1;  // the data-file header's version word
  bool bigEndian = false;
  u32 flags = 0x3;
  u16 id = 1;
  u32 bankKey = 0;
  u8 anchorMode = 0;  // 1: a listener id
  u32 anchor = 0;     // listener id or object key
  f32 nearDistance = 0.0f;
  f32 farDistance = 0.0f;
};

std::vector<u8> WriteSdpFile(const SdpFileDesc& sdp);

bool IsSoundConfigSource(const std::string& source);
// Compiles the description into its record under key. False with a message naming the line
// when the description has an error.
bool CompileSoundConfigSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                              std::string* error);

}  // namespace pack
