/*
 * Reads an aux send from its stored record and copies it, holding one use of the level curve that
 * the destructor gives back.
 */
#include "slib/data/groupauxsend.h"

#include "slib/data/recordfields.h"
#include "slib/data/sounddata.h"

namespace SLib {

GroupAuxSend::~GroupAuxSend() { ReleaseCurveRef(curve); }

u32 GroupAuxSend::Read(StreamReader& reader) {
  FieldReader in(reader);
  const u32 recordVersion = in.Word("u_Version");
  in.U32(&flags, "mu_Flags");
  // Version 0 kept the two flags at bits 1 and 5.
  if (recordVersion == 0) flags = ((flags >> 1) & 1) | (((flags >> 5) & 1) << 1);
  in.S32(&level, "mi_Level");
  if (recordVersion <= 1) in.Skip(4);
  // The stored kUseCurve bit is ignored: the flag follows the key, so a key of 0 leaves the send
  // on its fixed level.
  flags &= ~kUseCurve;
  const u32 key = in.Word("curveKey");
  if (key) {
    flags |= kUseCurve;
    RequestCurveResource(key, &curve);
  }
  if (recordVersion <= 1) in.Skip(4);
  return in.Ok();
}

void GroupAuxSend::CopyFrom(const GroupAuxSend& other) {
  flags = other.flags;
  level = other.level;
  SetCurveRef(curve, other.curve);
}

}  // namespace SLib
