// Test fixtures of the device layer: a per-test temporary folder and a fake
// device that serves any drive names from memory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <cstring>

#include "keel/core/error.h"
#include "keel/device/devicemanager.h"

namespace KeelTest {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  // mkdtemp() writes the final name over the X characters in place, so pattern itself holds the
  // path of the new folder afterwards.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keeldev.XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    m_Path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Read-only folders left by a test must not stop the clean-up.
    for (auto& e : std::filesystem::recursive_directory_iterator(m_Path, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_Path, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& str() const { return m_Path; }
  // Returns a temporary std::string, so the pointer from (dir / "x").c_str() lasts only until the
  // end of the full expression.
  std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

// Makes missing parent folders first, so tests can name nested files directly. Binary mode keeps
// the bytes as given.
inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A missing file yields "" just as an empty one does; a test that must tell them apart has to
// check for existence too.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file of the fake device over a text held by the device.
class FakeFile : public Keel::File {
 public:
  FakeFile(Keel::DeviceInterface* device, std::string* data, std::vector<Keel::u32>* writes, Keel::u32 mode,
           bool failReads)
      : File(device, mode), m_Data(data), m_Writes(writes), m_FailReads(failReads) {}

  // Hands out at most what is left: with 10 bytes and m_Pos 8, a request for 16 copies 2. The next
  // call returns false with count 0 and reports nothing, unlike the m_FailReads branch, which
  // reports ERR_INPUT_ERROR.
  bool RawRead(void* buffer, Keel::u32 size, Keel::u32& count) override {
    count = 0;
    if (m_FailReads) {
      GetDevice()->ReportError(Keel::ERR_INPUT_ERROR, this);
      return false;
    }
    const size_t left = m_Data->size() - m_Pos;
    count = static_cast<Keel::u32>(left < size ? left : size);
    std::memcpy(buffer, m_Data->data() + m_Pos, count);
    m_Pos += count;
    return count > 0;
  }
  // Overwrites up to the end of the text and lets the rest extend it: "XYZ" at position 4 of
  // "abcdef" replaces "ef" and gives "abcdXYZ". Logging the size shows tests how writes were split
  // up.
  bool RawWrite(const void* buffer, Keel::u32 size, Keel::u32& count) override {
    m_Writes->push_back(size);
    m_Data->replace(m_Pos, std::min<size_t>(size, m_Data->size() - m_Pos), static_cast<const char*>(buffer), size);
    m_Pos += size;
    count = size;
    return true;
  }
  bool RawIsEof() override { return m_Pos >= m_Data->size(); }
  Keel::u64 RawGetSize() override { return m_Data->size(); }


 private:
  std::string* m_Data;
  std::vector<Keel::u32>* m_Writes;
  // Shared by reading and writing. It must not pass the end of the text, or the subtraction in
  // RawRead() would wrap.
  size_t m_Pos = 0;
  bool m_FailReads;
};

// Serves its drive names from a map of texts; registers itself like every device.
class FakeDevice : public Keel::Device {
 public:
  // The names are set before registering, so the manager already finds them. The result is kept
  // because the destructor unregisters only a device that was accepted.
  FakeDevice(const char* names, Keel::u32 filter, const char* name = "fake:") : Device(name, "Device", filter) {
    if (names) SetDriveNames(names);
    registered = KEEL_GOBJ(DeviceManager)->RegisterDevice(this);
  }
  ~FakeDevice() override {
    if (registered) KEEL_GOBJ(DeviceManager)->UnregisterDevice(this);
  }

  bool GetAccessMode(const char*, Keel::u32, Keel::u32& modes) override {
    modes = Keel::FULL;
    return true;
  }
  // The function-local static gives all fake devices one common id, drawn on the first call.
  Keel::u32 GetTypeId() override {
    static const Keel::u32 id = NextTypeId();
    return id;
  }
  bool Exists(const Keel::Path& path) override {
    return everythingExists || files.count(path.GetResolvedPath()) != 0;
  }
  // Whatever has no entry in files counts as a folder, even a path that nobody has set up.
  bool IsDirectory(const Keel::Path& path) override { return !files.count(path.GetResolvedPath()); }
  // files[nativePath] creates an empty text for an unknown path, so opening does not fail here.
  // The file keeps a pointer to the map's value, which stays valid while other entries are added.
  Keel::File* OpenFile(const char* nativePath, Keel::u32, Keel::u32 mode) override {
    lastOpened = nativePath;
    auto* file = new FakeFile(this, &files[nativePath], &writes, mode, failReads);
    LinkFile(file);
    return file;
  }
  // Unlinked before it is deleted, so the device's list is not left with a freed file.
  void CloseFile(Keel::File* file) override {
    UnlinkFile(file);
    delete file;
  }
  void SetCaseSensitivity(bool on) { SetCaseSensitive(on); }

  bool registered = false;
  bool everythingExists = true;
  bool failReads = false;
  std::string lastOpened;
  std::map<std::string, std::string> files;
  std::vector<Keel::u32> writes;  // the size of every raw write, in order
};

inline std::string WorkingFolder() { return std::filesystem::current_path().string(); }

inline Keel::DeviceManager* Manager() { return KEEL_GOBJ(DeviceManager); }

}  // namespace KeelTest
