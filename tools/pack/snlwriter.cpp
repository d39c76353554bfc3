#include "tools/pack/snlwriter.h"

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "engine/world/worldformat.h"
#include "tools/pack/packwriter.h"

namespace pack {

std::vector<u8> WriteSnlData(const SnlDataDesc& data) {
  OrderedBytes out;
  out.big = data.bigEndian;
  const u32 n = static_cast<u32>(data.entries.size());
  out.U32(data.version);
  out.U32(data.entryCountOverride >= 0 ? static_cast<u32>(data.entryCountOverride) : n);
  for (const SnlEntryDesc& entry : data.entries) {
    out.U32(entry.soundKind);
    out.U32(entry.sound);
    if (data.version >= 5) out.U32(entry.mix);
    if (data.version >= 1) out.U32(entry.id);
    for (u32 j = 0; j < n; ++j) out.U32(j < entry.transitionIndex.size() ? entry.transitionIndex[j] : 0xFFFFFFFFu);
  }
  out.U32(static_cast<u32>(data.transitions.size()));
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
      out.Zeros(static_cast<size_t>(data.tableRows) * n * 2);
    }
  }
  return WithDataFileHeader(ResourceTag("SNL"), data.version, out.data, data.bigEndian);
}

std::vector<u8> WriteSnlFile(const SnlFileDesc& snl) {
  OrderedBytes out;
  out.big = snl.bigEndian;
  out.U32(worldfile::kModifierHeaderMagic);
  out.U16(4);
  out.U32(snl.modifierFlags);
  out.U16(kSnlType);
  out.U16(snl.id);
  out.U32(0);
  out.U32(snl.dataKey);
  return WithDataFileHeader(ResourceTag("SNL"), 1, out.data, snl.bigEndian);
}

namespace {

void PlayerWord(std::vector<SnkPlayerWord>& out, u32 value, u32 size = 4) { out.push_back({value, size}); }
void PlayerFloat(std::vector<SnkPlayerWord>& out, f32 value) {
  u32 bits = 0;
  std::memcpy(&bits, &value, 4);
  PlayerWord(out, bits);
}

// A condition's own fields: the zone and anchor (kind 1) or the group (kind 7).
void PlayerCondition(std::vector<SnkPlayerWord>& out, u32 kind, u32 zoneOrGroup, u8 anchorMode, u32 anchor,
                     u32 version) {
  if (kind == 1) {
    PlayerWord(out, zoneOrGroup);
    if (version >= 15) PlayerWord(out, anchorMode, 1);
    PlayerWord(out, anchor);
  } else if (kind == 7) {
    PlayerWord(out, zoneOrGroup);
  }
}

}  // namespace

std::vector<SnkPlayerWord> WriteSnkPlayerBlock(const SnkPlayerBlockDesc& p, u32 version) {
  std::vector<SnkPlayerWord> out;
  PlayerCondition(out, p.playActivation & 0xFF, p.playZoneOrGroup, p.playAnchorMode, p.playAnchor, version);
  if (version >= 8) PlayerWord(out, 0, 1);
  PlayerFloat(out, p.playDelay);
  PlayerWord(out, p.maxPlayCount, 2);
  PlayerWord(out, p.maxStopCount, 2);
  PlayerWord(out, p.stopActivation);
  PlayerCondition(out, p.stopActivation & 0xFF, p.stopZoneOrGroup, p.stopAnchorMode, p.stopAnchor, version);
  if (version >= 8) PlayerWord(out, 0, 1);
  PlayerFloat(out, p.stopDelay);
  if (version >= 12) {
    PlayerWord(out, p.localizerMode, 2);
    PlayerWord(out, p.localizerFlags, 2);
  } else {
    PlayerWord(out, p.localizerMode);
  }
  PlayerWord(out, p.localizerTarget);
  PlayerWord(out, p.localizerBone);
  if (version >= 5) PlayerWord(out, p.maxInstance);
  if (version >= 6) {
    const u32 mode = p.localizerMode;
    if (mode == 6) {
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
