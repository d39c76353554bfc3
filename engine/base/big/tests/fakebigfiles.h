// A big-file service for tests: files held in memory by key, handed out as memory streams, with counts
// of the files opened and handed back.
#pragma once

#include <map>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"

class FakeBigFiles : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    auto it = files.find(key);
    if (it == files.end()) return false;
    *stream = new MemoryStream(it->second.data(), static_cast<u32>(it->second.size()));
    ++opened;
    return true;
  }
  bool ReleaseFile(DataStream* stream) override {
    delete stream;
    ++released;
    return true;
  }

  std::map<u32, std::vector<u8>> files;
  int opened = 0;
  int released = 0;
};
