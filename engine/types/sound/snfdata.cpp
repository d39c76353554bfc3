/*
 * Fills a sound area's channel lists from a stream, settles them after the load, duplicates them
 * and takes them down. ReadSnfData reads the lists and requests the area map; Resolve then
 * prepares that map and decides which binds the two channels have in common. Binds are counted: an
 * entry with a bind holds one use of it, got by building, cloning or AddUse, and gives it back
 * through Release. List counts rise only once the entries they cover are initialised, so Clear can
 * take down a half-finished read or copy. A pointer to a bind entry is good only until its
 * channel's list grows.
 */
#include "engine/types/sound/snfdata.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/sound/snfbind.h"
#include "keel/memory/ref32.h"

namespace {

// The smallest stored bind or area entry: id, 4 + 64 skipped bytes, the version word.
constexpr u32 kSnfMinEntryBytes = 76;

// n u32 words that are not used.
bool SnfSkipWords(StreamReader& reader) {
  u32 n = 0;
  // Bounding n by the bytes left also keeps n * 4 from wrapping: n = 0x40000001 would become a
  // skip of 4 bytes and pass.
  if (reader.ReadU32(&n) != 4 || n > reader.BytesLeft() / 4) return false;
  return reader.Skip(n * 4) == n * 4;
}

bool SnfReadDescribedBind(StreamReader& reader, DataFileHeader* header, SnfBindEntry& entry) {
  // The description is a temporary that collects the stored fields; the entry keeps only what
  // BuildBind makes of it. A failed read leaves entry.bind as it was.
  SnfBind description(SnfBind::kDescription);
  if (!description.ReadBindDescription(reader, header)) return false;
  entry.bind = BuildBind(description);
  return true;
}

// Grows a channel's entry list by one zeroed entry.
SnfBindEntry* SnfGrowBinds(SnfChannelList& list) {
  // The old list stays untouched until the new block exists, so running out of memory loses
  // nothing. The plain memcpy moves the bind pointers with their uses, hence no AddUse here and no
  // Release before the old array goes. Pointers into the old array are dead afterwards.
  auto* grown = new (std::nothrow) SnfBindEntry[list.bindCount + 1];
  if (!grown) return nullptr;
  if (list.bindCount) std::memcpy(grown, list.binds, list.bindCount * sizeof(SnfBindEntry));
  grown[list.bindCount] = {0, 0, nullptr};
  delete[] list.binds;
  list.binds = grown;
  return &list.binds[list.bindCount++];
}

bool SnfCopyAreas(SnfChannelList& to, const SnfChannelList& from) {
  // The target list must be empty, since its pointer is overwritten without being freed.
  if (!from.areaCount) return true;
  to.areas = new (std::nothrow) u32[from.areaCount];
  if (!to.areas) return false;
  std::memcpy(to.areas, from.areas, from.areaCount * sizeof(u32));
  to.areaCount = from.areaCount;
  return true;
}

// The entries of a channel with their binds cloned.
bool SnfCloneEntries(SnfChannelList& to, const SnfChannelList& from) {
  if (!from.bindCount) return true;
  to.binds = new (std::nothrow) SnfBindEntry[from.bindCount];
  if (!to.binds) return false;
  for (u32 i = 0; i < from.bindCount; ++i) {
    // The entry is given a null bind and counted before its clone is made. If CopyFrom fails at
    // entry 2, bindCount is 3 and Clear visits entries 0 to 2, all initialised.
    to.binds[i] = {from.binds[i].id, from.binds[i].link, nullptr};
    ++to.bindCount;
    if (const SnfBind* source = from.binds[i].bind) {
      // A kind for which no shape comes back leaves a null bind and the cloning goes on; only a
      // failing CopyFrom ends it.
      to.binds[i].bind = CreateSoundAreaShape(source->kind);
      if (to.binds[i].bind && !to.binds[i].bind->CopyFrom(*source)) return false;
    }
  }
  return true;
}

}  // namespace

SnfData::SnfData() {
  placement.world.SetIdentity();
  placement.rotation.SetIdentity();
  placement.position = {0.0f, 0.0f, 0.0f};
  placement.flags = 0;
}

