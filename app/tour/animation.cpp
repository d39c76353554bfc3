// The animation tours: skeletons, look-ats and event tracks (what their players triggered), and
// animations, actions and State objects (the walker and the character).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/samplemodel.h"
#include "app/tour/tour.h"
#include "app/tour/world.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/vid/sources/common/videoplayer/vip_videoplayerimpl.h"
#include "contrib/vid/sources/videoplayer/videoplayer_player.h"
#include "engine/anim/control/actmodifier.h"
#include "engine/anim/events/eventaction.h"
#include "engine/base/math/curve.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/compressed/animclip.h"
#include "engine/anim/control/animodifier.h"
#include "engine/anim/evemodifier.h"
#include "engine/anim/lookatmodifier.h"
#include "engine/anim/playlist.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/skllibrary.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/statekit.h"
#include "engine/anim/control/statelibrary.h"
#include "engine/anim/control/statemodifier.h"
#include "engine/anim/tblmodifier.h"
#include "engine/anim/tree/animtreenode.h"
#include "engine/base/timer/timer.h"
#include "engine/world/cameraorienteffect.h"
#include "engine/types/events/animationkind.h"
#include "engine/types/events/attachkind.h"
#include "engine/types/events/camerakind.h"
#include "engine/types/events/clipkinds.h"
#include "engine/types/events/dialoguelistenerhub.h"
#include "engine/types/events/nestedsetkind.h"
#include "engine/types/events/parameterkinds.h"
#include "engine/types/events/passivekinds.h"
#include "engine/types/events/scriptsnippetkind.h"
#include "engine/types/events/soundkind.h"
#include "engine/types/events/transformkinds.h"
#include "engine/types/events/videokind.h"

