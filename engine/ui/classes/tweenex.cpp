/*
 * Builds tween records from a script's target, duration and vars object and runs them through the
 * movie's tween manager. Create reads and checks everything first, then makes one record for each
 * pair of target and property, keeps them in the instance and adds them to the manager. From then
 * on the two sides share only the record's id, which Play, Pause, Stop and the destructor use to
 * reach the manager's own record. Each kept record holds a reference to its target and, if there
 * is one, to the completion, until the instance is destroyed.
 */
#include "engine/ui/classes/tweenex.h"

#include <cmath>
#include <cstring>
#include <new>

#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/player/playerinstance.h"
#include "wisp/runtime/encodings.h"

namespace {

using Wisp::ResultCode;
using Wisp::ValueHandle;
constexpr ResultCode kTweenOk = Wisp::kResultOk;

// A name's position here is its property index and ends up in the record's kind, so the order is
// fixed. Create also relies on positions 2 to 4 being the percent values.
constexpr const char* kPropertyNames[TweenProperties::kCount] = {
    "_x",     "_y",     "_xscale", "_yscale", "_alpha", "_width", "_height", "_rotation",
    "_multA", "_multR", "_multG",  "_multB",  "_addA",  "_addR",  "_addG",   "_addB"};

enum Option : u32 {
  kEase, kOverwrite, kYoyo, kDelay, kReversed, kRepeat, kPaused, kBezierPoints, kOnComplete, kOnCompleteParams,
  kOptionCount
};
// These stand in the order of the Option values, since OptionOf returns the position as the
// option.
constexpr const char* kOptionNames[kOptionCount] = {"ease",   "overwrite", "yoyo",         "delay",      "reversed",
                                                    "repeat", "paused",    "bezierPoints", "onComplete", "onCompleteParams"};

u32 OptionOf(const std::string& name) {
  for (u32 i = 0; i < kOptionCount; ++i)
    if (name == kOptionNames[i]) return i;
  return kOptionCount;
}

std::u16string Widen(const std::string& text) {
  // UTF-8 text never decodes to more UTF-16 units than it has bytes, so this buffer is large
  // enough; the resize below cuts it to what was written.
  std::u16string wide(text.size() + 1, u'\0');
  const u32 units = Wisp::DecodeUtf8(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()),
                                     wide.data(), static_cast<u32>(wide.size()));
  wide.resize(units);
  return wide;
}

bool NumberOf(const ValueHandle& value, double& out) {
  ResultCode code = Wisp::kResultFailed;
  return value.GetNumber(code, out) == kTweenOk;
}

bool BooleanOf(const ValueHandle& value, bool& out) {
  ResultCode code = Wisp::kResultFailed;
  u8 truth = 0;
  if (value.GetBoolean(code, truth) != kTweenOk) return false;
  out = truth != 0;
  return true;
}

bool IsArray(const ValueHandle& value) { return ExtensionClasses::TypeOf(value) == 5; }

// Two numbers of an array: [first, second].
bool NumberPair(const ValueHandle& array, double& first, double& second) {
  ResultCode code = Wisp::kResultFailed;
  u32 length = 0;
  // A longer array is accepted and its further elements are ignored.
  if (!IsArray(array) || array.GetLength(code, length) != kTweenOk || length < 2) return false;
  ValueHandle element(array);
  // One handle serves both elements, so the first number has to be taken before the second element
  // replaces it.
  return array.GetElement(code, 0, element) == kTweenOk && NumberOf(element, first) &&
         array.GetElement(code, 1, element) == kTweenOk && NumberOf(element, second);
}

// A property's value: a number is the end value, two numbers the start and the end.
bool ReadProperty(const ValueHandle& value, PropertyTween& out) {
  double to = 0;
  if (NumberOf(value, to)) {
    out.to = to;
    // Only the end is marked as given, which leaves the start to be read when the tween begins.
    out.selector |= PropertyTween::kToGiven;
    return true;
  }
  double from = 0;
  if (!NumberPair(value, from, to)) return false;
  out.from = from;
  out.to = to;
  out.selector |= PropertyTween::kFromGiven | PropertyTween::kToGiven;
  return true;
}