SnfData::~SnfData() { Clear(); }

RX3_Visual* SnfData::AreaMap() const { return static_cast<RX3_Visual*>(Keel::FromRef32(m_areaMap)); }

u32* SnfData::FindArea(u32 id, u32 channel, u32* index) {
  // Only bit 0 of the channel counts in these lookups, so 3 reads channel 1.
  const SnfChannelList& list = channels[channel & 1];
  for (u32 i = 0; i < list.areaCount; ++i) {
    if (list.areas[i] != id) continue;
    if (index) *index = i;
    return &list.areas[i];
  }
  if (index) *index = list.areaCount;
  return nullptr;
}

SnfBindEntry* SnfData::FindBind(u32 id, u32 channel) {
  SnfChannelList& list = channels[channel & 1];
  for (u32 i = 0; i < list.bindCount; ++i)
    if (list.binds[i].id == id) return &list.binds[i];
  return nullptr;
}

u32 SnfData::NewBindId() const {
  // Both channels are searched, so the new id is unused in either. Ids 5 and 0x80000007 give a
  // largest of 7 and the result 0x80000008; with no entries the result is 0x80000001.
  u32 largest = 0;
  for (const SnfChannelList& list : channels)
    for (u32 i = 0; i < list.bindCount; ++i)
      if ((list.binds[i].id & ~kRunTimeId) > largest) largest = list.binds[i].id & ~kRunTimeId;
  return (largest + 1) | kRunTimeId;
}

SnfBindEntry* SnfData::AppendBind(u32 channel) {
  const u32 id = NewBindId();
  SnfBindEntry* entry = SnfGrowBinds(channels[channel & 1]);
  if (entry) entry->id = id;
  return entry;
}

bool SnfData::ShareBind(const SnfBindEntry& source, u32 channel) {
  if (channel == kBothChannels) return true;
  SnfBind* bind = source.bind;  // read before the list may move
  // The other channel's entry gets a new id and a link of 0; only the bind is common to the two.
  // The use added below is the one this entry gives back in Clear.
  SnfBindEntry* entry = AppendBind(1 - (channel & 1));
  if (!entry) return false;
  entry->bind = bind ? bind->AddUse() : nullptr;
  return true;
}

void SnfData::LinkTransitionBinds() {
  const SnfChannelList& second = channels[1];
  SnfChannelList& first = channels[0];
  for (u32 i = 0; i < second.bindCount; ++i) {
    SnfBind* bind = second.binds[i].bind;
    if (!bind || !(bind->flags & SnfBind::kFlagShared)) continue;
    for (u32 j = 0; j < first.bindCount; ++j) {
      // The first channel-0 entry with the same link takes the bind, then the search for this
      // channel-1 entry ends.
      if (first.binds[j].link != second.binds[i].link) continue;
      // An entry that already holds this bind is left alone, so linking a second time adds no
      // further use. Otherwise the old bind is released before its pointer is overwritten.
      if (first.binds[j].bind != bind) {
        if (first.binds[j].bind) first.binds[j].bind->Release();
        first.binds[j].bind = bind->AddUse();
      }
      break;
    }
  }
}

void SnfData::Resolve() {
  if (RX3_Visual* map = AreaMap()) map->Prepare();
  if (!shared) {
    LinkTransitionBinds();
    return;
  }
  // Channel 1 is emptied first, so resolving again rebuilds it and does not append a second set.
  // ShareBind with channel 0 grows channel 1 only, which keeps the channel-0 entries in place
  // while the loop below walks them. Running out of memory ends the loop with the entries shared
  // so far.
  SnfChannelList& second = channels[1];
  for (u32 i = 0; i < second.bindCount; ++i)
    if (second.binds[i].bind) second.binds[i].bind->Release();
  delete[] second.binds;
  second.binds = nullptr;
  second.bindCount = 0;
  for (u32 i = 0; i < channels[0].bindCount; ++i)
    if (!ShareBind(channels[0].binds[i], 0)) return;
}

