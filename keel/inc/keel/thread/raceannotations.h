// Tells valgrind's race detector (drd) about synchronisation it cannot see:
// the library's own atomic locks and flags. Only a race-check build
// (QEX_RACE_ANNOTATIONS, the CMake option of that name) carries them; every
// other build compiles them to nothing.
#pragma once

#if defined(QEX_RACE_ANNOTATIONS) && QEX_RACE_ANNOTATIONS
#include <valgrind/drd.h>
// The mark is keyed one byte past the object's start: an odd address that a
// later pthread object reusing the memory can never have.
#define KEEL_RACE_HAPPENS_BEFORE(address) ANNOTATE_HAPPENS_BEFORE(reinterpret_cast<const char*>(address) + 1)
#define KEEL_RACE_HAPPENS_AFTER(address) ANNOTATE_HAPPENS_AFTER(reinterpret_cast<const char*>(address) + 1)
// Accesses to a word that is only changed atomically.
#define KEEL_RACE_ATOMIC(address, size) ANNOTATE_BENIGN_RACE_SIZED((address), (size), "atomic")
// Memory whose objects end (the detector forgets what it knew about them).
#define KEEL_RACE_FORGET(address, size) ANNOTATE_NEW_MEMORY((address), (size))
#else
#define KEEL_RACE_HAPPENS_BEFORE(address) ((void)0)
#define KEEL_RACE_HAPPENS_AFTER(address) ((void)0)
#define KEEL_RACE_ATOMIC(address, size) ((void)0)
#define KEEL_RACE_FORGET(address, size) ((void)0)
#endif
