// The built-in named translators and controller schemes.
#include "keel/input/controllerscheme.h"
#include "keel/core/memalloc.h"

namespace Keel {

namespace {

// Turns constant tables of vendor and product pairs, button rows and axis rows into controller
// schemes held by the repository. BuildBuiltInSchemes first registers the named translators, then
// makes one scheme per kBuiltIns row, fills in its buttons and axes, and files it under the row's
// pairs. That order matters, because axis rows refer to translators by name and the lookup needs
// the name to be registered already. Button and axis rows go through the same SetTranslator call,
// so their source numbers share one index space.
struct ButtonMap {
  u8 from, to;
};
// The translator is given as text, so the compiler cannot catch a misspelling: the string has to
// match a name registered in BuildBuiltInSchemes.
struct AxisMap {
  u8 from;
  const char* translator;
};

using J = u8;
constexpr J LX = JoySource::lX, LY = JoySource::lY, LZ = JoySource::lZ, RX = JoySource::lRx, RY = JoySource::lRy,
            RZ = JoySource::lRz, S0 = JoySource::rglSlider0, S1 = JoySource::rglSlider1, POV0 = JoySource::rgdwPOV0;

// One axis, lZ, feeds both triggers here: LeftRightTriggers is built with buttons 12 and 14.
const AxisMap kAxes1[] = {{LX, "LeftXAxis"},   {LY, "LeftYAxisReversed"}, {RX, "RightXAxis"},
                          {RY, "RightYAxisReversed"}, {LZ, "LeftRightTriggers"}, {POV0, "DPadAsPOV"}};
const AxisMap kAxes2[] = {{POV0, "DPadAsPOV"}};
// The right stick arrives on lZ and lRz in this layout, not on lRx and lRy as in kAxes1.
const AxisMap kAxes4[] = {{LX, "LeftXAxis"}, {LY, "LeftYAxisReversed"}, {LZ, "RightXAxis"},
                          {RZ, "RightYAxisReversed"}, {POV0, "DPadAsPOV"}};
const AxisMap kAxes6[] = {{LX, "LeftXAxis"}, {LY, "LeftYAxisReversed"}, {LZ, "RightXAxis"},
                          {RZ, "RightYAxisReversed"}, {POV0, "DPadAsPOV"}, {S0, "RightSlider"},
                          {S1, "LeftSlider"}};
// With the right stick on lZ and lRz, lRx and lRy are free to carry the two shoulder axes, which
// reach buttons 12 and 14.
const AxisMap kAxes8[] = {{LX, "LeftXAxis"},          {LY, "LeftYAxisReversed"},
                          {LZ, "RightXAxis"},         {RZ, "RightYAxisReversed"},
                          {POV0, "DPadAsPOV"},        {RX, "LeftShoulderAxisReversed"},
                          {RY, "RightShoulderAxisReversed"}};
const AxisMap kAxes11[] = {{LX, "LeftXAxis"}, {LY, "LeftYAxisReversed"}, {RZ, "RightXAxis"},
                           {S0, "RightYAxisReversed"}, {POV0, "DPadAsPOV"}};

const ButtonMap kButtons1[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {6, 8}, {7, 10}, {4, 11}, {5, 13}, {8, 15}, {9, 16}};
const ButtonMap kButtons2[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
const ButtonMap kButtons3[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 11}, {5, 12}, {6, 13}, {7, 14}, {8, 8}, {9, 10}};
// kAxes4 has no row that drives buttons 12 and 14, so sources 4 and 5 supply them as plain
// buttons.
const ButtonMap kButtons4[] = {{0, 3},  {1, 1},  {2, 0},  {3, 2},  {4, 12},  {5, 14},
                               {6, 11}, {7, 13}, {8, 10}, {9, 8}, {10, 15}, {11, 16}};
const ButtonMap kButtons6[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 13}, {5, 11}, {6, 15}, {7, 16}, {8, 10}, {9, 8}};
// Sources 6 and 7 have no row, since this table is paired with kAxes1, whose lZ row already drives
// buttons 12 and 14.
const ButtonMap kButtons7[] = {{0, 2}, {1, 0}, {2, 1}, {3, 3}, {4, 11}, {5, 13}, {8, 8}, {9, 10}, {10, 15}, {11, 16}};
const ButtonMap kButtons8[] = {{0, 2},  {1, 0},  {2, 1}, {3, 3},  {4, 11},  {5, 13},
                               {6, 18}, {7, 17}, {8, 8}, {9, 10}, {10, 15}, {11, 16}};
const ButtonMap kButtons9[] = {{0, 2},  {1, 0},  {2, 1}, {3, 3},  {4, 11},  {5, 13},
                               {6, 12}, {7, 14}, {8, 8}, {9, 10}, {10, 15}, {11, 16}};
const ButtonMap kButtons11[] = {{0, 0}, {1, 1}, {3, 2},  {4, 3},  {2, 17}, {5, 18},
                                {8, 10}, {6, 11}, {7, 13}, {9, 12}, {10, 14}};

struct Pair {
  u16 vendor, product;
};

// Points at the constant tables and owns nothing; the counts travel along because the tables
// differ in length.
struct BuiltIn {
  const Pair* pairs;
  u32 pairCount;
  const ButtonMap* buttons;
  u32 buttonCount;
  const AxisMap* axes;
  u32 axisCount;
};

const Pair kPairs1[] = {{0x045E, 0x028E}, {0x045E, 0x0719}};
const Pair kPairs2[] = {{0x045E, 0x0103}};
const Pair kPairs3[] = {{0x050D, 0x0802}};
const Pair kPairs4[] = {{0x0925, 0x8866}};
const Pair kPairs5[] = {{0x6677, 0x8802}};
const Pair kPairs6[] = {{0x0925, 0x1688}};
const Pair kPairs7[] = {{0x06A3, 0xF51A}};
const Pair kPairs8[] = {{0x044F, 0xD003}, {0x044F, 0xD008}, {0x044F, 0xB323}};
const Pair kPairs9[] = {{0x044F, 0xD007}};
const Pair kPairs10[] = {{0x046D, 0xC216}};
const Pair kPairs11[] = {{0x046D, 0xC211}};

// Pass the arrays themselves, not pointers to them: the counts are taken from the arrays, so a row
// added to a table needs no second edit.
#define KEEL_BUILT_IN(pairs, buttons, axes) \
  { pairs, KEEL_ARRAY_COUNT(pairs), buttons, KEEL_ARRAY_COUNT(buttons), axes, KEEL_ARRAY_COUNT(axes) }

// Position 0 is special, as its scheme becomes the default, so new rows belong after it. Several
// rows share a table: a change to kButtons4 alters the pads of both kPairs4 and kPairs5.
const BuiltIn kBuiltIns[] = {
    KEEL_BUILT_IN(kPairs1, kButtons1, kAxes1),   KEEL_BUILT_IN(kPairs2, kButtons2, kAxes2),
    KEEL_BUILT_IN(kPairs3, kButtons3, kAxes1),   KEEL_BUILT_IN(kPairs4, kButtons4, kAxes4),
    KEEL_BUILT_IN(kPairs5, kButtons4, kAxes4),   KEEL_BUILT_IN(kPairs6, kButtons6, kAxes6),
    KEEL_BUILT_IN(kPairs7, kButtons7, kAxes1),   KEEL_BUILT_IN(kPairs8, kButtons8, kAxes8),
    KEEL_BUILT_IN(kPairs9, kButtons9, kAxes4),   KEEL_BUILT_IN(kPairs10, kButtons9, kAxes4),
    KEEL_BUILT_IN(kPairs11, kButtons11, kAxes11),
};

#undef KEEL_BUILT_IN

// A null translator, as after a failed allocation, leaves the name unregistered. The reference
// taken here lasts for the call and is given back by Release.
void AddNamed(ControllerSchemeRepository& repository, const char* name, ControllerTranslator* translator) {
  if (!translator) return;
  translator->AddRef();
  repository.AddNamedTranslator(name, translator);
  translator->Release();
}

}  // namespace

