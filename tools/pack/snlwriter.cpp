/*
 * Writes sound linker files and linker data, compiles both from text, and separately builds the
 * words of a player block. A compile function fills a description statement by statement, passes
 * it to the matching writer and appends one PackFile at the very end, so a source error leaves the
 * output list untouched. SnlFields checks the word count and number format of statements that
 * carry values. WriteSnkPlayerBlock uses none of this and returns values paired with their sizes
 * instead of finished bytes.
 */
#include "tools/pack/snlwriter.h"

#include <array>
#include <cstring>

#include "engine/base/stream/datafile.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/sourcetext.h"

namespace pack {

std::vector<u8> WriteSnlData(const SnlDataDesc& data) {
  OrderedBytes out;
  out.big = data.bigEndian;
  const u32 n = static_cast<u32>(data.entries.size());
  out.U32(data.version);
  // The override changes this one word; the loops below keep using n. An override of 9 with 2
  // entries still writes 2 entries of 2 indexes each. Zero is a valid override, and negative
  // values mean the real count.
  out.U32(data.entryCountOverride >= 0 ? static_cast<u32>(data.entryCountOverride) : n);
  for (const SnlEntryDesc& entry : data.entries) {
    out.U32(entry.soundKind);
    out.U32(entry.sound);
    if (data.version >= 5) out.U32(entry.mix);
    if (data.version >= 1) out.U32(entry.id);
    // Together the rows form an N x N matrix, so each entry writes exactly n indexes: short lists
    // are filled with 0xFFFFFFFF and surplus ones cut. Three entries give nine words.
    for (u32 j = 0; j < n; ++j) out.U32(j < entry.transitionIndex.size() ? entry.transitionIndex[j] : 0xFFFFFFFFu);
  }
  out.U32(static_cast<u32>(data.transitions.size()));
  // The version tests sit in the middle of the record, so its size varies: 50 bytes up to version
  // 3, 62 in version 4, 70 in version 5 and 72 in version 6. Durations come before starts here,
  // the reverse of the source statements.
  for (const SnlTransitionDesc& t : data.transitions) {
    out.U16(t.kind);
    if (data.version >= 6) out.U16(t.keepPaused);
    out.U16(t.syncMode);
    out.U16(t.markerDivisor);
    out.U32(t.markerId);
    out.U32(t.fadeOutCurve);
    if (data.version >= 4) out.F32(t.fadeOutDuration);
    out.F32(t.fadeOutStart);
    out.F32(t.spareTime);
    if (data.version >= 5) {
      out.F32(t.returnDuration);
      out.F32(t.oldFadeDuration);
    }
    out.U32(t.fadeInCurve);
    if (data.version >= 4) out.F32(t.fadeInDuration);
    out.F32(t.fadeInStart);
    out.U32(t.sendCurve);
    if (data.version >= 4) out.F32(t.sendDuration);
    out.F32(t.sendStart);
    out.U32(t.transitionSoundKind);
    out.U32(t.transitionSound);
    out.F32(t.transitionSoundStart);
  }
  if (data.version >= 3 && data.version <= 5) {
    out.U32(data.tableRows ? 1 : 0);
    if (data.tableRows) {
      out.U32(data.tableRows);
      // The table's contents are all zero; only its size carries information. Three rows with four
      // entries take 24 bytes. The cast comes before the multiplication so that the product is
      // computed in size_t.
      out.Zeros(static_cast<size_t>(data.tableRows) * n * 2);
    }
  }
  return WithDataFileHeader(ResourceTag(".sld"), data.version, out.data, data.bigEndian);
}

std::vector<u8> WriteSnlFile(const SnlFileDesc& snl) {
  OrderedBytes out;
  out.big = snl.bigEndian;
  out.ModifierHeader(snl.modifierFlags, kSnlType, snl.id);
  out.U32(snl.dataKey);
  return WithDataFileHeader(ResourceTag("SNL"), 1, out.data, snl.bigEndian);
}

namespace {

// The statement's words after the first as keys (k) or seconds (f), by the pattern; false
// when a word is neither or their count differs (optional words after the pattern's '|').
bool SnlFields(const std::vector<std::string>& w, const char* pattern, std::vector<u32>& keys,
               std::vector<f32>& seconds) {
  // Clearing first lets callers share one pair of vectors along a chain of attempts. After a
  // failure they may hold part of a statement, so they are to be read only when the result is
  // true.
  keys.clear();
  seconds.clear();
  size_t at = 1;
  bool optional = false;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '|') {
      optional = true;
      continue;
    }
    // Running out of words is a success only once the '|' has been passed. "k|kk" thus takes one,
    // two or three numbers, and the caller must check the size of keys before reading the second
    // or third.
    if (at >= w.size()) return optional;
    if (*p == 'k') {
      u32 value = 0;
      if (!SourceParseU32(w[at++], &value)) return false;
      keys.push_back(value);
    } else {
      f32 value = 0.0f;
      if (!SourceParseF32(w[at++], &value)) return false;
      seconds.push_back(value);
    }
  }
  // Words left over after the pattern make the statement malformed.
  return at == w.size();
}

