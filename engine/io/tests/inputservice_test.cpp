/*
 * Drives io::Implementation, the published input service, through virtual pads and a virtual
 * keyboard, and checks what it answers. Input is set on the virtual device, a frame carries it
 * through the input layer, and the service is then asked for the result. Stick and button values
 * are instead written straight into the pad's state and read back with no frame between. The
 * fixture starts the layer before it registers the service and takes both down in the opposite
 * order. Two tests need no running layer: the dead zone arithmetic and the character classes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/base/error/interface.h"
#include "engine/base/error/tests/nullerrorservice.h"
#include "engine/io/input.h"
#include "engine/io/services.h"
#include "engine/io/tests/layerfixture.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/input/timefiltered.h"
#include "platform/input/virtualkeys.h"
#include "platform/input/virtualpads.h"

namespace vp = pinput::virtualpads;
namespace vk = pinput::virtualkeys;

namespace {

// A made-up non-null address with no object behind it: it can be handed on, but must not be read
// through.
void* FakeWindow() { return reinterpret_cast<void*>(0x5150); }

// The input layer started through the window services, the main window handed to the
// device manager, and the input service published, as start-up leaves them.
struct Service : InputLayerFixture {
  void SetUp() override {
    InputLayerFixture::SetUp();
    CoreWindowServices::Attach(FakeWindow());
    Keel::InteractiveDeviceManager::s_Instance->AttachWindow(FakeWindow());
    io::Implementation::s_ClassRecord.Register(&service, "io::Interface");
  }
  void TearDown() override {
    // The record was given the address of a fixture member, which is destroyed with the test, so
    // it has to be withdrawn here.
    io::Implementation::s_ClassRecord.Unregister();
    Keel::InteractiveDeviceManager::s_Instance->AttachWindow(nullptr);
    InputLayerFixture::TearDown();
  }
  // Reads up to maximum queued characters and builds the string from the returned count, so no
  // terminator is needed. The buffer has 80 places, so maximum must not exceed 80; the queue
  // itself holds 64.
  std::u16string Read(u32 maximum) {
    char16_t buffer[80];
    const u32 n = service.ReadText(buffer, maximum);
    return std::u16string(buffer, n);
  }

  io::Implementation service;
};

// Beyond the dead zone the stick's length is rescaled to (length - zone) / (1 - zone), held at 1,
// and the direction is kept. With zone 0.1 and x 0.55 that is 0.45 / 0.9 = 0.5; the stick (3, 4)
// has length 5, so it comes back as the unit vector (0.6, 0.8). A length at or below the zone
// gives zero.
TEST(StickDeadZone, RadialRescaleAndItsLimits) {
  struct Case {
    f32 deadZone, x, y, ox, oy;
  } cases[] = {
      {0.1f, 0.05f, 0.0f, 0.0f, 0.0f},  {0.1f, 0.55f, 0.0f, 0.5f, 0.0f}, {0.1f, 3.0f, 4.0f, 0.6f, 0.8f},
      {0.1f, 0.0f, -0.1f, 0.0f, 0.0f},  {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},  {0.0f, 0.3f, -0.4f, 0.3f, -0.4f},
      {1.0f, 0.6f, 0.8f, 0.0f, 0.0f},   {1.0f, 0.0f, 0.0f, 0.0f, 0.0f},  {1.0f, 3.0f, 4.0f, 0.6f, 0.8f},
      {0.5f, 0.0f, 0.75f, 0.0f, 0.5f},  {2.0f, 1.5f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const io::Vector2 v = io::ApplyStickDeadZone(io::Vector2{c.x, c.y}, c.deadZone);
    // A centred stick has length 0 and a dead zone of 1 leaves a range of 0; dividing by either
    // could give NaN, so both are among the cases.
    EXPECT_FALSE(std::isnan(v.x) || std::isnan(v.y)) << c.deadZone << " " << c.x << " " << c.y;
    EXPECT_NEAR(c.ox, v.x, 1e-6) << c.deadZone << " " << c.x << " " << c.y;
    EXPECT_NEAR(c.oy, v.y, 1e-6) << c.deadZone << " " << c.x << " " << c.y;
  }
}

TEST_F(Service, ConstantsRecordAndInertSlots) {
  EXPECT_EQ(19u, service.GetInterfaceVersion());
  EXPECT_STREQ("io::Implementation", service.GetClassRecord()->className);
  EXPECT_EQ(&service, io::Implementation::Get());
  EXPECT_EQ(7u, service.GetDeviceLimit());
  EXPECT_EQ(0u, service.GetDeviceIndex(0));
  EXPECT_EQ(-1, service.GetFirstTouchId(0));
  EXPECT_EQ(-1, service.GetSecondTouchId(7));
  EXPECT_FLOAT_EQ(0.1f, service.GetStickDeadZone());
  service.SetStickDeadZone(0.25f);
  EXPECT_FLOAT_EQ(0.25f, service.GetStickDeadZone());
  EXPECT_TRUE(service.HasPadInput());
  EXPECT_TRUE(service.HasTextInput());
  EXPECT_EQ(4u, service.GetTextInputKind());
  // The nines make a stray write visible, since the refused read must leave the buffer as it was.
  u32 samples[4] = {9, 9, 9, 9};
  EXPECT_EQ(0u, service.ReadTouchSamples(-1, samples, 4));
  EXPECT_EQ(9u, samples[0]) << "nothing written";
  EXPECT_EQ(0u, service.InertQuery15(0));
  EXPECT_EQ(0u, service.InertQuery39(0));
  EXPECT_FALSE(service.InertFlag50(0));
  // Without pads (a pad of an earlier test goes at the first frame): every index reads as absent.
  Frame();
  EXPECT_EQ(-1, service.GetPrimaryDeviceState());
  EXPECT_EQ(3, service.GetDeviceState(0));
  EXPECT_FALSE(service.IsDeviceHere(0));
}

TEST_F(Service, PadDeviceBelowSevenInertDeviceAbove) {
  Frame();
  vp::AttachGamePad(0x045E, 0x028E);
  FrameAfterArrival();
  // FrameAfterArrival waits for a limited time and then runs its frame regardless, so a pad that
  // was not noticed shows up here as null. Stopping here keeps the lines below from dereferencing
  // it.
  ASSERT_NE(nullptr, io::GetPad(0));

  EXPECT_EQ(2, service.GetDeviceState(0));
  EXPECT_EQ(3, service.GetDeviceState(1));
  // The layer has slots 0 to 9, but the service's device limit is 7, so index 7 already reads as
  // absent, like any index with no pad.
  EXPECT_EQ(3, service.GetDeviceState(7));
  EXPECT_EQ(3, service.GetDeviceState(0xFFFFFFFF));
  EXPECT_EQ(0, service.GetPrimaryDeviceState());
  EXPECT_TRUE(service.IsDeviceHere(0));
  EXPECT_TRUE(service.IsStickHere(0, 1));
  EXPECT_FALSE(service.IsStickHere(0, 2));
  EXPECT_FALSE(service.IsStickHere(7, 0));

  Keel::LockableGamePad* pad = io::GetPad(0);
  pad->GetState().sticks[0] = {3.0f, 4.0f};
  io::Vector2 v = service.GetStick(0, 0);
  EXPECT_NEAR(0.6f, v.x, 1e-5);
  EXPECT_NEAR(0.8f, v.y, 1e-5);
  // The layer's own small dead zone applies first, then the service's.
  pad->GetState().sticks[0] = {0.55f, 0.0f};
  const f32 core = 0.0010698596f;
  const f32 layer = (0.55f - core) / (1.0f - core);
  v = service.GetStick(0, 0);
  // The layer turns 0.55 into about 0.54952, and the service turns that into about 0.49946. The
  // service's dead zone alone would give 0.5, which the tolerance of 1e-5 tells apart.
  EXPECT_NEAR((layer - 0.1f) / 0.9f, v.x, 1e-5);
  pad->GetState().sticks[0] = {0.05f, 0.0f};
  v = service.GetStick(0, 0);
  EXPECT_EQ(0.0f, v.x);
  pad->GetState().sticks[0] = {3.0f, 4.0f};
  v = service.GetStick(0, 5);  // asked for as stick -1: no stick
  EXPECT_EQ(0.0f, v.x);
  v = service.GetStick(7, 0);
  EXPECT_EQ(0.0f, v.x);
  EXPECT_EQ(0.0f, v.y);

  pad->GetState().SetButton(0, 255);
  // The second argument is a bit mask: bit 0 stands for the pad button 0 set above.
  EXPECT_TRUE(service.ButtonPressed(0, 0x1));
  EXPECT_FALSE(service.ButtonPressed(7, 0x1));
  EXPECT_TRUE(service.IsPadEnabled(0));
  service.EnablePad(0, 0);
  EXPECT_FALSE(service.IsPadEnabled(0));
  service.EnableAllPads(1);
  EXPECT_TRUE(service.IsPadEnabled(0));
  EXPECT_FALSE(service.IsPadEnabled(7));

  // Full speed on motor 1 scales to 65535; the last argument is the duration in seconds.
  service.SetRumble(0, 1, 1.0f, 0.5f);
  auto* xpad = dynamic_cast<Keel::VibrationEnabledGamePad*>(pad->GetHookedDevice());
  ASSERT_NE(nullptr, xpad);
  EXPECT_EQ(65535u, xpad->GetMotorSpeed(1));
}

TEST_F(Service, TextQueueKeepsSixtyFourInTypingOrder) {
  service.EnableTextInput();
  std::u16string typed;
  for (int frame = 0; frame < 7; ++frame) {  // the keyboard holds ten characters a frame
    std::u16string ten;
    // Seventy consecutive codes starting at the exclamation mark, no two alike, so a lost or
    // misplaced character shows in the comparisons below.
    for (int i = 0; i < 10; ++i) ten.push_back(static_cast<char16_t>(u'!' + frame * 10 + i));
    vk::Type(ten.c_str());
    typed += ten;
    Frame();
  }
  // Seventy characters were typed and 64 stay. The two reads return characters 0 to 9 and 10 to
  // 63, so a full queue refuses the newest six rather than pushing out the oldest.
  EXPECT_EQ(64u, service.QueuedTextCount());
  EXPECT_EQ(typed.substr(0, 10), Read(10));
  service.DisableTextInput();
  vk::Type(u"zz");
  Frame();  // typed while off: dropped
  EXPECT_EQ(54u, service.QueuedTextCount()) << "disabling keeps the queue";
  // Asking for more than is queued returns just the 54 that are left.
  EXPECT_EQ(typed.substr(10, 54), Read(80));
  EXPECT_EQ(0u, service.ReadText(nullptr, 5));

  service.EnableTextInput();
  vk::Type(u"ab");
  Frame();
  EXPECT_EQ(u"a", Read(1));
  // The b is still queued at this point, so the count of zero shows that enabling again cleared
  // it.
  service.EnableTextInput();
  EXPECT_EQ(0u, service.QueuedTextCount()) << "enabling empties the queue";
}

// An error service whose presentation holds the input of index 1 while `holding` is set.
struct HoldingErrorService : error::NullErrorService {
  bool holding = true;
  bool IsInputCaptured(u32 index) override { return holding && index == 1; }
};

TEST_F(Service, NoTextStepWhileTheErrorServiceHoldsTheInput) {
  HoldingErrorService errors;
  error::SetInterface(&errors);
  service.EnableTextInput();
  vk::Type(u"held");
  Frame();
  EXPECT_EQ(0u, service.QueuedTextCount());
  errors.holding = false;
  // Nothing new is typed before this frame; the text it delivers is what was typed while the input
  // was held.
  Frame();
  EXPECT_EQ(u"held", Read(10)) << "the keyboard kept the text for the next step";
  // The error service is a local object, so its pointer must be taken back before the test
  // returns. The checks above are EXPECTs, which do not leave early and skip this line.
  error::SetInterface(nullptr);
}

TEST(InputServiceText, CharacterClasses) {
  io::Implementation service;
  // Codes 8, 9, 13 and 27 have classes of their own. The other codes below 32 give 15, and those
  // from 32 up give 14, even 0xFFFF.
  struct Case {
    u16 code;
    u32 kind;
  } cases[] = {{8, 0}, {9, 1}, {13, 2}, {27, 3}, {5, 15}, {0, 15}, {31, 15}, {'a', 14}, {32, 14}, {0xFFFF, 14}};
  for (const Case& c : cases) EXPECT_EQ(c.kind, service.GetCharacterClass(c.code)) << c.code;
}

}  // namespace
