// Mix definitions and micro configurations as the sound engine reads them (sound data kinds 5
// and 6), with the records they embed: effect parameter sets as chunk streams, the newer group
// record with its modifiers, group aux sends, the ducking record and micro inserts. Each record
// is written in the version it names, in either byte order, behind the 32-byte data-file header.
//
// The pack tool's mix step: a text description (".wtx") whose first statement is
// "mixdefinition" or "microconfiguration" becomes that record. Statements, one a line ('#'
// starts a comment; numbers in C notation, a number with '.' a real):
//   mixdefinition                      the first statement
//   version N                          the record version (0x100B when not given)
//   bigendian                          the record in big-endian order
//   groups N                           the stored group count (one past the highest index when not given)
//   group INDEX ID OUTPUT LEVEL [STATE] a group as the newer group record (tag 8, version 1)
//   modifier KIND VERSION VALUE...     a modifier of the last group (kind 3, version 0: the
//                                      compressor's level, then its six fields)
//   auxsend SLOT VERSION FLAGS LEVEL CURVEKEY   an aux send of the last group
//   effect BUS TYPE LEVEL FIELD...     the effect parameter set of an aux bus (tag 3): its level,
//                                      then its fields in stored order (EffectStoredLayout)
//   control VERSION FLAGS RAMPTIME RAMPTARGET DIVISOR KEY CURVEKEY   a control of the last effect
//   fadein KEY [TIME], fadeout KEY [TIME], transition KEY, priority N, time SECONDS, flags N,
//   distances NEAR FAR, exclude KEY..., mixfile KEY LEVEL, overriding N, autoducking N
//   ducking ENDRULE SILENT INPUT SMOOTHING RAMPTIME RAMPTARGET CURVEKEY
//
//   microconfiguration                 the first statement
//   version N                          the record version (0x1008 when not given)
//   bigendian
//   micros N                           the stored micro count (one past the highest index when not given)
//   micro INDEX TARGET LEVEL [FLAGS [OUTPUT]]
//   pancos INSIDE0 OUTSIDE0 INSIDE1 OUTSIDE1     the last micro's pan cosines
//   directivity KEY KEY KEY KEY        a directivity insert of the last micro (curve keys)
//   panremap MODE XMIN XMAX YMIN YMAX  a pan remap insert of the last micro
//   fadein KEY, fadeout KEY, priority N, flags N
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/soundwriter.h"

