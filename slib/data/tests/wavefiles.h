// Wave records served by key from memory, each open counted: the big-file service of the
// wave and decoder tests.
#pragma once

#include <map>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"

class WaveFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    auto it = files.find(key);
    *stream = it == files.end() ? nullptr : new MemoryStream(it->second.data(), static_cast<u32>(it->second.size()));
    if (*stream) ++opens;
    return *stream != nullptr;
  }

  std::map<u32, std::vector<u8>> files;
  u32 opens = 0;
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
