/*
 * Presents a real directory tree as numbered folders and files, each file carrying a key that is
 * written into its name on disk. The constructor walks the tree once into two record arrays, and
 * navigation then follows links between records without rereading directories. Paths are not
 * stored but rebuilt from the parent chain, and reads, writes and size queries open the file
 * afresh. Changes go to disk first and reach the records only when that succeeds. Deleting empties
 * a slot without removing it, so the other indices stay valid.
 */
#include "engine/filesys/devices/stdfilesys.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "engine/base/file/fileutil.h"
#include "engine/filesys/devices/folderwrites.h"
#include "engine/filesys/devices/filesysstringtools.h"

namespace {

constexpr u32 kStdKeyMapBits = 7;
// Longest folder path (with its final "/") that can still be enumerated with "*" added.
constexpr size_t kMaxFolderPath = 258;

bool IsValidName(const char* name) {
  return FileSysStringTools().CheckName(name) == Drive::StringTools::kNameValid;
}

void AppendSeparator(std::string& path) {
  if (path.empty() || path.back() != '/') path += '/';
}

struct Found {
  std::string name;
  bool folder;
};

}  // namespace

// The key map is set up before any early return, so key lookups also work on a device that ends up
// with no folders. The root's record holds the whole path as its name, which is what PathOfFolder
// starts from.
stdFileSys::stdFileSys(const char* path) {
  m_Folders.reserve(5);
  m_Files.reserve(10);
  m_FileOfKey.Init(kStdKeyMapBits, kNullKey);
  const std::string root = path ? path : "";
  if (root.empty() || root.size() >= kNameSize) return;
  u32 attributes = 0;
  if (FileExists(root.c_str(), &attributes) && (attributes & FILE_ATTR_DIRECTORY)) {
    Catalogue(kNoFolder, root, root);
  } else if (FileCreateDirectory(root.c_str())) {
    AddFolder(kNoFolder, root);
  }
}

stdFileSys::~stdFileSys() = default;

// ---- records ----

const stdFileSys::FolderRecord* stdFileSys::FolderRecordAt(u32 folder) const {
  return folder < m_Folders.size() ? m_Folders[folder].get() : nullptr;
}
stdFileSys::FolderRecord* stdFileSys::FolderRecordAt(u32 folder) {
  return folder < m_Folders.size() ? m_Folders[folder].get() : nullptr;
}
const stdFileSys::FileRecord* stdFileSys::FileRecordAt(u32 file) const {
  return file < m_Files.size() ? m_Files[file].get() : nullptr;
}
stdFileSys::FileRecord* stdFileSys::FileRecordAt(u32 file) {
  return file < m_Files.size() ? m_Files[file].get() : nullptr;
}

// The new folder goes at the end of its parent's list, so siblings stay in the order they were
// added. The root's parent has no record, so the root is linked nowhere.
u32 stdFileSys::AddFolder(u32 parent, const std::string& name) {
  const u32 index = static_cast<u32>(m_Folders.size());
  auto record = std::make_unique<FolderRecord>();
  record->name = name.substr(0, kNameSize - 1);
  record->parent = parent;
  m_Folders.push_back(std::move(record));
  if (FolderRecord* p = FolderRecordAt(parent)) {
    // Pointing at the link itself lets an empty list and a longer one be handled by the same loop.
    u32* link = &p->firstSubfolder;
    while (*link != kNoFolder) link = &m_Folders[*link]->nextSibling;
    *link = index;
  }
  return index;
}

// Refuses the null key and a key already in use. The map grows before anything is stored, so a
// refusal leaves records, list and map as they were.
bool stdFileSys::AddFile(u32 folder, const std::string& name, u32 key) {
  if (key == kNullKey || m_FileOfKey.FindIndex(key) >= 0 || !m_FileOfKey.GrowIfNeeded()) return false;
  const u32 index = static_cast<u32>(m_Files.size());
  auto record = std::make_unique<FileRecord>();
  record->name = name.substr(0, kNameSize - 1);
  record->key = key;
  record->folder = folder;
  m_Files.push_back(std::move(record));
  u32* link = &m_Folders[folder]->firstFile;
  while (*link != kNoFile) link = &m_Files[*link]->next;
  *link = index;
  m_FileOfKey.Insert(key, index);
  return true;
}

