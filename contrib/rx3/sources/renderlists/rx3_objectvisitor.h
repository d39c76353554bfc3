// The base of every object visitor: what a visibility query hands the objects it finds
// to. A visitor wants the objects whose pass mask shares a bit with its own pass mask
// (or with 0x01000000); the query calls Reset before the first object, Add once per
// accepted object, and the caller calls Finish when the query is over.
#pragma once

#include "keel/core/types.h"

class RX3_Object;

class RX3_ObjectVisitor {
 public:
  // Objects with this pass-mask bit are handed to every visitor.
  static constexpr u32 kAlwaysPassBit = 0x01000000u;

  explicit RX3_ObjectVisitor(u32 passMask) : m_PassMask(passMask) {}
  RX3_ObjectVisitor(const RX3_ObjectVisitor&) = delete;
  RX3_ObjectVisitor& operator=(const RX3_ObjectVisitor&) = delete;
  virtual ~RX3_ObjectVisitor() = default;

  virtual void Reset() = 0;
  virtual void Add(RX3_Object* object) = 0;
  virtual void Finish() = 0;

  u32 GetPassMask() const { return m_PassMask; }
  // Whether a query hands over an object of that pass mask.
  bool Wants(u32 objectPassMask) const { return (objectPassMask & (m_PassMask | kAlwaysPassBit)) != 0; }

 protected:
  u32 m_PassMask;
};
