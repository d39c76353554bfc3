/*
 * Writes mix definitions and micro configurations as streams of tagged chunks behind a "SND_"
 * data-file header, and compiles their text descriptions into the same bytes. CompileMixSource
 * reads the first statement, lets one of two statement loops fill a description struct, and hands
 * that to the matching writer. Statements such as modifier, control and pancos apply to the group,
 * effect or micro added last, so their order matters. Effect parameters have one writer, used for
 * the aux buses and for compressor modifiers in groups. The letters from EffectStoredLayout drive
 * both the parsing and the writing of effect fields, which keeps the two in step.
 */
#include "tools/pack/mixwriter.h"

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

// Chunk tags of the effect streams.
constexpr u32 kEffectEndTag = 0xFFFFFFFF;
constexpr u32 kEffectControlListTag = 59986;
// Effect type 13 has its own tags for its block and its control list; the other types with
// controls share kEffectControlListTag.
constexpr u32 kCompressorBlockTag = 43690;
constexpr u32 kCompressorControlListTag = 43691;
constexpr u32 kReverbI3DL2Version = 2;
constexpr u32 kReverbI3DL2Bytes = 59;

// Equal to kEffectEndTag, but on the outer level: an effect inside a mix closes with its own end
// tag and the mix chunks go on after it.
constexpr u32 kMixEndTag = 0xFFFFFFFF;
constexpr u32 kMicroEndTag = 0x10005;

// The stored layout of the I3DL2 reverb (59 bytes): the twelve I3DL2 properties after the
// wet/dry mix, seven byte fields and the room size.
const char* I3DL2Layout() {
  // The letters i, u and f each take four bytes and b takes one. The assert checks only the
  // arithmetic, 48 + 7 + 4 = 59, and does not read the string, so a change to the letters needs
  // the same change there.
  static constexpr char kLayout[] = "iifffififfff" "bbbbbbb" "f";
  static_assert(12 * 4 + 7 + 4 == kReverbI3DL2Bytes, "the I3DL2 form's size");
  return kLayout;
}

// The fields in the layout's order; a missing one is 0, a byte field stores its low byte.
void WriteEffectFields(const char* layout, const std::vector<RecordWord>& fields, OrderedBytes& out) {
  // The layout alone sets how much is written: surplus fields are ignored, so the size of a block
  // never depends on the description. Reals are already held as their bit pattern and go out as
  // 32-bit words like the rest.
  for (size_t i = 0; layout[i]; ++i) {
    const u32 value = i < fields.size() ? fields[i].value : 0;
    if (layout[i] == 'b') out.data.push_back(static_cast<u8>(value));
    else out.U32(value);
  }
}

void WriteEffectControls(const EffectParamsDesc& set, OrderedBytes& out) {
  // An empty list has no chunk at all, not a chunk with count 0.
  if (set.controls.empty()) return;
  out.U32(set.type == 13 ? kCompressorControlListTag : kEffectControlListTag);
  out.U32(static_cast<u32>(set.controls.size()));
  for (const EffectControlRecord& control : set.controls) {
    out.U32(control.version);
    out.U32(control.flags);
    out.F32(control.rampTime);
    out.F32(control.rampTarget);
    out.F32(control.inputDivisor);
    out.U32(control.controlKey);
    out.U32(control.curveKey);
    // Each record ends in 256 zero bytes, which makes it 28 + 256 = 284 bytes long.
    out.Zeros(256);
  }
}

void WriteAuxSendRecord(const AuxSendRecord& send, OrderedBytes& out) {
  for (const RecordWord& word : AuxSendWords(send)) out.U32(word.value);
}

