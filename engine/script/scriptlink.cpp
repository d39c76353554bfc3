// The link pass over a model chain, signal binding and the stock's references.
#include <strings.h>

#include <cstring>

#include "engine/base/loa/interface.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scrmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"

namespace {

constexpr u32 kMaxChain = ScriptModel::kMaxChain;
// The u8 generation returns to an earlier value after 256 advances; the u32 epoch moves in step
// with it and takes far longer to repeat.
u8 g_BindingGeneration = 1;
u32 g_BindingEpoch = 1;

void* Find(u32 key) {
  loa::Interface* service = loa::GetInterface();
  return key && service ? service->ObjectOf(key) : nullptr;
}

}  // namespace

u8 ScriptModel::BindingGeneration() { return g_BindingGeneration; }
void ScriptModel::AdvanceBindingGeneration() {
  ++g_BindingGeneration;
  ++g_BindingEpoch;
}
u32 ScriptModel::BindingEpoch() { return g_BindingEpoch; }

// Fills chain with the farthest ancestor first and the model itself last: for C with parent B with
// parent A it gives A, B, C. The climb ends at kMaxChain models or at the first one seen before,
// so chain needs room for kMaxChain pointers.
u32 ScriptModel::Chain(ScriptModel* model, ScriptModel** chain) {
  ScriptModel* reversed[kMaxChain];
  u32 n = 0;
  for (ScriptModel* m = model; m && n < kMaxChain; m = m->Parent()) {
    bool seen = false;
    for (u32 i = 0; i < n; ++i) seen |= reversed[i] == m;
    if (seen) break;
    reversed[n++] = m;
  }
  for (u32 i = 0; i < n; ++i) chain[i] = reversed[n - 1 - i];
  return n;
}

void ScriptModel::PlaceGlobalVariables(ScriptModel* model) {
  ScriptModel* chain[kMaxChain];
  const u32 n = Chain(model, chain);
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) {
    ScriptModel* m = chain[i];
    ScriptVarBlock* block = m->globals;
    if (!(m->stateFlags & kLinked) && block && block->baseOffset != -1 && static_cast<u32>(block->baseOffset) != s) {
      // Blocks are laid end to end from the root down. If the parent's buffer is 40 bytes and the
      // child's base is 0, delta is 40 and a child entry at offset 8 moves to 48; offset minus
      // base stays 8. Linked models are not moved but still take up their size.
      const u32 delta = s - static_cast<u32>(block->baseOffset);
      for (u32 k = 0; k < block->entryCount; ++k) block->entries[k].offset += delta;
      block->baseOffset = static_cast<s32>(s);
    }
    if (block) s += block->bufferSize;
  }
}

void ScriptModel::Link(ScriptModel* model) {
  if (!model || (model->stateFlags & kLinked)) return;
  // Marked first, so that a chain that comes back to this model ends here.
  model->stateFlags |= kLinked;
  Link(model->Parent());
  for (u32& slot : model->initialTracks)
    if (slot) slot = Keel::ToRef32(Find(slot));
  for (u32 i = 0; i < model->trackCount; ++i) {
    ScriptTrack* track = model->Track(i);
    if (!track || (track->flags & ScriptTrack::kLinked)) continue;
    ScriptLoader::LinkNodeList(track->nodes, track->unitCount);
    track->flags |= ScriptTrack::kLinked;
  }
  for (u32 i = 0; i < model->functionTableCount; ++i) {
    ScriptFunctionTable* table = model->FunctionTable(i);
    if (!table || (table->flags & ScriptFunctionTable::kLinked)) continue;
    for (u32 k = 0; k < table->count; ++k)
      ScriptLoader::LinkNodeList(table->functions[k].nodes, table->functions[k].unitCount);
    // Tables can be shared between models, so each carries its own flag and its lists are linked
    // once.
    table->flags |= ScriptFunctionTable::kLinked;
  }
  for (u32 i = 0; i < model->ruleSetCount; ++i) {
    ScriptRuleSet* set = model->RuleSet(i);
    if (!set || (set->flags & ScriptRuleSet::kLinked)) continue;
    for (u32 k = 0; k < set->ruleCount; ++k)
      for (u32 list = 0; list < 3; ++list)
        ScriptLoader::LinkNodeList(set->rules[k].nodes[list], set->rules[k].unitCount[list]);
    set->flags |= ScriptRuleSet::kLinked;
  }
}

const ScriptVarEntry* ScriptModel::FindVariable(const ScrModifier* instance, const char* name) {
  if (!instance || !name) return nullptr;
  u32 depth = 0;
  // The search starts at the instance's own model, so a variable there hides an ancestor's of the
  // same name. Case is ignored.
  for (ScriptModel* m = instance->Model(); m && depth < kMaxChain; m = m->Parent(), ++depth) {
    const ScriptVarBlock* block = m->globals;
    if (!block) continue;
    for (u32 i = 0; i < block->entryCount; ++i)
      if (strcasecmp(block->entries[i].name, name) == 0) return &block->entries[i];
  }
  return nullptr;
}

void ScriptSignal::SetWorldOfKey(WorldOfKey lookup) { s_WorldOfKey = lookup; }

void ScriptSignal::Bind() {
  // A binding is made again from the names: a function word and native flag read from a
  // file are never taken as code.
  function = nullptr;
  native = 0;
  if (tableKey == 0) return;
  if (objectKey != 0) {
    Modifier* bound = nullptr;
    if (World* world = s_WorldOfKey ? s_WorldOfKey(objectKey) : nullptr) {
      bound = world->GetModifier(ScrModifier::kScriptType, occurrence);
    } else if (void* object = Find(objectKey)) {
      bound = static_cast<GameObject*>(object)->GetModifier(ScrModifier::kScriptType, occurrence);
    }
    // An object key that finds nothing clears the instance, while a key of 0 leaves the instance
    // as it was.
    instance = bound;
  }
  auto* table = ScriptRecordAt<ScriptFunctionTable>(Keel::ToRef32(Find(tableKey)));
  if (!table) return;
  // The name may fill its array without a terminator, hence the bounded length and the terminated
  // copy for the library.
  const size_t length = strnlen(name, sizeof(name));
  if (aidll::AiLibraryObject* library = aidll::AiLibraryModule::ActiveLibrary()) {
    char terminated[sizeof(name) + 1];
    std::memcpy(terminated, name, length);
    terminated[length] = 0;
    void* code = library->Function(table->nativeTableId, terminated);
    // Null code gives a null record, and the search goes on among the table's script functions.
    // When native is 1, function really points at a ScriptNativeFunction.
    if (ScriptNativeFunction* record = ScriptLoader::NativeFunction(table, code)) {
      function = reinterpret_cast<ScriptFunction*>(record);
      native = 1;
      return;
    }
  }
  for (u32 i = 0; i < table->count; ++i) {
    const ScriptFunction& f = table->functions[i];
    if ((f.flags & ScriptFunction::kBindable) && f.name && std::strlen(f.name) == length &&
        std::memcmp(f.name, name, length) == 0) {
      function = const_cast<ScriptFunction*>(&f);
      return;
    }
  }
}

void ScriptStock::ResolveReferences(const char* hint) {
  for (u32 k = 10; k < 15; ++k) GameObject::ResolveReference(&words[k], hint);
  // These words become plain object references, null where the key finds nothing, while words 10
  // to 14 go through GameObject.
  for (u32 k = 15; k < 20; ++k) words[k] = Keel::ToRef32(Find(words[k]));
}