namespace tour {

namespace {

// The track set each event-track modifier plays: its tracks by kind, its keys, tick, duration
// and flags, and the comment keys' ticks and texts.
// The keys the event-track players triggered during the run, by track: the segments entered in
// order (a plain key triggers again at every step inside its segment; it is noted once per
// entry) and the times a track went back to an earlier key.
struct TrackPlayNote {
  const EventTrack* track;
  std::string ticks;
  s32 lastKey;
  u32 loops;
  // Tracks that move their target (kind 2): where the first trigger left it and the farthest
  // it went from there.
  bool moving = false;
  mth::Vector3 from = {0.0f, 0.0f, 0.0f};
  f32 reach = 0.0f;
  // Tracks that scale their target (kind 4): the largest uniform scale it reached.
  bool scaling = false;
  f32 largest = 0.0f;
  // Tracks that turn their target (kinds 3 and 14): the largest angle of the rotation they set and
  // the last one (read right after each trigger: a look-at may turn the object again later in the
  // frame).
  bool turning = false;
  f32 widest = 0.0f, lastAngle = 0.0f;
  // Attach tracks (kind 20) copying a rotation: the object they copied from and the largest
  // difference between an element of its rotation and of the target's right after a trigger.
  GameObject* source = nullptr;
  f32 offBy = 0.0f;
  // Float parameter tracks (kind 7) with a target modifier: the range of the parameter as read
  // back from the modifier after each trigger.
  bool setting = false;
  f32 low = 0.0f, high = 0.0f;
  // Colour and vector parameter tracks (kinds 8 and 9) with a target modifier: the parameter as
  // read back from the modifier after the last trigger.
  bool colouring = false;
  s64 lastColour = 0;
  bool vectoring = false;
  mth::Vector3 lastVector = {0.0f, 0.0f, 0.0f};
  // Every trigger, repeats inside a segment included.
  u32 triggers = 0;
  // The first trigger right after the track's time was set from outside (EVE_SetTimeAllToLabel
  // and the other EVE_ time setters): the key it landed in and the seconds into its segment.
  bool jumped = false;
  u32 jumpKeyTick = 0;
  f32 jumpOffset = 0.0f;
};

// The animation tours' state: what its samples took and hold until the report.
struct AnimationState {
  bool walkerStartTaken = false;
  mth::Vector3 walkerStart = {0.0f, 0.0f, 0.0f};
  double walkerTime = 0.0;
  bool characterStartTaken = false;
  mth::Vector3 characterStart = {0.0f, 0.0f, 0.0f};
  std::vector<TrackPlayNote> trackPlay;
  std::string trackSounds;
  u32 trackSoundsStarted = 0;
  u32 trackSoundsMade = 0;
  u32 dialogueLines = 0;
  u32 dialogueFirstLines = 0;
  std::string dialogueKeys;
  u32 snippetRuns = 0;
  // The state nodes under the State tree's root and under its mix nodes, as each frame left
  // them: the playlist item (its index, 1 for the first) and the time into its clip, and the
  // items entered in order (an item played again counts anew: its clip's time went back).
  struct StateNodePlay {
    const StateNode* node = nullptr;
    u32 item = 0;
    f32 elapsed = -1.0f;
    std::string entered;
  };
  std::vector<StateNodePlay> statePlay;
  // The dancer's action as each frame left it: the item transition (its length, its progress
  // frame by frame, the weights of the first frame it stood between its ends, whether its
  // destination then took its place), the frames in which its stored tree's clips moved on, and
  // the plays its clips' sound keys asked of its sound bank.
  struct DancerPlay {
    bool fading = false;
    f32 fadeLength = 0.0f;
    std::string progress;
    f32 midProgress = -1.0f, midDestination = 0.0f, midSource = 0.0f;
    bool reached = false;
    u32 treeSteps = 0;
    std::vector<f32> clipTimes;
    u32 sounds = 0, soundsMade = 0;
    std::string soundText;
  } dancer;
};
AnimationState g_Animation;

// Skeletons: those posed in the worlds with their bones, what they handed to their objects'
// modifiers, and the last bone of the grandchild's (else of the last one in the world) as the
// render sync left it.
void ReportSkeletonSection(WorldManager& manager) {
  ReportSection("skeletons");
  u32 skeletons = 0, bones = 0;
  SklModifier* last = nullptr;
  ForEachWorldModifier(manager, SklModifier::kType, [&](Modifier* modifier) {
    auto* skeleton = dynamic_cast<SklModifier*>(modifier);
    if (!skeleton || !skeleton->GetSkeletonData() || !skeleton->GetBoneCount()) return;
    ++skeletons;
    bones += skeleton->GetBoneCount();
    if (!last || !last->OwnerObject() || last->OwnerObject()->key != kReportedChild) last = skeleton;
  });
  const SklModifier::Counters& counters = SklModifier::GetCounters();
  if (!skeletons) {
    ReportLine("no skeleton posed");
    return;
  }
  ReportLine("%u skeleton(s) posed, %u bone(s), bound to %u modifier(s), %u pose(s) handed over", skeletons, bones,
             counters.bindings, counters.handOvers);
  if (counters.poseJobs) ReportLine("%u owner-pose job(s) queued", counters.poseJobs);
  mth::Matrix44 global;
  last->GetBoneGlobalMatrixSimd(static_cast<s32>(last->GetBoneCount() - 1), global);
  const GameObject* owner = last->OwnerObject();
  ReportLine("last bone of $k%08X at (%.2f, %.2f, %.2f)", owner ? owner->key : 0u, global.m[3][0], global.m[3][1],
             global.m[3][2]);
  // Through the script library, as the sample script that moved it reads it.
  const u32 lastId = last->GetSkeletonData()->GetBone(last->GetBoneCount() - 1).id;
  mth::Vector3 inOwner;
  SKL_OwnerTranslationGet(last, lastId, &inOwner);
  ReportLine("last bone 0x%08X in owner space at (%.2f, %.2f, %.2f) (SKL_OwnerTranslationGet)", lastId, inOwner.x,
             inOwner.y, inOwner.z);
  // Object tables link objects to the skeletons' bones.
  u32 tables = 0, links = 0, made = 0;
  ForEachWorldModifier(manager, TblModifier::kType, [&](Modifier* modifier) {
    auto* table = dynamic_cast<TblObjectTable*>(modifier);
    if (!table) return;
    ++tables;
    links += table->LinkCount();
    made += table->CountShapeObjects();
  });
  if (tables) ReportLine("%u object table(s), %u object(s) linked to bones, %u made by shapes", tables, links, made);
}

// Look-ats: those of the worlds that update every frame, and for the last one the axis it
// turned its object's to and the way to its target, which match once it ran.
void ReportLookAtSection(WorldManager& manager) {
  ReportSection("look-ats");
  constexpr u32 kUpdated = Modifier::kActiveApply | Modifier::kHasUpdate;
  u32 running = 0;
  LookAtModifier* last = nullptr;
  ForEachWorldModifier(manager, LookAtModifier::kType, [&](Modifier* modifier) {
    auto* look = dynamic_cast<LookAtModifier*>(modifier);
    if (!look || (look->flags & kUpdated) != kUpdated) return;
    ++running;
    last = look;
  });
  GameObject* owner = last ? last->OwnerObject() : nullptr;
  GameObject* target = last ? last->GetTarget() : nullptr;
  if (!running || !owner || !target || last->GetAxis() > 5) {
    ReportLine("%u look-at(s) updating every frame", running);
    return;
  }
  static const char* const kAxisNames[] = {"+X", "+Y", "+Z", "-X", "-Y", "-Z"};
  const u8 axis = last->GetAxis();
  mth::Vector3 turned = owner->GetWorldTransform()->rotation.GetRow(axis % 3);
  if (axis >= 3) turned = turned * -1.0f;
  const mth::Vector3 way = mth::Normalize(target->GetWorldTransform()->position - owner->GetWorldTransform()->position);
  ReportLine("%u look-at(s) updating every frame; $k%08X turned its %s axis to (%.2f, %.2f, %.2f), its target "
             "$k%08X lies along (%.2f, %.2f, %.2f)",
             running, owner->key, kAxisNames[axis], turned.x, turned.y, turned.z, target->key, way.x, way.y, way.z);
}

// The walker's animation moves it by its clip's root motion: where it stood after the load
// and the frame time summed over the frames since, which its way should match.

// The character's actions move it the same way: where it stood after the load.

void SampleWalker(WorldManager& manager, bool atLoad) {
  if (atLoad) {
    GameObject* walker = FindWorldObject(manager, kAnimatedObject);
    g_Animation.walkerStartTaken = walker != nullptr;
    if (walker) g_Animation.walkerStart = walker->GetWorldTransform()->position;
    GameObject* character = FindWorldObject(manager, kCharacterObject);
    g_Animation.characterStartTaken = character != nullptr;
    if (character) g_Animation.characterStart = character->GetWorldTransform()->position;
  } else {
    g_Animation.walkerTime += FrameTimer::GetDeltaTime();
  }
}

// The dancer's actions modifier, else null.
ActModifier* DancerActions(WorldManager& manager) {
  GameObject* dancer = FindWorldObject(manager, kDancerObject);
  return dancer ? dynamic_cast<ActModifier*>(dancer->GetModifier(ActModifier::kType, 0)) : nullptr;
}

// The dancer's item 1 (the stored tree's item) under its action node: in its place, or as the
// destination of the transition that fades it in.
ActionItemNode* DancerTreeItem(const ActionNode* node) {
  AnimTreeNode* item = node && node->ChildCount() > 1 ? node->GetChild(1) : nullptr;
  if (item && item->GetKind() == AnimTreeNode::kTransition) item = static_cast<TransitionNode*>(item)->GetDestination();
  return item && item->GetKind() == AnimTreeNode::kActionItem ? static_cast<ActionItemNode*>(item) : nullptr;
}

// Every frame: the dancer's item transition and its stored tree's clips.
void SampleDancer(WorldManager& manager) {
  ActModifier* act = DancerActions(manager);
  ActionNode* node = act ? act->GetCurrentActionNode() : nullptr;
  if (!node) return;
  AnimationState::DancerPlay& play = g_Animation.dancer;
  AnimTreeNode* current = node->GetCurrentItemNode();
  if (current && current->GetKind() == AnimTreeNode::kTransition) {
    auto* fade = static_cast<TransitionNode*>(current);
    play.fading = true;
    play.fadeLength = fade->GetFadeDuration();
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(fade->GetProgress()));
    play.progress += (play.progress.empty() ? "" : ", ") + std::string(text);
    if (play.midProgress < 0.0f && fade->GetProgress() > 0.0001f && fade->GetProgress() < 0.9999f &&
        fade->GetDestination() && fade->GetSource()) {
      play.midProgress = fade->GetProgress();
      play.midDestination = fade->GetDestination()->GetWeight();
      play.midSource = fade->GetSource()->GetWeight();
    }
  } else if (play.fading && current && current->GetKind() == AnimTreeNode::kActionItem &&
             node->GetCurrentItemIndex() == 1) {
    play.reached = true;
  }
  // The stored tree's clip nodes: a frame in which any moved on counts as a step.
  const ActionItemNode* item = DancerTreeItem(node);
  const AnimTree* tree = item ? item->GetNestedTree() : nullptr;
  const AnimTreeNode* root = tree ? tree->GetRoot() : nullptr;
  if (!root) return;
  bool moved = false;
  play.clipTimes.resize(root->ChildCount(), 0.0f);
  for (u32 c = 0; c < root->ChildCount(); ++c) {
    AnimTreeNode* child = root->GetChild(c);
    if (child->GetKind() != AnimTreeNode::kClip) continue;
    const f32 elapsed = child->GetElapsed();
    if (elapsed > play.clipTimes[c]) moved = true;
    play.clipTimes[c] = elapsed;
  }
  if (moved) ++play.treeSteps;
}

// The plays the sound keys of the dancer's clips asked of its sound bank.
void NoteDancerSound(const SoundEventAction& action, GameObject* owner, u32 handle) {
  if (!owner || owner->key != kDancerObject) return;
  AnimationState::DancerPlay& play = g_Animation.dancer;
  ++play.sounds;
  if (handle) ++play.soundsMade;
  char text[64];
  std::snprintf(text, sizeof text, "bank %u, item %u, sub-sound %u", action.bankOccurrence, action.soundItem,
                action.subSound);
  if (play.soundText.find(text) == std::string::npos) play.soundText += (play.soundText.empty() ? "" : "; ") + std::string(text);
}

// The dancer: its item transition, its stored tree, its clips' sound keys and its stored tree
// data's weighting graph.
void ReportDancer(WorldManager& manager) {
  ActModifier* act = DancerActions(manager);
  ActionNode* node = act ? act->GetCurrentActionNode() : nullptr;
  if (!node) return;
  const AnimationState::DancerPlay& play = g_Animation.dancer;
  const Action* action = node->GetAction();
  const u32 blend = action && action->itemCount ? action->items[0].blendFrames : 0;
  if (play.fading)
    ReportLine("dancer $k%08X's item transition: %.4f s (item 0's %u blend frame(s)), progress %s frame by frame; "
               "first between its ends at %.2f with destination weight %.2f and source weight %.2f; %s",
               kDancerObject, static_cast<double>(play.fadeLength), blend, play.progress.c_str(),
               static_cast<double>(play.midProgress), static_cast<double>(play.midDestination),
               static_cast<double>(play.midSource),
               play.reached ? "finished, item 1 in its place" : "not finished");
  else
    ReportLine("dancer $k%08X's item transition: none seen", kDancerObject);
  const ActionItemNode* item = DancerTreeItem(node);
  AnimTree* tree = item ? item->GetNestedTree() : nullptr;
  const AnimTreeNode* root = tree ? tree->GetRoot() : nullptr;
  if (root && root->GetKind() == AnimTreeNode::kMix) {
    const auto* mix = static_cast<const MixNode*>(root);
    std::string weights, clips;
    for (u32 i = 0; i < mix->GetWeights().Count(); ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%s%.2f", i ? ", " : "", static_cast<double>(mix->GetWeights()[i]));
      weights += text;
    }
    u32 clipNodes = 0;
    for (u32 c = 0; c < root->ChildCount(); ++c) {
      AnimTreeNode* child = root->GetChild(c);
      if (child->GetKind() != AnimTreeNode::kClip) continue;
      ++clipNodes;
      char text[80];
      std::snprintf(text, sizeof text, "%s$k%08X at %.4f s (phase %.4f)", clips.empty() ? "" : ", ",
                    static_cast<ClipNode*>(child)->GetClipKey(), static_cast<double>(child->GetElapsed()),
                    static_cast<double>(child->GetPhase()));
      clips += text;
    }
    ReportLine("dancer's stored tree (item 1, %s): %u node(s), a mix of mode %d weighting %s over %u clip node(s); "
               "stepped in %u frame(s): %s",
               item->GetItem() && item->GetItem()->GetClip() ? "with a clip" : "without a clip", tree->NodeCount(),
               static_cast<int>(mix->GetMode()), weights.c_str(), clipNodes, play.treeSteps, clips.c_str());
  } else {
    ReportLine("dancer's stored tree: none playing");
  }
  ReportLine("dancer's sound keys: %u play(s) asked of its sound banks (%s), %u instance(s) made", play.sounds,
             play.soundText.empty() ? "none" : play.soundText.c_str(), play.soundsMade);
  // Its stored tree data's weighting graph: the objects by kind, and the weight the curve of the
  // first weighted group's first child gives an input.
  const ActionTreeData* data = act->GetTreeData();
  const ActionKitGraph* graph = data ? data->graph : nullptr;
  if (!graph) return;
  static const char* const kGraphKinds[] = {"weighted group", "plain group", "leaf"};
  std::string kinds, weighted;
  for (u32 i = 0; i < graph->Count(); ++i) {
    const ActionKitGraphObject* object = graph->Object(i);
    kinds += (i ? ", " : "") + std::string(object->Kind() <= 2 ? kGraphKinds[object->Kind()] : "?");
    if (object->Kind() == ActionKitGraphObject::kLeaf) {
      const auto* leaf = static_cast<const ActionKitLeaf*>(object);
      kinds += " (" + std::to_string(leaf->parameters[0]) + ", " + std::to_string(leaf->parameters[1]) + ")";
    }
    if (object->Kind() != ActionKitGraphObject::kWeightedGroup || !weighted.empty()) continue;
    u32 table = ActionKitGraph::kTableSize;
    for (u32 id = 0; id < ActionKitGraph::kTableSize && table == ActionKitGraph::kTableSize; ++id)
      if (graph->TableEntry(id) == object) table = id;
    const mth::Curve* curve = object->GetChildCurve(0);
    char text[160];
    if (curve)
      std::snprintf(text, sizeof text, "object %u (table id %u): its first child's curve weights input 0.50 at %.2f", i,
                    table, static_cast<double>(curve->Evaluate(0.5f)));
    else
      std::snprintf(text, sizeof text, "object %u (table id %u): its first child has no curve", i, table);
    weighted = text;
  }
  ReportLine("dancer's stored tree data (version %u): %u graph object(s): %s; %s", static_cast<u32>(data->version),
             graph->Count(), kinds.c_str(), weighted.empty() ? "no weighted group" : weighted.c_str());
}

// The ticks of the animation-switch keys the event tracks entered (below, with the notes).
std::string AnimationSwitchTicks();

// Animations: the animation modifiers playing on a skeleton; for the walker's, its position,
// the way it went since the load against the frame time, its clip's time and its arm's
// (bone 1's) local angle about Z; and the pose jobs the clips submitted.
void ReportAnimationSection(WorldManager& manager) {
  ReportSection("animations");
  u32 playing = 0;
  AniModifier* walker = nullptr;
  ForEachWorldModifier(manager, AniModifier::kType, [&](Modifier* modifier) {
    auto* ani = dynamic_cast<AniModifier*>(modifier);
    if (!ani || !ani->GetSkeleton()) return;
    ++playing;
    if (ani->OwnerObject() && ani->OwnerObject()->key == kAnimatedObject) walker = ani;
  });
  const PoseJobContext::Counters& jobs = PoseJobContext::GetCounters();
  ReportLine("%u animation(s) playing on a skeleton, %u pose job(s) run", playing, jobs.queued + jobs.ranHere);
  if (!walker || !g_Animation.walkerStartTaken) return;
  const mth::Vector3 at = walker->OwnerObject()->GetWorldTransform()->position;
  const mth::Vector3 way = at - g_Animation.walkerStart;
  const mth::Matrix44& arm = walker->GetSkeleton()->GetBoneLocalMatrix(1);
  const double degrees = std::atan2(arm.m[0][1], arm.m[0][0]) * 180.0 / 3.141592653589793;
  ReportLine("animated object $k%08X at (%.4f, %.4f, %.4f), moved (%.4f, %.4f, %.4f) in %.4f s of frames since the "
             "load; clip time %.4f s, bone 1 at %.3f degrees about Z",
             kAnimatedObject, at.x, at.y, at.z, way.x, way.y, way.z, g_Animation.walkerTime,
             walker->clips[walker->currentClip].time, degrees);
  // Its clips as loaded, by slot: the kinds stored bit-packed and the block's bytes.
  std::string slots;
  for (u32 slot = 0; slot < AniModifier::kSlots; ++slot) {
    const ResourceData* clip = walker->clips[slot].clip;
    if (!clip || !clip->GetClip()) continue;
    static const char* const kKindNames[anim::kKindCount] = {"rotation", "translation", "scale", "user"};
    std::string kinds;
    for (u32 kind = 0; kind < anim::kKindCount; ++kind)
      if (clip->GetClip()->IsPacked(kind)) kinds += (kinds.empty() ? " " : ", ") + std::string(kKindNames[kind]);
    slots += (slots.empty() ? "" : "; ") + std::to_string(slot) + (kinds.empty() ? " plain" : " bit-packed" + kinds) +
             ", " + std::to_string(clip->dataSize) + " byte(s)";
  }
  if (!slots.empty()) ReportLine("animated object $k%08X's clip slots: %s", kAnimatedObject, slots.c_str());
  // Its event tracks' animation-switch keys: the keys entered (by tick) and the slot it plays.
  const std::string switches = AnimationSwitchTicks();
  ReportLine("animated object $k%08X: animation-switch keys entered at ticks %s; playing slot %u", kAnimatedObject,
             switches.empty() ? "none" : switches.c_str(), walker->currentClip);
  ReportDancer(manager);
}

// Actions: the actions modifiers playing a tree on a skeleton; for the character's, its
// current action and item, its position, the way it went since the load against the frame
// time, the signal instances running in its set, and the default transition its script set
// through the ACT_ library.
void ReportActionSection(WorldManager& manager) {
  ReportSection("actions");
  u32 playing = 0;
  ActModifier* character = nullptr;
  ForEachWorldModifier(manager, ActModifier::kType, [&](Modifier* modifier) {
    auto* act = dynamic_cast<ActModifier*>(modifier);
    if (!act || !act->GetSkeleton() || !act->GetTree().GetRoot()) return;
    ++playing;
    if (act->OwnerObject() && act->OwnerObject()->key == kCharacterObject) character = act;
  });
  ReportLine("%u actions modifier(s) playing a tree on a skeleton", playing);
  if (!character || !g_Animation.characterStartTaken) return;
  const ActionNode* node = character->GetCurrentActionNode();
  const s32 action = node ? node->GetActionNumber() : -1;
  const s32 item = node && node->GetCurrentItemIndex() != ActionNode::kNoItem ? node->GetCurrentItemIndex() : -1;
  const mth::Vector3 at = character->OwnerObject()->GetWorldTransform()->position;
  const mth::Vector3 way = at - g_Animation.characterStart;
  ReportLine("character $k%08X playing action %d item %d at (%.4f, %.4f, %.4f), moved (%.4f, %.4f, %.4f) in %.4f s of "
             "frames since the load; %u signal instance(s) running",
             kCharacterObject, action, item, at.x, at.y, at.z, way.x, way.y, way.z, g_Animation.walkerTime,
             character->CountSignalInstances());
  // Its stored tree data as loaded.
  if (const ActionTreeData* data = character->GetTreeData()) {
    u32 lists = 0;
    for (const ActionKitValueList& list : data->lists) lists += list.values.Count() ? 1 : 0;
    ReportLine("character's stored tree data (version %u): %u list(s), %u pair(s), %u id record(s), %u triple(s), %u "
               "graph node(s)",
               static_cast<u32>(data->version), lists, data->pairs.Count(), data->records.Count(),
               data->triples.Count(), data->graph ? data->graph->Count() : 0u);
  }
  // The signal instances by block id: the blocks of signal keys the clips' event key lists carry.
  std::string blocks;
  for (u32 e = 0; e < character->GetSignals().entries.Count(); ++e) {
    const SignalSet::Entry& entry = character->GetSignals().entries[e];
    if (!entry.instances || !entry.instances->Count()) continue;
    blocks += (blocks.empty() ? "" : ", ") + std::to_string(entry.instances->Count()) + " in block " +
              std::to_string(entry.blockId);
  }
  if (!blocks.empty()) ReportLine("character's signal instances from its clips' event keys: %s", blocks.c_str());
  const ActionTransition& transition = character->GetDefaultTransition();
  ReportLine("character's default transition %u frame(s), flags 0x%02X (its script's ACT_DefaultTransitionSet)",
             static_cast<u32>(transition.blendFrames), static_cast<u32>(transition.flags));
}

// The State object whose tree the section reports: the last of the worlds' that updates every
// frame.
StateModifier* ReportedStateObject(WorldManager& manager) {
  constexpr u32 kUpdated = Modifier::kActiveApply | Modifier::kHasUpdate;
  StateModifier* last = nullptr;
  ForEachWorldModifier(manager, StateModifier::kType, [&](Modifier* modifier) {
    auto* state = dynamic_cast<StateModifier*>(modifier);
    if (state && (state->flags & kUpdated) == kUpdated) last = state;
  });
  return last;
}

// A child of the node that is a state node with its playlist cursor, else null; with the
// cursor's item (1 for the first, 0 for none).
StateNode* StateChild(const AnimTreeNode* parent, u32 index, u32* item) {
  AnimTreeNode* child = parent ? parent->GetChild(index) : nullptr;
  auto* node = child && child->GetKind() == AnimTreeNode::kState ? static_cast<StateNode*>(child) : nullptr;
  PlaylistCursor* cursor = node ? node->GetCursor() : nullptr;
  const Playlist* playlist = cursor ? cursor->GetPlaylist() : nullptr;
  if (!playlist) return nullptr;
  *item = 0;
  for (u32 i = 0; i < playlist->ItemCount(); ++i)
    if (playlist->Item(i) == cursor->CurrentItem()) *item = i + 1;
  return node;
}

AnimationState::StateNodePlay& StateNodePlayOf(const StateNode* node) {
  for (AnimationState::StateNodePlay& play : g_Animation.statePlay)
    if (play.node == node) return play;
  g_Animation.statePlay.push_back({});
  g_Animation.statePlay.back().node = node;
  return g_Animation.statePlay.back();
}

// The state nodes under the node: the items they entered since the last frame.
void SampleStateChildren(const AnimTreeNode* parent) {
  for (u32 c = 0; parent && c < parent->ChildCount(); ++c) {
    u32 item = 0;
    StateNode* node = StateChild(parent, c, &item);
    if (!node || !item) continue;
    AnimationState::StateNodePlay& play = StateNodePlayOf(node);
    const f32 elapsed = node->GetElapsed();
    if (item != play.item || elapsed < play.elapsed)
      play.entered += (play.entered.empty() ? "" : ", ") + std::to_string(item);
    play.item = item;
    play.elapsed = elapsed;
  }
}

// Every frame: the state nodes under the State tree's root and under its mix nodes.
void SampleStateNodes(WorldManager& manager) {
  StateModifier* state = ReportedStateObject(manager);
  const AnimTreeNode* root = state ? state->GetTree().GetRoot() : nullptr;
  SampleStateChildren(root);
  for (u32 c = 0; root && c < root->ChildCount(); ++c)
    if (root->GetChild(c)->GetKind() == AnimTreeNode::kMix) SampleStateChildren(root->GetChild(c));
}

// The state nodes under a node, as its steps left them: each one's state, the playlist items it
// entered frame by frame, the item its cursor is on (of the items, and the shuffled pass's
// order), the time into that item's clip, and whether a playlist played once has finished.
std::string DescribeStateChildren(const AnimTreeNode* parent, u32* count) {
  std::string list;
  *count = 0;
  for (u32 c = 0; c < parent->ChildCount(); ++c) {
    u32 item = 0;
    StateNode* node = StateChild(parent, c, &item);
    if (!node) continue;
    const Playlist* playlist = node->GetCursor()->GetPlaylist();
    const std::string entered = StateNodePlayOf(node).entered;
    char text[240];
    std::snprintf(text, sizeof(text), "%s\"%s\" entered item(s) %s, on item %u of %u", *count ? "; " : "",
                  node->GetStateName(), entered.empty() ? "none" : entered.c_str(), item, playlist->ItemCount());
    list += text;
    if (const auto* shuffled = dynamic_cast<const ShuffledCursor*>(node->GetCursor())) {
      list += " (pass order";
      for (u32 i = 0; i < shuffled->Order().Count(); ++i)
        list += (i ? ", " : " ") + std::to_string(shuffled->Order()[i] + 1);
      list += ")";
    }
    std::snprintf(text, sizeof(text), " at %.4f s of its clip%s", node->GetElapsed(),
                  node->IsFinished() ? ", finished" : "");
    list += text;
    ++*count;
  }
  return list;
}

// The State tree under its root: the state nodes right under it, then each mix node under it
// with its mode, its children's weights and the state nodes under it.
void ReportStateNodes(StateModifier* state) {
  static const char* const kKindNames[] = {"action", "action item", "clip",  "mix",  "transition",
                                           "empty",  "blend",       "state", "layer"};
  const AnimTreeNode* root = state ? state->GetTree().GetRoot() : nullptr;
  if (!root || root->GetKind() < AnimTreeNode::kFirstKind || root->GetKind() > AnimTreeNode::kLastKind) return;
  u32 count = 0;
  const std::string list = DescribeStateChildren(root, &count);
  if (count)
    ReportLine("$k%08X: %s root over %u state node(s): %s", state->OwnerObject()->key,
               kKindNames[root->GetKind() - AnimTreeNode::kFirstKind], count, list.c_str());
  for (u32 c = 0; c < root->ChildCount(); ++c) {
    if (root->GetChild(c)->GetKind() != AnimTreeNode::kMix) continue;
    const auto* mix = static_cast<const MixNode*>(root->GetChild(c));
    std::string weights;
    for (u32 i = 0; i < mix->GetWeights().Count(); ++i) {
      char text[16];
      std::snprintf(text, sizeof(text), "%s%.2f", i ? ", " : "", mix->GetWeights()[i]);
      weights += text;
    }
    const std::string under = DescribeStateChildren(mix, &count);
    ReportLine("$k%08X: the root's child %u, a mix node of mode %d, weights %s, over %u state node(s): %s",
               state->OwnerObject()->key, c, static_cast<int>(mix->GetMode()), weights.c_str(), count,
               under.c_str());
  }
}

// State objects: those of the worlds that update every frame, how many found their owner's
// skeleton, the nodes their scripts built, and for the last one its kits' states with their
// playlists and the clips loaded for them, and the state its script gave the state node under
// the tree's root through the State_ library, read back through it.
void ReportStateSection(WorldManager& manager) {
  ReportSection("State objects");
  constexpr u32 kUpdated = Modifier::kActiveApply | Modifier::kHasUpdate;
  u32 updating = 0, bound = 0, nodes = 0;
  StateModifier* last = nullptr;
  ForEachWorldModifier(manager, StateModifier::kType, [&](Modifier* modifier) {
    auto* state = dynamic_cast<StateModifier*>(modifier);
    if (!state || (state->flags & kUpdated) != kUpdated) return;
    ++updating;
    if (state->GetSkeleton() && state->GetTree().GetSkeleton() == state->GetSkeleton()) ++bound;
    nodes += state->GetTree().NodeCount();
    last = state;
  });
  std::string line = std::to_string(updating) + " State object(s) updating every frame";
  if (bound) line += ", " + std::to_string(bound) + " bound to their object's skeleton";
  if (nodes) line += ", " + std::to_string(nodes) + " tree node(s)";
  ReportLine("%s", line.c_str());
  if (!last || !last->OwnerObject()) return;
  u32 kits = 0, states = 0;
  std::string list;
  for (u32 k = 0; k < last->KitCount(); ++k) {
    const StateKit* kit = last->Kit(k);
    if (!kit) continue;
    ++kits;
    for (u32 i = 0; i < kit->Count(); ++i) {
      const StateKitEntry* entry = kit->Entry(i);
      const Playlist* playlist = entry->GetPlaylist();
      ++states;
      list += (states > 1 ? ", " : "") + std::string(entry->name ? entry->name : "");
      if (!playlist) {
        list += " (no playlist)";
        continue;
      }
      u32 clips = 0;
      for (u32 n = 0; n < playlist->ItemCount(); ++n)
        if (playlist->Item(n) && playlist->Item(n)->GetAnimation()) ++clips;
      char text[160];
      std::snprintf(text, sizeof(text), " (%u item(s) %s, %s, %u clip(s) loaded)", playlist->ItemCount(),
                    playlist->Kind() == Playlist::kShuffled ? "shuffled" : "in order",
                    playlist->loop ? "in a loop" : "once", clips);
      list += text;
    }
  }
  ReportLine("$k%08X: %u state kit(s) of %u state(s): %s", last->OwnerObject()->key, kits, states, list.c_str());
  AnimTreeNode* root = last->GetTree().GetRoot();
  const AnimTreeNode* node = root ? root->GetChild(0) : nullptr;
  const char* name = node ? State_NodeStateGet(last, 0, Keel::ToRef32(node)) : nullptr;
  if (name)
    ReportLine("$k%08X: state node under the root playing \"%s\" (its script's State_NodeStateSet)",
               last->OwnerObject()->key, name);
  ReportStateNodes(last);
}

std::vector<TrackPlayNote>::iterator FindTrackPlay(const EventTrack* track) {
  return std::find_if(g_Animation.trackPlay.begin(), g_Animation.trackPlay.end(), [&](const TrackPlayNote& n) { return n.track == track; });
}

void NoteTrackTrigger(const EventTrack* track, const TrackState* state, u32 key) {
  auto note = FindTrackPlay(track);
  if (note == g_Animation.trackPlay.end()) note = g_Animation.trackPlay.insert(g_Animation.trackPlay.end(), {track, "", -1, 0});
  ++note->triggers;
  if (state && (state->flags & TrackState::kJump) && !note->jumped) {
    note->jumped = true;
    note->jumpKeyTick = track->GetKey(key)->time;
    note->jumpOffset = state->time;
  }
  if (GameObject* target = track->kind == PositionKey::kKind && state ? state->target.Get() : nullptr) {
    const mth::Vector3 at = target->GetWorldTransform()->position;
    if (!note->moving) note->from = at;
    note->moving = true;
    const mth::Vector3 d = at - note->from;
    note->reach = std::max(note->reach, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }
  if (GameObject* target = track->kind == ScaleKey::kKind && state ? state->target.Get() : nullptr) {
    note->scaling = true;
    note->largest = std::max(note->largest, target->GetWorldTransform()->GetUniformScale());
  }
  const bool turns = track->kind == RotationKey::kKind || track->kind == ChannelKey::kKind;
  if (GameObject* target = turns && state ? state->target.Get() : nullptr) {
    const mth::Matrix44& r = target->GetWorldTransform()->rotation;
    const f32 cosine = std::clamp((r.m[0][0] + r.m[1][1] + r.m[2][2] - 1.0f) * 0.5f, -1.0f, 1.0f);
    note->lastAngle = std::acos(cosine) * 57.29578f;
    note->widest = std::max(note->widest, note->lastAngle);
    note->turning = true;
  }
  const auto* attach = track->kind == AttachKey::kKind ? dynamic_cast<const AttachTrack*>(track) : nullptr;
  GameObject* attachTarget = attach && state ? state->target.Get() : nullptr;
  if (GameObject* from = attachTarget && key < attach->keys.Count() && (attach->keys[key].mode & AttachKey::kRotation)
                             ? attach->KeyObject(attach->keys[key])
                             : nullptr) {
    const mth::Matrix44& a = attachTarget->GetWorldTransform()->rotation;
    const mth::Matrix44& b = from->GetWorldTransform()->rotation;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) note->offBy = std::max(note->offBy, std::fabs(a.m[r][c] - b.m[r][c]));
    note->source = from;
  }
  if (Modifier* modifier = track->kind == ParameterKey::kFloatKind && state ? state->targetModifier.Get() : nullptr) {
    const f32 value = modifier->GetFloatProperty(track->paramId);
    note->low = note->setting ? std::min(note->low, value) : value;
    note->high = note->setting ? std::max(note->high, value) : value;
    note->setting = true;
  }
  // Colour and vector parameters live in their modifiers' render objects, which the render
  // thread writes when it runs their commands: they are read at the report, under the
  // renderer's lock, not here.
  if (track->kind == ParameterKey::kColourKind && state && state->targetModifier.Get()) note->colouring = true;
  if (track->kind == ParameterKey::kVectorKind && state && state->targetModifier.Get()) note->vectoring = true;
  if (static_cast<s32>(key) == note->lastKey) return;
  if (static_cast<s32>(key) < note->lastKey) ++note->loops;
  note->lastKey = static_cast<s32>(key);
  note->ticks += (note->ticks.empty() ? "" : ", ") + std::to_string(track->GetKey(key)->time);
}

std::string AnimationSwitchTicks() {
  std::string ticks;
  for (const TrackPlayNote& note : g_Animation.trackPlay)
    if (note.track->kind == AnimationSwitchKey::kKind) ticks += (ticks.empty() ? "" : "; ") + note.ticks;
  return ticks;
}

// The sounds the sound keys of event tracks started during the run, by resource key, and how
// many of them the sound service made.

void NoteTrackSound(const SoundKey& key, u32 handle) {
  char name[16];
  std::snprintf(name, sizeof name, "$k%08X", key.soundKey);
  g_Animation.trackSounds += (g_Animation.trackSounds.empty() ? "" : ", ") + std::string(name);
  ++g_Animation.trackSoundsStarted;
  if (handle) ++g_Animation.trackSoundsMade;
}

// The dialogue lines the event tracks announced to the listener hub (first announcements and
// repeats inside a segment), with their line keys, and the snippets that ran.

void NoteDialogueLine(void*, const u32* lineKey, u32 repeat, f32, f32, GameObject*, u32) {
  ++g_Animation.dialogueLines;
  if (repeat) return;
  ++g_Animation.dialogueFirstLines;
  char name[16];
  std::snprintf(name, sizeof name, "$k%08X", lineKey ? *lineKey : 0u);
  g_Animation.dialogueKeys += (g_Animation.dialogueKeys.empty() ? "" : ", ") + std::string(name);
}

void NoteSnippetRun(const ScriptSnippetKey&) { ++g_Animation.snippetRuns; }

// A player's tracks as the run left them: the keys triggered (by tick), the track's time, whether
// it still runs and how often it looped.
void ReportEventTrackPlayback(const EveModifier& eve) {
  const EventTrackPlayer& player = eve.player;
  std::string tracks;
  for (u32 t = 0; t < player.StateCount() && t < player.resource->tracks.Count(); ++t) {
    const EventTrack* track = player.resource->tracks[t];
    const auto note = FindTrackPlay(track);
    char line[160];
    std::snprintf(line, sizeof line, "%strack %u (kind %u) triggered keys at ticks %s, at %.2f s, %s, %u loop(s)",
                  t ? "; " : "", t, track->kind, note == g_Animation.trackPlay.end() ? "none" : note->ticks.c_str(),
                  static_cast<double>(player.KeyTime(t)),
                  (player.State(t).flags & TrackState::kRunning) ? "running" : "stopped",
                  note == g_Animation.trackPlay.end() ? 0u : note->loops);
    tracks += line;
  }
  ReportLine("event-track playback of $k%08X: %s; player at %.2f s", eve.OwnerObject()->key, tracks.c_str(),
             static_cast<double>(player.currentTime));
  // A set whose time its object's script set at a label (the sample script's EVE_ calls): the
  // tick its first track was put at, and the label there.
  for (u32 t = 0; t < player.StateCount() && t < player.resource->tracks.Count(); ++t) {
    const auto note = FindTrackPlay(player.resource->tracks[t]);
    if (note == g_Animation.trackPlay.end() || !note->jumped) continue;
    const f32 tick = player.resource->tick;
    const s32 at = static_cast<s32>(note->jumpKeyTick) + static_cast<s32>(std::lround(note->jumpOffset / tick));
    const EveModifier::Label* label = nullptr;
    for (u32 i = 0; i < eve.labels.Count() && !label; ++i)
      if (std::lround(eve.labels[i].time / tick) == at) label = &eve.labels[i];
    char there[48] = "no label there";
    if (label)
      std::snprintf(there, sizeof there, "its label $k%08X at %.2f s", label->key, static_cast<double>(label->time));
    ReportLine("event-track labels of $k%08X: EVE_SetTimeAllToLabel moved the set to tick %d (%s)",
               eve.OwnerObject()->key, at, there);
    break;
  }
  for (u32 t = 0; t < player.StateCount() && t < player.resource->tracks.Count(); ++t) {
    const auto note = FindTrackPlay(player.resource->tracks[t]);
    GameObject* target = player.State(t).target.Get();
    if (note != g_Animation.trackPlay.end() && note->scaling && target)
      ReportLine("event-track scales of $k%08X: track %u made $k%08X up to %.2f times its size, now %.2f",
                 eve.OwnerObject()->key, t, target->key, static_cast<double>(note->largest),
                 static_cast<double>(target->GetWorldTransform()->GetUniformScale()));
    if (note != g_Animation.trackPlay.end() && note->turning && target)
      ReportLine("event-track turns of $k%08X: track %u turned $k%08X up to %.2f degrees, last %.2f",
                 eve.OwnerObject()->key, t, target->key, static_cast<double>(note->widest),
                 static_cast<double>(note->lastAngle));
    if (note != g_Animation.trackPlay.end() && note->source && target)
      ReportLine("event-track attaches of $k%08X: track %u gave $k%08X the rotation of $k%08X (largest element "
                 "difference %.4f)",
                 eve.OwnerObject()->key, t, target->key, note->source->key, static_cast<double>(note->offBy));
    Modifier* modifier = player.State(t).targetModifier.Get();
    if (note != g_Animation.trackPlay.end() && modifier && (note->colouring || note->vectoring)) {
      RX3_Renderer* renderer = RX3_Renderer::Get();
      if (renderer) renderer->LockRenderer();
      if (note->colouring) note->lastColour = modifier->GetIntProperty(player.resource->tracks[t]->paramId);
      const mth::Vector3* vector = note->vectoring ? modifier->GetVectorProperty(player.resource->tracks[t]->paramId)
                                                   : nullptr;
      if (vector) note->lastVector = *vector;
      note->vectoring = vector != nullptr;
      if (renderer) renderer->UnlockRenderer();
    }
    if (note != g_Animation.trackPlay.end() && note->setting && target && modifier)
      ReportLine("event-track parameters of $k%08X: track %u set float parameter %u of $k%08X's type-%u modifier "
                 "between %.2f and %.2f, now %.2f",
                 eve.OwnerObject()->key, t, player.resource->tracks[t]->paramId, target->key,
                 modifier->typeIndex & 0xFFFF, static_cast<double>(note->low), static_cast<double>(note->high),
                 static_cast<double>(modifier->GetFloatProperty(player.resource->tracks[t]->paramId)));
    if (note != g_Animation.trackPlay.end() && note->colouring && target && modifier)
      ReportLine("event-track colours of $k%08X: track %u set colour parameter %u of $k%08X's type-%u modifier, last "
                 "read 0x%06llX",
                 eve.OwnerObject()->key, t, player.resource->tracks[t]->paramId, target->key,
                 modifier->typeIndex & 0xFFFF, static_cast<unsigned long long>(note->lastColour));
    if (note != g_Animation.trackPlay.end() && note->vectoring && target && modifier)
      ReportLine("event-track vectors of $k%08X: track %u set vector parameter %u of $k%08X's type-%u modifier, last "
                 "read (%.2f, %.2f, %.2f)",
                 eve.OwnerObject()->key, t, player.resource->tracks[t]->paramId, target->key,
                 modifier->typeIndex & 0xFFFF, static_cast<double>(note->lastVector.x),
                 static_cast<double>(note->lastVector.y), static_cast<double>(note->lastVector.z));
    f32 clipTime = 0.0f;
    if (const ResourceData* clip = player.resource->tracks[t]->kind == ClipTrack::kKind && target
                                       ? ClipTrack::PlayingClip(player.State(t), &clipTime)
                                       : nullptr) {
      loa::Interface* loading = loa::GetInterface();
      ReportLine("event-track clips of $k%08X: track %u started clip $k%08X on $k%08X, at %.2f s of its %.2f s",
                 eve.OwnerObject()->key, t, loading ? loading->KeyOf(const_cast<ResourceData*>(clip)) : 0u, target->key,
                 static_cast<double>(clipTime), static_cast<double>(clip->duration));
    }
    // A video track: the video object whose video player element it bound (the empty key when
    // none), the frames the element's video showed and the time the track gave it.
    if (const auto* video = dynamic_cast<const VideoTrack*>(player.resource->tracks[t])) {
      const vip::VideoPlayerInstance* instance = video->Instance();
      const videoplayer::Player* decoder = instance ? instance->GetPlayer() : nullptr;
      const VideoFrameController* controller = video->Controller();
      if (!instance)
        ReportLine("event-track videos of $k%08X: track %u bound no video player (video object $k%08X)",
                   eve.OwnerObject()->key, t, video->videoObject);
      else
        ReportLine("event-track videos of $k%08X: track %u bound the VideoPlayer element of $k%08X's movie, playing "
                   "$k%08X: %d video frame(s) shown, at frame %d of %d; its frame controller at %.2f s",
                   eve.OwnerObject()->key, t, video->videoObject, instance->GetKey(),
                   decoder ? decoder->GetFramesShown() : 0, instance->GetCurrentFrame(), instance->GetFrameNb(),
                   controller ? controller->GetTime() : 0.0);
    }
    if (note == g_Animation.trackPlay.end() || !note->moving || !target) continue;
    const mth::Vector3 at = target->GetWorldTransform()->position;
    ReportLine("event-track moves of $k%08X: track %u took $k%08X from (%.2f, %.2f, %.2f) up to %.2f m away, now at "
               "(%.2f, %.2f, %.2f)",
               eve.OwnerObject()->key, t, target->key, static_cast<double>(note->from.x),
               static_cast<double>(note->from.y), static_cast<double>(note->from.z), static_cast<double>(note->reach),
               static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z));
  }
}

