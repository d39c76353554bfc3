// Feeds arbitrary bytes to the mix-definition and micro-configuration readers, each reading the
// input as its record after a data-file header; a set read from a mix is copied, blended with
// and compared to a fresh set of its type. With QEX_FUZZ_SEEDS=<folder> set, a few well-formed
// records, written by the pack tool's mix writers, go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "fuzz/modifierfile_seeds.h"
#include "slib/data/effectparams.h"
#include "slib/data/mixdata.h"
#include "tools/pack/mixwriter.h"

namespace {

// Installed as the loading service by the one-time setup below; at namespace scope it outlives
// each input.
NullPreloader g_MixLoading;

// Data needs a key, flags and a Read taking the reader and header, so one body serves both record
// types. Each call builds its own stream and starts again at the input's first byte.
template <class Data>
unsigned ReadRecord(const uint8_t* data, size_t size, bool big) {
  MemoryStream stream(const_cast<uint8_t*>(data), static_cast<u32>(size));
  StreamReader reader(&stream, big);
  // The header is constructed, not read from the input, so byte 0 of the input is already the
  // record's first byte.
  DataFileHeader header(true);
  Data record;
  record.key = 1;
  unsigned sum = record.Read(reader, header);
  // The flags are added whatever Read returned, so a record that gives 0 still has them read.
  return sum + record.flags;
}

// Walks the effect slots whatever Read returned, so sets left by a read that stopped early are
// exercised too.
unsigned ExerciseSets(const uint8_t* data, size_t size) {
  MemoryStream stream(const_cast<uint8_t*>(data), static_cast<u32>(size));
  StreamReader reader(&stream, false);
  SLib::MixData mix;
  mix.key = 1;
  DataFileHeader header(true);
  unsigned sum = mix.Read(reader, header);
  for (SLib::EffectParams* set : mix.auxEffects) {
    if (!set) continue;
    SLib::EffectParams* fresh = SLib::CreateEffectParams(set->type);
    SLib::EffectParams* copy = SLib::CloneEffectParams(set);
    if (fresh && copy) {
      // The copy takes the result, with the mix's set and the fresh one as sources at weights
      // adding up to 1; Equals then compares the blended copy with the set as it was read.
      copy->Blend(0.25f, *set, 0.75f, *fresh);
      sum += copy->Equals(*set) + copy->SizeOf() + static_cast<unsigned>(copy->GetLevel());
    }
    // Both are owned here and either may be null, which delete accepts; the set itself stays with
    // the mix.
    delete fresh;
    delete copy;
  }
  return sum;
}

// The records as the pack tool writes them, without their data-file header.
std::vector<uint8_t> Payload(const std::vector<u8>& file) {
  // The readers above supply their own header, so a seed that kept its own would be parsed kSize
  // bytes off. The file must hold at least kSize bytes, or the range would start past its end.
  return std::vector<uint8_t>(file.begin() + DataFileHeader::kSize, file.end());
}

std::vector<uint8_t> MixSeed(bool big, u32 version) {
  pack::MixDefinitionDesc mix;
  mix.version = version;
  mix.bigEndian = big;
  pack::MixGroupDesc plain;
  plain.newerRecord = false;
  plain.groupId = 1;
  plain.level = -300;
  plain.auxSends[1] = pack::AuxSendRecord{0, 0x22, -600, 0};
  mix.groups.push_back(plain);
  pack::MixGroupDesc newer;
  newer.index = 1;
  newer.groupId = 2;
  for (u32 kind = 0; kind < 4; ++kind) {
    pack::GroupModifierDesc modifier;
    modifier.kind = kind;
    modifier.version = kind == 3 ? 0 : 1;
    // Kind 0 gets six values, kind 2 four, kinds 1 and 3 one each.
    modifier.values.assign(kind == 0 ? 6 : kind == 2 ? 4 : 1, pack::FloatWord(0.5f));
    newer.modifiers.push_back(modifier);
  }
  newer.auxSends[2] = pack::AuxSendRecord{};
  mix.groups.push_back(newer);
  pack::EffectParamsDesc eq;
  eq.type = 2;
  eq.level = -200;
  eq.controls.resize(1);
  mix.auxEffects[0] = eq;
  pack::EffectParamsDesc reverb;
  reverb.type = 1;
  reverb.reverbVersion = 1;
  mix.auxEffects[1] = reverb;
  pack::EffectParamsDesc compressor;
  compressor.type = 13;
  mix.auxEffects[2] = compressor;
  mix.fadeIn = pack::MixFade{0, 0.5f};
  mix.distances = std::array<f32, 2>{2.0f, 20.0f};
  mix.excludedKeys = {0x33};
  mix.mixFiles = {{0x34, -100}};
  mix.ducking = pack::DuckingRecord{};
  mix.autoExclusiveDucking = 1;
  return Payload(pack::WriteMixDefinition(mix));
}

std::vector<uint8_t> MicroSeed(bool big, u32 version) {
  pack::MicroConfigurationDesc config;
  config.version = version;
  config.bigEndian = big;
  pack::MicroDesc micro;
  micro.index = 1;
  micro.targetMicro = 4;
  micro.level = -100;
  micro.flags = 0x4;
  pack::MicroInsertDesc directivity;
  directivity.kind = 1;
  micro.inserts = {directivity, pack::MicroInsertDesc{}};
  config.micros.push_back(micro);
  config.priority = 90;
  return Payload(pack::WriteMicroConfiguration(config));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs once, before the first record is read.
  static const bool ready = [] {
    loa::SetInterface(&g_MixLoading);
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS"))
      modfuzz::WriteSeeds(folder, {MixSeed(false, 0x100B), MixSeed(true, 0x100B), MixSeed(false, 0x1000),
                                   MicroSeed(false, 0x1008), MicroSeed(true, 0x1007), MicroSeed(false, 0x1004)});
    return true;
  }();
  (void)ready;
  // Nothing in the input selects a type or byte order, so the same bytes go through all four
  // combinations.
  unsigned sum = ReadRecord<SLib::MixData>(data, size, false) + ReadRecord<SLib::MixData>(data, size, true);
  sum += ReadRecord<SLib::MicroConfigData>(data, size, false) + ReadRecord<SLib::MicroConfigData>(data, size, true);
  sum += ExerciseSets(data, size);
  // Comparing the sum makes the results count towards the return value, which keeps the compiler
  // from dropping the work.
  return sum == 0xFFFFFFFFu;
}
