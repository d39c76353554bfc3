// One static record per service implementation class. Name, factory and size are
// fixed data; the singleton and interface-name words are written when the class's
// object is registered as a service and cleared when it is released.
// Static initialisation links every record of the program at the head of one chain
// (com::ClassRecordHead), so the chain runs from the record linked last to the first;
// the class manager indexes that chain by class name.
#pragma once

#include <new>

#include "keel/core/types.h"

namespace com {

class Interface;

struct ClassRecord {
  // Constructs the object in the given memory, or takes memory of its own when
  // given null. Answers null when no memory could be had.
  using Factory = Interface* (*)(void* memory);

  const char* className;
  Factory factory;
  u32 objectSize;
  Interface* singleton;
  const char* interfaceName;
  ClassRecord* next;

  void Register(Interface* object, const char* name) {
    singleton = object;
    interfaceName = name;
  }
  void Unregister() {
    singleton = nullptr;
    interfaceName = nullptr;
  }
};

// Records are statics outside the engine arena: their words are native pointers.
static_assert(sizeof(ClassRecord) == 6 * sizeof(void*), "six words per class record");

using ClassFactory = ClassRecord::Factory;

// The first record of the program's chain; null before static initialisation.
extern ClassRecord* ClassRecordHead;

// Pushes a record at the head of the program's chain. Defined as a static beside the
// record it links; a record already in the chain is not linked twice.
struct ClassRecordLink {
  explicit ClassRecordLink(ClassRecord& record);
};

// A function per engine module that refers to the module's records, so that a static
// library keeps the module's object files (and with them the statics that link the
// records) in every program; start-up calls each anchor once.
using LinkAnchor = void (*)();

}  // namespace com

// The record, factory and version members every service class starts with, in its
// public part (the class derives from com::Interface):
//   COM_CLASS_BASICS(2)
#define COM_CLASS_BASICS(version)                                               \
  static com::ClassRecord s_ClassRecord;                                        \
  static com::Interface* Create(void* memory);                                  \
  static constexpr u32 kVersion = version;                                      \
  u32 GetInterfaceVersion() const override { return kVersion; }                 \
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

#define COM_CLASS_RECORD_CONCAT2(a, b) a##b
#define COM_CLASS_RECORD_CONCAT(a, b) COM_CLASS_RECORD_CONCAT2(a, b)

// Defines the record and the factory of such a class and links the record into the
// program's chain; at file scope, in one source:
//   COM_CLASS_RECORD(ns::Manager, "ns::Manager");
#define COM_CLASS_RECORD(Qualified, recordName)                                                           \
  com::ClassRecord Qualified::s_ClassRecord = {recordName, &Qualified::Create, sizeof(Qualified), nullptr, \
                                               nullptr, nullptr};                                         \
  com::Interface* Qualified::Create(void* memory) {                                                       \
    return memory ? new (memory) Qualified() : new Qualified();                                          \
  }                                                                                                       \
  static com::ClassRecordLink COM_CLASS_RECORD_CONCAT(s_ClassRecordLink, __LINE__)(Qualified::s_ClassRecord)
