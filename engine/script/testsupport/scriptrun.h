// Runs one script model outside the engine, for tests, data checks and the scriptrun tool:
// script files are given by key (or read from a folder whose file names are hexadecimal
// keys), served by an in-memory big-file service through a loading service of its own;
// Start loads the model, makes one instance without owner object, builds and restarts it;
// RunFrame runs it once with a frame time; Report prints its global buffer in hex and the
// state of its five track slots. Creates the script VM (with the VM keywords) when none
// exists and frees it again. Main thread; one ScriptRun at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keel/core/types.h"

class ScrModifier;

class ScriptRun {
 public:
  ScriptRun();
  ~ScriptRun();
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  void AddFile(u32 key, std::vector<u8> bytes);
  // Every regular file whose name up to its first dot is a hexadecimal key ("0A000001",
  // "0x0A000001.mdl"); the number of files added, -1 when the folder cannot be read.
  s32 AddFolder(const std::string& folder);

  // False when the model does not load.
  bool Start(u32 modelKey);
  void RunFrame(f32 frameTime);
  ScrModifier* Instance() const { return m_Instance; }
  // "globals: <hex bytes>" and one line per slot:
  // "slot N: track <key|-> resume <unit|-> timer <seconds> running <key|->".
  std::string Report() const;

 private:
  struct Services;
  std::unique_ptr<Services> m_Services;
  ScrModifier* m_Instance = nullptr;
  bool m_OwnsVm = false;
  f32 m_PreviousForcedTime = 0.0f;
};
