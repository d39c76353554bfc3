// Writes the UI engine type's data files (".wsp", read by LoadWspModifier, engine/ui/wspmodifier.h)
// in the current layout: a movie list (its movies with their slot settings, player definitions
// and screen players) or an object movie (a definition, a movie and a plain quad).
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

struct WspMovieSource {
  u32 key = 0;
  u32 flags = 0;
  u32 extra = 256;  // stored when the flags carry 0x20
};
struct WspDefinitionSource {
  u32 flags = 0;
  u32 poolSize = 1;
  u32 id = 0;
};
struct WspPlayerSource {
  std::string name;
  u32 flags = 0x115;
  u32 poolSize = 1;
  u32 id = 0;
  u32 movieKey = 0;
  u32 textureKey = 0;       // stored when the flags carry 0x8
  u32 viewport = 0;         // stored from file version 5
  u32 advanceParameter = 5; // stored when the flags carry 0x40
};
struct WspSource {
  u32 version = 8;  // the file's version (5 to 8)
  bool bigEndian = false;
  u32 modifierFlags = 0x5;
  u32 kind = 1;  // 1 movie list, 2 object movie
  std::vector<WspMovieSource> movies;
  std::vector<WspDefinitionSource> definitions;
  std::vector<WspPlayerSource> players;
  u32 definitionId = 0, movieKey = 0;
  u32 renderFlags = 0, visualKey = 0;
  f32 width = 2.0f, height = 2.0f;
  u32 logVerbosity = 2;
};
std::vector<u8> WriteWspModifier(const WspSource& source);

// The pack tool's step: a ".wtx" description whose first statement is "wsp" becomes the type's
// data file (".wsp") under the source's key:
//   movielist                                   (a movie list, the default)
//   movie KEY FLAGS [EXTRA]                     (a movie and its slot settings)
//   definition FLAGS POOL ID                    (a player definition)
//   player NAME FLAGS MOVIEKEY VIEWPORT         (a screen player of the default pool)
//   objectmovie DEFINITION MOVIEKEY WIDTH HEIGHT (an object movie on a plain quad)
//   version V (5 to 8, 8 by default)   flags F (the modifier's, 0x5 by default)   log LEVEL
bool IsWspSource(const std::string& source);
bool CompileWspSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error);

}  // namespace pack
