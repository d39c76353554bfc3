/*
 * Turns script files into records in memory and frees them again by use count. The Load functions
 * share one path: ScriptFile opens the file and bounds its payload, In reads it with a failure
 * state that sticks, and only after a good read are resources and referenced files requested; a
 * refused record is freed at once. ReadBlock builds the variable blocks used by these records, and
 * ForEachEntry walks them for resources and references. On release, the service tells whether a
 * use was the last, and a model then releases the records it refers to. The resource hooks and the
 * old-format flag are shared by all calls.
 */
#include "engine/script/scriptloader.h"

#include <cstring>

#include "engine/base/big/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/scriptvm.h"
#include "engine/world/gameobject.h"

namespace {

// Type ids the variable blocks treat specially.
constexpr u32 kTypeStructure = ScriptVarEntry::kTypeStructure;
constexpr u32 kTypeDynArray = ScriptVarEntry::kTypeDynArray;
constexpr u32 kTypeCurve = 0x210000;
constexpr u32 kTypeText = 0x370000;
constexpr u32 kTypeTextList = 0x4A0000;
constexpr u32 kTypeImage = 0x4C0000;
constexpr u32 kTypeObjectRef = ScriptVarEntry::kTypeObjectRef;
constexpr u32 kTypeModifierRef = 0x1A0000;
constexpr u32 kTypeStock = 0x1D0000;
constexpr u32 kTypeTrigger = ScriptVarEntry::kTypeTrigger;

// load is the loader passed with a resource word's request, and destroy frees the object at its
// last use. A kind without destroy only has its use dropped.
struct ResourceHooks {
  loa::Loader load;
  void (*destroy)(void*);
};

void DestroyCurve(void* curve) { mth::Curve::Destroy(static_cast<mth::Curve*>(curve)); }

// Only the first kind has hooks from the start; the others are empty until SetResourceLoader fills
// them.
ResourceHooks g_Resources[ScriptLoader::kResourceKinds] = {{&LoadCurveReference, &DestroyCurve}, {}, {}};
ScriptLoader::StepObserver g_ReleaseObserver = nullptr;
// Describes the last top-level block that was read without failure, whichever file it came from,
// so it must be asked for before another block is read.
bool s_OldFormat = false;

void ReleaseRef(u32 ref);

void ReleaseStep(const char* name) {
  if (g_ReleaseObserver) g_ReleaseObserver(name);
}

template <class T>
T* AllocZeroed(u64 count = 1) {
  // The product is taken in 64 bits: 0x20000000 elements of 8 bytes would wrap to 0 in a u32. A
  // count of 0 also answers null, so callers that allow empty arrays must not take that null for a
  // failure.
  const u64 bytes = count * sizeof(T);
  if (bytes == 0 || bytes > 0x7FFFFFFFu) return nullptr;
  void* block = mem::AllocatorAlloc(static_cast<u32>(bytes), 16);
  if (block) std::memset(block, 0, static_cast<size_t>(bytes));
  return static_cast<T*>(block);
}

void Free(void* block) {
  if (block) mem::AllocatorFree(block);
}

// One owned zero byte rather than a literal, because names are given to Free along with their
// record.
char* EmptyText() { return AllocZeroed<char>(1); }

// Reads inside the payload: every read checks what remains before it, and a failed read
// marks the whole file bad; later reads then answer 0 without touching the stream.
class In {
 public:
  In(StreamReader& reader, u32 limit) : m_Reader(reader), m_Limit(limit) {}

  bool Ok() const { return m_Ok; }
  bool Fail() {
    m_Ok = false;
    return false;
  }
  StreamReader& Reader() { return m_Reader; }
  u32 Limit() const { return m_Limit; }
  u32 Remaining() const {
    const u32 position = m_Reader.Stream()->Tell();
    // A position beyond the limit counts as nothing left; the plain subtraction would wrap to a
    // huge number.
    return position < m_Limit ? m_Limit - position : 0;
  }
  u32 U32() {
    u32 v = 0;
    if (!m_Ok || Remaining() < 4 || m_Reader.ReadU32(&v) != 4) Fail();
    return m_Ok ? v : 0;
  }
  u16 U16() {
    u16 v = 0;
    if (!m_Ok || Remaining() < 2 || m_Reader.ReadU16(&v) != 2) Fail();
    return m_Ok ? v : 0;
  }
  u32 Tell() { return m_Reader.Stream()->Tell(); }
  // Back (or on) to a position inside the file read before.
  bool Seek(u32 position) {
    // Seeking does not clear an earlier failure, so a bad file cannot be made good again by going
    // back.
    if (!m_Ok || position > m_Limit || !m_Reader.Stream()->Seek(position)) return Fail();
    return true;
  }
  bool Skip(u32 n) {
    if (!m_Ok || n > Remaining() || (n && !m_Reader.Stream()->Skip(n))) return Fail();
    return true;
  }
  bool Bytes(void* destination, u32 n) {
    if (!m_Ok || n > Remaining() || m_Reader.Stream()->Read(destination, n) != n) return Fail();
    return true;
  }
  // n words, each in the file's byte order.
  bool Words(u32* destination, u32 n) {
    // Dividing what remains keeps n * 4 below from wrapping: n = 0x40000001 would otherwise ask
    // for just 4 bytes.
    if (!m_Ok || n > Remaining() / 4) return Fail();
    if (!Bytes(destination, n * 4)) return false;
    if (m_Reader.Swap())
      for (u32 i = 0; i < n; ++i) destination[i] = ByteSwap32(destination[i]);
    return true;
  }
  // A text field: a u32 length and that many bytes; stored terminated.
  char* Text() {
    const u32 n = U32();
    if (!m_Ok || n > Remaining()) {
      Fail();
      return nullptr;
    }
    char* text = AllocZeroed<char>(static_cast<u64>(n) + 1);
    if (!text) {
      Fail();
      return nullptr;
    }
    // If this read fails the text is still returned, so that the record which stores it frees it
    // when the file is refused.
    Bytes(text, n);
    return text;
  }

