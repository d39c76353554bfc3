// Big file reader. Every count and position taken from the archive is checked
// against the file's size and the table room before anything is read.
#include "engine/filesys/devices/bigfilereader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Entries are read in batches of this many, 512 * 200 = 102400 bytes, so the buffer stays the same
// size however long a page is.
constexpr u32 kChunkEntries = 512;
constexpr u32 kKeyMapBits = 12;
// Shared by all readers and put before the name in Open with no separator added, so it has to
// bring its own trailing one.
std::string g_RootFolder;

}  // namespace

BigFileReader::BigFileReader() = default;

BigFileReader::~BigFileReader() { Close(); }

void BigFileReader::SetRootFolder(const char* folder) { g_RootFolder = folder ? folder : ""; }

const char* BigFileReader::RootFolder() { return g_RootFolder.c_str(); }

bool BigFileReader::OpenFile(const char* path) {
  CloseFile();
  std::snprintf(m_Path, sizeof(m_Path), "%s", path);
  // A path over the limit is refused, so that a name cut short in m_Path cannot open some other
  // file.
  if (std::strlen(path) > kMaxPath) return false;
  m_File = FileOpenForRead(m_Path);
  if (m_File == kInvalidFileHandle) return false;
  const u64 end = FileSeek(m_File, 0, 0, FILE_SEEK_END);
  if (end == ~0ull) {
    CloseFile();
    return false;
  }
  // FileSeek answers with the 32-bit halves exchanged: a 5 GiB file, 0x140000000 bytes, comes back
  // as 0x4000000000000001.
  m_FileSize = (end << 32) | (end >> 32);
  return true;
}

void BigFileReader::CloseFile() {
  if (m_File != kInvalidFileHandle) FileClose(m_File);
  // Resetting the handle makes a second call harmless; Close runs at the start of Open, on its
  // failures and in the destructor.
  m_File = kInvalidFileHandle;
  m_FileSize = 0;
}

bool BigFileReader::SeekTo(u64 position) {
  if (m_File == kInvalidFileHandle) return false;
  return FileSeek(m_File, static_cast<u32>(position >> 32), static_cast<u32>(position), FILE_SEEK_BEGIN) != ~0ull;
}

bool BigFileReader::ReadBytes(void* destination, u32 length) {
  u32 read = 0;
  // A short read counts as a failure, so callers see either all the bytes they asked for or false.
  return m_File != kInvalidFileHandle && FileRead(m_File, destination, length, &read) && read == length;
}

bool BigFileReader::ReadBytesAt(u64 position, void* destination, u32 length) {
  return SeekTo(position) && ReadBytes(destination, length);
}

bool BigFileReader::ReadAt(u64 position, void* destination, u32 length) {
  return ReadBytesAt(position, destination, length);
}

// Replaces whatever was open. Each failure ends in Close, so a reader is left either fully loaded
// or empty, without half-filled tables.
bool BigFileReader::Open(const char* name) {
  Close();
  const std::string path = g_RootFolder + (name ? name : "");
  if (!OpenFile(path.c_str())) return false;
  if (m_FileSize < sizeof(BigFileHeader) || !ReadBytesAt(0, &m_Header, sizeof(m_Header))) {
    Close();
    return false;
  }
  m_Header.ignored8 = 0;
  m_Header.text[11] = 0;
  // Byte 588 lies inside rest, which starts at offset 72; the named fields before it keep what the
  // file says, apart from the two changes above.
  std::memset(reinterpret_cast<u8*>(&m_Header) + 588, 0, sizeof(m_Header) - 588);
  // The order matters: both maps must be initialised before LoadFileTable, which inserts into them
  // while it walks the pages.
  if (m_Header.magic != kBigFileMagic || !m_IndexOfKey.Init(kKeyMapBits, 0) ||
      !m_PositionOfKey.Init(kKeyMapBits, 0) || !LoadFileTable() || !LoadFolderTable()) {
    Close();
    return false;
  }
  return true;
}