void ReportEventTrackSets(WorldManager& manager) {
  ForEachWorldModifier(manager, EveModifier::kType, [&](Modifier* modifier) {
    auto* eve = dynamic_cast<EveModifier*>(modifier);
    const EventTrackSet* set = eve ? eve->player.resource : nullptr;
    if (!set || !eve->OwnerObject()) return;
    std::string kinds, comments;
    for (u32 t = 0; t < set->tracks.Count(); ++t) {
      const EventTrack* track = set->tracks[t];
      kinds += (t ? ", " : "") + std::to_string(track->kind);
      for (u32 k = 0; k < track->GetKeyCount(); ++k) {
        const auto* comment = dynamic_cast<const CommentKey*>(track->GetKey(k));
        if (!comment) continue;
        comments += std::string(comments.empty() ? "" : ", ") + std::to_string(comment->time) + " \"" + comment->text +
                    "\"";
      }
    }
    ReportLine("event-track set of $k%08X: version %d, %u track(s) of kind(s) %s, %u key(s), tick %.4f s, duration "
               "%.2f s, flags 0x%X; comments at ticks %s",
               eve->OwnerObject()->key, set->version, set->tracks.Count(), kinds.c_str(), set->KeyCount(), set->tick,
               set->duration, set->flags, comments.empty() ? "none" : comments.c_str());
    ReportEventTrackPlayback(*eve);
    // The nested players its nested-set tracks made: the set each plays and where it stands.
    for (u32 t = 0; t < set->tracks.Count() && t < eve->player.StateCount(); ++t) {
      const u32* extra = set->tracks[t]->kind == NestedSetKey::kKind ? eve->player.State(t).Extra() : nullptr;
      const auto* nested = extra ? static_cast<const EventTrackPlayer*>(Keel::FromRef32(extra[0])) : nullptr;
      if (!nested || !nested->resource) continue;
      loa::Interface* loading = loa::GetInterface();
      ReportLine("event-track nested set of $k%08X: track %u plays $k%08X (%u track(s) of %u key(s)) at %.2f s of %.2f s",
                 eve->OwnerObject()->key, t, loading ? loading->KeyOf(nested->resource) : 0u,
                 nested->resource->tracks.Count(), nested->resource->KeyCount(),
                 static_cast<double>(nested->currentTime), static_cast<double>(nested->resource->duration));
    }
  });
}

