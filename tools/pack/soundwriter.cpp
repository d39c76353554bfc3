/*
 * Turns text descriptions of sound resources into the bytes of the engine's records. Each compile
 * function defined here reads its statements into a description struct, passes that to the
 * matching Write function, which lays out the words through OrderedBytes in the chosen byte order,
 * and adds one PackFile to the output. Writing starts only after the last statement, so version
 * and byte order may be given at any point after the first one. CompileSoundSource chooses the
 * compiler by the first statement, and the compilers here then read the source again from its
 * start.
 */
#include "tools/pack/soundwriter.h"

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "tools/pack/snlwriter.h"
#include "tools/pack/sourcetext.h"

namespace pack {

// Keeps the float's bit pattern instead of converting its value, so 1.0 becomes 0x3F800000.
RecordWord FloatWord(f32 value) {
  RecordWord word;
  std::memcpy(&word.value, &value, 4);
  return word;
}

DescriptorField DescriptorWord(u16 tag, u32 value) { return {tag, {{value, false}}}; }

DescriptorField DescriptorHalf(u16 tag, u16 value) { return {tag, {{value, true}}}; }

DescriptorField DescriptorFile(u16 tag, u32 index, u16 entryVersion, f32 blank, f32 chance, f32 delay, f32 deltaDelay,
                               f32 volume, u32 flags) {
  // The first word packs the index into its low 16 bits and the entry version above them: index 5
  // with version 1 gives 0x00010005. The mask keeps an index above 0xFFFF from changing the
  // version.
  return {tag,
          {{(index & 0xFFFF) | static_cast<u32>(entryVersion) << 16, false}, FloatWord(blank), FloatWord(chance),
           FloatWord(delay), FloatWord(deltaDelay), FloatWord(volume), {flags, false}}};
}

DescriptorField DescriptorInsert(u16 kind, u16 recordVersion, const std::vector<RecordWord>& record) {
  DescriptorField field{18, {{kind | static_cast<u32>(recordVersion) << 16, false}}};
  field.payload.insert(field.payload.end(), record.begin(), record.end());
  return field;
}

// Versions 0 and 1 give six words, with a zero after the level and another after the curve key;
// later versions give four. Both tests must agree, or the layouts mix.
std::vector<RecordWord> AuxSendWords(const AuxSendRecord& record) {
  std::vector<RecordWord> words{{record.version}, {record.flags}, {static_cast<u32>(record.level)}};
  if (record.version <= 1) words.push_back({0});
  words.push_back({record.curveKey});
  if (record.version <= 1) words.push_back({0});
  return words;
}

// tagVersion only fills the upper half of the first payload word. The layout of the record after
// it depends on record.version alone.
DescriptorField DescriptorAuxSend(u16 slot, u16 tagVersion, const AuxSendRecord& record) {
  DescriptorField field{20, {{slot | static_cast<u32>(tagVersion) << 16, false}}};
  const std::vector<RecordWord> words = AuxSendWords(record);
  field.payload.insert(field.payload.end(), words.begin(), words.end());
  return field;
}

DescriptorField DescriptorMicroSend(u32 micro, s32 level) { return {28, {{micro}, {static_cast<u32>(level)}}}; }

std::vector<u8> WriteSoundDescriptor(const SoundDescriptorDesc& descriptor) {
  OrderedBytes out;
  out.big = descriptor.bigEndian;
  out.U32(descriptor.version);
  // Fields follow one another without lengths or padding, so a payload must have exactly the words
  // its tag calls for; otherwise a reader looks for the next tag in the wrong place.
  for (const DescriptorField& field : descriptor.fields) {
    out.U16(field.tag);
    for (const RecordWord& word : field.payload) {
      if (word.half) out.U16(word.value);
      else out.U32(word.value);
    }
  }
  out.U16(0);
  out.Zeros(8);  // the trailer
  // After tag 0, versions 13 and 14 have 12 bytes, versions 15 and 16 have 16, and the others just
  // the 8 of the trailer.
  if (descriptor.version >= 13 && descriptor.version <= 16) out.Zeros(4);
  if (descriptor.version == 15 || descriptor.version == 16) out.U32(0);  // no key table
  std::vector<u8> file = WithDataFileHeader(ResourceTag("SND_"), 0, out.data, descriptor.bigEndian);
  if (!descriptor.references.empty()) AppendReferenceTable(file, descriptor.references);
  return file;
}

// ---- The text descriptions.

bool ParseRecordWord(const std::string& text, RecordWord* word) {
  if (text.rfind("h:", 0) == 0) {
    word->half = true;
    return SourceParseU32(text.substr(2), &word->value) && word->value <= 0xFFFF;
  }
  // Tested ahead of the sign, so "-1.5" is read as a float and the branch below gets whole numbers
  // only.
  if (text.find('.') != std::string::npos) {
    f32 value = 0.0f;
    if (!SourceParseF32(text, &value)) return false;
    *word = FloatWord(value);
    return true;
  }
  // Negative levels are common: a leading '-' stores the two's complement.
  if (!text.empty() && text[0] == '-') {
    // SourceParseU32 refuses "-1" itself, because strtoull wraps it to a 64-bit value above the
    // limit. The digits are therefore read without the sign and subtracted from zero: "-1" gives
    // 0xFFFFFFFF.
    u32 magnitude = 0;
    if (!SourceParseU32(text.substr(1), &magnitude)) return false;
    word->value = 0u - magnitude;
    return true;
  }
  return SourceParseU32(text, &word->value);
}

namespace {

bool ParseTag(const std::string& text, u16* tag) {
  u32 value = 0;
  if (!SourceParseU32(text, &value) || value > 0xFFFF) return false;
  *tag = static_cast<u16>(value);
  return true;
}

}  // namespace

bool IsSoundDescriptorSource(const std::string& source) {
  return SourceFirstStatement(source) == "sounddescriptor";
}

bool CompileSoundDescriptorSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  // Both spellings are accepted because a source routed here by CompileSoundSource opens with
  // "descriptor", while IsSoundDescriptorSource looks for "sounddescriptor".
  if (!in.Next(w) || w.size() != 1 || (w[0] != "sounddescriptor" && w[0] != "descriptor"))
    return in.Fail("the first statement is sounddescriptor");
  SoundDescriptorDesc descriptor;
  while (in.Next(w)) {
    u16 tag = 0;
    std::vector<RecordWord> words;
    // Every operand is parsed before the statement's name is checked, so a bad number is reported
    // first. The operand in words[i] comes from w[i + 1].
    for (size_t i = 1; i < w.size(); ++i) {
      RecordWord word;
      if (!ParseRecordWord(w[i], &word)) return in.Fail("not a number: " + w[i]);
      words.push_back(word);
    }
    auto f = [&](size_t i) {
      f32 value = 0.0f;
      std::memcpy(&value, &words[i].value, 4);
      return words[i].half ? 0.0f : value;
    };
    if (w[0] == "version" && words.size() == 1) {
      descriptor.version = words[0].value;
    } else if (w[0] == "bigendian" && words.empty()) {
      descriptor.bigEndian = true;
    } else if ((w[0] == "word" || w[0] == "half") && words.size() == 2 && ParseTag(w[1], &tag)) {
      descriptor.fields.push_back({tag, {{words[1].value, w[0] == "half"}}});
    } else if (w[0] == "tag" && words.size() == 1 && ParseTag(w[1], &tag)) {
      descriptor.fields.push_back({tag, {}});
    } else if (w[0] == "file" && words.size() == 7) {
      // The entry's numbers are floats whether or not they are written with a point.
      for (size_t i = 1; i <= 5; ++i)
        if (w[i + 1].find('.') == std::string::npos) words[i] = FloatWord(static_cast<f32>(words[i].value));
      // By now a volume written as 100 has become 100.0 (0x42C80000), so f reads it the same as
      // "100.0". The index and the flags, words 0 and 6, are left as parsed.
      descriptor.fields.push_back(DescriptorFile(1, words[0].value, 1, f(1), f(2), f(3), f(4), f(5), words[6].value));
    } else if (w[0] == "insert" && words.size() >= 2) {
      descriptor.fields.push_back(DescriptorInsert(static_cast<u16>(words[0].value), static_cast<u16>(words[1].value),
                                                   std::vector<RecordWord>(words.begin() + 2, words.end())));
    } else if (w[0] == "auxsend" && words.size() == 5) {
      AuxSendRecord record{words[1].value, words[2].value, static_cast<s32>(words[3].value), words[4].value};
      descriptor.fields.push_back(DescriptorAuxSend(static_cast<u16>(words[0].value), 1, record));
    } else if (w[0] == "microsend" && words.size() == 2) {
      descriptor.fields.push_back(DescriptorMicroSend(words[0].value, static_cast<s32>(words[1].value)));
    } else if (w[0] == "reference" && !words.empty() && words.size() <= 3) {
      descriptor.references.push_back(
          {words[0].value, words.size() > 1 ? words[1].value : 0, words.size() > 2 ? words[2].value : 10});
    } else {
      return in.Fail("unknown or malformed statement for a sound descriptor: " + w[0]);
    }
  }
  // Reached only when every statement was accepted, so a failed compile adds nothing to out.
  PackFile packed;
  packed.name = ReplaceExtension(name, ".snd");
  packed.key = key;
  packed.data = WriteSoundDescriptor(descriptor);
  out.push_back(std::move(packed));
  return true;
}