// A transition's field statement; false when it is not one or is malformed.
bool SnlTransitionField(const std::vector<std::string>& w, SnlTransitionDesc& t) {
  std::vector<u32> k;
  std::vector<f32> f;
  // The order of the tests matters: k[0] exists only after SnlFields has succeeded. A value out of
  // range fails the branch, matches no later name and so ends in the final false, which keeps the
  // casts to u16 from cutting anything off.
  if (w[0] == "kind" && SnlFields(w, "k", k, f) && k[0] <= 0xFFFF) {
    t.kind = static_cast<u16>(k[0]);
  } else if (w[0] == "keeppaused" && SnlFields(w, "k", k, f) && k[0] <= 1) {
    t.keepPaused = static_cast<u16>(k[0]);
  } else if (w[0] == "sync" && SnlFields(w, "k|kk", k, f) && k[0] <= 0xFFFF && (k.size() < 2 || k[1] <= 0xFFFF)) {
    t.syncMode = static_cast<u16>(k[0]);
    // Left-out words reset their fields to 0, so a second, shorter sync statement clears the
    // divisor and marker set by an earlier one.
    t.markerDivisor = k.size() > 1 ? static_cast<u16>(k[1]) : 0;
    t.markerId = k.size() > 2 ? k[2] : 0;
  } else if (w[0] == "fadeout" && SnlFields(w, "kff", k, f)) {
    t.fadeOutCurve = k[0];
    // The seconds arrive in source order, start first: "fadeout 7 0.5 2" gives curve 7, start 0.5
    // and duration 2. The fadein and send statements work the same way.
    t.fadeOutStart = f[0];
    t.fadeOutDuration = f[1];
  } else if (w[0] == "fadein" && SnlFields(w, "kff", k, f)) {
    t.fadeInCurve = k[0];
    t.fadeInStart = f[0];
    t.fadeInDuration = f[1];
  } else if (w[0] == "send" && SnlFields(w, "kff", k, f)) {
    t.sendCurve = k[0];
    t.sendStart = f[0];
    t.sendDuration = f[1];
  } else if (w[0] == "return" && SnlFields(w, "ff", k, f)) {
    t.returnDuration = f[0];
    t.oldFadeDuration = f[1];
  } else if (w[0] == "spare" && SnlFields(w, "f", k, f)) {
    t.spareTime = f[0];
  } else if (w[0] == "sound" && SnlFields(w, "kkf", k, f)) {
    t.transitionSoundKind = k[0];
    t.transitionSound = k[1];
    t.transitionSoundStart = f[0];
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool CompileSnlSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "snl") return in.Fail("the first statement is snl");
  SnlFileDesc snl;
  std::vector<u32> k;
  std::vector<f32> f;
  // Nothing is written until the loop ends, so the statements may come in any order, bigendian
  // included, and a repeated one replaces the earlier value.
  while (in.Next(w)) {
    if (w[0] == "data" && SnlFields(w, "k", k, f)) {
      snl.dataKey = k[0];
    } else if (w[0] == "bigendian" && w.size() == 1) {
      snl.bigEndian = true;
    } else if (w[0] == "flags" && SnlFields(w, "k", k, f)) {
      snl.modifierFlags = k[0];
    } else if (w[0] == "id" && SnlFields(w, "k", k, f) && k[0] <= 0xFFFF) {
      snl.id = static_cast<u16>(k[0]);
    } else {
      // Reached also by a known word with the wrong number of values, an unreadable number or an
      // id above 0xFFFF.
      return in.Fail("unknown or malformed statement for an SNL: " + w[0]);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".snl");
  packed.key = key;
  packed.data = WriteSnlFile(snl);
  out.push_back(std::move(packed));
  return true;
}

bool CompileSnlDataSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                          std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "snldata") return in.Fail("the first statement is snldata");
  SnlDataDesc data;
  // Links are kept as ids until the whole source is read, since a link may stand before the
  // entries and transitions it names.
  std::vector<std::array<u32, 3>> links;  // {from id, to id, transition}
  std::vector<u32> k;
  std::vector<f32> f;
  while (in.Next(w)) {
    if (w[0] == "version" && SnlFields(w, "k", k, f) && k[0] <= 6) {
      data.version = k[0];
    } else if (w[0] == "bigendian" && w.size() == 1) {
      data.bigEndian = true;
    } else if (w[0] == "entry" && SnlFields(w, "kkk|k", k, f)) {
      // Ids must be unique because indexOf stops at the first match; links could never reach a
      // second entry of the same id.
      for (const SnlEntryDesc& entry : data.entries)
        if (entry.id == k[0]) return in.Fail("a second entry of id " + w[1]);
      SnlEntryDesc entry;
      entry.id = k[0];
      entry.soundKind = k[1];
      entry.sound = k[2];
      entry.mix = k.size() > 3 ? k[3] : 0;
      data.entries.push_back(std::move(entry));
    } else if (w[0] == "link" && SnlFields(w, "kkk", k, f)) {
      links.push_back({k[0], k[1], k[2]});
    } else if (w[0] == "table" && SnlFields(w, "k", k, f)) {
      data.tableRows = k[0];
    } else if (w[0] == "transition" && w.size() == 1) {
      // The new last element is what later field statements fill. The next branch tests for an
      // empty list before calling back(), so a field statement ahead of the first transition is
      // reported as an error.
      data.transitions.emplace_back();
    } else if (data.transitions.empty() || !SnlTransitionField(w, data.transitions.back())) {
      return in.Fail("unknown or malformed statement for linker data: " + w[0]);
    }
  }
  // Gives the position of an entry, or the number of entries when the id is unknown, which the
  // loop below tests for.
  const auto indexOf = [&data](u32 id) -> size_t {
    for (size_t i = 0; i < data.entries.size(); ++i)
      if (data.entries[i].id == id) return i;
    return data.entries.size();
  };
  // Turns ids into positions. With entries 10, 20 and 30, "link 10 30 0" gives the first entry the
  // row {-1, -1, 0}. A later link for the same pair replaces the transition.
  for (const auto& [from, to, t] : links) {
    const size_t i = indexOf(from), j = indexOf(to);
    if (i == data.entries.size() || j == data.entries.size() || i == j)
      return in.Fail("a link between unknown or equal entries: " + std::to_string(from) + " " + std::to_string(to));
    // Transitions are counted from 0, so an index equal to their number is already out of range.
    if (t >= data.transitions.size()) return in.Fail("a link to a missing transition: " + std::to_string(t));
    std::vector<u32>& indexes = data.entries[i].transitionIndex;
    // Only the first link of an entry grows the row, filling it with "no transition"; later calls
    // find it at full size and keep what is set. Entries without links stay empty, and
    // WriteSnlData fills them in.
    indexes.resize(data.entries.size(), 0xFFFFFFFFu);
    indexes[j] = t;
  }
  // Checked after the loop because the version may follow the table statement. WriteSnlData would
  // otherwise leave the table out without a word.
  if (data.tableRows && (data.version < 3 || data.version > 5)) return in.Fail("only versions 3 to 5 hold a table");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".sld");
  packed.key = key;
  packed.data = WriteSnlData(data);
  out.push_back(std::move(packed));
  return true;
}