// Reads one option into the params; false for a value of the wrong type.
bool ReadOption(u32 option, const ValueHandle& value, TweenParams& params) {
  s32 integer = 0;
  bool truth = false;
  double number = 0;
  // The lambda sees truth by reference, so truth must be set before the call. It clears the bit as
  // well as setting it, since a bit may be on by default, as overwrite is.
  auto setBit = [&](u16 bit) {
    params.flags = static_cast<u16>(truth ? params.flags | bit : params.flags & ~bit);
  };
  switch (option) {
    case kEase:
      // Curves 0..13; the kind has four bits, so a negative kind is refused like one above 13.
      if (!ExtensionClasses::IntegerOf(value, integer) || integer < 0 || integer >= 14) return false;
      // The curve occupies bits 4 to 7, and the old one is cleared first: ease 13 becomes 0xD0.
      params.flags = static_cast<u16>((params.flags & ~0xF0u) | (u32(integer) << 4));
      return true;
    case kOverwrite:
      if (!ExtensionClasses::IntegerOf(value, integer) || integer < 0 || integer > 1) return false;
      truth = integer == 1;
      setBit(TweenParams::kOverwrite);
      return true;
    case kYoyo:
      if (!BooleanOf(value, truth)) return false;
      setBit(TweenParams::kYoyo);
      return true;
    case kReversed:
      if (!BooleanOf(value, truth)) return false;
      setBit(TweenParams::kReversed);
      return true;
    case kPaused:
      if (!BooleanOf(value, truth)) return false;
      setBit(TweenParams::kPaused);
      return true;
    case kDelay:
      if (!NumberOf(value, number)) return false;
      params.delay = number;
      return true;
    case kRepeat:
      if (!ExtensionClasses::IntegerOf(value, integer)) return false;
      // The bits are kept unsigned here and turned back into a signed number when Create fills the
      // options: -1 is stored as 0xFFFF and read as -1 again.
      params.repeat = static_cast<u16>(integer);
      return true;
    // Create handles bezierPoints, onComplete and onCompleteParams itself, because their checks
    // depend on other members.
    default:
      return false;
  }
}

// The display object's wrapper for a clip value on the stage, or null.
Wisp::HostObjectWrapper* TargetOf(Wisp::LoadedMovie& movie, const ValueHandle& value) {
  const Wisp::ValueHolder* holder = value.Holder();
  // The clip test comes first, so numbers, plain objects and the like are refused before the movie
  // is asked for a wrapper.
  if (!holder || !Wisp::Core::HolderGetClip(holder)) return nullptr;
  return movie.WrapperOfValue(*holder);
}

void TweenPlayMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments&) {
  static_cast<TweenEx&>(instance).Play();
}
void TweenPauseMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments&) {
  static_cast<TweenEx&>(instance).Pause();
}
void TweenStopMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments&) {
  static_cast<TweenEx&>(instance).Stop();
}

const NativeMethodEntry kPlay = {ExtensionClassRegistry::kTweenEx, &TweenPlayMethod};
const NativeMethodEntry kPause = {ExtensionClassRegistry::kTweenEx, &TweenPauseMethod};
const NativeMethodEntry kStop = {ExtensionClassRegistry::kTweenEx, &TweenStopMethod};

}  // namespace

u32 TweenProperties::IndexOf(const char* name) {
  if (!name) return kMember;
  for (u32 i = 0; i < kCount; ++i)
    if (std::strcmp(name, kPropertyNames[i]) == 0) return i;
  return kMember;
}

const char* TweenProperties::NameOf(u32 index) { return index < kCount ? kPropertyNames[index] : nullptr; }