// The file must have a record and be on its folder's list, because the walk stops only on reaching
// it.
void stdFileSys::UnlinkFile(u32 file) {
  FileRecord* record = FileRecordAt(file);
  u32* link = &m_Folders[record->folder]->firstFile;
  while (*link != file) link = &m_Files[*link]->next;
  *link = record->next;
  // MoveFile appends this record to another list, where a stale link would pull in the files that
  // followed it in the old one.
  record->next = kNoFile;
}

// Adds the folder and then everything below it, calling itself for each sub-folder. A folder whose
// path is too long still gets its record but stays empty: 257 characters plus the added "/" make
// 258 and pass, one more does not.
void stdFileSys::Catalogue(u32 parent, const std::string& name, const std::string& path) {
  const u32 folder = AddFolder(parent, name);
  std::string pattern = path;
  AppendSeparator(pattern);
  if (pattern.size() > kMaxFolderPath) {
    m_Failed = true;
    return;
  }
  // Listed in name order, so which of two files with one key is kept does not depend on the
  // order the system happens to return them in.
  std::vector<Found> entries;
  FileFindData data{};
  FileHandle find = FileFindFirst((pattern + "*").c_str(), &data);
  if (find != kInvalidFileHandle) {
    do {
      // The entries for the folder itself and its parent would make the recursion endless.
      if (std::strcmp(data.name, ".") && std::strcmp(data.name, ".."))
        entries.push_back({data.name, (data.attributes & FILE_ATTR_DIRECTORY) != 0});
    } while (FileFindNext(find, &data));
    FileFindClose(find);
  }
  std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) {
    const int c = ::strcasecmp(a.name.c_str(), b.name.c_str());
    // Names that differ only in case, such as "A" and "a", are ordered by their bytes, so the
    // result is the same on every run.
    return c ? c < 0 : a.name < b.name;
  });
  for (const Found& entry : entries) {
    if (entry.folder) {
      Catalogue(folder, entry.name, pattern + entry.name);
      continue;
    }
    char plain[kNameSize];
    // A name that does not fit with its terminator is passed over without setting m_Failed, as is
    // one that ParseKeyedName rejects below.
    if (entry.name.size() >= kNameSize) continue;
    std::memcpy(plain, entry.name.c_str(), entry.name.size() + 1);
    u32 key = kNullKey;
    if (!FileSysStringTools().ParseKeyedName(&key, plain)) continue;
    // What ParseKeyedName leaves in plain becomes the stored name; PathInFolder later combines it
    // with the key again. For a repeated key the file met first stays, and the device is marked as
    // failed.
    if (m_FileOfKey.FindIndex(key) >= 0 || !AddFile(folder, plain, key)) m_Failed = true;
  }
}

u32 stdFileSys::FolderLink(u32 folder, u32 FolderRecord::*link) const {
  const FolderRecord* record = FolderRecordAt(folder);
  return record ? record->*link : kNoFolder;
}

u32 stdFileSys::FileLink(u32 file, u32 FileRecord::*link) const {
  const FileRecord* record = FileRecordAt(file);
  return record ? record->*link : kNoFile;
}

// ---- paths ----

std::string stdFileSys::PathOfFolder(u32 folder) const {
  std::vector<const std::string*> names;
  // Climbs from the folder to just below the root, collecting names from the innermost outwards;
  // the loop further down adds them in reverse. A folder without a record would yield the root's
  // own path, so callers check the folder first.
  for (const FolderRecord* f = FolderRecordAt(folder); f && f->parent != kNoFolder; f = FolderRecordAt(f->parent))
    names.push_back(&f->name);
  std::string path = m_Folders.empty() ? std::string() : m_Folders[0]->name;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // With the root "data/" and folders a and b this gives "data/a/b", without doubling the root's
    // own separator.
    AppendSeparator(path);
    path += **it;
  }
  return path;
}

