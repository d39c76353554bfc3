#include "engine/io/services.h"

#include <cstring>

#include "keel/input/interactivedevicemanager.h"
#include "keel/string/keelbasicstring.h"
#include "input/ms_pc/keyboard_ps.h"

namespace io {

namespace {
Interface* g_Interface = nullptr;
ListenerRegistry* g_Registry = nullptr;
}  // namespace

Interface::Interface() { g_Interface = this; }

Interface::~Interface() {
  if (g_Interface == this) g_Interface = nullptr;
}

Interface* Interface::Get() { return g_Interface; }

void Interface::TextInputStep() {
  Keel::ScopedLock<Keel::CriticalSection> guard(m_Lock);
  if (!KEEL_IS_LIVE(InteractiveDeviceManager)) return;
  Keel::Keyboard* keyboard = Keel::InteractiveDeviceManager::s_Instance->GetKeyboard();
  if (!keyboard) return;
  Keel::WString typed;
  keyboard->GetText(typed, 0xFFFFFFFF);  // takes this frame's characters off the queue
  if (!m_Collecting) return;
  for (const char16_t* c = typed.CStr(); c && *c && m_Length < kTextCapacity; ++c) m_Text[m_Length++] = *c;
  m_Text[m_Length] = 0;
}

void Interface::SetTextCollection(bool on) {
  Keel::ScopedLock<Keel::CriticalSection> guard(m_Lock);
  m_Collecting = on;
}

const char16_t* Interface::GetText(u32* length) const {
  Keel::ScopedLock<Keel::CriticalSection> guard(m_Lock);
  if (length) *length = m_Length;
  return m_Text;
}

void Interface::ClearText() {
  Keel::ScopedLock<Keel::CriticalSection> guard(m_Lock);
  m_Length = 0;
  m_Text[0] = 0;
}

s32 Interface::JoystickGetParameterI(u32, u32) { return 0; }
f32 Interface::JoystickGetParameterF(u32, u32) { return 0.0f; }
void Interface::JoystickGetParameterF2(u32, u32, f32* out) {
  if (out) out[0] = out[1] = 0.0f;
}
void Interface::JoystickGetParameterF3(u32, u32, f32* out) {
  if (out) out[0] = out[1] = out[2] = 0.0f;
}
void Interface::JoystickSetParameterI(u32, u32, s32) {}
void Interface::JoystickSetParameterF(u32, u32, f32) {}
void Interface::JoystickSetParameterF2(u32, u32, const f32*) {}
void Interface::JoystickSetParameterF3(u32, u32, const f32*) {}
void Interface::JoystickSetGyroAngles(u32, const f32*) {}
void Interface::JoystickSetGyroBase(u32) {}

ListenerRegistry::ListenerRegistry() { g_Registry = this; }

ListenerRegistry::~ListenerRegistry() {
  for (HandlerNode* n = m_Handlers; n; n = n->next) n->handler->OnEnd();
  while (m_Handlers) {
    HandlerNode* next = m_Handlers->next;
    delete m_Handlers;
    m_Handlers = next;
  }
  RemoveDeviceEntries();
  if (g_Registry == this) g_Registry = nullptr;
}

ListenerRegistry* ListenerRegistry::Get() { return g_Registry; }

void ListenerRegistry::RemoveDeviceEntries() {
  while (m_Entries) {
    Entry* next = m_Entries->next;
    delete m_Entries;
    m_Entries = next;
  }
}

void ListenerRegistry::NotifyKeyboard(Keel::KeyboardInterface* keyboard) {
  for (HandlerNode* n = m_Handlers; n; n = n->next) n->handler->OnKeyboard(keyboard);
}

void ListenerRegistry::DispatchConnected() {
  for (Entry* e = m_Entries; e; e = e->next)
    if (e->device->IsConnected()) e->handler(e->device);
}

}  // namespace io

namespace app {
namespace {
DisplaySize g_DisplaySize{1280, 720};
}
DisplaySize GetDisplaySize() { return g_DisplaySize; }
void SetDisplaySize(u32 width, u32 height) { g_DisplaySize = DisplaySize{width, height}; }
}  // namespace app
