// Load sets: the keys of the worlds to load, nested through group entries, with a
// loading offset per entry; their files and the walk over the worlds they name.
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"

// --- LoadSet ----------------------------------------------------------------------------------

LoadSet::LoadSet() = default;

// Child slots still holding a set are given back here, so destroying the top set tears down the
// nested sets below it through their own destructors.
LoadSet::~LoadSet() {
  for (u32 i = 0; i < m_Children.Count(); ++i) ReleaseChild(i);
}

// Entries and child slots are parallel arrays: index i in one belongs to index i in the other.
// When the second append fails, the first is taken back so that the counts stay equal, and the
// caller sees false with the set unchanged.
bool LoadSet::AddEntry(const LoadSetEntry& entry) {
  if (!m_Entries.Append(entry)) return false;
  if (m_Children.Append(0)) return true;
  m_Entries.RemoveN(m_Entries.Count() - 1, 1);
  return false;
}

LoadSet* LoadSet::Child(u32 index) const {
  return index < m_Children.Count() ? static_cast<LoadSet*>(Keel::FromRef32(m_Children[index])) : nullptr;
}

// The slot is cleared before the child is let go, so a second call for the same index finds null
// and does nothing. A true answer from the loader's Release leaves the deletion to this method;
// without a loader the child is deleted directly.
void LoadSet::ReleaseChild(u32 index) {
  LoadSet* child = Child(index);
  if (!child) return;
  m_Children[index] = 0;
  loa::Interface* loader = loa::GetInterface();
  if (!loader || loader->Release(child)) delete child;
}

// The loader receives the address of each group entry's child slot. Both callers add their entries
// before coming here, and that order matters: a later append could move the array while a request
// still points into it. Leaf entries just get an empty slot.
void LoadSet::RequestChildren() {
  loa::Interface* loader = loa::GetInterface();
  for (u32 i = 0; i < m_Entries.Count(); ++i) {
    m_Children[i] = 0;
    if (loader && worldfile::IsGroupEntry(m_Entries[i].flags))
      loader->Request(m_Entries[i].key, &m_Children[i], &LoadLoadSetFileWithChildren, key, 0);
  }
}

LoadSetIterator* LoadSet::CreateIterator() { return new (std::nothrow) LoadSetIterator(this); }

// --- The file --------------------------------------------------------------------------------

namespace {

LoadSet* ReadLoadSet(u32 key, StreamReader& reader, DataFileHeader& header) {
  auto* set = new (std::nothrow) LoadSet;
  if (!set) return nullptr;
  set->key = key;
  for (u32 i = 0; i < header.RefCount(); ++i) {
    const ResourceRef& ref = header.Refs()[i];
    if (!set->AddEntry({ref.key, ref.state, ref.object, {0.0f, 0.0f, 0.0f}})) {
      delete set;
      return nullptr;
    }
  }
  if (header.Version() < worldfile::kLoadSetOffsetsVersion) return set;
  // The offset records start behind the header and its payload; files older than the offsets
  // version have returned above with zero offsets.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 count = in.U32();
  // The record count comes from the file, so it is checked against the data that is left before
  // the loop trusts it.
  if (in.Ok() && !in.Fits(count, worldfile::kLoadSetOffsetRecordSize)) in.Fail();
  for (u32 r = 0; r < count && in.Ok(); ++r) {
    const u32 entryKey = in.U32();
    const mth::Vector3 offset = in.Vec3("loadingOffset");
    for (u32 i = 0; in.Ok() && i < set->EntryCount(); ++i) {
      // A record goes to the first entry with its key and then stops. With entries 5, 7, 7 a
      // record for 7 changes index 1 and leaves index 2 at zero; a second record for 7 overwrites
      // index 1 again, and a key not in the set is passed over.
      if (set->Entry(i).key != entryKey) continue;
      set->Entry(i).offset = offset;
      break;
    }
  }
  if (!in.Ok()) {
    worldfile::Refuse("load set", key, "offset records beyond the data");
    delete set;
    return nullptr;
  }
  return set;
}

}  // namespace

