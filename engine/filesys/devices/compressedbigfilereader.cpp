// Compressed big file reader: tables, the block map and the read path. Every
// count and position taken from the file is checked against the file's size
// and the table room; blocks are loaded and expanded by blockloader.cpp.
#include "engine/filesys/devices/compressedbigfilereader.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/filesys/devices/blockloader.h"

namespace {

constexpr u64 kMiB = 1024 * 1024;

}  // namespace

// The cache size is kept in bytes until Open, because the number of slots depends on the block
// size in the file's header. With cacheMiB 0 it is 4 * 1048576 = 4194304 bytes.
CompressedBigFileReader::CompressedBigFileReader(s32 cacheIndex, u32 cacheMiB, u32 blockSize, u32 priority,
                                                 u32 readAhead)
    : m_CacheIndex(cacheIndex),
      m_CacheSize(static_cast<u32>((cacheMiB ? cacheMiB : kDefaultCacheMiB) * kMiB)),
      m_Priority(priority),
      m_ReadAhead(readAhead) {
  m_Header.blockSize = blockSize ? blockSize : kDefaultBlockSize;
}

// Close must run before the cache is deleted, since the expander writes into that cache until the
// reader is detached. A shared cache is left alone because other readers may still use it.
CompressedBigFileReader::~CompressedBigFileReader() {
  Close();
  if (m_OwnCache) delete m_Cache;
}

// Goes from the header to the tables, then the cache, then the loader. A failure can leave tables
// half filled, so the caller has to call Close afterwards. Close sets m_Closed and nothing sets it
// back, so one object serves one opening.
bool CompressedBigFileReader::Open(const char* path, bool withNames) {
  if (!OpenFile(path)) return false;
  // What is wrong with the file, for the message of whoever refuses it.
  auto damaged = [path](const char* what, u64 offset) {
    FileSetLastFailure("%s: damaged %s at offset %llu", path, what, static_cast<unsigned long long>(offset));
    return false;
  };
  CompressedBigFileHeader header;
  if (!ReadBytesAt(0, &header, sizeof(header))) {
    FileSetLastFailure("%s: damaged header at offset 0: the file holds %llu bytes, a header %zu", path,
                       static_cast<unsigned long long>(m_FileSize), sizeof(header));
    return false;
  }
  header.word36 = 0;
  m_Header = header;
  if (m_Header.magic != kBigFileMagic) {
    CloseFile();
    return damaged("header", offsetof(CompressedBigFileHeader, magic));
  }
  if (m_Header.version < kCompressedMinVersion) return damaged("header", offsetof(CompressedBigFileHeader, version));
  if (m_Header.blockSize == 0 || m_Header.blockSize > kMaxBlockSize) {
    CloseFile();
    return damaged("header", offsetof(CompressedBigFileHeader, blockSize));
  }
  // The block size check above keeps this within 96 MiB, so the cast cannot overflow. A block size
  // of 524288 gives 786432 bytes.
  m_ReadBufferSize = static_cast<u32>(static_cast<f32>(m_Header.blockSize) * 1.5f);
  // Each page has its own header in the file, so there cannot be more pages than headers that fit
  // in it. Testing the counts before the vectors are sized keeps a damaged header from causing
  // huge allocations.
  const u64 maxPages = m_FileSize / sizeof(CompressedPageHeader);
  if (m_Header.filePageCount > maxPages) return damaged("header", offsetof(CompressedBigFileHeader, filePageCount));
  if (m_Header.extraPageCount > maxPages) return damaged("header", offsetof(CompressedBigFileHeader, extraPageCount));
  if (m_Header.blockPageCount > maxPages) return damaged("header", offsetof(CompressedBigFileHeader, blockPageCount));
  m_FilePages.assign(m_Header.filePageCount, CompressedPageHeader{});
  m_ExtraPages.assign(m_Header.extraPageCount, CompressedPageHeader{});
  m_BlockPages.assign(m_Header.blockPageCount, CompressedPageHeader{});
  if (!m_IndexOfKey.Init(12, 0)) return false;
  if (!LoadFileTable(withNames)) return damaged("file table", m_Header.firstFilePage);
  u64 faultAt = m_Header.firstBlockPage;
  if (!LoadBlockTable(&faultAt)) {
    // An entry of the first page lies at least one page header past firstBlockPage, so an
    // unchanged faultAt means an unreadable page or a bad count or size, not an overlap.
    if (faultAt == m_Header.firstBlockPage) return damaged("block table", faultAt);
    return damaged("block table (blocks overlap or are out of order)", faultAt);
  }

  // The cache is attached only once the file proved sound, so a bad file never sets up a shared cache.
  if (m_CacheIndex < 0) {
    if (!m_Cache) {
      m_Cache = new BlockCache;
      m_OwnCache = true;
    }
  } else {
    m_Cache = BlockCache::Shared(static_cast<u32>(m_CacheIndex));
    if (!m_Cache) return false;
  }
  const u64 blocks = m_Blocks.size() + m_UnmappedBlocks.size();
  // One slot holds one block: 4 MiB with blocks of 524288 bytes gives 8 slots, but a file of 3
  // blocks gets 3. Blocks of 64 MiB would give 0, which is raised to 1 so that a read has
  // somewhere to expand into.
  u64 slots = std::min<u64>(m_CacheSize / m_Header.blockSize, blocks);
  if (slots == 0 && blocks) slots = 1;
  m_Cache->SetUpOnce(m_Header.method, static_cast<u32>(slots));

  // Attaching comes last because from here on the loader counts this reader as open and Close must
  // detach it.
  m_Loader = BlockLoader::AttachReader(m_ReadBufferSize);
  return true;
}