// No length is stored, so kind and version must fix the size of what follows. Kind 1 has one word
// in every version; kinds 0 and 2 have six and four words, but none in version 0.
void WriteGroupModifier(const GroupModifierDesc& modifier, OrderedBytes& out) {
  out.U32(modifier.kind);
  out.U32(modifier.version);
  size_t stored = 0;
  switch (modifier.kind) {
    case 0: stored = modifier.version ? 6 : 0; break;
    case 1: stored = 1; break;
    case 2: stored = modifier.version ? 4 : 0; break;
    case 3:
      // Version 0 of kind 3 holds a whole effect stream with its own end tag; other versions stop
      // after the two header words.
      if (modifier.version == 0) {
        // Works on a copy because the type must be 13 for the compressor's tags and layout,
        // whatever the description holds; the modifier statement does not set it.
        EffectParamsDesc compressor = modifier.effect;
        compressor.type = 13;
        WriteEffectParams(compressor, out);
      }
      return;
    default: break;
  }
  // Missing values are written as 0 to keep the record at its fixed size.
  for (size_t i = 0; i < stored; ++i) out.U32(i < modifier.values.size() ? modifier.values[i].value : 0);
}

void WriteNewerGroupRecord(const MixGroupDesc& group, OrderedBytes& out) {
  out.U32(group.recordVersion);
  out.U32(group.groupId);
  out.U32(group.outputId);
  out.U32(static_cast<u32>(group.level));
  out.U32(static_cast<u32>(group.modifiers.size()));
  for (const GroupModifierDesc& modifier : group.modifiers) WriteGroupModifier(modifier, out);
  // Each slot writes a presence word, even an empty one, because a send is known here only by its
  // position.
  for (const std::optional<AuxSendRecord>& send : group.auxSends) {
    out.U32(send ? 1 : 0);
    if (send) WriteAuxSendRecord(*send, out);
  }
  if (group.recordVersion != 0) out.U32(group.state);
}

// The caller writes the kind before this. The version word is left out for the single insert of
// the older micro forms.
void WriteMicroInsert(const MicroInsertDesc& insert, bool withVersion, OrderedBytes& out) {
  if (withVersion) out.U32(insert.version);
  if (insert.kind == 1) {
    for (u32 key : insert.curveKeys) out.U32(key);
  } else if (insert.kind == 2) {
    out.U32(insert.mode);
    out.F32(insert.xMin);
    out.F32(insert.xMax);
    out.F32(insert.yMin);
    out.F32(insert.yMax);
  }
}

// The words after the index and target depend on the version, and nothing in the chunk tells its
// length, so each form must match its version exactly. A version 0x1008 micro without inserts is
// 11 words, or 44 bytes: tag, index, target, level, four pan cosines, flags, output and insert
// count 0.
void WriteMicro(const MicroDesc& micro, u32 version, OrderedBytes& out) {
  out.U32(0x10000);
  out.U32(micro.index);
  out.U32(micro.targetMicro);
  if (version == 0x1001) {
    out.U32(0);
    out.U32(static_cast<u32>(micro.level));
    out.U32(0);
    return;
  }
  if (version < 0x1003) {
    out.U32(0);
    out.U32(static_cast<u32>(micro.level));
    return;
  }
  out.U32(static_cast<u32>(micro.level));
  out.F32(micro.panCosInside[0]);
  out.F32(micro.panCosOutside[0]);
  out.F32(micro.panCosInside[1]);
  out.F32(micro.panCosOutside[1]);
  if (version >= 0x1006) out.U32(micro.flags);
  // The output goes before the insert list although the list came in with the lower version
  // 0x1007; these two tests cannot be sorted by version.
  if (version >= 0x1008) out.U32(static_cast<u32>(micro.physicalOutput));
  if (version >= 0x1007) {
    out.U32(static_cast<u32>(micro.inserts.size()));
    for (const MicroInsertDesc& insert : micro.inserts) {
      out.U32(insert.kind);
      WriteMicroInsert(insert, true, out);
    }
  } else if (version >= 0x1004) {
    // Versions 0x1004 to 0x1006 have room for one insert and no count, so later inserts are not
    // written and a micro without any writes kind 0. Version 0x1003 has no insert word at all.
    const MicroInsertDesc* first = micro.inserts.empty() ? nullptr : &micro.inserts[0];
    out.U32(first ? first->kind : 0);
    if (first && first->kind == 1) WriteMicroInsert(*first, false, out);
  }
}

}  // namespace