// The file need not exist yet: creating, renaming and moving use this to work out the target path.
std::string stdFileSys::PathInFolder(u32 folder, const std::string& name, u32 key) const {
  char keyed[kNameSize];
  FileSysStringTools().FormatKeyedName(keyed, sizeof(keyed), name.c_str(), &key);
  std::string path = PathOfFolder(folder);
  AppendSeparator(path);
  return path + keyed;
}

std::string stdFileSys::PathOfFile(u32 file) const {
  const FileRecord* record = FileRecordAt(file);
  return record ? PathInFolder(record->folder, record->name, record->key) : std::string();
}

// ---- queries ----

u32 stdFileSys::KeyOfFile(u32 file) const {
  const FileRecord* record = FileRecordAt(file);
  return record ? record->key : kNullKey;
}

u32 stdFileSys::FileOfKey(u32 key) const {
  const s32 slot = m_FileOfKey.FindIndex(key);
  return slot < 0 ? kNoFile : m_FileOfKey.At(static_cast<u32>(slot)).value;
}

u64 stdFileSys::Read(u32 file, u64 offset, void* destination, u64 length) {
  if (!IsValidFile(file)) return 0;
  FileHandle handle = FileOpenForRead(PathOfFile(file).c_str());
  if (handle == kInvalidFileHandle) return 0;
  u32 read = 0;
  // The offset is passed as its upper and lower 32 bits. A failed seek skips the read, so the
  // result is 0.
  if (FileSeek(handle, static_cast<u32>(offset >> 32), static_cast<u32>(offset), FILE_SEEK_BEGIN) != ~0ull)
    FileRead(handle, destination, static_cast<u32>(length), &read);
  FileClose(handle);
  return read;
}

u64 stdFileSys::FileSize(u32 file) const {
  if (!IsValidFile(file)) return 0;
  FileHandle handle = FileOpenForRead(PathOfFile(file).c_str());
  if (handle == kInvalidFileHandle) return 0;
  // FileSeek returns the position with its 32-bit halves exchanged: a size of 5 arrives as
  // 0x500000000 and is turned back below. All bits set means failure and must be tested before the
  // exchange.
  const u64 swapped = FileSeek(handle, 0, 0, FILE_SEEK_END);
  FileClose(handle);
  return swapped == ~0ull ? 0 : (swapped << 32) | (swapped >> 32);
}

bool stdFileSys::FileName(u32 file, char* out) const {
  const FileRecord* record = FileRecordAt(file);
  if (!record) return false;
  CopyName(out, record->name.c_str());
  return true;
}

// Compares what follows the last dot, ignoring case, so "a.tar.gz" matches "gz" and ".GZ" but not
// "tar.gz". A name without a dot matches an empty or null extension.
bool stdFileSys::HasExtension(u32 file, const char* extension) const {
  const FileRecord* record = FileRecordAt(file);
  if (!record) return false;
  const size_t dot = record->name.rfind('.');
  const char* own = dot == std::string::npos ? "" : record->name.c_str() + dot + 1;
  const char* asked = extension ? extension : "";
  if (*asked == '.') ++asked;
  return ::strcasecmp(own, asked) == 0;
}

u64 stdFileSys::FileTime(u32 file) const {
  u64 time = 0;
  if (IsValidFile(file)) FileGetWriteTime(PathOfFile(file).c_str(), &time);
  return time;
}

bool stdFileSys::FileAttributes(u32 file, u32* attributes) const {
  if (!IsValidFile(file)) return false;
  const u32 found = FileGetAttributes(PathOfFile(file).c_str());
  if (found == FILE_ATTR_INVALID) return false;
  *attributes = found;
  return true;
}

bool stdFileSys::FolderAttributes(u32 folder, u32* attributes) const {
  if (!IsValidFolder(folder)) return false;
  const u32 found = FileGetAttributes(PathOfFolder(folder).c_str());
  if (found == FILE_ATTR_INVALID) return false;
  *attributes = found;
  return true;
}

