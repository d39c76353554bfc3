// Project identities: each game project the engine can run is described by one small
// object answering its display name, class name and project id.
#pragma once

#include "keel/core/types.h"

class ProjectInfo {
 public:
  static constexpr u32 kNameSize = 256;

  ProjectInfo(u32 index, const char* displayName);
  virtual ~ProjectInfo() = default;
  ProjectInfo(const ProjectInfo&) = delete;
  ProjectInfo& operator=(const ProjectInfo&) = delete;

  // The object's own name buffer.
  virtual const char* GetDisplayName() const { return m_DisplayName; }
  virtual const char* GetClassName() const = 0;
  virtual u32 GetProjectId() const = 0;

  u32 Index() const { return m_Index; }

 private:
  u32 m_Index;
  char m_DisplayName[kNameSize];
};

class QexGameProjectInfo final : public ProjectInfo {
 public:
  QexGameProjectInfo() : ProjectInfo(0, "Default Qex Game") {}
  const char* GetClassName() const override { return "QexGame"; }
  u32 GetProjectId() const override { return 0xF00000; }
};

class QuorrelProjectInfo final : public ProjectInfo {
 public:
  QuorrelProjectInfo() : ProjectInfo(1, "Quorrel") {}
  const char* GetClassName() const override { return "Quorrel"; }
  u32 GetProjectId() const override { return 0x300000; }
};

// The engine's known projects, in list order: the default project, then the second.
constexpr u32 kProjectCount = 2;
// Fills out with new objects (operator new) in list order; false, with out all null,
// when memory runs out. The caller owns them.
bool CreateProjectInfos(ProjectInfo* out[kProjectCount]);