 private:
  StreamReader& m_Reader;
  u32 m_Limit;
  bool m_Ok = true;
};

// One script file opened through the big-file service, its header read; closed when it
// goes out of scope.
class ScriptFile {
 public:
  // Leaves one of three states: no stream, a stream whose header could not be read (Exists but not
  // Opened), or a file ready to read. Loaders go on only in the last.
  explicit ScriptFile(u32 key) : m_Key(key) {
    m_Files = big::GetInterface();
    if (!m_Files || !m_Files->OpenFile(key, &m_Stream, 0) || !m_Stream) {
      m_Stream = nullptr;
      return;
    }
    m_Reader.Init(m_Stream, false);
    if (m_Header.Read(m_Reader) < DataFileHeader::kSize) return;
    // Header short 0 marks big-endian data.
    m_Reader.Init(m_Stream, m_Header.Short0() == 1);
    // Summed in 64 bits, since the header's payload size comes from the file. The limit is the
    // smaller of the declared end and the real file size, so reads stop inside both.
    const u64 end = static_cast<u64>(m_Header.Position()) + DataFileHeader::kSize + m_Header.PayloadSize();
    const u32 size = m_Stream->GetSize();
    m_Limit = end < size ? static_cast<u32>(end) : size;
    m_Opened = true;
  }
  ~ScriptFile() {
    // The reference table lives until here, so a loader can use Header().Refs() only while its
    // ScriptFile is in scope.
    m_Header.FreeRefTable();
    if (m_Stream) m_Files->ReleaseFile(m_Stream);
  }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;

  bool Opened() const { return m_Opened; }
  bool Exists() const { return m_Stream != nullptr; }
  StreamReader& Reader() { return m_Reader; }
  DataFileHeader& Header() { return m_Header; }
  u32 Limit() const { return m_Limit; }
  u32 Key() const { return m_Key; }

