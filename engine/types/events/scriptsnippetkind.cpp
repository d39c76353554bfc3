/*
 * Loads small script node lists and runs them inside whatever the script machine is already doing.
 * Load expands the code words into cells, Resolve links them once, and TriggerKey passes linked
 * lists to Run. Run borrows the machine's one shared context: it saves the frames in use, the
 * registers and the stack tops, starts again at frame 0, and puts everything back before
 * returning.
 */
#include "engine/types/events/scriptsnippetkind.h"

#include <cstring>
#include <new>

#include "engine/anim/eventtrackplayer.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/trackrunner.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

u32 Low(u64 cell) { return static_cast<u32>(cell); }
u32 High(u64 cell) { return static_cast<u32>(cell >> 32); }

bool IsEntry(u64 cell, u32 id) {
  const u32 index = ScriptRegistry::IndexOf(id);
  // A cell matches when its upper half is zero and its lower half is the registry index of the id;
  // the bounds test rejects an id whose index lies outside the registry.
  return High(cell) == 0 && index < ScriptRegistry::Count() && Low(cell) == index;
}

// The object-replacement case of the player for snippet keys.
void ReplaceInSnippet(EventTrack*, EventKey* key, GameObject* from, GameObject* to) {
  auto* snippet = static_cast<ScriptSnippetKey*>(key);
  // The node list starts at cell 1, after the count, hence the shifted pointer and the count less
  // one.
  if (snippet->cells && snippet->linked && snippet->count > 1)
    ScriptLoader::RetargetNodeList(snippet->cells + 1, snippet->count - 1, from, to);
}

}  // namespace

bool ScriptSnippetKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime,
                            u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  const u32 n = stream.U32();
  if (!stream.Ok()) return false;
  // Drops earlier cells before the empty case returns, so a reloaded key with n = 0 really ends up
  // without code.
  Release();
  if (n == 0) return true;
  // Tested before allocating, so a damaged count cannot ask for a huge block.
  if (!stream.Fits(n - 1, 4)) return stream.Fail();
  auto* words = new (std::nothrow) u32[n];
  // With n = 5 there are 4 code words and 6 cells: the count, four nodes and the ending cell. The
  // sum is made in 64 bits so that the largest n does not wrap to 0.
  cells = new (std::nothrow) u64[u64(n) + 1];
  bool ok = words && cells;
  if (ok) {
    for (u32 i = 0; i + 1 < n; ++i) words[i] = stream.U32();
    ok = stream.Ok();
  }
  if (ok) {
    cells[0] = n;
    ok = ScriptLoader::ConvertNodes(words, n - 1, cells + 1);
  }
  delete[] words;
  if (!ok) {
    Release();
    return stream.Fail();
  }
  // Set only on success; a failed key has gone through Release and holds no cells and a count of
  // 0.
  count = n;
  return true;
}

void ScriptSnippetKey::Release() {
  delete[] cells;
  cells = nullptr;
  count = 0;
  linked = false;
}

void ScriptSnippetTrack::Resolve() {
  for (u32 i = 0; i < keys.Count(); ++i) {
    ScriptSnippetKey& key = keys[i];
    // The linked flag keeps a repeated Resolve from linking the same cells twice.
    if (!key.cells || key.linked) continue;
    ScriptLoader::LinkNodeList(key.cells + 1, key.count - 1);
    key.linked = true;
  }
}

u32 ScriptSnippetTrack::StartCell(const u64* cells, u32 count, bool* withModifier) {
  *withModifier = false;
  // Cells are read only where the count says they are.
  if (!cells || count <= 3 || !IsEntry(cells[3], ScriptSnippetKey::kPreambleId)) return 1;
  // With a count of exactly 7 the preamble is the whole list, and the returned 7 is the ending
  // cell, still inside the n + 1 cells.
  if (count >= 7 && IsEntry(cells[6], ScriptSnippetKey::kModifierPreambleId) && cells[5] == 0) {
    *withModifier = true;
    return 7;
  }
  return cells[2] == 0 ? 4 : 1;
}