// ---- Sound banks.

namespace {

constexpr u32 kBankItemRecordSize = 128;

}  // namespace

std::vector<u8> WriteSoundBank(const SoundBankDesc& bank) {
  OrderedBytes out;
  out.big = bank.bigEndian;
  out.U32(bank.version);
  // Three items make a payload of 4 + 3 * 128 = 388 bytes. The keys themselves go only into the
  // reference table.
  out.Zeros(bank.items.size() * kBankItemRecordSize);
  std::vector<u8> file = WithDataFileHeader(ResourceTag("SNK_"), 0, out.data, bank.bigEndian);
  if (!bank.items.empty()) AppendReferenceTable(file, bank.items);
  return file;
}

bool IsSoundBankSource(const std::string& source) { return SourceFirstStatement(source) == "soundbank"; }

bool CompileSoundBankSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                            std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || (w[0] != "soundbank" && w[0] != "bank"))
    return in.Fail("the first statement is soundbank");
  SoundBankDesc bank;
  while (in.Next(w)) {
    std::vector<u32> numbers;
    for (size_t i = 1; i < w.size(); ++i) {
      u32 value = 0;
      if (!SourceParseU32(w[i], &value)) return in.Fail("not a number: " + w[i]);
      numbers.push_back(value);
    }
    if (w[0] == "version" && numbers.size() == 1) {
      bank.version = numbers[0];
    } else if (w[0] == "bigendian" && numbers.empty()) {
      bank.bigEndian = true;
    } else if (w[0] == "item" && !numbers.empty() && numbers.size() <= 3) {
      // The text gives the kind before the flags, but the table entry holds the flags first: "item
      // 7 5" is stored as {7, 0, 5}.
      bank.items.push_back({numbers[0], numbers.size() > 2 ? numbers[2] : 0, numbers.size() > 1 ? numbers[1] : 3});
    } else {
      return in.Fail("unknown or malformed statement for a sound bank: " + w[0]);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".snk");
  packed.key = key;
  packed.data = WriteSoundBank(bank);
  out.push_back(std::move(packed));
  return true;
}