// The sample object that its event track moves there and back: the keys its player triggered
// over the run (every step inside a segment counts), the player's time and where it stands.

void ReportEventMover(WorldManager& manager) {
  ForEachWorldModifier(manager, EveModifier::kType, [&](Modifier* modifier) {
    auto* eve = dynamic_cast<EveModifier*>(modifier);
    GameObject* object = eve ? eve->OwnerObject() : nullptr;
    if (!object || object->key != kEventMover || !eve->player.resource) return;
    u32 triggers = 0;
    for (u32 t = 0; t < eve->player.resource->tracks.Count(); ++t) {
      const auto note = FindTrackPlay(eve->player.resource->tracks[t]);
      if (note != g_Animation.trackPlay.end()) triggers += note->triggers;
    }
    const mth::Vector3 at = object->GetWorldTransform()->position;
    ReportLine("$k%08X: %u key trigger(s), player at %.2f s, object at (%.2f, %.2f, %.2f)", object->key, triggers,
               static_cast<double>(eve->player.currentTime), static_cast<double>(at.x), static_cast<double>(at.y),
               static_cast<double>(at.z));
  });
}

// The camera rig: an object of its own that no script turns. Its first camera track holds it at
// rest every frame; its second, after the world report, runs an orient-to on the plain object, a
// rumble and a shake in turn on that rest placement. The rig is sampled after every frame from
// the world report until that track has ended, and what each effect did fills a line kept in the
// event-tracks section.
constexpr u32 kCameraRig = 0x002000E8;
constexpr u32 kCameraRigAim = 0x0020000C;
constexpr u32 kCameraRigEffects = 1;  // the rig's track that runs the effects

