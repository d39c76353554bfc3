/*
 * Reads and writes files through a single page of memory, with FileHolder keeping the file and
 * whether it must be closed. m_Remaining means unread bytes in an input stream but free bytes in
 * an output stream, which is why the two kinds compute their position differently. PageDone is the
 * link to the file: it refills the page or writes it out.
 */
#include "keel/stream/stream.h"

#include "keel/core/assert.h"
#include "keel/device/devicemanager.h"

namespace Keel {

namespace {
constexpr const char* kStreamFile = "src\\stream\\stream";
}

// ---- FileHolder

bool FileHolder::Open(const char* pFileName, u32 mode) {
  if (!pFileName) {
    AssertFailed("pFileName", "", kStreamFile, __LINE__);
    return false;
  }
  if (mode == 0) mode = m_DefaultMode;
  // A file that isn't owned is just replaced, not closed. If the open below fails, the holder ends
  // up empty.
  if (m_pFile && m_Owned) Close();
  m_pFile = KEEL_GOBJ(DeviceManager)->OpenFile(pFileName, mode);
  m_Owned = m_pFile != nullptr;
  return m_pFile != nullptr;
}

bool FileHolder::Attach(File* pFile, bool owned, u32 mode) {
  if (!pFile) {
    AssertFailed("pFile", "", kStreamFile, __LINE__);
    return false;
  }
  if (mode == 0) mode = m_DefaultMode;
  // All bits of mode must be present: a READ file is refused for READ | WRITE. The test precedes
  // Close, so a refusal keeps the current file.
  if ((pFile->GetFileMode() & mode) != mode) return false;
  if (m_pFile && m_Owned) Close();
  m_pFile = pFile;
  m_Owned = owned;
  return true;
}

void FileHolder::Close() {
  if (m_pFile && m_Owned) KEEL_GOBJ(DeviceManager)->CloseFile(m_pFile);
  m_pFile = nullptr;
  m_Owned = false;
}

// ---- Stream

Stream::Stream(u8* pBuffer, u32 bufferSize) { SetBuffer(pBuffer, bufferSize); }

void Stream::SetBuffer(u8* pBuffer, u32 bufferSize) {
  KEEL_ASSERT_TEXT(pBuffer || !bufferSize, "(pBuffer) || (!BufferSize)", "", kStreamFile);
  m_pBuffer = pBuffer;
  m_BufferSize = pBuffer ? bufferSize : 0;
}

bool Stream::IsEof() {
  if (m_Remaining != 0) return false;
  File* file = GetFile();
  return !file || file->IsEof();
}

u64 Stream::Tell() {
  File* file = GetFile();
  u64 position = 0;
  if (!file || !file->Tell(position)) return 0;
  // The file is ahead of the reader by the unread bytes: position 4096 with 1000 left gives 3096.
  return position - m_Remaining;
}

// ---- InputStream

InputStream::InputStream(const char* pFileName) : Stream(nullptr, 0) {
  Reset();
  const bool res = Open(pFileName);
  KEEL_ASSERT_TEXT(res, "res", "", kStreamFile);
}

InputStream::~InputStream() {
  if (GetFile()) {
    Reset();
    m_File.Close();
  }
}

bool InputStream::Open(const char* pFileName) {
  if (GetFile()) {
    Sync();
    m_File.Close();
  }
  // A null name closes the current file and counts as success, so a stream can be built without a
  // file.
  if (!pFileName) return true;
  u32 allowed = READ;
  KEEL_GOBJ(DeviceManager)->GetAccessMode(pFileName, allowed);
  const bool opened = m_File.Open(pFileName, READ);
  if (opened) PageDone();
  return opened;
}

void InputStream::Reset() {
  m_pData = m_pBuffer;
  m_Remaining = 0;
}

void InputStream::PageDone() {
  Reset();
  File* file = GetFile();
  if (!file || !m_pBuffer) return;
  u32 count = 0;
  file->Read(m_pBuffer, m_BufferSize, &count);
  // A short read is normal near the end of the file; 0 leaves the page empty.
  m_Remaining = count;
}

// ---- OutputStream

OutputStream::OutputStream(const char* pFileName, u8* pBuffer, u32 bufferSize) : Stream(pBuffer, bufferSize) {
  // Must precede Open, whose PageDone writes m_BufferSize - m_Remaining bytes; equal values make
  // that 0.
  m_Remaining = m_BufferSize;
  m_pData = m_pBuffer;
  const bool res = Open(pFileName, pFileName ? WRITE | CREATE : 0);
  KEEL_ASSERT_TEXT(res, "res", "", kStreamFile);
}

OutputStream::~OutputStream() {
  if (GetFile()) {
    PageDone();
    m_File.Close();
  }
}

bool OutputStream::Open(const char* pFileName, u32 mode) {
  if (GetFile()) {
    Sync();
    m_File.Close();
  }
  if (!pFileName) return true;
  u32 allowed = mode;
  if (!KEEL_GOBJ(DeviceManager)->GetAccessMode(pFileName, allowed) && (mode & WRITE)) mode |= CREATE;
  const bool opened = m_File.Open(pFileName, mode);
  if (opened) PageDone();
  return opened;
}

bool OutputStream::OpenForWrite(const char* pFileName, u32 mode) {
  return Open(pFileName, pFileName ? mode | WRITE | CREATE : mode);
}

void OutputStream::Reset() {
  m_pData = m_pBuffer;
  m_Remaining = m_BufferSize;
}

void OutputStream::PageDone() {
  File* file = GetFile();
  if (!file || !m_pBuffer) return;
  // Writes just the used part: a page of 4096 with 96 free gives 4000 bytes.
  file->Write(m_pBuffer, m_BufferSize - m_Remaining, nullptr);
  Reset();
}

u64 OutputStream::Tell() {
  // What the page holds is not in the file yet: it lies behind the file's position.
  File* file = GetFile();
  u64 position = 0;
  if (!file || !file->Tell(position)) return 0;
  return position + (m_BufferSize - m_Remaining);
}

}  // namespace Keel