void ControllerSchemeRepository::BuildBuiltInSchemes() {
  AddNamed(*this, "LeftRightTriggers", MemNew<ButtonAnalogInput>(DefaultAllocator(), 12u, 14u, false));
  AddNamed(*this, "LeftSlider", MemNew<ButtonAnalogInput>(DefaultAllocator(), 12u, 14u, false));
  AddNamed(*this, "RightSlider", MemNew<ButtonAnalogInput>(DefaultAllocator(), 14u, 14u, false));
  AddNamed(*this, "LeftShoulderAxis", MemNew<ButtonAnalogInput>(DefaultAllocator(), 12u, 255u, false));
  AddNamed(*this, "RightShoulderAxis", MemNew<ButtonAnalogInput>(DefaultAllocator(), 14u, 255u, false));
  AddNamed(*this, "LeftShoulderAxisReversed", MemNew<ButtonAnalogInput>(DefaultAllocator(), 12u, 255u, true));
  AddNamed(*this, "RightShoulderAxisReversed", MemNew<ButtonAnalogInput>(DefaultAllocator(), 14u, 255u, true));
  // The arguments are stick, axis and reversal: stick 0 is the left one and axis 1 is vertical, so
  // 1u, 1u, true is the right stick's reversed Y axis.
  AddNamed(*this, "LeftXAxis", MemNew<StickInput>(DefaultAllocator(), 0u, 0u, false));
  AddNamed(*this, "LeftYAxis", MemNew<StickInput>(DefaultAllocator(), 0u, 1u, false));
  AddNamed(*this, "LeftYAxisReversed", MemNew<StickInput>(DefaultAllocator(), 0u, 1u, true));
  AddNamed(*this, "RightXAxis", MemNew<StickInput>(DefaultAllocator(), 1u, 0u, false));
  AddNamed(*this, "RightYAxis", MemNew<StickInput>(DefaultAllocator(), 1u, 1u, false));
  AddNamed(*this, "RightYAxisReversed", MemNew<StickInput>(DefaultAllocator(), 1u, 1u, true));
  // The buttons run clockwise from up: 6 up, 7 right, 4 down, 5 left, the numbers GamePadXInput
  // also gives the D-pad.
  AddNamed(*this, "DPadAsPOV", MemNew<POVTranslator>(DefaultAllocator(), 6u, 7u, 4u, 5u));

  for (u32 n = 0; n < KEEL_ARRAY_COUNT(kBuiltIns); ++n) {
    const BuiltIn& b = kBuiltIns[n];
    ControllerScheme* scheme = NewScheme();
    // A scheme that cannot be made costs just its own row; the later rows are still built.
    if (!scheme) continue;
    for (u32 i = 0; i < b.buttonCount; ++i)
      scheme->SetTranslator(b.buttons[i].from, GetDefaultButtonTranslator(b.buttons[i].to));
    for (u32 i = 0; i < b.axisCount; ++i)
      scheme->SetTranslator(b.axes[i].from, FindNamedTranslator(b.axes[i].translator));
    // The first pair takes the scheme itself, every later pair a clone.
    for (u32 i = 0; i < b.pairCount; ++i) AddScheme(b.pairs[i].vendor, b.pairs[i].product, scheme);
    if (n == 0) SetDefaultScheme(scheme);
  }
}

}  // namespace Keel
