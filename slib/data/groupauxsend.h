// An aux send: how much of a sound (or of a mixer group) goes to one of the four aux buses, as a
// fixed level or by curve. Sound descriptors hold one per aux slot; mix definitions hold them per
// group.
#pragma once

#include "keel/core/types.h"

class StreamReader;

namespace SLib {

class GroupAuxSend {
 public:
  // Flags.
  static constexpr u32 kOverridesSound = 0x1;  // the group's send replaces the sound's
  static constexpr u32 kSendFlag = 0x2;        // copied into the sound object's send flag
  static constexpr u32 kUseCurve = 0x4;        // the level comes from the curve

  GroupAuxSend() = default;
  GroupAuxSend(const GroupAuxSend&) = delete;
  GroupAuxSend& operator=(const GroupAuxSend&) = delete;
  ~GroupAuxSend();

  // The stored record (its own version word first); version 0's flags are rewritten and its
  // and version 1's padding words skipped. 0 when the record is cut short, else 1.
  u32 Read(StreamReader& reader);
  // Takes the other's flags and level, and its curve with one more use.
  void CopyFrom(const GroupAuxSend& other);

  u32 flags = 0;
  s32 level = 0;   // millibels
  u32 curve = 0;   // the level curve's reference, filled by the loading service
};

}  // namespace SLib
