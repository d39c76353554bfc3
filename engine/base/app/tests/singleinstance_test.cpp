/*
 * Plays instances of a program as forked processes that share one mutex name: a first one holds it
 * while two short-lived ones come and go, and a last one tries once the first is gone. Two pipes
 * keep the order: the first process reports on ready when it has the mutex, then stays alive until
 * a byte arrives on quit.
 */
#include "engine/base/app/singleinstance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

const char kName[] = "Tarrow {11111111-2222-3333-4444-555555555555}";

// A second instance: answers 1 when it saw another instance, after its destructor ran.
int SecondInstance() {
  bool another = false;
  {
    app::SingleInstanceMutex mutex(kName);
    another = mutex.AnotherInstanceRuns() && mutex.GetCreationError() == 183;
  }
  return another ? 1 : 0;
}

int RunInChild(int (*body)()) {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and static destructors the child inherited from the test
  // process.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches neither expected answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SingleInstanceMutex, SecondInstanceExitsWithoutReleasingTheFirst) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because a later setenv may invalidate the pointer getenv gave.
  const std::string saved = old ? old : "";
  char folder[] = "/tmp/single_instance_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ::setenv("XDG_RUNTIME_DIR", folder, 1);

  int ready[2], quit[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(quit), 0);
  const pid_t first = ::fork();
  if (first == 0) {
    app::SingleInstanceMutex mutex(kName);
    const char c = mutex.GetHandle() && mutex.GetCreationError() == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    char q;
    (void)!::read(quit[0], &q, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the first process has tried for the mutex; without this wait a second instance
  // could create it first.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(RunInChild(&SecondInstance), 1);
  EXPECT_EQ(RunInChild(&SecondInstance), 1);  // the first's lock survived the second's exit
  (void)!::write(quit[1], "q", 1);
  ::waitpid(first, nullptr, 0);
  // The first process left through _exit without running its mutex's destructor, so the end of the
  // process alone must free the name.
  EXPECT_EQ(RunInChild(&SecondInstance), 0);
  for (int fd : {ready[0], ready[1], quit[0], quit[1]}) ::close(fd);

  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  std::system((std::string("rm -rf '") + folder + "'").c_str());
  EXPECT_EQ(std::string(app::kSingleInstanceMutexName).size(), 45u);
}
