/*
 * Keeps one global pointer to a record that owns the project objects and remembers which index is
 * current. Selection walks the record's names in index order and stores the index of the first one
 * that begins the text; queries compare against that index. The pointer is only borrowed: setting
 * it neither frees the old record nor takes over the new one, so it has to be replaced before the
 * record it names is destroyed.
 */
#include "engine/base/project/projectrecord.h"

#include <cstring>
#include <new>

#include "engine/base/project/projectinfo.h"
#include "keel/string/str.h"

namespace {
ProjectRecord* g_ProjectRecord = nullptr;

// True when the text begins with the name, without case.
bool ProjectRecordBeginsWithNoCase(const char* text, const char* name) {
  for (; *name; ++name, ++text) {
    // The end of the text is tested first, so a text shorter than the name fails at its
    // terminator.
    if (*text == '\0' || Keel::Str::LowerChar(*text) != Keel::Str::LowerChar(*name)) return false;
  }
  return true;
}
}  // namespace

ProjectRecord* ProjectRecord::Create() {
  ProjectRecord* record = new (std::nothrow) ProjectRecord;
  if (!record) return nullptr;
  ProjectInfo* projects[kProjectCount] = {};
  if (CreateProjectInfos(projects)) {
    for (ProjectInfo* project : projects) {
      // A project the array could not take is deleted here, because the destructor frees only what
      // the array holds.
      if (!record->m_Projects.Append(project)) delete project;
    }
  }
  return record;
}

void ProjectRecord::Destroy(ProjectRecord* record) { delete record; }

ProjectRecord::~ProjectRecord() {
  for (u32 i = 0; i < m_Projects.Count(); ++i) delete m_Projects[i];
  m_Projects.Free();
}

const char* ProjectRecord::NameOf(u32 index) const {
  return index < m_Projects.Count() ? m_Projects[index]->GetClassName() : nullptr;
}

bool ProjectRecord::IsCurrent(s32 index) { return g_ProjectRecord && g_ProjectRecord->Is(index); }

ProjectRecord* GetProjectRecord() { return g_ProjectRecord; }
void SetProjectRecord(ProjectRecord* record) { g_ProjectRecord = record; }

u32 SelectProjectByName(const char* text) {
  ProjectRecord* record = g_ProjectRecord;
  if (!record || !text) return 0;
  for (u32 i = 0; i < record->Count(); ++i) {
    const char* name = record->NameOf(i);
    if (name && ProjectRecordBeginsWithNoCase(text, name)) {
      record->Set(static_cast<s32>(i));
      return static_cast<u32>(std::strlen(name));
    }
  }
  return 0;
}

void ClearCurrentProject() {
  if (g_ProjectRecord && g_ProjectRecord->HasCurrent()) g_ProjectRecord->Set(-1);
}
