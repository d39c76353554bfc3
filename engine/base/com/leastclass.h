// Service classes that so far have nothing but their class record, their interface
// version and the three operations every service has: start-up can publish them, and
// their subsystems add the operations from slot 3 on.
//
//   COM_LEAST_CLASS(Manager, 2);                           in the namespace, in a header
//   COM_CLASS_BASICS(2)                                    in a fuller class's public part
//   COM_LEAST_CLASS_RECORD(ns::Manager, "ns::Manager");    at file scope, in one source
#pragma once

#include <new>

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

// The record, factory and version members every service class starts with (public).
#define COM_CLASS_BASICS(version)                                               \
  static com::ClassRecord s_ClassRecord;                                        \
  static com::Interface* Create(void* memory);                                  \
  static constexpr u32 kVersion = version;                                      \
  u32 GetInterfaceVersion() const override { return kVersion; }                 \
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

#define COM_LEAST_CLASS(Name, version)   \
  class Name : public com::Interface {   \
   public:                               \
    COM_CLASS_BASICS(version)            \
  }

#define COM_LEAST_CLASS_CONCAT2(a, b) a##b
#define COM_LEAST_CLASS_CONCAT(a, b) COM_LEAST_CLASS_CONCAT2(a, b)

#define COM_LEAST_CLASS_RECORD(Qualified, recordName)                                                    \
  com::ClassRecord Qualified::s_ClassRecord = {recordName, &Qualified::Create, sizeof(Qualified), nullptr, \
                                               nullptr, nullptr};                                         \
  com::Interface* Qualified::Create(void* memory) {                                                       \
    return memory ? new (memory) Qualified() : new Qualified();                                          \
  }                                                                                                       \
  static com::ClassRecordLink COM_LEAST_CLASS_CONCAT(s_LeastClassLink, __LINE__)(Qualified::s_ClassRecord)
