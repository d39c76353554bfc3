/*
 * Runs the save service from request to result: a request queues a task, the scheduler runs it,
 * and Update collects it and makes its result visible. Saves points the data folders at a
 * temporary directory and has no launcher; CloudSaves adds a fake launcher and publishes an online
 * client, so the same requests reach cloud slots. SaveNow and LoadNow start a request and run
 * frames until the task is gone, because a second request is refused while one is current. Tests
 * then compare result codes, loaded bytes, files on disk and the fake's slots.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/app/services/savegame.h"
#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/stream/datastream.h"
#include "engine/online/corvservices.h"
#include "platform/launcher/skifffake.h"

namespace {

using namespace savegame;
namespace fs = std::filesystem;

std::vector<u8> Bytes(const std::string& text) { return std::vector<u8>(text.begin(), text.end()); }

// A missing file reads as an empty vector, so a comparison with an image fails instead of
// throwing.
std::vector<u8> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<u8>& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next load. Opening it truncates, so a shorter image leaves no old tail behind.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A save image as the service writes it.
std::vector<u8> Image(const char* name, const std::vector<u8>& payload) {
  // Sixteen bytes come before the payload: magic at 0, word sum at 4, version at 8, payload length
  // at 12. The version comes from the name, so the same payload under another name can give a
  // different image. The 12 bytes of "settings:ten" make a 28-byte file.
  StmfHeader header{{'S', 'T', 'M', 'F'}, WordSum(payload.data(), static_cast<u32>(payload.size())),
                    DataVersionOfName(name), static_cast<u32>(payload.size())};
  std::vector<u8> image(16 + payload.size());
  std::memcpy(image.data(), &header, 16);
  // An empty vector's data may be null, which memcpy must not be given even for 0 bytes.
  if (!payload.empty()) std::memcpy(image.data() + 16, payload.data(), payload.size());
  return image;
}

// Reset in SetUp and read after Collect, when the task that did the waiting is finished.
u32 g_Sleeps = 0;
// Replaces the wait between polls: it checks that 50 ms was asked for but only yields, so polling
// tests run fast.
void CountSleep(u32 milliseconds) {
  EXPECT_EQ(milliseconds, 50u);
  ++g_Sleeps;
  std::this_thread::yield();
}

// Remembers one environment variable and puts it back on destruction. The value is copied because
// a later setenv may invalidate the pointer getenv returned.
class Environment {
 public:
  explicit Environment(const char* name) : m_Name(name) {
    const char* value = std::getenv(name);
    m_Had = value != nullptr;
    if (value) m_Value = value;
  }
  ~Environment() {
    // Unset and empty are different states, so a variable that did not exist is removed, not set
    // to "".
    if (m_Had)
      ::setenv(m_Name, m_Value.c_str(), 1);
    else
      ::unsetenv(m_Name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* m_Name;
  bool m_Had;
  std::string m_Value;
};

struct Saves : ::testing::Test {
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the folder is
    // cleared first in case an earlier process with the same id left files.
    root = fs::temp_directory_path() / ("savegame_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    // Where the tests look for local files; it must match the path the service builds under
    // XDG_DATA_HOME.
    folder = root / "Saved Games" / "Corvane" / "Tarrow" / "Player_0";
    g_Sleeps = 0;
    SetSkiffSleep(&CountSleep);
    skiff::SetBackend(nullptr);
    task::SetScheduler(&scheduler);
    // A fatal failure in SetUp makes the framework skip the test body, so no test waits on a
    // scheduler that never started.
    ASSERT_TRUE(scheduler.Start());
    service.Setup("Tarrow", u"Tarrow", u"Game 1", u"Here you was", 0, false);
  }
  void TearDown() override {
    // The scheduler stops first, so no task is running when the sleep hook, the online services,
    // the backend and the folder are taken away.
    scheduler.Shutdown();
    task::SetScheduler(nullptr);
    SetSkiffSleep(nullptr);
    qexutils::SetCorvServices(nullptr);
    skiff::SetBackend(nullptr);
    fs::remove_all(root);
  }
  // Runs frames until the current task has been collected.
  void Collect() {
    // Gives up after 5000 rounds of about 1 ms, so a stuck task fails the assertion below instead
    // of hanging the run. Update must be called here because a finished task stays current until
    // it is collected.
    for (int i = 0; i < 5000 && service.HasTask(); ++i) {
      service.Update();
      if (service.HasTask()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(service.HasTask());
  }
  // The payload stays alive until the task is collected, as Collect runs before the return. If the
  // request is refused, Collect has nothing to wait for and the refusal's result is returned.
  u32 SaveNow(const char* name, const std::vector<u8>& payload) {
    EXPECT_TRUE(service.Save(0, name, payload.data(), static_cast<u32>(payload.size())));
    Collect();
    return service.GetLastResult();
  }
  u32 LoadNow(const char* name) {
    EXPECT_TRUE(service.Load(0, name));
    Collect();
    return service.GetLastResult();
  }
  std::vector<u8> Loaded() {
    u32 size = 0;
    const u8* data = static_cast<const u8*>(service.GetLoadedData(&size));
    // The reported size counts the 16 header bytes, but the payload sits at the front of the data:
    // a size of 28 means bytes 0 to 11 are payload. Sizes under 16 give an empty vector, since the
    // subtraction would wrap.
    return size >= 16 ? std::vector<u8>(data, data + size - 16) : std::vector<u8>();
  }

  // Both are constructed before SetUp changes the variables and destroyed after TearDown, so they
  // hold and restore the values from outside the test.
  Environment data{"XDG_DATA_HOME"};
  Environment home{"HOME"};
  fs::path root, folder;
  // Declared before the service and so destroyed after it: the service's destructor may still have
  // a queued task to take back.
  task::Scheduler scheduler;
  SaveImplementation service;
};

// Launcher tests: the online client is set up against the fake and published through a
// class manager, as engine start-up does.
struct CloudSaves : Saves {
  void SetUp() override {
    // The base goes first because it sets the backend to null. The fake is then installed before
    // the client starts, so that the client finds a running launcher.
    Saves::SetUp();
    skiff::SetBackend(&fake);
    client.Start(0);
    // Publishing replaces the record's singleton and name, so both are kept for TearDown to put
    // back.
    previous = com::ClassManager::s_ClassRecord.singleton;
    previousName = com::ClassManager::s_ClassRecord.interfaceName;
    com::PublishObject(com::ClassManager::s_ClassRecord, &manager, "com::ClassManagerInterface");
    com::PublishObject(qexutils::CorvServicesImplementation::s_ClassRecord, &client, qexutils::kInterfaceName);
  }
  void TearDown() override {
    // Held operations are let go first: the base shuts the scheduler down, and a task waiting for
    // the launcher has to be able to finish.
    fake.SetHold(false);
    Saves::TearDown();
    // Class records are static and outlive the fixture; left as they are, they would point at
    // destroyed members.
    qexutils::CorvServicesImplementation::s_ClassRecord.Unregister();
    com::ClassManager::s_ClassRecord.Register(previous, previousName);
  }
  skiff::Fake fake;
  qexutils::CorvServicesImplementation client;
  com::ClassManager manager;
  com::Interface* previous = nullptr;
  const char* previousName = nullptr;
};

TEST(SaveNames, SlotsAndVersions) {
  // Slot and version are worked out separately: "Tarrow_data_2" has no slot but version 2, and
  // "Tarrow_skiff" has slot 6 but version 0. Slot 0 stands for no slot and is also the answer for
  // null.
  const struct {
    const char* name;
    u32 slot;
    u32 version;
  } cases[] = {
      {"Tarrow_global", 1, 8}, {"Tarrow_info_0", 2, 2}, {"Tarrow_data_0", 3, 2}, {"Tarrow_info_1", 4, 2},
      {"Tarrow_data_1", 5, 2}, {"Tarrow_skiff", 6, 0},  {"Tarrow_data_2", 0, 2}, {"info_global", 1, 8},
      {"x_info_global", 1, 8}, {"plain", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SlotOfName(c.name), c.slot) << c.name;
    EXPECT_EQ(DataVersionOfName(c.name), c.version) << c.name;
  }
  EXPECT_EQ(SlotOfName(nullptr), 0u);
  const u8 payload[] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 9, 9};  // the last two bytes do not count
  // The sum wraps at 32 bits: 1 + 0xFFFFFFFF gives 0, and adding 2 gives 2.
  EXPECT_EQ(WordSum(payload, sizeof(payload)), 2u);
}

TEST_F(Saves, SaveAndLoadRoundTripThroughTheLocalFolder) {
  const std::vector<u8> payload = Bytes("settings:ten");
  EXPECT_TRUE(service.Save(0, "Tarrow_global", payload.data(), static_cast<u32>(payload.size())));
  // The scheduler is running and may have finished the task by now, so this holds only because the
  // result changes when Update collects the task.
  EXPECT_EQ(service.GetLastResult(), u32(kRunning));
  Collect();
  EXPECT_EQ(service.GetLastResult(), u32(kDone));
  const fs::path file = folder / "Tarrow_global";
  EXPECT_EQ(FileBytes(file), Image("Tarrow_global", payload));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. The save is readable and writable by its owner alone, and
  // its folder is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(LoadNow("Tarrow_global"), u32(kDone));
  u32 size = 0;
  service.GetLoadedData(&size);
  EXPECT_EQ(size, payload.size() + 16);
  EXPECT_EQ(Loaded(), payload);
  service.FreeLoadedData();
  EXPECT_EQ(service.GetLoadedData(&size), nullptr);

  u8 buffer[64];
  // The 64 bytes have room for the whole 28-byte image, though only the payload is compared
  // afterwards.
  EXPECT_TRUE(service.LoadInPlace(0, "Tarrow_global", buffer, sizeof(buffer)));
  Collect();
  EXPECT_EQ(service.GetLastResult(), u32(kDone));
  EXPECT_EQ(service.GetLoadedData(&size), buffer);
  EXPECT_EQ(std::vector<u8>(buffer, buffer + payload.size()), payload);
  service.FreeLoadedData();  // the caller's buffer is only forgotten
}

TEST_F(Saves, DamagedFilesAreCorrupt) {
  const std::vector<u8> payload = Bytes("abcdefgh");
  ASSERT_EQ(SaveNow("Tarrow_global", payload), u32(kDone));
  const fs::path file = folder / "Tarrow_global";
  const std::vector<u8> good = FileBytes(file);
  // Each case damages a new copy of the good file, so just one thing is wrong at a time. The
  // length changes from 8 to 9. Offset 17 is the second payload byte, and as the payload is two
  // whole words, it counts in the sum. Ten bytes are too few even for the header.
  struct Damage {
    const char* what;
    u32 offset;  // byte changed; ~0u: cut the file to 10 bytes
  } damages[] = {{"magic", 0}, {"sum", 4}, {"version", 8}, {"length", 12}, {"payload", 17}, {"short", ~0u}};
  for (const Damage& d : damages) {
    std::vector<u8> bad = good;
    if (d.offset == ~0u)
      bad.resize(10);
    else
      bad[d.offset] ^= 1;
    WriteBytes(file, bad);
    EXPECT_EQ(LoadNow("Tarrow_global"), u32(kCorrupt)) << d.what;
  }
}

TEST_F(Saves, WithoutTheLauncherOnlyTheGlobalSaveIsKept) {
  // Only slot 1 has a local copy. Without a launcher this save has nowhere to go, and it must fail
  // without leaving a file.
  EXPECT_EQ(SaveNow("Tarrow_data_0", Bytes("progress")), u32(kStorageFailure));
  EXPECT_FALSE(fs::exists(folder / "Tarrow_data_0"));
  EXPECT_EQ(SaveNow("Tarrow_global", Bytes("settings")), u32(kDone));
  EXPECT_TRUE(fs::exists(folder / "Tarrow_global"));
  EXPECT_EQ(LoadNow("Tarrow_data_0"), u32(kNoData));
  EXPECT_EQ(LoadNow("Tarrow_info_0"), u32(kNoData));
  // The request itself is accepted; the missing launcher shows only in the collected result and
  // the empty list.
  EXPECT_TRUE(service.Enumerate(0));
  Collect();
  EXPECT_EQ(service.GetLastResult(), u32(kStorageFailure));
  EXPECT_EQ(service.GetSaveList().Count(), 0u);
}

TEST_F(Saves, RequestsAreRefusedWhileATaskIsCurrentOrWithoutATitle) {
  scheduler.Shutdown();  // tasks stay queued
  const std::vector<u8> payload = Bytes("one");
  ASSERT_TRUE(service.Save(0, "Tarrow_global", payload.data(), 3));
  EXPECT_TRUE(service.IsSaveRunning());  // queued save, before any Update
  EXPECT_FALSE(service.Load(0, "Tarrow_global"));
  // The refused load must not overwrite the state of the save that is still current.
  EXPECT_EQ(service.GetLastResult(), u32(kRunning));
  EXPECT_FALSE(service.MarkWorkPending());
  EXPECT_TRUE(service.HasTask());
  // Update collects only finished tasks, and this one has not run.
  service.Update();
  EXPECT_TRUE(service.HasTask());

  SaveImplementation untitled;
  EXPECT_FALSE(untitled.Save(0, "Tarrow_global", payload.data(), 3));
  EXPECT_EQ(untitled.GetLastResult(), u32(kNoTitle));
  // An empty title counts as no title.
  untitled.Setup("", nullptr, nullptr, nullptr, 0, false);
  EXPECT_FALSE(untitled.Enumerate(0));
  EXPECT_EQ(untitled.GetLastResult(), u32(kNoTitle));
  // The service's destructor takes the queued task back from the scheduler.
}

TEST_F(Saves, DeletingAnEmptyListQueuesNothing) {
  SaveList empty;
  EXPECT_TRUE(service.Delete(0, empty));
  EXPECT_EQ(service.GetLastResult(), u32(kDone));
  EXPECT_FALSE(service.HasTask());
}

TEST_F(Saves, PendingWorkKeepsTheSaveRunningUntilCommittedOrASaveFails) {
  EXPECT_FALSE(service.IsSaveRunning());
  EXPECT_FALSE(service.HasWorkFlag());
  // The flag is raised by a task of its own, so it is checked only after that task is collected.
  ASSERT_TRUE(service.MarkWorkPending());
  Collect();
  EXPECT_TRUE(service.HasWorkFlag());
  EXPECT_TRUE(service.IsSaveRunning());
  EXPECT_EQ(SaveNow("Tarrow_global", Bytes("a")), u32(kDone));
  EXPECT_EQ(LoadNow("Tarrow_global"), u32(kDone));
  // Nothing is current now, so the flag alone keeps the save running; a save and a load that
  // succeed leave it up.
  EXPECT_TRUE(service.IsSaveRunning());
  ASSERT_TRUE(service.CommitWork());
  EXPECT_TRUE(service.IsSaveRunning());  // not collected yet
  Collect();
  EXPECT_FALSE(service.IsSaveRunning());

  ASSERT_TRUE(service.MarkWorkPending());
  Collect();
  // This save fails for lack of a launcher, and the failure drops the flag without a CommitWork.
  EXPECT_EQ(SaveNow("Tarrow_data_0", Bytes("b")), u32(kStorageFailure));
  EXPECT_FALSE(service.IsSaveRunning());
}

TEST_F(Saves, ALoadLargerThanTheCallersBufferIsRefused) {
  const std::vector<u8> payload(40, 0x5A);
  ASSERT_EQ(SaveNow("Tarrow_global", payload), u32(kDone));
  u8 buffer[64];
  std::memset(buffer, 0xEE, sizeof(buffer));
  // The service is told 32 bytes though the array has 64, so the second half acts as a guard area.
  // The 40-byte payload cannot fit, and no byte may be written, not even a partial load.
  ASSERT_TRUE(service.LoadInPlace(0, "Tarrow_global", buffer, 32));
  Collect();
  EXPECT_EQ(service.GetLastResult(), u32(kStorageFailure));
  for (u8 byte : buffer) ASSERT_EQ(byte, 0xEE);
}

TEST_F(Saves, UnsafeNamesAndOverlongFoldersAreRefused) {
  const std::vector<u8> payload = Bytes("x");
  // Names are checked before anything is queued, so the refusal is immediate and no task is left
  // to collect.
  for (const char* name : {"../Tarrow_global", "a/Tarrow_global", "", "Tarrow_global.", " Tarrow_global"}) {
    EXPECT_FALSE(service.Save(0, name, payload.data(), 1)) << name;
    EXPECT_EQ(service.GetLastResult(), u32(kStorageFailure)) << name;
    EXPECT_FALSE(service.HasTask());
  }
  EXPECT_FALSE(service.Load(0, nullptr));
  EXPECT_EQ(service.GetLastResult(), u32(kStorageFailure));
  EXPECT_FALSE(fs::exists(root / "Saved Games" / "Corvane" / "Tarrow_global"));

  // 230 letters still fit in one directory name, but push the full save path past what the service
  // accepts. The refusal shows that the variable is read for each request, not remembered from
  // Setup.
  const std::string deep = root.string() + "/" + std::string(230, 'd');
  fs::create_directories(deep);
  ::setenv("XDG_DATA_HOME", deep.c_str(), 1);
  EXPECT_FALSE(service.Save(0, "Tarrow_global", payload.data(), 1));
  EXPECT_EQ(service.GetLastResult(), u32(kStorageFailure));
  EXPECT_FALSE(fs::exists(fs::path(deep) / "Saved Games"));
}

TEST_F(Saves, ASymbolicLinkInPlaceOfTheSaveIsNotFollowed) {
  // The first save creates the folder and the file that the link then replaces.
  ASSERT_EQ(SaveNow("Tarrow_global", Bytes("first")), u32(kDone));
  const fs::path target = root / "elsewhere";
  WriteBytes(target, Bytes("keep"));
  fs::remove(folder / "Tarrow_global");
  fs::create_symlink(target, folder / "Tarrow_global");
  EXPECT_EQ(SaveNow("Tarrow_global", Bytes("second")), u32(kStorageFailure));
  EXPECT_EQ(FileBytes(target), Bytes("keep"));
}

TEST_F(Saves, DirectTasksRunOnTheCallersThread) {
  // A task made this way is not current in the service: the test executes it, reads its result and
  // deletes it.
  SaveTask* save = service.MakeSaveTask(0, "Tarrow_global", "abcd", 4, 0);
  ASSERT_NE(save, nullptr);
  EXPECT_STREQ(save->GetName(), "savegame::SM_Saving");
  save->Execute();
  EXPECT_EQ(save->GetResult(), u32(kDone));
  EXPECT_EQ(save->GetKind(), u32(kRan));
  delete save;
  u8 buffer[32] = {};
  SaveTask* load = service.MakeLoadInPlaceTask(0, "Tarrow_global", buffer, sizeof(buffer), 0);
  ASSERT_NE(load, nullptr);
  EXPECT_STREQ(load->GetName(), "savegame::SM_LoadingInPlace");
  load->Execute();
  EXPECT_EQ(load->GetResult(), u32(kDone));
  // The 4 payload bytes plus the 16-byte header.
  EXPECT_EQ(load->GetSize(), 20u);
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  delete load;
  EXPECT_FALSE(service.HasTask());
}

TEST_F(CloudSaves, SlotOneGoesToTheCloudAndTheLocalFolder) {
  ASSERT_TRUE(client.IsLauncherRunning());
  ASSERT_EQ(qexutils::GetCorvServices(), &client);
  const std::vector<u8> payload = Bytes("settings");
  EXPECT_EQ(SaveNow("Tarrow_global", payload), u32(kDone));
  ASSERT_TRUE(fake.HasSave(1));
  EXPECT_EQ(fake.GetSave(1).name, "Tarrow_global");
  EXPECT_EQ(fake.GetSave(1).bytes, Image("Tarrow_global", payload));
  EXPECT_EQ(FileBytes(folder / "Tarrow_global"), Image("Tarrow_global", payload));
  EXPECT_EQ(fake.OpenHandleCount(), 0u);

  // Other slots are cloud only.
  EXPECT_EQ(SaveNow("Tarrow_data_1", Bytes("progress")), u32(kDone));
  EXPECT_TRUE(fake.HasSave(5));
  EXPECT_FALSE(fs::exists(folder / "Tarrow_data_1"));
  // A cloud write that fails still leaves the local write of slot 1.
  fake.FailNext(skiff::Fake::kWrite, SKIFF_ERROR_FAILED);
  // The local copy was written, which is enough for kDone.
  EXPECT_EQ(SaveNow("Tarrow_global", Bytes("again")), u32(kDone));
  fake.FailNext(skiff::Fake::kOpen, SKIFF_ERROR_FAILED);
  // Slot 5 has no local copy to fall back on, so a cloud failure loses the save and must be
  // reported.
  EXPECT_EQ(SaveNow("Tarrow_data_1", Bytes("lost")), u32(kStorageFailure));
}

TEST_F(CloudSaves, LoadsComeFromTheCloudAfterTheOperationsComplete) {
  // Operations stay unfinished for the first polls, so the load has to sleep between them;
  // g_Sleeps above 0 proves that it waited.
  fake.SetCompletionPolls(2);
  const std::vector<u8> payload = Bytes("progress-of-the-game");
  fake.PutSave(3, "Tarrow_data_0", Image("Tarrow_data_0", payload));
  EXPECT_EQ(LoadNow("Tarrow_data_0"), u32(kDone));
  EXPECT_EQ(Loaded(), payload);
  EXPECT_GT(g_Sleeps, 0u);
  EXPECT_EQ(fake.OpenHandleCount(), 0u);
  EXPECT_EQ(LoadNow("Tarrow_info_1"), u32(kNoData));
  fake.FailNext(skiff::Fake::kRead, SKIFF_ERROR_FAILED);
  EXPECT_EQ(LoadNow("Tarrow_data_0"), u32(kStorageFailure));
  // The file handle is closed on the failing path too.
  EXPECT_EQ(fake.OpenHandleCount(), 0u);
}

TEST_F(CloudSaves, ASaveIsRunningUntilTheLauncherCompletes) {
  fake.SetHold(true);
  const std::vector<u8> payload = Bytes("x");
  ASSERT_TRUE(service.Save(0, "Tarrow_data_0", payload.data(), 1));
  // Waits until the worker has handed an operation to the launcher, so the checks below see a save
  // in flight and not one still queued.
  for (int i = 0; i < 5000 && fake.PendingCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  service.Update();
  EXPECT_TRUE(service.IsSaveRunning());
  EXPECT_TRUE(service.HasTask());
  fake.SetHold(false);
  Collect();
  EXPECT_EQ(service.GetLastResult(), u32(kDone));
  EXPECT_FALSE(service.IsSaveRunning());
}

TEST_F(CloudSaves, EnumerateListsTheCloudSavesInOrder) {
  // Listing does not look inside the saves, so plain zero bytes will do; the listed size is the
  // stored size.
  fake.PutSave(1, "Tarrow_global", std::vector<u8>(30));
  fake.PutSave(3, "Tarrow_data_0", std::vector<u8>(120));
  ASSERT_TRUE(service.Enumerate(0));
  Collect();
  EXPECT_EQ(service.GetLastResult(), u32(kDone));
  const SaveList& list = service.GetSaveList();
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_STREQ(list[0].name, "Tarrow_global");
  EXPECT_EQ(list[0].size, 30u);
  EXPECT_STREQ(list[1].name, "Tarrow_data_0");
  EXPECT_EQ(list[1].size, 120u);
  fake.FailNext(skiff::Fake::kGetSavegames, SKIFF_ERROR_FAILED);
  ASSERT_TRUE(service.Enumerate(0));
  Collect();
  EXPECT_EQ(service.GetLastResult(), u32(kStorageFailure));
  // A failed listing empties the list, so the two earlier entries are not mistaken for current
  // ones.
  EXPECT_EQ(service.GetSaveList().Count(), 0u);
}

TEST_F(CloudSaves, DeleteRemovesTheCloudSlotAndAlwaysTheLocalFile) {
  ASSERT_EQ(SaveNow("Tarrow_global", Bytes("settings")), u32(kDone));
  ASSERT_TRUE(fs::exists(folder / "Tarrow_global"));
  fake.FailNext(skiff::Fake::kRemove, SKIFF_ERROR_FAILED);
  SaveList list;
  // The entry points straight at a literal, hence the cast; nothing may write to or free the name.
  list.Append(SaveEntry{const_cast<char*>("Tarrow_global"), 0});
  ASSERT_TRUE(service.Delete(0, list));
  Collect();
  EXPECT_FALSE(fs::exists(folder / "Tarrow_global"));
  EXPECT_TRUE(fake.HasSave(1));  // the launcher refused
  // The injected failure applied to one call only. This second delete must succeed although the
  // local file is already gone.
  ASSERT_TRUE(service.Delete(0, list));
  Collect();
  EXPECT_FALSE(fake.HasSave(1));
  list.Free();
}

// A stream that claims more bytes than it holds.
class ShortStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  // For the 24-byte icon it reports 32, so reading the reported size comes up 8 bytes short.
  u32 GetSize() override { return MemoryStream::GetSize() + 8; }
};

// A file service that knows two keys: 0x1C0 opens a proper stream and 0x5A0 one that reads short.
// Streams are created in OpenFile and deleted in ReleaseFile, so equal counters mean none was
// leaked.
class IconFiles : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 3; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    if (key != 0x1C0 && key != 0x5A0) return false;
    *stream = key == 0x1C0 ? new MemoryStream(icon, sizeof(icon)) : new ShortStream(icon, sizeof(icon));
    ++opened;
    return true;
  }
  bool ReleaseFile(DataStream* stream) override {
    delete stream;
    ++released;
    return true;
  }
  u8 icon[24] = {1, 2, 3};
  int opened = 0, released = 0;
};

TEST_F(Saves, SetupReadsTheIconThroughTheFileService) {
  service.Setup("Tarrow", nullptr, nullptr, nullptr, 0x1C0, false);
  EXPECT_EQ(service.GetIconSize(), 0u);  // no file service
  IconFiles files;
  big::SetInterface(&files);
  service.Setup("Tarrow", nullptr, nullptr, nullptr, 0x1C0, true);
  EXPECT_EQ(service.GetIconSize(), 24u);
  EXPECT_TRUE(service.IsShareable());
  EXPECT_EQ(files.released, files.opened);
  // The key is refused, and the 24-byte icon of the previous Setup must not survive.
  service.Setup("Tarrow", nullptr, nullptr, nullptr, 0x999, false);
  EXPECT_EQ(service.GetIconSize(), 0u);
  EXPECT_FALSE(service.IsShareable());
  service.Setup("Tarrow", nullptr, nullptr, nullptr, 0x5A0, false);  // a short read drops the icon
  EXPECT_EQ(service.GetIconSize(), 0u);
  EXPECT_EQ(files.released, files.opened);
  // Only 0x1C0 with the service present and 0x5A0 were opened; the first Setup had no service and
  // 0x999 was refused.
  EXPECT_EQ(files.opened, 2);
  // The service is a local object, so the global pointer to it is cleared before it goes.
  big::SetInterface(nullptr);
}

}  // namespace
