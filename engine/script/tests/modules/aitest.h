// What the test AI libraries and the native script library share with the AI manager
// tests: the libraries record the calls they receive in a log the test hands over through
// an exported pointer, and each writes and reads back a small state text.
#pragma once

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/ailibrary.h"

namespace aitest {

// Filled by the libraries: one line per call.
struct Log {
  char text[2048];
  void Add(const char* line) {
    std::strncat(text, line, sizeof(text) - std::strlen(text) - 2);
    std::strncat(text, "\n", sizeof(text) - std::strlen(text) - 1);
  }
};

// The library class of an AI library named NAME, with its version text.
template <const char* const* Name, const char* const* Version, Log** Sink>
class Library : public ai::LibraryObject {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory) { return memory ? new (memory) Library() : new Library(); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Start: logs the mode and the state it finds.
  void OnModuleLoad(void* argument) override {
    auto* context = static_cast<ai::LoadContext*>(argument);
    char state[64] = {};
    if (context && context->state) context->state->Stream()->Read(state, sizeof(state) - 1);
    char line[160];
    std::snprintf(line, sizeof(line), "%s start %u [%s]", *Name, context ? context->mode : 99u, state);
    if (*Sink) (*Sink)->Add(line);
    if (context && context->scratch) *context->scratch = 1;
  }
  // Stop: logs the mode and writes its state.
  void OnModuleUnload(void* argument) override {
    auto* context = static_cast<ai::LoadContext*>(argument);
    char line[160];
    std::snprintf(line, sizeof(line), "%s stop %u", *Name, context ? context->mode : 99u);
    if (*Sink) (*Sink)->Add(line);
    ++m_Stops;
    char state[64];
    const int n = std::snprintf(state, sizeof(state), "%s saved", *Name);
    if (context && context->state) context->state->Stream()->Write(state, static_cast<u32>(n));
  }
  void AttachInstance(u32, void*, u8*) override {}
  const char* GetVersionText() override { return *Version; }

 private:
  int m_Stops = 0;
};

template <const char* const* Name, const char* const* Version, Log** Sink>
com::ClassRecord Library<Name, Version, Sink>::s_ClassRecord = {nullptr, &Library::Create, sizeof(Library),
                                                               nullptr, nullptr, nullptr};

}  // namespace aitest
