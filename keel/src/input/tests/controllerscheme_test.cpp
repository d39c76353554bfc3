/*
 * Checks how raw joystick states become pad states, first one translator at a time and then
 * through whole schemes. The translator tests fill a JoystickState, pass one source code to
 * Translate and read the result from a PadState. The repository tests find schemes by vendor and
 * product in the built-in table, then translate with them or edit them. Lookups that miss are
 * recorded in g_Unknown through a plain callback, so the fixture empties that list before each
 * test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../../core/tests/capture.h"
#include "keel/input/controllerscheme.h"

using namespace Keel;

namespace {

// A zeroed hat value means up, not idle, so each hat is set to the centred value 0xFFFFFFFF.
JoystickState Centred() {
  JoystickState js{};
  for (auto& pov : js.rgdwPOV) pov = 0xFFFFFFFF;
  return js;
}

struct Unknown {
  u16 vendor, product;
};
std::vector<Unknown> g_Unknown;
void RecordUnknown(u16 vendor, u16 product) { g_Unknown.push_back({vendor, product}); }

// A repository published as the library's, with the built-in table.
struct Repository : ::testing::Test {
  void SetUp() override {
    // The fixture's repository dies with the test. TearDown puts this earlier instance back,
    // otherwise s_Instance would be left pointing at a destroyed object.
    m_Previous = ControllerSchemeRepository::s_Instance;
    KEEL_PUBLISH(ControllerSchemeRepository, &repository);
    repository.SetUnknownControllerCall(ControllerSchemeRepository::UnknownControllerCall::FromFunction(&RecordUnknown));
    repository.BuildBuiltInSchemes();
    // Cleared last, so entries from an earlier test or from building the table do not count.
    g_Unknown.clear();
  }
  void TearDown() override { ControllerSchemeRepository::s_Instance = m_Previous; }
  ControllerSchemeRepository repository;
  ControllerSchemeRepository* m_Previous = nullptr;
};

}  // namespace

TEST(Translators, DigitalButtonValues) {
  // The results follow doubling in eight bits: 0x40 gives 128, 0x81 doubles to 258 and wraps to 2,
  // and 0xFF doubles to 510 and wraps to 254. 0x80 would wrap to 0, so it gives 255 instead.
  struct Case {
    u8 in, out;
  } cases[] = {{0x80, 255}, {0x40, 128}, {0x81, 2}, {0, 0}, {0xFF, 254}};
  ButtonTranslator t(4);
  for (const Case& c : cases) {
    JoystickState js = Centred();
    js.rgbButtons[7] = c.in;
    PadState ps;
    t.Translate(7, js, ps);
    EXPECT_EQ(c.out, ps.buttons[4]) << int(c.in);
  }
}

TEST(Translators, ButtonCodesPastTheStateReadAsReleasedAndBadCodesAreReported) {
  KeelTest::AssertCapture capture;
  ButtonTranslator t(4);
  JoystickState js = Centred();
  std::memset(js.rgbButtons, 0x80, sizeof js.rgbButtons);
  PadState ps;
  t.Translate(100, js, ps);  // a valid code, beyond the 32 buttons of the state
  EXPECT_EQ(0, ps.buttons[4]);
  EXPECT_TRUE(capture.reports().empty());
  // These four calls each pass a code of the wrong kind, such as an axis to a button or a button
  // to a stick. Reports are checked by index, so the call order matters.
  t.Translate(JoySource::lX, js, ps);
  StickInput stick(0, 0, false);
  stick.Translate(5, js, ps);
  POVTranslator pov(6, 7, 4, 5);
  pov.Translate(JoySource::lX, js, ps);
  ButtonAnalogInput analog(12, 255, false);
  analog.Translate(JoySource::rgdwPOV0, js, ps);
  ASSERT_EQ(4u, capture.reports().size());
  EXPECT_EQ("Keel::ButtonTranslator: Invalid Button Mapping", capture.reports()[0].message);
  EXPECT_EQ("Invalid Stick Mapping", capture.reports()[1].message);
  EXPECT_EQ("Keel::POVTranslator: Invalid Mapping", capture.reports()[2].message);
  EXPECT_EQ("Invalid Button Mapping", capture.reports()[3].message);
  EXPECT_FALSE(ps.HasStickChanged());
}

TEST(Translators, AnalogAxisAsButtons) {
  // A negative code of 255 means there is no second button, and one button covers the whole range:
  // -32768 gives 0, -1 gives 127, 1 gives 128 and 32767 gives 255. Exactly 0 is the exception and
  // reads as released. With a second button, here 14, the sign picks which one is driven.
  struct Case {
    s32 v;
    u32 negative;
    bool invert;
    u8 positive, negativeValue;
  } cases[] = {
      {-32768, 255, false, 0, 0}, {32767, 255, false, 255, 0}, {0, 255, false, 0, 0},   {-1, 255, false, 127, 0},
      {1, 255, false, 128, 0},    {32767, 255, true, 0, 0},    {-32768, 14, false, 9, 255}, {32768, 14, false, 255, 9},
      {-128, 14, true, 9, 254},
  };
  for (const Case& c : cases) {
    ButtonAnalogInput t(12, c.negative, c.invert);
    JoystickState js = Centred();
    js.lZ = c.v;
    PadState ps;
    ps.buttons[12] = 9;  // a side that the value does not drive keeps its value
    ps.buttons[14] = 9;
    t.Translate(JoySource::lZ, js, ps);
    EXPECT_EQ(c.positive, ps.buttons[12]) << c.v;
    if (c.negative != 255) {
      EXPECT_EQ(c.negativeValue, ps.buttons[14]) << c.v;
    }
  }
}

TEST(Translators, HatDirections) {
  // Hat values are hundredths of a degree clockwise from up, so 4500 presses up and right. 35999
  // is just short of a full turn and must wrap back to up alone.
  struct Case {
    u32 v;
    bool up, right, down, left;
  } cases[] = {{0xFFFFFFFF, 0, 0, 0, 0}, {0, 1, 0, 0, 0},     {4500, 1, 1, 0, 0},  {9000, 0, 1, 0, 0},
               {13500, 0, 1, 1, 0},     {18000, 0, 0, 1, 0}, {22500, 0, 0, 1, 1}, {27000, 0, 0, 0, 1},
               {31500, 1, 0, 0, 1},     {35999, 1, 0, 0, 0}};
  POVTranslator t(6, 7, 4, 5);
  for (const Case& c : cases) {
    JoystickState js = Centred();
    js.rgdwPOV[1] = c.v;
    PadState ps;
    // Up starts pressed, so the rows without up prove that releases are written too.
    ps.SetButton(6, 255);
    t.Translate(JoySource::rgdwPOV1, js, ps);
    EXPECT_EQ(c.up ? 255 : 0, ps.buttons[6]) << c.v;
    EXPECT_EQ(c.right ? 255 : 0, ps.buttons[7]) << c.v;
    EXPECT_EQ(c.down ? 255 : 0, ps.buttons[4]) << c.v;
    EXPECT_EQ(c.left ? 255 : 0, ps.buttons[5]) << c.v;
  }
}

TEST(Translators, SticksFromAxesAndButtons) {
  JoystickState js = Centred();
  js.lY = -16384;
  js.rgbButtons[2] = 0x80;
  PadState ps;
  StickInput(0, 1, true).Translate(JoySource::lY, js, ps);
  EXPECT_EQ(0.5f, ps.sticks[0].y);
  EXPECT_EQ(0.0f, ps.sticks[0].x);
  StickButtonDirectionInput(0, -0.25f, 0.0f).Translate(2, js, ps);
  EXPECT_EQ(-0.25f, ps.sticks[0].x);
  EXPECT_EQ(0.5f, ps.sticks[0].y);
}

TEST_F(Repository, BuiltInLookupsAndTheUnknownControllerCall) {
  EXPECT_EQ(14u, repository.GetSchemeCount());
  ControllerScheme* one = repository.FindScheme(0x045E, 0x028E);
  ASSERT_NE(nullptr, one);
  EXPECT_EQ(one, repository.GetDefaultScheme());
  EXPECT_TRUE(g_Unknown.empty());
  // The second product has its own scheme object but shares translator objects with the first, so
  // altering a translator in place would affect both.
  ControllerScheme* oneClone = repository.FindScheme(0x045E, 0x0719);
  ASSERT_NE(nullptr, oneClone);
  EXPECT_NE(one, oneClone);
  EXPECT_EQ(one->GetTranslator(JoySource::lZ), oneClone->GetTranslator(JoySource::lZ));

  EXPECT_EQ(one, repository.FindScheme(0x1234, 0x5678));
  ASSERT_EQ(1u, g_Unknown.size());
  EXPECT_EQ(0x1234, g_Unknown[0].vendor);
  EXPECT_EQ(one, repository.FindScheme(0x045E, 0x9999)) << "an unknown product gets its vendor's first scheme";
  ControllerScheme* eight = repository.FindScheme(0x044F, 0xD003);
  EXPECT_EQ(eight, repository.FindScheme(0x044F, 0x0001));
  // Three misses: one unknown vendor and two unknown products of known vendors. The exact match on
  // 0xD003 adds none.
  EXPECT_EQ(3u, g_Unknown.size());

  EXPECT_EQ(repository.FindNamedTranslator("dpadaspov"), repository.FindNamedTranslator("DPadAsPOV"));
  EXPECT_NE(nullptr, repository.FindNamedTranslator("DPadAsPOV"));
  EXPECT_FALSE(repository.AddNamedTranslator("leftxaxis", repository.GetDefaultButtonTranslator(0)));
}

TEST_F(Repository, SchemeOneDrivesThePad) {
  ControllerScheme* one = repository.FindScheme(0x045E, 0x028E);
  JoystickState js = Centred();
  js.rgbButtons[6] = 0x80;   // -> 8
  js.rgbButtons[4] = 0x80;   // -> 11
  js.lY = -32768;            // up, reversed
  js.lZ = -32768;            // the right trigger side
  js.rgdwPOV[0] = 18000;     // down -> 4
  PadState ps;
  one->Translate(js, ps);
  EXPECT_EQ(255, ps.buttons[8]);
  EXPECT_EQ(255, ps.buttons[11]);
  EXPECT_EQ(1.0f, ps.sticks[0].y);
  EXPECT_EQ(255, ps.buttons[14]);
  EXPECT_EQ(255, ps.buttons[4]);
  EXPECT_EQ(0, ps.buttons[6]);

  const PadCapabilities& caps = one->GetCapabilities();
  // Capabilities follow what the table can drive, not what is pressed: button 0 is listed though
  // no input set above leads to it.
  for (u32 b : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u, 14u, 15u, 16u}) EXPECT_EQ(1, caps.buttons[b]) << b;
  for (u32 b : {9u, 17u, 18u, 20u}) EXPECT_EQ(0, caps.buttons[b]) << b;
  EXPECT_EQ(1, caps.sticks[0]);
  EXPECT_EQ(1, caps.sticks[1]);
}

TEST_F(Repository, TableEditsAndReplacingADefaultScheme) {
  ControllerScheme* scheme = repository.NewScheme();
  // Both refusals are range checks; 27 is one past the highest button code, 26.
  EXPECT_FALSE(scheme->SetTranslator(141, repository.GetDefaultButtonTranslator(0)));
  EXPECT_FALSE(scheme->SetButton(3, 27));
  EXPECT_TRUE(scheme->SetButton(3, 26));
  EXPECT_TRUE(scheme->SetNamedTranslator(JoySource::rgdwPOV0, "dpadAsPov"));
  EXPECT_FALSE(scheme->SetNamedTranslator(JoySource::rgdwPOV1, "NoSuchName"));
  EXPECT_EQ(1, scheme->GetCapabilities().buttons[26]);

  // Replacing the scheme that is both the vendor default and the repository
  // default leaves neither pointing at the destroyed one.
  repository.AddScheme(0x045E, 0x028E, scheme);
  EXPECT_EQ(scheme, repository.FindScheme(0x045E, 0x028E));
  EXPECT_EQ(scheme, repository.GetDefaultScheme());
  // An unlisted product goes through the vendor default, so this checks that pointer separately
  // from the exact match.
  EXPECT_EQ(scheme, repository.FindScheme(0x045E, 0x4444));
  EXPECT_EQ(14u, repository.GetSchemeCount());
}
