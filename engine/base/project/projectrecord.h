// The current-project record: which of the engine's known projects (game identities) is
// running. The engine's base services make it and free it at their release; any layer may
// ask which project runs. Changed on the main thread only.
#pragma once

#include "engine/base/containers/array.h"

class ProjectInfo;

class ProjectRecord {
 public:
  // The record with its two projects, "QexGame" (index 0) and "Quorrel" (index 1), none
  // current; null when memory ran out. Destroy deletes the projects and the record.
  static ProjectRecord* Create();
  static void Destroy(ProjectRecord* record);

  // True when the project of that index (0 "QexGame", 1 "Quorrel") is the running one.
  bool Is(s32 index) const { return m_Current == index; }
  // The same through the record the base services made; false without one.
  static bool IsCurrent(s32 index);
  bool HasCurrent() const { return m_Current != -1; }
  void Set(s32 index) { m_Current = index; }  // index or -1
  s32 Current() const { return m_Current; }
  u32 Count() const { return m_Projects.Count(); }
  // The project's class name.
  const char* NameOf(u32 index) const;

 private:
  ProjectRecord() = default;
  ~ProjectRecord();

  s32 m_Current = -1;
  Array<ProjectInfo*> m_Projects;
};

// The record made by the base services, or null.
ProjectRecord* GetProjectRecord();
void SetProjectRecord(ProjectRecord* record);

// Selects the first project, in index order, whose name (compared without case on the
// name's own length) begins the text; answers the length of its name, or 0 (nothing
// selected).
u32 SelectProjectByName(const char* text);
// Shutdown: no project is current any more.
void ClearCurrentProject();
