// The area data of a sound area: per channel (0 and 1) a list of binds and a list of area ids,
// the area map (a geometric visual whose triangles carry one area id per channel in their tags)
// and the placement that takes the data's space to the world. Read from the sound-area file by
// ReadSnfData, resolved after the load, copied for duplicates, destroyed with the last use of
// its modifier. Loading thread while read, main thread afterwards.
#pragma once

#include "engine/base/math/transform.h"
#include "keel/core/types.h"

class DataFileHeader;
class RX3_Visual;
class SnfBind;
class StreamReader;

struct SnfBindEntry {
  u32 id;
  u32 link;
  SnfBind* bind;  // may be null
};

struct SnfChannelList {
  u32 areaCount = 0;
  u32* areas = nullptr;
  u32 bindCount = 0;
  SnfBindEntry* binds = nullptr;
};

class SnfData {
 public:
  static constexpr u32 kChannels = 2;
  static constexpr u32 kRunTimeId = 0x80000000u;  // ids made at run time
  static constexpr u32 kBothChannels = 3;         // ShareBind's channel that shares nothing
  static constexpr u16 kMapShared = 0x10;         // the area map's flag once a copy shares it

  SnfData();
  ~SnfData();
  SnfData(const SnfData&) = delete;
  SnfData& operator=(const SnfData&) = delete;

  // The element of the channel's area-id list equal to id and its index; null and the count
  // when absent.
  u32* FindArea(u32 id, u32 channel, u32* index = nullptr);
  SnfBindEntry* FindBind(u32 id, u32 channel);
  // (The largest id of both lists with bit 31 cleared, plus 1) with bit 31 set.
  u32 NewBindId() const;
  // A new zeroed entry at the end of the channel's bind list with a new id; null when memory
  // runs out.
  SnfBindEntry* AppendBind(u32 channel);
  // Unless channel is 3, appends an entry to the other channel holding the entry's bind with
  // one more use. False when memory runs out.
  bool ShareBind(const SnfBindEntry& entry, u32 channel);
  // Every channel-1 bind with the transition flag goes to the channel-0 entries of its link.
  void LinkTransitionBinds();
  // After the load: the area map's post-load step, then the transition links, or, with the
  // shared flag, channel 1 rebuilt from channel 0's binds.
  void Resolve();
  // A copy for a duplicate: binds cloned, the area map shared; null when memory runs out.
  SnfData* Copy() const;
  // Frees the lists, releases the binds and the area map.
  void Clear();
  // Clear, then frees the data itself.
  void Destroy();

  RX3_Visual* AreaMap() const;
  // The area map's slot, the destination of its request.
  u32* AreaMapSlot() { return &m_areaMap; }

  SnfChannelList channels[kChannels];
  u32 shared = 0;
  u32 mirror = 1;
  ObjectTransform placement;

 private:
  u32 m_areaMap = 0;  // 32-bit reference of the visual
};

// The SnfData block of a sound-area file: data version, flags, channel lists with their bind
// and area entries, the area map's key (requested with the visual loader) and the placement,
// made orthonormal. False on a short read or a bind description that fails.
bool ReadSnfData(StreamReader& reader, DataFileHeader* header, SnfData& data);
// One bind entry and one area entry, as the entry's major version stores them.
bool ReadSnfBindEntry(StreamReader& reader, DataFileHeader* header, SnfBindEntry& entry);
bool ReadSnfAreaEntry(StreamReader& reader, u32& id);