struct CameraRigEffect {
  u32 frames = 0;        // frames in which the effect's key ran (its closing evaluation included)
  f32 angle = 0.0f;      // degrees: the largest turn off the rest placement
  f32 distance = 0.0f;   // the largest distance from the rest position
  f32 aimFirst = -1.0f;  // orient-to: degrees between the viewing direction and the aim, first frame
  f32 aimLast = -1.0f;   // and the key's last frame
  s32 aimReached = -1;   // the key's frame (from 1) from which the aim was within 0.01 degrees
};

struct CameraRigSamples {
  bool rest = false;  // the rest placement was taken (at the world report)
  mth::Matrix44 restRotation;
  mth::Vector3 restPosition = {0.0f, 0.0f, 0.0f};
  CameraRigEffect effects[4];  // by effect kind (1 orient-to, 2 rumble, 3 shake)
  u32 lastKind = 0;            // the kind of the effect key current at the last sample
  u16 lastKey = 0xFFFF;
  f32 lastTime = -1.0f;  // the effects track's time at the last sample
  f32 step = 0.0f;       // the largest advance of that time from one frame to the next in a key
  bool ended = false;    // the effects track has ended: the figures after it are taken
  f32 endAngle = 0.0f;
  f32 endDistance = 0.0f;
} g_CameraRig;

