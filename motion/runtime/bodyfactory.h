// Bodies as the body factories make them, and the factories: each module that makes
// bodies pushes its factory onto the head of the block-pool set's chain, so the chain
// asks the "Cloth" factory first and the "DataModule" one second.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"

namespace Motion {

// A body of the library: kind 1 static, 0x8002 rigid (bit 15 set for moving bodies).
class Body {
 public:
  explicit Body(u16 bodyKind) : kind(bodyKind) {}
  virtual ~Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  u16 kind;
};

// A static body, from block pool 9 under lock 2; its deleting destructor gives the
// storage back.
class StaticBody final : public Body {
 public:
  static constexpr u16 kKind = 1;
  StaticBody() : Body(kKind) {}
  static void operator delete(void* storage) noexcept;
};

// A rigid body, from block pool 10 under lock 6.
class RigidBody final : public Body {
 public:
  static constexpr u16 kKind = 0x8002;
  RigidBody() : Body(kKind) {}
  static void operator delete(void* storage) noexcept;
};

class BodyFactory : public LibraryObject {
 public:
  virtual ~BodyFactory() = default;
  // A new body of the kind, or null when this factory does not make it.
  virtual Body* Create(u16 kind) = 0;

  BodyFactory* next = nullptr;
};

// The "DataModule" factory: static (1) and rigid (0x8002) bodies from their pools.
class DataBodyFactory final : public BodyFactory {
 public:
  Body* Create(u16 kind) override;
};

}  // namespace Motion
