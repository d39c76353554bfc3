/*
 * Turns a text description of a UI movie list or an object movie into one data file.
 * CompileWspSource gathers the statements into a WspSource, and WriteWspModifier lays it out only
 * after the last one, so the final kind and version decide the layout wherever their statements
 * stand.
 */
#include "tools/pack/wspsource.h"

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {
constexpr u32 kWspType = 56;
// These bits of a movie's or player's own flags announce an optional field. The bit and the field
// must be written together, or every later field shifts.
constexpr u32 kExtraWord = 0x20;
constexpr u32 kTextureKey = 0x8;
constexpr u32 kAdvanceParameter = 0x40;
}  // namespace

std::vector<u8> WriteWspModifier(const WspSource& source) {
  OrderedBytes p;
  p.big = source.bigEndian;
  p.ModifierHeader(source.modifierFlags, kWspType, 0);
  const u8 kind = static_cast<u8>(source.kind);
  p.Raw(&kind, 1);
  if (source.kind == 1) {
    // All three counts come before the first record, so an empty list still stores its zero.
    p.U32(static_cast<u32>(source.movies.size()));
    p.U32(static_cast<u32>(source.definitions.size()));
    p.U32(static_cast<u32>(source.players.size()));
    for (const WspMovieSource& movie : source.movies) {
      p.U32(movie.key);
      p.U32(movie.flags);
      if (movie.flags & kExtraWord) p.U32(movie.extra);
    }
    for (const WspDefinitionSource& definition : source.definitions) {
      p.U32(definition.flags);
      p.U16(definition.poolSize);
      p.U16(definition.id);
    }
    for (const WspPlayerSource& player : source.players) {
      // The name is stored as a length and its characters, without a terminator. A player "hud"
      // with flags 0x115 has neither 0x8 nor 0x40 set, so at version 8 it takes 4 + 3 + 4 + 2 + 2
      // + 4 + 2 = 21 bytes.
      p.U32(static_cast<u32>(player.name.size()));
      p.Raw(player.name.data(), player.name.size());
      p.U32(player.flags);
      p.U16(player.poolSize);
      p.U16(player.id);
      p.U32(player.movieKey);
      if (player.flags & kTextureKey) p.U32(player.textureKey);
      if (source.version > 4) p.U16(player.viewport);
      if (player.flags & kAdvanceParameter) {
        const u8 parameter = static_cast<u8>(player.advanceParameter);
        p.Raw(&parameter, 1);
      }
    }
  } else if (source.kind == 2) {
    p.U32(source.definitionId);
    p.U32(source.movieKey);
    p.U32(source.renderFlags);
    p.U32(source.visualKey);
    // The size is stored only when no visual is named. No statement sets visualKey, so a compiled
    // description stores its width and height.
    if (!source.visualKey) {
      p.F32(source.width);
      p.F32(source.height);
    }
  }
  p.U32(source.logVerbosity);
  return WithDataFileHeader(ResourceTag("WSP"), source.version, p.data, source.bigEndian);
}

bool IsWspSource(const std::string& source) { return SourceFirstStatement(source) == "wsp"; }

bool CompileWspSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "wsp") return in.Fail("the first statement is wsp");
  WspSource wsp;
  while (in.Next(w)) {
    std::vector<u32> u;
    const std::string& op = w[0];
    f32 width = 0, height = 0;
    u32 definition = 0, movieKey = 0;
    if (op == "movielist" && w.size() == 1) {
      wsp.kind = 1;
    } else if (op == "movie" && SourceParseU32s(w, 1, 2, 3, &u) && u[0]) {
      WspMovieSource movie;
      movie.key = u[0];
      movie.flags = u[1];
      if (u.size() == 3) movie.extra = u[2];
      wsp.movies.push_back(movie);
    } else if (op == "definition" && SourceParseU32s(w, 1, 3, 3, &u) && u[1] <= 0xFFFF && u[2] <= 0xFFFF) {
      // The pool size and the id are checked here because the writer stores them as 16-bit values.
      wsp.definitions.push_back({u[0], u[1], u[2]});
    } else if (op == "player" && w.size() == 5 && SourceParseU32s(w, 2, 3, 3, &u) && u[2] <= 0xFFFF) {
      WspPlayerSource player;
      player.name = w[1];
      player.flags = u[0];
      player.movieKey = u[1];
      player.viewport = u[2];
      wsp.players.push_back(player);
    } else if (op == "objectmovie" && w.size() == 5 && SourceParseU32(w[1], &definition) &&
               SourceParseU32(w[2], &movieKey) && SourceParseF32(w[3], &width) && SourceParseF32(w[4], &height)) {
      // The last movielist or objectmovie statement decides the kind. Movies, definitions and
      // players gathered before stay in the source but are not written for kind 2.
      wsp.kind = 2;
      wsp.definitionId = definition;
      wsp.movieKey = movieKey;
      wsp.width = width;
      wsp.height = height;
    } else if (op == "version" && SourceParseU32s(w, 1, 1, 1, &u) && u[0] >= 5 && u[0] <= 8) {
      wsp.version = u[0];
    } else if (op == "flags" && SourceParseU32s(w, 1, 1, 1, &u)) {
      wsp.modifierFlags = u[0];
    } else if (op == "log" && SourceParseU32s(w, 1, 1, 1, &u)) {
      wsp.logVerbosity = u[0];
    } else {
      return in.Fail("unknown or malformed statement for a UI movie list: " + op);
    }
  }
  // Reached only when every statement was accepted, so a failed description adds nothing to out.
  PackFile packed;
  packed.key = key;
  packed.name = ReplaceExtension(name, ".wsp");
  packed.data = WriteWspModifier(wsp);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
