/*
 * Creates, starts and frees the record of one movie load, whose URL copy lets the caller's string
 * go once Create returns.
 */
#include "wisp/api/movieloadjob.h"

#include <cstring>
#include <new>

#include "wisp/port/hostapi.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

MovieLoadJob* MovieLoadJob::Create(HeapOwner* heap, FixedPool* pool, MovieHost* host, MovieClip* target,
                                   const char16_t* url) {
  void* memory = MemAlloc(&heap, pool, sizeof(MovieLoadJob), 0, 0);
  if (!memory) {
    if (host) HostApi::SetResultCode(host, 14);
    return nullptr;
  }
  auto* job = new (memory) MovieLoadJob();
  job->m_Host = host;
  job->m_Target = target;
  if (url) {
    // The terminator is counted and copied too: a URL of 5 characters takes 12 bytes.
    const u32 bytes = (WideStrLen(url) + 1) * sizeof(char16_t);
    job->m_Url = static_cast<char16_t*>(MemAlloc(&heap, nullptr, bytes, 0, 0));
    if (!job->m_Url) {
      Destroy(job);
      if (host) HostApi::SetResultCode(host, 14);
      return nullptr;
    }
    std::memcpy(job->m_Url, url, bytes);
  }
  return job;
}

// The URL is freed first, while the job that holds its pointer still exists; placement new
// requires the explicit destructor call.
void MovieLoadJob::Destroy(MovieLoadJob* job) {
  if (!job) return;
  MemFree(job->m_Url);
  job->~MovieLoadJob();
  MemFree(job);
}

bool MovieLoadJob::Start() {
  if (!m_Url) return false;
  return HostApi::RequestMovieLoad(m_Host, m_Url, m_Target);
}

}  // namespace Wisp