EveModifier* CameraRigEvents(WorldManager& manager, GameObject** rig) {
  *rig = FindWorldObject(manager, kCameraRig);
  auto* eve = *rig ? dynamic_cast<EveModifier*>((*rig)->GetFirstActiveModifier(EveModifier::kType)) : nullptr;
  return eve && eve->player.resource && eve->player.StateCount() > kCameraRigEffects ? eve : nullptr;
}

// Degrees between two rotations, from the distance between their rows (|A - B| = 2 sqrt 2
// sin (angle / 2)), which stays exact for small turns where the trace's cosine does not.
f32 CameraRigTurn(const mth::Matrix44& a, const mth::Matrix44& b) {
  double squares = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) squares += (static_cast<double>(a.m[r][c]) - b.m[r][c]) * (a.m[r][c] - b.m[r][c]);
  return static_cast<f32>(2.0 * std::asin(std::min(1.0, std::sqrt(squares / 8.0))) * 57.29577951308232);
}

// Degrees between two directions (atan2 of the cross product's length and the dot product).
f32 CameraRigAngle(const mth::Vector3& a, const mth::Vector3& b) {
  return static_cast<f32>(std::atan2(static_cast<double>(mth::Length(mth::Cross(a, b))), mth::Dot(a, b)) *
                          57.29577951308232);
}

