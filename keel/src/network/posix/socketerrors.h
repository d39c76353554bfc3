// The sockets layer's error numbers and their mapping to library error numbers.
#pragma once

#include "keel/core/types.h"

namespace Keel::Sockets {

enum : u32 {
  WSAEINTR = 10004,
  WSAEFAULT = 10014,
  WSAEINPROGRESS = 10036,
  WSAENETDOWN = 10050,
  WSAENOBUFS = 10055,
  WSAEPROCLIM = 10067,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

u32 MapStartError(u32 platformError);
u32 MapStopError(u32 platformError);
u32 MapResolveError(u32 platformError);

}  // namespace Keel::Sockets
