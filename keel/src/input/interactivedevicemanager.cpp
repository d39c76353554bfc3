// The device table, the sink lists and the per-frame passes of the device manager.
#include "keel/input/interactivedevicemanager.h"

#include "core/initializer_steps.h"
#include "input/ms_pc/interactivedevicemanager_ps.h"
#include "keel/core/assert.h"
#include "keel/input/controllerscheme.h"
#include "keel/core/memalloc.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(InteractiveDeviceManager);

namespace {
constexpr const char* kManagerFile = "src\\input\\interactivedevicemanager";
}

InteractiveDeviceManager::InteractiveDeviceManager() {
  // Published before Init so that code run by Init, such as the shadow's constructor, can already
  // reach the manager through the global pointer.
  KEEL_PUBLISH(InteractiveDeviceManager, this);
  Init();
}

InteractiveDeviceManager::~InteractiveDeviceManager() {
  // The shadow goes first, while the tables and sink lists still exist. It was built by placement
  // new, so it needs an explicit destructor call and then a free with the same allocator that
  // supplied the block.
  if (m_Shadow) {
    MemInterface* allocator = m_Allocator;
    m_Shadow->~InteractiveDeviceManagerShadow();
    MemFree(MEM_TAG_DELETE, m_Shadow, allocator);
    m_Shadow = nullptr;
  }
  // Retires the global pointer only if it refers to this object, so destroying another instance
  // leaves the published one alone.
  if (s_Instance == this) KEEL_RETIRE(InteractiveDeviceManager);
  m_Devices.Free();
  m_UpdateList.Free();
  for (auto& list : m_DeviceSinks) list.Free();
  m_MessageSinks.Free();
}

void InteractiveDeviceManager::Init() {
  m_Allocator = DefaultAllocator();
  // The shadow holds 16-aligned members: its block must honour that alignment.
  void* memory = MemAllocate(MEM_TAG_NEW, sizeof(InteractiveDeviceManagerShadow),
                             alignof(InteractiveDeviceManagerShadow) > 4 ? alignof(InteractiveDeviceManagerShadow) : 4,
                             m_Allocator);
  // On a failed allocation no shadow is created, which is why Update, AttachWindow, GetKeyboard
  // and GetMouse each test for null.
  if (!memory) return;
  m_Schemes = KEEL_GOBJ(ControllerSchemeRepository);
  if (!KEEL_IS_LIVE(ControllerSchemeRepository)) m_Schemes = nullptr;
  m_Shadow = new (memory) InteractiveDeviceManagerShadow(this, m_Allocator);
  m_Shadow->Init();
}

// The order matters: the shadow runs first, then connections are polled and announced, and only
// then are the connected entries updated, so sinks hear of a connection before that frame's device
// update.
void InteractiveDeviceManager::Update(u32 timeMs) {
  if (m_Shadow) m_Shadow->Update();
  ConnectionPass(timeMs);
  for (u32 i = 0; i < m_UpdateList.Count(); ++i) {
    InteractiveDevice* entry = m_UpdateList[i];
    if (entry && entry->IsConnected()) entry->Update(timeMs);
  }
}

