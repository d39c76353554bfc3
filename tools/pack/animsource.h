// The pack tool's animation steps: text descriptions (".wtx") of a clip and of an animation
// modifier. One statement a line, '#' starts a comment, numbers in C notation; "version N"
// sets the header's version and "bigendian" writes the payload big-endian.
//
//   clip       rate R (30 by default)  frames N  move BONE X Y Z  turn BONE x|y|z DEGREES:
//              a clip file (".trl", tag TRL_, version 34) of N frames at R a second (lasting
//              (N - 1) / R seconds) whose bones, by index, move from their origin at the given
//              units a second and turn about an axis at the given degrees a second from no
//              turn; a bone or kind not named has no channel. "packed rotation BITS" (1 … 15)
//              stores the turns bit-packed as fixed point of that many bits a component, and
//              "packed translation E M" the moves as signed small floats of exponent width E
//              (1 … 8) and mantissa width M (0 … 23). "signal BLOCK START LENGTH [MASK [VALUE]]"
//              adds an inert signal key to the clip's event key list in block BLOCK (below 60000),
//              lasting LENGTH seconds from START, seen by the instance states of MASK (3: entered
//              and ended) with its value (0); "sound BLOCK START LENGTH MASK BANK ITEM SUB ATTACH"
//              a key that plays (MASK bit 0) or stops (bit 1) a sound of the owner's sound bank
//              of that occurrence; "segment START LENGTH" a segment of the clip (block 60000), in
//              order
//   animation  flags F  id I  clip K0 [K1 [K2]]  track K0 [K1 [K2]]  rank N: an animation
//              modifier file (".ani", tag ANI, type 14, version 4 by default) with its clip and
//              event-track keys by slot (the null key for none) and its skeleton rank; versions
//              2 and 3 carry 36 zero bytes after the rank, version 2 no track keys
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

// Whether the description's first statement names one of the kinds above.
bool IsAnimSource(const std::string& source);
// Compiles the description into one file under key, named after the source with the kind's
// extension. False with a message naming the line when the description has an error.
bool CompileAnimSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                       std::string* error);

}  // namespace pack
