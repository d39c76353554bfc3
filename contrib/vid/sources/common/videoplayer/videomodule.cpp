#include "contrib/vid/sources/common/videoplayer/videomodule.h"

#include <cstdio>
#include <limits>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"

namespace {
VideoModule* g_Module = nullptr;

class EngineAllocatorHook : public videoplayer::AllocatorHook {
 public:
  void* Allocate(std::size_t size, s32 alignment, const char* file, const char*, s32 line) override {
    if (size > std::numeric_limits<u32>::max()) return nullptr;
    const u32 aligned = alignment > 16 ? static_cast<u32>(alignment) : 16u;
    return mem::AllocatorAlloc(static_cast<u32>(size), aligned, 0, 0, file ? file : "Unknown file", line);
  }
  void Free(void* block) override {
    if (block) mem::AllocatorFree(block);
  }
};

class DiscardingLoggerHook : public videoplayer::LoggerHook {
 public:
  void Log(s32, const char*, va_list) override {}
};

EngineAllocatorHook g_PlayerAllocator;
DiscardingLoggerHook g_PlayerLogger;
}  // namespace

void InstallVideoPlayerHooks() {
  if (!videoplayer::GetAllocatorHook()) videoplayer::SetAllocatorHook(&g_PlayerAllocator);
  if (!videoplayer::GetLoggerHook()) videoplayer::SetLoggerHook(&g_PlayerLogger);
}

void VideoKeyFile::SetKey(u32 key) {
  m_Key = key;
  std::snprintf(m_Name, sizeof(m_Name), "0x%08X", key);
}

bool VideoKeyFile::Read(void*, u32, u32* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  return false;
}

VideoPlayerInstance::VideoPlayerInstance(u32 key) : m_Key(key) {
  InstallVideoPlayerHooks();
  m_File.SetKey(key);
}

void VideoPlayerInstance::Start() {
  m_Started = true;
  m_Player.Stop();
  m_Player.ClearQueue();
  m_Player.SetPauseCount(0);
  if (m_Key) {
    Queue(m_Key, 0, 0, 0, 0);
    m_Player.EnsureOpen();
  }
  m_Player.Play();
}

void VideoPlayerInstance::DrawToTexture(RX3_Texture* texture) {
  if (m_Renderer) m_Renderer->DrawToTexture(texture);
}

s32 VideoPlayerInstance::Queue(u32 key, s32 start, s32 length, s32 timelineStart, s32 timelineLength) {
  m_File.SetKey(key);
  videoplayer::ExtractRequest request;
  request.decoder = &m_Decoder;
  request.file = &m_File;
  request.start = start;
  request.length = length;
  request.timelineStart = timelineStart;
  request.timelineLength = timelineLength;
  return m_Player.QueueExtract(request);
}

com::ClassRecord VideoModule::s_ClassRecord = {"VideoModule", &VideoModule::Create, sizeof(VideoModule),
                                               nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_VideoModuleLink(VideoModule::s_ClassRecord);
}  // namespace

com::Interface* VideoModule::Create(void* memory) {
  return memory ? new (memory) VideoModule() : new VideoModule();
}

namespace {

// The renderer skips its near-camera texture step while the first video plays.
bool IsVideoPlaying(u32 n) {
  VideoModule* module = g_Module;
  return module && module->IsPlayerActive(n);
}

bool IsVideoFullScreen(u32 n) {
  VideoModule* module = g_Module;
  return module && module->IsInstanceFullScreen(n);
}

void DrawVideo(u32 n, const void* view) {
  if (VideoModule* module = g_Module) module->DrawInstance(n, view);
}

}  // namespace

VideoModule::VideoModule() : m_Adopt(), m_Release(), m_Instances() {
  if (!g_Module) {
    g_Module = this;
    RX3_RendererSeams& seams = RX3_GetRendererSeams();
    seams.isVideoPlaying = &IsVideoPlaying;
    seams.isVideoFullScreen = &IsVideoFullScreen;
    seams.drawVideo = &DrawVideo;
  }
}

VideoModule::~VideoModule() {
  Stop();
  if (g_Module == this) {
    RX3_RendererSeams& seams = RX3_GetRendererSeams();
    seams.isVideoPlaying = nullptr;
    seams.isVideoFullScreen = nullptr;
    seams.drawVideo = nullptr;
    g_Module = nullptr;
  }
}

com::ClassRecord* VideoModule::GetClassRecord() const { return &s_ClassRecord; }

VideoModule* VideoModule::Get() { return g_Module; }

