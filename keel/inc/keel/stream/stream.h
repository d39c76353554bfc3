// File-backed page streams: InputStream reads a file page by page, OutputStream
// writes one. FileHolder is the file slot of a stream.
#pragma once

#include "keel/core/types.h"
#include "keel/stream/streaminterface.h"

namespace Keel {

class File;

class FileHolder {
 public:
  explicit FileHolder(u32 defaultMode = 0) : m_DefaultMode(defaultMode) {}
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  // Opens through the device manager (mode 0: the default mode); the holder owns the file.
  bool Open(const char* pFileName, u32 mode);
  // Keeps a file opened elsewhere when its mode has every bit of the mode.
  bool Attach(File* pFile, bool owned, u32 mode);
  void Close();

  File* GetFile() const { return m_pFile; }
  bool IsOwned() const { return m_Owned; }

 private:
  File* m_pFile = nullptr;
  bool m_Owned = false;
  u32 m_DefaultMode;
};

class Stream : public StreamInterface {
 public:
  Stream(u8* pBuffer, u32 bufferSize);
  virtual void Reset() = 0;

  // No byte left in the page and the file at its end (or no file).
  bool IsEof();
  // The position in the file of the next byte the caller reads or writes.
  virtual u64 Tell();

  FileHolder& GetHolder() { return m_File; }
  File* GetFile() const { return m_File.GetFile(); }

 protected:
  void SetBuffer(u8* pBuffer, u32 bufferSize);

  u8* m_pBuffer;
  u32 m_BufferSize;
  FileHolder m_File;
};

class InputStream : public Stream {
 public:
  explicit InputStream(const char* pFileName = nullptr);
  ~InputStream() override;

  bool Open(const char* pFileName);
  void Sync() override { Reset(); }
  void PageDone() override;
  void Reset() override;
};

class OutputStream : public Stream {
 public:
  OutputStream(const char* pFileName, u8* pBuffer, u32 bufferSize);
  ~OutputStream() override;

  bool Open(const char* pFileName, u32 mode);
  bool OpenForWrite(const char* pFileName, u32 mode);
  void Sync() override { PageDone(); }
  void PageDone() override;
  void Reset() override;
  u64 Tell() override;
};

}  // namespace Keel
