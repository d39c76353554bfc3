#include "engine/script/scriptregistry.h"

#include <cstring>

ScriptRegistry& ScriptRegistry::Get() {
  static ScriptRegistry s_Registry;
  return s_Registry;
}

bool ScriptRegistry::Build() {
  if (m_Built) return true;
  m_Table.Zero();
  if (!m_Table.Init(sizeof(const ScriptFunctionRecord*), 0, true)) return false;
  m_Built = true;
  return true;
}

void ScriptRegistry::Release() {
  m_Table.SetDeferredSort(false);
  m_Table.Free();
  m_Built = false;
}

bool ScriptRegistry::Register(const ScriptFunctionRecord* record) {
  if (!m_Built || !record) return false;
  return m_Table.Insert(record->id, &record) != nullptr;
}

const ScriptFunctionRecord* ScriptRegistry::Find(u32 id) const {
  if (!m_Built) return nullptr;
  if (m_Table.DeferredSort()) {  // unsorted until deferred mode ends: search in order
    for (u32 i = 0; i < m_Table.Count(); ++i)
      if (m_Table.KeyAt(i) == id) return RecordAt(i);
    return nullptr;
  }
  const void* payload = m_Table.Get(id, nullptr);
  if (!payload) return nullptr;
  const ScriptFunctionRecord* record;
  std::memcpy(&record, payload, sizeof(record));
  return record;
}

const ScriptFunctionRecord* ScriptRegistry::RecordAt(u32 index) const {
  if (index >= m_Table.Count()) return nullptr;
  const ScriptFunctionRecord* record;
  std::memcpy(&record, m_Table.PayloadAt(index), sizeof(record));
  return record;
}
