// The UI module service "Wisp::Wisp_Interface" (class Wisp::Wisp_Implementation): the engine
// service through which the game's code drives the UI module data's players - activate players
// and movies, switch a player's movie, make element handles of a player and set their
// properties, call movie functions - and listens to the calls movies make to their host.
// Players are addressed by their index in the UI module data (made when needed), elements by
// their index in the player's element list; a missing player or element does nothing and
// answers 0. The operations after the three of com::Interface are in their fixed slot order.
// The service also starts the player system with the engine's hooks (64 KiB chunks, the
// engine allocator's aligned allocate and free, the engine's platform object WispPlatform)
// and stops it again at its end.
// Threads: the slots belong to the main thread; DispatchMovieCall runs in a player's script
// host, under the player's global lock, on the thread that advances or draws the player.
// Listener registration has no lock.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "wisp/port/resultcodes.h"

// The UI player's log verbosity, from "WSP_LogVerbosityLevel" (default 2).
extern s32 WispLogVerbosity;

class WispPlayer;
namespace Wisp {
class ElementHandle;
class LocalizationHandler;
}  // namespace Wisp

// Implemented by whoever listens to the movies' host calls; place is its listener place in
// the service, -1 while it is not registered.
class WispMovieCallListener {
 public:
  static constexpr u32 kMaxArguments = 20;
  virtual ~WispMovieCallListener() = default;
  // The player's index, the argument count (at most 20) and 20 argument slots (copies that
  // live for the call; slots past the count are null).
  virtual void OnMovieCall(u32 player, u32 count, const char16_t* const* arguments) = 0;
  s32 place = -1;
};

namespace Wisp {

class Wisp_Implementation : public com::Interface {
 public:
  static constexpr u32 kChunkSize = 0x10000;
  static constexpr u32 kUnsupportedHooks = 4;
  static constexpr u32 kListenerPlaces = 8;
  static constexpr f32 kDegreesPerRadian = 57.295776f;
  // The listener answers.
  static constexpr u32 kListenerAdded = 0;
  static constexpr u32 kListenerNotRegistered = 1;
  static constexpr u32 kListenerRegistered = 2;
  static constexpr u32 kNoListenerPlace = 3;
  // The answers of the player system's set-up calls, in the order they were made.
  struct SystemStart {
    ResultCode pageHooks = kResultFailed;
    ResultCode hooks[kUnsupportedHooks] = {kResultFailed, kResultFailed, kResultFailed, kResultFailed};
    ResultCode memoryHooks = kResultFailed;
    ResultCode platformObject = kResultFailed;
    ResultCode initialize = kResultFailed;
  };

  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  // The registered service, null before engine creation or after shutdown.
  static Wisp_Implementation* Get();

  Wisp_Implementation();
  // Frees the free-place list and stops the player system when this service started it;
  // listeners are not its own and stay as they are.
  ~Wisp_Implementation() override;
  const SystemStart& StartResults() const { return m_Start; }

  u32 GetInterfaceVersion() const override { return 6; }                        // 1
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }  // 2
  // 3, 4: calls a movie function of the player at once; 1 when the call answered 0 or more.
  virtual u32 CallMovieFunction(u32 player, const char16_t* name, u32 count, const char16_t* const* arguments);
  virtual u32 CallMovieFunctionNow(u32 player, const char16_t* name, u32 count, const char16_t* const* arguments);
  virtual void BlockInputAll(bool block);  // 5
  // 6: the input forwarder's pad sticks of the player (its answer; 0 without player).
  virtual u32 ForwardPadSticks(u32 player, u32 pad);
  virtual void SetKeptOnReset(u32 player, bool on);                               // 7: player flag 0x80
  virtual void SetPlayerActive(u32 player, bool on);                              // 8: player flag 0x10
  virtual u32 IsPlayerActive(u32 player);                                         // 9
  virtual void SetDrawnByPass(u32 player, bool on);                               // 10: player flag 0x100
  virtual u32 IsDrawnByPass(u32 player);                                          // 11
  virtual void SetMovieActive(u32 player, bool on);                               // 12: movie settings bit 0x4
  virtual u32 IsMovieActive(u32 player);                                          // 13
  virtual u32 IsMovieLoaded(u32 player);                                          // 14
  virtual void SetMovieBackground(u32 player, bool on);                           // 15: movie settings bit 0x2
  virtual u32 HasMovieBackground(u32 player);                                     // 16
  virtual s32 FindMovieSlot(u32 key);                                             // 17
  virtual u32 AttachMovieSlot(u32 player, s32 slot);                              // 18
  virtual void SetViewportIndex(u32 player, u16 viewport);                        // 19
  virtual void SetLocalizationHandler(u32 player, LocalizationHandler* handler);  // 20
  virtual void FlushRenderCache(u32 player);                                      // 21
  virtual s32 CreateElement(u32 player, const char16_t* path);                    // 22
  virtual u32 RemoveElement(u32 player, u32 element);                             // 23
  // 24: the element's screen position from a world position (three floats) projected in the
  // player's viewport; 1 when the element exists.
  virtual u32 SetElementWorldPosition(u32 player, u32 element, const f32* position);
  virtual u32 SetElementPosition(u32 player, u32 element, f32 x, f32 y);       // 25
  virtual u32 SetElementScale(u32 player, u32 element, f32 x, f32 y);          // 26
  virtual u32 SetElementSize(u32 player, u32 element, f32 width, f32 height);  // 27
  virtual u32 SetElementRotation(u32 player, u32 element, f32 radians);        // 28
  virtual u32 SetElementVisible(u32 player, u32 element, bool visible);        // 29
  virtual u32 SetElementAlpha(u32 player, u32 element, f32 alpha);             // 30
  // 31: the narrow text through the C library's multibyte conversion, then slot 32.
  virtual u32 SetElementTextNarrow(u32 player, u32 element, const char* text);
  virtual u32 SetElementText(u32 player, u32 element, const char16_t* text);                 // 32
  virtual u32 ElementGotoFrame(u32 player, u32 element, s32 frame, bool play);               // 33
  virtual u32 ElementGotoFrameLabel(u32 player, u32 element, const char* label, bool play);  // 34
  virtual u32 IsElementValid(u32 player, u32 element);                                       // 35
  virtual u32 GetElementVisible(u32 player, u32 element);                                    // 36
  virtual u32 GetElementSize(u32 player, u32 element, f32* width, f32* height);              // 37
  virtual u32 GetElementScale(u32 player, u32 element, f32* x, f32* y);                      // 38
  virtual u32 GetElementPosition(u32 player, u32 element, f32* x, f32* y);                   // 39
  virtual u32 AddListener(WispMovieCallListener* listener);                                  // 40
  virtual u32 RemoveListener(WispMovieCallListener* listener);                               // 41

  // A movie's host call to every registered listener, in place order (see the listener);
  // more than 20 arguments pass as the first 20. Always 0.
  u32 DispatchMovieCall(u32 player, u32 count, const char16_t* const* arguments);
  WispMovieCallListener* Listener(u32 place) const { return place < kListenerPlaces ? m_Listeners[place] : nullptr; }
  const Array<u32>& FreePlaces() const { return m_FreePlaces; }

 private:
  static WispPlayer* PlayerAt(u32 player);
  static ElementHandle* ElementAt(u32 player, u32 element);

  WispMovieCallListener* m_Listeners[kListenerPlaces] = {};
  Array<u32> m_FreePlaces;
  SystemStart m_Start;
};

using Wisp_Interface = Wisp_Implementation;

}  // namespace Wisp
