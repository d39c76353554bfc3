#include <algorithm>

#include "engine/anim/clipresource.h"
#include "engine/anim/compressed/animclip.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tree/animtree.h"
#include "engine/base/loa/interface.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

ClipNode::ClipNode(AnimTree* tree) : AnimTreeNode(kClip, tree) { m_PreviousRoot.SetIdentity(); }

ClipNode::~ClipNode() {
  m_Play.Release();
  if (m_Landed) ResourceData::Release(static_cast<ResourceData*>(Keel::FromRef32(m_Landed)));
}

void ClipNode::Accept(AnimTreeVisitor& visitor) { visitor.VisitClip(this); }

ResourceData* ClipNode::GetClip() const {
  return m_Play.clip ? m_Play.clip : static_cast<ResourceData*>(Keel::FromRef32(m_Landed));
}

u32 ClipNode::GetClipKey() const {
  ResourceData* clip = GetClip();
  loa::Interface* service = loa::GetInterface();
  return clip && service ? service->KeyOf(clip) : 0;
}

void ClipNode::SetClip(ResourceData* clip, f32 start, f32 end) {
  // A use of the new clip across the release of the old one, which may be the same clip.
  loa::Interface* service = loa::GetInterface();
  const bool hold = clip && service && service->UseCountOfObject(clip) > 0;
  if (hold) service->AddRef(clip);
  // A clip the service does not count would be freed by the release: binding it again restarts it.
  if (hold || clip != m_Play.clip) m_Play.Release();
  if (clip) {
    AnimTree* tree = GetTree();
    SklModifier* skeleton = tree ? tree->GetSkeleton() : nullptr;
    m_Play.signals = tree ? tree->GetSignalSet() : nullptr;
    m_Play.Bind(skeleton ? skeleton->OwnerObject() : nullptr, clip);
    m_Start = start >= 0.0f ? start : 0.0f;
    m_End = end >= 0.0f ? end : clip->duration;
    m_Play.rangeStart = m_Start;
    m_Play.rangeEnd = m_End;
    m_Play.time = m_Start;
    m_ClipSpeed = clip->speed;
    StorePhase(0.0f);
    m_FirstSample = 1;
    // The tracker that follows the clip's signal keys (with a signal set).
    m_Play.StopSignals();
  }
  if (hold) ResourceData::Release(clip);
}

bool ClipNode::SetClipByKey(u32 key) {
  loa::Interface* service = loa::GetInterface();
  if (!service || !key) return false;
  u32 loaded = 0;
  service->Request(key, &loaded, &LoadTrlResource, 0, 1);
  service->Flush();
  auto* clip = static_cast<ResourceData*>(Keel::FromRef32(loaded));
  if (!clip) return false;
  SetClip(clip, -1.0f, -1.0f);
  ResourceData::Release(clip);  // the request's use: the play state holds its own
  return true;
}

void ClipNode::TakeLandedClip() {
  if (!m_Landed) return;
  auto* clip = static_cast<ResourceData*>(Keel::FromRef32(m_Landed));
  m_Landed = 0;
  if (!m_Play.clip) SetClip(clip, m_Start, m_End);
  ResourceData::Release(clip);
}

void ClipNode::SetRange(f32 start, f32 end) {
  m_Start = start;
  m_End = end;
  m_Play.rangeStart = start;
  m_Play.rangeEnd = end;
}

void ClipNode::Reset() {
  TakeLandedClip();
  if (!m_Play.clip) return;
  m_Play.Restart();
  m_Play.rangeEnd = m_End;
  m_Play.time = m_Play.rangeStart = m_Start;
  StorePhase(0.0f);
  m_FirstSample = 1;
}

void ClipNode::Update() { TakeLandedClip(); }

f32 ClipNode::GetCharacteristicSpeed() { return m_ClipSpeed * m_Speed; }

f32 ClipNode::GetElapsed() { return m_Play.clip ? m_Play.time - m_Start : -1.0f; }

f32 ClipNode::GetDuration() {
  if (!m_Play.clip || (GetFlags() & 1)) return -1.0f;
  return (m_End - m_Start) / m_Speed;
}

void ClipNode::SetPhase(f32 phase) {
  phase = std::clamp(phase, 0.0f, 1.0f);
  StorePhase(phase);
  m_FirstSample = 1;
  if (!m_Play.clip) return;
  m_Play.StopSignals();
  m_Play.time = m_Start + (m_End - m_Start) * phase;
}