u32 stdFileSys::FolderOfFile(u32 file) const { return FileLink(file, &FileRecord::folder); }

u32 stdFileSys::NextFile(u32 file) const { return FileLink(file, &FileRecord::next); }

// The path must begin with the root exactly as it was given, including case. For the root "data",
// "data/a/b" leaves "/a/b", and a and b are then looked up level by level.
u32 stdFileSys::FolderOfPath(const char* path) const {
  if (m_Folders.empty() || !path) return kNoFolder;
  const std::string& root = m_Folders[0]->name;
  if (std::strncmp(path, root.c_str(), root.size()) != 0) return kNoFolder;
  const char* rest = path + root.size();
  // "rootx" is not below "root".
  if (*rest && *rest != '/' && root.back() != '/') return kNoFolder;
  std::vector<std::string> parts;
  FileSysStringTools().Split(rest, parts, "/");
  u32 folder = 0;
  for (const std::string& part : parts) {
    folder = FindSubfolder(folder, part.c_str());
    if (folder == kNoFolder) return kNoFolder;
  }
  return folder;
}

bool stdFileSys::FolderName(u32 folder, char* out) const {
  const FolderRecord* record = FolderRecordAt(folder);
  if (!record) return false;
  CopyName(out, record->name.c_str());
  return true;
}

bool stdFileSys::FolderPath(u32 folder, char* out) const {
  if (!IsValidFolder(folder)) return false;
  std::string path = PathOfFolder(folder);
  // The root's path ends in "/", while those of the other folders do not.
  if (folder == 0) AppendSeparator(path);
  if (path.size() >= kNameSize) return false;
  CopyName(out, path.c_str());
  return true;
}

u32 stdFileSys::FileCount(u32 folder) const {
  u32 count = 0;
  for (u32 f = FirstFile(folder); f != kNoFile; f = NextFile(f)) ++count;
  return count;
}

u32 stdFileSys::SubfolderCount(u32 folder) const {
  u32 count = 0;
  for (u32 f = FirstSubfolder(folder); f != kNoFolder; f = NextSibling(f)) ++count;
  return count;
}

u32 stdFileSys::ParentFolder(u32 folder) const { return FolderLink(folder, &FolderRecord::parent); }

u32 stdFileSys::FirstSubfolder(u32 folder) const { return FolderLink(folder, &FolderRecord::firstSubfolder); }

u32 stdFileSys::NextSibling(u32 folder) const { return FolderLink(folder, &FolderRecord::nextSibling); }

u32 stdFileSys::FirstFile(u32 folder) const { return FolderLink(folder, &FolderRecord::firstFile); }

// Case matters here, and a null name finds nothing. Listed folders have live records, so they are
// used without a check.
u32 stdFileSys::FindSubfolder(u32 folder, const char* name) const {
  for (u32 f = FirstSubfolder(folder); f != kNoFolder; f = NextSibling(f))
    if (name && m_Folders[f]->name == name) return f;
  return kNoFolder;
}

u32 stdFileSys::FindFile(u32 folder, const char* name) const {
  for (u32 f = FirstFile(folder); f != kNoFile; f = NextFile(f))
    if (name && m_Files[f]->name == name) return f;
  return kNoFile;
}

// ---- changes on disk ----

u32 stdFileSys::CreateFolder(u32 parent, const char* name) {
  if (!IsValidFolder(parent) || !IsValidName(name)) return kNoFolder;
  std::string path = PathOfFolder(parent);
  AppendSeparator(path);
  if (!FileCreateDirectory((path + name).c_str())) return kNoFolder;
  return AddFolder(parent, name);
}

u32 stdFileSys::CreateFile(u32 folder, u32 key, const char* name) {
  // The key is tested before the disk is touched, since FolderCreateFile empties a file already at
  // the path.
  if (!IsValidFolder(folder) || !IsValidName(name) || key == kNullKey || m_FileOfKey.FindIndex(key) >= 0) return kNoFile;
  if (!FolderCreateFile(PathInFolder(folder, name, key).c_str()) || !AddFile(folder, name, key)) return kNoFile;
  // AddFile has just appended the record, so the last position is the new index.
  return static_cast<u32>(m_Files.size() - 1);
}