ExtensionObject* TweenEx::Create(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                 const NativeArguments& arguments) {
  Wisp::LoadedMovie* movie = ExtensionClasses::MovieOf(player);
  if (!movie || arguments.size() != 3) return nullptr;
  const ValueHandle& target = arguments[0];
  const ValueHandle& vars = arguments[2];
  TweenParams params;
  // Written as a negated comparison so that NaN is refused along with zero and negative durations.
  if (!NumberOf(arguments[1], params.duration) || !(params.duration > 0)) return nullptr;
  // Type 4 is a plain object. An array is type 5, so it is refused as vars.
  if (ExtensionClasses::TypeOf(vars) != 4) return nullptr;
  ResultCode code = Wisp::kResultFailed;
  std::vector<std::string> names;
  if (vars.GetMemberNames(code, names) != kTweenOk) return nullptr;

  bool optionTaken[kOptionCount] = {};
  bool propertyTaken[TweenProperties::kCount] = {};
  ValueHandle bezier(player), onComplete(player), onCompleteParams(player);
  std::vector<PropertyTween> properties;
  // Runs parallel to properties, index for index. The bezierPoints lookup needs the UTF-8 name,
  // while the property itself keeps the UTF-16 one.
  std::vector<std::string> keys;  // the members' own names
  for (const std::string& name : names) {
    ValueHandle value(player);
    if (vars.GetMember(code, name.c_str(), value) != kTweenOk) continue;  // deleted since
    u32 option = OptionOf(name);
    // A second member with an option's name is treated as an ordinary property. It is not in the
    // property table either, so it becomes a tween of the member itself.
    if (option < kOptionCount && optionTaken[option]) option = kOptionCount;
    if (option < kOptionCount) {
      optionTaken[option] = true;
      // These three values are only stored for now, because the ease that decides which of them
      // count may come later in the member list.
      if (option == kBezierPoints) {
        if (ExtensionClasses::TypeOf(value) != 4) return nullptr;
        bezier = value;
      } else if (option == kOnComplete) {
        onComplete = value;
      } else if (option == kOnCompleteParams) {
        onCompleteParams = value;
      } else if (!ReadOption(option, value, params)) {
        return nullptr;
      }
      continue;
    }
    u32 index = TweenProperties::IndexOf(name.c_str());
    if (index < TweenProperties::kCount && propertyTaken[index]) index = TweenProperties::kMember;
    if (index < TweenProperties::kCount) propertyTaken[index] = true;
    PropertyTween property;
    if (!ReadProperty(value, property)) return nullptr;
    // Scales and alpha are given in percent and tweened as fractions.
    if (index >= 2 && index <= 4) {
      property.from /= 100;
      property.to /= 100;
    }
    // The index sits above the given bits that ReadProperty has set: _alpha adds 4 << 2 = 16.
    property.selector = static_cast<u16>(property.selector | index << 2);
    property.name = Widen(name);
    properties.push_back(property);
    keys.push_back(name);
  }
  // Vars that hold nothing but options, such as a lone delay, give no instance.
  if (properties.empty()) return nullptr;

  CallbackRecord* completion = nullptr;
  if (params.Ease() != TweenProperties::kBezier) {
    if (optionTaken[kOnComplete]) {
      if (!ExtensionClasses::IsFunction(onComplete)) return nullptr;
      if (optionTaken[kOnCompleteParams] && !IsArray(onCompleteParams)) return nullptr;
      // Without parameters an empty array is made, so the callback record gets an array in either
      // case.
      if (!optionTaken[kOnCompleteParams] && onCompleteParams.MakeArray(code) != kTweenOk) return nullptr;
      completion = CallbackRecord::Create(onComplete, onCompleteParams);
      if (!completion) return nullptr;
    }
  } else {
    if (!optionTaken[kBezierPoints]) return nullptr;
    for (size_t i = 0; i < properties.size(); ++i) {
      PropertyTween& property = properties[i];
      ValueHandle points(player);
      double c1 = 0, c2 = 0;
      // Every tweened property needs its own pair of points under its own name; one missing pair
      // refuses the whole construction.
      if (bezier.GetMemberArray(code, keys[i].c_str(), points) != kTweenOk || !NumberPair(points, c1, c2)) return nullptr;
      property.c1 = static_cast<f32>(c1);
      property.c2 = static_cast<f32>(c2);
    }
  }
  // Gives back the creator's reference on every way out, including the early returns below. The
  // records take references of their own, so the completion lives on with them.
  struct Releaser {
    CallbackRecord* record;
    ~Releaser() {
      if (record) record->Release();
    }
  } creatorsCount{completion};

  // The targets: one clip, or an array of clips.
  std::vector<Wisp::HostObjectWrapper*> targets;
  // All targets are resolved before any record exists or any reference is taken, so a bad element
  // can simply return. A clip listed twice is entered twice.
  if (IsArray(target)) {
    u32 length = 0;
    if (target.GetLength(code, length) != kTweenOk || length == 0) return nullptr;
    for (u32 i = 0; i < length; ++i) {
      ValueHandle element(player);
      Wisp::HostObjectWrapper* wrapper =
          target.GetElement(code, i, element) == kTweenOk ? TargetOf(*movie, element) : nullptr;
      if (!wrapper) return nullptr;
      targets.push_back(wrapper);
    }
  } else {
    Wisp::HostObjectWrapper* wrapper = TargetOf(*movie, target);
    if (!wrapper) return nullptr;
    targets.push_back(wrapper);
  }

  auto* instance = new (std::nothrow) TweenEx(player, self);
  if (!instance) return nullptr;
  const Wisp::TweenManager::ExOptions options = {static_cast<f32>(params.duration), static_cast<f32>(params.delay),
                                                 params.flags, static_cast<s16>(params.repeat)};
  // Two targets with two properties give four records, with all of one target's records side by
  // side.
  for (Wisp::HostObjectWrapper* wrapper : targets) {
    for (const PropertyTween& property : properties) {
      const bool named = property.Index() == TweenProperties::kMember;
      // The name is only borrowed from properties, which outlives the call below. It stays null
      // for a property of the table, whose index already identifies it.
      const Wisp::TweenManager::ExValues values = {property.from,     property.to,
                                                   property.c1,       property.c2,
                                                   property.selector, named ? property.name.c_str() : nullptr};
      // Both references belong to the record pushed next, and the destructor releases them record
      // by record.
      wrapper->Retain();
      if (completion) completion->Retain();
      instance->m_Records.push_back(Wisp::TweenManager::FromTweenEx(wrapper, options, values, completion));
    }
  }
  if (completion) {
    // Play reads the completion back from these two members, so a script can replace it between
    // runs.
    ValueHandle object = instance->ObjectHandle();
    object.SetMember(code, "WispOnComplete", completion->Function());
    object.SetMember(code, "WispOnCompleteParams", completion->Arguments());
  }
  Wisp::TweenManager& manager = movie->Tweens();
  manager.Reserve(static_cast<u32>(instance->m_Records.size()));
  for (const Wisp::Tween& record : instance->m_Records) manager.Add(record);
  instance->AddNativeMethod("play", &kPlay);
  instance->AddNativeMethod("pause", &kPause);
  instance->AddNativeMethod("stop", &kStop);
  return instance;
}

