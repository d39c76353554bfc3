// Compiled-program blobs: the only programs the device accepts. A blob is a
// 16-byte header {magic "QXSP", version token naming stage and profile
// (D3DVS_VERSION / D3DPS_VERSION), compile flags, text byte count} followed by
// the program text padded with zeros to a multiple of 4 bytes. Blobs are
// self-delimiting, as device shader creation takes no size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pd3d9 {

struct ShaderBlobHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t flags;
  std::uint32_t textBytes;
};
static_assert(sizeof(ShaderBlobHeader) == 16, "the blob header is four words");

constexpr std::uint32_t kShaderBlobMagic = 0x50535851u;  // "QXSP" in memory order
constexpr std::uint32_t kVertexShader30 = 0xFFFE0300u;   // D3DVS_VERSION(3, 0)
constexpr std::uint32_t kPixelShader30 = 0xFFFF0300u;    // D3DPS_VERSION(3, 0)
// Larger text is refused: no real program comes near it.
constexpr std::uint32_t kShaderBlobMaxText = 16u << 20;

// Bytes of a whole blob whose text has textBytes bytes.
constexpr std::size_t ShaderBlobSize(std::uint32_t textBytes) {
  return sizeof(ShaderBlobHeader) + ((std::size_t(textBytes) + 3) & ~std::size_t(3));
}

// Writes a blob into out (capacity bytes); answers the blob's size, or 0 when it does not fit.
std::size_t WriteShaderBlob(std::uint32_t version, std::uint32_t flags, const char* text, std::uint32_t textBytes,
                            void* out, std::size_t capacity);

// The header of a well-formed blob (right magic, a vertex or pixel 3.0 version,
// text within the limit), else null.
const ShaderBlobHeader* ReadShaderBlobHeader(const void* blob);

}  // namespace pd3d9
