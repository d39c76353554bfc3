/*
 * Saves, loads, lists and deletes named save files through background tasks, one at a time. A
 * request on SaveImplementation is packed into Arguments, Queue builds a SaveTask that checks it
 * and copies what it needs, and the scheduler runs Execute, which works through SaveFile. Update
 * then takes the finished task back and moves its result, data or list into the service; until it
 * does, later requests are refused. SaveFile uses the launcher's numbered slots when the launcher
 * runs, and a local file for slot 1. Written files carry a header that loading checks and strips.
 */
#include "engine/app/services/savegame.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/big/fileofkey.h"
#include "engine/base/big/interface.h"
#include "engine/base/str/stringtools.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datastream.h"
#include "engine/online/corvservices.h"
#include "keel/core/system.h"
#include "keel/string/convertutf.h"
#include "keel/thread/threadid.h"
#include "platform/launcher/skiff.h"
#include "platform/win32/shellfolders.h"

namespace savegame {

namespace {

constexpr u8 kMagic[4] = {'S', 'T', 'M', 'F'};
constexpr u32 kSkiffPollMs = 50;
constexpr u32 kHeaderSize = sizeof(StmfHeader);

void SystemSleep(u32 milliseconds) { Keel::Sleep(milliseconds); }

std::atomic<SleepFunction> g_Sleep{&SystemSleep};
SaveInterface* g_Service = nullptr;

std::u16string WideCopy(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// A copy of the list's names and sizes; false (nothing kept) when memory runs out.
bool CopySaveList(const SaveList& from, SaveList& to) {
  for (u32 i = 0; i < from.Count(); ++i) {
    SaveEntry entry{StrDup(from[i].name ? from[i].name : ""), from[i].size};
    // The name belongs to the list only once Append has succeeded; until then it is freed here.
    if (!entry.name || !to.Append(entry)) {
      FreeAndClear(&entry.name);
      FreeSaveList(to);
      return false;
    }
  }
  return true;
}

enum class FolderLookup { kFound, kAbsent, kTooLong };

// The Saved Games known folder in UTF-8.
FolderLookup SavedGamesFolder(char* folder, u32 size) {
  char16_t* wide = nullptr;
  if (pwin32::SHGetKnownFolderPath(pwin32::FOLDERID_SavedGames, 0, nullptr, &wide) != pinput::S_OK || !wide) {
    pwin32::CoTaskMemFree(wide);
    return FolderLookup::kAbsent;
  }
  u32 length = 0;
  while (wide[length]) ++length;
  const auto* source = reinterpret_cast<const Keel::UTF16*>(wide);
  auto* target = reinterpret_cast<Keel::UTF8*>(folder);
  // One byte of the target is held back for the terminator: with a size of 260, at most 259 bytes
  // are converted.
  const Keel::ConversionResult converted =
      Keel::ConvertUTF16toUTF8(&source, source + length, &target, target + size - 1, Keel::lenientConversion);
  *target = 0;
  pwin32::CoTaskMemFree(wide);
  if (converted == Keel::conversionOK) return FolderLookup::kFound;
  return converted == Keel::targetExhausted ? FolderLookup::kTooLong : FolderLookup::kAbsent;
}

}  // namespace

SaveInterface* GetInterface() { return g_Service; }
void SetInterface(SaveInterface* service) { g_Service = service; }

void FreeSaveList(SaveList& list) {
  for (u32 i = 0; i < list.Count(); ++i) FreeAndClear(&list[i].name);
  list.Free();
}

// Maps a name to a launcher slot from 1 to 6 by the first table entry found anywhere in it; 0
// means no slot. user_info_1 matches the fourth entry and gets slot 4. The position in the table
// is the slot number, so reordering it would point existing saves at other slots.
u32 SlotOfName(const char* name) {
  static const char* const kSuffixes[] = {"_global", "_info_0", "_data_0", "_info_1", "_data_1", "_skiff"};
  if (!name) return 0;
  for (u32 i = 0; i < KEEL_ARRAY_COUNT(kSuffixes); ++i)
    if (std::strstr(name, kSuffixes[i])) return i + 1;
  return 0;
}

// This version is written to the header and expected again on load, so changing a number makes
// existing files of that kind load as corrupt. user_global gives 8, user_data_0 gives 2.
u32 DataVersionOfName(const char* name) {
  if (!name) return 0;
  if (std::strstr(name, "global")) return 8;
  if (std::strstr(name, "info") || std::strstr(name, "data")) return 2;
  return 0;
}

// Adds the payload as 32-bit words, wrapping on overflow. Only whole words count: for 10 bytes the
// words at 0 and 4 are added and the last two bytes are left out. Save and load must keep to the
// same rule.
u32 WordSum(const void* payload, u32 length) {
  const u8* bytes = static_cast<const u8*>(payload);
  u32 sum = 0;
  for (u32 i = 0; i + 4 <= length; i += 4) {
    u32 word;
    std::memcpy(&word, bytes + i, 4);
    sum += word;
  }
  return sum;
}

// Asks the shared string tools if they are registered, else a local instance, so the check works
// either way.
bool IsValidSaveName(const char* name) {
  if (Drive::StringTools::Interface* tools = Drive::StringTools::GetInterface())
    return tools->CheckName(name) == Drive::StringTools::kNameValid;
  StringTools::Implementation tools;
  return tools.CheckName(name) == Drive::StringTools::kNameValid;
}

// Finds, formats and creates the folder for one title and player. It ends in a slash so that
// LocalPath can append a name directly: title demo and player 2 end in demo/Player_2/. The buffer
// must hold kMaxPath bytes; on failure it is left as an empty string, which LocalPath refuses.
bool BuildSaveFolder(const char* title, u32 player, char* folder) {
  folder[0] = 0;
  if (!IsValidSaveName(title)) return false;
  char base[kMaxPath];
  const char* format = "%s/Corvane/%s/Player_%u/";
  const FolderLookup found = SavedGamesFolder(base, sizeof(base));
  if (found == FolderLookup::kTooLong) return false;
  // The personal folder is the base only when the known folder cannot be had, and the format then
  // adds the Saved Games part itself.
  if (found == FolderLookup::kAbsent) {
    if (pwin32::SHGetFolderPathA(nullptr, pwin32::CSIDL_PERSONAL, nullptr, pwin32::SHGFP_TYPE_CURRENT, base) !=
        pinput::S_OK)
      return false;
    format = "%s/Saved Games/Corvane/%s/Player_%u/";
  }
  const int written = std::snprintf(folder, kMaxPath, format, base, title, player);
  // snprintf returns the length it needed, so kMaxPath or more means the path was cut.
  if (written < 0 || static_cast<u32>(written) >= kMaxPath) {
    folder[0] = 0;
    return false;
  }
  const int made = pwin32::SHCreateDirectoryExA(nullptr, folder, nullptr);
  if (made != static_cast<int>(pwin32::ERROR_SUCCESS) && made != static_cast<int>(pwin32::ERROR_ALREADY_EXISTS)) {
    folder[0] = 0;
    return false;
  }
  return true;
}

void SetSkiffSleep(SleepFunction sleep) { g_Sleep.store(sleep ? sleep : &SystemSleep); }

// Blocks the calling thread and asks again every 50 ms. It returns only after the operation has
// finished, so callers may keep the overlapped structure on their stack and use it again for the
// next step.
s32 WaitForSkiffOperation(const SKIFF_OVERLAPPED* overlapped) {
  while (!SKIFF_HasOverlappedOperationCompleted(overlapped)) g_Sleep.load()(kSkiffPollMs);
  return SKIFF_GetOverlappedOperationResult(overlapped);
}

bool LauncherAvailable() {
  qexutils::CorvServicesInterface* services = qexutils::GetCorvServices();
  return services && services->IsLauncherRunning();
}

// ---- SaveFile ----

bool SaveFile::LocalPath(char* path) const {
  const int written = std::snprintf(path, kMaxPath, "%s%s", m_Folder, m_Name);
  // An empty folder or a cut path gives false, so no file is touched at a half path.
  return m_Folder[0] && written > 0 && static_cast<u32>(written) < kMaxPath;
}

// With the launcher, the size is looked up in its list and kept for Read; a failed query or a
// missing slot is remembered as 0. Without it, only slot 1 has a local file to measure.
u32 SaveFile::Size() {
  const u32 slot = SlotOfName(m_Name);
  if (!LauncherAvailable()) {
    char path[kMaxPath];
    return (slot == 1 && LocalPath(path)) ? LocalFileSize(path) : 0;
  }
  m_SizeKnown = true;
  m_Size = 0;
  if (slot == 0) return 0;
  SKIFF_SAVEGAME_LIST* list = nullptr;
  SKIFF_OVERLAPPED overlapped{};
  SKIFF_SAVE_GetSavegames(&list, &overlapped);
  if (WaitForSkiffOperation(&overlapped) == SKIFF_OK && list) {
    for (u32 i = 0; i < list->count; ++i) {
      if (list->saves[i].slotId == slot) {
        m_Size = list->saves[i].size;
        break;
      }
    }
  }
  SKIFF_SAVE_FreeSavegames(list);
  return m_Size;
}

u32 SaveFile::Read(void* buffer, u32 capacity) {
  const u32 slot = SlotOfName(m_Name);
  if (!LauncherAvailable()) {
    char path[kMaxPath];
    return (slot == 1 && LocalPath(path)) ? ReadLocalFile(path, buffer, capacity) : 0;
  }
  if (slot == 0) return 0;
  // Reuses the size from an earlier Size call, which spares a second listing of the saves.
  const u32 size = m_SizeKnown ? m_Size : Size();
  if (capacity < size) return 0;
  SKIFF_OVERLAPPED overlapped{};
  SKIFF_SAVE_HANDLE handle = 0;
  SKIFF_SAVE_Open(slot, SKIFF_SAVE_MODE_READ, &handle, &overlapped);
  if (WaitForSkiffOperation(&overlapped) != SKIFF_OK || handle == 0) return 0;
  SKIFF_SAVE_Read(handle, size, 0, buffer, &overlapped);
  const u32 read = WaitForSkiffOperation(&overlapped) == SKIFF_OK ? overlapped.transferred : 0;
  SKIFF_SAVE_Close(handle);
  return read;
}

// Stores to the launcher slot, and for slot 1 also to the local file that Size and Read use when
// the launcher is not running. One success is enough for true. A name without a slot is stored
// nowhere and gives false.
bool SaveFile::Write(const void* data, u32 length) {
  const u32 slot = SlotOfName(m_Name);
  bool written = false;
  if (LauncherAvailable() && slot != 0) {
    SKIFF_OVERLAPPED overlapped{};
    SKIFF_SAVE_HANDLE handle = 0;
    SKIFF_SAVE_Open(slot, SKIFF_SAVE_MODE_WRITE, &handle, &overlapped);
    if (WaitForSkiffOperation(&overlapped) == SKIFF_OK && handle != 0) {
      SKIFF_SAVE_SetName(handle, m_Name);
      SKIFF_SAVE_Write(handle, length, data, &overlapped);
      written = WaitForSkiffOperation(&overlapped) == SKIFF_OK;
      SKIFF_SAVE_Close(handle);
    }
  }
  if (slot == 1) {
    char path[kMaxPath];
    if (LocalPath(path) && WriteLocalFile(path, data, length)) written = true;
  }
  return written;
}

void SaveFile::Remove() {
  const u32 slot = SlotOfName(m_Name);
  if (LauncherAvailable() && slot != 0) {
    SKIFF_OVERLAPPED overlapped{};
    SKIFF_SAVE_Remove(slot, &overlapped);
    WaitForSkiffOperation(&overlapped);
  }
  char path[kMaxPath];
  if (LocalPath(path)) DeleteLocalFile(path);
}

// ---- SaveTask ----

namespace {

const char* TaskName(u32 kind) {
  switch (kind) {
    case kSave: return "savegame::SM_Saving";
    case kLoad: return "savegame::SM_Loading";
    case kLoadInPlace: return "savegame::SM_LoadingInPlace";
    case kSelectDevice: return "savegame::SM_SelectingDevice";
    case kEnumerate: return "savegame::SM_Enumerating";
    case kDelete: return "savegame::SM_Deleting";
    default: return "savegame::SM_CommittingWork";
  }
}

bool KindHasName(u32 kind) { return kind == kSave || kind == kLoad || kind == kLoadInPlace; }
bool KindUsesFolder(u32 kind) { return KindHasName(kind) || kind == kDelete; }

}  // namespace

// Copies the strings, the list and the payload, so the caller may drop those on return. The target
// of a load in place is kept as a bare pointer and must stay valid until the task has run. A
// failed check clears m_Usable and sets the result to kStorageFailure, and Queue then discards the
// task.
SaveTask::SaveTask(const Arguments& arguments)
    : Task(TaskName(arguments.kind)), m_Kind(arguments.kind), m_RequestKind(arguments.kind) {
  m_Title = StrDup(arguments.title ? arguments.title : "");
  m_Name = StrDup(arguments.name ? arguments.name : "");
  m_Player = arguments.player;
  m_PendingWork = arguments.pendingWork;
  m_Target = arguments.buffer;
  m_Capacity = arguments.capacity;
  m_Device[0] = arguments.device[0];
  m_Device[1] = arguments.device[1];
  m_Shareable = arguments.shareable;
  if (arguments.kind == kSave) {
    m_WideTitle = WideCopy(arguments.wideTitle);
    m_WideSubtitle = WideCopy(arguments.wideSubtitle);
    m_WideDescription = WideCopy(arguments.wideDescription);
    m_Icon = arguments.icon;
    m_IconSize = arguments.iconSize;
  }
  // A name that is not a plain file name never reaches a path.
  if (!m_Title || !m_Name || (KindHasName(arguments.kind) && !IsValidSaveName(m_Name))) m_Usable = false;
  if (m_Usable && arguments.kind == kDelete && arguments.list && !CopySaveList(*arguments.list, m_List))
    m_Usable = false;
  // The folder is built for every kind, but a failure counts only for save, load and delete; the
  // others open no local file.
  if (m_Usable && !BuildSaveFolder(m_Title, m_Player, m_Folder) && KindUsesFolder(arguments.kind)) m_Usable = false;
  if (m_Usable && arguments.kind == kSave) {
    // The first test keeps length plus header from wrapping past 32 bits, which would give a tiny
    // image; the second refuses a length without data.
    if (arguments.length > 0xFFFFFFFFu - kHeaderSize || (!arguments.data && arguments.length)) {
      m_Usable = false;
    } else {
      m_Image = new u8[arguments.length + kHeaderSize];
      if (!m_Image) {
        m_Usable = false;
      } else {
        StmfHeader header;
        std::memcpy(header.magic, kMagic, 4);
        header.sum = WordSum(arguments.data, arguments.length);
        header.version = DataVersionOfName(m_Name);
        header.length = arguments.length;
        std::memcpy(m_Image, &header, kHeaderSize);
        if (arguments.length) std::memcpy(m_Image + kHeaderSize, arguments.data, arguments.length);
        m_Length = arguments.length + kHeaderSize;
      }
    }
  }
  if (!m_Usable) m_Result = kStorageFailure;
}

SaveTask::~SaveTask() {
  delete[] m_Image;
  delete[] m_Data;
  FreeSaveList(m_List);
  FreeAndClear(&m_Title);
  FreeAndClear(&m_Name);
}

u8* SaveTask::TakeData() {
  u8* data = m_Data;
  m_Data = nullptr;
  return data;
}

void SaveTask::Execute() {
  if (m_Usable) {
    switch (m_RequestKind) {
      case kSave: RunSave(); break;
      case kLoad:
      case kLoadInPlace: RunLoad(); break;
      case kEnumerate: RunEnumerate(); break;
      case kDelete: RunDelete(); break;
      case kMarkPending: m_PendingWork = 1; break;
      case kCommit: m_PendingWork = 0; break;
      default: break;
    }
  }
  // Written last, and for unusable tasks too; m_RequestKind keeps the original kind.
  m_Kind.store(kRan);
}

void SaveTask::RunSave() {
  SaveFile file(m_Name, m_Folder);
  if (!file.Write(m_Image, m_Length)) {
    m_Result = kStorageFailure;
    m_PendingWork = 0;
  }
}

// Reads the whole file, header included, then shifts the payload to the front and checks it there,
// so the buffer needs room for the header as well. An empty or absent file gives kNoData, a
// missing buffer or short read kStorageFailure, and a header or sum that disagrees kCorrupt.
void SaveTask::RunLoad() {
  SaveFile file(m_Name, m_Folder);
  const u32 size = file.Size();
  m_Length = 0;
  if (size == 0) {
    m_Result = kNoData;
    return;
  }
  u8* buffer;
  if (m_RequestKind == kLoad) {
    buffer = m_Data = new u8[size];
  } else {
    // A file larger than the caller's buffer is refused before anything is read.
    buffer = size <= m_Capacity ? static_cast<u8*>(m_Target) : nullptr;
  }
  if (!buffer) {
    m_Result = kStorageFailure;
    return;
  }
  m_Length = size;
  if (file.Read(buffer, size) != size) {
    m_Result = kStorageFailure;
    return;
  }
  // Checked before the subtraction below, which would otherwise wrap.
  if (size < kHeaderSize) {
    m_Result = kCorrupt;
    return;
  }
  StmfHeader header;
  std::memcpy(&header, buffer, kHeaderSize);
  const u32 length = size - kHeaderSize;
  std::memmove(buffer, buffer + kHeaderSize, length);
  // The expected version comes from the name, so a file with version 2 read under a global name,
  // which expects 8, is corrupt even if its sum agrees.
  const bool sound = std::memcmp(header.magic, kMagic, 4) == 0 && header.version == DataVersionOfName(m_Name) &&
                     header.length == length && header.sum == WordSum(buffer, length);
  m_Result = sound ? kDone : kCorrupt;
}

void SaveTask::RunEnumerate() {
  if (!LauncherAvailable()) {
    m_Result = kStorageFailure;
    return;
  }
  SKIFF_SAVEGAME_LIST* list = nullptr;
  SKIFF_OVERLAPPED overlapped{};
  SKIFF_SAVE_GetSavegames(&list, &overlapped);
  if (WaitForSkiffOperation(&overlapped) != SKIFF_OK || !list) {
    m_Result = kStorageFailure;
  } else {
    for (u32 i = 0; i < list->count; ++i) {
      char name[SKIFF_SAVE_NAME_MAX];
      std::memcpy(name, list->saves[i].name, sizeof(name));
      // The launcher's fixed-size field may be full, so a terminator is forced.
      name[sizeof(name) - 1] = 0;
      SaveEntry entry{StrDup(name), list->saves[i].size};
      if (!entry.name || !m_List.Append(entry)) {
        FreeAndClear(&entry.name);
        m_Result = kStorageFailure;
        break;
      }
    }
  }
  SKIFF_SAVE_FreeSavegames(list);
}

void SaveTask::RunDelete() {
  for (u32 i = 0; i < m_List.Count(); ++i) {
    if (!IsValidSaveName(m_List[i].name)) {
      // A bad name is skipped and turns the result to failure, but the names after it are still
      // removed.
      m_Result = kStorageFailure;
      continue;
    }
    SaveFile(m_List[i].name, m_Folder).Remove();
  }
}

// ---- SaveImplementation ----

bool SaveImplementation::s_ShareableOption = false;

com::ClassRecord SaveImplementation::s_ClassRecord = {"savegame::SaveImplementation", &SaveImplementation::Create,
                                                      sizeof(SaveImplementation), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_Link(SaveImplementation::s_ClassRecord);
}  // namespace

com::Interface* SaveImplementation::Create(void* memory) {
  return memory ? new (memory) SaveImplementation() : new SaveImplementation();
}

SaveImplementation::SaveImplementation() { m_Mutex.Init(); }

SaveImplementation::~SaveImplementation() {
  // Only this object's own registration is cleared, not that of another service set since.
  if (GetInterface() == this) SetInterface(nullptr);
  // The scheduler may still hold the task, so the thread yields until it is given back; deleting
  // it earlier would free memory in use.
  if (m_Current) {
    while (!task::TryWithdraw(m_Current)) Keel::YieldThread();
    delete m_Current;
    m_Current = nullptr;
  }
  delete[] m_Icon;
  ReleaseLoaded();
  delete m_PendingWork;
  FreeAndClear(&m_Title);
  FreeSaveList(m_SaveList);
  m_Mutex.Destroy();
}

bool SaveImplementation::TryLock() { return m_Mutex.TryEnter(); }
void SaveImplementation::Unlock() { m_Mutex.Leave(); }

// Fills in what the requests share. The text pointers refer to the service's own strings, so the
// result has to be used before Setup changes them.
SaveTask::Arguments SaveImplementation::MakeArguments(u32 kind, u32 player, const char* name) const {
  SaveTask::Arguments arguments{};
  arguments.kind = kind;
  arguments.player = player;
  arguments.title = m_Title;
  arguments.name = name;
  arguments.wideTitle = m_WideTitle.c_str();
  arguments.wideSubtitle = m_WideSubtitle.c_str();
  arguments.wideDescription = m_WideDescription.c_str();
  arguments.icon = m_Icon;
  arguments.iconSize = m_IconSize;
  arguments.shareable = m_Shareable;
  arguments.pendingWork = m_PendingWork ? *m_PendingWork : 0;
  return arguments;
}

SaveTask* SaveImplementation::MakeTask(const SaveTask::Arguments& arguments) { return new SaveTask(arguments); }

// Starts a task if none is current; otherwise m_LastResult tells why not: kRunning, kNoTitle or
// kStorageFailure. m_Current stays set until Update collects the task, even after it has run, so a
// request in between is refused.
bool SaveImplementation::Queue(const SaveTask::Arguments& arguments) {
  if (m_Current) {
    m_LastResult = kRunning;
    return false;
  }
  if (!m_Title || !m_Title[0]) {
    m_LastResult = kNoTitle;
    return false;
  }
  SaveTask* made = MakeTask(arguments);
  if (!made || !made->IsUsable()) {
    delete made;
    m_LastResult = kStorageFailure;
    return false;
  }
  m_LastResult = kRunning;
  m_Current = made;
  task::Submit(made);
  return true;
}

bool SaveImplementation::MarkWorkPending() { return Queue(MakeArguments(kMarkPending, 0, nullptr)); }
bool SaveImplementation::CommitWork() { return Queue(MakeArguments(kCommit, 0, nullptr)); }

bool SaveImplementation::IsSaveRunning() {
  // A pending mark counts as a running save even when there is no task.
  if (m_PendingWork && *m_PendingWork) return true;
  return m_Current && m_Current->GetKind() == kSave;
}

bool SaveImplementation::Save(u32 player, const char* name, const void* data, u32 length) {
  SaveTask::Arguments arguments = MakeArguments(kSave, player, name);
  arguments.data = data;
  arguments.length = length;
  return Queue(arguments);
}

bool SaveImplementation::LoadInPlace(u32 player, const char* name, void* buffer, u32 capacity) {
  SaveTask::Arguments arguments = MakeArguments(kLoadInPlace, player, name);
  arguments.buffer = buffer;
  // Without a buffer the capacity is 0, so RunLoad refuses a file of any size above 0.
  arguments.capacity = buffer ? capacity : 0;
  return Queue(arguments);
}

bool SaveImplementation::Load(u32 player, const char* name) { return Queue(MakeArguments(kLoad, player, name)); }

bool SaveImplementation::SelectDevice(u32 player, u32 a, u32 b) {
  SaveTask::Arguments arguments = MakeArguments(kSelectDevice, player, nullptr);
  arguments.device[0] = a;
  arguments.device[1] = b;
  return Queue(arguments);
}

bool SaveImplementation::Enumerate(u32 player) {
  // The old list goes as soon as no task is current, even if Queue then refuses the request.
  if (!m_Current) FreeSaveList(m_SaveList);
  return Queue(MakeArguments(kEnumerate, player, nullptr));
}

bool SaveImplementation::Delete(u32 player, const SaveList& list) {
  if (list.Count() == 0) {
    m_LastResult = kDone;
    return true;
  }
  SaveTask::Arguments arguments = MakeArguments(kDelete, player, nullptr);
  arguments.list = &list;
  return Queue(arguments);
}

void SaveImplementation::Setup(const char* title, const char16_t* wideTitle, const char16_t* wideSubtitle,
                               const char16_t* wideDescription, u32 iconKey, bool shareable) {
  StrAssign(&m_Title, title);
  // An absent title becomes empty whatever was held before, so Queue answers kNoTitle.
  if (m_Title && !(title && title[0])) m_Title[0] = 0;
  m_WideTitle = WideCopy(wideTitle);
  m_WideSubtitle = WideCopy(wideSubtitle);
  m_WideDescription = WideCopy(wideDescription);
  m_Shareable = (shareable || s_ShareableOption) ? 1 : 0;

  delete[] m_Icon;
  m_Icon = nullptr;
  m_IconSize = 0;
  // An empty icon file gives no icon.
  const auto place = [](u32 n, void* context) -> void* {
    return *static_cast<u8**>(context) = n ? new u8[n] : nullptr;
  };
  u32 size = 0;
  // The callback stores the new block straight into m_Icon, so a failed read may leave one there
  // that has to be freed.
  if (big::ReadFileOfKey(iconKey, place, &m_Icon, &size)) {
    m_IconSize = size;
  } else {
    delete[] m_Icon;
    m_Icon = nullptr;
  }
}

const void* SaveImplementation::GetLoadedData(u32* size) {
  if (size) *size = m_LoadedSize;
  return m_Loaded;
}

void SaveImplementation::ReleaseLoaded() {
  // After a load in place m_Loaded points at the caller's buffer, which must not be freed here.
  if (m_LoadedOwned) delete[] m_Loaded;
  m_Loaded = nullptr;
  m_LoadedSize = 0;
  m_LoadedOwned = false;
}

void SaveImplementation::FreeLoadedData() { ReleaseLoaded(); }

// Does nothing until the current task is done. If the withdrawal fails, the task stays current and
// the next call tries again.
void SaveImplementation::Update() {
  if (!m_Current || m_Current->GetState() != task::Task::STATE_DONE) return;
  // Taken back from the scheduler first: it may still hold the task's lock after writing "done".
  if (!task::TryWithdraw(m_Current)) return;
  SaveTask* done = m_Current;
  m_LastResult = done->GetResult();
  if (!m_PendingWork) m_PendingWork = new u8(0);
  // The task worked on its own copy of the mark, taken when it was made; here the outcome comes
  // back.
  if (m_PendingWork) *m_PendingWork = done->GetPendingWork();
  switch (done->GetRequestKind()) {
    case kLoad:
      ReleaseLoaded();
      m_Loaded = done->TakeData();
      m_LoadedOwned = m_Loaded != nullptr;
      m_LoadedSize = done->GetSize();
      break;
    case kLoadInPlace:
      ReleaseLoaded();
      m_Loaded = static_cast<u8*>(done->GetTarget());
      m_LoadedSize = done->GetSize();
      break;
    case kEnumerate: {
      // The names move to the service's list.
      FreeSaveList(m_SaveList);
      SaveList& found = done->List();
      for (u32 i = 0; i < found.Count(); ++i) {
        // A moved name is cleared in the task, so the task's destructor does not free it; one that
        // could not be added stays there and goes with the task.
        if (m_SaveList.Append(found[i]))
          found[i].name = nullptr;
      }
      break;
    }
    default:
      break;
  }
  delete done;
  m_Current = nullptr;
}

// Builds the task without queueing it: m_Current and m_LastResult stay as they are, and the caller
// owns the task, which may be unusable.
SaveTask* SaveImplementation::MakeLoadInPlaceTask(u32 player, const char* name, void* buffer, u32 capacity, u32) {
  SaveTask::Arguments arguments = MakeArguments(kLoadInPlace, player, name);
  arguments.buffer = buffer;
  arguments.capacity = buffer ? capacity : 0;
  return MakeTask(arguments);
}

SaveTask* SaveImplementation::MakeSaveTask(u32 player, const char* name, const void* data, u32 length, u32) {
  SaveTask::Arguments arguments = MakeArguments(kSave, player, name);
  arguments.data = data;
  arguments.length = length;
  return MakeTask(arguments);
}

}  // namespace savegame