// Returns null when the file cannot be opened or its content is refused. Children are not
// requested here, so their slots stay empty until RequestChildren runs.
void* LoadLoadSetFile(loa::RequestSlot* slot) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!slot || !files || !files->OpenFile(slot->key, &stream, 0) || !stream) {
    if (files && stream && !files->ReleaseFile(stream)) delete stream;
    return nullptr;
  }
  StreamReader reader(stream, false);
  DataFileHeader header(false);
  LoadSet* set = nullptr;
  if (header.Read(reader) == DataFileHeader::kSize) {
    // The header has to be read first, because its mark decides the byte order in which the reader
    // takes everything after it.
    reader.Init(stream, header.Short0() == worldfile::kBigEndianMark);
    set = ReadLoadSet(slot->key, reader, header);
  }
  // The set holds copies of what it needs, so the stream goes back whether or not reading worked.
  // A false answer from ReleaseFile means the stream is deleted here.
  if (!files->ReleaseFile(stream)) delete stream;
  return set;
}

void* LoadLoadSetFileWithChildren(loa::RequestSlot* slot) {
  auto* set = static_cast<LoadSet*>(LoadLoadSetFile(slot));
  if (set) set->RequestChildren();
  return set;
}

LoadSet* LoadSetFromKeys(const u32* keys, u32 count) {
  if (!keys || !count) return nullptr;
  auto* set = new (std::nothrow) LoadSet;
  if (!set) return nullptr;
  for (u32 i = 0; i < count; ++i) {
    // Each key is entered as a group, so RequestChildren asks for it as a load set file of its own
    // and the walk descends into it instead of returning the key as a world.
    if (!set->AddEntry({keys[i], 0, worldfile::kGroupEntryFlags, {0.0f, 0.0f, 0.0f}})) {
      delete set;
      return nullptr;
    }
  }
  set->RequestChildren();
  set->key = 0;
  if (loa::Interface* loader = loa::GetInterface()) loader->Flush();
  return set;
}

// --- The walk ----------------------------------------------------------------------------------

LoadSetIterator::LoadSetIterator(LoadSet* top) {
  if (top) m_Stack[m_Depth++] = {top, 0};
  Settle();
}

LoadSetIterator::~LoadSetIterator() = default;

const LoadSetEntry* LoadSetIterator::Current() const { return m_Current; }

void LoadSetIterator::Advance() {
  // At the end of the walk the current entry is null and stays null, so further calls are
  // harmless.
  if (m_Current) Settle();
}

mth::Vector3 LoadSetIterator::CurrentOffset() const {
  mth::Vector3 sum = {0.0f, 0.0f, 0.0f};
  if (!m_Current) return sum;
  // Every level's last taken entry lies on the path to the current leaf.
  for (u32 d = 0; d < m_Depth; ++d) sum = sum + m_Stack[d].set->Entry(m_Stack[d].next - 1).offset;
  return sum;
}

// Moves to the next leaf whose key was not visited yet: a group entry is replaced by the
// entries of its child set.
void LoadSetIterator::Settle() {
  m_Current = nullptr;
  while (m_Depth) {
    Level& level = m_Stack[m_Depth - 1];
    if (level.next >= level.set->EntryCount()) {
      --m_Depth;
      continue;
    }
    // The index is taken before the entry is looked at, so next - 1 names the entry in use on this
    // level; CurrentOffset depends on that.
    const u32 index = level.next++;
    const LoadSetEntry& entry = level.set->Entry(index);
    if (worldfile::IsGroupEntry(entry.flags)) {
      LoadSet* child = level.set->Child(index);
      bool nested = false;
      // A set already on the path is not entered again, which keeps groups that contain each other
      // from looping. Sets nested deeper than the stack allows are skipped too.
      for (u32 d = 0; child && d < m_Depth; ++d) nested = nested || m_Stack[d].set == child;
      if (child && !nested && m_Depth < kMaxDepth) m_Stack[m_Depth++] = {child, 0};
      continue;
    }
    // Take a top set with group A and leaf 7, where A holds leaves 5 and 7. The walk gives 5, then
    // 7 with A's offset added, and passes over the top set's own 7, so the first path to a key
    // decides its offset.
    if (m_Visited.Find(entry.key) >= 0) continue;
    if (!m_Visited.Append(entry.key)) continue;
    m_Current = &entry;
    return;
  }
}
