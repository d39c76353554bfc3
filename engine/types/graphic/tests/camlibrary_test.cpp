// The CAM_ script functions over the camera type: the effects the camera type makes with
// their defaults and the setters' clamps, an effect run on the camera a view was set from,
// a view taken from a camera object, and the ratio against the renderer's window.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/math/transform.h"
#include "engine/script/lib/camera/cam.h"
#include "engine/types/graphic/cameraeffects.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/graphic/tests/graphictestsupport.h"

namespace {

using mth::Vector3;

class CamLibrary : public GfxFixture {
 protected:
  void SetUp() override {
    GfxFixture::SetUp();
    for (u32 i = 0; i < WorldManager::kViewCount; ++i) *WorldManager::Get().GetView(i) = WorldView();
    world::Seams& seams = world::GetSeams();
    seams.createCameraOrientEffect = &CreateCameraOrientEffect;
    seams.runCameraOrientEffect = &RunCameraOrientEffect;
    seams.updateCameraObjectView = &UpdateCameraObjectView;
  }
  void TearDown() override {
    CAM_ViewSet(0, nullptr);
    WorldManager::Get().ClearCameraEffects();
    GfxFixture::TearDown();
  }
  template <class Effect>
  static Effect* At(s64 handle) {
    return static_cast<Effect*>(static_cast<CameraOrientEffect*>(WorldManager::Get().cameraEffects[static_cast<u32>(handle)]));
  }
  // A camera object at the position, turned a quarter about z, with its camera modifier.
  GameObject* CameraObject(const Vector3& position, CamModifier** cam) {
    GameObject* o = MakeObject(position);
    mth::Matrix44 r;
    r.SetIdentity();
    r.SetRow(0, {0, 1, 0}, 0);
    r.SetRow(1, {-1, 0, 0}, 0);
    o->SetGlobalRotation(r, true, true);
    *cam = Attach(o, new CamModifier);
    return o;
  }
};

TEST_F(CamLibrary, EffectsStartWithTheirDefaultsAndTheSettersClamp) {
  const s64 orient = CAM_OrientToCreate(), rumble = CAM_RumbleCreate(), shake = CAM_ShakeCreate();
  ASSERT_EQ(orient, 0);
  ASSERT_EQ(rumble, 1);
  ASSERT_EQ(shake, 2);
  auto* o = At<CameraOrientToEffect>(orient);
  auto* r = At<CameraRumbleEffect>(rumble);
  auto* s = At<CameraShakeEffect>(shake);
  EXPECT_EQ(o->aim, 0u);
  EXPECT_EQ(o->frameMode, 0u);
  EXPECT_EQ(o->blend, 50);
  EXPECT_EQ(o->blendCurve, nullptr);
  EXPECT_EQ(r->begin, 20u);
  EXPECT_EQ(r->end, 20u);
  EXPECT_EQ(r->random, 15u);
  EXPECT_EQ(r->noise, 40u);
  const f32 rumbleF[3] = {6.0f, 3.0f, 7.0f}, rumbleA[3] = {0.15f, 0.2f, 0.25f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r->frequencies[i], rumbleF[i]);
    EXPECT_EQ(r->amplitudes[i], rumbleA[i]);
  }
  EXPECT_EQ(s->parts, 0xFu);
  EXPECT_EQ(s->t_Axis.z, -1.0f);
  EXPECT_EQ(s->random, 20u);
  const f32 shakeF[4] = {3.0f, 2.0f, 2.0f, 2.0f}, shakeA[4] = {0.25f, 2.5f, 3.0f, 2.5f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s->frequencies[i], shakeF[i]);
    EXPECT_EQ(s->amplitudes[i], shakeA[i]);
  }

  GameObject* aim = MakeObject({5, 0, 0});
  CAM_OrientToAimSet(orient, aim);
  EXPECT_EQ(o->AimObject(), aim);
  const Vector3 offset = {1, 2, 3};
  CAM_OrientToFrameSet(orient, 2, &offset);
  EXPECT_EQ(o->frameMode, 2u);
  EXPECT_EQ(o->t_Offset.y, 2.0f);
  CAM_OrientToBlendSet(orient, 0x1F7);
  EXPECT_EQ(o->blend, 0xF7);

  CAM_RumbleBeginEndSet(rumble, 150, -5);
  EXPECT_EQ(r->begin, 100u);
  EXPECT_EQ(static_cast<s32>(r->end), -5);
  CAM_RumbleRandomNoiseSet(rumble, 100, 101);
  EXPECT_EQ(r->random, 100u);
  EXPECT_EQ(r->noise, 100u);
  CAM_RumbleFrequenciesSet(rumble, 1, 2, 3);
  CAM_RumbleAmplitudesSet(rumble, 4, 5, 6);
  EXPECT_EQ(r->frequencies[2], 3.0f);
  EXPECT_EQ(r->amplitudes[0], 4.0f);

  s->parts = 0xF6;  // bits beyond the four parts are kept
  CAM_ShakeParamsSet(shake, 1, 0, 0, 7);
  EXPECT_EQ(s->parts, 0xF9u);
  const Vector3 axis = {0, 1, 0};
  CAM_ShakeAxisSet(shake, &axis);
  EXPECT_EQ(s->t_Axis.y, 1.0f);
  CAM_ShakeFrequenciesSet(shake, 1, 2, 3, 4);
  CAM_ShakeAmplitudesSet(shake, 5, 6, 7, 8);
  CAM_ShakeRandomSet(shake, 300);
  EXPECT_EQ(s->frequencies[3], 4.0f);
  EXPECT_EQ(s->amplitudes[3], 8.0f);
  EXPECT_EQ(s->random, 300u);

  // A handle of another kind is left alone.
  CAM_RumbleBeginEndSet(shake, 1, 1);
  CAM_ShakeRandomSet(rumble, 1);
  CAM_OrientToBlendSet(rumble, 1);
  EXPECT_EQ(r->random, 100u);
  EXPECT_EQ(r->begin, 100u);
}