bool BigFileReader::LoadFileTable() {
  // Room for no more entries than the file could hold, whatever the header asks for.
  const u64 room = std::min<u64>(m_Header.fileCapacity, m_FileSize / sizeof(BigFileEntry));
  // Every page needs at least its 12-byte header in the file, which bounds the allocation below
  // for a wild page count.
  if (m_Header.filePageCount > m_FileSize / sizeof(BigFilePageHeader)) return false;
  m_Files.assign(room, BigFileEntry{});
  m_FilePages.assign(m_Header.filePageCount, BigFilePageHeader{});
  std::vector<BigFileEntry> chunk(kChunkEntries);
  const u64 fileCount = m_Header.fileCount;
  // Signed, because the last page may have more slots than files are left and takes it below zero.
  s64 remaining = fileCount;
  u64 base = 0;
  u64 position = BigFilePosition(m_Header.firstFilePageHigh, m_Header.firstFilePageLow);
  for (auto& page : m_FilePages) {
    if (!ReadBytesAt(position, &page, sizeof(page))) return false;
    // Entries to read from this page. With 700 files in two pages of 500 slots, remaining goes
    // 700, 200, -300 and m is 500, then 200.
    const u64 m = remaining > 0 ? std::min<u64>(static_cast<u64>(remaining), page.count) : 0;
    // The entries must fit both the table and the bytes left after the page header. The header was
    // just read in full, so the subtraction does not wrap.
    if (base + m > room || m > (m_FileSize - position - sizeof(page)) / sizeof(BigFileEntry)) return false;
    for (u64 done = 0; done < m;) {
      // A page of 1200 entries is read as 512, 512 and 176.
      const u32 now = static_cast<u32>(std::min<u64>(kChunkEntries, m - done));
      if (!ReadBytes(chunk.data(), now * static_cast<u32>(sizeof(BigFileEntry)))) return false;
      for (u32 i = 0; i < now; ++i) {
        const BigFileEntry& from = chunk[i];
        BigFileEntry& to = m_Files[base + done + i];
        // Copied field by field: the name always gets a terminator, and the unused fields keep the
        // zeros from assign.
        std::memcpy(to.name, from.name, 63);
        to.name[63] = 0;
        to.indexWord = from.indexWord;
        to.word84 = from.word84;
        to.word88 = from.word88;
        to.key = from.key;
        to.positionHigh = from.positionHigh;
        to.positionLow = from.positionLow;
        to.size = from.size;
      }
      done += now;
    }
    remaining -= page.count;
    // The slots of this page that hold files: in the example above the second page covers 500 to
    // 1000 and is cut to 700.
    const u64 end = std::min<u64>({base + page.count, fileCount, room});
    for (u64 i = base; i < end; ++i) {
      const BigFileEntry& e = m_Files[i];
      // Unused entries and those without a key keep their place in m_Files, so indices stay valid,
      // but cannot be found by key.
      if ((e.indexWord & kBigFileNoIndex) == kBigFileNoIndex || e.key == 0) continue;
      // Room is made before each insert, and failing to get it fails the whole load.
      if (!m_IndexOfKey.GrowIfNeeded() || !m_PositionOfKey.GrowIfNeeded()) return false;
      m_IndexOfKey.Insert(e.key, static_cast<u32>(i));
      m_PositionOfKey.Insert(BigFilePositionEntry{e.positionHigh, e.positionLow, e.key});
    }
    // Advances by the page's full slot count, not by m, so an entry's index is its slot number
    // over all pages.
    base += page.count;
    position = BigFilePosition(page.nextHigh, page.nextLow);
  }
  return true;
}

