/*
 * Compiles three kinds of text description, State objects, state kits and playlists, into data
 * files for the engine. CompileStateSource reads the first statement and passes the same statement
 * reader on to the compiler of that kind, which collects the remaining statements and checks them
 * before it writes anything. StateFileType supplies the tag, newest version and extension from the
 * engine's type table, and AddStateFile wraps the finished body in its header. Versions default to
 * the newest one, so a description without a version statement follows the engine's table.
 */
#include "tools/pack/statesource.h"

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {
namespace {

constexpr u32 kStateEngineType = 79;
// From this version on a State file holds a counted kit list, a state kit its states' values.
constexpr u32 kStateKitListVersion = 1;
constexpr u32 kStateValueVersion = 1;
constexpr u32 kPlainPlaylist = 0;
constexpr u32 kShuffledPlaylist = 1;
constexpr u32 kNoFirstPlaylistItem = 0xFFFFFFFF;

// The resource type of a tag: its index in the engine's table, whose entry gives the newest
// version and the extension.
struct StateFileType {
  explicit StateFileType(const char* tag) : tag(ResourceTag(tag)), index(ResourceTypeTable::FindTag(this->tag)) {}
  u32 Newest() const { return GetResourceTypeVersion(index); }
  std::string FileName(const std::string& source) const {
    return ReplaceExtension(source, ResourceTypeTable::Entries()[index].extension);
  }
  // The order matters: members are initialized as declared, and index is looked up from the tag
  // already stored.
  u32 tag, index;
};

// The statements every kind shares: "version N" (up to the type's newest) and "bigendian".
bool StateCommonStatement(const std::vector<std::string>& w, const StateFileType& type, u32* version, bool* big) {
  // The number is stored before it is compared with the newest version, so *version may be out of
  // range when this answers false. The callers then stop with an error and never use it.
  if (w[0] == "version" && w.size() == 2) return SourceParseU32(w[1], version) && *version <= type.Newest();
  if (w[0] == "bigendian" && w.size() == 1) return *big = true;
  return false;
}

void AddStateFile(const StateFileType& type, const std::string& name, u32 key, u32 version, const OrderedBytes& body,
                  std::vector<PackFile>& out) {
  PackFile packed;
  packed.name = type.FileName(name);
  packed.key = key;
  packed.data = WithDataFileHeader(type.tag, version, body.data, body.big);
  out.push_back(std::move(packed));
}

bool CompileStateObject(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  const StateFileType type("STM");
  u32 version = type.Newest(), flags = 0x200F, id = 0;
  bool big = false;
  std::vector<u32> kits;
  std::vector<std::string> w;
  while (in.Next(w)) {
    // The empty branches below do their work in the conditions, where SourceParseU32 stores the
    // value straight into its variable. A condition that fails partway ends in the error branch.
    u32 kit = 0;
    if (StateCommonStatement(w, type, &version, &big)) {
    } else if (w[0] == "flags" && w.size() == 2 && SourceParseU32(w[1], &flags)) {
    } else if (w[0] == "id" && w.size() == 2 && SourceParseU32(w[1], &id) && id < 0x10000) {
    } else if (w[0] == "kit" && w.size() == 2 && SourceParseU32(w[1], &kit)) {
      kits.push_back(kit);
    } else {
      return in.Fail("unknown or malformed statement for a State object: " + w[0]);
    }
  }
  if (version < kStateKitListVersion && kits.size() > 1) return in.Fail("a version-0 State object names one kit");
  OrderedBytes p;
  p.big = big;
  p.ModifierHeader(flags, kStateEngineType, id);
  // From version 1 on a count comes first, and no kits simply means a count of 0. Version 0 has no
  // count and always holds one key, so a 0 stands in when none was given.
  if (version >= kStateKitListVersion)
    p.U32(static_cast<u32>(kits.size()));
  else if (kits.empty())
    kits.push_back(0);
  for (u32 kit : kits) p.U32(kit);
  AddStateFile(type, name, key, version, p, out);
  return true;
}

bool CompileStateKit(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  struct State {
    std::string name;
    u32 playlist = 0, value = 0;
  };
  const StateFileType type("STK");
  u32 version = type.Newest();
  bool big = false;
  std::vector<State> states;
  std::vector<std::string> w;
  while (in.Next(w)) {
    State s;
    if (StateCommonStatement(w, type, &version, &big)) {
    } else if (w[0] == "state" && (w.size() == 3 || w.size() == 4) && SourceParseU32(w[2], &s.playlist) &&
               (w.size() == 3 || SourceParseU32(w[3], &s.value))) {
      s.name = w[1];
      states.push_back(std::move(s));
    } else {
      return in.Fail("unknown or malformed statement for a state kit: " + w[0]);
    }
  }
  OrderedBytes p;
  p.big = big;
  p.U32(0);  // the reference key, which the engine does not use
  p.U32(static_cast<u32>(states.size()));
  // A state "Idle" in version 1 is written as 4, 5, the five bytes of the name with its zero, the
  // value, then the playlist: 21 bytes with no padding. The playlist is last here although the
  // text gives it before the value. In version 0 a given value is accepted but not written.
  for (const State& s : states) {
    // The name's length, then the name as a counted text with its terminator.
    p.U32(static_cast<u32>(s.name.size()));
    p.U32(static_cast<u32>(s.name.size() + 1));
    p.Raw(s.name.c_str(), s.name.size() + 1);
    if (version >= kStateValueVersion) p.U32(s.value);
    p.U32(s.playlist);
  }
  AddStateFile(type, name, key, version, p, out);
  return true;
}

bool CompilePlaylist(SourceStatements& in, const std::string& name, u32 key, std::vector<PackFile>& out) {
  const StateFileType type("STB");
  u32 version = type.Newest(), kind = kPlainPlaylist, loop = 1, first = kNoFirstPlaylistItem;
  bool big = false;
  std::vector<std::pair<u32, u32>> items;
  std::vector<std::string> w;
  while (in.Next(w)) {
    u32 clip = 0, repeats = 1;
    if (StateCommonStatement(w, type, &version, &big)) {
    } else if (w[0] == "item" && (w.size() == 2 || w.size() == 3) && SourceParseU32(w[1], &clip) &&
               (w.size() == 2 || SourceParseU32(w[2], &repeats))) {
      items.emplace_back(clip, repeats);
    } else if (w[0] == "once" && w.size() == 1) {
      loop = 0;
    } else if (w[0] == "shuffled" && w.size() <= 2 && (w.size() == 1 || SourceParseU32(w[1], &first))) {
      // Without a number, first keeps kNoFirstPlaylistItem, and that is what gets written.
      kind = kShuffledPlaylist;
    } else {
      return in.Fail("unknown or malformed statement for a playlist: " + w[0]);
    }
  }
  // Items may follow the shuffled statement, so the range can be checked only now. The index
  // counts from 0: with three items, 2 is accepted and 3 is refused. The marker for no first item
  // is exempt, which also lets an empty shuffled playlist through.
  if (first != kNoFirstPlaylistItem && first >= items.size())
    return in.Fail("the first item of a shuffled playlist is beyond its items");
  OrderedBytes p;
  p.big = big;
  p.U32(kind);
  p.U32(static_cast<u32>(items.size()));
  for (const auto& [clip, repeats] : items) {
    p.U32(clip);
    p.U32(repeats);
  }
  p.U32(loop);
  if (kind == kShuffledPlaylist) p.U32(first);
  AddStateFile(type, name, key, version, p, out);
  return true;
}

}  // namespace

bool IsStateSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "state" || first == "statekit" || first == "playlist";
}

bool CompileStateSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || (w[0] != "state" && w[0] != "statekit" && w[0] != "playlist"))
    return in.Fail("the first statement is state, statekit or playlist");
  // The reader has already consumed the first statement, and passing it on keeps the line numbers
  // in later errors right.
  return w[0] == "state"      ? CompileStateObject(in, name, key, out)
         : w[0] == "statekit" ? CompileStateKit(in, name, key, out)
                              : CompilePlaylist(in, name, key, out);
}

}  // namespace pack
