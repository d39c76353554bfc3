// The savegame service "savegame::SaveImplementation", published as "savegame::SaveInterface".
// Every request becomes one savegame::SaveTask that runs on the engine's task scheduler; the
// service holds at most one task and collects its result on the main thread (Update). A save
// file is a 16-byte "STMF" header (magic, word sum of the payload, data version of the save
// name, payload length) and the payload. Files live in the launcher's cloud slots when the
// launcher is running; the global settings ("_global", slot 1) are also kept, and without the
// launcher only kept, in the player's folder ".../Corvane/<title>/Player_<n>/" of the Saved
// Games folder (mode 0700; files 0600, written without following symbolic links).
// Requests, Update and IsSaveRunning: main thread. Task bodies: the scheduler thread.
#pragma once

#include <atomic>
#include <string>


#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "engine/base/task/scheduler.h"
#include "keel/thread/criticalsection.h"

struct SKIFF_OVERLAPPED;

namespace savegame {

// The last result and task results.
enum Result : u32 {
  kDone = 0,
  kRunning = 1,  // accepted and running, or refused because another task is current
  kCorrupt = 2,
  kNoData = 3,
  kNoTitle = 7,
  kStorageFailure = 11,
};

// Task kinds; a task's kind becomes kRan once its work has run.
enum Kind : u32 {
  kSave = 1,
  kLoad = 2,
  kLoadInPlace = 3,
  kSelectDevice = 4,
  kEnumerate = 5,
  kDelete = 6,
  kMarkPending = 7,
  kCommit = 8,
  kRan = 9,
};

// The longest folder or file path, terminator included.
constexpr u32 kMaxPath = 260;

struct StmfHeader {
  u8 magic[4];  // "STMF"
  u32 sum;      // the payload's whole 32-bit words added with wrap-around
  u32 version;  // DataVersionOfName of the save name
  u32 length;   // payload bytes
};
static_assert(sizeof(StmfHeader) == 16);

// One save of a list: an allocator-owned name and its size in bytes.
struct SaveEntry {
  char* name;
  u32 size;
};
using SaveList = Array<SaveEntry>;
// Frees the names and empties the list.
void FreeSaveList(SaveList& list);

// The launcher slot of a save name: "_global" 1, "_info_0" 2, "_data_0" 3, "_info_1" 4,
// "_data_1" 5, "_skiff" 6 (first contained, in that order); 0 for none.
u32 SlotOfName(const char* name);
// 8 when the name contains "global", else 2 for "info" or "data", else 0.
u32 DataVersionOfName(const char* name);
// The sum of the first length / 4 little-endian words.
u32 WordSum(const void* payload, u32 length);
// True for a name CheckName accepts.
bool IsValidSaveName(const char* name);

// Writes the player's save folder ("<Saved Games>/Corvane/<title>/Player_<n>/", else
// "<Documents>/Saved Games/Corvane/<title>/Player_<n>/") into folder (kMaxPath bytes) and
// creates it. False (folder empty) when no folder is found, the title is not a valid name or
// the path does not fit.
bool BuildSaveFolder(const char* title, u32 player, char* folder);

// The sleep between two polls of a launcher operation (milliseconds); null restores the
// system sleep.
using SleepFunction = void (*)(u32 milliseconds);
void SetSkiffSleep(SleepFunction sleep);
// Polls the operation, sleeping 50 ms between polls, and answers its result (0 success).
s32 WaitForSkiffOperation(const SKIFF_OVERLAPPED* overlapped);

// The save files of the player's folder, through the C library's files (posix/).
// Size in bytes, 0 when missing or not a regular file.
u32 LocalFileSize(const char* path);
// Reads one block of capacity bytes: capacity when the whole block was read, else 0.
u32 ReadLocalFile(const char* path, void* buffer, u32 capacity);
// Replaces the file (mode 0600); a symbolic link in its place is not followed.
bool WriteLocalFile(const char* path, const void* data, u32 length);
bool DeleteLocalFile(const char* path);

// One save of one player's folder: the launcher's slot of its name, else the local file.
class SaveFile {
 public:
  SaveFile(const char* name, const char* folder) : m_Name(name), m_Folder(folder) {}
  u32 Size();
  // The bytes read into the buffer, 0 on failure or when the file is larger than capacity.
  u32 Read(void* buffer, u32 capacity);
  bool Write(const void* data, u32 length);
  void Remove();