TweenEx::~TweenEx() {
  Wisp::TweenManager* manager = Manager();
  for (Wisp::Tween& record : m_Records) {
    // The manager's record is stopped before this instance lets go of the target and completion.
    // Without a manager the references still have to be released.
    if (manager) manager->Stop(record.id, true);
    if (record.callbackObject) record.callbackObject->Release();
    if (record.target) static_cast<Wisp::HostObjectWrapper*>(record.target)->Release();
  }
}

Wisp::TweenManager* TweenEx::Manager() const {
  // Looked up on each call instead of being stored, so a movie that is no longer there shows up as
  // null.
  Wisp::LoadedMovie* movie = ExtensionClasses::MovieOf(Host());
  return movie ? &movie->Tweens() : nullptr;
}

void TweenEx::Play() {
  Wisp::TweenManager* manager = Manager();
  if (!manager) return;
  // The completion as the object holds it now: a script may have changed either member.
  ResultCode code = Wisp::kResultFailed;
  ValueHandle object = ObjectHandle();
  ValueHandle function(Host()), parameters(Host());
  CallbackRecord* completion = nullptr;
  // If the member no longer holds a function, completion stays null and restarted tweens run
  // without a callback.
  if (object.GetMember(code, "WispOnComplete", function) == kTweenOk && ExtensionClasses::IsFunction(function)) {
    if (object.GetMemberArray(code, "WispOnCompleteParams", parameters) != kTweenOk) parameters.MakeArray(code);
    completion = CallbackRecord::Create(function, parameters);
  }
  for (const Wisp::Tween& record : m_Records) {
    const Wisp::Tween* held = manager->FindRunning(record.id);
    // A running or paused record is resumed in place and keeps its elapsed time and its callback.
    // Adding it again would put two records with one id into the manager.
    if (held && (held->GetState() == Wisp::Tween::kRunning || held->GetState() == Wisp::Tween::kPaused)) {
      manager->Resume(record.id);
      continue;
    }
    // The kept record still has its first elapsed time, minus the delay, so the copy starts over
    // with the delay: 0.25 s gives -0.25. Only the copy gets the new callback, because the
    // destructor releases the one the kept record came with.
    Wisp::Tween copy = record;
    copy.SetState(Wisp::Tween::kRunning);
    copy.callbackObject = completion;
    manager->Add(copy);
  }
  // This is the reference from CallbackRecord::Create. It goes only after the last record using it
  // has been added, and also when every tween was merely resumed.
  if (completion) completion->Release();
}

void TweenEx::Pause() {
  if (Wisp::TweenManager* manager = Manager())
    for (const Wisp::Tween& record : m_Records) manager->Pause(record.id);
}

void TweenEx::Stop() {
  // Stopping leaves the records finished, not paused, so a later Play takes the restart path
  // instead of resuming them.
  if (Wisp::TweenManager* manager = Manager())
    for (const Wisp::Tween& record : m_Records) manager->Stop(record.id);
}
