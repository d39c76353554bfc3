// The host device interface of the GPU cloth solver: a device that makes GPU buffers and
// compute shaders and runs dispatches, its buffer objects and its shader handles. The
// slot order of each class is the order its users rely on. StandInDevice implements it
// headless: buffers are byte arrays in memory, every call is recorded, and a compute
// shader is a compiled-program blob naming a C++ kernel and its thread-group size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pd3d11 {

// Buffer kinds of Create and CreateFrom: 0 like the source, 1 structured, 2 byte-address.
inline constexpr std::uint32_t kBufferLikeSource = 0;
inline constexpr std::uint32_t kBufferStructured = 1;
inline constexpr std::uint32_t kBufferByteAddress = 2;

// What a buffer was made as; CreateFrom copies it with the contents.
struct BufferDescription {
  std::uint32_t elementSize = 0;
  std::uint32_t elementCount = 0;
  std::uint32_t kind = 0;
};

class ClothGpuBuffer {
 public:
  virtual ~ClothGpuBuffer() = default;                                                              // 0
  // Makes the buffer's storage (elementSize x elementCount bytes, zeroed); false when it
  // cannot be had (a zero or too large size) and the buffer stays empty.
  virtual bool Create(std::uint32_t elementSize, std::uint32_t elementCount, std::uint32_t kind) = 0;  // 1
  // Drops the storage; the object stays.
  virtual void Release() = 0;                                                                        // 2
  // Makes the storage as a copy of a source buffer: description is what the source's
  // Description answers (contents copied); kind 0 keeps the source's kind.
  virtual bool CreateFrom(const void* description, std::uint32_t kind) = 0;                          // 3
  virtual const void* Description() const = 0;                                                        // 4
  // Makes the buffer share another's storage (handle from SharedHandle).
  virtual bool CreateShared(const void* handle) = 0;                                                  // 5
  virtual const void* SharedHandle() const = 0;                                                       // 6
};

// A compute shader handle: its identifier word is what the program registry keys it by.
class ClothGpuShader {
 public:
  virtual ~ClothGpuShader() = default;
  std::uint32_t identifier = 0;
};

// The views a dispatch binds: shader-resource views t0 to t6 and unordered-access views u0
// to u2 (null: nothing bound).
inline constexpr std::uint32_t kResourceSlots = 7;
inline constexpr std::uint32_t kUnorderedSlots = 3;
struct DispatchBindings {
  ClothGpuBuffer* resources[kResourceSlots] = {};
  ClothGpuBuffer* unordered[kUnorderedSlots] = {};
};

class ClothGpuDevice {
 public:
  virtual ~ClothGpuDevice() = default;                                                        // 0
  virtual ClothGpuBuffer* CreateBuffer() = 0;                                                 // 1
  // Copies size bytes into the buffer at offset; false (nothing written) when the range
  // does not lie inside the buffer.
  virtual bool UpdateBuffer(ClothGpuBuffer* buffer, std::uint32_t offset, const void* data,
                            std::uint32_t size) = 0;                                          // 2
  // Copies size bytes out of the buffer at offset; false (nothing read) outside it.
  virtual bool ReadBuffer(ClothGpuBuffer* buffer, std::uint32_t offset, void* out, std::uint32_t size) = 0;  // 3
  // A shader from a compiled program (bytecode of byteSize bytes); null for a program the
  // device cannot read.
  virtual ClothGpuShader* CreateComputeShader(void* context, const void* bytecode, std::size_t byteSize,
                                              const char* name) = 0;                           // 4
  // Runs groups thread groups of the shader over the bound views; false when the shader
  // or a binding is unusable (nothing runs).
  virtual bool Dispatch(ClothGpuShader* shader, const DispatchBindings& bindings, std::uint32_t groups) = 0;  // 5
};

// ---- compiled programs ----
// A blob: {magic "QXCS", target 0x50 (compute 5.0), threads per group, name bytes} then
// the kernel's name padded with zeros to a multiple of 4. The same name and group size
// always give the same bytes.
inline constexpr std::uint32_t kComputeBlobMagic = 0x53435851u;  // "QXCS" in memory order
inline constexpr std::uint32_t kComputeTarget50 = 0x50u;
inline constexpr std::uint32_t kMaxKernelName = 64;
std::vector<std::uint8_t> WriteComputeBlob(const char* kernel, std::uint32_t threads);
// The kernel name and group size of a well-formed blob; false otherwise.
bool ReadComputeBlob(const void* blob, std::size_t size, std::string* kernel, std::uint32_t* threads);

// ---- kernels ----
// A view of a bound buffer inside a running group: loads outside it answer 0 and stores
// outside it are dropped, as on the device.
struct BufferView {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  // Whether bytes bytes from offset lie inside the view (nothing always fits an empty range).
  bool Fits(std::uint64_t offset, std::uint64_t bytes) const {
    return bytes == 0 ? offset <= size || !data : data && offset + bytes <= size;
  }
  std::uint32_t Load(std::uint32_t offset) const;
  void Store(std::uint32_t offset, std::uint32_t value) const;
  float LoadFloat(std::uint32_t offset) const;
};

// What a kernel sees of one thread group.
struct KernelGroup {
  std::uint32_t group = 0;    // the group's id (x)
  std::uint32_t threads = 0;  // threads per group
  BufferView resources[kResourceSlots];
  BufferView unordered[kUnorderedSlots];
};
// A kernel runs one whole group: its threads in lock-step over group-shared memory
// (each stage loops over the threads, the end of a stage is the group's synchronisation).
using Kernel = void (*)(const KernelGroup& group);
// Makes a kernel known to every device under a name; a second registration of the name
// replaces the first.
void RegisterKernel(const char* name, Kernel kernel);
Kernel FindKernel(const std::string& name);

// ---- the stand-in device ----
class StandInDevice final : public ClothGpuDevice {
 public:
  StandInDevice();
  ~StandInDevice() override;

  ClothGpuBuffer* CreateBuffer() override;
  bool UpdateBuffer(ClothGpuBuffer* buffer, std::uint32_t offset, const void* data, std::uint32_t size) override;
  bool ReadBuffer(ClothGpuBuffer* buffer, std::uint32_t offset, void* out, std::uint32_t size) override;
  ClothGpuShader* CreateComputeShader(void* context, const void* bytecode, std::size_t byteSize,
                                      const char* name) override;
  bool Dispatch(ClothGpuShader* shader, const DispatchBindings& bindings, std::uint32_t groups) override;

  // Every call, one line each ("CreateBuffer", "Create 16 65536 2", "CreateComputeShader
  // ClothGpuSolver64", "Dispatch ClothGpuSolver 64 x1", ...).
  const std::vector<std::string>& Log() const;
  void ClearLog();
  // Buffers and shaders alive now.
  std::uint32_t LiveBuffers() const;
  std::uint32_t LiveShaders() const;
  // The bytes of a buffer (empty when it has no storage).
  const std::vector<std::uint8_t>& Contents(const ClothGpuBuffer* buffer) const;
  // The next CreateBuffer answers null (once).
  void FailNextCreateBuffer() { m_FailNextCreate = true; }

  struct State;

 private:
  // Shared with the buffers and shaders, which may outlive the device.
  std::shared_ptr<State> m_State;
  bool m_FailNextCreate = false;
};

}  // namespace pd3d11