 private:
  u32 m_Key;
  big::Interface* m_Files = nullptr;
  DataStream* m_Stream = nullptr;
  StreamReader m_Reader;
  DataFileHeader m_Header;
  u32 m_Limit = 0;
  bool m_Opened = false;
};

void Refuse(const char* what, u32 key) { ScriptVm::ReportError("%s $k%08X refused: it breaks the script file format", what, key); }

// ---- Variable blocks ------------------------------------------------------------------

// The smallest file size of one entry of a block of that version.
u32 MinEntryBytes(u32 version) { return 52 + (version >= 1 ? 4 : 0) + (version >= 2 ? 4 : 0); }

// An entry's bytes lie inside its block. A local passed by reference (flag 0x2000, or 0x4000
// for an array) keeps an address in a 4-byte slot while its size is the variable's (or one
// element's): only the slot must lie inside.
bool EntryInside(const ScriptVarBlock& block, const ScriptVarEntry& entry) {
  const s64 base = block.baseOffset < 0 ? 0 : block.baseOffset;
  const s64 start = static_cast<s64>(entry.offset) - base;
  const bool byReference = (entry.flags & (ScriptVarEntry::kFlagByAddress | ScriptVarEntry::kFlagArrayByAddress)) != 0;
  const s64 bytes = byReference ? 4 : entry.size;
  // With a base of 100 and a 16-byte buffer, an entry at offset 112 of size 4 ends exactly at 16
  // and fits. Of size 8 it fits only when held by reference, where the 4-byte slot is what counts.
  return start >= 0 && start + bytes <= block.bufferSize;
}

// Declared ahead because ReadEntry and ReadBlock call each other for nested blocks.
ScriptVarBlock* ReadBlock(In& in, s64 given, u32 depth);

bool ReadEntry(In& in, ScriptVarBlock& block, u32 version, u32 depth) {
  // An entry says which slot it fills, so the file's order need not be the slot order. Slots that
  // no entry fills get an empty name at the end of ReadBlock.
  const u32 slot = in.U32();
  if (!in.Ok() || slot >= block.entryCount) return in.Fail();
  ScriptVarEntry& e = block.entries[slot];
  // A slot named twice keeps the later entry.
  ScriptLoader::FreeVarBlock(e.nested);
  Free(e.name);
  std::memset(&e, 0, sizeof(e));
  e.typeId = in.U32();
  // Version 0 entries do not store this word, so it gets a fixed value and no bytes are consumed.
  e.second = version >= 1 ? in.U32() : 0x10000;
  if (version >= 2) in.Skip(4);
  e.offset = in.U32();
  e.size = in.U32();
  for (u32& count : e.counts) count = in.U32();
  const u32 nameLength = in.U32();
  const u32 a = in.U32();
  const u32 b = in.U32();
  const u32 c = in.U32();
  e.flags = in.U16();
  u8 bytes[2] = {};
  in.Bytes(bytes, 2);
  e.byte0 = bytes[0];
  e.byte1 = bytes[1];
  e.tail = in.U32();
  // Checked before the allocation, so that a bad length cannot ask for more memory than the file
  // has bytes left.
  if (!in.Ok() || nameLength > in.Remaining()) return in.Fail();
  e.name = AllocZeroed<char>(static_cast<u64>(nameLength) + 1);
  if (!e.name) return in.Fail();
  in.Bytes(e.name, nameLength);
  // a, b and c are the lengths of three byte runs that follow the name; they are stepped over and
  // not kept.
  in.Skip(a);
  in.Skip(b);
  in.Skip(c);
  if (e.typeId == kTypeStructure || (e.typeId == kTypeDynArray && version >= 2)) {
    // This word is either kNoNestedBlock or the first word of the nested block itself. As it is
    // already consumed, it is handed to ReadBlock as the given value.
    const u32 sub = in.U32();
    if (in.Ok() && sub != ScriptLoader::kNoNestedBlock) {
      // The nesting comes from the file, so the recursion is bounded here and a deeper file is
      // refused.
      if (depth + 1 >= ScriptLoader::kMaxNestedDepth) return in.Fail();
      e.nested = ReadBlock(in, sub, depth + 1);
    }
  }
  return in.Ok();
}

// Reads one block and, through ReadEntry, its nested ones. A negative given means the first word
// is still in the stream; any other value is that word, already read by the caller. It is 64 bits
// wide so that every u32, 0xFFFFFFFF included, stays apart from the negative case.
ScriptVarBlock* ReadBlock(In& in, s64 given, u32 depth) {
  const bool nested = given >= 0;
  const u32 marker = nested ? static_cast<u32>(given) : in.U32();
  s32 base = 0;
  u32 count = 0;
  u32 version = 0;
  // After a marker come the base and the count, then a version if the marker is the versioned one.
  // Without a marker the word is itself the count: a first word of 5 means five entries of version
  // 0. Such a nested block gets base -1, and a top-level one base 0.
  if (marker == ScriptLoader::kMarker || marker == ScriptLoader::kMarkerVersioned) {
    base = static_cast<s32>(in.U32());
    count = in.U32();
    if (marker == ScriptLoader::kMarkerVersioned) version = in.U32();
  } else if (nested) {
    base = -1;
    count = marker;
  } else {
    base = 0;
    count = marker == 0xFFFFFFFFu ? 0 : marker;
  }
  // Bounds the entry array by what the file could hold: at version 2 an entry takes at least 60
  // bytes, so 600 bytes left allow at most 10 entries.
  if (!in.Ok() || count > in.Remaining() / MinEntryBytes(version)) {
    in.Fail();
    return nullptr;
  }
  ScriptVarBlock* block = AllocZeroed<ScriptVarBlock>();
  if (!block) {
    in.Fail();
    return nullptr;
  }
  block->baseOffset = base;
  block->entryCount = count;
  if (count) {
    block->entries = AllocZeroed<ScriptVarEntry>(count);
    if (!block->entries) in.Fail();
  }
  for (u32 i = 0; i < count && in.Ok(); ++i) ReadEntry(in, *block, version, depth);
  block->bufferSize = in.U32();
  block->hasInitialData = in.U32();
  if (in.Ok() && block->hasInitialData && block->bufferSize >= 4) {
    // Only whole words are stored: a buffer of 10 bytes keeps 2 words. Users of initialData must
    // round the size down in the same way.
    const u32 words = block->bufferSize / 4;
    if (words > in.Remaining() / 4) {
      in.Fail();
    } else {
      block->initialData = AllocZeroed<u32>(words);
      if (!block->initialData) in.Fail();
      // When the allocation failed, Fail has already been called and Words returns before it
      // touches the null pointer.
      in.Words(block->initialData, words);
    }
  }
  // The entries can be checked only now, because the buffer size follows them in the file.
  for (u32 i = 0; i < count && in.Ok(); ++i) {
    ScriptVarEntry& e = block->entries[i];
    if (!e.name) e.name = EmptyText();  // a slot no entry named
    if (!e.name || !EntryInside(*block, e)) in.Fail();
  }
  if (!in.Ok()) {
    ScriptLoader::FreeVarBlock(block);
    return nullptr;
  }
  // An empty block also gives null although nothing went wrong, so callers tell failure by in.Ok()
  // and not by the pointer.
  if (count == 0 && !block->hasInitialData && block->bufferSize == 0) {
    ScriptLoader::FreeVarBlock(block);
    return nullptr;
  }
  return block;
}

// Reads a top-level block inside the loader's bounded reads. Its resources are requested
// only once the whole file has been read (RequestResources), so that a refused file
// leaves no request that would write into a freed block.
ScriptVarBlock* ReadTopBlock(In& in) {
  if (!in.Ok()) return nullptr;
  const u32 position = in.Reader().Stream()->Tell();
  const u32 marker = in.U32();
  if (!in.Ok()) return nullptr;
  // The marker was read only to learn the format; going back lets ReadBlock read it again as its
  // own first word.
  in.Reader().Stream()->Seek(position);
  ScriptVarBlock* block = ReadBlock(in, -1, 0);
  if (in.Ok()) s_OldFormat = marker != ScriptLoader::kMarker && marker != ScriptLoader::kMarkerVersioned;
  return block;
}

void RequestResources(ScriptVarBlock* block) {
  if (block) block->RequestResources();
}

// Calls fn(entry, entry's bytes) for every entry of the block over bytes (the block's own
// buffer, room bytes), and, for structures, for every entry of every element.
template <class Fn>
void ForEachEntry(const ScriptVarBlock& block, u8* bytes, u32 room, u32 depth, Fn&& fn) {
  if (!bytes || depth >= ScriptLoader::kMaxNestedDepth) return;
  const s64 base = block.baseOffset < 0 ? 0 : block.baseOffset;
  for (u32 i = 0; i < block.entryCount; ++i) {
    const ScriptVarEntry& e = block.entries[i];
    const s64 start = static_cast<s64>(e.offset) - base;
    // The room may be less than bufferSize, as for initial data, so entries are tested again here.
    // The full size counts, even for an entry held by reference.
    if (start < 0 || start + e.size > room) continue;
    u8* at = bytes + start;
    if (e.typeId == kTypeStructure) {
      // The element count is the entry's size divided by the nested buffer size: 48 bytes with a
      // nested size of 16 give elements at 0, 16 and 32. A nested size of 0 is skipped, as it
      // would divide by zero. fn gets the members, not the structure itself.
      const u32 elementSize = e.nested ? e.nested->bufferSize : 0;
      if (elementSize == 0) continue;
      for (u32 k = 0; k < e.size / elementSize; ++k)
        ForEachEntry(*e.nested, at + k * elementSize, elementSize, depth + 1, fn);
      continue;
    }
    fn(e, at);
  }
}

// Text and text list share one kind and so one pair of hooks. -1 means the type holds no resource,
// and callers must test for it before indexing g_Resources.
s32 ResourceKindOf(u32 typeId) {
  switch (typeId) {
    case kTypeCurve: return ScriptLoader::kCurve;
    case kTypeText:
    case kTypeTextList: return ScriptLoader::kTextList;
    case kTypeImage: return ScriptLoader::kImage;
    default: return -1;
  }
}

void ForEachResourceWord(ScriptVarBlock* block, void (*fn)(u32* word, s32 kind)) {
  if (!block || !block->initialData) return;
  ForEachEntry(*block, reinterpret_cast<u8*>(block->initialData), block->bufferSize & ~3u, 0,
               [fn](const ScriptVarEntry& e, u8* at) {
                 const s32 kind = ResourceKindOf(e.typeId);
                 // Entries that hold no resource are passed over, and so are those not on a 4-byte
                 // boundary, since they are accessed as words.
                 if (kind < 0 || (reinterpret_cast<Keel::uptr>(at) & 3) != 0) return;
                 u32* words = reinterpret_cast<u32*>(at);
                 for (u32 k = 0; k < e.size / 4; ++k) fn(&words[k], kind);
               });
}

void ReleaseResourceWord(u32* word, s32 kind) {
  // The object is taken out and the word emptied before the release, so walking the block again
  // finds null here. The object is destroyed when the service reports the last use, or at once
  // when there is no service.
  void* object = Keel::FromRef32(*word);
  *word = 0;
  if (!object) return;
  loa::Interface* service = loa::GetInterface();
  if ((!service || service->Release(object)) && g_Resources[kind].destroy) g_Resources[kind].destroy(object);
}

void FreeBlockWithResources(ScriptVarBlock* block) {
  // The words must be released while initialData still exists. This suits only blocks whose
  // resources were requested; before that the words are file keys and would be taken for object
  // references.
  ForEachResourceWord(block, &ReleaseResourceWord);
  ScriptLoader::FreeVarBlock(block);
}

char* CopyText(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  char* copy = AllocZeroed<char>(n + 1);
  if (copy && n) std::memcpy(copy, text, n);
  return copy;
}

// A deep copy of a block: entries, names, nested descriptions and initial data.
ScriptVarBlock* CopyBlockShape(const ScriptVarBlock* block, u32 depth) {
  if (!block || depth > ScriptLoader::kMaxNestedDepth) return nullptr;
  ScriptVarBlock* copy = AllocZeroed<ScriptVarBlock>();
  if (!copy) return nullptr;
  *copy = *block;
  // The struct copy brought over the source's pointers. They are cleared first so that a failure
  // further down frees only what the copy owns.
  copy->entries = nullptr;
  copy->initialData = nullptr;
  bool ok = true;
  if (block->entryCount && block->entries) {
    copy->entries = AllocZeroed<ScriptVarEntry>(block->entryCount);
    ok = copy->entries != nullptr;
    for (u32 i = 0; ok && i < block->entryCount; ++i) {
      ScriptVarEntry& e = copy->entries[i];
      e = block->entries[i];
      // The plain entry copy above still points at the source's name and nested block. Both are
      // replaced before ok is tested, so the cleanup cannot free the source's.
      e.name = CopyText(block->entries[i].name);
      e.nested = block->entries[i].nested ? CopyBlockShape(block->entries[i].nested, depth + 1) : nullptr;
      e.global = nullptr;
      // A null nested copy is a failure only if the source entry had a nested block.
      ok = e.name && (e.nested || !block->entries[i].nested);
    }
  } else {
    copy->entryCount = 0;
  }
  if (ok && block->initialData && block->bufferSize / 4) {
    copy->initialData = AllocZeroed<u32>(block->bufferSize / 4);
    ok = copy->initialData != nullptr;
    if (ok) std::memcpy(copy->initialData, block->initialData, block->bufferSize / 4 * 4);
  }
  if (!ok) {
    if (!copy->entries) copy->entryCount = 0;
    ScriptLoader::FreeVarBlock(copy);
    return nullptr;
  }
  return copy;
}

// ---- Node lists -----------------------------------------------------------------------

// u32 node count, the node words, then the second array of count words (skipped).
bool ReadNodeList(In& in, u32** words, u32* count, u64** units, u32* unitCount) {
  // For n = 3 the list takes 28 bytes: the count, 12 bytes of node words that are kept and 12 that
  // are skipped. The arrays go straight into the caller's record, which frees them if a later step
  // fails.
  const u32 n = in.U32();
  if (!in.Ok() || n > in.Remaining() / 4) return in.Fail();
  *count = n;
  *words = n ? AllocZeroed<u32>(n) : nullptr;
  if (n && !*words) return in.Fail();
  if (!in.Words(*words, n)) return false;
  if (!in.Skip(n * 4)) return false;
  *units = AllocZeroed<u64>(static_cast<u64>(n) + 1);
  // With one element more than there are words, the units array exists even for an empty list,
  // while the word array is null then.
  if (!*units) return in.Fail();
  *unitCount = n;
  if (!ScriptLoader::ConvertNodes(*words, n, *units)) return in.Fail();
  return true;
}

// The node words of a list bound natively: read past, nothing kept.
bool SkipNodeList(In& in) {
  const u32 n = in.U32();
  // Divided by 8 because each node has a word in both arrays; for n = 3 the skip is 24 bytes.
  if (!in.Ok() || n > in.Remaining() / 8) return in.Fail();
  return in.Skip(n * 8);
}

// The native script library while it is active, else null.
aidll::AiLibraryObject* ActiveNativeLibrary() { return aidll::AiLibraryModule::ActiveLibrary(); }

// Functions the ready native script library claims keep no node words: their lists were
// read past, and the others' lists are read now that the table's native id (its last word)
// is known. listAt holds each function's list position.
void ReadUnclaimedNodeLists(In& in, ScriptFunctionTable* table, aidll::AiLibraryObject* native, const u32* listAt) {
  // Remembered so that the reader ends up behind the native id again after jumping back to the
  // lists.
  const u32 end = in.Tell();
  for (u32 i = 0; i < table->count && in.Ok(); ++i) {
    ScriptFunction& f = table->functions[i];
    // A claimed function keeps null node arrays and a unit count of 0.
    if (f.name && native->Function(table->nativeTableId, f.name)) continue;
    if (in.Seek(listAt[i])) ReadNodeList(in, &f.nodeWords, &f.nodeWordCount, &f.nodes, &f.unitCount);
  }
  in.Seek(end);
}

bool LocalsSize(In& in, const ScriptVarBlock* locals, u16* size) {
  const u32 bytes = locals ? locals->bufferSize : 0;
  // The size is kept in a u16, so a larger block is refused; 0x10004 bytes would otherwise be
  // stored as 4.
  if (bytes > 0xFFFF) return in.Fail();
  *size = static_cast<u16>(bytes);
  return true;
}

void FreeTrackRecord(ScriptTrack* track) {
  if (!track) return;
  ScriptLoader::FreeVarBlock(track->locals);
  Free(track->nodeWords);
  Free(track->nodes);
  Free(track);
}

void FreeFunctionTableRecord(ScriptFunctionTable* table) {
  if (!table) return;
  ScriptLoader::FreeVarBlock(table->vars);
  if (table->functions) {
    for (u32 i = 0; i < table->count; ++i) {
      ScriptFunction& f = table->functions[i];
      ScriptLoader::FreeVarBlock(f.locals);
      Free(f.name);
      Free(f.nodeWords);
      Free(f.nodes);
    }
  }
  Free(table->functions);
  for (ScriptNativeFunction* n = table->nativeFunctions; n;) {
    // The link is read before the node that holds it is freed.
    ScriptNativeFunction* next = n->next;
    Free(n);
    n = next;
  }
  // The global library's own table variables.
  for (u8** holder : {table->holders.initial, table->holders.current}) {
    // A holder is two allocations, the one-pointer array and the buffer it points to, and the
    // buffer has to go first.
    if (holder) Free(holder[0]);
    Free(holder);
  }
  Free(table);
}

void FreeRuleSetRecord(ScriptRuleSet* set) {
  if (!set) return;
  if (set->rules) {
    for (u32 i = 0; i < set->ruleCount; ++i) {
      ScriptRule& r = set->rules[i];
      ScriptLoader::FreeVarBlock(r.locals);
      Free(r.name);
      for (u32 k = 0; k < 3; ++k) {
        Free(r.nodeWords[k]);
        Free(r.nodes[k]);
      }
    }
  }
  // A group's array holds pointers into set->rules, so only the array is freed here and the rules
  // go once, with their own block.
  if (set->groups)
    for (u32 g = 0; g < set->groupCount; ++g) Free(set->groups[g].rules);
  Free(set->groups);
  Free(set->rules);
  Free(set);
}

void FreeDataSetRecord(ScriptDataSet* set) {
  if (!set) return;
  if (set->entries) {
    for (u32 i = 0; i < set->count; ++i) {
      Free(set->entries[i].parentName);
      Free(set->entries[i].name);
      ScriptLoader::FreeVarBlock(set->entries[i].vars);
    }
  }
  Free(set->entries);
  Free(set);
}

// A loaded record's last use: true when the caller frees it.
bool LastUse(void* object) {
  // Without a service there is no use count to ask, and the caller is told to free the record.
  loa::Interface* service = loa::GetInterface();
  return !service || service->Release(object);
}

void Request(u32 key, u32* output, loa::Loader loader) {
  // The key arrives by value, so output may be the very word that held it. With no service the
  // output is set to null, and no file key is left behind to be read as a reference.
  loa::Interface* service = loa::GetInterface();
  if (service) {
    service->Request(key, output, loader, 0, 0);
  } else {
    *output = 0;
  }
}

}  // namespace