void InteractiveDeviceManager::ConnectionPass(u32 timeMs) {
  // The count is read again on each turn, so a device registered by a connection during the pass
  // is visited in the same pass.
  for (u32 i = 0; i < m_UpdateList.Count(); ++i) {
    InteractiveDevice* entry = m_UpdateList[i];
    if (!entry) continue;
    const u32 flags = entry->UpdateConnection(timeMs);
    InteractiveDevice* device = entry;
    // A hook sits in the update list in place of a device. Its own connection is polled, but sinks
    // are told about the device behind it; a hook with none is skipped along with its flags.
    if (entry->IsA("InteractiveDeviceHook")) {
      device = static_cast<InteractiveDeviceHook*>(entry)->GetHookedDevice();
      if (!device) continue;
    }
    if (flags & InteractiveDevice::CONNECTION_JUST_CONNECTED) OnDeviceConnected(device);
    if (flags & InteractiveDevice::CONNECTION_JUST_DISCONNECTED) OnDeviceDisconnected(device);
    // The companion is announced separately from its device and can connect while the device
    // itself has no change. Devices that keep the default GetCompanionDevice return null and are
    // ignored.
    if (flags & InteractiveDevice::CONNECTION_COMPANION_CONNECTED) {
      if (InteractiveDevice* companion = device->GetCompanionDevice(flags)) OnDeviceConnected(companion);
    }
    if (flags & InteractiveDevice::CONNECTION_COMPANION_DISCONNECTED) {
      if (InteractiveDevice* companion = device->GetCompanionDevice(flags)) OnDeviceDisconnected(companion);
    }
  }
}

// The identifier is the device's index in both m_Devices and m_UpdateList, so the two arrays must
// keep equal length. The first device gets 0 and the last possible one 254.
void InteractiveDeviceManager::RegisterDevice(InteractiveDevice* device) {
  if (!device) return;
  KEEL_ASSERT_TEXT(device->GetID() == InteractiveDevice::UNREGISTERED_DEVICE,
                   "pad->GetID() == InteractiveDevice::UNREGISTERED_DEVICE", "", kManagerFile);
  const u32 id = m_Devices.Count();
  // Identifiers are bytes and 255 means unregistered: a table that full takes no more devices.
  if (id >= InteractiveDevice::UNREGISTERED_DEVICE) {
    AssertFailed("m_Devices.Size() < InteractiveDevice::UNREGISTERED_DEVICE", "", kManagerFile, __LINE__);
    return;
  }
  if (!m_Devices.Append(device)) return;
  if (!m_UpdateList.Append(device)) {
    // Undoes the first append so that the arrays stay in step; otherwise later identifiers would
    // point at different slots in each.
    m_Devices.RemoveAt(id);
    return;
  }
  // Set before the sinks run, so that a sink can already use the identifier to look the device up.
  device->SetID(static_cast<u8>(id));
  CallDeviceSinks(SINKS_REGISTERED, device);
}

void InteractiveDeviceManager::UnregisterDevice(InteractiveDevice* device) {
  if (!device) return;
  const u32 id = device->GetID();
  // Also turns away a device that was never registered: its identifier is 255, and the table holds
  // at most 255 entries.
  if (id >= m_Devices.Count()) return;
  // Sinks hear of the disconnection first, then the removal, both while the device still has its
  // identifier and slot.
  if (device->IsConnected()) CallDeviceSinks(SINKS_DISCONNECTED, device);
  CallDeviceSinks(SINKS_UNREGISTERED, device);
  // Slots are emptied, not removed, because removal would shift the later devices away from their
  // identifiers. Dropping device 1 of three leaves 0 and 2 valid, so loops over these arrays must
  // skip null entries.
  m_Devices[id] = nullptr;
  m_UpdateList[id] = nullptr;
  device->SetID(InteractiveDevice::UNREGISTERED_DEVICE);
}

// Puts an entry, such as a hook, into the slot named by its own identifier. From then on Update
// and ConnectionPass drive the replacement, while GetDevice still returns the original from
// m_Devices.
bool InteractiveDeviceManager::ReplaceUpdateEntry(InteractiveDevice* device) {
  if (!device || device->GetID() >= m_Devices.Count()) return false;
  m_UpdateList[device->GetID()] = device;
  return true;
}

void InteractiveDeviceManager::OnDeviceConnected(InteractiveDevice* device) {
  if (!device) return;
  // A device seen for the first time is registered here, so its registered sinks run before its
  // connected sinks.
  if (device->GetID() >= m_Devices.Count()) RegisterDevice(device);
  CallDeviceSinks(SINKS_CONNECTED, device);
}

