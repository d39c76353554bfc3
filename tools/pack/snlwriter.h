// Sound linkers (SNL, engine type 41) and the automatic player block of sound-bank modifiers.
//
// An SNL file: the data-file header (type "SNL", version 1), the common modifier header
// (current form), then the key of its linker data. Linker data (".sld"): the data-file header
// (type ".sld", the data's version), then the version word, the entry count N, per entry its sound's
// kind and key, from version 5 its mix key, from version 1 its id, and its N transition indexes;
// the transition count and the transitions by version; from version 3 to 5 the table flag (and
// a table of m x N x 2 bytes when set).
#pragma once

#include <string>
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

// The sound source's "snl" kind, an SNL file. Statements, one a line ('#' starts a comment):
//   snl                            the first statement
//   data KEY                       the linker data's key
//   bigendian                      the file in big-endian order
//   flags WORD                     the modifier header's flags (0x200F when not given)
//   id N                           the modifier header's id (0 when not given)
//
// The sound source's "snldata" kind, linker data (".sld"). Statements:
//   snldata                        the first statement
//   version N                      the data's version (6 when not given; at most 6)
//   bigendian                      the data in big-endian order
//   entry ID KIND KEY [MIX]        the next entry: its id, its segment's sound data kind and
//                                  key, and its mix's key (versions 5 and 6)
//   link FROM TO T                 the entry of id FROM moves to the entry of id TO with
//                                  transition T (counted from 0); pairs not linked have none
//   table ROWS                     versions 3 to 5: a table of ROWS x N x 2 bytes
//   transition                     starts the next transition, whose fields the statements
//                                  after it set (0 when not given):
//     kind K                       its kind
//     keeppaused 0|1               whether the left segment is paused and kept for a return
//     sync MODE [DIVISOR [MARKER]] its synchronisation: 1 cue markers, 2 the wave's end
//     fadeout CURVE START DURATION the fade-out's curve key, start and duration (seconds)
//     fadein CURVE START DURATION  the fade-in's (its start is the pre-roll)
//     send CURVE START DURATION    the send levels'
//     return DURATION OLDFADE      the return and old fade durations of an interrupted move
//     spare SECONDS                its spare time
//     sound KIND KEY START         the transition sound and its start
// False with a message naming the line when the source has an error.
bool CompileSnlSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error);
bool CompileSnlDataSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                          std::string* error);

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