// ---- Public readers ---------------------------------------------------------------------

ScriptVarBlock* ScriptLoader::ReadVarBlock(StreamReader& reader, u32 limit, s64 count, bool* ok) {
  In in(reader, limit);
  // A negative count reads a top-level block with its own first word and requests its resources at
  // once. Otherwise count is that first word, already read, and requesting the resources is left
  // to the caller.
  ScriptVarBlock* block = count < 0 ? ReadTopBlock(in) : ReadBlock(in, count, 0);
  if (ok) *ok = in.Ok();
  if (count < 0) RequestResources(block);
  return block;
}

bool ScriptLoader::OldVariableFormat() { return s_OldFormat; }

// Frees the block's memory with its names and nested blocks, but drops no use of the objects its
// initial data refers to; ReleaseVarBlock does both.
void ScriptLoader::FreeVarBlock(ScriptVarBlock* block) {
  if (!block) return;
  if (block->entries) {
    for (u32 i = 0; i < block->entryCount; ++i) {
      Free(block->entries[i].name);
      FreeVarBlock(block->entries[i].nested);
    }
  }
  Free(block->entries);
  Free(block->initialData);
  Free(block);
}

ScriptVarBlock* ScriptLoader::CopyVarBlock(const ScriptVarBlock* block) {
  if (!block) return nullptr;
  ScriptVarBlock* copy = CopyBlockShape(block, 0);
  // The copied data refers to the same resources as the source, so each one gains a use. Without
  // that, releasing both blocks would give back one use twice.
  if (copy) ForEachResourceWord(copy, [](u32* word, s32) {
      if (loa::Interface* service = loa::GetInterface()) service->AddRef(Keel::FromRef32(*word));
    });
  return copy;
}