 private:
  // Folder + name into path; false when it does not fit.
  bool LocalPath(char* path) const;

  const char* m_Name;
  const char* m_Folder;
  u32 m_Size = 0;  // the launcher's size of the slot, once Size asked
  bool m_SizeKnown = false;
};

// True when the online-services client exists and reports the launcher running.
bool LauncherAvailable();

class SaveTask : public task::Task {
 public:
  // What the maker passes in; unused fields stay zero.
  struct Arguments {
    u32 kind;
    u32 player;
    const char* title;
    const char* name;
    const char16_t* wideTitle;
    const char16_t* wideSubtitle;
    const char16_t* wideDescription;
    const void* data;   // save
    u32 length;         // save
    void* buffer;       // load in place
    u32 capacity;       // load in place
    const u8* icon;     // save
    u32 iconSize;       // save
    u32 device[2];      // select device
    u8 shareable;       // save
    u8 pendingWork;     // the service's pending-work byte
    const SaveList* list;  // delete: copied
  };

  explicit SaveTask(const Arguments& arguments);
  ~SaveTask() override;

  // Runs the kind's work on the calling thread; the kind becomes kRan.
  void Execute() override;

  // False when the task was refused at construction (save name not valid, no folder, no
  // memory); its result is then already kStorageFailure and Execute does nothing.
  bool IsUsable() const { return m_Usable; }
  u32 GetKind() const { return m_Kind.load(); }
  // The kind the task was made with.
  u32 GetRequestKind() const { return m_RequestKind; }
  void* GetTarget() const { return m_Target; }
  u32 GetResult() const { return m_Result; }
  u8 GetPendingWork() const { return m_PendingWork; }
  // Loads: the file size, header included; 0 when nothing was read.
  u32 GetSize() const { return m_Length; }
  // SM_Loading: the new buffer (operator new[]), handed over by TakeData.
  u8* TakeData();
  // SM_Enumerating: the saves found; SM_Deleting: the names to remove.
  SaveList& List() { return m_List; }
  const char* GetFolder() const { return m_Folder; }
  u32 GetPlayer() const { return m_Player; }

 private:
  void RunSave();
  void RunLoad();
  void RunEnumerate();
  void RunDelete();

  char* m_Title = nullptr;
  char* m_Name = nullptr;
  std::u16string m_WideTitle, m_WideSubtitle, m_WideDescription;
  u32 m_Player = 0;
  u32 m_Length = 0;
  u8* m_Data = nullptr;        // SM_Loading's new buffer until taken
  void* m_Target = nullptr;    // SM_LoadingInPlace
  u32 m_Capacity = 0;
  const u8* m_Icon = nullptr;
  u32 m_IconSize = 0;
  u32 m_Device[2] = {};
  u8 m_Shareable = 0;
  std::atomic<u32> m_Kind;
  u32 m_Result = kDone;
  SaveList m_List;
  char m_Folder[kMaxPath] = {};
  u8 m_PendingWork = 0;
  u8* m_Image = nullptr;       // header plus payload (save)
  bool m_Usable = true;
  const u32 m_RequestKind;
};

class SaveInterface : public com::Interface {
 public:
  virtual bool TryLock() = 0;
  virtual void Unlock() = 0;
  virtual bool MarkWorkPending() = 0;
  virtual bool CommitWork() = 0;
  virtual bool IsSaveRunning() = 0;
  virtual bool Save(u32 player, const char* name, const void* data, u32 length) = 0;
  virtual bool LoadInPlace(u32 player, const char* name, void* buffer, u32 capacity) = 0;
  virtual bool Load(u32 player, const char* name) = 0;
  virtual bool SelectDevice(u32 player, u32 a, u32 b) = 0;
  virtual bool Enumerate(u32 player) = 0;
  virtual bool Delete(u32 player, const SaveList& list) = 0;
  virtual bool HasWorkFlag() = 0;
  virtual bool IsStorageReady() = 0;
  virtual void Setup(const char* title, const char16_t* wideTitle, const char16_t* wideSubtitle,
                     const char16_t* wideDescription, u32 iconKey, bool shareable) = 0;
  virtual const void* GetLoadedData(u32* size) = 0;
  virtual void FreeLoadedData() = 0;
  virtual const SaveList& GetSaveList() = 0;
  virtual bool HasTask() = 0;
  virtual u32 GetLastResult() = 0;
  virtual void Update() = 0;
};

class SaveImplementation : public SaveInterface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 7;

