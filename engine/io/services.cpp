/*
 * Keeps the current ListenerRegistry and the display size in file-level variables, read through
 * getters. A registry makes itself current when constructed and withdraws when destroyed, unless a
 * newer one has taken its place. In between it passes keyboard notices and connected devices to
 * its lists.
 */
#include "engine/io/services.h"

#include "keel/input/interactivedevice.h"

namespace io {

namespace {
ListenerRegistry* g_Registry = nullptr;
}  // namespace

ListenerRegistry::ListenerRegistry() { g_Registry = this; }

ListenerRegistry::~ListenerRegistry() {
  for (HandlerNode* n = m_Handlers; n; n = n->next) n->handler->OnEnd();
  while (m_Handlers) {
    // The link is read before its node is freed. Only the nodes are deleted, not the handlers they
    // point to.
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