VideoPlayerInstance* VideoModule::LoadVideo(const KeyRecord& record) {
  VideoModule* module = g_Module;
  if (!module) return nullptr;
  VideoPlayerInstance* instance = new VideoPlayerInstance(record.key);
  if (!instance) return nullptr;
  if (record.kind != 1) {
    std::lock_guard<std::mutex> guard(module->m_Mutex);
    if (module->m_AdoptCount < kMaxInstances) {
      module->m_Adopt[module->m_AdoptCount++] = instance;
    } else {
      delete instance;
      return nullptr;
    }
  }
  return instance;
}

void* VideoModule::LoadVideoReference(loa::RequestSlot* slot) {
  return slot ? LoadVideo({slot->key, 0}) : nullptr;
}

void VideoModule::QueueRelease(VideoPlayerInstance* instance) {
  if (!instance) return;
  std::lock_guard<std::mutex> guard(m_Mutex);
  if (m_ReleaseCount < kMaxInstances) m_Release[m_ReleaseCount++] = instance;
}

void VideoModule::Adopt(VideoPlayerInstance* instance) {
  for (u32 i = 0; i < m_InstanceCount; ++i)
    if (m_Instances[i] == instance) return;
  if (m_InstanceCount < kMaxInstances) m_Instances[m_InstanceCount++] = instance;
}

void VideoModule::ProcessQueues() {
  VideoPlayerInstance* adopt[kMaxInstances];
  VideoPlayerInstance* release[kMaxInstances];
  u32 adoptCount, releaseCount;
  {
    std::lock_guard<std::mutex> guard(m_Mutex);
    adoptCount = m_AdoptCount;
    releaseCount = m_ReleaseCount;
    for (u32 i = 0; i < adoptCount; ++i) adopt[i] = m_Adopt[i];
    for (u32 i = 0; i < releaseCount; ++i) release[i] = m_Release[i];
    m_AdoptCount = m_ReleaseCount = 0;
  }
  for (u32 i = 0; i < adoptCount; ++i) Adopt(adopt[i]);
  for (u32 r = 0; r < releaseCount; ++r) {
    for (u32 i = 0; i < m_InstanceCount; ++i) {
      if (m_Instances[i] != release[r]) continue;
      m_Instances[i] = m_Instances[--m_InstanceCount];
      break;
    }
    delete release[r];
  }
}

bool VideoModule::Play(u32 key, u32) {
  std::lock_guard<std::mutex> guard(m_InstanceLock);
  ProcessQueues();
  for (u32 i = 0; i < m_InstanceCount; ++i) {
    if (m_Instances[i]->GetKey() != key) continue;
    m_Instances[i]->Start();
    return true;
  }
  return false;
}

void VideoModule::Frame() {
  std::lock_guard<std::mutex> guard(m_InstanceLock);
  ProcessQueues();
}

void VideoModule::Update() {
  if (m_Hooks.lockWorld) m_Hooks.lockWorld();
  {
    std::lock_guard<std::mutex> guard(m_InstanceLock);
    ProcessQueues();
  }
  if (m_Hooks.buildViews) m_Hooks.buildViews(0);
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  if (m_Hooks.unlockWorld) m_Hooks.unlockWorld();
}

void VideoModule::StopPlayer(VideoPlayerInstance* instance) {
  std::lock_guard<std::mutex> guard(m_InstanceLock);
  instance->Stop();
}

bool VideoModule::IsPlayerActive(u32 n) {
  std::lock_guard<std::mutex> guard(m_InstanceLock);
  return n < m_InstanceCount && m_Instances[n] && m_Instances[n]->IsPlaying();
}

bool VideoModule::IsInstanceFullScreen(u32 n) {
  std::lock_guard<std::mutex> guard(m_InstanceLock);
  if (n > 1 || n >= m_InstanceCount || !m_Instances[n]->IsPlaying()) return false;
  VideoInstanceRenderer* renderer = m_Instances[n]->GetRenderer();
  return renderer && renderer->IsFullScreen();
}

void VideoModule::DrawInstance(u32 n, const void* viewRecord) {
  std::lock_guard<std::mutex> guard(m_InstanceLock);
  if (n >= m_InstanceCount) return;
  if (VideoInstanceRenderer* renderer = m_Instances[n]->GetRenderer()) renderer->DrawToScreen(viewRecord);
}

void VideoModule::Stop() {
  std::lock_guard<std::mutex> guard(m_InstanceLock);
  ProcessQueues();
  for (u32 i = 0; i < m_InstanceCount; ++i) {
    m_Instances[i]->Stop();
    delete m_Instances[i];
  }
  m_InstanceCount = 0;
}
