/*
 * Exercises named mutexes across processes and handles, and unnamed ones across threads. The
 * fixture gives each named test its own runtime folder, where the lock files appear, and child
 * processes made with fork play the other instances. Their results come back as exit codes or
 * through pipes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win32/winbase.h"

using namespace pwin32;

namespace {

// Points the runtime folder at a fresh private folder for the test's lifetime.
class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    m_HadOld = old != nullptr;
    if (old) m_Old = old;
    char pattern[] = "/tmp/win32_mutex_XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder with access for its owner only,
    // which the named mutexes require.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_Folder = pattern;
    ::setenv("XDG_RUNTIME_DIR", m_Folder.c_str(), 1);
  }
  void TearDown() override {
    if (m_HadOld) ::setenv("XDG_RUNTIME_DIR", m_Old.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    std::system(("rm -rf '" + m_Folder + "'").c_str());
  }

  // Runs the body in a child process; answers its exit code.
  template <class F>
  static int InChild(F body) {
    const pid_t pid = ::fork();
    // _exit ends the child here, so it neither returns into the test nor runs the parent's exit
    // handlers and buffered output a second time.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string m_Folder;
  std::string m_Old;
  bool m_HadOld = false;
};

const char kName[] = "Tarrow {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// What a second instance sees: the name's creation error.
int CreationErrorInNewProcess() {
  HANDLE h = CreateMutexA(nullptr, FALSE, kName);
  // Read before CloseHandle, which may set an error of its own.
  const DWORD error = GetLastError();
  if (h) CloseHandle(h);
  // An exit status keeps only eight bits; 183 fits, and 0 means the name was free.
  return error == ERROR_ALREADY_EXISTS ? 183 : static_cast<int>(error);
}

}  // namespace

// The first child creates the mutex, reports through ready and then blocks on quit, so it holds
// the name for as long as the parent needs.
TEST_F(RuntimeFolder, SecondProcessSeesAlreadyExistsAndLeavesTheLock) {
  int ready[2], quit[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(quit), 0);
  const pid_t first = ::fork();
  if (first == 0) {
    HANDLE h = CreateMutexA(nullptr, FALSE, kName);
    const char ok = h && GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(quit[0], &c, 1);
    ::_exit(CloseHandle(h) ? 0 : 1);
  }
  char ok = 0;
  // Waits until the first child has tried to create the mutex; without this the later children
  // could get there first.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  // Twice: the first second instance closing its handle leaves the first's lock intact.
  EXPECT_EQ(InChild(&CreationErrorInNewProcess), 183);
  EXPECT_EQ(InChild(&CreationErrorInNewProcess), 183);
  (void)!::write(quit[1], "q", 1);
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The first process has closed its handle and exited, so the name must be free again although
  // the lock file is still there.
  EXPECT_EQ(InChild(&CreationErrorInNewProcess), 0);
  for (int fd : {ready[0], ready[1], quit[0], quit[1]}) ::close(fd);

  struct stat st;
  ASSERT_EQ(::stat((m_Folder + "/Tarrow_{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.lock").c_str(), &st), 0);
  // Neither the group nor others may have any access to the lock file.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(RuntimeFolder, OneProcessSharesANamedMutex) {
  HANDLE a = CreateMutexA(nullptr, FALSE, "Tarrow shared");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateMutexA(nullptr, FALSE, "Tarrow shared");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Ownership taken through one handle is the other's too.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(b));
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
  // The handle is already closed, so a second close must fail and not disturb anything else.
  EXPECT_FALSE(CloseHandle(b));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closing both handles ended the mutex, so the same name counts as new.
  HANDLE again = CreateMutexA(nullptr, FALSE, "Tarrow shared");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

TEST_F(RuntimeFolder, NamesStayInsideTheFolderAndTheFolderMustBePrivate) {
  HANDLE h = CreateMutexA(nullptr, FALSE, "../../escape/name");
  ASSERT_NE(h, nullptr);
  struct stat st;
  // Each dot and slash becomes an underscore: "../../" turns into six of them, so the name cannot
  // climb out of the folder.
  EXPECT_EQ(::stat((m_Folder + "/______escape_name.lock").c_str(), &st), 0);
  CloseHandle(h);

  ::chmod(m_Folder.c_str(), 0755);
  // The folder is now readable by others, so creation is refused.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Tarrow open"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ::setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
  char folder[256];
  // A relative folder must not be used. Finding none is accepted, and so is another one with an
  // absolute path.
  const bool found = GetUserRuntimeFolder(folder, sizeof(folder));
  if (found) {
    EXPECT_EQ(folder[0], '/');
  }
}

TEST(Win32Mutex, UnnamedMutexIsRecursiveAndOwnedPerThread) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owned twice now
  DWORD other = 0;
  // Starts as TRUE so that the FALSE expected below can only come from the call.
  BOOL otherRelease = TRUE;
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    otherRelease = ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  // Creation and the wait took ownership twice, so two releases succeed and the third finds no
  // owner.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // With everything released, another thread gets the mutex. It releases it again before it ends.
  std::thread([&] { other = WaitForSingleObject(m, INFINITE); ReleaseMutex(m); }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
}
