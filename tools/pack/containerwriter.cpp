#include "tools/pack/containerwriter.h"

#include "engine/base/stream/datafile.h"
#include "tools/pack/packwriter.h"

namespace pack {

namespace {

constexpr u32 kVariableNameBytes = 64;

}  // namespace

std::vector<u8> WriteContainerList(const ContainerListDesc& list) {
  OrderedBytes out;
  out.big = list.bigEndian;
  out.U32(list.version);
  out.U32(list.childCount);
  if (list.version >= 1) out.U16(list.flags);
  if (list.version >= 2) {
    out.U32(list.playMode);
    if (list.playMode == 1) {
      for (u32 i = 0; i < list.childCount; ++i) out.U16(i < list.weights.size() ? list.weights[i] : 0);
      if (list.version >= 3) out.Raw(&list.repeatRule, 1);
    } else if (list.playMode == 2) {
      out.U16(list.variableId);
      if (list.version >= 6) out.U32(list.follow);
      for (u32 i = 0; i < list.childCount; ++i) {
        const u8 value = i < list.switchValues.size() ? list.switchValues[i] : 255;
        out.Raw(&value, 1);
      }
    }
  }
  std::vector<u8> file = WithDataFileHeader(ResourceTag("SND_"), 0, out.data, list.bigEndian);
  if (!list.references.empty()) AppendReferenceTable(file, list.references);
  return file;
}

std::vector<u8> WriteSoundVariablesFile(const SoundVariablesFileDesc& file) {
  OrderedBytes out;
  out.big = file.bigEndian;
  out.U32(file.version);
  out.U16(static_cast<u32>(file.variables.size()));
  for (const SoundVariableDesc& v : file.variables) {
    out.U32(v.version);
    out.U16(v.id);
    out.U32(v.scope);
    const u8 count = static_cast<u8>(v.values.size());
    out.Raw(&count, 1);
    out.Zeros(kVariableNameBytes + 4);
    for (u8 value : v.values) {
      out.Raw(&value, 1);
      out.Zeros(kVariableNameBytes);
    }
    if (v.version == 2) out.U32(0);
  }
  out.Zeros(4);
  return WithDataFileHeader(ResourceTag("SND_"), 0, out.data, file.bigEndian);
}

}  // namespace pack