SnfData* SnfData::Copy() const {
  auto* copy = new (std::nothrow) SnfData;
  if (!copy) return nullptr;
  if (RX3_Visual* map = AreaMap()) {
    // The map is not cloned: both data blocks refer to the same visual, which is flagged as shared
    // and gets one more reference, to be released by the copy's own Clear.
    map->SetVisualFlags(map->GetVisualFlags() | kMapShared);
    if (loa::Interface* loading = loa::GetInterface()) loading->AddRef(map);
    copy->m_areaMap = m_areaMap;
  }
  copy->mirror = mirror;
  copy->placement = placement;
  bool ok = SnfCloneEntries(copy->channels[0], channels[0]);
  // With mirror set, channel 1 of the copy is made from the clones in channel 0, so an aperture or
  // shape change reaches both channels through one bind object. Without it, channel 1 gets clones
  // of its own.
  if (ok && mirror) {
    for (u32 i = 0; ok && i < copy->channels[0].bindCount; ++i) ok = copy->ShareBind(copy->channels[0].binds[i], 0);
  } else if (ok) {
    ok = SnfCloneEntries(copy->channels[1], channels[1]);
  }
  ok = ok && SnfCopyAreas(copy->channels[0], channels[0]) && SnfCopyAreas(copy->channels[1], channels[1]);
  if (!ok) {
    // The destructor runs Clear, which releases the clones made so far and the map reference taken
    // above.
    delete copy;
    return nullptr;
  }
  return copy;
}

void SnfData::Clear() {
  // Pointers and counts are reset as they are freed, because Destroy runs Clear and its delete
  // runs it once more through the destructor.
  for (SnfChannelList& list : channels) {
    delete[] list.areas;
    list.areas = nullptr;
    list.areaCount = 0;
    for (u32 i = 0; i < list.bindCount; ++i)
      if (list.binds[i].bind) list.binds[i].bind->Release();
    delete[] list.binds;
    list.binds = nullptr;
    list.bindCount = 0;
  }
  if (RX3_Visual* map = AreaMap()) map->Release();
  m_areaMap = 0;
}

void SnfData::Destroy() {
  Clear();
  delete this;
}

// --- Reading ------------------------------------------------------------------------------------

bool ReadSnfBindEntry(StreamReader& reader, DataFileHeader* header, SnfBindEntry& entry) {
  entry = {0, 0, nullptr};
  u32 word = 0;
  // The fixed part is 4 + 68 + 4 = 76 bytes, the size by which ReadSnfData bounds its counts.
  if (reader.ReadU32(&entry.id, "u_Id") != 4 || reader.Skip(68) != 68 || reader.ReadU32(&word, "u_Version") != 4)
    return false;
  // The high half is the major version, and a nonzero low half announces a bind: 0x00040001 is
  // major 4 with a bind. From major 4 on the link is stored only in that case, before a byte that
  // says whether a description follows.
  const u32 major = word >> 16;
  const bool hasBind = (word & 0xFFFF) != 0;
  if (major >= 4) {
    if (!hasBind) return true;
    u8 present = 0;
    if (reader.ReadU32(&entry.link, "u_Link") != 4 || reader.Read(&present, 1) != 1) return false;
    return !present || SnfReadDescribedBind(reader, header, entry);
  }
  // Older entries put an unused word before the description and the link at the end. Major 2 with
  // a bind reads that word, the description, the counted unused words, then the link; major 3 has
  // no counted words, and major 0 has no link, which stays 0.
  u32 ignored = 0;
  if (hasBind && (reader.ReadU32(&ignored) != 4 || !SnfReadDescribedBind(reader, header, entry))) return false;
  if (major < 3 && !SnfSkipWords(reader)) return false;
  return major < 1 || reader.ReadU32(&entry.link, "u_Link") == 4;
}

bool ReadSnfAreaEntry(StreamReader& reader, u32& id) {
  u32 word = 0;
  if (reader.ReadU32(&id, "u_Id") != 4 || reader.Skip(68) != 68 || reader.ReadU32(&word, "u_Version") != 4)
    return false;
  const u32 major = word >> 16;
  // Area entries shrink the same way: nothing more from major 4 on, one unused word for major 3,
  // the counted words before it for 1 and 2, and the counted words alone for 0.
  if (major >= 4) return true;
  if (major < 3 && !SnfSkipWords(reader)) return false;
  u32 ignored = 0;
  return major < 1 || reader.ReadU32(&ignored) == 4;
}

