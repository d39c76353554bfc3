// Read requests of the disk request scheduler and the interface readers post
// them through. A reader posts a request under an id of its choosing and then
// waits for it (or is called back); the scheduler orders pending requests by
// deadline and head movement.
#pragma once

#include "engine/base/containers/inthashmap.h"
#include "keel/core/types.h"

using DiskRequestCallback = void (*)(u32 first, u32 second);

// One read as a caller posts it; Post copies it.
struct DiskRequest {
  u32 callbackFirst = 0;
  u32 callbackSecond = 0;
  f64 deadline = 0.0;  // seconds from now; Post makes it absolute
  u32 file = 0;        // operating-system handle, or a file key in the variants reading through a file system
  u64 offset = 0;
  u64 size = 0;        // high word 0
  u32 priority = 0;    // lower first; 0xFFFFFFFF: in posting order when nothing else is pending
  DiskRequestCallback callback = nullptr;
  // Where the bytes go. A 64-bit address does not fit the 32-bit id, so the request carries it.
  void* destination = nullptr;
};

// The scheduler's record of an accepted request.
struct PendingRequest {
  u32 done = 0;
  u32 callbackFirst = 0;
  u32 callbackSecond = 0;
  f64 deadline = 0.0;  // absolute
  u32 file = 0;
  u64 offset = 0;
  u64 size = 0;
  u32 priority = 0;
  DiskRequestCallback callback = nullptr;
  void* destination = nullptr;
  u32 state = 0;
  u32 id = 0;
};

// States of a request as GetState reports them.
constexpr u32 kRequestQueued = 0;
constexpr u32 kRequestPartlyRead = 1;
constexpr u32 kRequestReading = 2;
constexpr u32 kRequestComplete = 3;
constexpr u32 kRequestUnknown = 4;

// A pending record under its id (tables of these are set up with OpenHashTable::Init_8).
struct PendingRequestEntry {
  PendingRequest request;
  u32 reserved;  // keeps the key last in the 8-byte-aligned record
  u32 key;
};

// A request id no other read of this process uses (never 0).
u32 NextDiskRequestId();

class DiskSchedulerInterface {
 public:
  virtual ~DiskSchedulerInterface() = default;
  // Queues a copy of the request under id.
  virtual void Post(const DiskRequest& request, u32 id) = 0;
  virtual u32 GetState(u32 id) = 0;
  // Blocks until the request completed and collects it; false when no such request is known.
  virtual bool Wait(u32 id) = 0;
  // False when the request is complete or unknown.
  virtual bool Cancel(u32 id) = 0;
};