// Pages form a chain through page.next, and base is the table index of a page's first entry. It
// advances by the page's full count, even when fewer entries are copied, so that an index matches
// the entry's place in the file.
bool CompressedBigFileReader::LoadFileTable(bool withNames) {
  // Room for no more entries than the file could hold, whatever the header asks for.
  const u64 room = std::min<u64>(m_Header.fileCapacity, m_FileSize / sizeof(CompressedFileEntry));
  m_Files.assign(room, CompressedFileEntry{});
  if (withNames) m_Names.assign(room * kCompressedNameSize, 0);
  const u64 fileCount = std::min<u64>(m_Header.fileCount, room);
  u64 base = 0;
  u64 position = m_Header.firstFilePage;
  for (auto& page : m_FilePages) {
    if (!ReadBytesAt(position, &page, sizeof(page))) return false;
    // With room for 100 entries and two pages of 60, the first copies 60 and the second 40. Base
    // is then 120, so a further page copies none and the subtraction cannot wrap.
    const u64 m = base < room ? std::min<u64>({page.count, fileCount, room - base}) : 0;
    if (m) {
      if (!ReadBytesAt(position + sizeof(page), &m_Files[base], static_cast<u32>(m * sizeof(CompressedFileEntry))))
        return false;
      // The names follow the page's whole entry array, so their offset uses page.count and not the
      // possibly smaller m.
      const u64 names = position + sizeof(page) + static_cast<u64>(page.count) * sizeof(CompressedFileEntry);
      if (withNames && !ReadBytesAt(names, &m_Names[base * kCompressedNameSize], static_cast<u32>(m * kCompressedNameSize)))
        return false;
    }
    base += page.count;
    position = page.next;
  }
  // NameOfIndex hands these out as C strings, so the last byte is forced to zero in case a name
  // fills its whole field.
  for (u64 i = 0; i < m_Names.size(); i += kCompressedNameSize) m_Names[i + kCompressedNameSize - 1] = 0;
  for (u64 i = 0; i < fileCount; ++i) {
    const CompressedFileEntry& e = m_Files[i];
    // Skipped entries keep their place in m_Files, so the indexes of the others do not shift; they
    // just cannot be found by key.
    if (e.key == 0 || e.position == kDeletedPosition) continue;
    if (!m_IndexOfKey.GrowIfNeeded()) return false;
    m_IndexOfKey.Insert(e.key, static_cast<u32>(i));
  }
  return true;
}