bool ReadSnfData(StreamReader& reader, DataFileHeader* header, SnfData& data) {
  u32 version = 0;
  if (reader.ReadU32(&version, "u_Version") != 4) return false;
  // Version 0 stores one channel. The shared word exists in version 2 only and the mirror word
  // from 3 on; a field that is not stored keeps the value data came with.
  const u32 lists = version == 0 ? 1 : 2;
  if (version >= 3 && reader.ReadU32(&data.mirror, "mu_Mirror") != 4) return false;
  if (version == 2 && reader.ReadU32(&data.shared, "mu_Shared") != 4) return false;
  for (u32 c = 0; c < lists; ++c) {
    SnfChannelList& list = data.channels[c];
    // A shared second channel stores no binds: it takes the first channel's at resolve.
    if (!(c == 1 && data.shared)) {
      u32 count = 0;
      // An entry takes at least 76 bytes, so 760 bytes left admit at most 10 entries; a larger
      // count is refused before anything is allocated for it.
      if (reader.ReadU32(&count, "u_BindCount") != 4 || count > reader.BytesLeft() / kSnfMinEntryBytes)
        return false;
      if (count) {
        list.binds = new (std::nothrow) SnfBindEntry[count];
        if (!list.binds) return false;
      }
      for (u32 i = 0; i < count; ++i) {
        // Zeroed and counted ahead of the read, so that Clear finds a valid entry even when the
        // read stops halfway.
        list.binds[i] = {0, 0, nullptr};
        ++list.bindCount;
        if (!ReadSnfBindEntry(reader, header, list.binds[i])) return false;
      }
    }
    u32 count = 0;
    if (reader.ReadU32(&count, "u_AreaCount") != 4 || count > reader.BytesLeft() / kSnfMinEntryBytes)
      return false;
    if (count) {
      list.areas = new (std::nothrow) u32[count]();
      if (!list.areas) return false;
      list.areaCount = count;
    }
    for (u32 i = 0; i < count; ++i)
      if (!ReadSnfAreaEntry(reader, list.areas[i])) return false;
  }
  u32 mapKey = 0;
  if (reader.ReadU32(&mapKey, "u_AreaMap") != 4) return false;
  // The request gets the address of the slot inside data, where AreaMap later looks. With the null
  // key the slot stays 0 and there is no map.
  if (mapKey != NullResourceKey)
    if (loa::Interface* loading = loa::GetInterface())
      loading->Request(mapKey, data.AreaMapSlot(), &RX3_LoadVisualSlot, 0, 1);
  mth::Matrix44 m;
  mth::Vector3 translation;
  for (auto& row : m.m)
    for (f32& value : row)
      if (reader.ReadF32(&value, "mat_Placement") != 4) return false;
  if (reader.ReadF32(&translation.x, "t_Translation") != 4 || reader.ReadF32(&translation.y, "t_Translation") != 4 ||
      reader.ReadF32(&translation.z, "t_Translation") != 4)
    return false;
  // Rebuilds right-handed unit axes: row 0 keeps its direction, row 1 is row 2 x row 0, and row 2
  // is recomputed from both. The stored row 1 and row 3 are read but not used. Rows 0 and 2 of
  // (2,0,0) and (0,0,3) give (1,0,0), (0,1,0) and (0,0,1), so scale and skew are gone.
  const mth::Vector3 r0 = mth::Normalize(m.GetRow(0));
  const mth::Vector3 r1 = mth::Normalize(mth::Cross(m.GetRow(2), r0));
  const mth::Vector3 r2 = mth::Normalize(mth::Cross(r0, r1));
  mth::Matrix44 rotation;
  rotation.SetIdentity();
  rotation.SetRow(0, r0, 0.0f);
  rotation.SetRow(1, r1, 0.0f);
  rotation.SetRow(2, r2, 0.0f);
  data.placement.world = rotation;
  data.placement.rotation = rotation;
  data.placement.position = translation;
  data.placement.flags = 0;
  return true;
}
