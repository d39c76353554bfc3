// Script hooks a host registers to hear of text fields: one per display node and kind
// (field created, text set, format set) in each of two phases, so that a host can run code
// before and after the other hooks of a change. A hook serves the fields of its node's
// subtree except where a nearer node has its own hook of the kind and phase. The hook is
// called with whether the field's font is marked in its host font file, and the field's
// script object. Used under the player's lock.
#pragma once

#include <memory>

#include "keel/core/types.h"

namespace Wisp {

class DisplayObject;
class Player;
class ScriptObject;
class TextField;

class TextChangeHooks {
 public:
  enum Kind : u32 { kCreated = 0, kTextSet = 1, kFormatSet = 2 };
  static constexpr u32 kKinds = 3;
  static constexpr u32 kPhases = 2;
  // The header flag of the host font a field's text uses (0: unmarked or not found), for a
  // host that answers it itself.
  using HeaderFlagQuery = u8 (*)(const TextField& field, void* user);

  explicit TextChangeHooks(Player& player);
  ~TextChangeHooks();
  TextChangeHooks(const TextChangeHooks&) = delete;
  TextChangeHooks& operator=(const TextChangeHooks&) = delete;

  // False for a kind above 2, a phase above 1 or no node.
  bool Remove(u32 kind, DisplayObject* node, u32 phase);
  // Replaces the node's hook (null only removes it). A new hook of kind 0 is called at once
  // for the fields that already exist at and below the node. False when the hook could not
  // be stored.
  bool Add(u32 kind, DisplayObject* node, ScriptObject* hook, u32 phase);
  // Calls the hook of the nearest node, from the field's node up, that has one.
  void Notify(u32 kind, DisplayObject* node, u32 phase);
  // Calls the hook for the start node's field and those below it, except the subtrees of
  // nodes with their own hook. A hook runs script, which may remove nodes: the walk holds
  // watched handles and passes over the nodes that went.
  void CallBelow(u32 kind, DisplayObject* start, ScriptObject* hook, u32 phase);
  // With check (phase 1), a field whose header flag is 0 is passed over.
  void CallHook(ScriptObject* hook, DisplayObject* node, bool check);

  ScriptObject* Find(u32 kind, const DisplayObject* node, u32 phase) const;
  u32 Count(u32 kind, u32 phase) const;
  void SetHeaderFlagQuery(HeaderFlagQuery query, void* user) {
    m_Query = query;
    m_QueryUser = user;
  }
  // The query's answer when one is set, else the field's own (TextField::GetFontHeaderFlag).
  u8 HeaderFlag(TextField& field) const;

 private:
  class Map;
  Map* MapOf(u32 kind, u32 phase) const;

  Player& m_Player;
  std::unique_ptr<Map> m_Maps[kPhases][kKinds];
  HeaderFlagQuery m_Query = nullptr;
  void* m_QueryUser = nullptr;
};

}  // namespace Wisp
