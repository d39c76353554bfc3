// The streams of the mapped file system (big::ImplementationFileSys), both read through the open-file
// registry. MappedFile loads the file into memory in steps of 64 KiB as reads reach further (or takes
// a preloaded copy whole); MappedStreamFile reads straight through a registry handle.
#pragma once

#include "engine/filesys/packstreams.h"
#include "keel/core/types.h"

class OpenFileRegistry;

class MappedFile : public PackEntryStream {
 public:
  static constexpr u32 kLoadStep = 0x10000;
  // Modes (also the capability bits).
  static constexpr u32 kNotOpen = 0;
  static constexpr u32 kOpen = 3;
  static constexpr u32 kUnknownKey = big::kCapOpenFailed;

  // A preloaded copy of the key becomes the loaded data; otherwise access 3 opens the key when the
  // registry knows it (mode 8 when it does not).
  MappedFile(u32 key, OpenFileRegistry* registry, u32 access);
  ~MappedFile() override;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  u32 GetCaps() override { return m_Mode; }
  // At most the bytes from the position to the end; none beyond the size.
  u32 Read(void* destination, u32 n) override;
  // May move past the size (reads there answer 0); never before the start.
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override { return m_Position; }
  bool IsEof() override { return m_Position >= m_Size; }
  u32 GetSize() override { return m_Size; }

  u32 LoadedSize() const { return m_Loaded; }

 private:
  // Loads up to end (rounded up to kLoadStep, at most the size); false when nothing could be added.
  bool LoadTo(u32 end);

  OpenFileRegistry* m_Registry;
  u32 m_Handle = 0;
  u32 m_Key;
  u8* m_Data = nullptr;
  u32 m_Loaded = 0;
  u32 m_Size = 0;
  u32 m_Position = 0;
  u32 m_Mode = kNotOpen;
};

class MappedStreamFile : public PackEntryStream {
 public:
  // Drops a preloaded copy of the key (it is not used); opens a registry handle for reading.
  MappedStreamFile(u32 key, OpenFileRegistry* registry);
  ~MappedStreamFile() override;
  MappedStreamFile(const MappedStreamFile&) = delete;
  MappedStreamFile& operator=(const MappedStreamFile&) = delete;

  u32 GetCaps() override { return IsOpen() ? 3 : 0; }
  // A null destination moves the position by n and answers 0.
  u32 Read(void* destination, u32 n) override;
  bool SkipBy(s32 delta) override;
  bool Seek(u32 position) override;
  u32 Tell() override;
  bool IsEof() override { return Tell() == m_Size; }
  u32 GetSize() override { return IsOpen() ? m_Size : 0; }
  bool IsOpen() const { return m_Size != kNotOpen; }

 private:
  static constexpr u32 kNotOpen = 0xFFFFFFFFu;
  OpenFileRegistry* m_Registry;
  u32 m_Handle = 0;
  u32 m_Size = kNotOpen;
};