// An empty layout and a null one differ: type 3 is a valid effect without fields, while null marks
// a type that has no parameter set, which the effect statement refuses. The reverb version matters
// for type 1 only.
const char* EffectStoredLayout(s32 type, u32 reverbVersion) {
  switch (type) {
    case 0: return "ff";
    case 1: return reverbVersion == kReverbI3DL2Version ? I3DL2Layout() : "ubbbbbbbbbbbbffffffff";
    case 2: return "iffiffiffiff";
    case 3: return "";
    case 6:
    case 8: return "uiffff";
    case 7:
    case 13: return "ffffff";
    default: return nullptr;
  }
}

// Writes the parameter chunk, then the controls, then the end tag. Types share chunk tags (2, 6
// and 7 use 59990, 1 and 8 use 59989), so a tag does not identify the layout; the type comes from
// the word the mix writes beforehand, or from modifier kind 3.
void WriteEffectParams(const EffectParamsDesc& set, OrderedBytes& out) {
  if (set.type == 3) return;  // the set reads nothing, not even an end tag
  const u32 level = static_cast<u32>(set.level);
  const char* layout = EffectStoredLayout(set.type, set.reverbVersion);
  // The block chunks of types 6, 7, 8 and 13: a version word, the six fields, then the level.
  auto sixFieldsThenLevel = [&](u32 tag) {
    out.U32(tag);
    out.U32(0);
    WriteEffectFields(layout, set.fields, out);
    out.U32(level);
  };
  switch (set.type) {
    case 0:
      out.U32(59991);
      out.U32(0);
      out.U32(level);
      WriteEffectFields(layout, set.fields, out);
      break;
    case 1:
      out.U32(59989);
      out.U32(set.reverbVersion);
      // The place of the level depends on the reverb version: before the fields from version 3 on,
      // after them in version 1.
      if (set.reverbVersion >= 3) out.U32(level);
      WriteEffectFields(layout, set.fields, out);
      if (set.reverbVersion == 1) out.U32(level);
      // Versions 0 and 2 carry no level: it goes in the level chunk.
      if (set.reverbVersion == 0 || set.reverbVersion == kReverbI3DL2Version) {
        out.U32(59991);
        out.U32(level);
      }
      break;
    case 2:
      out.U32(59990);
      out.U32(0);
      out.U32(level);
      WriteEffectFields(layout, set.fields, out);
      break;
    case 6:
    case 7: sixFieldsThenLevel(59990); break;
    case 8: sixFieldsThenLevel(59989); break;
    case 13: sixFieldsThenLevel(kCompressorBlockTag); break;
    default: break;  // a type without a set: its controls and the end tag only
  }
  WriteEffectControls(set, out);
  out.U32(kEffectEndTag);
}