bool CompressedBigFileReader::LoadBlockTable(u64* faultAt) {
  u64 total = 0;
  u64 position = m_Header.firstBlockPage;
  // The stream's blocks are disjoint and in order: a block starting inside an earlier one would
  // be found covered by that block's cache slot, and a read waiting for it would never end.
  u64 mappedEnd = 0;
  std::vector<CompressedBlockEntry> entries;
  for (u64 pageIndex = 0; pageIndex < m_BlockPages.size(); ++pageIndex) {
    CompressedPageHeader& page = m_BlockPages[pageIndex];
    if (!ReadBytesAt(position, &page, sizeof(page))) return false;
    // The count is checked against the bytes left after this page header before memory is set
    // aside for the entries.
    if (page.count > (m_FileSize - position - sizeof(page)) / sizeof(CompressedBlockEntry)) return false;
    entries.assign(page.count, CompressedBlockEntry{});
    // The entries directly follow the header, so this read carries on where the last one ended. A
    // seek in between would break it.
    if (page.count && !ReadBytes(entries.data(), page.count * static_cast<u32>(sizeof(CompressedBlockEntry))))
      return false;
    // The header's block count spans the pages: with a count of 10 and two pages of 8, the second
    // contributes 2.
    const u64 m = total < m_Header.blockCount ? std::min<u64>(page.count, m_Header.blockCount - total) : 0;
    for (u32 i = 0; i < m; ++i) {
      const CompressedBlockEntry& e = entries[i];
      // Blocks larger than the file's block size, or reaching past the end of the stream, are refused.
      if (e.uncompressedSize > m_Header.blockSize || e.start + e.uncompressedSize < e.start) return false;
      BlockDescriptor d;
      d.start = e.start;
      d.filePosition = e.filePosition;
      d.checksum = e.checksum;
      d.checksumHigh = e.checksumHigh;
      d.uncompressedSize = e.uncompressedSize;
      d.storedSize = e.storedSize;
      d.pageIndex = pageIndex;
      d.indexInPage = i;
      if (d.start == 0) {
        // These blocks still count when Open works out the number of cache slots.
        m_UnmappedBlocks.push_back(d);
      } else {
        if (d.start < mappedEnd) {
          *faultAt = position + sizeof(page) + static_cast<u64>(i) * sizeof(CompressedBlockEntry);
          return false;
        }
        mappedEnd = d.start + d.uncompressedSize;
        // Keying by last byte lets FindBlock use a single lower_bound. A block at 100 with 100
        // bytes gets the key (199, 100). Subtracting 1 cannot wrap, as start is not 0 here.
        m_Blocks.emplace(std::make_pair(d.start + d.uncompressedSize - 1, d.start), d);
      }
    }
    total += m;
    position = page.next;
  }
  return true;
}

// The order matters: detaching removes the requests that use this reader's file and cache, then
// the slots are released, and the file is closed last. A second call does nothing, so the
// destructor may follow an explicit Close.
void CompressedBigFileReader::Close() {
  if (m_Closed) return;
  if (m_Loader) {
    BlockLoader::DetachReader(this);
    m_Loader = nullptr;
  }
  if (m_Cache) m_Cache->ReleaseReader(this);
  CloseFile();
  m_Files.clear();
  m_Names.clear();
  m_FilePages.clear();
  m_ExtraPages.clear();
  m_BlockPages.clear();
  m_Blocks.clear();
  m_UnmappedBlocks.clear();
  m_IndexOfKey.Free();
  m_Closed = true;
}

bool CompressedBigFileReader::Reopen() {
  // The copy keeps the argument valid even if OpenFile changes m_Path while it runs.
  const std::string path = m_Path;
  return OpenFile(path.c_str());
}

// Finds the first block whose last byte is at or after position, then checks that it starts early
// enough. With blocks 100 to 199 and 300 to 349, position 150 finds the first; 250 finds the
// second, whose start 300 is too high, so the answer is none.
BlockDescriptor CompressedBigFileReader::FindBlock(u64 position) const {
  if (position == 0) return {};
  const auto it = m_Blocks.lower_bound({position, 0});
  if (it == m_Blocks.end() || it->second.start > position) return {};
  return it->second;
}

// In mode 1 each turn of the loop serves the part of the range that lies in one block. When a
// later block fails, the answer is false although earlier parts have already been copied to
// destination.
bool CompressedBigFileReader::Read(u64 position, void* destination, u64 length, u32 mode) {
  u8* out = static_cast<u8*>(destination);
  if (mode != 1) {
    if (!SeekTo(position)) return false;
    while (length) {
      // ReadBytes takes a 32-bit length, so long reads go in pieces of at most 1 GiB; 5 GiB takes
      // five.
      const u32 now = static_cast<u32>(std::min<u64>(length, 1u << 30));
      if (!ReadBytes(out, now)) return false;
      out += now;
      length -= now;
    }
    return true;
  }
  if (length == 0) return true;
  BlockLoader* loader = m_Loader;
  if (m_Closed || !m_Cache || !loader) return false;
  while (length) {
    const BlockDescriptor block = FindBlock(position);
    if (block.IsNull()) return false;
    // Both ways of getting a slot return it pinned, which keeps its buffer in place during the
    // copy. The single Unpin below balances either one.
    BlockCacheSlot* slot = m_Cache->FindAndPin(position, this);
    if (slot) {
      loader->Prefetch(m_ReadAhead, block, this, false);
    } else {
      slot = RequestAndWait(block, position);
      if (!slot) return false;
    }
    const u64 end = slot->block.End();
    // For a block covering 100 to 199, a read of 80 bytes at 150 copies 50 bytes from buffer
    // offset 50, then goes on at 200 with 30 left.
    const u64 n = std::min(end - position, length);
    std::memcpy(out, slot->buffer + (position - slot->block.start), n);
    m_Cache->AddConsumed(slot, position, position + n);
    m_Cache->Unpin(slot);
    position += n;
    out += n;
    length -= n;
  }
  return true;
}

