/*
 * Provides the common front of all device files: the public operations check the mode bits, some
 * also their arguments, and then call the matching Raw method, which a device's own file class
 * overrides. Raw methods left as they are here record ERR_UNSUPPORTED and fail. Read, Write and
 * GetAvailable also tell the device about success.
 */
#include "keel/device/file.h"

#include "keel/core/assert.h"
#include "keel/core/error.h"
#include "keel/device/deviceinterface.h"

namespace Keel {

namespace {
constexpr const char* kDeviceFileFile = "src\\device\\file";
}

File::File(DeviceInterface* device, u32 mode) : m_pDevice(device), m_Mode(mode) {
  // Runs before any derived constructor, so the device is handed an object of which only the File
  // part exists.
  if (m_pDevice) m_pDevice->ReportSuccess(this);
}

// The device must have unlinked the file before it is destroyed.
File::~File() { KEEL_ASSERT_TEXT(!IsLinked(), "!IsLinked()", "", kDeviceFileFile); }

bool File::RawRead(void*, u32, u32& count) {
  count = 0;
  SetLastError(ERR_UNSUPPORTED);
  return false;
}
bool File::RawWrite(const void*, u32, u32& count) {
  count = 0;
  SetLastError(ERR_UNSUPPORTED);
  return false;
}
bool File::RawAvailable(u64& available) {
  available = 0;
  SetLastError(ERR_UNSUPPORTED);
  return false;
}
bool File::RawSeek(u64) {
  SetLastError(ERR_UNSUPPORTED);
  return false;
}
bool File::RawTell(u64&) {
  SetLastError(ERR_UNSUPPORTED);
  return false;
}
u64 File::RawGetSize() {
  SetLastError(ERR_UNSUPPORTED);
  return 0;
}
bool File::RawSetSize(u64) {
  SetLastError(ERR_UNSUPPORTED);
  return false;
}
bool File::RawIsEof() {
  SetLastError(ERR_UNSUPPORTED);
  return false;
}
void File::RawFlush() { SetLastError(ERR_UNSUPPORTED); }

// A size of 0 succeeds without touching the file, even with a null buffer.
bool File::Read(void* buffer, u32 size, u32* count) {
  if (count) *count = 0;
  if (!(m_Mode & READ)) {
    SetLastError(ERR_UNSUPPORTED);
    return false;
  }
  if (!buffer) {
    if (size == 0) return true;
    SetLastError(ERR_BAD_PARAMETER);
    return false;
  }
  if (size == 0) return true;
  // A stale number from an earlier operation must not hide the end of the file.
  SetLastError(ERR_OK);
  u32 read = 0;
  bool result = RawRead(buffer, size, read);
  // Nothing read and no error recorded means the end of the file. An error set by RawRead is left
  // as it is.
  if (read == 0 && GetLastError() == ERR_OK) {
    SetLastError(ERR_END_OF_FILE);
    result = false;
  }
  if (count) *count = read;
  if (result && m_pDevice) m_pDevice->ReportSuccess(this);
  return result;
}

bool File::Write(const void* buffer, u32 size, u32* count) {
  if (count) *count = 0;
  if (!(m_Mode & WRITE)) {
    SetLastError(ERR_UNSUPPORTED);
    return false;
  }
  // Unlike Read, a null buffer fails here even when size is 0.
  if (!buffer) {
    SetLastError(ERR_BAD_PARAMETER);
    return false;
  }
  if (size == 0) return true;
  u32 written = 0;
  const bool result = RawWrite(buffer, size, written);
  if (count) *count = written;
  if (result && m_pDevice) m_pDevice->ReportSuccess(this);
  return result;
}

bool File::GetAvailable(u64& available) {
  if (!(m_Mode & READ)) {
    SetLastError(ERR_UNSUPPORTED);
    return false;
  }
  const bool result = RawAvailable(available);
  if (result && m_pDevice) m_pDevice->ReportSuccess(this);
  return result;
}

bool File::Seek(u64 position) {
  if (!(m_Mode & RANDOM)) {
    SetLastError(ERR_UNSUPPORTED);
    return false;
  }
  return RawSeek(position);
}

bool File::Tell(u64& position) {
  if (!(m_Mode & RANDOM)) {
    SetLastError(ERR_UNSUPPORTED);
    return false;
  }
  return RawTell(position);
}

void File::Flush() {
  if (m_Mode & WRITE) RawFlush();
}

// Writes one letter per set bit in table order and returns the length: READ | RANDOM gives "RO"
// and 2. The buffer needs eight characters, seven letters and the zero.
u32 File::GetModeText(u32 mode, char* pOutString) {
  if (!pOutString) {
    AssertFailed("pOutString", "", kDeviceFileFile, __LINE__);
    return 0;
  }
  static constexpr struct {
    u32 bit;
    char letter;
  } kLetters[] = {{READ, 'R'}, {WRITE, 'W'}, {CREATE, 'C'}, {APPEND, 'A'}, {RANDOM, 'O'}, {SHARED, 'S'}, {DELETABLE, 'D'}};
  u32 n = 0;
  for (const auto& l : kLetters)
    if (mode & l.bit) pOutString[n++] = l.letter;
  pOutString[n] = 0;
  return n;
}

}  // namespace Keel