bool ScriptSnippetTrack::Run(const u64* cells, u32 count, GameObject* target, Modifier* modifier) {
  ScriptVmContext* vm = ScriptVm::Context();
  // A machine that is stopping its run for this frame runs nothing more.
  if (!vm || !cells || count < 2 || vm->frameIndex >= ScriptVmContext::kFrameCount || ScriptVm::Faulted())
    return false;
  bool withModifier = false;
  // Found before the machine is touched, since it only reads the cells.
  const u32 start = StartCell(cells, count, &withModifier);
  // The frames in use (frame 0 to the current one), the registers and the stack tops.
  const u32 frames = vm->frameIndex + 1;
  alignas(ScriptFrame) unsigned char local[kStackFrames * sizeof(ScriptFrame)];
  ScriptFrame* saved = reinterpret_cast<ScriptFrame*>(local);
  // Up to four frames fit the local buffer; deeper nesting needs a heap block, and failing to get
  // one returns while the machine is still unchanged.
  if (frames > kStackFrames) {
    saved = static_cast<ScriptFrame*>(::operator new(sizeof(ScriptFrame) * frames, std::nothrow));
    if (!saved) return false;
  }
  std::memcpy(static_cast<void*>(saved), vm->frames, sizeof(ScriptFrame) * frames);
  const u32 frameIndex = vm->frameIndex;
  GameObject* const targetObject = vm->targetObject;
  GameObject* const meObject = vm->meObject;
  const u32 targetInstance = vm->targetInstance;
  Modifier* const meInstance = vm->meInstance;
  const u32 callbackEvent = vm->callbackEvent;
  const u32 byteTop = ScriptStack::ByteTop();
  const u32 pointerCount = ScriptStack::Count();

  // A fresh frame 0 whose statement base is the current tops: what the caller has on the
  // stacks stays below it.
  vm->frameIndex = 0;
  // The nested run overwrites the caller's frames from 0 upwards, which is why all frames up to
  // the current one were copied, not just this one.
  std::memset(static_cast<void*>(&vm->frames[0]), 0, sizeof(ScriptFrame));
  vm->frames[0].trackSlot = -1;
  vm->frames[0].ruleIndex = -1;
  vm->frames[0].statementByteTop = byteTop;
  vm->frames[0].statementCount = pointerCount;
  vm->targetObject = vm->meObject = target;
  vm->targetInstance = 0;
  vm->meInstance = nullptr;
  vm->callbackEvent = 0;
  // A list with the modifier preamble but no modifier still starts past the preamble, with the
  // current modifier left null.
  if (withModifier && modifier) {
    vm->frames[0].instance = modifier;
    vm->meInstance = modifier;
    ScriptVm::SetTargetInstance(modifier);
  }
  TrackRunner::RunNodes(reinterpret_cast<u8*>(const_cast<u64*>(cells + start)));

  std::memcpy(static_cast<void*>(vm->frames), saved, sizeof(ScriptFrame) * frames);
  if (saved != reinterpret_cast<ScriptFrame*>(local)) ::operator delete(saved);
  vm->frameIndex = frameIndex;
  vm->targetObject = targetObject;
  vm->meObject = meObject;
  vm->targetInstance = targetInstance;
  vm->meInstance = meInstance;
  vm->callbackEvent = callbackEvent;
  // Drops whatever the snippet left on the stacks, so the caller finds its own values on top
  // again.
  ScriptStack::SetTops(byteTop, pointerCount);
  // A snippet's fault stops the snippet, not the script it ran inside.
  ScriptVm::ClearFault();
  // True means that the list was run, even if it faulted on the way. The fault cleared above can
  // only be the snippet's, because a machine already faulted was turned away at the start.
  return true;
}

void ScriptSnippetTrack::TriggerKey(EventTrackPlayer*, TrackState* state, f32) {
  if (!state || state->keyIndex >= keys.Count()) return;
  const ScriptSnippetKey& key = keys[state->keyIndex];
  if (!key.cells || !key.linked) return;
  // The callback comes after Run has restored the machine, so it sees the outer script's state.
  if (Run(key.cells, key.count, state->target.Get(), state->targetModifier.Get()) && s_OnRun) s_OnRun(key);
}

void RegisterScriptSnippetEventKind() {
  EventTrackKinds::Register(ScriptSnippetKey::kKind,
                            [] { return static_cast<EventTrack*>(new (std::nothrow) ScriptSnippetTrack); });
  EventTrackPlayer::s_KeyReplacers[0] = &ReplaceInSnippet;
}
