// A video file read through one aligned buffer: arbitrary reads become whole, aligned
// block reads from a raw source (a subclass's six hooks), so that a slow or sector-bound
// medium only sees large aligned reads. Subclasses close the file in their destructor.
#pragma once

#include "contrib/vid/sources/videoplayer/videoplayer_interfaces.h"
#include "keel/core/types.h"

namespace videoplayer {

// What CreateBuffer gives: the alignment of every raw read (a power of two), the buffer's
// size and memory.
struct BufferDescription {
  u32 alignment = 0;
  u32 size = 0;
  void* buffer = nullptr;
};

// value rounded up to the alignment (a power of two).
inline u64 RoundUp(u64 alignment, u64 value) { return (value + alignment - 1) & ~(alignment - 1); }

class File_Buffered : public File {
 public:
  // Closes, opens the raw source and creates the buffer; false (the file closed, in error)
  // when either fails or the buffer is unusable.
  bool Open() override;
  void Close() override;
  u64 GetSize() override { return m_FileSize; }
  u64 GetPosition() override { return static_cast<u64>(m_ReadPosition); }
  // Up to count bytes from the read position (fewer at the end). A raw failure puts the
  // file in its error state and answers false with the bytes copied before it.
  bool Read(void* buffer, u32 count, u32* bytesRead) override;
  // Clamped to the file (positions read as negative give 0); touches no raw stream.
  bool Seek(u64 position) override;
  bool IsOpen() override { return m_Open != 0; }
  bool HasError() override { return m_Error != 0; }
  ~File_Buffered() override = default;

  // ---- the raw source
  virtual bool RawOpen(u64* size) = 0;
  virtual void RawClose() = 0;
  virtual bool RawSeek(u64 position) = 0;
  // Reads count bytes at the raw position; *bytesRead may be fewer (the end) or negative (failure).
  virtual bool RawRead(void* buffer, u32 count, s32* bytesRead) = 0;
  virtual bool CreateBuffer(BufferDescription* description) = 0;
  virtual void FreeBuffer(BufferDescription* description) = 0;

 protected:
  u64 m_FileSize = 0;
  s64 m_ReadPosition = 0;
  s64 m_RawPosition = 0;  // where the raw stream was last left; -1 after an error
  BufferDescription m_Buffer;
  u32 m_Usable = 0;  // the buffer's size rounded down to the alignment
  u32 m_Valid = 0;   // the buffer holds the file bytes [m_BufferPosition, + m_Valid)
  s64 m_BufferPosition = 0;  // -1 after an error
  u8 m_Open = 0;
  u8 m_Error = 0;

 private:
  bool FailRead(u32 copied, u32* bytesRead);
};

}  // namespace videoplayer