void ScriptLoader::ReleaseVarBlock(ScriptVarBlock* block) { FreeBlockWithResources(block); }

void ScriptVarBlock::RequestResources() {
  // The words hold file keys until this runs and object references afterwards, so it may run only
  // once for a block.
  ForEachResourceWord(this, [](u32* word, s32 kind) { Request(*word, word, g_Resources[kind].load); });
}

void ScriptLoader::SetResourceLoader(ResourceKind kind, loa::Loader loader, void (*destroy)(void*)) {
  if (kind >= kResourceKinds) return;
  // Takes effect for later requests and releases; an object loaded earlier is destroyed with
  // whatever hook is set by then.
  g_Resources[kind] = {loader, destroy};
}

void ScriptLoader::SetReleaseObserver(StepObserver observer) { g_ReleaseObserver = observer; }

namespace {

}  // namespace

// ---- Loaders -----------------------------------------------------------------------------

void* ScriptLoader::LoadInstanceData(loa::RequestSlot* slot) {
  ScriptFile file(slot->key);
  if (!file.Opened()) return nullptr;
  ScrModifier* instance = ScrModifier::CreateInstance(Keel::FromRef32(slot->userValue));
  if (!instance) return nullptr;
  StreamReader& reader = file.Reader();
  // Opening the file already read the header, but the instance reads it again itself, so the
  // stream goes back to where the header starts.
  reader.Stream()->Seek(file.Header().Position());
  DataFileHeader header(true);
  if (!instance->ReadCommonHeader(reader, header, slot->key)) {
    delete instance;
    return nullptr;
  }
  instance->dataKey = slot->key;
  In in(reader, file.Limit());
  const u32 modelKey = in.U32();
  instance->vars = ReadTopBlock(in);
  // From version 1 on, a length and that many bytes follow the variables; they are passed over.
  if (instance->version >= 1) in.Skip(in.U32());
  if (!in.Ok()) {
    Refuse("script instance data", slot->key);
    // Its resources were never requested: the block still holds the file's own words.
    ScriptLoader::FreeVarBlock(instance->vars);
    // Cleared so that deleting the instance does not meet the block just freed.
    instance->vars = nullptr;
    delete instance;
    return nullptr;
  }
  RequestResources(instance->vars);
  Request(modelKey, &instance->model, &LoadModel);
  return instance;
}

u32 ScriptLoader::ListReferences(u32 fileKey, s32 kind, u32* keys, u32 room) {
  ScriptFile file(fileKey);
  if (!file.Opened()) return 0;
  const ResourceRefArray& refs = file.Header().Refs();
  u32 n = 0;
  for (u32 i = 0; i < file.Header().RefCount(); ++i) {
    // In a reference read from a file, the object field holds the kind as a number, not a pointer.
    if (refs[i].key == 0 || (refs[i].state & kRefIgnored) || static_cast<s32>(refs[i].object) != kind) continue;
    // Counting goes on past the room, so the result can be larger than what was stored. With null
    // keys the call only counts.
    if (keys && n < room) keys[n] = refs[i].key;
    ++n;
  }
  return n;
}