// ---- Sound-bank modifiers (SNK).

std::vector<u8> WriteSnkFile(const SnkFileDesc& snk) {
  OrderedBytes out;
  out.big = snk.bigEndian;
  // The common modifier header, current form.
  out.ModifierHeader(snk.modifierFlags, kSnkType, snk.id);
  // Two banks are written as 1, 2 and the two keys; a single sound as 0, its key and its kind.
  if (snk.version >= 17) {
    out.U32(snk.banks.empty() ? 0 : 1);
    if (!snk.banks.empty()) {
      out.U32(static_cast<u32>(snk.banks.size()));
      for (u32 bank : snk.banks) out.U32(bank);
    } else {
      out.U32(snk.sound);
      out.U32(snk.soundKind);
    }
  } else if (snk.version >= 4) {
    // This form always takes three words and keeps only the first bank. When there is a bank the
    // kind is forced to 0, since a sound kind there would select the sound instead.
    out.U32(snk.banks.empty() ? 0 : snk.banks[0]);
    out.U32(snk.sound);
    out.U32(snk.banks.empty() ? snk.soundKind : 0);
  }
  if (snk.version >= 4) out.U32(snk.activation);
  for (const SnkPlayerWord& word : snk.player) {
    const u8 byte = static_cast<u8>(word.value);
    if (word.size == 1) out.Raw(&byte, 1);
    else if (word.size == 2) out.U16(word.value);
    else out.U32(word.value);
  }
  return WithDataFileHeader(ResourceTag("SNK"), snk.version, out.data, snk.bigEndian);
}

