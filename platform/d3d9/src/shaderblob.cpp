/*
 * Packs shader text behind a fixed header into a caller's buffer, and checks such a header when
 * the blob is read back.
 */
#include "platform/d3d9/shaderblob.h"

#include <cstring>

namespace pd3d9 {

std::size_t WriteShaderBlob(std::uint32_t version, std::uint32_t flags, const char* text, std::uint32_t textBytes,
                            void* out, std::size_t capacity) {
  if (textBytes > kShaderBlobMaxText || (textBytes > 0 && !text)) return 0;
  const std::size_t size = ShaderBlobSize(textBytes);
  if (!out || capacity < size) return 0;
  const ShaderBlobHeader header{kShaderBlobMagic, version, flags, textBytes};
  auto* bytes = static_cast<unsigned char*>(out);
  std::memcpy(bytes, &header, sizeof header);
  if (textBytes > 0) std::memcpy(bytes + sizeof header, text, textBytes);
  // Zeroes whatever ShaderBlobSize adds beyond header and text, so equal inputs give equal bytes.
  std::memset(bytes + sizeof header + textBytes, 0, size - sizeof header - textBytes);
  return size;
}

const ShaderBlobHeader* ReadShaderBlobHeader(const void* blob) {
  if (!blob) return nullptr;
  const auto* h = static_cast<const ShaderBlobHeader*>(blob);
  // No size comes in, so the caller must guarantee a whole readable header; the writer accepts
  // versions that are refused here.
  if (h->magic != kShaderBlobMagic || (h->version != kVertexShader30 && h->version != kPixelShader30) ||
      h->textBytes > kShaderBlobMaxText)
    return nullptr;
  return h;
}

}  // namespace pd3d9