namespace {

// The size is the value's width in bytes: 4 unless given, 2 for half words and 1 for single bytes.
void PlayerWord(std::vector<SnkPlayerWord>& out, u32 value, u32 size = 4) { out.push_back({value, size}); }
void PlayerFloat(std::vector<SnkPlayerWord>& out, f32 value) {
  u32 bits = 0;
  // Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000, not 1.
  std::memcpy(&bits, &value, 4);
  PlayerWord(out, bits);
}

// A condition's own fields: the zone and anchor (kind 1) or the group (kind 7).
void PlayerCondition(std::vector<SnkPlayerWord>& out, u32 kind, u32 zoneOrGroup, u8 anchorMode, u32 anchor,
                     u32 version) {
  if (kind == 1) {
    PlayerWord(out, zoneOrGroup);
    // The mode is a single byte and exists from version 15 on, so this condition takes 9 bytes
    // there and 8 before.
    if (version >= 15) PlayerWord(out, anchorMode, 1);
    PlayerWord(out, anchor);
  } else if (kind == 7) {
    PlayerWord(out, zoneOrGroup);
  }
}

}  // namespace

std::vector<SnkPlayerWord> WriteSnkPlayerBlock(const SnkPlayerBlockDesc& p, u32 version) {
  std::vector<SnkPlayerWord> out;
  // The low byte of an activation word is its kind. The default stop activation, 0x100, therefore
  // has kind 0 and adds no condition fields. The play activation is only read here, whereas the
  // stop activation is also written below.
  PlayerCondition(out, p.playActivation & 0xFF, p.playZoneOrGroup, p.playAnchorMode, p.playAnchor, version);
  if (version >= 8) PlayerWord(out, 0, 1);
  PlayerFloat(out, p.playDelay);
  PlayerWord(out, p.maxPlayCount, 2);
  PlayerWord(out, p.maxStopCount, 2);
  PlayerWord(out, p.stopActivation);
  PlayerCondition(out, p.stopActivation & 0xFF, p.stopZoneOrGroup, p.stopAnchorMode, p.stopAnchor, version);
  if (version >= 8) PlayerWord(out, 0, 1);
  PlayerFloat(out, p.stopDelay);
  // Both forms take four bytes: two half words from version 12 on, one whole word before, where
  // the flags have no place.
  if (version >= 12) {
    PlayerWord(out, p.localizerMode, 2);
    PlayerWord(out, p.localizerFlags, 2);
  } else {
    PlayerWord(out, p.localizerMode);
  }
  PlayerWord(out, p.localizerTarget);
  PlayerWord(out, p.localizerBone);
  if (version >= 5) PlayerWord(out, p.maxInstance);
  // From version 6 on a count is stored for every mode, 0 when the mode has no list. Before that,
  // neither localizers nor channels are written, even when filled.
  if (version >= 6) {
    const u32 mode = p.localizerMode;
    if (mode == 6) {
      // The lists are nested: the channel count, then for each channel its index, its pair count
      // and its pairs. One channel with two pairs makes seven words.
      PlayerWord(out, static_cast<u32>(p.channels.size()));
      for (const SnkPlayerBlockDesc::Channel& channel : p.channels) {
        PlayerWord(out, channel.index);
        PlayerWord(out, static_cast<u32>(channel.pairs.size()));
        for (const auto& pair : channel.pairs) {
          PlayerWord(out, pair[0]);
          PlayerWord(out, pair[1]);
        }
      }
    } else if (mode == 3 || mode == 4 || mode == 5 || mode == 7) {
      PlayerWord(out, static_cast<u32>(p.localizers.size()));
      for (const auto& pair : p.localizers) {
        PlayerWord(out, pair[0]);
        PlayerWord(out, pair[1]);
      }
    } else {
      PlayerWord(out, 0);
    }
  }
  return out;
}

}  // namespace pack
