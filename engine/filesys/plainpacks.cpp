/*
 * Reads the file table of a plain pack into a key table and keeps the file handles through which
 * packs are read. ReadPlainFileTable pulls the header and then the chain of pages through a
 * PackReader, packs each kept entry with MakePlainEntry and inserts the lot at the end;
 * FindPlainEntry later looks a key up and unpacks it. PackHandleSet supplies the handles, and
 * ReaderOfHandle turns one into a reader. Its mutex guards the arrays of handles, while a
 * thread-local list leads each thread to its own array.
 */
#include "engine/filesys/plainpacks.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "engine/filesys/devices/bigfileformat.h"

namespace big {

namespace {

constexpr u32 kNoName = 0x3FFFFu;
constexpr u32 kChunkEntries = 256;

}  // namespace

// Offset 0x312345678 in pack 5 gives words[1] 0x12345678 and words[2] 0xFFFFC053. Offset bits from
// 36 up and pack bits from 10 up are cut off silently, so the caller has to check kMaxPlainOffset
// and kMaxPlainPacks first.
OpenHashTableEntry12 MakePlainEntry(u32 key, const PlainEntry& entry) {
  OpenHashTableEntry12 e;
  e.words[0] = entry.size;
  e.words[1] = static_cast<u32>(entry.offset);
  e.words[2] = static_cast<u32>(entry.offset >> 32 & 0xF) | (entry.pack & 0x3FF) << 4 | kNoName << 14;
  e.key = key;
  return e;
}

PlainEntry DecodePlainEntry(const OpenHashTableEntry12& e) {
  return {e.words[0], static_cast<u64>(e.words[2] & 0xF) << 32 | e.words[1], e.words[2] >> 4 & 0x3FF};
}

bool ReadHandleAt(FileHandle file, u64 position, void* destination, u32 size) {
  if (file == kInvalidFileHandle) return false;
  // Position 0x100000010 goes in as the halves 1 and 0x10 and is answered as 0x1000000001.
  const u64 landed = FileSeek(file, static_cast<u32>(position >> 32), static_cast<u32>(position), FILE_SEEK_BEGIN);
  // The halves of the answer come exchanged.
  if (landed == ~0ull || ((landed << 32) | (landed >> 32)) != position) return false;
  u32 read = 0;
  return FileRead(file, destination, size, &read) && read == size;
}

bool ReadPlainFileTable(const PackReader& reader, u64 fileSize, u32 pack, PlainKeyTable& table, bool initTable,
                        u32* configKey, bool* headerAccepted) {
  // Without initTable the table may hold the entries of other packs, so a refusal leaves it alone.
  auto refuse = [&] {
    if (initTable) table.Init(2, 0);
    return false;
  };
  BigFileHeader header;
  if (fileSize < sizeof(header) || !reader.read(reader.context, 0, &header, sizeof(header)) ||
      header.magic != kBigFileMagic)
    return refuse();
  // Both outputs are set before the counts are checked, so they can be filled in although the call
  // then returns false.
  if (configKey) *configKey = header.configKey;
  if (headerAccepted) *headerAccepted = true;
  const u32 fileCount = header.fileCount;
  // Bounding the counts by what fileSize could hold keeps a damaged header from choosing the table
  // size or the number of pages freely.
  if (fileCount > fileSize / sizeof(BigFileEntry) || header.filePageCount > fileSize / sizeof(BigFilePageHeader) ||
      pack >= kMaxPlainPacks)
    return refuse();
  if (initTable) {
    // Five files give k = 2 and 64 slots; none or one gives k = 0 and 16 slots. The limit of 31
    // ends the loop before 2u << k wraps to 0, which would hold it forever.
    u32 k = 0;
    while (k < 31 && (2u << k) <= fileCount) ++k;
    if (!table.Init(k + 4, 0)) return refuse();
  }
  // The entries are gathered first: a table refused half-way inserts nothing.
  std::vector<OpenHashTableEntry12> found;
  std::vector<BigFileEntry> chunk(kChunkEntries);
  u32 remaining = fileCount;
  u64 position = BigFilePosition(header.firstFilePageHigh, header.firstFilePageLow);
  // The page count bounds the walk, so a chain that links back to itself still ends.
  for (u32 page = 0; page < header.filePageCount && remaining > 0; ++page) {
    BigFilePageHeader pageHeader;
    // Position is compared first because the unsigned subtraction would wrap for a page beyond the
    // end.
    if (position > fileSize || fileSize - position < sizeof(pageHeader) ||
        !reader.read(reader.context, position, &pageHeader, sizeof(pageHeader)))
      return refuse();
    const u32 count = std::min(remaining, pageHeader.count);
    u64 at = position + sizeof(pageHeader);
    if (count > (fileSize - at) / sizeof(BigFileEntry)) return refuse();
    for (u32 done = 0; done < count;) {
      const u32 now = std::min(kChunkEntries, count - done);
      if (!reader.read(reader.context, at, chunk.data(), now * static_cast<u32>(sizeof(BigFileEntry))))
        return refuse();
      for (u32 i = 0; i < now; ++i) {
        const BigFileEntry& e = chunk[i];
        if ((e.indexWord & kBigFileNoIndex) == kBigFileNoIndex || e.key == 0) continue;
        const u64 offset = BigFilePosition(e.positionHigh, e.positionLow);
        if (offset >= kMaxPlainOffset || offset > fileSize || e.size > fileSize - offset) return refuse();
        found.push_back(MakePlainEntry(e.key, {e.size, offset, pack}));
      }
      done += now;
      at += static_cast<u64>(now) * sizeof(BigFileEntry);
    }
    remaining -= count;
    position = BigFilePosition(pageHeader.nextHigh, pageHeader.nextLow);
  }
  for (const OpenHashTableEntry12& e : found)
    if (!table.GrowIfNeeded() || table.Insert(e) == PlainKeyTable::kRefused) return refuse();
  return true;
}

// ---- Per-thread pack handles ----

namespace {

std::atomic<u64> g_NextGeneration{1};

// This thread's handle arrays by the generation of the set that owns them. A set that closes takes a
// new generation, so an array it freed is never found again.
thread_local std::vector<std::pair<u64, std::vector<FileHandle>*>> t_Arrays;

}  // namespace

PackHandleSet::PackHandleSet() : m_Generation(g_NextGeneration.fetch_add(1)) {}

PackHandleSet::~PackHandleSet() { CloseAll(); }

// The caller must hold m_Mutex, since a thread's first call appends to m_Arrays. The set owns the
// array; the thread's list only borrows it.
std::vector<FileHandle>* PackHandleSet::ArrayOfThread() {
  for (const auto& [generation, array] : t_Arrays)
    if (generation == m_Generation) return array;
  auto* array = new std::vector<FileHandle>;
  m_Arrays.push_back(array);
  t_Arrays.emplace_back(m_Generation, array);
  return array;
}

// A null path only asks for a handle already open. A failed open leaves the slot invalid, so the
// next call with a path tries again.
FileHandle PackHandleSet::Get(u32 pack, const char* path) {
  if (pack >= kMaxPlainPacks) return kInvalidFileHandle;
  std::lock_guard lock(m_Mutex);
  std::vector<FileHandle>& handles = *ArrayOfThread();
  if (handles.size() <= pack) handles.resize(pack + 1, kInvalidFileHandle);
  if (handles[pack] == kInvalidFileHandle && path) handles[pack] = FileOpenForRead(path);
  return handles[pack];
}

void PackHandleSet::CloseEverywhere(u32 pack) {
  std::lock_guard lock(m_Mutex);
  for (std::vector<FileHandle>* handles : m_Arrays) {
    if (pack >= handles->size() || (*handles)[pack] == kInvalidFileHandle) continue;
    FileClose((*handles)[pack]);
    (*handles)[pack] = kInvalidFileHandle;
  }
}

void PackHandleSet::CloseAll() {
  std::lock_guard lock(m_Mutex);
  for (std::vector<FileHandle>* handles : m_Arrays) {
    for (FileHandle handle : *handles)
      if (handle != kInvalidFileHandle) FileClose(handle);
    delete handles;
  }
  m_Arrays.clear();
  m_Generation = g_NextGeneration.fetch_add(1);
}

namespace {
bool ReadThroughHandle(void* context, u64 position, void* destination, u32 size) {
  return ReadHandleAt(static_cast<FileHandle>(context), position, destination, size);
}
}  // namespace

// The context is the handle itself, so the reader owns nothing and works only while the handle
// stays open.
PackReader ReaderOfHandle(FileHandle file) { return {&ReadThroughHandle, file}; }

bool FindPlainEntry(const PlainKeyTable& table, u32 key, PlainEntry* entry) {
  if (key == 0) return false;
  const s32 slot = table.FindIndex(key);
  if (slot < 0) return false;
  *entry = DecodePlainEntry(table.At(static_cast<u32>(slot)));
  return true;
}

}  // namespace big
