/*
 * Reads effect parameter sets from tagged chunks, and copies, blends and compares them.
 * CreateEffectParams picks the class for a type and sets its defaults; Read then loops over the
 * tags, taking control lists itself and leaving the other tags to the class's ReadChunk, so a
 * field that no chunk stores keeps its default. Each parameter block starts with its 32-bit level,
 * which GetLevel and SetLevel reach without knowing the class. Blend and Equals walk the block by
 * the letters of m_Layout, which must therefore match the block field by field. Controls own a
 * counted curve reference each, which has to be released before the control is deleted.
 */
#include "slib/data/effectparams.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/base/stream/datastream.h"
#include "platform/xaudio2/xaudio2fx.h"
#include "slib/data/recordfields.h"

namespace SLib {

namespace {

// Any letter other than 'b' counts as four bytes; Blend and Equals add these sizes up to find each
// field's offset.
u32 EffectFieldSize(char field) { return field == 'b' ? 1 : 4; }

}  // namespace

EffectParams::~EffectParams() { FreeControls(); }

// Entries may be null after a list was only partly read or copied. The count goes back to 0, so a
// second call does nothing.
void EffectParams::FreeControls() {
  for (u32 i = 0; i < controlCount; ++i)
    if (controls[i]) {
      ReleaseCurveRef(controls[i]->words[ParameterControlDef::kCurveWord]);
      delete controls[i];
    }
  delete[] controls;
  controls = nullptr;
  controlCount = 0;
}

// Answers 1 only at the end tag. ReadChunk's own answer is not used: a failed read shows in the
// reader's state, and a tag the class does not know takes up only its own word, so the next word
// is read as a tag.
u32 EffectParams::Read(StreamReader& reader, DataFileHeader*) {
  FieldReader in(reader);
  const u32 listTag = type == 13 ? kCompressorControlListTag : kControlListTag;
  for (;;) {
    const u32 tag = in.Word("u_Tag");
    // A stream that ends before its end tag is refused: reading on would take whatever follows
    // (or nothing, for ever) as tags.
    if (!in.Ok()) return 0;
    if (tag == kEndTag) return 1;
    if (tag == listTag) {
      if (!ReadControls(in)) return 0;
    } else {
      ReadChunk(in, tag);
    }
    if (!in.Ok()) return 0;
  }
}

bool EffectParams::ReadControls(FieldReader& in) {
  const u32 count = in.Word("u_ControlCount");
  if (!in.Ok()) return false;
  // A second list replaces the first.
  FreeControls();
  if (count == 0) return true;
  // Each control takes 284 bytes: a count the stream cannot hold is refused before anything is
  // allocated.
  DataStream* stream = in.Reader().Stream();
  // A position past the end counts as nothing left; the plain difference would wrap to a huge
  // unsigned number.
  const u32 size = stream->GetSize(), position = stream->Tell();
  const u32 left = position < size ? size - position : 0;
  // Dividing the bytes left avoids the overflow that multiplying the count could have: 1000 bytes
  // left hold 3 controls (852 bytes), so a count of 4 is refused.
  if (count > left / kStoredControlBytes) return false;
  controls = new (std::nothrow) ParameterControlDef*[count]();
  if (!controls) return false;
  // Set before the controls are read, so that after a failure part of the way FreeControls still
  // releases those already made; the entries not reached are null from the allocation.
  controlCount = count;
  for (u32 i = 0; i < count; ++i) {
    controls[i] = new (std::nothrow) ParameterControlDef();
    if (!controls[i]) return false;
    u32* words = controls[i]->words;
    // A control of a newer version would leave the rest of the stream out of step.
    if (in.Word("u_Version") > kNewestControlVersion) return false;
    // The stored order is not the order of the words: the flags come first and the key, word 0,
    // only after the three reals.
    in.U32(&words[1], "mu_Flags");
    in.F32(reinterpret_cast<f32*>(&words[3]), "mf_RampTime");
    in.F32(reinterpret_cast<f32*>(&words[4]), "mf_RampTarget");
    in.F32(reinterpret_cast<f32*>(&words[5]), "mf_InputDivisor");
    in.U32(&words[0], "mu_ControlKey");
    in.Curve(&words[ParameterControlDef::kCurveWord], "curve");
    // These bytes are not kept, but they belong to the 284 of each control, and the next control
    // starts after them.
    in.Skip(256);
    if (!in.Ok()) return false;
  }
  return true;
}

void EffectParams::ReadLevel(FieldReader& in, const char* label) {
  s32 level = 0;
  in.S32(&level, label);
  // A failed read leaves the level the set already had.
  if (in.Ok()) SetLevel(level);
}

// Fills bytes 4 to 27 of the block with six raw 32-bit words, whatever their types, then the level
// at byte 0. The calling class must have a block of at least 28 bytes.
void EffectParams::ReadSixFieldsThenLevel(FieldReader& in) {
  in.Skip(4);  // the version
  auto* block = static_cast<u8*>(GetBlock());
  for (u32 i = 1; i <= 6; ++i) in.U32(reinterpret_cast<u32*>(block + 4 * i), "field");
  ReadLevel(in, "i_Vol");
}

namespace {

// A flag or version word, then count words, and one more when the word is not 0 (above
// moreAbove).
void SkipCountedChunk(FieldReader& in, u32 count, u32 moreAbove = 0) {
  const u32 word = in.Word("u_Flag");
  // With a count of 5, a word of 0 skips 20 more bytes and a word of 1 skips 24.
  in.Skip(4 * (count + (word > moreAbove ? 1 : 0)));
}

// The older reverb record's defaults (18 words; one i32 among reals).
void ResetOlderReverbRecord(u32 (&record)[18]) {
  const f32 reals[18] = {0.0f, -100.0f, 8.402f, 0.6f,    -600.0f, 0.102f, -600.0f, 0.0602f, 98.0f,
                         97.0f, 5000.0f, 0.0f,   20.0f,  0.0f,    0.0f,   0.05f,   100.0f,  0.0f};
  // The bits of the reals are copied, not converted. Entry 11 is the integer one, so its 0.0 is
  // then overwritten with the bits of -1.
  std::memcpy(record, reals, sizeof(record));
  const s32 minusOne = -1;
  std::memcpy(&record[11], &minusOne, 4);
}

// The reverb in its I3DL2 form (59 bytes): the twelve I3DL2 properties after the wet/dry mix
// (whose place the level takes), then the seven byte fields and the room size that the form has
// no counterpart for, which the conversion sets to the reverb's defaults. The block takes the
// converted fields; its level stays.
void ReadI3DL2Reverb(FieldReader& in, ReverbBlock& block) {
  pxaudio2::XAUDIO2FX_REVERB_I3DL2_PARAMETERS i3dl2 = {};
  in.S32(&i3dl2.Room, "Room");
  in.S32(&i3dl2.RoomHF, "RoomHF");
  in.F32(&i3dl2.RoomRolloffFactor, "RoomRolloffFactor");
  in.F32(&i3dl2.DecayTime, "DecayTime");
  in.F32(&i3dl2.DecayHFRatio, "DecayHFRatio");
  in.S32(&i3dl2.Reflections, "Reflections");
  in.F32(&i3dl2.ReflectionsDelay, "ReflectionsDelay");
  in.S32(&i3dl2.Reverb, "Reverb");
  in.F32(&i3dl2.ReverbDelay, "ReverbDelay");
  in.F32(&i3dl2.Diffusion, "Diffusion");
  in.F32(&i3dl2.Density, "Density");
  in.F32(&i3dl2.HFReference, "HFReference");
  in.Skip(7 + 4);
  // Nothing has touched the block yet, so a short read leaves it as it was.
  if (!in.Ok()) return;
  pxaudio2::XAUDIO2FX_REVERB_PARAMETERS native = {};
  pxaudio2::ReverbConvertI3DL2ToNative(&i3dl2, &native);
  // The native form has its wet/dry mix where the block has its level, and the copy below
  // overwrites it; the level is saved here and put back afterwards.
  const s32 level = block.level;
  static_assert(sizeof(native) == sizeof(block), "the block has the native layout after its level");
  std::memcpy(&block, &native, sizeof(block));
  block.level = level;
}

}  // namespace

// A known tag whose content is not kept must still be skipped by its exact size, or the next tag
// would be read from the middle of the chunk. Two chunks carry the level; the later one in the
// stream wins.
bool EchoParams::ReadChunk(FieldReader& in, u32 tag) {
  switch (tag) {
    case 59984: in.Skip(12 * 4); return true;
    case 59985: in.Skip(6 * 4); return true;
    case 59987: SkipCountedChunk(in, 5); return true;
    case 59988: SkipCountedChunk(in, 4); return true;
    case 59989: ReadLevel(in, "i_Vol"); return true;
    case 59990: in.Skip(40 * 4); return true;
    case 59991:
      in.Skip(4);
      ReadLevel(in, "i_Vol");
      in.F32(&block.delay, "mf_Delay");
      in.F32(&block.feedback, "mf_Feedback");
      return true;
    default: return false;
  }
}

bool ReverbParams::ReadChunk(FieldReader& in, u32 tag) {
  switch (tag) {
    case 59984: in.Skip(31 * 4); return true;
    case 59985: in.Skip(29 * 4); return true;
    case 59987: SkipCountedChunk(in, 28); return true;
    case 59988: SkipCountedChunk(in, 10); return true;
    case 59989: {
      const u32 version = in.Word("u_Version");
      if (version == 2) {
        ReadI3DL2Reverb(in, block);
        return true;
      }
      // The level's place depends on the version: first from version 3 on, last in version 1, and
      // not stored in version 0.
      if (version >= 3) ReadLevel(in, "i_Vol");
      in.U32(&block.reflectionsDelay, "ReflectionsDelay");
      // These twelve bytes are read past the FieldReader, so a short count has to be turned into
      // its failure state by hand.
      if (in.Ok() && in.Reader().Read(&block.reverbDelay, 12) != 12) in.Fail();
      // The list gives the stored order of the eight reals, so its order must not change.
      for (f32* field : {&block.roomFilterFreq, &block.roomFilterMain, &block.roomFilterHF, &block.reflectionsGain,
                         &block.reverbGain, &block.decayTime, &block.density, &block.roomSize})
        in.F32(field, "reverb");
      if (version == 1) ReadLevel(in, "i_Vol");
      return true;
    }
    case 59990: {
      const u32 version = in.Word("u_Version");
      // Skips 44 bytes for version 0, 48 for version 1 and 76 for later ones; only the first two
      // reset the older record.
      in.Skip(4 * (version == 0 ? 11 : version == 1 ? 12 : 19));
      if (version <= 1) ResetOlderReverbRecord(olderRecord);
      return true;
    }
    case 59991: ReadLevel(in, "i_Vol"); return true;
    default: return false;
  }
}

bool EqParams::ReadChunk(FieldReader& in, u32 tag) {
  switch (tag) {
    case 59985: in.Skip(11 * 4); return true;
    case 59987: SkipCountedChunk(in, 10); return true;
    case 59988: ReadLevel(in, "i_Vol"); return true;
    // Here the extra word comes only with a word above 1: 0 and 1 skip 64 bytes, 2 skips 68.
    case 59989: SkipCountedChunk(in, 16, 1); return true;
    case 59990:
      in.Skip(4);
      ReadLevel(in, "i_Vol");
      for (EqBand& band : block.bands) {
        in.S32(&band.gain, "mi_Gain");
        in.F32(&band.centre, "mf_Center");
        in.F32(&band.bandwidth, "mf_Bandwidth");
      }
      return true;
    default: return false;
  }
}

bool FlangerParams::ReadChunk(FieldReader& in, u32 tag) {
  // The two types served here number their chunks differently, so the type is checked before the
  // tag: 59988 is the level for type 8 but a skipped chunk for type 6.
  if (type == 8) {
    switch (tag) {
      case 59985: in.Skip(7 * 4); return true;
      case 59987: SkipCountedChunk(in, 6); return true;
      case 59988: ReadLevel(in, "i_Vol"); return true;
      case 59989: ReadSixFieldsThenLevel(in); return true;
      default: return false;
    }
  }
  switch (tag) {
    case 59984: in.Skip(10 * 4); return true;
    case 59985: in.Skip(7 * 4); return true;
    case 59987: SkipCountedChunk(in, 6); return true;
    case 59988: SkipCountedChunk(in, 4); return true;
    case 59989: ReadLevel(in, "i_Vol"); return true;
    case 59990: ReadSixFieldsThenLevel(in); return true;
    default: return false;
  }
}

bool DistortionParams::ReadChunk(FieldReader& in, u32 tag) {
  switch (tag) {
    case 59985: in.Skip(6 * 4); return true;
    case 59987: SkipCountedChunk(in, 5); return true;
    case 59988: ReadLevel(in, "i_Vol"); return true;
    case 59989: in.Skip(8 * 4); return true;
    case 59990: ReadSixFieldsThenLevel(in); return true;
    default: return false;
  }
}

bool CompressorParams::ReadChunk(FieldReader& in, u32 tag) {
  if (tag != 43690) return false;
  ReadSixFieldsThenLevel(in);
  return true;
}

// Zeroes the level too; this is not the same as setting the defaults.
void EffectParams::Clear() {
  if (void* block = GetBlock()) std::memset(block, 0, m_BlockBytes);
}

// Must not be given the set itself, whose controls are freed first. The controls are copied
// whatever the other set's type, the block only between sets of one type. Without memory, controls
// are left out and nothing is reported.
void EffectParams::CopyFrom(const EffectParams& other) {
  FreeControls();
  if (other.controlCount) {
    controls = new (std::nothrow) ParameterControlDef*[other.controlCount]();
    if (controls) {
      controlCount = other.controlCount;
      for (u32 i = 0; i < controlCount; ++i) {
        if (!other.controls[i]) continue;
        controls[i] = new (std::nothrow) ParameterControlDef(*other.controls[i]);
        if (!controls[i]) continue;
        u32& curve = controls[i]->words[ParameterControlDef::kCurveWord];
        // The copied word is the source's reference, which this copy has not counted. It is
        // cleared so that SetCurveRef starts from an empty slot.
        curve = 0;
        SetCurveRef(curve, other.controls[i]->words[ParameterControlDef::kCurveWord]);
      }
    }
  }
  if (other.type == type && GetBlock() && other.GetBlock())
    std::memcpy(GetBlock(), other.GetBlock(), m_BlockBytes);
}

// Writes a * setA + b * setB field by field; the weights are used as given, not scaled to a sum of
// 1. Sets of another type or without a block leave this one unchanged, and controls are not
// blended. Each field is read before it is written, so this set may also be one of the inputs.
void EffectParams::Blend(f32 a, const EffectParams& setA, f32 b, const EffectParams& setB) {
  auto* out = static_cast<u8*>(GetBlock());
  const auto* inA = static_cast<const u8*>(setA.GetBlock());
  const auto* inB = static_cast<const u8*>(setB.GetBlock());
  if (!out || !inA || !inB || setA.type != type || setB.type != type) return;
  u32 offset = 0;
  for (const char* field = m_Layout; *field; offset += EffectFieldSize(*field++)) {
    if (*field == 'b') {
      // The fraction is cut off: 10 and 13 at half weight each give 11, where an 'i' field rounds
      // 11.5 to 12.
      out[offset] = static_cast<u8>(a * inA[offset] + b * inB[offset]);
      continue;
    }
    u32 bitsA, bitsB, result;
    std::memcpy(&bitsA, inA + offset, 4);
    std::memcpy(&bitsB, inB + offset, 4);
    if (*field == 'f') {
      f32 x, y;
      std::memcpy(&x, &bitsA, 4);
      std::memcpy(&y, &bitsB, 4);
      const f32 blended = a * x + b * y;
      std::memcpy(&result, &blended, 4);
    } else if (*field == 'i') {
      result = static_cast<u32>(static_cast<s32>(
          std::round(a * static_cast<f32>(static_cast<s32>(bitsA)) + b * static_cast<f32>(static_cast<s32>(bitsB)))));
    } else {
      result = static_cast<u32>(a * static_cast<f32>(bitsA) + b * static_cast<f32>(bitsB));
    }
    std::memcpy(out + offset, &result, 4);
  }
}

bool EffectParams::Equals(const EffectParams& other) const {
  if (other.type != type) return false;
  const auto* x = static_cast<const u8*>(GetBlock());
  const auto* y = static_cast<const u8*>(other.GetBlock());
  // Two sets without blocks are equal, one with and one without are not. Controls are not compared
  // at all.
  if (!x || !y) return x == y;
  u32 offset = 0;
  for (const char* field = m_Layout; *field; offset += EffectFieldSize(*field++)) {
    if (*field == 'f') {
      f32 p, q;
      std::memcpy(&p, x + offset, 4);
      std::memcpy(&q, y + offset, 4);
      // Written as a negated test so that a NaN on either side makes the sets unequal.
      if (!(std::fabs(p - q) <= kEqualTolerance)) return false;
    } else if (std::memcmp(x + offset, y + offset, EffectFieldSize(*field)) != 0) {
      return false;
    }
  }
  return true;
}

s32 EffectParams::GetLevel() const {
  s32 level = 0;
  if (const void* block = GetBlock()) std::memcpy(&level, block, 4);
  return level;
}

void EffectParams::SetLevel(s32 level) {
  if (void* block = GetBlock()) std::memcpy(block, &level, 4);
}

// The caller owns the set. Null means either a type without a class, such as 4 or 5, or no memory.
EffectParams* CreateEffectParams(s32 type) {
  EffectParams* set = nullptr;
  switch (type) {
    case 0: set = new (std::nothrow) EchoParams(); break;
    case 1: set = new (std::nothrow) ReverbParams(); break;
    case 2: set = new (std::nothrow) EqParams(); break;
    case 3: set = new (std::nothrow) NoEffectParams(); break;
    case 6:
    case 8: set = new (std::nothrow) FlangerParams(type); break;
    case 7: set = new (std::nothrow) DistortionParams(); break;
    case 13: set = new (std::nothrow) CompressorParams(); break;
    default: return nullptr;
  }
  if (set) set->SetDefaults();
  return set;
}

EffectParams* CloneEffectParams(const EffectParams* set) {
  if (!set) return nullptr;
  // Creating the copy with the same type is what lets CopyFrom take the block over as well.
  EffectParams* copy = CreateEffectParams(set->type);
  if (copy) copy->CopyFrom(*set);
  return copy;
}

}  // namespace SLib