TEST_F(CamLibrary, AViewTakesTheCameraAfterItsUpdate) {
  CamModifier* cam = nullptr;
  GameObject* camera = CameraObject({4, 5, 6}, &cam);
  cam->SetFocal(1.2f);
  cam->View().SetRatio(3.0f);
  CAM_ViewSet(2, camera);  // the modifier's view has not followed its owner before this
  Vector3 out;
  CAM_ViewPosGet(2, &out);
  EXPECT_EQ(out.x, 4.0f);
  EXPECT_EQ(out.y, 5.0f);
  EXPECT_EQ(out.z, 6.0f);
  CAM_ViewHorizonGet(2, &out);
  EXPECT_EQ(out.y, 1.0f);
  EXPECT_EQ(CAM_ViewFocalGet(2), 1.2f);
  EXPECT_EQ(CAM_ViewIsoZoomGet(2), 3.0f);

  // An object without a camera changes nothing.
  GameObject* plain = MakeObject({9, 9, 9});
  CAM_ViewSet(2, plain);
  CAM_ViewPosGet(2, &out);
  EXPECT_EQ(out.x, 4.0f);
}

TEST_F(CamLibrary, ARumbleMovesTheViewsCameraWithinItsDurationOnly) {
  CamModifier* cam = nullptr;
  GameObject* camera = CameraObject({0, 0, 0}, &cam);
  const s64 rumble = CAM_RumbleCreate();
  CAM_Rumble(rumble, 0.5f, 1.0f);  // no view set from a camera yet
  const mth::Matrix44 start = camera->GetWorldTransform()->rotation;
  CAM_ViewSet(0, camera);
  CAM_Rumble(rumble, 2.0f, 1.0f);  // past its duration
  EXPECT_EQ(std::memcmp(&start, &camera->GetWorldTransform()->rotation, sizeof(start)), 0);
  CAM_Rumble(rumble, 0.5f, 1.0f);
  EXPECT_NE(std::memcmp(&start, &camera->GetWorldTransform()->rotation, sizeof(start)), 0);
}

TEST_F(CamLibrary, TheRatioReadsTheRenderersWindow) {
  CAM_ViewRectSet(0, 0, 0, 0.5f, 0.25f);
  // The window's client area as the renderer reads it before a frame: 320 x 240.
  RX3_GetRendererSeams().clientSize = [](void*, u32* width, u32* height) {
    *width = 320;
    *height = 240;
    return true;
  };
  RX3_Renderer::Get()->PrepareWindow(0);
  ASSERT_EQ(RX3_Renderer::Get()->GetWindowRecord(0).height, 240u);
  EXPECT_FLOAT_EQ(CAM_ViewRatioGet(0), 0.5f * 320.0f / (240.0f * 0.25f));
  CAM_ViewRectSet(0, 0, 0, 0.5f, 0.0f);
  EXPECT_EQ(CAM_ViewRatioGet(0), -1.0f);
  RX3_GetRendererSeams().clientSize = nullptr;
}

}  // namespace