void ClipNode::PointSampler() {
  AnimSampler& sampler = GetTree()->GetSampler();
  sampler.Set(m_Play.clip, &m_Play);
  SignalContext context;
  context.weight = GetWeight();
  context.invokingAction = static_cast<u16>(m_InvokingAction);
  context.animationHandle = GetId();
  sampler.SetSignalContext(context);
}

namespace {

// The skeleton whose bone 0 a clip node samples its root into: bones and a runtime block.
SklModifier* ClipRootSkeleton(AnimTree* tree) {
  SklModifier* skeleton = tree ? tree->GetSkeleton() : nullptr;
  const SkeletonData* data = skeleton ? skeleton->GetSkeletonData() : nullptr;
  return data && data->GetRuntimeSkeleton() && skeleton->GetBoneCount() ? skeleton : nullptr;
}

}  // namespace

void ClipNode::CaptureRoot() {
  SklModifier* skeleton = ClipRootSkeleton(GetTree());
  if (!skeleton || !m_Play.clip) return;
  PointSampler();
  GetTree()->GetSampler().SamplePose(1);
  m_PreviousRoot = skeleton->GetBoneLocalMatrix(0);  // waits for the pending job first
}

void ClipNode::Step(f32 step) {
  GetTree()->GetSampler().AdvanceTime(step, 0);
  if (SklModifier* skeleton = ClipRootSkeleton(GetTree())) {
    GetTree()->GetSampler().SamplePose(1);
    const mth::Matrix44 root = skeleton->GetBoneLocalMatrix(0);
    mth::Matrix44 inverse;
    inverse.InvertRigid(m_PreviousRoot);
    RootMotion().Compose(root, inverse);
    m_PreviousRoot = root;
  }
  // A range of no length is played through at once.
  const f32 range = m_End - m_Start;
  StorePhase(range > 0.0f ? GetElapsed() / range : 1.0f);
}

bool ClipNode::PrepareAdvance(u32 flags) {
  RootMotion().SetIdentity();
  if ((flags & 1) && (GetFlags() & 1)) return false;
  TakeLandedClip();
  if (!m_Play.clip || !GetTree()) return false;
  PointSampler();
  if (m_FirstSample) {
    CaptureRoot();
    m_FirstSample = 0;
  }
  return true;
}

f32 ClipNode::Advance(f32 dt, u32 flags) {
  if (!PrepareAdvance(flags)) return 0.0f;
  const f32 elapsed = GetElapsed();
  const f32 duration = GetDuration();
  f32 step = dt, left = 0.0f;
  // An untimed node (flag bit 0) has no end to stop at.
  if (duration >= 0.0f && elapsed + dt > duration) {
    step = duration - elapsed;
    left = dt - step;
  }
  Step(step);
  return left;
}

f32 ClipNode::AdvancePhase(f32 fraction, u32 flags) {
  if (!PrepareAdvance(flags)) return 0.0f;
  const f32 phase = GetPhase();
  const f32 duration = GetDuration();
  const f32 taken = std::min(fraction, 1.0f - phase);
  Step(duration >= 0.0f ? duration * taken * m_Speed : 0.0f);
  return phase + fraction > 1.0f ? fraction - (1.0f - phase) : 0.0f;
}

u32 ClipNode::Collect() {
  TakeLandedClip();
  ResourceData* clip = m_Play.clip;
  AnimTree* tree = GetTree();
  if (!clip || !clip->data || !tree) return 0;
  anim::BlendLeaf leaf = {};
  leaf.address = Keel::Ref32<const u8>(clip->data);
  leaf.reserved4 = clip->GetClip()->playerWord;
  leaf.time = m_Play.time;
  const s32 index = tree->AppendLeaf(leaf);
  return index < 0 ? 0 : anim::kChildLeaf | static_cast<u32>(index);
}

bool ClipNode::Read(worldfile::Cursor& in, u32 version) {
  if (!SkipVersionByte(in, version)) return false;
  const u32 key = in.U32();
  if (!in.Ok()) return false;
  // The null key plays nothing; others land in the node when the caller flushes its requests.
  loa::Interface* service = loa::GetInterface();
  if (key && service && !m_Landed) service->Request(key, &m_Landed, &LoadTrlResource, 0, 1);
  return true;
}

AnimTreeNode* ClipNode::Clone(AnimTree* tree) {
  TakeLandedClip();
  auto* clone = new ClipNode(tree);
  if (!clone) return nullptr;
  // A clip the loading service does not count is not shared, since each node's release would
  // free it.
  loa::Interface* service = loa::GetInterface();
  ResourceData* clip = m_Play.clip;
  if (clip && service && service->UseCountOfObject(clip) > 0) clone->SetClip(clip, m_Start, m_End);
  clone->m_Speed = m_Speed;
  return clone;
}
