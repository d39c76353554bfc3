/*
 * Presents plain and compressed pack files through one device interface, in which files are named
 * by index or key and folders by links. Each device owns a reader that it keeps if the pack opens
 * with a version above 3; otherwise the pointer stays null and queries give empty answers. A read
 * clamps the range to the file's size, turns index into key and key into position, and then asks
 * the reader for the bytes. Plain packs also offer a folder tree to walk, while compressed ones
 * are reference counted and report why a pack was refused.
 */
#include "engine/filesys/devices/filesysdevice.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "engine/base/stream/refusedfile.h"
#include "engine/filesys/devices/bigfilereader.h"
#include "engine/filesys/devices/compressedbigfilereader.h"

namespace {

constexpr u32 kFolderMask = 0xFFFFFFu;

}  // namespace

// Text longer than kNameSize - 1 bytes is cut, and the result is terminated in either case. The
// out buffer must hold kNameSize bytes, and text must not be null.
void FileSysDevice::CopyName(char* out, const char* text) {
  const size_t n = std::min<size_t>(std::strlen(text), kNameSize - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Clamping the offset first keeps the subtraction from wrapping. For size 100, offset 30 with
// length 200 gives start 30 and count 70, and offset 150 gives start 100 and count 0.
void FileSysDevice::ClampRange(u64 size, u64 offset, u64 length, u64* start, u64* count) {
  *start = std::min(offset, size);
  *count = std::min(length, size - *start);
}

// The dot is part of the answer: "a.tar.gz" gives ".gz", and a name without a dot gives an empty
// string.
bool FileSysDevice::FileExtension(u32 file, char* out) const {
  char name[kNameSize];
  if (!FileName(file, name)) return false;
  const char* dot = std::strrchr(name, '.');
  CopyName(out, dot ? dot : "");
  return true;
}

bool FileSysDevice::FolderName(u32, char* out) const {
  CopyName(out, "No FAT");
  return true;
}

// ---- BigFile ----

BigFile::BigFile(const char* path) : m_Path(path ? path : "") {
  // Nothing is reported when the pack is refused; callers notice it by the empty answers.
  auto* reader = new BigFileReader();
  if (!reader->Open(m_Path.c_str()) || reader->Version() <= 3) {
    reader->Close();
    delete reader;
    return;
  }
  m_Reader = reader;
}

BigFile::~BigFile() {
  if (m_Reader) m_Reader->Close();
  delete m_Reader;
}

const char* BigFile::GetName() const { return m_Path.c_str(); }

u32 BigFile::KeyOfFile(u32 file) const {
  return m_Reader && file != kNoFile ? m_Reader->FileKey(static_cast<s32>(file)) : kNullKey;
}

u32 BigFile::FileOfKey(u32 key) const {
  if (!m_Reader || key == kNullKey) return kNoFile;
  return static_cast<u32>(m_Reader->IndexOfKey(key));
}

u64 BigFile::FileSize(u32 file) const {
  return m_Reader && file != kNoFile ? m_Reader->FileSize(static_cast<s32>(file)) : 0;
}

// Answers the full clamped count or 0, nothing between. A 0 can therefore mean a failed read, a
// missing file or an offset at or past the end.
u64 BigFile::Read(u32 file, u64 offset, void* destination, u64 length) {
  if (!m_Reader || file == kNoFile) return 0;
  u64 start = 0, count = 0;
  ClampRange(FileSize(file), offset, length, &start, &count);
  const u64 position = m_Reader->PositionOfKey(KeyOfFile(file));
  if (position == ~0ull) return 0;
  if (!count) return 0;
  return m_Reader->ReadAt(position + start, destination, static_cast<u32>(count)) ? count : 0;
}

bool BigFile::FileName(u32 file, char* out) const {
  if (!m_Reader) return false;
  CopyName(out, m_Reader->FileName(static_cast<s32>(file)));
  return true;
}

// The low 24 bits hold the index, and all of them set means no folder. So 0x01FFFFFF becomes
// kNoFolder, while 0x01000005 passes unchanged and is masked to 5 when used.
u32 BigFile::Link(u32 link) { return (link & kFolderMask) == kFolderMask ? kNoFolder : link; }

bool BigFile::FolderName(u32 folder, char* out) const {
  if (!m_Reader) return false;
  CopyName(out, IsValidFolder(folder) ? m_Reader->FolderName(static_cast<s32>(folder & kFolderMask)) : "???");
  return true;
}

u32 BigFile::ParentFolder(u32 folder) const {
  return m_Reader && IsValidFolder(folder) ? Link(m_Reader->FolderParent(static_cast<s32>(folder & kFolderMask)))
                                           : kNoFolder;
}

u32 BigFile::FirstSubfolder(u32 folder) const {
  return m_Reader && IsValidFolder(folder)
             ? Link(m_Reader->FolderFirstSubfolder(static_cast<s32>(folder & kFolderMask)))
             : kNoFolder;
}

u32 BigFile::NextSibling(u32 folder) const {
  return m_Reader && IsValidFolder(folder)
             ? Link(m_Reader->FolderNextSibling(static_cast<s32>(folder & kFolderMask)))
             : kNoFolder;
}

u32 BigFile::FirstFile(u32 folder) const {
  if (!m_Reader || !IsValidFolder(folder)) return kNoFile;
  const u32 file = m_Reader->FolderFirstFile(static_cast<s32>(folder & kFolderMask));
  return (file & kFolderMask) == kFolderMask ? kNoFile : file;
}

u32 BigFile::NextFile(u32 file) const {
  if (!m_Reader || file == kNoFile) return kNoFile;
  const u32 next = m_Reader->FileNextFile(static_cast<s32>(file));
  return next == kBigFileNoIndex ? kNoFile : next;
}

u32 BigFile::SubfolderCount(u32 folder) const {
  u32 count = 0;
  // A broken tree could link in a circle: never count more folders than a 24-bit index can name.
  for (u32 f = FirstSubfolder(folder); IsValidFolder(f) && count < kFolderMask; f = NextSibling(f)) ++count;
  return count;
}

// Searches direct children, ignoring case, and the first match wins. Names are compared after
// CopyName has cut them, so a longer name is not found. A null name is taken as empty.
u32 BigFile::FindSubfolder(u32 folder, const char* name) const {
  char text[kNameSize];
  u32 walked = 0;
  for (u32 f = FirstSubfolder(folder); IsValidFolder(f) && walked < kFolderMask; f = NextSibling(f), ++walked) {
    if (FolderName(f, text) && ::strcasecmp(text, name ? name : "") == 0) return f;
  }
  return kNoFolder;
}

void BigFile::ConfigKey(u32* key) const { *key = m_Reader ? m_Reader->ConfigKey() : kNullKey; }

// ---- CompressedBigFile ----

CompressedBigFile::CompressedBigFile(const char* path, s32 cacheIndex, u32 priority, u32 cacheMiB, u32 readAhead,
                                     u32 blockSize)
    : m_Path(path ? path : "") {
  auto* reader = new CompressedBigFileReader(cacheIndex, cacheMiB, blockSize, priority, readAhead);
  // Clearing first ensures that the cause read below comes from this opening and not from an
  // earlier file.
  FileClearLastFailure();
  // Names are not loaded, so FileName gives "No FAT" for files in the table.
  if (!reader->Open(m_Path.c_str(), false) || reader->Version() <= 3) {
    reader->Close();
    delete reader;
    // The pack is named with what was wrong: the start-up or the load that wanted it fails.
    const char* cause = FileLastFailure();
    SayRefusedPack(m_Path.c_str(), cause[0] ? cause : "not a compressed pack of a readable version");
    return;
  }
  m_Reader = reader;
}

CompressedBigFile::~CompressedBigFile() {
  if (m_Reader) m_Reader->Close();
  delete m_Reader;
}

// Relaxed order is enough here, since a caller that adds a reference already holds one and the
// count cannot reach zero meanwhile.
void CompressedBigFile::AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }

// fetch_sub returns the old value, so 1 marks the last reference. The acquire and release order
// makes other threads' earlier writes visible before the delete. The object must come from new and
// must not be touched after the caller's own Release.
void CompressedBigFile::Release() {
  if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

s32 CompressedBigFile::RefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

void CompressedBigFile::ListKeys(std::vector<u32>& keys) const {
  if (m_Reader) m_Reader->ListKeys(keys);
}

const char* CompressedBigFile::GetName() const { return m_Path.c_str(); }

// No kNoFile test is needed, because KeyOfIndex checks the range and answers 0 for an index
// outside the table.
u32 CompressedBigFile::KeyOfFile(u32 file) const {
  return m_Reader ? m_Reader->KeyOfIndex(static_cast<s32>(file)) : kNullKey;
}

u32 CompressedBigFile::FileOfKey(u32 key) const {
  if (!m_Reader || key == kNullKey) return kNoFile;
  return static_cast<u32>(m_Reader->IndexOfKey(key));
}

u64 CompressedBigFile::FileSize(u32 file) const {
  return m_Reader ? m_Reader->FileSize(static_cast<s32>(file)) : 0;
}

// Can block, since mode 1 waits for the loader threads when a block is not cached. For a file of
// 100 bytes at position 1000, offset 90 with length 50 reads 10 bytes from 1090. On failure the
// answer is 0, though destination may be partly written.
u64 CompressedBigFile::Read(u32 file, u64 offset, void* destination, u64 length) {
  if (!m_Reader || file == kNoFile) return 0;
  u64 start = 0, count = 0;
  ClampRange(FileSize(file), offset, length, &start, &count);
  const u64 position = m_Reader->PositionOfKey(KeyOfFile(file));
  if (position == ~0ull || !count) return 0;
  return m_Reader->Read(position + start, destination, count, 1) ? count : 0;
}

bool CompressedBigFile::FileName(u32 file, char* out) const {
  if (!m_Reader) return false;
  CopyName(out, m_Reader->NameOfIndex(static_cast<s32>(file)));
  return true;
}

// The asked extension may come with or without its dot, so "tex" and ".TEX" both match "wall.tex".
// A name without a dot matches just an empty or null extension.
bool CompressedBigFile::HasExtension(u32 file, const char* extension) const {
  if (!m_Reader || file == kNoFile) return false;
  const char* name = m_Reader->NameOfIndex(static_cast<s32>(file));
  const char* dot = std::strrchr(name, '.');
  const char* own = dot ? dot + 1 : "";
  const char* asked = extension ? extension : "";
  if (*asked == '.') ++asked;
  return ::strcasecmp(own, asked) == 0;
}

void CompressedBigFile::ConfigKey(u32* key) const { *key = m_Reader ? m_Reader->ConfigKey() : kNullKey; }