namespace {

bool CompileSnkSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "snk") return in.Fail("the first statement is snk");
  SnkFileDesc snk;
  // A flag is needed because 0 is accepted as a sound key, so snk.sound cannot show whether the
  // statement was seen. It also refuses a second sound.
  bool soundGiven = false;
  while (in.Next(w)) {
    std::vector<u32> numbers;
    for (size_t i = 1; i < w.size(); ++i) {
      RecordWord word;
      if (!ParseRecordWord(w[i], &word)) return in.Fail("not a number: " + w[i]);
      // Only the bits are kept: an "h:" prefix has no effect on the width, which the statement's
      // name sets, and 1.0 is passed on as 0x3F800000.
      numbers.push_back(word.value);
    }
    if (w[0] == "version" && numbers.size() == 1 && numbers[0] >= 4) {
      snk.version = numbers[0];
    } else if (w[0] == "bigendian" && numbers.empty()) {
      snk.bigEndian = true;
    } else if (w[0] == "flags" && numbers.size() == 1) {
      snk.modifierFlags = numbers[0];
    } else if (w[0] == "id" && numbers.size() == 1 && numbers[0] <= 0xFFFF) {
      snk.id = static_cast<u16>(numbers[0]);
    } else if (w[0] == "bank" && numbers.size() == 1 && !soundGiven) {
      snk.banks.push_back(numbers[0]);
    } else if (w[0] == "sound" && numbers.size() == 2 && snk.banks.empty() && !soundGiven) {
      snk.sound = numbers[0];
      snk.soundKind = numbers[1];
      soundGiven = true;
    } else if (w[0] == "activation" && numbers.size() == 1) {
      snk.activation = numbers[0];
    } else if ((w[0] == "word" || w[0] == "half" || w[0] == "byte") && !numbers.empty()) {
      const u32 size = w[0] == "word" ? 4 : w[0] == "half" ? 2 : 1;
      for (u32 value : numbers) {
        // Any bit left above the field's width is an error: for "half 65536" the shift by 16
        // leaves 1. "half -1" fails too, being 0xFFFFFFFF by now. Size 4 is skipped because
        // shifting a 32-bit value by 32 is undefined.
        if (size < 4 && value >> (8 * size)) return in.Fail("too large for a " + w[0] + ": " + std::to_string(value));
        snk.player.push_back({value, size});
      }
    } else {
      return in.Fail("unknown or malformed statement for an SNK: " + w[0]);
    }
  }
  // Checked after the loop because the version statement may come after the banks.
  if (snk.version < 17 && snk.banks.size() > 1) return in.Fail("an SNK older than version 17 holds one bank");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".skm");
  packed.key = key;
  packed.data = WriteSnkFile(snk);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace

// ---- Sound sources.

bool CompileSoundSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        SoundHeaderRecords* headers, std::string* error) {
  const std::string kind = SourceFirstStatement(source);
  if (kind == "wave") return EncodeWaveSource(source, name, key, out, error, headers);
  if (kind == "descriptor") return CompileSoundDescriptorSource(source, name, key, out, error);
  if (kind == "bank") return CompileSoundBankSource(source, name, key, out, error);
  if (kind == "snk") return CompileSnkSource(source, name, key, out, error);
  if (kind == "snl") return CompileSnlSource(source, name, key, out, error);
  if (kind == "snldata") return CompileSnlDataSource(source, name, key, out, error);
  // No statement reader exists at this point, so the message has the source's name but no line
  // number.
  if (error) *error = name + ": a sound source starts with wave, descriptor, bank, snk, snl or snldata";
  return false;
}

}  // namespace pack
