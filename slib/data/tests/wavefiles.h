// Wave records served by key from memory, each open counted: the big-file service of the
// wave and decoder tests.
#pragma once

#include <map>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"

// A memory stream whose null-destination reads move by the count and answer 0, as a pack
// entry read on demand does.
class OnDemandStream final : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  u32 Read(void* destination, u32 n) override {
    if (destination) return MemoryStream::Read(destination, n);
    Seek(Tell() + n);
    return 0;
  }
};

class WaveFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    auto it = files.find(key);
    const u32 size = it == files.end() ? 0 : static_cast<u32>(it->second.size());
    *stream = it == files.end() ? nullptr
              : onDemand        ? static_cast<DataStream*>(new OnDemandStream(it->second.data(), size))
                                : new MemoryStream(it->second.data(), size);
    if (*stream) ++opens;
    return *stream != nullptr;
  }

  std::map<u32, std::vector<u8>> files;
  u32 opens = 0;
  bool onDemand = false;  // streams as the packs hand out for reads on demand
};

// Serves the files while it lives.
class ServedWaveFiles {
 public:
  explicit ServedWaveFiles(WaveFiles& files) : m_Saved(big::GetInterface()) { big::SetInterface(&files); }
  ~ServedWaveFiles() { big::SetInterface(m_Saved); }
  ServedWaveFiles(const ServedWaveFiles&) = delete;
  ServedWaveFiles& operator=(const ServedWaveFiles&) = delete;

 private:
  big::Interface* m_Saved;
};
