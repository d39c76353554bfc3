// The owner of every input device: identifiers, the device table and update
// list, the per-frame connection and update passes, and the listeners told of
// registrations, connections and messages.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/core/singleton.h"
#include "keel/core/types.h"
#include "keel/input/inputarray.h"
#include "keel/input/interactivedevice.h"

namespace Keel {

class ControllerSchemeRepository;
class InteractiveDeviceManagerShadow;
class Keyboard;
class MouseWin;
class MemInterface;

class InteractiveDeviceManager {
  KEEL_DECLARE_SINGLETON(InteractiveDeviceManager, "inc\\keel/input/interactivedevicemanager");

 public:
  using DeviceSink = Delegate<void(InteractiveDevice*)>;
  using MessageSink = Delegate<void(u32, const char*)>;

  // The device sink lists, in the manager's order.
  enum DeviceSinkList : u32 {
    SINKS_REGISTERED = 0,
    SINKS_UNREGISTERED = 1,
    SINKS_CONNECTED = 2,
    SINKS_DISCONNECTED = 3,
    SINKS_SPARE = 4,  // accepts sinks; nothing raises it
    DEVICE_SINK_LIST_COUNT = 5,
  };

  // Constructs, publishes itself as the library's manager, then runs Init.
  InteractiveDeviceManager();
  InteractiveDeviceManager(const InteractiveDeviceManager&) = delete;
  InteractiveDeviceManager& operator=(const InteractiveDeviceManager&) = delete;
  ~InteractiveDeviceManager();

  void Init();
  // The per-frame step: controller scan, connection pass, update pass.
  void Update(u32 timeMs);

  void RegisterDevice(InteractiveDevice* device);
  void UnregisterDevice(InteractiveDevice* device);
  bool ReplaceUpdateEntry(InteractiveDevice* device);
  void OnDeviceConnected(InteractiveDevice* device);
  void OnDeviceDisconnected(InteractiveDevice* device);

  // Sinks. Adding a registered or connected sink with replay calls it at once
  // with every device of the table (registered) or every connected one.
  void AddDeviceSink(DeviceSinkList list, const DeviceSink& sink, bool replay = false);
  bool RemoveDeviceSink(DeviceSinkList list, const DeviceSink& sink);
  void ClearDeviceSinks(DeviceSinkList list);
  void AddMessageSink(const MessageSink& sink) { m_MessageSinks.Append(sink); }
  bool RemoveMessageSink(const MessageSink& sink) { return m_MessageSinks.RemoveAll(sink); }
  void ClearMessageSinks() { m_MessageSinks.Clear(); }
  // Calls every message sink with (level, text).
  void SendMessage(u32 level, const char* text);

  // The table entry and the update-list entry of an identifier (null past the table).
  InteractiveDevice* GetDevice(u32 id) const;
  InteractiveDevice* GetUpdateEntry(u32 id) const;
  u32 GetDeviceCount() const { return m_Devices.Count(); }

  MemInterface* GetAllocator() const { return m_Allocator; }
  ControllerSchemeRepository* GetSchemeRepository() const { return m_Schemes; }
  InteractiveDeviceManagerShadow* GetShadow() const { return m_Shadow; }
  // From now on the keyboard, mouse and pads are read for this window (the platform's
  // window handle): typed text comes from its messages and the keyboard and mouse are
  // read while it has the focus. The window has the focus at once. Main thread.
  void AttachWindow(void* window);
  // The system keyboard and mouse (null without the platform part).
  Keyboard* GetKeyboard() const;
  MouseWin* GetMouse() const;

 private:
  void CallDeviceSinks(DeviceSinkList list, InteractiveDevice* device);
  void ConnectionPass(u32 timeMs);

  MemInterface* m_Allocator = nullptr;
  InputArray<DeviceSink> m_DeviceSinks[DEVICE_SINK_LIST_COUNT];
  InputArray<MessageSink> m_MessageSinks;
  ControllerSchemeRepository* m_Schemes = nullptr;
  InputArray<InteractiveDevice*> m_Devices;
  InputArray<InteractiveDevice*> m_UpdateList;
  InteractiveDeviceManagerShadow* m_Shadow = nullptr;
};

}  // namespace Keel
