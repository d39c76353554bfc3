// The IO_ library's input functions over the input layer (engine/io), and the inert
// motion-controller, pointer and requirement functions.
#include <cstring>
#include <utility>

#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/io/input.h"
#include "engine/world/scriptlibs/scriptlibio_parts.h"

namespace iolib {
namespace {

// Pads reduce modulo 10 (12 acts on pad 2); a negative pad names none.
bool PadSlot(s64 pad, u32* slot) {
  // The sign is tested before the remainder because C++ keeps it: -1 % 10 is -1, which would turn
  // into 4294967295 as a u32. On refusal the slot is left unwritten, so callers may read it only
  // after a true result.
  if (pad < 0) return false;
  *slot = static_cast<u32>(pad % 10);
  // The slot is now 0 to 9 whatever the script passed: 10 gives 0 and 27 gives 7.
  return true;
}
// The pad as given (the parameter and gyro functions); negative or too large names none.
bool PadAsGiven(s64 pad, u32* slot) {
  // The upper bound is tested on the full 64 bits, before the cast. Without it 0x100000000 would
  // lose its high word and act on pad 0.
  if (pad < 0 || pad > 0x7FFFFFFF) return false;
  *slot = static_cast<u32>(pad);
  // Nothing is reduced here, so pad 12 reaches the input layer as 12, where the button and stick
  // functions would use 2.
  return true;
}
// The input layer and the math library have separate vector types, so the components are copied
// one by one.
void ToScript(const io::Vector3& v, mth::Vector3* out) { *out = {v.x, v.y, v.z}; }

// ---- keyboard
s64 IO_KeyboardKeyPressed(s64 key) { return io::KeyboardKeyPressed(static_cast<u32>(key)); }
// Key codes keep their low 32 bits and are not range checked here; -1 arrives as 0xFFFFFFFF.
s64 IO_KeyboardKeyJustPressed(s64 key) { return io::KeyboardKeyJustPressed(static_cast<u32>(key)); }
s64 IO_KeyboardKeyJustReleased(s64 key) { return io::KeyboardKeyJustReleased(static_cast<u32>(key)); }

// ---- pads
// A pad's button query; false for a refused pad.
s64 PadButton(s64 pad, s64 button, bool (*query)(u32, u32)) {
  // Left uninitialised on purpose: PadSlot writes it whenever it returns true, and no path below
  // reads it otherwise.
  u32 n;
  // The && keeps the query from running with an unset slot. The button number is passed on as its
  // low 32 bits, without a range check.
  return PadSlot(pad, &n) && query(n, static_cast<u32>(button));
}
// The pressed, just pressed and just released functions differ only in the query they hand to
// PadButton, so a change to the pad rule there reaches all three.
s64 IO_JoystickButtonPressed(s64 pad, s64 button) { return PadButton(pad, button, &io::JoystickButtonPressed); }
s64 IO_JoystickButtonJustPressed(s64 pad, s64 button) { return PadButton(pad, button, &io::JoystickButtonJustPressed); }
s64 IO_JoystickButtonJustReleased(s64 pad, s64 button) {
  return PadButton(pad, button, &io::JoystickButtonJustReleased);
}
// A pad's vector query; the zero vector for a refused pad.
void PadVector(s64 pad, s64 which, void (*query)(u32, s32, io::Vector3*), mth::Vector3* out) {
  u32 n;
  // Zeroed before the query, so a refused pad still gives the script a defined result, and so does
  // a query that leaves the vector alone.
  io::Vector3 v{0.0f, 0.0f, 0.0f};
  // The selector is narrowed as a signed value, so -1 stays -1 for the query instead of becoming a
  // huge index.
  if (PadSlot(pad, &n)) query(n, static_cast<s32>(which), &v);
  ToScript(v, out);
}
// Registered under two numbers, 113 and 140, so a change here shows under both script names.
void IO_JoystickMove(s64 pad, s64 stick, mth::Vector3* out) { PadVector(pad, stick, &io::JoystickStickGet, out); }
void IO_JoystickSetButtonMask(s64 pad, s64 mask) {
  u32 n;
  // A refused pad makes this a silent no-op; the script gets no sign of it. The mask keeps its low
  // 32 bits.
  if (PadSlot(pad, &n)) io::JoystickButtonMaskSet(n, static_cast<u32>(mask));
}
void IO_JoystickStickEnable(s64 pad, s64 stick, s64 enable) {
  u32 n;
  // Only sticks 0 to 2 pass. The range is tested on the 64-bit value, so 0x100000000 is dropped
  // here and cannot be narrowed to stick 0.
  if (PadSlot(pad, &n) && stick >= 0 && stick < 3)
    io::JoystickStickEnableSet(n, static_cast<u32>(stick), static_cast<u32>(enable));
}
s64 IO_JoystickHere(s64 pad) {
  u32 n;
  // A refused pad answers 0, the same as a pad that is not there. The second argument is fixed at
  // 0, so scripts cannot choose it.
  return PadSlot(pad, &n) && io::JoystickHere(n, 0);
}
s64 IO_JoystickIsAccelEnable(s64 pad, s64 axis) {
  u32 n;
  return PadSlot(pad, &n) && io::JoystickIsAccelEnabled(n, static_cast<s32>(axis));
}
void IO_JoystickGetAccelMax(s64 pad, s64 axis, mth::Vector3* out) {
  // The axis goes through PadVector as its selector, so a refused pad yields the zero vector here
  // too.
  PadVector(pad, axis, &io::JoystickAccelMaxGet, out);
}
void IO_JoystickGetAccel(s64 pad, s64 axis, mth::Vector3* out) { PadVector(pad, axis, &io::JoystickAccelGet, out); }
void IO_JoystickRumbleSet(s64 pad, s64 motor, f32 speed, f32 duration) {
  u32 n;
  // Motors other than 0 and 1 are ignored without an error. Speed and duration are forwarded as
  // given, with no clamping here.
  if (PadSlot(pad, &n) && (motor == 0 || motor == 1)) io::JoystickRumbleSet(n, static_cast<u32>(motor), speed, duration);
}
s64 IO_JoystickTypeGet(s64 pad) {
  u32 n;
  // Zero stands for a refused pad, so a script cannot tell it from a pad whose type is reported as
  // 0.
  return PadSlot(pad, &n) ? io::JoystickTypeGet(n) : 0;
}
// The angles are declared as u32 so that their raw bits arrive untouched. A numeric conversion
// would ruin them: 0x3F800000 is the float 1.0, but cast by value it would become 1065353216.0.
void IO_JoystickSetGyroAngles(s64 pad, u32 a, u32 b, u32 c) {
  u32 n;
  if (!PadAsGiven(pad, &n)) return;
  // the three words go on unchanged, as the floats they are
  u32 words[3] = {a, b, c};
  f32 angles[3];
  // Copying the bytes is the well-defined way to reread the words as floats; reading them through
  // a cast pointer would break the aliasing rules.
  std::memcpy(angles, words, sizeof angles);
  io::JoystickSetGyroAngles(n, angles);
}
// The three vectors are part of the script signature and are ignored; only the pad number reaches
// the input layer.
void IO_JoystickSetGyroBase(s64 pad, const mth::Vector3*, const mth::Vector3*, const mth::Vector3*) {
  u32 n;
  if (PadAsGiven(pad, &n)) io::JoystickSetGyroBase(n);
}
void IO_JoystickSetParameterI(s64 pad, s64 id, s64 value) {
  u32 n;
  // The value is cut to 32 bits and stays signed: 0xFFFFFFFF from the script is stored as -1.
  if (PadAsGiven(pad, &n)) io::JoystickSetParameterI(n, static_cast<u32>(id), static_cast<s32>(value));
}
void IO_JoystickSetParameterF(s64 pad, s64 id, f32 value) {
  u32 n;
  if (PadAsGiven(pad, &n)) io::JoystickSetParameterF(n, static_cast<u32>(id), value);
}
void IO_JoystickSetParameterF2(s64 pad, s64 id, f32 a, f32 b) {
  u32 n;
  // The input layer takes the components as one array, so the separate script arguments are packed
  // in order first.
  const f32 values[2] = {a, b};
  if (PadAsGiven(pad, &n)) io::JoystickSetParameterF2(n, static_cast<u32>(id), values);
}
void IO_JoystickSetParameterF3(s64 pad, s64 id, f32 a, f32 b, f32 c) {
  u32 n;
  const f32 values[3] = {a, b, c};
  if (PadAsGiven(pad, &n)) io::JoystickSetParameterF3(n, static_cast<u32>(id), values);
}
void IO_JoystickGetParameterI(s64 pad, s64 id, s32* out) {
  u32 n;
  // For a refused pad the output keeps what the caller had in it, unlike the vector queries, which
  // write zeros. Scripts can therefore preload a default.
  if (PadAsGiven(pad, &n)) *out = io::JoystickGetParameterI(n, static_cast<u32>(id));
}
void IO_JoystickGetParameterF(s64 pad, s64 id, f32* out) {
  u32 n;
  if (PadAsGiven(pad, &n)) *out = io::JoystickGetParameterF(n, static_cast<u32>(id));
}
void IO_JoystickGetParameterF2(s64 pad, s64 id, f32* a, f32* b) {
  u32 n;
  // The array starts from the caller's values, so a component the input layer leaves alone is
  // written back unchanged. Both pointers are read before the pad is checked and must be valid
  // even for a pad that is refused.
  f32 values[2] = {*a, *b};
  if (!PadAsGiven(pad, &n)) return;
  io::JoystickGetParameterF2(n, static_cast<u32>(id), values);
  *a = values[0];
  *b = values[1];
}
void IO_JoystickGetParameterF3(s64 pad, s64 id, f32* a, f32* b, f32* c) {
  u32 n;
  // Same scheme as the two-component getter: preload, query, write back. All three pointers must
  // be valid on entry.
  f32 values[3] = {*a, *b, *c};
  if (!PadAsGiven(pad, &n)) return;
  io::JoystickGetParameterF3(n, static_cast<u32>(id), values);
  *a = values[0];
  *b = values[1];
  *c = values[2];
}
// Pads outside 0 to 9 have no event word.
s64 IO_JoystickPeekLastConnectionEvent(s64 pad) {
  // The pad is bounds checked and not reduced modulo 10: pad 12 answers 0 here, while the button
  // functions would read pad 2. The test precedes the cast so a negative pad cannot turn into a
  // large index.
  return pad >= 0 && pad < io::kPadSlots ? io::JoystickPeekLastConnectionEvent(static_cast<u32>(pad)) : 0;
}
s64 IO_JoystickPopLastConnectionEvent(s64 pad) {
  return pad >= 0 && pad < io::kPadSlots ? io::JoystickPopLastConnectionEvent(static_cast<u32>(pad)) : 0;
}

// ---- mouse
void IO_MouseMove(mth::Vector3* out) {
  // Starts at zero so that the script reads a defined vector even if the input layer writes
  // nothing.
  io::Vector3 v{0.0f, 0.0f, 0.0f};
  io::MouseMoveGet(&v);
  ToScript(v, out);
}
f32 IO_MouseSensitivityGet() { return io::MouseSensitivityGet(); }
void IO_MouseSensitivitySet(f32 value) { io::MouseSensitivitySet(value); }
void IO_MouseButtonMaskSet(s64 mask) { io::MouseButtonMaskSet(static_cast<u32>(mask)); }
// The mask passes through s32, so one with bit 31 set reaches the script as a negative number:
// 0x80000000 becomes -2147483648.
s64 IO_MouseButtonMaskGet() { return static_cast<s32>(io::MouseButtonMaskGet()); }
void IO_MouseEnable(s64 value) { io::MouseEnable(static_cast<u32>(value)); }
s64 IO_MouseButtonPressed(s64 code) { return io::MouseButtonPressed(static_cast<u32>(code)); }
s64 IO_MouseButtonJustPressed(s64 code) { return io::MouseButtonJustPressed(static_cast<u32>(code)); }
s64 IO_MouseButtonJustReleased(s64 code) { return io::MouseButtonJustReleased(static_cast<u32>(code)); }
void IO_MousePos(mth::Vector3* out) {
  io::Vector3 v{0.0f, 0.0f, 0.0f};
  io::MousePosGet(&v);
  ToScript(v, out);
}

// ---- inert: what this platform has no device for. Each consumes its arguments.
void IoInertVector1(u32, mth::Vector3* out) { *out = {0.0f, 0.0f, 0.0f}; }
// The digit in these names counts the ignored integer arguments. The output is still written, so
// the script reads zeros and not leftovers.
void IoInertVector2(u32, u32, mth::Vector3* out) { *out = {0.0f, 0.0f, 0.0f}; }
void IoInertVector3(u32, u32, u32, mth::Vector3* out) { *out = {0.0f, 0.0f, 0.0f}; }
s64 IoInertMinusOne1(u32) { return -1; }
s64 IoInertMinusOne2(u32, u32) { return -1; }
s64 IoInertZero1(u32) { return 0; }
s64 IoInertOne1(u32) { return 1; }
s64 IoInertZero2(u32, u32) { return 0; }
// The vector is neither read nor written. Functions registered on this one answer 0 and leave the
// script's vector as it was, even those with Get in their name.
s64 IoInertZeroVector(u32, const mth::Vector3*) { return 0; }
s64 IoInertZeroMatrix(u32, const mth::Matrix44*) { return 0; }
s64 IoInertZero2Vector(u32, u32, const mth::Vector3*) { return 0; }
void IoInertVoid1(u32) {}
void IoInertVoid2(u32, u32) {}

}  // namespace

// Binds each number and script name to a native. The number becomes the high half of the id, so
// 100 gives 0x0064FFFF. Several names may share one native, and inert names are registered too, so
// scripts that call them still find a function.
void RegisterInput() {
  Add<&IO_KeyboardKeyPressed>(100, "IO_KeyboardKeyPressed");
  Add<&IO_KeyboardKeyJustPressed>(101, "IO_KeyboardKeyJustPressed");
  Add<&IO_KeyboardKeyJustReleased>(102, "IO_KeyboardKeyJustReleased");

  Add<&IO_JoystickButtonPressed>(110, "IO_JoystickButtonPressed");
  Add<&IO_JoystickButtonJustPressed>(111, "IO_JoystickButtonJustPressed");
  Add<&IO_JoystickButtonJustReleased>(112, "IO_JoystickButtonJustReleased");
  // AddOut is for natives whose last parameter is the result. Plain Add would treat that pointer
  // as one more argument from the script.
  AddOut<&IO_JoystickMove>(113, "IO_JoystickMove");
  Add<&IO_JoystickSetButtonMask>(114, "IO_JoystickSetButtonMask");
  Add<&IO_JoystickStickEnable>(115, "IO_JoystickStickEnable");
  Add<&IO_JoystickHere>(116, "IO_JoystickHere");
  Add<&IoInertVoid2>(117, "IO_JoystickEnableAimingMode");

  AddOut<&IO_MouseMove>(120, "IO_MouseMove");
  Add<&IO_MouseSensitivityGet>(121, "IO_MouseSensitivityGet");
  Add<&IO_MouseSensitivitySet>(122, "IO_MouseSensitivitySet");
  Add<&IO_MouseButtonMaskSet>(123, "IO_MouseButtonMaskSet");
  Add<&IO_MouseButtonMaskGet>(124, "IO_MouseButtonMaskGet");
  Add<&IO_MouseEnable>(125, "IO_MouseEnable");
  Add<&IO_MouseButtonPressed>(126, "IO_MouseButtonPressed");
  Add<&IO_MouseButtonJustPressed>(127, "IO_MouseButtonJustPressed");
  Add<&IO_MouseButtonJustReleased>(128, "IO_MouseButtonJustReleased");
  AddOut<&IO_MousePos>(129, "IO_MousePos");

  Add<&IO_JoystickIsAccelEnable>(130, "IO_JoystickIsAccelEnable");
  AddOut<&IO_JoystickGetAccelMax>(131, "IO_JoystickGetAccelMax");
  AddOut<&IO_JoystickGetAccel>(132, "IO_JoystickGetAccel");
  AddOut<&IoInertVector1>(133, "IO_JoystickGetPointer");
  Add<&IoInertMinusOne1>(134, "IO_JoystickGetPointerState");
  Add<&IO_JoystickRumbleSet>(135, "IO_JoystickRumbleSet");
  Add<&IO_JoystickTypeGet>(136, "IO_JoystickTypeGet");
  Add<&IoInertVoid2>(137, "IO_JoystickTypeEnableSet");
  // Numbers 140 to 143 and 150 to 151 are second names for natives registered above, so both names
  // behave alike.
  AddOut<&IO_JoystickMove>(140, "IO_JoystickStickGet");
  AddOut<&IO_MousePos>(141, "IO_MousePosGet");
  AddOut<&IO_MouseMove>(142, "IO_MouseMoveGet");
  Add<&IO_JoystickSetButtonMask>(143, "IO_JoystickButtonMaskSet");
  AddOut<&IO_JoystickGetAccelMax>(150, "IO_JoystickAccelMaxGet");
  AddOut<&IO_JoystickGetAccel>(151, "IO_JoystickAccelGet");
  AddOut<&IoInertVector1>(152, "IO_JoystickPointerGet");
  Add<&IoInertMinusOne1>(153, "IO_JoystickPointerStateGet");
  Add<&IoInertZero1>(155, "IO_JoystickSampleNumberGet");
  AddOut<&IoInertVector3>(156, "IO_JoystickStickSampleGet");
  AddOut<&IoInertVector3>(157, "IO_JoystickAccelSampleGet");
  AddOut<&IoInertVector2>(158, "IO_JoystickPointerSampleGet");
  Add<&IoInertMinusOne2>(159, "IO_JoystickPointerStateSampleGet");
  Add<&IoInertVoid2>(160, "IO_JoystickRequired");
  Add<&IoInertVoid2>(161, "IO_JoystickDisconnectionAlert");
  Add<&IoInertVoid2>(162, "IO_JoystickExtensionRequired");
  Add<&IoInertVoid2>(163, "IO_JoystickPointerStateSet");
  Add<&IoInertVoid1>(164, "IO_JoystickEnableHomeButton");
  Add<&IO_JoystickSetGyroAngles>(166, "IO_JoystickSetGyroAngles");
  Add<&IO_JoystickSetGyroBase>(167, "IO_JoystickSetGyroBase");
  Add<&IO_JoystickSetParameterI>(168, "IO_JoystickSetParameterI");
  Add<&IO_JoystickSetParameterF>(169, "IO_JoystickSetParameterF");
  Add<&IO_JoystickSetParameterF2>(170, "IO_JoystickSetParameterF2");
  Add<&IO_JoystickSetParameterF3>(171, "IO_JoystickSetParameterF3");
  // The parameter getters use Add, not AddOut: their output pointers are ordinary script
  // arguments, which is what lets them keep the old value for a refused pad.
  Add<&IO_JoystickGetParameterI>(172, "IO_JoystickGetParameterI");
  Add<&IO_JoystickGetParameterF>(173, "IO_JoystickGetParameterF");
  Add<&IO_JoystickGetParameterF2>(174, "IO_JoystickGetParameterF2");
  Add<&IO_JoystickGetParameterF3>(175, "IO_JoystickGetParameterF3");

  // Motion controller: inert.
  for (const auto& [number, name] : {std::pair<u32, const char*>{250, "IO_GemSphereHueSet"},
                                     {261, "IO_GemTriggerValueGet"},
                                     {270, "IO_GemSphereImageRadiusGet"},
                                     {272, "IO_GemSphereImageDistanceGet"},
                                     {273, "IO_GemPitchCompute"},
                                     {274, "IO_GemYawCompute"},
                                     {275, "IO_GemRollCompute"}})
    Add<&IoInertZero2>(number, name);
  // The first entry spells out its pair type so that the braced entries after it can be deduced.
  // These names take one integer and a vector, and the vector is left unchanged.
  for (const auto& [number, name] : {std::pair<u32, const char*>{251, "IO_GemSpherePositionGet"},
                                     {252, "IO_GemSphereSpeedGet"},
                                     {253, "IO_GemSphereAccelGet"},
                                     {254, "IO_GemHandPositionGet"},
                                     {255, "IO_GemHandSpeedGet"},
                                     {256, "IO_GemHandAccelGet"},
                                     {258, "IO_GemAngularSpeedGet"},
                                     {260, "IO_GemBankingSet"},
                                     {266, "IO_GemAngularAccelGet"},
                                     {269, "IO_GemSphereImagePositionGet"},
                                     {271, "IO_GemSphereImageProjectionGet"},
                                     {277, "IO_GemPointerAngularCompute"},
                                     {278, "IO_GemPointerLaserCompute"}})
    Add<&IoInertZeroVector>(number, name);
  // Kept out of the loop above because its second argument is a matrix, which needs a native with
  // that signature.
  Add<&IoInertZeroMatrix>(257, "IO_GemOrientationGet");
  Add<&IoInertZero2Vector>(267, "IO_GemRawAccelerometerDataGet");
  Add<&IoInertZero2Vector>(268, "IO_GemRawGyroDataGet");
  for (const auto& [number, name] : {std::pair<u32, const char*>{259, "IO_GemIsSphereVisible"},
                                     {262, "IO_GemCalibrate"},
                                     {263, "IO_GemDeviceStateGet"},
                                     {264, "IO_GemStatusFlagsGet"}})
    Add<&IoInertZero1>(number, name);
  // The one inert function that answers 1; a script testing this result takes the nonzero branch,
  // while the other Gem queries go on answering 0.
  Add<&IoInertOne1>(265, "IO_GemInit");
  Add<&IoInertVoid1>(276, "IO_GemMaxYawSet");
  // These two numbers lie among the motion-controller ones, but their natives are live and query
  // the pads.
  Add<&IO_JoystickPeekLastConnectionEvent>(279, "IO_JoystickPeekLastConnectionEvent");
  Add<&IO_JoystickPopLastConnectionEvent>(280, "IO_JoystickPopLastConnectionEvent");
  Add<&IoInertVoid2>(281, "IO_GemSphereForceColorSet");
}

}  // namespace iolib