void InteractiveDeviceManager::OnDeviceDisconnected(InteractiveDevice* device) {
  if (device) CallDeviceSinks(SINKS_DISCONNECTED, device);
}

// With replay, a late subscriber is called at once for devices already in the table: all of them
// for SINKS_REGISTERED, just the connected ones for SINKS_CONNECTED. The other lists have no
// current state to replay.
void InteractiveDeviceManager::AddDeviceSink(DeviceSinkList list, const DeviceSink& sink, bool replay) {
  if (list >= DEVICE_SINK_LIST_COUNT) return;
  m_DeviceSinks[list].Append(sink);
  if (!replay || sink.IsEmpty()) return;
  if (list != SINKS_REGISTERED && list != SINKS_CONNECTED) return;
  for (u32 i = 0; i < m_Devices.Count(); ++i) {
    InteractiveDevice* device = m_Devices[i];
    if (!device) continue;
    if (list == SINKS_CONNECTED && !device->IsConnected()) continue;
    sink(device);
  }
}

bool InteractiveDeviceManager::RemoveDeviceSink(DeviceSinkList list, const DeviceSink& sink) {
  return list < DEVICE_SINK_LIST_COUNT && m_DeviceSinks[list].RemoveAll(sink);
}

void InteractiveDeviceManager::ClearDeviceSinks(DeviceSinkList list) {
  if (list < DEVICE_SINK_LIST_COUNT) m_DeviceSinks[list].Clear();
}

void InteractiveDeviceManager::CallDeviceSinks(DeviceSinkList list, InteractiveDevice* device) {
  InputArray<DeviceSink>& sinks = m_DeviceSinks[list];
  for (u32 i = 0; i < sinks.Count(); ++i) sinks[i](device);
}

void InteractiveDeviceManager::SendMessage(u32 level, const char* text) {
  for (u32 i = 0; i < m_MessageSinks.Count(); ++i) m_MessageSinks[i](level, text);
}

InteractiveDevice* InteractiveDeviceManager::GetDevice(u32 id) const {
  // Only the low byte counts, so 0x103 looks up slot 3. The result can still be null without an
  // assertion if that device was unregistered.
  id &= 0xFF;
  if (id < m_Devices.Count()) return m_Devices[id];
  AssertFailed("id < m_Devices.Size()", "", kManagerFile, __LINE__);
  return nullptr;
}

InteractiveDevice* InteractiveDeviceManager::GetUpdateEntry(u32 id) const {
  id &= 0xFF;
  if (id < m_UpdateList.Count()) return m_UpdateList[id];
  AssertFailed("id < m_UpdateList.Size()", "", kManagerFile, __LINE__);
  return nullptr;
}

void InteractiveDeviceManager::AttachWindow(void* window) {
  if (m_Shadow) m_Shadow->AttachWindow(static_cast<pinput::HWND>(window));
}

Keyboard* InteractiveDeviceManager::GetKeyboard() const { return m_Shadow ? m_Shadow->GetKeyboard() : nullptr; }

MouseWin* InteractiveDeviceManager::GetMouse() const { return m_Shadow ? m_Shadow->GetMouse() : nullptr; }

namespace Steps {

void StartInteractiveDeviceManager() {
  void* memory = MemAllocate(MEM_TAG_NEW, sizeof(InteractiveDeviceManager), alignof(InteractiveDeviceManager), DefaultAllocator());
  if (memory) new (memory) InteractiveDeviceManager();  // publishes itself
}

void StopInteractiveDeviceManager() {
  InteractiveDeviceManager* manager = InteractiveDeviceManager::s_Instance;
  // Null means there is no manager and the retired marker means it was already destroyed, so a
  // second stop does nothing.
  if (!manager || manager == RetiredPointer<InteractiveDeviceManager>()) return;
  manager->~InteractiveDeviceManager();  // retires the published pointer
  MemFree(MEM_TAG_DELETE, manager);
}

}  // namespace Steps
}  // namespace Keel