void* ScriptLoader::LoadModel(loa::RequestSlot* slot) {
  ScriptFile file(slot->key);
  if (!file.Opened()) return nullptr;
  ScriptModel* model = AllocZeroed<ScriptModel>();
  if (!model) return nullptr;
  model->tag = ScriptModel::kTag;
  model->tableVarTableCount = -1;
  In in(file.Reader(), file.Limit());
  const u32 parentKey = in.U32();
  model->globals = ReadTopBlock(in);
  const u32 initial = in.U32();
  // A count beyond the array fails the file, and the loop below then stores nothing.
  if (initial > ScriptModel::kInitialTracks) in.Fail();
  for (u32 i = 0; i < initial && in.Ok(); ++i) model->initialTracks[i] = in.U32();
  // The tail with the native names has no marker and is recognised by exactly 512 bytes being
  // left. The last byte of each name is then set to zero, so a field filled to the end is still
  // terminated.
  if (in.Ok() && in.Remaining() == 512) {
    in.Bytes(model->nativeLibrary, ScriptModel::kNativeNameSize);
    in.Bytes(model->nativeClass, ScriptModel::kNativeNameSize);
    model->nativeLibrary[ScriptModel::kNativeNameSize - 1] = 0;
    model->nativeClass[ScriptModel::kNativeNameSize - 1] = 0;
    in.Skip(256);
  }
  if (!in.Ok()) {
    Refuse("script model", slot->key);
    ScriptLoader::FreeVarBlock(model->globals);
    Free(model);
    return nullptr;
  }

  // The references of kinds -1 to -4, in table order.
  const ResourceRefArray& refs = file.Header().Refs();
  u32 counts[4] = {};
  // Turns kinds -1 to -4 into 1 to 4 and answers 0 for references to skip. Kind -3 gives 3, which
  // counts in counts[2] and lands in ruleSets.
  auto kindOf = [](const ResourceRef& ref) -> s32 {
    if (ref.key == 0 || (ref.state & kRefIgnored)) return 0;
    const s32 kind = static_cast<s32>(ref.object);
    return kind <= -1 && kind >= -4 ? -kind : 0;
  };
  for (u32 i = 0; i < file.Header().RefCount(); ++i)
    if (const s32 k = kindOf(refs[i])) ++counts[k - 1];
  u32** arrays[4] = {&model->tracks, &model->functionTables, &model->ruleSets, &model->dataSets};
  // The arrays get their full size before the first request, because each request is given the
  // address of a slot and the slots must not move.
  for (u32 k = 0; k < 4; ++k) {
    if (!counts[k]) continue;
    *arrays[k] = AllocZeroed<u32>(counts[k]);
    // A kind whose array could not be allocated counts as absent, and the request loop passes over
    // its references.
    if (!*arrays[k]) counts[k] = 0;
  }
  model->trackCount = counts[0];
  model->functionTableCount = counts[1];
  model->ruleSetCount = counts[2];
  model->dataSetCount = counts[3];
  model->key = slot->key;
  if (aidll::AiLibraryObject* native = ActiveNativeLibrary()) model->nativeCreator = native->ModelCreator(slot->key);
  RequestResources(model->globals);

  Request(parentKey, reinterpret_cast<u32*>(&model->parent), &LoadModel);
  static constexpr loa::Loader kLoaders[4] = {&LoadTrack, &LoadFunctionTable, &LoadRuleSet, &LoadDataSet};
  u32 next[4] = {};
  for (u32 i = 0; i < file.Header().RefCount(); ++i) {
    const s32 k = kindOf(refs[i]);
    // next holds the following free slot of each kind, so records of one kind keep the order of
    // the reference table even when the kinds are mixed there.
    if (!k || next[k - 1] >= counts[k - 1]) continue;
    Request(refs[i].key, &(*arrays[k - 1])[next[k - 1]++], kLoaders[k - 1]);
  }
  return model;
}

void* ScriptLoader::LoadTrack(loa::RequestSlot* slot) {
  ScriptFile file(slot->key);
  if (!file.Opened()) return nullptr;
  ScriptTrack* track = AllocZeroed<ScriptTrack>();
  if (!track) return nullptr;
  track->tag = ScriptTrack::kTag;
  In in(file.Reader(), file.Limit());
  const u32 marker = in.U32();
  // Only a marked file has flags and a name here; otherwise the word just read is dropped and both
  // stay zero.
  if (marker == kMarker) {
    in.U32();  // version
    track->flags = static_cast<u16>(in.U32() & ScriptTrack::kFileFlags);
    const u32 nameLength = in.U32();
    // After Fail the read below does nothing, so a name that is too long cannot run over the
    // array.
    if (nameLength > kMaxTrackName) in.Fail();
    in.Bytes(track->name, nameLength);
  }
  in.Skip(8);
  track->locals = ReadTopBlock(in);
  LocalsSize(in, track->locals, &track->localsSize);
  if (aidll::AiLibraryObject* native = in.Ok() ? ActiveNativeLibrary() : nullptr)
    track->nativeCallback = native->TrackCallback(slot->key);
  // The callback had to be looked up first, as it decides whether the node list is kept or stepped
  // over.
  if (in.Ok() && track->nativeCallback)
    SkipNodeList(in);
  else if (in.Ok())
    ReadNodeList(in, &track->nodeWords, &track->nodeWordCount, &track->nodes, &track->unitCount);
  if (!in.Ok()) {
    Refuse("script track", slot->key);
    FreeTrackRecord(track);
    return nullptr;
  }
  RequestResources(track->locals);
  return track;
}

void* ScriptLoader::LoadFunctionTable(loa::RequestSlot* slot) {
  ScriptFile file(slot->key);
  if (!file.Opened()) return nullptr;
  ScriptFunctionTable* table = AllocZeroed<ScriptFunctionTable>();
  if (!table) return nullptr;
  table->tag = ScriptFunctionTable::kTag;
  In in(file.Reader(), file.Limit());
  table->vars = ReadTopBlock(in);
  const u16 count = in.U16();
  // Each function takes at least 26 bytes (empty block, name, flags, skip, empty list).
  if (in.Ok() && count > in.Remaining() / 26) in.Fail();
  if (in.Ok() && count) {
    table->functions = AllocZeroed<ScriptFunction>(count);
    if (!table->functions) in.Fail();
  }
  // Set only once the array exists. After a failure it stays 0, and the loops over the functions
  // do nothing.
  if (in.Ok()) table->count = count;
  // While the native script library is ready, the node lists wait for the native id.
  aidll::AiLibraryObject* claims = aidll::AiLibraryModule::ReadyLibrary();
  u32* listAt = claims && table->count ? AllocZeroed<u32>(table->count) : nullptr;
  // Null is a failure only where positions were wanted. With no ready library, or no functions, it
  // selects reading the lists directly in the loop below.
  if (claims && table->count && !listAt) in.Fail();
  for (u32 i = 0; i < table->count && in.Ok(); ++i) {
    ScriptFunction& f = table->functions[i];
    f.table = table;
    f.locals = ReadTopBlock(in);
    LocalsSize(in, f.locals, &f.localsSize);
    f.name = in.Text();
    f.flags = in.U16();
    in.Skip(4);
    if (listAt) {
      listAt[i] = in.Tell();
      SkipNodeList(in);
    } else if (in.Ok()) {
      ReadNodeList(in, &f.nodeWords, &f.nodeWordCount, &f.nodes, &f.unitCount);
    }
  }
  table->nativeTableId = in.U32();
  if (listAt && in.Ok()) ReadUnclaimedNodeLists(in, table, claims, listAt);
  // Needed on the good and the refused path alike, so it comes before the check; Free accepts
  // null.
  Free(listAt);
  if (!in.Ok()) {
    Refuse("script function table", slot->key);
    FreeFunctionTableRecord(table);
    return nullptr;
  }
  RequestResources(table->vars);
  for (u32 i = 0; i < table->count; ++i) RequestResources(table->functions[i].locals);
  return table;
}

