#include "contrib/rx3/sources/rx3_renderparams.h"

#include <cstring>

#include "engine/base/stream/streamreader.h"

RX3_RenderParams::RX3_RenderParams() { SetDefaults(); }

void RX3_RenderParams::SetDefaults() {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  secondAmbientColor = kDefaultSecondAmbient;
}

bool RX3_RenderParams::Load(StreamReader& reader) {
  u32 readVersion = 0xFFFFFFFFu;
  SetDefaults();
  if (reader.ReadU32(&readVersion) != 4) return false;
  return readVersion == 0;
}
