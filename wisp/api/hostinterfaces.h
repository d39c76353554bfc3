// The interfaces through which a player asks its host for texts, sounds and script
// services, and the player's built-in defaults, each one static object shared by every
// handle. The defaults answer "not supported" (-18), except the localisation handler,
// whose answer is the visible marker "{WISPLOC:key}".
// Threads: a default's owner word is written without a lock and means something only
// inside the call that set it.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class PlayerHandle;

// Receives one 16-bit text per lookup and keeps its own copy.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Receive(const char16_t* text) = 0;
};

// A sink that copies the text into a counted string (empty for null).
class CopyTextSink : public TextSink {
 public:
  void Receive(const char16_t* text) override;
  const SharedWideString& Text() const { return m_Text; }
  bool received = false;

 private:
  SharedWideString m_Text;
};

class LocalizationHandler {
 public:
  virtual ~LocalizationHandler() = default;
  // The base gives no text: it writes -18 and leaves the sink alone.
  virtual void Lookup(s32& result, const char16_t* key, u32 argumentCount, const char16_t* const* arguments,
                      TextSink& sink);

  PlayerHandle* owner = nullptr;  // the handle on whose behalf the current lookup runs
};

class SoundHost {
 public:
  virtual ~SoundHost() = default;
  virtual void Play(s32& result, void* sound, u32 repeatCount, double startPosition);

  PlayerHandle* owner = nullptr;  // the handle on whose behalf the current call runs
};

// Where a script-host call came from: the caller's word, its kind code (0 to 7), and the
// calling object (kind 256 with its record, or its 16-bit id and no record; 0 and null
// without a caller).
struct CallContext {
  u32 word = 0;
  u32 code = 7;
  u32 kind = 0;
  const void* target = nullptr;
};

// Calls from movies to the engine. Each receives the player handle, the argument texts
// (the first names the call) and writes its answer; -18 means not handled.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  virtual void OnCall(s32& result, PlayerHandle* handle, u32 argumentCount, const char16_t* const* arguments,
                      const CallContext& context);
  virtual void OnGetValue(s32& result, PlayerHandle* handle, u32 argumentCount, const char16_t* const* arguments,
                          TextSink& sink);
  // The last text comes apart from the others.
  virtual void OnTrace(s32& result, PlayerHandle* handle, u32 argumentCount, const char16_t* const* arguments,
                       const char16_t* last, const CallContext& context);
};

// The player's defaults.
class DefaultLocalizationHandler : public LocalizationHandler {
 public:
  // Hands "{WISPLOC:key}" to the sink (an empty text when formatting gave nothing) and
  // writes 0; the arguments are ignored.
  void Lookup(s32& result, const char16_t* key, u32 argumentCount, const char16_t* const* arguments,
              TextSink& sink) override;
};
LocalizationHandler& DefaultLocalization();
SoundHost& DefaultSoundHost();
ScriptHost& DefaultScriptHost();

}  // namespace Wisp
