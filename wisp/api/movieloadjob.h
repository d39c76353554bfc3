// One movie load asked of the host: a block of the movie's job pool holding the target clip
// and its own copy of the URL. Start hands the load to the handle's load manager; a started
// job stays pending with its movie until the target's load is no longer waiting, a job that
// does not start is destroyed at once. Threads: under the handle's player lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class FixedPool;
class MovieClip;
struct HeapOwner;
class MovieHost;

class MovieLoadJob {
 public:
  // A job from the pool (the heap without one) with a copy of the URL; null when no block can
  // be had, the host then hearing status 14.
  static MovieLoadJob* Create(HeapOwner* heap, FixedPool* pool, MovieHost* host, MovieClip* target,
                              const char16_t* url);
  // Frees the URL copy, then the job. Null is ignored.
  static void Destroy(MovieLoadJob* job);

  // False without a URL; otherwise whether the host accepted the load of the URL for the target.
  bool Start();
  MovieClip* Target() const { return m_Target; }

 private:
  MovieLoadJob() = default;

  MovieHost* m_Host = nullptr;
  MovieClip* m_Target = nullptr;
  char16_t* m_Url = nullptr;  // owned
};

}  // namespace Wisp
