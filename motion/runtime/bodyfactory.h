// The body factories: each module that makes bodies pushes its factory onto the head of
// the block-pool set's chain, so the chain asks the "Cloth" factory first and the
// "DataModule" one second. The bodies themselves are the world's (motion/world/body.h).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"

namespace Motion {

class Body;

class BodyFactory : public LibraryObject {
 public:
  virtual ~BodyFactory() = default;
  // A new body of the kind, or null when this factory does not make it.
  virtual Body* Create(u16 kind) = 0;

  BodyFactory* next = nullptr;
};

// The "DataModule" factory: static (1) and rigid (0x8002) bodies from their pools
// (defined with the bodies, motion/world/staticbody.cpp).
class DataBodyFactory final : public BodyFactory {
 public:
  Body* Create(u16 kind) override;
};

// One body read from a chunk stream (its kind chunk 0x0C01, then its own chunks) through
// the factory chain, as a scene load reads each body; its references resolved within the
// stream. Null when no factory makes the kind or the reader failed (the body is then
// destroyed); then *reason, when given, is the reader's failure reason (null when the
// refusal named none), else null.
Body* CreateBodyFromData(const void* bytes, u32 size, const char** reason = nullptr);

}  // namespace Motion
