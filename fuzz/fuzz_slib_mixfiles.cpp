// Feeds arbitrary bytes to the mix-definition and micro-configuration readers, each reading the
// input as its record after a data-file header; a set read from a mix is copied, blended with
// and compared to a fresh set of its type. With QEX_FUZZ_SEEDS=<folder> set, a few well-formed
// records go there first.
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

namespace {

NullPreloader g_MixLoading;

template <class Data>
unsigned ReadRecord(const uint8_t* data, size_t size, bool big) {
  MemoryStream stream(const_cast<uint8_t*>(data), static_cast<u32>(size));
  StreamReader reader(&stream, big);
  DataFileHeader header(true);
  Data record;
  record.key = 1;
  unsigned sum = record.Read(reader, header);
  return sum + record.flags;
}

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
      copy->Blend(0.25f, *set, 0.75f, *fresh);
      sum += copy->Equals(*set) + copy->SizeOf() + static_cast<unsigned>(copy->GetLevel());
    }
    delete fresh;
    delete copy;
  }
  return sum;
}

std::vector<uint8_t> MixSeed(bool big) {
  pack::OrderedBytes out;
  out.big = big;
  out.U16(2);
  out.U16(0x100B);
  for (u32 w : {0u, 0u, 1u, 2u, static_cast<u32>(-300), 0u}) out.U32(w);
  for (u32 w : {1u, 0u, 1u, 2u, 3u, static_cast<u32>(-600), 0u}) out.U32(w);
  for (u32 w : {3u, 0u, 2u, 59990u, 0u, static_cast<u32>(-200)}) out.U32(w);
  for (u32 i = 0; i < 4; ++i) {
    out.U32(10 * i);
    out.F32(100.0f * (i + 1));
    out.F32(1.0f);
  }
  for (u32 w : {59986u, 1u, 1u, 0x101u, 0u, 0u, 0u, 7u, 0u}) out.U32(w);
  out.Zeros(256);
  out.U32(0xFFFFFFFF);
  for (u32 w : {3u, 1u, 13u, 43690u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0xFFFFFFFFu}) out.U32(w);
  for (u32 w : {19u, 0u, 2u, 0u, 1u, 0u, 0u, 0u, 0u, 14u, 1u, 0x33u, 0xFFFFFFFFu}) out.U32(w);
  return out.data;
}

std::vector<uint8_t> MicroSeed() {
  pack::OrderedBytes out;
  for (u32 w : {0x10080002u, 0x10000u, 1u, 4u, static_cast<u32>(-100), 0u, 0u, 0u, 0u, 0x4u, 2u, 2u, 2u, 0u, 0u}) out.U32(w);
  for (f32 f : {-1.0f, 1.0f, -1.0f, 1.0f}) out.F32(f);
  for (u32 w : {1u, 0u, 0u, 0u, 0u, 0u, 0x10004u, 90u, 0x10005u}) out.U32(w);
  return out.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    loa::SetInterface(&g_MixLoading);
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS"))
      modfuzz::WriteSeeds(folder, {MixSeed(false), MixSeed(true), MicroSeed()});
    return true;
  }();
  (void)ready;
  unsigned sum = ReadRecord<SLib::MixData>(data, size, false) + ReadRecord<SLib::MixData>(data, size, true);
  sum += ReadRecord<SLib::MicroConfigData>(data, size, false) + ReadRecord<SLib::MicroConfigData>(data, size, true);
  sum += ExerciseSets(data, size);
  return sum == 0xFFFFFFFFu;
}