// Chunks go out in a fixed order, whatever the order of the statements. An optional part is
// written when it has been set, not when it is non-zero, so "priority 0" still makes a chunk.
std::vector<u8> WriteMixDefinition(const MixDefinitionDesc& mix) {
  OrderedBytes out;
  out.big = mix.bigEndian;
  u32 groupCount = mix.groupCount;
  // Without a given count the highest index decides, not the number of groups: groups 0 and 5
  // alone give 6.
  if (!groupCount)
    for (const MixGroupDesc& group : mix.groups) groupCount = group.index + 1 > groupCount ? group.index + 1 : groupCount;
  out.U16(groupCount);
  out.U16(mix.version);
  for (const MixGroupDesc& group : mix.groups) {
    // Tag 8 carries the group with its modifiers and sends in one record. The plain form uses tag
    // 0 for the group and a separate tag 1 chunk for each send.
    if (group.newerRecord) {
      out.U32(8);
      out.U32(group.index);
      WriteNewerGroupRecord(group, out);
      continue;
    }
    out.U32(0);
    out.U32(group.index);
    out.U32(group.groupId);
    out.U32(group.outputId);
    out.U32(static_cast<u32>(group.level));
    out.U32(0);  // the insert count, which the plain entry does not keep
    for (u32 slot = 0; slot < group.auxSends.size(); ++slot) {
      const std::optional<AuxSendRecord>& send = group.auxSends[slot];
      // A plain send names its group and slot, so empty slots can be skipped here, unlike in the
      // newer record.
      if (!send) continue;
      out.U32(1);
      out.U32(group.index);
      out.U32(slot);
      // Up to version 0x1000 a send is just its flags and level; later versions store the full
      // record.
      if (mix.version <= 0x1000) {
        out.U32(send->flags);
        out.U32(static_cast<u32>(send->level));
      } else {
        WriteAuxSendRecord(*send, out);
      }
    }
  }
  for (u32 bus = 0; bus < mix.auxEffects.size(); ++bus) {
    if (!mix.auxEffects[bus]) continue;
    out.U32(3);
    out.U32(bus);
    out.U32(static_cast<u32>(mix.auxEffects[bus]->type));
    WriteEffectParams(*mix.auxEffects[bus], out);
  }
  const std::optional<MixFade>* fades[] = {&mix.fadeIn, &mix.fadeOut};
  for (u32 i = 0; i < 2; ++i) {
    if (!*fades[i]) continue;
    // Fade in gets tag 4 and fade out tag 5.
    out.U32(4 + i);
    out.U32((*fades[i])->curveKey);
    // Before version 0x1002 a fade has only its curve key, and a time given for it is dropped.
    if (mix.version >= 0x1002) out.F32((*fades[i])->time);
  }
  if (mix.priority) {
    out.U32(6);
    out.U32(*mix.priority);
  }
  if (mix.transitionCurve) {
    out.U32(7);
    out.U32(*mix.transitionCurve);
  }
  if (mix.time) {
    out.U32(9);
    out.F32(*mix.time);
  }
  if (mix.flags) {
    out.U32(12);
    // This value is 16 bits wide, so the chunk is 6 bytes long and the chunks after it no longer
    // start on a multiple of four.
    out.U16(*mix.flags);
  }
  if (mix.distances) {
    out.U32(13);
    out.F32((*mix.distances)[0]);
    out.F32((*mix.distances)[1]);
  }
  // Lists carry their count after the tag, and an empty list writes no chunk.
  if (!mix.excludedKeys.empty()) {
    out.U32(14);
    out.U32(static_cast<u32>(mix.excludedKeys.size()));
    for (u32 key : mix.excludedKeys) out.U32(key);
  }
  if (!mix.mixFiles.empty()) {
    out.U32(17);
    out.U32(static_cast<u32>(mix.mixFiles.size()));
    for (const MixFileLevel& file : mix.mixFiles) {
      out.U32(file.key);
      out.U32(static_cast<u32>(file.level));
    }
  }
  if (mix.overriding) {
    out.U32(18);
    out.U32(*mix.overriding);
  }
  if (mix.ducking) {
    const DuckingRecord& d = *mix.ducking;
    out.U32(19);
    out.U32(d.version);
    out.U32(d.endRule);
    out.U32(d.silentFlag);
    out.U32(d.inputSelector);
    out.F32(d.inputSmoothing);
    out.F32(d.rampTime);
    out.F32(d.rampTarget);
    out.U32(d.curveKey);
  }
  if (mix.autoExclusiveDucking) {
    out.U32(20);
    out.U32(*mix.autoExclusiveDucking);
  }
  // Goes last, after every optional chunk, as the mark that ends the stream.
  out.U32(kMixEndTag);
  return WithDataFileHeader(ResourceTag("SND_"), 0, out.data, mix.bigEndian);
}