  SaveImplementation();
  // Takes back a task that has not run and waits for one that runs; frees the icon, the
  // loaded buffer, the texts and both lists.
  ~SaveImplementation() override;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  bool TryLock() override;
  void Unlock() override;
  bool MarkWorkPending() override;
  bool CommitWork() override;
  bool IsSaveRunning() override;
  bool Save(u32 player, const char* name, const void* data, u32 length) override;
  bool LoadInPlace(u32 player, const char* name, void* buffer, u32 capacity) override;
  bool Load(u32 player, const char* name) override;
  bool SelectDevice(u32 player, u32 a, u32 b) override;
  bool Enumerate(u32 player) override;
  bool Delete(u32 player, const SaveList& list) override;
  bool HasWorkFlag() override { return m_PendingWork != nullptr; }
  bool IsStorageReady() override { return true; }
  void Setup(const char* title, const char16_t* wideTitle, const char16_t* wideSubtitle,
             const char16_t* wideDescription, u32 iconKey, bool shareable) override;
  const void* GetLoadedData(u32* size) override;
  void FreeLoadedData() override;
  const SaveList& GetSaveList() override { return m_SaveList; }
  bool HasTask() override { return m_Current != nullptr; }
  u32 GetLastResult() override { return m_LastResult; }
  void Update() override;

  // Makers for callers that run one small load or save on their own thread: the task is
  // neither current nor posted; the caller runs Execute, reads the result and deletes it.
  // Null when no task could be made.
  SaveTask* MakeLoadInPlaceTask(u32 player, const char* name, void* buffer, u32 capacity, u32 unused);
  SaveTask* MakeSaveTask(u32 player, const char* name, const void* data, u32 length, u32 unused);

  u32 GetIconSize() const { return m_IconSize; }
  bool IsShareable() const { return m_Shareable != 0; }
  // The engine option that makes every save shareable (set by the option parser).
  static void SetShareableOption(bool shareable) { s_ShareableOption = shareable; }

 private:
  SaveTask::Arguments MakeArguments(u32 kind, u32 player, const char* name) const;
  SaveTask* MakeTask(const SaveTask::Arguments& arguments);
  // The common path of the queuing operations.
  bool Queue(const SaveTask::Arguments& arguments);
  void ReleaseLoaded();

  SaveTask* m_Current = nullptr;
  char* m_Title = nullptr;
  std::u16string m_WideTitle, m_WideSubtitle, m_WideDescription;
  u8* m_Loaded = nullptr;
  u32 m_LoadedSize = 0;
  bool m_LoadedOwned = false;  // false: the caller's in-place buffer
  void* m_PendingTarget = nullptr;
  u8* m_Icon = nullptr;
  u32 m_IconSize = 0;
  u8 m_Shareable = 0;
  u32 m_LastResult = kDone;
  u8* m_PendingWork = nullptr;
  SaveList m_SaveList;
  Keel::CriticalSection m_Mutex;

  static bool s_ShareableOption;
};

// The published service, or null when none is.
SaveInterface* GetInterface();
void SetInterface(SaveInterface* service);

}  // namespace savegame
