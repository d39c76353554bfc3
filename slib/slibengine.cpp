/*
 * Keeps the process's one engine behind a file-local pointer and, when it starts, probes for an
 * output device. The probe's XAudio2 object is released at once, so GetXAudio2 stays null until
 * SetXAudio2 is called. Play positions arrive through ReportPlayPosition and are looked up by
 * handle in a small fixed table.
 */
#include "slib/slibengine.h"

#include <cstring>
#include <new>

#include "engine/base/str/strutil.h"
#include "platform/xaudio2/xaudio2.h"

namespace SLib {

namespace {
Engine* s_Engine = nullptr;

// Whether the audio layer finds an output device.
bool FindAudioDevice() {
  pxaudio2::IXAudio2* xaudio2 = nullptr;
  if (pxaudio2::XAudio2Create(&xaudio2, 0, pxaudio2::XAUDIO2_DEFAULT_PROCESSOR) != pxaudio2::S_OK || !xaudio2)
    return false;
  pxaudio2::UINT32 count = 0;
  const bool found = xaudio2->GetDeviceCount(&count) == pxaudio2::S_OK && count > 0;
  xaudio2->Release();
  return found;
}
}  // namespace

bool Engine::Start() {
  m_Started = true;
  m_InitError[0] = 0;
  m_Ready = FindAudioDevice();
  if (!m_Ready) StrCopyChecked(m_InitError, sizeof(m_InitError), kErrorNoAudioDevice);
  return m_Ready;
}

double Engine::GetPlayPosition(u32 instance) const {
  for (u32 i = 0; i < m_PlayPositionCount; ++i)
    if (m_PlayPositions[i].instance == instance) return m_PlayPositions[i].seconds;
  return 0.0;
}

void Engine::ReportPlayPosition(u32 instance, double seconds) {
  for (u32 i = 0; i < m_PlayPositionCount; ++i)
    if (m_PlayPositions[i].instance == instance) {
      m_PlayPositions[i].seconds = seconds;
      return;
    }
  // The oldest handle makes way when the table is full.
  if (m_PlayPositionCount == kPlayPositions) {
    // Shifting down keeps the entries in order of first report, so index 0 is the next to go. An
    // update in place does not move an entry.
    for (u32 i = 1; i < kPlayPositions; ++i) m_PlayPositions[i - 1] = m_PlayPositions[i];
    --m_PlayPositionCount;
  }
  m_PlayPositions[m_PlayPositionCount++] = {instance, seconds};
}

u32 Engine::GetInitError(char* buffer, u32 size) const {
  if (buffer && size) {
    // strncpy writes no terminator when the text fills all size - 1 bytes, hence the explicit zero
    // after it.
    std::strncpy(buffer, m_InitError, size - 1);
    buffer[size - 1] = 0;
  }
  return 1;
}

Engine* CreateEngine(u32 value, u32 soundFlags) {
  DestroyEngine();
  s_Engine = new (std::nothrow) Engine();
  if (!s_Engine) return nullptr;
  s_Engine->m_CreationValue = value;
  if (!(soundFlags & 1)) s_Engine->Start();
  return s_Engine;
}

void DestroyEngine() {
  delete s_Engine;
  s_Engine = nullptr;
}

Engine* GetEngine() { return s_Engine; }

}  // namespace SLib
