/*
 * Turns a movie's method calls into calls on a list source that the host supplies. Create obtains
 * the source from the platform object and binds six native methods; on a call, a free function
 * finds the instance and hands over to the member that checks the arguments. Only arguments of the
 * right count and type reach the source. Wrong ones are answered with status 0, -1, false or
 * undefined, so the movie gets no error. Each instance holds one source and returns it when
 * destroyed.
 */
#include "engine/ui/classes/dataprovider.h"

#include <new>

#include "wisp/api/classsources.h"
#include "wisp/api/hostinterfaces.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/system.h"

namespace {

using Wisp::ResultCode;
using Wisp::ValueHandle;
constexpr ResultCode kProviderOk = Wisp::kResultOk;

// TypeOf gives -1 when the type cannot be read, so such a value also counts as no number.
bool IsNumber(const ValueHandle& value) { return ExtensionClasses::TypeOf(value) == 1; }

// The cast is unchecked. It relies on the entries below carrying kProviderClass, because
// CallNativeMethod drops a call whose instance has another class index.
DataProvider& ProviderOf(ExtensionObject& instance) { return static_cast<DataProvider&>(instance); }

void RequestMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments& arguments) {
  ProviderOf(instance).Request(result, arguments);
}
void GetLengthMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments& arguments) {
  ProviderOf(instance).GetLength(result, arguments);
}
void InsertAtMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments& arguments) {
  ProviderOf(instance).InsertOrReplace(result, arguments, false);
}
void ReplaceMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments& arguments) {
  ProviderOf(instance).InsertOrReplace(result, arguments, true);
}
void RemoveMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments& arguments) {
  ProviderOf(instance).Remove(result, arguments);
}
void SetFilterMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments& arguments) {
  ProviderOf(instance).SetFilter(result, arguments);
}

constexpr u32 kProviderClass = ExtensionClassRegistry::kDataProvider;
// The address of an entry is what the script core hands back on each call, so the table must live
// as long as any instance does.
const NativeMethodEntry kProviderMethods[] = {{kProviderClass, &RequestMethod},  {kProviderClass, &GetLengthMethod},
                                      {kProviderClass, &InsertAtMethod}, {kProviderClass, &ReplaceMethod},
                                      {kProviderClass, &RemoveMethod},   {kProviderClass, &SetFilterMethod}};
// Runs parallel to kProviderMethods: name i belongs to entry i. A new method needs a row in both
// tables and a higher bound in the loop in Create.
const char* const kProviderMethodNames[] = {"request", "getLength", "insertAt", "replace", "remove", "setFilter"};

}  // namespace

DataProvider::DataProvider(Wisp::PlayerHandle* player, Wisp::ScriptObject* self, Wisp::DataProviderSource* source)
    : ExtensionObject(player, self), m_Source(source) {
  m_Source->owner = this;
}

ExtensionObject* DataProvider::Create(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                      const NativeArguments& arguments) {
  // Exactly one argument of type 3, the type read as text below. Nothing has been acquired yet, so
  // the early returns have nothing to give back.
  if (arguments.size() != 1 || ExtensionClasses::TypeOf(arguments[0]) != 3) return nullptr;
  Wisp::CopyTextSink name;
  ResultCode code = Wisp::kResultFailed;
  if (arguments[0].GetText(code, name) != kProviderOk) return nullptr;
  Wisp::PlatformObject* platform = Wisp::System::GetPlatformObject();
  const char16_t* text = name.Text().Data();
  // A missing platform object counts as having no source. A null text pointer becomes an empty
  // string, so the platform gets a valid pointer either way.
  Wisp::DataProviderSource* source = platform ? platform->CreateDataProvider(player, text ? text : u"") : nullptr;
  if (!source) return nullptr;
  auto* instance = new (std::nothrow) DataProvider(player, self, source);
  if (!instance) {
    // The object was never built, so its destructor cannot return the source and it has to be done
    // here.
    platform->ReleaseDataProvider(source);
    return nullptr;
  }
  for (u32 i = 0; i < 6; ++i) instance->AddNativeMethod(kProviderMethodNames[i], &kProviderMethods[i]);
  return instance;
}