bool BigFileReader::LoadFolderTable() {
  const u64 room = std::min<u64>(m_Header.folderCapacity, m_FileSize / sizeof(BigFileFolderEntry));
  if (m_Header.folderPageCount > m_FileSize / sizeof(BigFilePageHeader)) return false;
  m_Folders.assign(room, BigFileFolderEntry{});
  m_FolderPages.assign(m_Header.folderPageCount, BigFilePageHeader{});
  u64 base = 0;
  u64 position = BigFilePosition(m_Header.firstFolderPageHigh, m_Header.firstFolderPageLow);
  for (auto& page : m_FolderPages) {
    if (!ReadBytesAt(position, &page, sizeof(page))) return false;
    // Folder pages have no total count to cut them short, so a page that does not fit the table
    // fails the load.
    if (base + page.count > room) return false;
    // The records are read straight into the table. An empty page is skipped, as base may then
    // already equal the table's size, where no element exists.
    if (page.count && !ReadBytes(&m_Folders[base], page.count * static_cast<u32>(sizeof(BigFileFolderEntry))))
      return false;
    base += page.count;
    position = BigFilePosition(page.nextHigh, page.nextLow);
  }
  // These names were read raw, so each is terminated here before FolderName hands it out.
  for (auto& folder : m_Folders) folder.name[63] = 0;
  return true;
}

// Empties the tables and maps but leaves m_Header as it was; the lookups below then give their
// not-found answers.
void BigFileReader::Close() {
  CloseFile();
  m_Files.clear();
  m_Folders.clear();
  m_FilePages.clear();
  m_FolderPages.clear();
  m_IndexOfKey.Free();
  m_PositionOfKey.Free();
}

// The one range check behind the file accessors: a negative or too large index gives null, which
// each of them turns into its own default.
const BigFileEntry* BigFileReader::Entry(s32 index) const {
  return index >= 0 && static_cast<size_t>(index) < m_Files.size() ? &m_Files[index] : nullptr;
}

const BigFileFolderEntry* BigFileReader::Folder(s32 index) const {
  return index >= 0 && static_cast<size_t>(index) < m_Folders.size() ? &m_Folders[index] : nullptr;
}

const char* BigFileReader::FileName(s32 index) const {
  const BigFileEntry* e = Entry(index);
  return e ? e->name : "???";
}

u32 BigFileReader::FileKey(s32 index) const {
  const BigFileEntry* e = Entry(index);
  return e ? e->key : 0;
}

u32 BigFileReader::FileNextFile(s32 index) const {
  const BigFileEntry* e = Entry(index);
  // The link sits in the low 24 bits, so 0x05000012 leads to file 0x12. A bad index answers the
  // same value as the end of a chain.
  return e ? e->word84 & kBigFileNoIndex : kBigFileNoIndex;
}

u32 BigFileReader::FileSize(s32 index) const {
  const BigFileEntry* e = Entry(index);
  return e ? e->size : 0;
}

bool BigFileReader::IsUnused(s32 index) const {
  const BigFileEntry* e = Entry(index);
  // An index out of range counts as unused, so callers can test any index.
  return !e || (e->indexWord & kBigFileNoIndex) == kBigFileNoIndex;
}

const char* BigFileReader::FolderName(s32 index) const {
  if (m_Folders.empty()) return "No FAT";
  const BigFileFolderEntry* f = Folder(index);
  return f ? f->name : "???";
}

// The member pointer picks which of the entry's links to follow, so parent, subfolder, sibling and
// first file share one range check and mask.
u32 BigFileReader::FolderLink(s32 index, u32 BigFileFolderEntry::*link) const {
  const BigFileFolderEntry* f = Folder(index);
  return f ? (f->*link) & kBigFileNoIndex : kBigFileNoIndex;
}

s32 BigFileReader::IndexIn(const IntHashMap& map, u32 key) {
  const s32 slot = map.FindIndex(key);
  // FindIndex gives a slot in the map, not a file index; the file index is the value stored in
  // that slot.
  return slot < 0 ? -1 : static_cast<s32>(map.At(static_cast<u32>(slot)).value);
}

s32 BigFileReader::IndexOfKey(u32 key) const { return IndexIn(m_IndexOfKey, key); }

u64 BigFileReader::PositionOfKey(u32 key) const {
  const s32 slot = m_PositionOfKey.FindIndex(key);
  // All ones stands for a missing key, because 0 could be read as a real position.
  if (slot < 0) return ~0ull;
  const BigFilePositionEntry& e = m_PositionOfKey.At(static_cast<u32>(slot));
  return BigFilePosition(e.positionHigh, e.positionLow);
}
