// Sound linkers (SNL, engine type 41) and the automatic player block of sound-bank modifiers.
//
// An SNL file: the data-file header (type "SNL", version 1), the common modifier header
// (current form), then the key of its linker data. Linker data: the data-file header (type
// "SNL", the data's version), then the version word, the entry count N, per entry its sound's
// kind and key, from version 5 its mix key, from version 1 its id, and its N transition indexes;
// the transition count and the transitions by version; from version 3 to 5 the table flag (and
// a table of m x N x 2 bytes when set).
#pragma once

#include <vector>

#include "keel/core/types.h"
#include "tools/pack/soundwriter.h"

namespace pack {

constexpr u32 kSnlType = 41;

struct SnlTransitionDesc {
  u16 kind = 0;
  u16 keepPaused = 0;
  u16 syncMode = 0;
  u16 markerDivisor = 0;
  u32 markerId = 0;
  u32 fadeOutCurve = 0;
  f32 fadeOutDuration = 0.0f;
  f32 fadeOutStart = 0.0f;
  f32 spareTime = 0.0f;
  f32 returnDuration = 0.0f;
  f32 oldFadeDuration = 0.0f;
  u32 fadeInCurve = 0;
  f32 fadeInDuration = 0.0f;
  f32 fadeInStart = 0.0f;
  u32 sendCurve = 0;
  f32 sendDuration = 0.0f;
  f32 sendStart = 0.0f;
  u32 transitionSoundKind = 3;
  u32 transitionSound = 0;
  f32 transitionSoundStart = 0.0f;
};

struct SnlEntryDesc {
  u32 soundKind = 3;
  u32 sound = 0;
  u32 mix = 0;  // version 5 on
  u32 id = 0;   // version 1 on
  std::vector<u32> transitionIndex;  // one per entry (missing ones are written as -1)
};

struct SnlDataDesc {
  u32 version = 6;
  bool bigEndian = false;
  std::vector<SnlEntryDesc> entries;
  std::vector<SnlTransitionDesc> transitions;
  u32 tableRows = 0;  // versions 3 to 5: m rows of N x 2 bytes (0: no table)
  // Counts written in place of the real ones (damaged files for the loader's tests).
  s64 entryCountOverride = -1;
};

std::vector<u8> WriteSnlData(const SnlDataDesc& data);

struct SnlFileDesc {
  bool bigEndian = false;
  u32 modifierFlags = 0x200F;
  u16 id = 0;
  u32 dataKey = 0;
};

std::vector<u8> WriteSnlFile(const SnlFileDesc& snl);

// The automatic player block of an SNK file after its play activation word, as the file of
// version V stores it (no script triggers: the events' presence bytes are 0; kind 1 anchors in
// the form of V).
struct SnkPlayerBlockDesc {
  u32 playActivation = 0;
  u32 playZoneOrGroup = 0;
  u8 playAnchorMode = 1;
  u32 playAnchor = 100;
  f32 playDelay = 0.0f;
  u16 maxPlayCount = 1;
  u16 maxStopCount = 1;
  u32 stopActivation = 0x100;
  u32 stopZoneOrGroup = 0;
  u8 stopAnchorMode = 1;
  u32 stopAnchor = 100;
  f32 stopDelay = 0.0f;
  u16 localizerMode = 0;
  u16 localizerFlags = 0;
  u32 localizerTarget = 0xFFFFFFFFu;
  u32 localizerBone = 0xFFFFFFFFu;
  u32 maxInstance = 1;
  // Modes 3, 4, 5 and 7: {object key, value}; mode 6: one channel per element, its index and
  // its {object key, level} pairs.
  std::vector<std::array<u32, 2>> localizers;
  struct Channel {
    u32 index = 0;
    std::vector<std::array<u32, 2>> pairs;
  };
  std::vector<Channel> channels;
};

// The words of the block after the activation word, for SnkFileDesc::player.
std::vector<SnkPlayerWord> WriteSnkPlayerBlock(const SnkPlayerBlockDesc& player, u32 version);

}  // namespace pack
