// The UI players' input and their queued movie calls. Once per UI advance the module data hands
// every active player whose movie takes input to ForwardInput: pad buttons, sticks and triggers
// become calls of the movie's functions "WispPadButtonPressed", "WispPadButtonReleased",
// "WispPadButtonValueChanged" and "WispPadStickChanged", queued as command records in the
// renderer's command lists; the mouse and the keys go straight to the player. The calls that
// scripts make of movies are queued the same way (QueueCall...), and all of them run when the
// renderer executes its lists, not when they are made. One forwarder per process, made by the
// module data and destroyed with it.
// Threads: ForwardInput runs inside the UI advance (job worker or main thread); the records are
// pushed under the command lists' locks and run by the thread that executes the lists.
#pragma once

#include <atomic>

#include "engine/base/command/commandbuffer.h"
#include "keel/core/types.h"

class WispPlayer;
namespace Wisp {
class ScriptCallHandle;
}

class WispInputForwarder : public CommandTarget {
 public:
  static constexpr u32 kSlotChars = 255;  // one argument slot, its ending zero included
  static constexpr u32 kSlotBytes = kSlotChars * 2;
  static constexpr u32 kMaxCallArguments = 63;
  static constexpr u32 kPads = 4;
  static constexpr u32 kPadSlots = 10;
  static constexpr u32 kSticks = 3;
  static constexpr u32 kButtonRows = 14;
  static constexpr u32 kKeyRows = 78;
  static constexpr u32 kModifierRows = 6;
  // Record kinds (the kind byte of the record).
  static constexpr u8 kCallRecord = 0;
  static constexpr u8 kPadButtonRecord = 1;
  // Pad modes: 1 forwards the pads, 2 and 3 none.
  static constexpr s32 kPadModeForward = 1;

  // The input layer's queries the forwarder reads (the engine's io:: functions by default).
  struct Vector {
    f32 x, y, z;
  };
  struct InputQueries {
    bool (*joystickHere)(u32 pad, u32 stick);
    bool (*buttonJustPressed)(u32 pad, u32 mask);
    bool (*buttonJustReleased)(u32 pad, u32 mask);
    void (*stickGet)(u32 pad, s32 stick, Vector* out);
    void (*mouseMoveGet)(Vector* out);
    // The cursor in the main window's client pixels.
    void (*cursorGet)(Vector* out);
    bool (*mouseJustPressed)(u32 button);
    bool (*mouseJustReleased)(u32 button);
    bool (*keyJustPressed)(u32 key);
    bool (*keyJustReleased)(u32 key);
    // The client size of the main window as the renderer keeps it.
    void (*displaySize)(u32* width, u32* height);
  };
  static InputQueries EngineQueries();
  void SetInputQueries(const InputQueries& queries) { m_Queries = queries; }

  // Where records go: the renderer's current command list by default (null when there is none,
  // and the record is then dropped with its buffer).
  using PushCommandFn = std::atomic<s32>* (*)(const CommandRecord* record);
  static void SetPushCommand(PushCommandFn push);

  // The singleton, made on first use; Destroy deletes it (records still queued are purged).
  static WispInputForwarder* Get();
  static WispInputForwarder* GetIfCreated();
  static void Destroy();

  // Pads, then (when that answered 1) the mouse, then (when that answered 1) the keys.
  u32 ForwardInput(WispPlayer* player);
  u32 ForwardPads(WispPlayer* player);
  u32 ForwardPadButtons(WispPlayer* player, u32 pad);
  u32 ForwardPadSticks(WispPlayer* player, u32 pad);
  // 0 when the player's viewport cannot be read (the keys are skipped then).
  u32 ForwardMouse(WispPlayer* player);
  u32 ForwardKeys(WispPlayer* player);

  // Queued movie calls (1, or 0 when nothing was queued: no player, too many arguments, no
  // memory). Each name and argument is cut to 254 characters.
  u32 QueueCall(WispPlayer* player, const char16_t* name, u32 count, const char16_t* const* arguments);
  u32 QueueCallInt(WispPlayer* player, const char* name, s32 value);
  // buffer: (count + 1) slots of 255 characters from the engine allocator, name first; it is
  // the record's from now on (freed after the call runs or when the record is dropped).
  u32 QueueCallBuffer(WispPlayer* player, char16_t* buffer, u32 count, char16_t* first);

  u32 Execute(CommandRecord* record) override;
  void Discard(CommandRecord* record) override;
  // The pressed and released calls of one pad-button record.
  static void RunPadButtons(Wisp::ScriptCallHandle* player, u32 pressed, u32 released, u32 pad);
  // Runs a call record's buffer through CallFunction and frees it (the player's records too).
  static void RunCall(Wisp::ScriptCallHandle* player, char16_t* buffer, u32 count);
  // Copies text into an argument slot, cut to 254 characters.
  static void CopySlot(char16_t* slot, const char16_t* text);
  // A narrow text through the C library's multibyte conversion into an argument slot, cut to
  // 254 characters.
  static void CopyNarrowSlot(char16_t* slot, const char* text);
  // A zeroed call buffer of slots x 255 characters from the engine allocator (null on no memory).
  static char16_t* NewCallBuffer(u32 slots);

  // Drops the records to the forwarder that name the player (its calls' buffers freed), from
  // the renderer's lists being filled or from the buffer given.
  void PurgePlayer(WispPlayer* player, CommandBuffer* buffer = nullptr);

  // The mouse events (moves, presses, releases) and key events handed to players so far.
  u32 MouseEventsSent() const { return m_MouseEvents; }
  u32 KeyEventsSent() const { return m_KeyEvents; }

  s32 PadMode() const { return m_PadMode; }
  void SetPadMode(s32 mode) { m_PadMode = mode; }
  const Vector& PreviousStick(u32 pad, u32 stick) const { return m_Previous[pad][stick]; }

 private:
  WispInputForwarder();
  ~WispInputForwarder() override;
  bool Push(const CommandRecord* record);

  s32 m_PadMode = kPadModeForward;
  Vector m_Previous[kPads][kSticks] = {};
  InputQueries m_Queries;
  u32 m_MouseEvents = 0, m_KeyEvents = 0;
};

// The layout of the records addressed to the forwarder and to players (pointers copied in and
// out, records lie back to back unaligned). Kind 0 to a player carries no player.
struct WispCallRecord {
  CommandRecord header;  // writer bytes: the valid word (4), the kind byte, the data offset
  u32 count;
  u32 pad;               // kind 1: the pad; masks below
  u32 pressed;
  u32 released;
  WispPlayer* player;
  char16_t* buffer;
  char16_t* first;
};
