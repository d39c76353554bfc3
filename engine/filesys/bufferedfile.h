// BufferedFile: serves reads of an inner stream through a buffer of whole
// buffer-sized inner reads; reads of more than two buffers go straight to the
// destination for their aligned middle. Owns and deletes the inner stream.
#pragma once

#include "engine/filesys/packstreams.h"
#include "keel/core/types.h"

class BufferedFile : public PackEntryStream {
 public:
  static constexpr u32 kDefaultBufferSize = 0x8000;
  // The open flag that asks for a buffered stream; the other bits give the buffer size.
  static constexpr u32 kBufferedFlag = 2;

  BufferedFile(DataStream* inner, u32 openFlags);
  ~BufferedFile() override;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  bool IsValid() override { return m_Buffer && m_Inner->IsValid(); }
  u32 GetCaps() override { return IsValid() ? 3 : 8; }
  // n clamped to the inner size; a null destination skips. Answers the bytes served.
  u32 Read(void* destination, u32 n) override;
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override { return m_Position; }
  bool IsEof() override { return m_Position >= m_Inner->GetSize(); }
  u32 GetSize() override { return m_Inner->GetSize(); }

  u32 BufferSize() const { return m_BufferSize; }

 private:
  // Loads the buffer-aligned window holding position; false when the inner stream gave nothing.
  bool Fill(u32 position);
  bool InWindow(u32 position) const { return position >= m_WindowStart && position - m_WindowStart < m_WindowSize; }

  u32 m_BufferSize;
  u8* m_Buffer = nullptr;
  u32 m_WindowStart = 0;
  u32 m_WindowSize = 0;  // bytes held, 0 before the first fill
  u32 m_Position = 0;
  DataStream* m_Inner;
};
