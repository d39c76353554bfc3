/*
 * Drives the script input functions over virtual pads and a virtual mouse, going through the
 * script stack as a script would. Device changes become visible only after a frame has run, so
 * each test changes a device, runs a frame, then calls. The tests fix which pad numbers are
 * reduced modulo ten, which are refused, and how wheel turns appear as button bits.
 */
#include <chrono>
#include <thread>

#include "engine/io/input.h"
#include "engine/io/tests/layerfixture.h"
#include "engine/world/scriptlibs/tests/io_fixture.h"
#include "keel/input/timefiltered.h"

namespace iolibtest {
namespace {

using iotest::CallInt;
using iotest::CallVoid;

enum : u32 { kButtonPressed = 110, kSetButtonMask = 114, kHere = 116, kMouseButtonPressed = 126, kPeekEvent = 279,
             kPopEvent = 280, kStickGet = 140 };

// The input layer over virtual devices, with the routine registered in a created VM.
class IoLibInput : public InputLayerFixture {
 protected:
  // The base fixture brings up input only, so the VM is built here by hand. The error sink is set
  // before the registry is created, and the routine is registered last.
  void SetUp() override {
    InputLayerFixture::SetUp();
    scripttest::Errors().clear();
    ScriptVm::SetErrorSink(&scripttest::CaptureError);
    ASSERT_EQ(1, ScriptRegistry::Create());
    ScriptVm::BeginInstance(nullptr, nullptr);
    iotest::RegisterRoutine();
  }
  void TearDown() override {
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    ScriptVm::SetErrorSink(nullptr);
    InputLayerFixture::TearDown();
  }
  // Three virtual pads in slots 0 to 2.
  void AttachThreePads() {
    Keel::DeviceChangeThread& thread = Keel::InteractiveDeviceManager::s_Instance->GetShadow()->GetDeviceChangeThread();
    // Waits up to about two seconds for the device thread's window, then goes on either way.
    for (int i = 0; i < 2000 && !thread.GetWindow(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
    for (int i = 0; i < 3; ++i) {
      // Attached one at a time, each with its arrival frame, so that the pads fill the slots in
      // order.
      pinput::virtualpads::AttachGamePad(0x045E, 0x028E);
      FrameAfterArrival();
    }
  }
};

}  // namespace

TEST_F(IoLibInput, IoLibPadsReduceModuloTenAndRefuseNegativePads) {
  AttachThreePads();
  ASSERT_NE(nullptr, io::GetPad(2));
  io::GetPad(2)->GetState().SetButton(0, 255);
  EXPECT_EQ(1, CallInt(kButtonPressed, {12, 0x1})) << "12 acts on pad 2";
  EXPECT_EQ(1, CallInt(kButtonPressed, {2, 0x1}));
  EXPECT_EQ(0, CallInt(kButtonPressed, {1, 0x1}));
  // A wrapping modulo would turn -8 into 2, the pad whose button is down, so 0 here shows a real
  // refusal.
  EXPECT_EQ(0, CallInt(kButtonPressed, {static_cast<u32>(-8), 0x1})) << "a negative pad is refused";
  EXPECT_EQ(1, CallInt(kHere, {22}));
  EXPECT_EQ(0, CallInt(kHere, {static_cast<u32>(-1)}));
  // Set through 12 and seen through 2, so the mask follows the same reduction; bit 0 is the one
  // cleared.
  CallVoid(kSetButtonMask, {12, 0xFFFFFFFE});
  EXPECT_EQ(0, CallInt(kButtonPressed, {2, 0x1})) << "the mask removes the bit";
  CallVoid(kSetButtonMask, {2, 0xFFFFFFFF});
  EXPECT_EQ(1, CallInt(kButtonPressed, {2, 0x1}));
  // a vector answer for a refused pad is the zero vector
  ScriptStack::PushInt(-3);
  ScriptStack::PushInt(0);
  iotest::Call(kStickGet);
  // The result is a vector, not one word, so the stack is handled directly instead of through
  // CallInt.
  const mth::Vector3 v = ScriptStack::PopVector();
  EXPECT_TRUE(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f);
  scripttest::ExpectStacksEmpty();

  // Connection events: the pop clears the word; pads outside 0 to 9 answer 0.
  EXPECT_EQ(io::PAD_EVENT_CONNECTED, CallInt(kPeekEvent, {0}));
  EXPECT_EQ(io::PAD_EVENT_CONNECTED, CallInt(kPopEvent, {0}));
  EXPECT_EQ(0, CallInt(kPopEvent, {0}));
  // The event functions do not reduce the pad number: 12 answers 0 here, and pad 2's event is
  // still waiting afterwards.
  for (u32 pad : {10u, static_cast<u32>(-1), 12u}) {
    EXPECT_EQ(0, CallInt(kPeekEvent, {pad}));
    EXPECT_EQ(0, CallInt(kPopEvent, {pad}));
  }
  EXPECT_EQ(io::PAD_EVENT_CONNECTED, CallInt(kPopEvent, {2})) << "12 did not reach pad 2";
}

TEST_F(IoLibInput, IoLibMouseWheelCountsAsTwoButtons) {
  Frame();
  pinput::virtualkeys::TurnWheel(1);
  Frame();
  EXPECT_EQ(1, CallInt(kMouseButtonPressed, {8}));
  EXPECT_EQ(0, CallInt(kMouseButtonPressed, {16}));
  pinput::virtualkeys::TurnWheel(-1);
  Frame();
  EXPECT_EQ(0, CallInt(kMouseButtonPressed, {8}));
  EXPECT_EQ(1, CallInt(kMouseButtonPressed, {16}));
  // With no turn in the frame the bit drops again, so a wheel step lasts for one frame.
  pinput::virtualkeys::TurnWheel(0);
  Frame();
  EXPECT_EQ(0, CallInt(kMouseButtonPressed, {16}));
}

}  // namespace iolibtest