// The kind of the effect the key runs; 0 for a key that runs none.
u32 CameraRigEffectKind(const EventTrack* track, u32 index) {
  const auto* key = index < track->GetKeyCount() ? dynamic_cast<const CameraKey*>(track->GetKey(index)) : nullptr;
  return key && key->mode == CameraKey::kEffect && key->effect && key->effect->kind < 4 ? key->effect->kind : 0;
}

// One sample after a frame; true once the effects track has ended and the rig was sampled after it.
bool SampleCameraRig(WorldManager& manager) {
  CameraRigSamples& rig = g_CameraRig;
  GameObject* object = nullptr;
  EveModifier* eve = CameraRigEvents(manager, &object);
  const ObjectTransform* world = object ? object->GetWorldTransform() : nullptr;
  if (!eve || !world) return true;
  const TrackState& state = eve->player.State(kCameraRigEffects);
  const EventTrack* track = eve->player.resource->tracks[kCameraRigEffects];
  if (!rig.rest) {
    rig.rest = true;
    rig.restRotation = world->rotation;
    rig.restPosition = world->position;
    return false;
  }
  const f32 angle = CameraRigTurn(world->rotation, rig.restRotation);
  const f32 distance = mth::Length(world->position - rig.restPosition);
  if (!(state.flags & TrackState::kRunning)) {
    rig.ended = true;
    rig.endAngle = angle;
    rig.endDistance = distance;
    return true;
  }
  // A key that ends in a frame is evaluated at its end before the next one starts: that frame
  // belongs to the effect that ended.
  const u32 current = CameraRigEffectKind(track, state.keyIndex);
  const u32 kind = current ? current : state.keyIndex != rig.lastKey ? rig.lastKind : 0;
  if (state.keyIndex == rig.lastKey && rig.lastTime >= 0.0f) rig.step = std::max(rig.step, state.time - rig.lastTime);
  rig.lastTime = state.time;
  rig.lastKey = state.keyIndex;
  rig.lastKind = current;
  if (!kind) return false;
  CameraRigEffect& effect = rig.effects[kind];
  ++effect.frames;
  effect.angle = std::max(effect.angle, angle);
  effect.distance = std::max(effect.distance, distance);
  if (kind == CameraOrientEffect::kOrientTo) {
    GameObject* aim = FindWorldObject(manager, kCameraRigAim);
    const ObjectTransform* aimWorld = aim ? aim->GetWorldTransform() : nullptr;
    if (aimWorld) {
      const f32 off = CameraRigAngle(world->rotation.GetRow(1), mth::Normalize(aimWorld->position - world->position));
      if (effect.aimFirst < 0.0f) effect.aimFirst = off;
      effect.aimLast = off;
      if (off > 0.01f) effect.aimReached = -1;
      else if (effect.aimReached < 0) effect.aimReached = static_cast<s32>(effect.frames);
    }
  }
  return false;
}