void* ScriptLoader::LoadRuleSet(loa::RequestSlot* slot) {
  ScriptFile file(slot->key);
  if (!file.Opened()) return nullptr;
  ScriptRuleSet* set = AllocZeroed<ScriptRuleSet>();
  if (!set) return nullptr;
  set->tag = ScriptRuleSet::kTag;
  In in(file.Reader(), file.Limit());
  u16 count = in.U16();
  u16 version = 0;
  // The first short is either the marker, with version and count behind it, or the count itself: a
  // first value of 12 means twelve rules of version 0.
  if (count == kRuleMarker) {
    version = in.U16();
    count = in.U16();
  }
  // Each rule takes at least 26 bytes.
  if (in.Ok() && count > in.Remaining() / 26) in.Fail();
  if (in.Ok() && count) {
    set->rules = AllocZeroed<ScriptRule>(count);
    if (!set->rules) in.Fail();
  }
  if (in.Ok()) set->ruleCount = count;
  for (u32 i = 0; i < set->ruleCount && in.Ok(); ++i) {
    ScriptRule& r = set->rules[i];
    r.set = set;
    // From version 3 on, the flags, group and priority come before the locals. Versions 1 and 2
    // store them after the name, and version 0 has only the flags, which leaves the group at
    // 0xFFFF and the priority at 0.
    if (version >= 3) {
      r.flags = in.U16();
      r.group = in.U16();
      r.priority = in.U16();
      r.locals = ReadTopBlock(in);
      r.name = in.Text();
    } else {
      r.locals = ReadTopBlock(in);
      r.name = in.Text();
      r.flags = in.U16();
      r.group = 0xFFFF;
      if (version >= 1) {
        r.group = in.U16();
        r.priority = in.U16();
      }
    }
    LocalsSize(in, r.locals, &r.localsSize);
    // Entry condition, exit condition and action; a list bound natively is read past.
    if (aidll::AiLibraryObject* native = in.Ok() ? ActiveNativeLibrary() : nullptr)
      r.nativeCallbacks[2] = native->RuleCallbacks(slot->key, r.priority, &r.nativeCallbacks[0], &r.nativeCallbacks[1]);
    for (u32 k = 0; k < 3 && in.Ok(); ++k) {
      // Each of the three lists is decided separately, so one rule can mix native callbacks with
      // script nodes.
      if (r.nativeCallbacks[k])
        SkipNodeList(in);
      else
        ReadNodeList(in, &r.nodeWords[k], &r.nodeWordCount[k], &r.nodes[k], &r.unitCount[k]);
    }
    if (version >= 2) {
      r.sector = in.U16();
      in.Skip(2);
    }
  }
  if (version >= 1) {
    const u32 groups = in.U32();
    // Each group stores one mode word in the file, so 4 bytes per group is the bound.
    if (in.Ok() && groups > in.Remaining() / 4) in.Fail();
    if (in.Ok() && groups) {
      set->groups = AllocZeroed<ScriptRuleGroup>(groups);
      if (!set->groups) in.Fail();
    }
    if (in.Ok()) set->groupCount = groups;
    for (u32 g = 0; g < set->groupCount && in.Ok(); ++g) set->groups[g].mode = in.U32();
    // Members of each group, in rule order.
    for (u32 g = 0; g < set->groupCount && in.Ok(); ++g) {
      ScriptRuleGroup& group = set->groups[g];
      // The member lists are not in the file but are built from the rules in two passes, counting
      // and then filling. With rule groups 1, 0, 1, group 1 counts two members and then holds
      // rules 0 and 2.
      for (u32 i = 0; i < set->ruleCount; ++i)
        if (set->rules[i].group == g) ++group.ruleCount;
      if (!group.ruleCount) continue;
      group.rules = AllocZeroed<ScriptRule*>(group.ruleCount);
      if (!group.rules) {
        // Reset so that the count and the missing array agree when the set is freed.
        group.ruleCount = 0;
        in.Fail();
        break;
      }
      u32 n = 0;
      for (u32 i = 0; i < set->ruleCount; ++i)
        if (set->rules[i].group == g) group.rules[n++] = &set->rules[i];
    }
  }
  set->closingWord = in.U32();
  if (!in.Ok()) {
    Refuse("script rule set", slot->key);
    FreeRuleSetRecord(set);
    return nullptr;
  }
  for (u32 i = 0; i < set->ruleCount; ++i) RequestResources(set->rules[i].locals);
  return set;
}

void* ScriptLoader::LoadDataSet(loa::RequestSlot* slot) {
  ScriptFile file(slot->key);
  if (!file.Opened()) return nullptr;
  ScriptDataSet* set = AllocZeroed<ScriptDataSet>();
  if (!set) return nullptr;
  set->tag = ScriptDataSet::kTag;
  In in(file.Reader(), file.Limit());
  const u32 hasParents = in.U32();
  const u32 count = in.U32();
  // Each entry takes at least 8 bytes (a name and a block marker).
  if (in.Ok() && count > in.Remaining() / 8) in.Fail();
  if (in.Ok() && count) {
    set->entries = AllocZeroed<ScriptDataSetEntry>(count);
    if (!set->entries) in.Fail();
  }
  if (in.Ok()) set->count = count;
  for (u32 i = 0; i < set->count && in.Ok(); ++i) {
    ScriptDataSetEntry& e = set->entries[i];
    e.name = in.Text();
    // One word at the start of the file decides for all entries whether parent names are stored.
    // Without them each entry gets an owned empty string, so the field holds text in either case.
    e.parentName = hasParents ? in.Text() : EmptyText();
    e.vars = ReadTopBlock(in);
  }
  if (!in.Ok()) {
    Refuse("script data set", slot->key);
    FreeDataSetRecord(set);
    return nullptr;
  }
  for (u32 i = 0; i < set->count; ++i) RequestResources(set->entries[i].vars);
  return set;
}

// ---- Releasing --------------------------------------------------------------------------

namespace {

// Releases one use of whatever record a reference names, by its tag; an object that is no
// script record only loses the use.
void ReleaseRef(u32 ref) {
  void* object = Keel::FromRef32(ref);
  if (!object) return;
  u32 tag;
  // Relies on the tag being the first word of a script record. It is copied out because the
  // object's type is not known yet.
  std::memcpy(&tag, object, 4);
  switch (tag) {
    case kScriptTagModel: ScriptLoader::ReleaseModel(static_cast<ScriptModel*>(object)); break;
    case kScriptTagTrack: ScriptLoader::ReleaseTrack(static_cast<ScriptTrack*>(object)); break;
    case kScriptTagFunctions: ScriptLoader::ReleaseFunctionTable(static_cast<ScriptFunctionTable*>(object)); break;
    case kScriptTagRules: ScriptLoader::ReleaseRuleSet(static_cast<ScriptRuleSet*>(object)); break;
    case kScriptTagDataSet: ScriptLoader::ReleaseDataSet(static_cast<ScriptDataSet*>(object)); break;
    default: LastUse(object); break;
  }
}

}  // namespace

void ScriptLoader::ReleaseTrack(ScriptTrack* track) {
  if (track && LastUse(track)) FreeTrackRecord(track);
}

