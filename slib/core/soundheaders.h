// The sound headers object: "SoundHeaders.bin" in the big file's folder, read whole into one
// buffer on the first lookup and indexed by 32-bit key, so that the wave data reader takes a
// wave's header from its record instead of opening the wave's own file. The file is a u32
// record count N, then N records packed without padding, each {u32 key, u32 size S, S bytes},
// little-endian; with two records of one key the later wins. The count and every record are
// checked against the file's size: a file whose records run past its end loads nothing, and
// says so once. The file is tried once, whatever the outcome. Created by the engine's start,
// freed by its stop on the main thread; Find may be called from the main and the loading threads
// at once (the first lookup loads the file while the others wait for it).
#pragma once

#include <atomic>
#include <mutex>

#include "engine/base/containers/inthashmap.h"
#include "keel/core/types.h"

namespace SLib {

class SoundHeaders {
 public:
  static constexpr char kFileName[] = "SoundHeaders.bin";
  static constexpr u32 kPathSize = 1024;

  SoundHeaders();
  ~SoundHeaders();
  SoundHeaders(const SoundHeaders&) = delete;
  SoundHeaders& operator=(const SoundHeaders&) = delete;

  // Loads the file when this is the first lookup; true with the record's data and size when the
  // key has a record of a non-zero size, else false (out words untouched). Any thread; a lookup
  // during the first load waits for it to end.
  bool Find(u32 key, const u8** data, u32* size);

  // Whether the file is still to be tried, and the records indexed (0 when nothing loaded).
  bool LoadPending() const { return m_LoadOnFirstUse.load(std::memory_order_acquire) != 0; }
  u32 RecordCount() const { return m_Count; }

 private:
  struct Entry {
    const u8* data;
    u32 size;
  };
  void Load();
  // Indexes the buffer's records; false (nothing indexed) when the file's count or records do
  // not fit in it.
  bool Index();
  void Release();

  // Cleared, with a release, once the file was tried: the index is complete and read-only from
  // then on. The mutex makes the first load one load.
  std::atomic<u32> m_LoadOnFirstUse{1};
  std::mutex m_LoadMutex;
  IntHashMap m_Map;  // key -> entry index
  Entry* m_Entries = nullptr;
  u32 m_Count = 0;
  u8* m_Buffer = nullptr;
  u32 m_BufferSize = 0;
};

// The headers object of the running engine: create (nothing when it exists; it stays absent
// when no memory could be had), find (false without the object) and free.
void CreateSoundHeaders();
SoundHeaders* GetSoundHeaders();
bool FindSoundHeader(u32 key, const u8** data, u32* size);
void FreeSoundHeaders();

}  // namespace SLib