namespace pack {

// ---- Effect parameter sets.

struct EffectControlRecord {
  u32 version = 2;  // 0 to 2
  u32 flags = 0;
  f32 rampTime = 0.0f;
  f32 rampTarget = 0.0f;
  f32 inputDivisor = 1.0f;
  u32 controlKey = 0;
  u32 curveKey = 0;
};

// One set: its effect type, its level (the block's leading word) and the block's other fields
// in stored order, reals by their bits; missing fields are stored as 0.
struct EffectParamsDesc {
  s32 type = 3;
  s32 level = 0;
  // The reverb's block chunk version: 0 (the level in a level chunk of its own), 1 (the level
  // after the fields), 2 (the I3DL2 form, 59 bytes, and the level in a chunk of its own) or 3
  // (the level first).
  u32 reverbVersion = 3;
  std::vector<RecordWord> fields;
  std::vector<EffectControlRecord> controls;
};

// The stored fields after the level of a type, one letter each ('u' u32, 'i' i32, 'f' f32,
// 'b' byte): echo "ff" (delay, feedback); reverb "u" + 12 x "b" + 8 x "f" (in the I3DL2 form
// "iifffififfff" + 7 x "b" + "f": Room, RoomHF, RoomRolloffFactor, DecayTime, DecayHFRatio,
// Reflections, ReflectionsDelay, Reverb, ReverbDelay, Diffusion, Density, HFReference, then
// seven bytes and the room size); EQ "iff" per band (gain, centre, bandwidth); flanger "uiffff";
// distortion and compressor "ffffff"; type 3 none. Null for a type without a set.
const char* EffectStoredLayout(s32 type, u32 reverbVersion = 3);

// Appends the set's chunk stream: the chunk holding its block (with its level), the control
// list when it has controls, and the end tag. Type 3 stores nothing at all.
void WriteEffectParams(const EffectParamsDesc& set, OrderedBytes& out);

// ---- Mix definitions.

struct GroupModifierDesc {
  u32 kind = 1;
  u32 version = 1;
  // Kind 0: strength, minimum and maximum, X then Y each (six reals); kind 1: the cut-off in Hz;
  // kind 2: the near, far-range, cut-off-range and roll-off scales (four reals). Kinds 0 and 2
  // store them for versions other than 0, kind 1 always.
  std::vector<RecordWord> values;
  EffectParamsDesc effect;  // kind 3, version 0: the compressor set (stored as type 13 whatever its type)
};

struct MixGroupDesc {
  u32 index = 0;
  // The newer group record (tag 8, recordVersion; 0 stores no state word), or the plain entry
  // (tag 0: id, output and level; its aux sends follow as tag-1 entries).
  bool newerRecord = true;
  u32 recordVersion = 1;
  u32 groupId = 0;
  u32 outputId = 0;
  s32 level = 0;
  std::vector<GroupModifierDesc> modifiers;  // the newer record only
  std::array<std::optional<AuxSendRecord>, 4> auxSends;
  u32 state = 0;
};

struct DuckingRecord {
  u32 version = 0;
  u32 endRule = 2;
  u32 silentFlag = 0;
  u32 inputSelector = 1;
  f32 inputSmoothing = 1.0f;
  f32 rampTime = 0.0f;
  f32 rampTarget = 0.0f;
  u32 curveKey = 0;
};

struct MixFade {
  u32 curveKey = 0;
  f32 time = 0.0f;  // stored from version 0x1002 on
};

struct MixFileLevel {
  u32 key = 0;
  s32 level = 0;
};

struct MixDefinitionDesc {
  u32 version = 0x100B;
  bool bigEndian = false;
  u32 groupCount = 0;  // the stored u16 count; 0: one past the highest group index
  std::vector<MixGroupDesc> groups;
  std::array<std::optional<EffectParamsDesc>, 4> auxEffects;  // by aux bus (tag 3)
  std::optional<MixFade> fadeIn;                              // tag 4
  std::optional<MixFade> fadeOut;                             // tag 5
  std::optional<u32> priority;                                // tag 6
  std::optional<u32> transitionCurve;                         // tag 7
  std::optional<f32> time;                                    // tag 9
  std::optional<u16> flags;                                   // tag 12
  std::optional<std::array<f32, 2>> distances;                // tag 13: near, far
  std::vector<u32> excludedKeys;                              // tag 14
  std::vector<MixFileLevel> mixFiles;                         // tag 17
  std::optional<u32> overriding;                              // tag 18
  std::optional<DuckingRecord> ducking;                       // tag 19
  std::optional<u32> autoExclusiveDucking;                    // tag 20
};

// The tags in the order above: groups (tag 8, or tag 0 and its tag-1 aux sends: versions up to
// 0x1000 store a send as its flags and level only), the rest, the end tag 0xFFFFFFFF.
std::vector<u8> WriteMixDefinition(const MixDefinitionDesc& mix);

// ---- Micro configurations.

struct MicroInsertDesc {
  u32 kind = 2;
  u32 version = 0;         // stored from configuration version 0x1007 on
  u32 curveKeys[4] = {};   // kind 1: level and cut-off by angle, level and cut-off by distance
  u32 mode = 0;            // kind 2: 0 rescale, 1 clamp
  f32 xMin = -1.0f, xMax = 1.0f, yMin = -1.0f, yMax = 1.0f;
};

struct MicroDesc {
  u32 index = 0;
  u32 targetMicro = 0;
  s32 level = 0;
  f32 panCosInside[2] = {0.04362f, 0.04362f};   // stored from 0x1003 on
  f32 panCosOutside[2] = {0.9962f, 0.9962f};
  u32 flags = 0;            // from 0x1006 on
  s32 physicalOutput = 0;   // from 0x1008 on
  // From 0x1007 on a counted list; 0x1004 to 0x1006 store one insert type (the first insert's
  // kind, 0 without one) and a record only for kind 1; older versions none.
  std::vector<MicroInsertDesc> inserts;
};

struct MicroConfigurationDesc {
  u32 version = 0x1008;
  bool bigEndian = false;
  u32 microCount = 0;  // 0: one past the highest micro index
  std::vector<MicroDesc> micros;
  std::optional<u32> fadeInCurve;   // tag 0x10002
  std::optional<u32> fadeOutCurve;  // tag 0x10003
  std::optional<u32> priority;      // tag 0x10004
  std::optional<u16> flags;         // tag 0x10008
};

// The head word (version above, count below), the micros (tag 0x10000), the rest, the end tag
// 0x10005.
std::vector<u8> WriteMicroConfiguration(const MicroConfigurationDesc& config);

// ---- The text descriptions.

bool IsMixSource(const std::string& source);
// Compiles a mix definition or micro configuration description into its record under key
// (named as the source with ".snd"). False with a message naming the line on an error.
bool CompileMixSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error);

}  // namespace pack