std::vector<u8> WriteMicroConfiguration(const MicroConfigurationDesc& config) {
  OrderedBytes out;
  out.big = config.bigEndian;
  u32 microCount = config.microCount;
  if (!microCount)
    for (const MicroDesc& micro : config.micros) microCount = micro.index + 1 > microCount ? micro.index + 1 : microCount;
  // Version and count share one 32-bit word: version 0x1008 with 3 micros gives 0x10080003. In
  // little-endian files this has the same bytes as the two 16-bit values of a mix definition, but
  // in big-endian files the halves come out in the other order.
  out.U32(config.version << 16 | (microCount & 0xFFFF));
  for (const MicroDesc& micro : config.micros) WriteMicro(micro, config.version, out);
  // Pairs each tag with the optional that feeds it; the loop below skips those not set and writes
  // a set value even when it is 0.
  const std::pair<u32, const std::optional<u32>*> words[] = {
      {0x10002, &config.fadeInCurve}, {0x10003, &config.fadeOutCurve}, {0x10004, &config.priority}};
  for (const auto& [tag, value] : words) {
    if (!*value) continue;
    out.U32(tag);
    out.U32(**value);
  }
  if (config.flags) {
    out.U32(0x10008);
    out.U16(*config.flags);
  }
  // The end tag is smaller than the flags tag 0x10008, so chunks are not in tag order; it must
  // still be the last one.
  out.U32(kMicroEndTag);
  return WithDataFileHeader(ResourceTag("SND_"), 0, out.data, config.bigEndian);
}

// ---- The text descriptions.

