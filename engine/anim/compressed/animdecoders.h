// The ten channel decoders of compressed clips: one per kind (rotation, vector = translation or
// scale, user float), time behaviour (constant, animated) and encoding (plain, bit-packed). Each
// decodes one whole channel group of a clip at one instant of a frame set and writes every result
// to the output slot the id table names. Four channels per step, one per lane of 4-wide SSE2
// arithmetic, without per-channel branches.
//
// Groups: every decoder but DecodeConstantFloats handles ceil(count / 4) groups and writes an output
// for every entry of every group, the padding entries of the id table included; a padding lane
// decodes the group's last real channel again, so padding entries may name that channel's slot or a
// scratch slot. Key data is read with unaligned loads of up to 20 bytes from a value's first byte:
// blocks of clip data end with at least 32 readable bytes. A count of 0 writes nothing.
//
// Joint outputs are AnimJoint arrays; "row" outputs are the address of one row (rotation,
// translation or scale) of joint 0, joint j's row lying kJointRowStride floats further. Vector
// decoders write x, y, z and 1.0. The masks are 128-bit run masks (AnimClip::LeadingBitMask),
// 16-byte aligned: the span mask with n bits set, the frame mask with a bits set.
#pragma once

#include "engine/anim/compressed/animclip.h"

namespace anim {

void DecodeConstantRotations(u32 count, const u8* data, const u16* ids, AnimJoint* joints);
void DecodeConstantVectors(u32 count, const u8* data, const u16* ids, f32* row);
void DecodeConstantFloats(u32 count, const u8* data, const u16* ids, f32* out);
// rotation != 0: three components and the rebuilt fourth written to the rotation rows.
void DecodePackedConstantChannels(u32 count, const u8* data, const u16* ids, const PackedFormat* format, f32* row,
                                  u32 rotation);
void DecodePackedConstantFloats(u32 count, const u8* data, const u16* ids, const PackedFormat* format, f32* out);

// Animated decoders: first-key, interior-key and last-key sections of the kind, the frame set's key
// bitmap, the bit position of the group's first run (rotations: 0), n (0 … 128), a (0 … n) and x (0 … 1).
void DecodeAnimatedRotations(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                             const u8* bitmap, const u32* spanMask, const u32* frameMask, u32 n, u32 a, f32 x,
                             AnimJoint* joints);
void DecodeAnimatedVectors(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                           const u8* bitmap, u32 runStart, const u32* spanMask, const u32* frameMask, u32 n, u32 a,
                           f32 x, f32* row);
void DecodeAnimatedFloats(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                          const u8* bitmap, u32 runStart, const u32* spanMask, const u32* frameMask, u32 n, u32 a,
                          f32 x, f32* out);
// formats: one word per animated channel.
void DecodePackedAnimatedChannels(u32 count, const u16* ids, const PackedFormat* formats, const u8* first,
                                  const u8* interior, const u8* last, const u8* bitmap, u32 runStart,
                                  const u32* spanMask, const u32* frameMask, u32 n, u32 a, f32 x, f32* row,
                                  u32 rotation);
void DecodePackedAnimatedFloats(u32 count, const u16* ids, const PackedFormat* formats, const u8* first,
                                const u8* interior, const u8* last, const u8* bitmap, u32 runStart,
                                const u32* spanMask, const u32* frameMask, u32 n, u32 a, f32 x, f32* out);

}  // namespace anim
