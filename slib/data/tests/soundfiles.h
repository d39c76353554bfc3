// Reading written sound data files in tests, and a loading service that records requests.
#pragma once

#include <utility>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "slib/data/sounddata.h"

namespace slibtest {

// Reads a written file (its header and reference table included) into the record.
inline u32 ReadSoundFile(SLib::SoundData& data, std::vector<u8> file, bool big = false) {
  MemoryStream stream(file.data(), static_cast<u32>(file.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  if (header.Read(reader) != DataFileHeader::kSize) return 0;
  reader.Init(&stream, big);
  const u32 result = data.Read(reader, header);
  header.FreeRefTable();
  return result;
}

// Records the requests a read makes; with clearOutputs, each request's output is set to 0.
class RequestLog final : public NullPreloader {
 public:
  explicit RequestLog(bool clearOutputs = true) : m_ClearOutputs(clearOutputs) {}
  s32 Request(u32 key, u32* output, loa::Loader, u32 kind, u32) override {
    requests.push_back({key, kind});
    if (output && m_ClearOutputs) *output = 0;
    outputs.push_back(output);
    return 0;
  }
  std::vector<std::pair<u32, u32>> requests;
  std::vector<u32*> outputs;

 private:
  bool m_ClearOutputs;
};

}  // namespace slibtest
