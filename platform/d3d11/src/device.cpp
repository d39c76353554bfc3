/*
 * Runs compute work on the CPU in place of a GPU: buffers are byte vectors, and a shader is a
 * small blob whose kernel name is looked up in a process-wide registry. A kernel must be
 * registered before a shader naming it is created. Dispatch wraps the bound buffers in
 * bounds-checked views and calls the kernel once per group. The device, its buffers and its
 * shaders share one State holding the log and the live counts, which therefore lasts until the
 * last of them is gone. Only the registry takes a lock, so calls touching one State must not
 * overlap.
 */
#include <cstring>
#include <map>
#include <mutex>

#include "platform/d3d11/clothgpudevice.h"

namespace pd3d11 {

struct StandInDevice::State {
  std::vector<std::string> log;
  std::uint32_t liveBuffers = 0;
  std::uint32_t liveShaders = 0;
  void Record(std::string line) { log.push_back(std::move(line)); }
};

namespace {

using Bytes = std::vector<std::uint8_t>;
// Buffers larger than this are refused (no cloth buffer comes near it).
constexpr std::uint64_t kMaxBufferBytes = 256ull << 20;

// A null m_Storage means the buffer has no bytes; ViewOf then gives an empty view. Two buffers
// share memory when their m_Storage points at the same vector.
class StandInBuffer final : public ClothGpuBuffer {
 public:
  explicit StandInBuffer(std::shared_ptr<StandInDevice::State> state) : m_State(std::move(state)) {
    ++m_State->liveBuffers;
  }
  ~StandInBuffer() override {
    m_State->Record("DestroyBuffer");
    --m_State->liveBuffers;
  }
  bool Create(std::uint32_t elementSize, std::uint32_t elementCount, std::uint32_t kind) override {
    m_State->Record("Create " + std::to_string(elementSize) + " " + std::to_string(elementCount) + " " +
                    std::to_string(kind));
    // Multiplied in 64 bits so the limit below sees the true size: 65536 x 65536 would wrap to 0
    // in 32 bits.
    const std::uint64_t bytes = std::uint64_t(elementSize) * elementCount;
    if (bytes == 0 || bytes > kMaxBufferBytes) return false;
    m_Storage = std::make_shared<Bytes>(bytes, 0);
    m_Description = {elementSize, elementCount, kind};
    return true;
  }
  void Release() override {
    m_State->Record("Release");
    // Drops this buffer's hold only; the bytes stay alive while another buffer shares them.
    m_Storage.reset();
    m_Description = {};
  }
  bool CreateFrom(const void* description, std::uint32_t kind) override {
    m_State->Record("CreateFrom " + std::to_string(kind));
    // The cast is unchecked, so the pointer has to come from Description() of a StandInBuffer.
    const auto* source = static_cast<const StandInBuffer*>(description);
    if (!source || !source->m_Storage) return false;
    m_Storage = std::make_shared<Bytes>(*source->m_Storage);
    m_Description = source->m_Description;
    if (kind != kBufferLikeSource) m_Description.kind = kind;
    return true;
  }
  // The description is the buffer itself: CreateFrom reads its storage and record.
  const void* Description() const override { return this; }
  bool CreateShared(const void* handle) override {
    m_State->Record("CreateShared");
    const auto* source = static_cast<const StandInBuffer*>(handle);
    if (!source || !source->m_Storage) return false;
    // Takes the pointer, not the bytes, so later writes through either buffer show in both. A
    // later Create on one gives it new storage and leaves the other with the old.
    m_Storage = source->m_Storage;
    m_Description = source->m_Description;
    return true;
  }
  const void* SharedHandle() const override { return this; }

  Bytes* Storage() const { return m_Storage.get(); }

