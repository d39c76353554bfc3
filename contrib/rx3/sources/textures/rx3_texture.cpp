#include "contrib/rx3/sources/textures/rx3_texture.h"

#include "engine/base/big/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

RX3_TextureQualitySettings RX3_TextureQuality = {0.0f, 1, 0};

void RX3_Texture::SetSource(RX3_TextureSource* source) {
  m_Source = source;
  m_Flags = source ? (m_Flags | kUsageDynamicSource) : (m_Flags & ~kUsageDynamicSource);
}

RX3_Texture* LoadTextureReference(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  DataFileHeader header(true);
  RX3_Texture* texture = nullptr;
  if (header.Read(reader) == DataFileHeader::kSize && header.PayloadSize() != 0) {
    texture = new RX3_Texture;
    if (texture) texture->SetLoaded(key, header.PayloadSize());
  }
  files->ReleaseFile(stream);
  return texture;
}