// The camera rig's line: what each effect did and where the rig stood once the track had ended.
std::string CameraRigLine() {
  const CameraRigSamples& rig = g_CameraRig;
  const CameraRigEffect& orient = rig.effects[CameraOrientEffect::kOrientTo];
  const CameraRigEffect& rumble = rig.effects[CameraOrientEffect::kRumble];
  const CameraRigEffect& shake = rig.effects[CameraOrientEffect::kShake];
  char after[96] = "the track had not ended";
  if (rig.ended)
    std::snprintf(after, sizeof(after), "after the track %.3f m and %.2f degrees off its rest",
                  static_cast<double>(rig.endDistance), static_cast<double>(rig.endAngle));
  char line[1024];
  std::snprintf(line, sizeof(line),
                "camera effects on $k%08X from its camera track %u, in frames of %.4f s: orient-to on $k%08X in %u "
                "frame(s), %.2f degrees off its aim at the first, %.2f at the last (within 0.01 from its frame %d); "
                "rumble in %u frame(s), up to %.2f degrees and %.3f m off its rest; shake in %u frame(s), up to %.3f "
                "m and %.2f degrees off its rest; %s",
                kCameraRig, kCameraRigEffects, static_cast<double>(rig.step), kCameraRigAim, orient.frames,
                static_cast<double>(orient.aimFirst), static_cast<double>(orient.aimLast), orient.aimReached,
                rumble.frames, static_cast<double>(rumble.angle), static_cast<double>(rumble.distance), shake.frames,
                static_cast<double>(shake.distance), static_cast<double>(shake.angle), after);
  return line;
}

// Event tracks: the event-track modifiers of the worlds, their target entries (and how many
// name an object that the load resolved) and their labels.
void ReportEventTrackSection(WorldManager& manager) {
  ReportSection("event tracks");
  u32 modifiers = 0, entries = 0, resolved = 0, labels = 0, bound = 0;
  ForEachWorldModifier(manager, EveModifier::kType, [&](Modifier* modifier) {
    auto* eve = dynamic_cast<EveModifier*>(modifier);
    if (!eve) return;
    ++modifiers;
    labels += eve->labels.Count();
    if (eve->player.resource) ++bound;
    if (!eve->targets) return;
    for (const EveEffect* e = eve->targets->head; e; e = e->next) {
      ++entries;
      if (e->kind == EveEffect::kObject && e->value) {
        auto* object = static_cast<GameObject*>(Keel::FromRef32(e->value));
        if (object && manager.IsObjectValid(object)) ++resolved;
      }
    }
  });
  ReportLine("%u event-track modifier(s), %u playing a track, %u target entr%s (%u naming a loaded object), %u label(s)",
             modifiers, bound, entries, entries == 1 ? "y" : "ies", resolved, labels);
  ReportEventMover(manager);
  ReportEventTrackSets(manager);
  ReportLine("event-track sounds: %u started (%u made by the sound service): %s", g_Animation.trackSoundsStarted,
             g_Animation.trackSoundsMade, g_Animation.trackSounds.empty() ? "none" : g_Animation.trackSounds.c_str());
  ReportLine("event-track dialogue lines: %u announced to the listener hub (%u first time): %s", g_Animation.dialogueLines,
             g_Animation.dialogueFirstLines, g_Animation.dialogueKeys.empty() ? "none" : g_Animation.dialogueKeys.c_str());
  ReportLine("event-track snippets: %u run", g_Animation.snippetRuns);
  // The script events the logic object's track set raised, as its model received them.
  const SampleModelCues& cues = SampleModelCuesReceived();
  ReportLine("event-track script events: %u received by $k%08X's model (\"Cue\"), the last with parameter byte %d",
             cues.count, kLogicObject, cues.byte);
}

// Skeletons, look-ats and event tracks: the event tracks' players report what they triggered
// through the hooks installed at start-up.
class SkeletonTour final : public Tour {
 public:
  void Install() override {
    EventTrack::s_OnTrigger = &NoteTrackTrigger;
    SoundTrack::s_OnPlay = &NoteTrackSound;
    SoundEventAction::s_OnPlay = &NoteDancerSound;
    ScriptSnippetTrack::s_OnRun = &NoteSnippetRun;
    DialogueListenerHub::Get().Add(&NoteDialogueLine, nullptr, DialogueListenerHub::kDialogueLines);
  }
  void Report(WorldManager& manager) override {
    ReportSkeletonSection(manager);
    ReportLookAtSection(manager);
    ReportEventTrackSection(manager);
    // The camera rig's effects run in the frames after the world report: its rest is taken now
    // and its line, kept in the event-tracks section, gets its figures once its track has ended.
    SampleCameraRig(manager);
    if (g_CameraRig.rest) m_RigLine = ReportLineLater(CameraRigLine().c_str());
  }
  void Frame(WorldManager& manager, s32) override {
    if (!g_CameraRig.rest || g_CameraRig.ended) return;
    if (SampleCameraRig(manager)) SetLaterLine(m_RigLine, "%s", CameraRigLine().c_str());
  }

 private:
  LaterLine m_RigLine;
};

// Animations, actions and State objects: the walker and the character from where they stood
// after the load.
class AnimationTour final : public Tour {
 public:
  void OnLoad(WorldManager& manager, s32) override { SampleWalker(manager, true); }
  void Frame(WorldManager& manager, s32 frame) override {
    if (frame > LoadedFrame()) SampleWalker(manager, false);
    SampleStateNodes(manager);
    SampleDancer(manager);
  }
  void Report(WorldManager& manager) override {
    ReportAnimationSection(manager);
    ReportActionSection(manager);
    ReportStateSection(manager);
  }
};

}  // namespace

Tour& SkeletonTour() {
  static class SkeletonTour tour;
  return tour;
}

Tour& AnimationTour() {
  static class AnimationTour tour;
  return tour;
}

}  // namespace tour