u64 stdFileSys::Write(u32 file, u64 offset, const void* source, u64 length) {
  if (!IsValidFile(file) || !source) return 0;
  return FolderWriteAt(PathOfFile(file).c_str(), offset, source, length);
}

bool stdFileSys::DeleteFile(u32 file) {
  if (!IsValidFile(file) || !FileDelete(PathOfFile(file).c_str())) return false;
  // Unlinking and removing the key both read the record, so it is released last.
  UnlinkFile(file);
  m_FileOfKey.Remove(m_Files[file]->key);
  m_Files[file].reset();
  return true;
}

bool stdFileSys::DeleteFolder(u32 folder) {
  FolderRecord* record = FolderRecordAt(folder);
  // The root and folders that still list files or sub-folders are refused, so no record loses its
  // parent.
  if (!record || folder == 0 || record->firstFile != kNoFile || record->firstSubfolder != kNoFolder) return false;
  if (!DirectoryDelete(PathOfFolder(folder).c_str(), false)) return false;
  u32* link = &m_Folders[record->parent]->firstSubfolder;
  while (*link != folder) link = &m_Folders[*link]->nextSibling;
  *link = record->nextSibling;
  m_Folders[folder].reset();
  return true;
}

// The index and the place in the folder's list stay the same; only name and key change. Asking for
// the name and key the file already has returns kNoFile, because its own path counts as existing.
u32 stdFileSys::RenameFile(u32 file, const char* name, u32 key) {
  FileRecord* record = FileRecordAt(file);
  if (!record || !IsValidName(name) || key == kNullKey) return kNoFile;
  // An unchanged key is already in the map for this very file and must not count as taken.
  if (key != record->key && m_FileOfKey.FindIndex(key) >= 0) return kNoFile;
  const std::string to = PathInFolder(record->folder, name, key);
  // A rename never replaces another file.
  if (FileExists(to.c_str(), nullptr) || !FileMove(PathOfFile(file).c_str(), to.c_str())) return kNoFile;
  if (key != record->key) {
    m_FileOfKey.Remove(record->key);
    m_FileOfKey.GrowIfNeeded();
    m_FileOfKey.Insert(key, file);
    record->key = key;
  }
  record->name = name;
  return file;
}

// Files and folders below need no update, since their paths are rebuilt from the names on the way
// up.
bool stdFileSys::RenameFolder(u32 folder, const char* name) {
  FolderRecord* record = FolderRecordAt(folder);
  if (!record || folder == 0 || !IsValidName(name)) return false;
  std::string to = PathOfFolder(record->parent);
  AppendSeparator(to);
  to += name;
  if (FileExists(to.c_str(), nullptr) || !FileMove(PathOfFolder(folder).c_str(), to.c_str())) return false;
  record->name = name;
  return true;
}

bool stdFileSys::MoveFile(u32 file, u32 folder) {
  FileRecord* record = FileRecordAt(file);
  if (!record || !IsValidFolder(folder)) return false;
  // Without this early success, the existence test below would find the file itself and report
  // failure.
  if (record->folder == folder) return true;
  const std::string to = PathInFolder(folder, record->name, record->key);
  if (FileExists(to.c_str(), nullptr) || !FileMove(PathOfFile(file).c_str(), to.c_str())) return false;
  // UnlinkFile finds the old list through record->folder, so it must run before that field
  // changes. The file then joins the end of the new list.
  UnlinkFile(file);
  record->folder = folder;
  u32* link = &m_Folders[folder]->firstFile;
  while (*link != kNoFile) link = &m_Files[*link]->next;
  *link = file;
  return true;
}

// An invalid file is ignored, and a failure on disk is not reported to the caller.
void stdFileSys::SetFileTime(u32 file, u64 time) {
  if (IsValidFile(file)) FolderSetWriteTime(PathOfFile(file).c_str(), time);
}
