// Feeds arbitrary bytes to the renderer's texture readers: the first byte picks the reader
// (texture description, texture image, font, TGA) and its byte order; the second gives the
// description version or the image's skip count. Dynamic descriptions read their source's
// data.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

class OneFile : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = new MemoryStream(bytes.data(), static_cast<u32>(bytes.size()));
    return true;
  }
  bool ReleaseFile(DataStream* stream) override {
    delete stream;
    return true;
  }
  std::vector<u8> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Dynamic descriptions make their source from the prototypes and read its data.
  static const bool prototypes = (RX3_CreateTextureSourceFactories(), true);
  (void)prototypes;
  const u8 mode = data[0];
  const u8 parameter = data[1];
  std::vector<u8> bytes(data + 2, data + size);
  const bool big = (mode & 0x10) != 0;
  switch (mode & 3) {
    case 0: {
      MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
      StreamReader reader(&stream, big);
      RX3_Texture texture;
      texture.Load(reader, parameter % 24);
      break;
    }
    case 1: {
      MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
      StreamReader reader(&stream, big);
      RX3_Texture texture;
      texture.SetSkipLevels(parameter & 0xF);
      RX3_SourceImage* image = LoadTextureImage(reader, &texture, 1, (parameter & 0x80) != 0);
      if (image && image->levels) {
        // Touch every byte the entries claim.
        volatile u8 sink = 0;
        for (u32 i = 0; i < static_cast<u32>(image->levelCount) * image->faceCount; ++i) {
          const RX3_LevelEntry& entry = image->levels[i];
          if (!entry.data) continue;
          const u64 bytesOfLevel = RX3_LevelSize(image->format, entry.width, entry.height);
          for (u64 b = 0; b < bytesOfLevel; ++b) sink = sink ^ entry.data[b];
        }
      }
      RX3_FreeSourceImage(image);
      break;
    }
    case 2:
    case 3: {
      OneFile files;
      files.bytes = bytes;
      big::SetInterface(&files);
      if (mode & 1) {
        u8* block = LoadTgaReference(1);
        if (block) {
          const u64 total = 18 + u64(block[12] | (block[13] << 8)) * (block[14] | (block[15] << 8)) * 4;
          volatile u8 sink = 0;
          for (u64 i = 0; i < total; ++i) sink = sink ^ block[i];
        }
        ReleaseResourceBlock(block);
      } else {
        RX3_FreeFont(LoadFontReference(1));
      }
      big::SetInterface(nullptr);
      break;
    }
  }
  return 0;
}