DataProvider::~DataProvider() {
  if (Wisp::PlatformObject* platform = Wisp::System::GetPlatformObject()) platform->ReleaseDataProvider(m_Source);
}

void DataProvider::Request(ValueHandle& result, const NativeArguments& arguments) {
  ResultCode code = Wisp::kResultFailed;
  Wisp::DataRequestResult answer(Host());
  // Made an array before any check, so the movie finds an array under "data" even when the
  // arguments are refused and the source is not asked.
  answer.data.MakeArray(code);
  s32 index = 0, count = 0;
  const size_t n = arguments.size();
  // Accepts one to three arguments: an index, a count and a value of type 5. IntegerOf cuts
  // fractions, so request(2.9, 10) asks for index 2 and count 10.
  const bool numbers = n >= 1 && n <= 3 && IsNumber(arguments[0]) && (n < 2 || IsNumber(arguments[1]));
  const bool third = n < 3 || ExtensionClasses::TypeOf(arguments[2]) == 5;
  if (numbers && third && ExtensionClasses::IntegerOf(arguments[0], index) &&
      (n < 2 || ExtensionClasses::IntegerOf(arguments[1], count))) {
    if (n == 1) m_Source->Request(answer, index);
    if (n == 2) m_Source->Request(answer, index, count);
    if (n == 3) m_Source->Request(answer, index, count, arguments[2]);
  } else {
    answer.status = 0;
  }
  if (result.MakeObject(code) != kProviderOk) return;
  // The movie sees only 0, 1 or 2; any other status from the source becomes 0.
  const s32 status = answer.status == 1 || answer.status == 2 ? answer.status : 0;
  result.SetMemberNumber(code, "status", status);
  result.SetMember(code, "data", answer.data);
}

void DataProvider::GetLength(ValueHandle& result, const NativeArguments& arguments) {
  ResultCode code = Wisp::kResultFailed;
  // Any argument at all makes the answer -1, and the source is not asked.
  result.SetNumber(code, arguments.empty() ? static_cast<double>(m_Source->GetLength()) : -1.0);
}

void DataProvider::InsertOrReplace(ValueHandle& result, const NativeArguments& arguments, bool replace) {
  if (arguments.size() != 2) return;  // undefined
  ResultCode code = Wisp::kResultFailed;
  s32 index = 0;
  const s32 type = ExtensionClasses::TypeOf(arguments[1]);
  // The item must be of type 4 or 5. A wrong type or an unreadable index answers -1, unlike a
  // wrong argument count, which leaves the result untouched.
  if (!IsNumber(arguments[0]) || !ExtensionClasses::IntegerOf(arguments[0], index) || (type != 4 && type != 5)) {
    result.SetNumber(code, -1);
    return;
  }
  const s32 answer = replace ? m_Source->Replace(index, arguments[1]) : m_Source->InsertAt(index, arguments[1]);
  result.SetNumber(code, answer);
}

void DataProvider::Remove(ValueHandle& result, const NativeArguments& arguments) {
  ResultCode code = Wisp::kResultFailed;
  s32 index = 0;
  // The source comes last in the chain, so nothing is removed unless every check has passed. A
  // call with two arguments removes nothing and answers false.
  const bool removed = arguments.size() == 1 && IsNumber(arguments[0]) &&
                       ExtensionClasses::IntegerOf(arguments[0], index) && m_Source->Remove(index);
  result.SetBoolean(code, removed ? 1 : 0);
}

void DataProvider::SetFilter(ValueHandle& result, const NativeArguments& arguments) {
  ResultCode code = Wisp::kResultFailed;
  // The type of the single argument is not checked here; the source decides whether to take it.
  result.SetBoolean(code, arguments.size() == 1 && m_Source->SetFilter(arguments[0]) ? 1 : 0);
}
