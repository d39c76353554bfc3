/*
 * Supplies the fallback behaviour behind the host interfaces, along with the polling step of
 * asynchronous sources. Host calls without an override write a refusal into the result, while the
 * default localisation formats the key into a marker text and passes it to the sink.
 */
#include "wisp/api/hostinterfaces.h"

#include "wisp/port/platformobject.h"
#include "wisp/port/resultcodes.h"
#include "wisp/runtime/collections.h"
#include "wisp/runtime/format.h"

namespace Wisp {

// Asks the source only while it is started and loading, so a final state is not revisited. Failure
// is tested first and wins over completion.
u32 AsyncSource::Poll() {
  if (started && state == kLoading) {
    if (IsFailed())
      state = kFailed;
    else if (IsComplete())
      state = kComplete;
  }
  return state;
}

void CopyTextSink::Receive(const char16_t* text) {
  // Set for a null text too, so a caller can tell an empty answer from none.
  received = true;
  AssignWide(m_Text, text ? text : u"");
}

void LocalizationHandler::Lookup(s32& result, const char16_t*, u32, const char16_t* const*, TextSink&) {
  result = kResultNotSupported;
}

void SoundHost::Play(s32& result, void*, u32, double) { result = kResultNotSupported; }

void ScriptHost::OnCall(s32& result, PlayerHandle*, u32, const char16_t* const*, const CallContext&) {
  result = kResultNotSupported;
}
void ScriptHost::OnGetValue(s32& result, PlayerHandle*, u32, const char16_t* const*, TextSink&) {
  result = kResultNotSupported;
}
void ScriptHost::OnTrace(s32& result, PlayerHandle*, u32, const char16_t* const*, const char16_t*,
                         const CallContext&) {
  result = kResultNotSupported;
}

void DefaultLocalizationHandler::Lookup(s32& result, const char16_t* key, u32, const char16_t* const*,
                                        TextSink& sink) {
  SharedWideString text;
  FormatShared(text, u"{WISPLOC:%s}", key ? key : u"");
  const char16_t* formatted = text.Data();
  sink.Receive(formatted ? formatted : u"");
  result = kResultOk;
  // Released after the sink has made its copy, because the formatted pointer leads into this
  // string.
  text.Release();
}

LocalizationHandler& DefaultLocalization() {
  static DefaultLocalizationHandler handler;
  return handler;
}

SoundHost& DefaultSoundHost() {
  static SoundHost host;
  return host;
}

ScriptHost& DefaultScriptHost() {
  static ScriptHost host;
  return host;
}

}  // namespace Wisp