// The caller must unpin the returned slot. The cache is looked at again after each wake-up,
// because the one event serves the waiting readers of different blocks and a signal does not say
// whose block is ready.
BlockCacheSlot* CompressedBigFileReader::RequestAndWait(const BlockDescriptor& block, u64 position) {
  BlockLoader* loader = m_Loader;
  loader->Demand(this, block);
  if (BlockCacheSlot* slot = m_Cache->FindAndPin(position, this)) return slot;
  thr::Event& processed = loader->ProcessedEvent();
  // Counting through a destructor lowers the number on each return path of the loop.
  struct Waiting {
    std::atomic<u32>& count;
    explicit Waiting(std::atomic<u32>& c) : count(c) { ++count; }
    ~Waiting() { --count; }
  } waiting(loader->Waiters());
  bool resignal = true;
  for (;;) {
    const bool signalled = processed.Wait(20);
    if (BlockCacheSlot* slot = m_Cache->FindAndPin(position, this)) return slot;
    if (loader->TakeFailure(this, block)) {
      // The block may have been expanded between the look above and the failure.
      if (BlockCacheSlot* slot = m_Cache->FindAndPin(position, this)) return slot;
      processed.Set();  // another waiting reader looks as well
      return nullptr;
    }
    if (!signalled) {
      // The block may have been expanded and given to another block meanwhile: ask again.
      loader->Demand(this, block);
      resignal = true;
    } else if (resignal && loader->Waiters().load() > 1) {
      // The wake-up was for another block: pass it on to the other waiting readers.
      processed.Set();
      // The pause gives another reader the chance to take the signal before this one waits again.
      // Clearing resignal then stops two readers from waking each other endlessly; it is set again
      // after a wait that times out.
      GetBlockLoaderClock().sleep(1);
      resignal = false;
    }
  }
}

u32 CompressedBigFileReader::KeyOfIndex(s32 index) const {
  return index >= 0 && static_cast<size_t>(index) < m_Files.size() ? m_Files[index].key : 0;
}

u64 CompressedBigFileReader::FilePosition(s32 index) const {
  return index >= 0 && static_cast<size_t>(index) < m_Files.size() ? m_Files[index].position : kDeletedPosition;
}

u64 CompressedBigFileReader::FileSize(s32 index) const {
  return index >= 0 && static_cast<size_t>(index) < m_Files.size() ? m_Files[index].size : 0;
}

// An index outside the table counts as deleted, because FilePosition answers kDeletedPosition for
// it.
bool CompressedBigFileReader::IsDeleted(s32 index) const { return FilePosition(index) == kDeletedPosition; }

// The pointer may lead into m_Names, which Close clears, so use or copy the text before then.
const char* CompressedBigFileReader::NameOfIndex(s32 index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_Files.size()) return "???";
  if (m_Names.empty()) return "No FAT";
  return &m_Names[static_cast<size_t>(index) * kCompressedNameSize];
}

s32 CompressedBigFileReader::IndexOfKey(u32 key) const { return IndexIn(m_IndexOfKey, key); }

u64 CompressedBigFileReader::PositionOfKey(u32 key) const {
  const s32 index = IndexOfKey(key);
  return index < 0 ? kDeletedPosition : m_Files[index].position;
}

// The count is capped because the header may claim more files than the table had room for. The
// filter is the one LoadFileTable uses for the key index; a key held by two entries is listed
// twice.
void CompressedBigFileReader::ListKeys(std::vector<u32>& keys) const {
  const u64 count = std::min<u64>(m_Header.fileCount, m_Files.size());
  keys.reserve(keys.size() + count);
  for (u64 i = 0; i < count; ++i)
    if (m_Files[i].key != 0 && m_Files[i].position != kDeletedPosition) keys.push_back(m_Files[i].key);
}