namespace {

// The statement's words from index from on; false when one is not a number.
bool MixNumbers(const std::vector<std::string>& w, size_t from, std::vector<RecordWord>& words) {
  // On failure the list holds only the words read so far, so callers test the result before they
  // index it. A statement without arguments succeeds with an empty list, which is why the count is
  // tested as well.
  words.clear();
  for (size_t i = from; i < w.size(); ++i) {
    RecordWord word;
    if (!ParseRecordWord(w[i], &word) || word.half) return false;
    words.push_back(word);
  }
  return true;
}

// A real whether or not it is written with a point.
bool MixReal(const std::string& text, f32* value) { return SourceParseF32(text, value); }

bool MixReals(const std::vector<std::string>& w, size_t from, size_t count, f32* values) {
  // The count must match exactly, so surplus words at the end of a statement are refused too.
  if (w.size() != from + count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!MixReal(w[from + i], &values[i])) return false;
  return true;
}

// Fields by layout letter: reals for 'f', whole numbers otherwise.
bool MixLayoutFields(const char* layout, const std::vector<std::string>& w, size_t from,
                     std::vector<RecordWord>& fields) {
  // Callers make sure that from is not past the end. The exact match with the layout also
  // guarantees that the index below stays within the words.
  if (w.size() - from != std::strlen(layout)) return false;
  fields.clear();
  for (size_t i = 0; layout[i]; ++i) {
    RecordWord word;
    if (layout[i] == 'f') {
      f32 value = 0.0f;
      if (!MixReal(w[from + i], &value)) return false;
      // Kept as a word with the real's bits, so that whole numbers and reals can share one list.
      // In the other branch a point is refused, and a byte field above 255 too, so the writer's
      // cut to the low byte loses nothing.
      word = FloatWord(value);
    } else if (!ParseRecordWord(w[from + i], &word) || word.half || w[from + i].find('.') != std::string::npos ||
               (layout[i] == 'b' && word.value > 0xFF)) {
      return false;
    }
    fields.push_back(word);
  }
  return true;
}

// Each branch tests its keyword together with its argument count, so a known statement with the
// wrong number of words falls through to the last error. Most single settings overwrite an earlier
// one, while groups, modifiers, controls, excluded keys and mix files add up.
bool CompileMixDefinition(SourceStatements& in, MixDefinitionDesc& mix) {
  std::vector<std::string> w;
  std::vector<RecordWord> n;
  // Null until the first effect statement, so a control before it ends in the error at the bottom.
  EffectParamsDesc* lastEffect = nullptr;
  while (in.Next(w)) {
    const std::string& s = w[0];
    // Tried on every statement, also on those with reals or words; a false result matters only in
    // the branches that test it.
    const bool numbers = MixNumbers(w, 1, n);
    auto u = [&](size_t i) { return n[i].value; };
    auto real = [&](size_t i, f32* value) { return MixReal(w[i + 1], value); };
    // Fetched again for each statement, because adding a group can move the vector's elements.
    MixGroupDesc* group = mix.groups.empty() ? nullptr : &mix.groups.back();
    if (s == "version" && numbers && n.size() == 1) {
      mix.version = u(0);
    } else if (s == "bigendian" && w.size() == 1) {
      mix.bigEndian = true;
    } else if (s == "groups" && numbers && n.size() == 1 && u(0) <= 0xFFFF) {
      mix.groupCount = u(0);
    } else if (s == "group" && numbers && (n.size() == 4 || n.size() == 5)) {
      MixGroupDesc added;
      added.index = u(0);
      added.groupId = u(1);
      added.outputId = u(2);
      added.level = static_cast<s32>(u(3));
      added.state = n.size() == 5 ? u(4) : 0;
      mix.groups.push_back(added);
    } else if (s == "modifier" && group && w.size() >= 3) {
      GroupModifierDesc modifier;
      if (!SourceParseU32(w[1], &modifier.kind) || !SourceParseU32(w[2], &modifier.version) || modifier.kind > 3)
        return in.Fail("a modifier is KIND (0 to 3) VERSION VALUE...");
      if (modifier.kind == 3) {
        RecordWord level;
        // Ten words: the keyword, kind, version and level, then six reals for the compressor
        // layout.
        if (w.size() != 10 || !ParseRecordWord(w[3], &level) ||
            !MixLayoutFields(EffectStoredLayout(13), w, 4, modifier.effect.fields))
          return in.Fail("an effect modifier is 3 VERSION LEVEL and six reals");
        modifier.effect.level = static_cast<s32>(level.value);
      } else {
        const size_t count = modifier.kind == 1 ? 1 : modifier.kind == 0 ? 6 : 4;
        // Kind 1 takes a whole number, the other two take reals. The layout of six or four f
        // letters already fixes the count for those, so the test after this one is what holds kind
        // 1 to a single value.
        if (modifier.kind == 1 ? !MixNumbers(w, 3, modifier.values) : !MixLayoutFields(std::string(count, 'f').c_str(), w, 3, modifier.values))
          return in.Fail("malformed modifier values");
        if (modifier.values.size() != count) return in.Fail("modifier kind " + w[1] + " takes " + std::to_string(count) + " value(s)");
      }
      group->modifiers.push_back(modifier);
    } else if (s == "auxsend" && group && numbers && n.size() == 5 && u(0) < 4) {
      // A second send for the same slot replaces the first.
      group->auxSends[u(0)] = AuxSendRecord{u(1), u(2), static_cast<s32>(u(3)), u(4)};
    } else if (s == "effect" && w.size() >= 4) {
      u32 bus = 0, type = 0;
      RecordWord level;
      if (!SourceParseU32(w[1], &bus) || bus >= 4 || !SourceParseU32(w[2], &type) || !ParseRecordWord(w[3], &level))
        return in.Fail("an effect is BUS (0 to 3) TYPE LEVEL FIELD...");
      EffectParamsDesc effect;
      // A reverb written "i3dl2" after its level is stored in the I3DL2 form.
      size_t first = 4;
      if (type == 1 && w.size() > 4 && w[4] == "i3dl2") {
        effect.reverbVersion = kReverbI3DL2Version;
        first = 5;
      }
      // Looked up only after the i3dl2 word has been handled, since that word changes the layout
      // and moves the first field from word 4 to word 5.
      const char* layout = EffectStoredLayout(static_cast<s32>(type), effect.reverbVersion);
      if (!layout) return in.Fail("effect type " + w[2] + " has no parameter set");
      effect.type = static_cast<s32>(type);
      effect.level = static_cast<s32>(level.value);
      if (!MixLayoutFields(layout, w, first, effect.fields))
        return in.Fail("effect type " + w[2] + " takes " + std::to_string(std::strlen(layout)) + " field(s) after its level");
      mix.auxEffects[bus] = effect;
      // Points at the stored effect, not the local one, so that later control statements reach the
      // mix. Another effect on the same bus replaces the old one together with its controls.
      lastEffect = &*mix.auxEffects[bus];
    } else if (s == "control" && lastEffect && w.size() == 8) {
      EffectControlRecord control;
      if (!SourceParseU32(w[1], &control.version) || control.version > 2 || !SourceParseU32(w[2], &control.flags) ||
          !MixReal(w[3], &control.rampTime) || !MixReal(w[4], &control.rampTarget) ||
          !MixReal(w[5], &control.inputDivisor) || !SourceParseU32(w[6], &control.controlKey) ||
          !SourceParseU32(w[7], &control.curveKey))
        return in.Fail("a control is VERSION (0 to 2) FLAGS RAMPTIME RAMPTARGET DIVISOR KEY CURVEKEY");
      lastEffect->controls.push_back(control);
    } else if ((s == "fadein" || s == "fadeout") && (w.size() == 2 || w.size() == 3)) {
      MixFade fade;
      // Without a TIME the fade keeps its default.
      if (!SourceParseU32(w[1], &fade.curveKey) || (w.size() == 3 && !real(1, &fade.time)))
        return in.Fail("a fade is KEY [TIME]");
      (s == "fadein" ? mix.fadeIn : mix.fadeOut) = fade;
    } else if (s == "transition" && numbers && n.size() == 1) {
      mix.transitionCurve = u(0);
    } else if (s == "priority" && numbers && n.size() == 1) {
      mix.priority = u(0);
    } else if (s == "time" && w.size() == 2) {
      f32 value = 0.0f;
      if (!real(0, &value)) return in.Fail("time is a number of seconds");
      mix.time = value;
    } else if (s == "flags" && numbers && n.size() == 1 && u(0) <= 0xFFFF) {
      mix.flags = static_cast<u16>(u(0));
    } else if (s == "distances" && w.size() == 3) {
      std::array<f32, 2> d{};
      if (!MixReals(w, 1, 2, d.data())) return in.Fail("distances are NEAR FAR");
      mix.distances = d;
    } else if (s == "exclude" && numbers && !n.empty()) {
      // Several exclude statements add to one list.
      for (const RecordWord& key : n) mix.excludedKeys.push_back(key.value);
    } else if (s == "mixfile" && numbers && n.size() == 2) {
      mix.mixFiles.push_back({u(0), static_cast<s32>(u(1))});
    } else if (s == "overriding" && numbers && n.size() == 1) {
      mix.overriding = u(0);
    } else if (s == "autoducking" && numbers && n.size() == 1) {
      mix.autoExclusiveDucking = u(0);
    } else if (s == "ducking" && w.size() == 8) {
      DuckingRecord d;
      if (!SourceParseU32(w[1], &d.endRule) || !SourceParseU32(w[2], &d.silentFlag) ||
          !SourceParseU32(w[3], &d.inputSelector) || !MixReal(w[4], &d.inputSmoothing) ||
          !MixReal(w[5], &d.rampTime) || !MixReal(w[6], &d.rampTarget) || !SourceParseU32(w[7], &d.curveKey))
        return in.Fail("ducking is ENDRULE SILENT INPUT SMOOTHING RAMPTIME RAMPTARGET CURVEKEY");
      mix.ducking = d;
    } else {
      return in.Fail("unknown or malformed statement for a mix definition: " + s);
    }
  }
  return true;
}

bool CompileMicroConfiguration(SourceStatements& in, MicroConfigurationDesc& config) {
  std::vector<std::string> w;
  std::vector<RecordWord> n;
  while (in.Next(w)) {
    const std::string& s = w[0];
    const bool numbers = MixNumbers(w, 1, n);
    auto u = [&](size_t i) { return n[i].value; };
    // As with groups, fetched anew each time because adding a micro can move the others; pancos,
    // directivity and panremap need a micro before them.
    MicroDesc* micro = config.micros.empty() ? nullptr : &config.micros.back();
    if (s == "version" && numbers && n.size() == 1 && u(0) <= 0xFFFF) {
      config.version = u(0);
    } else if (s == "bigendian" && w.size() == 1) {
      config.bigEndian = true;
    } else if (s == "micros" && numbers && n.size() == 1 && u(0) <= 0xFFFF) {
      config.microCount = u(0);
    } else if (s == "micro" && numbers && n.size() >= 3 && n.size() <= 5) {
      MicroDesc added;
      added.index = u(0);
      added.targetMicro = u(1);
      added.level = static_cast<s32>(u(2));
      // Flags and output are optional, but the output can only be given after the flags.
      added.flags = n.size() >= 4 ? u(3) : 0;
      added.physicalOutput = n.size() == 5 ? static_cast<s32>(u(4)) : 0;
      config.micros.push_back(added);
    } else if (s == "pancos" && micro && w.size() == 5) {
      f32 v[4];
      if (!MixReals(w, 1, 4, v)) return in.Fail("pancos is INSIDE0 OUTSIDE0 INSIDE1 OUTSIDE1");
      micro->panCosInside[0] = v[0];
      micro->panCosOutside[0] = v[1];
      micro->panCosInside[1] = v[2];
      micro->panCosOutside[1] = v[3];
    } else if (s == "directivity" && micro && numbers && n.size() == 4) {
      MicroInsertDesc insert;
      insert.kind = 1;
      for (u32 i = 0; i < 4; ++i) insert.curveKeys[i] = u(i);
      // Inserts keep the order of their statements, which matters below version 0x1007, where only
      // the first is written.
      micro->inserts.push_back(insert);
    } else if (s == "panremap" && micro && w.size() == 6) {
      MicroInsertDesc insert;
      insert.kind = 2;
      f32 v[4];
      // All six words are consumed: the mode is word 1 and the four limits are words 2 to 5.
      if (!SourceParseU32(w[1], &insert.mode) || !MixReals(w, 2, 4, v))
        return in.Fail("panremap is MODE XMIN XMAX YMIN YMAX");
      insert.xMin = v[0];
      insert.xMax = v[1];
      insert.yMin = v[2];
      insert.yMax = v[3];
      micro->inserts.push_back(insert);
    } else if ((s == "fadein" || s == "fadeout" || s == "priority") && numbers && n.size() == 1) {
      (s == "fadein" ? config.fadeInCurve : s == "fadeout" ? config.fadeOutCurve : config.priority) = u(0);
    } else if (s == "flags" && numbers && n.size() == 1 && u(0) <= 0xFFFF) {
      config.flags = static_cast<u16>(u(0));
    } else {
      return in.Fail("unknown or malformed statement for a micro configuration: " + s);
    }
  }
  return true;
}

}  // namespace

bool IsMixSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "mixdefinition" || first == "microconfiguration";
}

bool CompileMixSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  // The keyword must stand alone on its line; the loops below then read on from the second
  // statement of the same reader.
  if (!in.Next(w) || w.size() != 1 || (w[0] != "mixdefinition" && w[0] != "microconfiguration"))
    return in.Fail("the first statement is mixdefinition or microconfiguration");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".snd");
  packed.key = key;
  if (w[0] == "mixdefinition") {
    MixDefinitionDesc mix;
    if (!CompileMixDefinition(in, mix)) return false;
    packed.data = WriteMixDefinition(mix);
  } else {
    MicroConfigurationDesc config;
    if (!CompileMicroConfiguration(in, config)) return false;
    packed.data = WriteMicroConfiguration(config);
  }
  // Reached only when the description compiled, so a failed source adds nothing to the list.
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
