/*
 * Tests how the device manager finds a device for a path, through drive names, open modes,
 * aliases, the current directory and a path resolver. Fake devices and alias records join the
 * manager for the length of a scope and leave it when destroyed, so the order of declarations
 * matters in several tests. The manager is shared by the tests, so a test that changes the current
 * directory or installs a resolver or sinks puts this back. The last two tests call the device
 * interface itself for drive names and default answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../core/tests/capture.h"
#include "fixtures.h"
#include "keel/device/diskdevice.h"

using namespace Keel;
using KeelTest::FakeDevice;
using KeelTest::TempDir;
using KeelTest::Manager;

namespace {

std::string Resolved(const char* text) {
  // Braces are needed: with parentheses this line would declare a function. The returned string
  // copies the text before the path is destroyed.
  Path p{String(text)};
  return p.GetResolvedPath();
}

}  // namespace

TEST(DeviceManager, DefaultAliasesLeadToTheWorkingFolderOnTheDiskDevice) {
  Path p{String("game:x.bin")};
  EXPECT_EQ(p.GetDevice(), KEEL_GOBJ(DiskDevice));
  EXPECT_EQ(std::string(p.GetResolvedPath()), KeelTest::WorkingFolder() + "/x.bin");
  for (const char* name : {"dvd:x.bin", "GAME:x.bin"})
    EXPECT_EQ(Resolved(name), KeelTest::WorkingFolder() + "/x.bin") << name;
  // The default aliases hold fixed places, and the names keep their colon.
  EXPECT_STREQ(Manager()->GetAlias(0)->GetName(), "game:");
  EXPECT_STREQ(Manager()->GetAlias(1)->GetName(), "dvd:");
  EXPECT_STREQ(Manager()->GetAlias(2)->GetName(), "host:");
}

TEST(DeviceManager, UnservedDriveAndModeMismatchGiveTheirErrors) {
  EXPECT_EQ(Manager()->OpenFile("zz:file", READ), nullptr);
  EXPECT_EQ(GetLastError(), ERR_DEVICE_NOT_FOUND);
  // Constructing the path already resolves it, so the error appears without opening a file.
  Path p{String("zz:file")};
  EXPECT_EQ(GetLastError(), ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(p.GetDevice(), nullptr);

  // Serves "zz:" for writing. The drive is now known, so a read fails with ERR_UNSUPPORTED instead
  // of ERR_DEVICE_NOT_FOUND.
  FakeDevice writer("zz:\0", WRITE);
  ASSERT_TRUE(writer.registered);
  EXPECT_EQ(Manager()->OpenFile("zz:file", READ), nullptr);
  EXPECT_EQ(GetLastError(), ERR_UNSUPPORTED);
  // The flag does not leak into the next failure.
  EXPECT_EQ(Manager()->OpenFile("yy:file", READ), nullptr);
  EXPECT_EQ(GetLastError(), ERR_DEVICE_NOT_FOUND);
}

TEST(DeviceManager, DedicatedDevicesTakeTheModesTheyServe) {
  // A filter of 0 takes every mode. The device dedicated to WRITE still gets the writing open,
  // although it was registered second.
  FakeDevice any("zz:\0", 0);
  FakeDevice writer("zz:\0", WRITE);
  ASSERT_TRUE(any.registered && writer.registered);
  File* w = Manager()->OpenFile("zz:a", WRITE | CREATE);
  File* r = Manager()->OpenFile("zz:a", READ);
  ASSERT_TRUE(w && r);
  EXPECT_EQ(w->GetDevice(), &writer);
  EXPECT_EQ(r->GetDevice(), &any);
  EXPECT_TRUE(Manager()->CloseFile(w));
  EXPECT_TRUE(Manager()->CloseFile(r));
  EXPECT_FALSE(Manager()->CloseFile(nullptr));
}

TEST(DeviceManager, PrefixConflictsAreRefused) {
  FakeDevice drive("C:\\\0", 0);
  ASSERT_TRUE(drive.registered);
  // With the same filter, an equal drive name conflicts, and so does a name lying below an
  // existing one.
  FakeDevice same("C:\\\0", 0);
  EXPECT_FALSE(same.registered);
  EXPECT_EQ(GetLastError(), ERR_CONFLICT);
  FakeDevice below("C:\\sub\\\0", 0);
  EXPECT_FALSE(below.registered);
  EXPECT_EQ(GetLastError(), ERR_CONFLICT);
  FakeDevice dedicated("C:\\\0", WRITE);  // another filter: no conflict
  EXPECT_TRUE(dedicated.registered);

  DeviceAlias alias;
  // An alias record reads "name=target". Its name must not collide with a device's drive name
  // either.
  alias.Set("C:\\=/tmp\\");
  EXPECT_FALSE(alias.IsLinked());
  EXPECT_EQ(GetLastError(), ERR_CONFLICT);
}

TEST(DeviceManager, ReplacingRegistrationTakesTheNameOver) {
  // Two names in one list, each closed by a zero, so the device can give up one and keep the
  // other.
  FakeDevice first("C:\\\0D:\\\0", 0);
  FakeDevice second(nullptr, 0, "D:\\");
  EXPECT_FALSE(second.registered);
  EXPECT_TRUE(Manager()->RegisterDeviceReplacing(&second));
  second.registered = true;
  EXPECT_EQ(first.GetDriveNameCount(), 1u);
  EXPECT_EQ(Resolved("D:\\x"), "D:\\x");
  Path p{String("D:\\x")};
  EXPECT_EQ(p.GetDevice(), &second);

  FakeDevice third(nullptr, 0, "C:\\");  // the first device's last name
  EXPECT_FALSE(Manager()->RegisterDeviceReplacing(&third));
  EXPECT_EQ(GetLastError(), ERR_CONFLICT);
}

TEST(DeviceManager, RegisteringAnAliasMakesEarlierPathsResolveAgain) {
  TempDir dir;
  Path p{String("qq:x.bin")};
  EXPECT_EQ(p.GetDevice(), nullptr);
  // A path that has nothing to do with the alias: it shows that the change count is common to all
  // paths, not kept per name.
  Path q{String("game:y")};
  const u32 stamp = q.GetStamp();
  {
    DeviceAlias alias;
    alias.Set(("qq:=" + dir.str() + "\\").c_str());
    ASSERT_TRUE(alias.IsLinked());
    // Registering the alias moved the manager's count on, which leaves the stored stamp behind.
    EXPECT_NE(q.GetStamp(), Manager()->GetChangeCount());
    KeelTest::WriteText(dir / "x.bin", "1");
    // The path was built before the alias existed and had no device; the manager has to resolve it
    // again by itself.
    EXPECT_TRUE(Manager()->Exists(p));
    EXPECT_EQ(std::string(p.GetResolvedPath()), dir / "x.bin");
    EXPECT_TRUE(Manager()->Resolve(q));
    EXPECT_NE(q.GetStamp(), stamp);
  }
  // The record left the manager when it was destroyed.
  EXPECT_FALSE(Manager()->Exists(p));
  EXPECT_EQ(GetLastError(), ERR_DEVICE_NOT_FOUND);
}

TEST(DeviceManager, AliasesChainAndLoopsEnd) {
  DeviceAlias inner, outer, self, a, b;
  inner.Set("in:=/base\\");
  outer.Set("out:=in:sub\\");
  // Two steps: "out:x" becomes "in:sub\x", then "/base\sub\x", and the separators end up as '/'.
  EXPECT_EQ(Resolved("out:x"), "/base/sub/x");
  // The target starts with the alias's own name, so each replacement would produce another one;
  // resolving must give up with an empty text.
  self.Set("loop:=loop:a\\");
  EXPECT_EQ(Resolved("loop:x"), "");
  EXPECT_EQ(GetLastError(), ERR_DEVICE_NOT_FOUND);
  // A loop over two records, which a check for self-reference alone would miss.
  a.Set("aa:=bb:\\");
  b.Set("bb:=aa:\\");
  EXPECT_FALSE(Manager()->Exists("aa:x"));
}

TEST(DeviceManager, AliasRecordRules) {
  KeelTest::AssertCapture capture;
  DeviceAlias plain;
  // Without '=' the whole text is the name, there is no target and the record is not registered.
  plain.Set("noequal:");
  EXPECT_STREQ(plain.GetName(), "noequal:");
  EXPECT_FALSE(plain.IsLinked());

  DeviceAlias alias;
  alias.Set("game2:=D:\\x\\");
  EXPECT_STREQ(alias.GetName(), "game2:");
  EXPECT_STREQ(alias.GetTarget(), "D:\\x\\");
  EXPECT_TRUE(alias.IsLinked());
  alias.Set("game3:=D:\\y\\");  // set again: re-registered under the new name
  EXPECT_TRUE(alias.IsLinked());
  EXPECT_STREQ(alias.GetName(), "game3:");
  EXPECT_TRUE(capture.reports().empty());

  DeviceAlias bad;
  // The name "bad" has no separator such as ':' at its end, which raises an assertion report.
  bad.Set("bad=x");
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].message, "Make sure that your alias end with a valid separator!");
  // A target of 260 characters is refused with a second report and leaves the record unregistered.
  std::string tooLong = "long:=" + std::string(260, 'x');
  DeviceAlias refused;
  refused.Set(tooLong.c_str());
  EXPECT_EQ(capture.reports().size(), 2u);
  EXPECT_FALSE(refused.IsLinked());
}

TEST(DeviceManager, RelativePathsJoinTheCurrentDirectoryOrTheResolver) {
  FakeDevice drive("C:\\\0", 0);
  // The current directory belongs to the shared manager, so it is saved here and restored near the
  // end.
  char saved[256];
  ASSERT_TRUE(Manager()->GetCurrentDirectory(saved, sizeof(saved)));
  char tiny[2];
  EXPECT_FALSE(Manager()->GetCurrentDirectory(tiny, sizeof(tiny)));
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);

  ASSERT_TRUE(Manager()->SetCurrentDirectory("C:\\Game"));
  // The joined text has '/' throughout, because Path::AbsoluteText joins components with it.
  EXPECT_EQ(Resolved("data\\file.txt"), "C:/Game/data/file.txt");
  // "." is skipped, "data" is added and removed again by "..", then "x" follows "Game".
  EXPECT_EQ(Resolved(".\\data\\..\\x"), "C:/Game/x");
  Path current;
  EXPECT_TRUE(Manager()->GetCurrentDirectory(current));
  // The directory itself is given back as it was set, with its backslash.
  EXPECT_STREQ(current.CStr(), "C:\\Game");

  struct Resolver {
    static bool Resolve(const char* relative, char* out, u32 capacity) {
      // The two calls return false when the buffer is too small, which makes the resolver fail.
      return Str::Copy(out, "C:\\R\\", capacity) && Str::Concat(out, relative, capacity);
    }
  };
  Manager()->SetPathResolver(DeviceManager::PathResolver::FromFunction(&Resolver::Resolve));
  // The resolver replaces the join with the current directory, so its backslashes remain.
  EXPECT_EQ(Resolved("data\\file.txt"), "C:\\R\\data\\file.txt");
  Manager()->SetPathResolver(DeviceManager::PathResolver());

  EXPECT_FALSE(Manager()->SetCurrentDirectory(std::string(255, 'a').c_str()));
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
  // The fake device now denies that the folder exists, so setting it fails with the path error.
  drive.everythingExists = false;
  EXPECT_FALSE(Manager()->SetCurrentDirectory("C:\\Missing"));
  EXPECT_EQ(GetLastError(), ERR_PATH_NOT_FOUND);
  ASSERT_TRUE(Manager()->SetCurrentDirectory(saved));
  // Texts that are neither absolute on a device nor relative fail.
  EXPECT_EQ(Resolved("a/b:c"), "");
  EXPECT_EQ(Resolved(""), "");
}

TEST(DeviceManager, EventsTellChangesAndDeviceErrors) {
  // Static because the sink is a plain function and cannot capture locals; cleared first in case
  // the test runs more than once in a process.
  static std::vector<std::pair<u32, uptr>> seen;
  static std::vector<u32> errors;
  seen.clear();
  errors.clear();
  struct Sink {
    static s32 On(u32 event, uptr data, uptr) {
      seen.emplace_back(event, data);
      // For DeviceError the data word is a pointer to the error record, from which the number is
      // taken during the call.
      if (event == DeviceManager::DeviceError) errors.push_back(reinterpret_cast<DeviceManager::DeviceErrorInfo*>(data)->errorNumber);
      return 0;
    }
  };
  // Relies on the event numbers being consecutive from DeviceAdded to DeviceError.
  for (u32 e = DeviceManager::DeviceAdded; e <= DeviceManager::DeviceError; ++e) Manager()->AddSink(e, &Sink::On);
  {
    FakeDevice device("ev:\0", 0);
    File* file = Manager()->OpenFile("ev:f", READ | WRITE);
    ASSERT_NE(file, nullptr);
    device.ReportError(ERR_TIME_OUT, file);
    EXPECT_EQ(device.GetLastError(), ERR_TIME_OUT);
    EXPECT_TRUE(file->Write("x", 1, nullptr));  // the next success reports the recovery
    Manager()->CloseFile(file);
    DeviceAlias alias;
    alias.Set("evalias:=ev:\\");
  }
  // Comes after the scope so that the removal events are still recorded; the sinks must go before
  // later tests raise events.
  for (u32 e = DeviceManager::DeviceAdded; e <= DeviceManager::DeviceError; ++e) Manager()->RemoveSink(e, &Sink::On);
  std::vector<u32> order;
  for (auto& s : seen) order.push_back(s.first);
  // Locals are destroyed in reverse order, so the alias leaves before the device. DeviceError
  // appears twice: the time-out, then the recovery reported as ERR_OK.
  EXPECT_EQ(order, (std::vector<u32>{DeviceManager::DeviceAdded, DeviceManager::FileOpened, DeviceManager::DeviceError,
                                     DeviceManager::DeviceError, DeviceManager::FileClosing, DeviceManager::AliasAdded,
                                     DeviceManager::AliasRemoved, DeviceManager::DeviceRemoved}));
  EXPECT_EQ(errors, (std::vector<u32>{ERR_TIME_OUT, ERR_OK}));
}

TEST(DeviceManager, DeviceDestroyedWithAnOpenFileIsReported) {
  KeelTest::AssertCapture capture;
  File* file = nullptr;
  {
    FakeDevice device("gone:\0", 0);
    file = Manager()->OpenFile("gone:f", READ);
    ASSERT_NE(file, nullptr);
  }
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].message, "[Keel::DeviceInterface] Device deleted while file(s) are still opened");
  // The file object outlives its device and must no longer point to it. CloseFile then returns
  // false, and the test deletes the file itself.
  EXPECT_EQ(file->GetDevice(), nullptr);
  EXPECT_FALSE(Manager()->CloseFile(file));
  delete file;
  EXPECT_EQ(capture.reports().size(), 1u);
}

TEST(DeviceInterface, DriveNamesMatchByTheDeviceRule) {
  FakeDevice device(nullptr, 0, "disk2:");
  // Starts at a value that is no valid index, so the 0 checked below must have been written by the
  // call.
  u32 index = 9;
  EXPECT_TRUE(device.MatchDriveName("disk2:x", &index));
  EXPECT_EQ(index, 0u);
  // Replaces the whole list: "disk2:" no longer matches, "\\" and "C:\" do.
  device.SetDriveNames("\\\\\0C:\\\0");
  EXPECT_FALSE(device.MatchDriveName("disk2:x", &index));
  // Either separator matches, and case does not count until the device is made case sensitive.
  for (const char* p : {"C:\\a", "C:/a", "c:/a", "\\\\server\\x", "//server"}) EXPECT_TRUE(device.MatchDriveName(p, &index)) << p;
  device.SetCaseSensitivity(true);
  EXPECT_FALSE(device.MatchDriveName("c:/a", &index));
  EXPECT_STREQ(device.GetDriveName(1), "C:\\");
  EXPECT_EQ(device.GetDriveName(2), nullptr);

  EXPECT_TRUE(device.RemoveDriveName("\\\\"));
  EXPECT_EQ(device.GetDriveNameCount(), 1u);
  EXPECT_STREQ(device.GetDriveName(0), "C:\\");
  EXPECT_FALSE(device.RemoveDriveName("E:\\"));
  EXPECT_EQ(GetLastError(), ERR_NOT_FOUND);
  // A device keeps at least one drive name, so removing the last one is a conflict and changes
  // nothing.
  EXPECT_FALSE(device.RemoveDriveName("C:\\"));
  EXPECT_EQ(GetLastError(), ERR_CONFLICT);
  EXPECT_STREQ(device.GetDriveName(0), "C:\\");

  KeelTest::AssertCapture capture;
  // The appended zero, together with the string's own, closes the list. The refusal must keep the
  // earlier names.
  device.SetDriveNames(std::string(130, 'x').append(":\0", 2).c_str());  // over 128 bytes: refused
  EXPECT_EQ(capture.reports().size(), 1u);
  EXPECT_STREQ(device.GetDriveName(0), "C:\\");
}

TEST(DeviceInterface, SeparatorsAndUnsupportedDefaults) {
  FakeDevice device("sep:\0", 0);
  char text[] = "a\\b/c";
  device.NormalizeSeparators(text);
  EXPECT_STREQ(text, "a\\b/c");  // no native separator: unchanged
  Path p{String("sep:x")};
  // Clears the number so that ERR_UNSUPPORTED is known to come from the time query, whose default
  // answer is -1.
  SetLastError(ERR_OK);
  EXPECT_EQ(device.GetLastWriteTime(p), -1);
  EXPECT_EQ(GetLastError(), ERR_UNSUPPORTED);
  EXPECT_FALSE(device.Copy(p, p));
  EXPECT_EQ(device.OpenDirectory(p, nullptr), nullptr);
}