 private:
  std::shared_ptr<StandInDevice::State> m_State;
  std::shared_ptr<Bytes> m_Storage;
  BufferDescription m_Description;
};

class StandInShader final : public ClothGpuShader {
 public:
  StandInShader(std::shared_ptr<StandInDevice::State> state, std::string kernelName, std::uint32_t threads,
                Kernel body)
      : kernel(std::move(kernelName)), threadCount(threads), run(body), m_State(std::move(state)) {
    ++m_State->liveShaders;
  }
  ~StandInShader() override {
    m_State->Record("DestroyShader " + kernel + " " + std::to_string(threadCount));
    --m_State->liveShaders;
  }
  std::string kernel;
  std::uint32_t threadCount;
  // Resolved when the shader is created; registering the name again does not change existing
  // shaders.
  Kernel run;

 private:
  std::shared_ptr<StandInDevice::State> m_State;
};

std::mutex& KernelLock() {
  // Function-local statics are built on first use, so kernels can be registered from static
  // initialisers of other source files.
  static std::mutex lock;
  return lock;
}
std::map<std::string, Kernel>& Kernels() {
  static std::map<std::string, Kernel> kernels;
  return kernels;
}

BufferView ViewOf(ClothGpuBuffer* buffer) {
  BufferView view;
  // The cast requires a StandInBuffer. The view holds a raw pointer, valid only until the buffer's
  // storage is replaced or dropped.
  if (Bytes* bytes = buffer ? static_cast<StandInBuffer*>(buffer)->Storage() : nullptr) {
    view.data = bytes->data();
    // The narrowing loses nothing, since Create caps storage at kMaxBufferBytes, well below 4 GiB.
    view.size = static_cast<std::uint32_t>(bytes->size());
  }
  return view;
}

}  // namespace

std::vector<std::uint8_t> WriteComputeBlob(const char* kernel, std::uint32_t threads) {
  const std::size_t length = kernel ? std::strlen(kernel) : 0;
  if (length == 0 || length > kMaxKernelName) return {};
  // The name is rounded up to whole words, so lengths 5 to 8 all give 16 + 8 = 24 bytes; the zero
  // fill supplies the padding.
  std::vector<std::uint8_t> blob(16 + ((length + 3) & ~std::size_t(3)), 0);
  const std::uint32_t header[4] = {kComputeBlobMagic, kComputeTarget50, threads, static_cast<std::uint32_t>(length)};
  std::memcpy(blob.data(), header, sizeof(header));
  std::memcpy(blob.data() + 16, kernel, length);
  return blob;
}

bool ReadComputeBlob(const void* blob, std::size_t size, std::string* kernel, std::uint32_t* threads) {
  if (!blob || size < 16) return false;
  std::uint32_t header[4];
  std::memcpy(header, blob, sizeof(header));
  // The stored length is bounded before it enters the size sum, and the total must match exactly,
  // so the name read below lies inside the blob. The outputs are written only after every check
  // has passed.
  if (header[0] != kComputeBlobMagic || header[1] != kComputeTarget50 || header[3] == 0 ||
      header[3] > kMaxKernelName || size != 16 + ((header[3] + 3u) & ~3u))
    return false;
  if (header[2] == 0 || header[2] > 1024) return false;
  kernel->assign(static_cast<const char*>(blob) + 16, header[3]);
  *threads = header[2];
  return true;
}

std::uint32_t BufferView::Load(std::uint32_t offset) const {
  std::uint32_t value = 0;
  if (Fits(offset, 4)) std::memcpy(&value, data + offset, 4);
  return value;
}
void BufferView::Store(std::uint32_t offset, std::uint32_t value) const {
  if (Fits(offset, 4)) std::memcpy(data + offset, &value, 4);
}
float BufferView::LoadFloat(std::uint32_t offset) const {
  const std::uint32_t bits = Load(offset);
  // Copies the bits rather than casting the pointer, which would break the aliasing rules.
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

void RegisterKernel(const char* name, Kernel kernel) {
  std::lock_guard<std::mutex> guard(KernelLock());
  Kernels()[name] = kernel;
}

Kernel FindKernel(const std::string& name) {
  std::lock_guard<std::mutex> guard(KernelLock());
  const auto found = Kernels().find(name);
  return found == Kernels().end() ? nullptr : found->second;
}

StandInDevice::StandInDevice() : m_State(std::make_shared<State>()) {}
StandInDevice::~StandInDevice() = default;

const std::vector<std::string>& StandInDevice::Log() const { return m_State->log; }
void StandInDevice::ClearLog() { m_State->log.clear(); }
std::uint32_t StandInDevice::LiveBuffers() const { return m_State->liveBuffers; }
std::uint32_t StandInDevice::LiveShaders() const { return m_State->liveShaders; }

// The reference follows the live storage and is valid only until that storage is replaced or
// dropped; without storage it names a shared empty vector.
const std::vector<std::uint8_t>& StandInDevice::Contents(const ClothGpuBuffer* buffer) const {
  static const Bytes kEmpty;
  const Bytes* bytes = buffer ? static_cast<const StandInBuffer*>(buffer)->Storage() : nullptr;
  return bytes ? *bytes : kEmpty;
}

ClothGpuBuffer* StandInDevice::CreateBuffer() {
  // Recorded before the failure check, so a call made to fail still appears in the log.
  m_State->Record("CreateBuffer");
  if (m_FailNextCreate) {
    m_FailNextCreate = false;
    return nullptr;
  }
  return new StandInBuffer(m_State);
}

bool StandInDevice::UpdateBuffer(ClothGpuBuffer* buffer, std::uint32_t offset, const void* data, std::uint32_t size) {
  m_State->Record("UpdateBuffer " + std::to_string(offset) + " " + std::to_string(size));
  const BufferView view = ViewOf(buffer);
  // Fits adds in 64 bits, so an offset near the 32-bit limit cannot wrap back into range. A size
  // of 0 may come with null data, and the copy is then skipped.
  if (!view.Fits(offset, size) || (size && !data)) return false;
  if (size) std::memcpy(view.data + offset, data, size);
  return true;
}

bool StandInDevice::ReadBuffer(ClothGpuBuffer* buffer, std::uint32_t offset, void* out, std::uint32_t size) {
  m_State->Record("ReadBuffer " + std::to_string(offset) + " " + std::to_string(size));
  const BufferView view = ViewOf(buffer);
  if (!view.Fits(offset, size) || (size && !out)) return false;
  if (size) std::memcpy(out, view.data + offset, size);
  return true;
}

ClothGpuShader* StandInDevice::CreateComputeShader(void*, const void* bytecode, std::size_t byteSize,
                                                   const char* name) {
  m_State->Record(std::string("CreateComputeShader ") + (name ? name : "(null)"));
  std::string kernel;
  std::uint32_t threads = 0;
  // Two separate refusals: a malformed blob here, and below a well-formed one whose kernel is not
  // registered. The name argument is only logged; the kernel comes from the blob.
  if (!ReadComputeBlob(bytecode, byteSize, &kernel, &threads)) return nullptr;
  const Kernel body = FindKernel(kernel);
  if (!body) return nullptr;
  return new StandInShader(m_State, kernel, threads, body);
}

bool StandInDevice::Dispatch(ClothGpuShader* shader, const DispatchBindings& bindings, std::uint32_t groups) {
  auto* program = static_cast<StandInShader*>(shader);
  m_State->Record("Dispatch " + (program ? program->kernel + " " + std::to_string(program->threadCount) : "(null)") +
                  " x" + std::to_string(groups));
  if (!program) return false;
  KernelGroup group;
  group.threads = program->threadCount;
  // Views are taken once for the whole dispatch, so a kernel must not cause a bound buffer to be
  // recreated or released.
  for (std::uint32_t i = 0; i < kResourceSlots; ++i) group.resources[i] = ViewOf(bindings.resources[i]);
  for (std::uint32_t i = 0; i < kUnorderedSlots; ++i) group.unordered[i] = ViewOf(bindings.unordered[i]);
  // Groups run one after another on the calling thread, so a later group sees what earlier ones
  // stored. With 0 groups nothing runs and the call still succeeds.
  for (std::uint32_t g = 0; g < groups; ++g) {
    group.group = g;
    program->run(group);
  }
  return true;
}

}  // namespace pd3d11
