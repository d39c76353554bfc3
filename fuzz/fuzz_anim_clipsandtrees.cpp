// Feeds arbitrary bytes to the clip resource reader and the action reader, as the file of one
// key, and to the stored animation tree reader: the first byte picks the format version (55 to
// 60) and, with its top bit, the byte order of the rest. A loaded tree is copied, and both are
// cleared again. With QEX_FUZZ_SEEDS=<folder> set, clip files of versions 30, 31 and 34, an
// action file and trees of every version in both byte orders go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/anim/control/actions.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/tree/animtree.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/packwriter.h"

namespace {

constexpr u32 kClipFuzzKey = 0x00700051;

FakeBigFiles g_ClipFiles;

std::vector<uint8_t> SeedClipFile(u32 version, bool big) {
  pack::AnimClipWriter writer(30.0f, 3, 1);
  writer.AddChannel(anim::kKindTranslation, 0, {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}});
  std::vector<u8> block = writer.Write();
  const f32 duration = 0.1f;
  std::memcpy(block.data() + 4, &duration, 4);
  pack::OrderedBytes out;
  out.big = big;
  if (version < 33) out.U32(1);
  out.U32(0);
  out.F32(1.0f / 30.0f);
  if (version < 33) {
    // One point track of two valued keys and an end key.
    out.U32(0);
    out.U16(3);
    out.data.push_back(2);
    out.data.push_back(0);
    out.U16(0);
    out.Zeros(version > 30 ? 4 : 1);
    out.data.push_back(0);
    out.Zeros(12);
    for (u32 k = 0; k < 3; ++k) {
      out.U16(0);
      out.U16(1);
      if (k < 2)
        for (u32 i = 0; i < 3; ++i) out.F32(static_cast<f32>(k + i));
    }
    out.Zeros(32);
  }
  out.U32(static_cast<u32>(block.size()));
  out.Raw(block.data(), block.size());
  out.U32(0);
  if (version > 31) out.F32(2.0f);
  return pack::WithDataFileHeader(ResourceTag("TRL_"), version, out.data, big);
}

// A mix root over a clip node and a parametric blend, one key and two variables.
std::vector<uint8_t> SeedTree(u32 version, bool big) {
  pack::OrderedBytes out;
  out.big = big;
  out.data.push_back(static_cast<u8>((version - 55) | (big ? 0x80 : 0)));
  const bool skip = version == 58 || version == 59;
  out.U32(1);
  out.U32(5);
  out.U32(1);
  out.U32(0);
  out.U32(2);
  out.F32(0.5f);
  out.F32(0.5f);
  out.U32(2);
  out.U32(7);
  out.data.push_back(1);
  out.U32(1);
  out.U32(0);
  out.U32(3);
  out.U32(2);
  out.U32(4);
  out.U32(2);
  out.U32(0);
  if (skip) out.data.push_back(0);
  out.U32(0);
  out.U32(0);
  out.U32(8);
  out.U32(3);
  out.U32(0);
  out.F32(1.0f);
  out.U32(1);
  out.U32(3);
  out.U32(0);
  if (version >= 57) {
    out.U32(1);
    out.U32(0x1234);
    out.U32(2);
  }
  out.U32(2);
  out.U32(3);
  out.U32(1);
  out.F32(0.25f);
  if (version < 56) out.Zeros(8);
  out.U32(4);
  out.U32(2);
  out.Zeros(12);
  return out.data;
}

// An action file of version 57 (no tag: action version 0): loop item 1, two items of one
// transition each.
std::vector<uint8_t> SeedActionFile(bool big) {
  pack::OrderedBytes out;
  out.big = big;
  out.data = {1, 2, 0, 0};
  for (u8 flags : {0x27, 0x01}) {
    out.U32(0);
    out.U16(1);
    out.U16(9);
    out.U16(0xFFFF);
    out.data.push_back(4);
    out.data.push_back(flags);
    out.Zeros(2);
    out.U16(0x55);
    out.data.push_back(3);
    out.data.push_back(6);
    out.data.push_back(50);
    out.data.push_back(0);
  }
  return pack::WithDataFileHeader(ResourceTag("ACT"), 57, out.data, big);
}

void WriteClipAndTreeSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (bool big : {false, true}) {
    for (u32 version : {30u, 31u, 34u}) seeds.push_back(SeedClipFile(version, big));
    seeds.push_back(SeedActionFile(big));
    for (u32 version = 55; version <= 60; ++version) seeds.push_back(SeedTree(version, big));
  }
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (big::SetInterface(&g_ClipFiles), loa::SetInterface(nullptr), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteClipAndTreeSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_ClipFiles.files[kClipFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kClipFuzzKey, 0, nullptr, &LoadTrlResource};
  // Without a loading service the release frees the resource at once.
  ResourceData::Release(static_cast<ResourceData*>(LoadTrlResource(&slot)));
  // The same bytes as an action file (its items and transitions).
  ReleaseAction(static_cast<Action*>(LoadAction(&slot)));
  if (size) {
    std::vector<uint8_t> body(data + 1, data + size);
    MemoryStream stream(body.data(), static_cast<u32>(body.size()));
    StreamReader reader(&stream, (data[0] & 0x80) != 0);
    AnimTree tree;
    tree.Load(reader, 55 + (data[0] & 0x7F) % 6);
    AnimTree copy;
    copy.CopyFrom(tree);
  }
  return 0;
}