void ScriptLoader::ReleaseFunctionTable(ScriptFunctionTable* table) {
  if (table && LastUse(table)) FreeFunctionTableRecord(table);
}

void ScriptLoader::ReleaseRuleSet(ScriptRuleSet* set) {
  if (set && LastUse(set)) FreeRuleSetRecord(set);
}

void ScriptLoader::ReleaseDataSet(ScriptDataSet* set) {
  if (set && LastUse(set)) FreeDataSetRecord(set);
}

void ScriptLoader::ReleaseModel(ScriptModel* model) {
  if (!model || !LastUse(model)) return;
  // No longer a model: a reference back to it from its own slots only drops a use.
  model->tag = 0;
  // Each name is reported before its step begins, so the last one an observer received tells which
  // step is under way.
  ReleaseStep("call sites");
  for (ScriptCallSiteBucket& bucket : model->callSites) {
    Free(bucket.pairs);
    bucket = {};
  }
  ReleaseStep("parent");
  // The parent is taken out of the record and cleared before its release, so the model no longer
  // refers to it when the release climbs the chain. A model that names itself as parent is not
  // released again.
  const u32 parent = model->parent.GetRef();
  model->parent = nullptr;
  if (parent != Keel::ToRef32(model)) ReleaseRef(parent);
  ReleaseStep("tracks");
  // Each slot stands for one use, so a track that something else still uses outlives this model; a
  // null slot is ignored.
  for (u32 i = 0; i < model->trackCount; ++i) ReleaseRef(model->tracks[i]);
  Free(model->tracks);
  ReleaseStep("function tables");
  for (u32 i = 0; i < model->functionTableCount; ++i) ReleaseRef(model->functionTables[i]);
  Free(model->functionTables);
  ReleaseStep("rule sets");
  for (u32 i = 0; i < model->ruleSetCount; ++i) ReleaseRef(model->ruleSets[i]);
  Free(model->ruleSets);
  ReleaseStep("data sets");
  for (u32 i = 0; i < model->dataSetCount; ++i) ReleaseRef(model->dataSets[i]);
  Free(model->dataSets);
  ReleaseStep("globals");
  // Unlike FreeVarBlock, this also gives back the resources that LoadModel requested for the
  // globals.
  FreeBlockWithResources(model->globals);
  ReleaseStep("record");
  Free(model);
  // Moves the binding counters on, because a signal may be bound to a function in a table that
  // went with the model.
  ScriptModel::AdvanceBindingGeneration();
}

// Keeps one record per code pointer in a table, so asking again for the same code gives the same
// pointer. The table owns the records and frees them with itself, so a binding to one must not be
// used after the table is gone.
ScriptNativeFunction* ScriptLoader::NativeFunction(ScriptFunctionTable* table, void* code) {
  if (!table || !code) return nullptr;
  for (ScriptNativeFunction* n = table->nativeFunctions; n; n = n->next)
    if (n->code == code) return n;
  auto* n = AllocZeroed<ScriptNativeFunction>();
  if (!n) return nullptr;
  n->tag = ScriptNativeFunction::kTag;
  n->code = code;
  n->next = table->nativeFunctions;
  table->nativeFunctions = n;
  return n;
}

// ---- Legacy trigger ---------------------------------------------------------------------

void ClearScriptTrigger(ScriptTrigger* trigger) { *trigger = ScriptTrigger{}; }

bool ReadScriptTrigger(ScriptTrigger* trigger, StreamReader& reader) {
  const u32 size = reader.Stream()->GetSize();
  // No payload header is used here: reading starts at the stream's current position and is bounded
  // by the whole stream.
  In in(reader, size);
  ScriptSignal& s = trigger->signal;
  s.tableKey = in.U32();
  in.Bytes(s.name, sizeof(s.name));
  // Forces a terminator for a name that fills the field, at the cost of its last character.
  s.name[sizeof(s.name) - 1] = 0;
  s.objectKey = in.U32();
  s.occurrence = in.U32();
  s.instance = nullptr;
  s.function = nullptr;
  s.native = 0;
  u32* w = trigger->stock.words;
  u32 version = 0;
  w[0] = in.U32();
  // A marker here is not the stock's first word but announces a version, with the real first word
  // behind it.
  if (w[0] == ScriptLoader::kMarker) {
    version = in.U32();
    w[0] = in.U32();
  }
  in.Words(&w[1], 9);
  in.Words(&w[10], 5);
  // Older data has no words 15 to 19. They are left as they were, so the caller should clear the
  // trigger beforehand; the words from 20 on follow directly.
  if (version >= 1) in.Words(&w[15], 5);
  in.Words(&w[20], 15);
  return in.Ok();
}

// ---- Resolving a buffer -------------------------------------------------------------------

void ScriptVarBlock::ResolveReferences(u8* buffer) const {
  // The buffer must hold at least bufferSize bytes. Resource words are passed over here because
  // RequestResources deals with those.
  ForEachEntry(*this, buffer, bufferSize, 0, [](const ScriptVarEntry& e, u8* at) {
    if (ResourceKindOf(e.typeId) >= 0 || (reinterpret_cast<Keel::uptr>(at) & 3) != 0) return;
    if (e.typeId == kTypeStock) {
      for (u32 k = 0; k < e.size / sizeof(ScriptStock); ++k)
        reinterpret_cast<ScriptStock*>(at)[k].ResolveReferences(e.name);
      return;
    }
    if (e.typeId == kTypeTrigger) {
      for (u32 k = 0; k < e.size / sizeof(ScriptTrigger); ++k) {
        ScriptTrigger& trigger = reinterpret_cast<ScriptTrigger*>(at)[k];
        trigger.signal.Bind();
        // Replaces the keys in the stock by references, so a buffer should be resolved once after
        // it is filled with file data.
        trigger.stock.ResolveReferences(e.name);
      }
      return;
    }
    const ScriptFunctionRecord* record = ScriptRegistry::Find(e.typeId);
    // Only types registered as keyed hold something to resolve; plain numbers and unknown types
    // keep their bytes.
    if (!record || !(record->flags & kScriptTypeKeyed)) return;
    u32* words = reinterpret_cast<u32*>(at);
    for (u32 k = 0; k < e.size / 4; ++k) {
      // Some values are not keys and must stay as they are: an object reference from 1 to 5, and a
      // modifier reference with its lowest bit set. An object word of 3 stays 3 and a modifier
      // word of 0x11 stays 0x11, while a modifier word of 0x10 is resolved.
      const bool selector = e.typeId == kTypeObjectRef && words[k] >= 1 && words[k] <= 5;
      const bool encoded = e.typeId == kTypeModifierRef && (words[k] & 1);
      if (!selector && !encoded) GameObject::ResolveReference(&words[k], e.name);
    }
  });
}
