// The automation object: names and DISPIDs, argument checks and conversions, handles, threads.
#include <algorithm>
#include <thread>

#include "automation_fixture.h"
#include "classdispatch_handles.h"
#include "classdispatch_methods.h"
#include "oleauto.h"
#include "velloc_instance.h"

namespace automation_test {
namespace {

// Registered at namespace scope so gtest runs the environment's SetUp before any test in this
// program and its TearDown after the last; gtest owns and deletes the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AutomationEnvironment());

const CLSID kClass = {0x89D5F397, 0xFD70, 0x4E5E, {0xA9, 0x30, 0x20, 0x0C, 0x36, 0x8A, 0x5E, 0xD8}};

// Uses EXPECT rather than ASSERT so it can return a value; on failure it returns an empty pointer,
// which callers check.
velloc::ComPtr<IDispatch> NewObject() {
  velloc::ComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(&kClass, &IID_IClassFactory, factory.PutVoid()), S_OK);
  velloc::ComPtr<IDispatch> object;
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.PutVoid()), S_OK);
  }
  return object;
}

// The id is preset to a value outside the 0 to 87 range the rows use, so the check at the
// unknown-name case shows that the object itself wrote DISPID_UNKNOWN.
DISPID IdOf(IDispatch* object, const char16_t* name, HRESULT* status = nullptr) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = 12345;
  HRESULT result = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
  if (status) *status = result;
  return id;
}

// Each test gets its own automation object and its own engine, made through DISPID 84, which the
// name lookup below gives for Create; HandleTable_Find turns the handle into the engine struct so
// tests can read its fields directly.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = NewObject();
    ASSERT_TRUE(object_);
    handle_ = Call(object_.Get(), 84, {}).Int();
    ASSERT_GT(handle_, 0);
    velloc_ = HandleTable_Find(handle_);
    ASSERT_NE(velloc_, nullptr);
  }
  // Skips the call when a test has already destroyed the engine, because a dead handle is refused
  // with E_INVALIDARG.
  void TearDown() override {
    if (HandleTable_Find(handle_)) {
      EXPECT_EQ(Call(object_.Get(), 85, {Arg::I4(handle_)}).Int(), 0);
    }
  }
  velloc::ComPtr<IDispatch> object_;
  int32_t handle_ = 0;
  VellocStruct* velloc_ = nullptr;
};

TEST_F(DispatchTest, EveryMethodNameGivesItsRowsDispidThroughTheTypeInformation) {
  auto methods = automation::Methods();
  ASSERT_EQ(methods.size(), 88u);
  // Counting hits per DISPID proves that the 88 rows use each of 0 to 87 exactly once, with no
  // gaps and no duplicates.
  std::vector<int> seen(88, 0);
  for (const automation::Method& method : methods) {
    ASSERT_GE(method.id, 0);
    ASSERT_LT(method.id, 88);
    seen[method.id]++;
    HRESULT status = E_FAIL;
    EXPECT_EQ(IdOf(object_.Get(), method.name, &status), method.id) << velloc::Utf16ToUtf8(method.name);
    EXPECT_EQ(status, S_OK);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 88) << "every DISPID exactly once";
  // Rows scripts rely on by number, name case ignored, and the table's order around Create.
  struct Case {
    const char16_t* name;
    DISPID id;
  } cases[] = {{u"SetDisableScripts", 38}, {u"SetDisableActiveX", 36}, {u"Stop", 0}, {u"Open", 1},
               {u"GetHttpCode", 53},       {u"GetError", 80},         {u"Create", 84}, {u"DllUninit", 87},
               {u"setdisablescripts", 38}};
  // The last case differs only in letter case from the first, so it shows that name lookup ignores
  // case.
  for (const Case& c : cases) EXPECT_EQ(IdOf(object_.Get(), c.name), c.id) << velloc::Utf16ToUtf8(c.name);
  // The rows' order in Methods() is not their DISPID order: Destroy sits at index 84 while
  // Create's DISPID is 84.
  EXPECT_EQ(velloc::Utf16ToUtf8(methods[84].name), "Destroy");
  EXPECT_EQ(velloc::Utf16ToUtf8(methods[85].name), "Create");

  HRESULT status = S_OK;
  EXPECT_EQ(IdOf(object_.Get(), u"NoSuchMethod", &status), DISPID_UNKNOWN);
  EXPECT_EQ(status, DISP_E_UNKNOWNNAME);
}

TEST_F(DispatchTest, TypeInformationNamesTheParameters) {
  velloc::ComPtr<ITypeInfo> info;
  ASSERT_EQ(object_->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, info.Put()), S_OK);
  BSTR names[8] = {};
  UINT count = 0;
  // GetNames returns the member's own name first and then its parameter names, so a member with
  // three parameters gives a count of 4.
  ASSERT_EQ(info->GetNames(72, names, 8, &count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(std::u16string(names[0]), u"SetWatermarkPosition");
  EXPECT_EQ(std::u16string(names[1]), u"Handle");
  EXPECT_EQ(std::u16string(names[2]), u"Value1");
  EXPECT_EQ(std::u16string(names[3]), u"Value2");
  for (UINT i = 0; i < count; i++) SysFreeString(names[i]);
  // Preset to a nonzero value so the check below shows that the count is written as 0 even though
  // the call returns E_NOTIMPL.
  UINT typeCount = 7;
  EXPECT_EQ(object_->GetTypeInfoCount(&typeCount), E_NOTIMPL);
  EXPECT_EQ(typeCount, 0u);
}

TEST_F(DispatchTest, SettersAndGettersReachTheEngine) {
  // DISPID 5 stores the integer and 4 reads it back; both take the handle as their first argument.
  EXPECT_EQ(Call(object_.Get(), 5, {Arg::I4(handle_), Arg::I4(42)}).Int(), 1);
  EXPECT_EQ(Call(object_.Get(), 4, {Arg::I4(handle_)}).Int(), 42);
  EXPECT_EQ(Call(object_.Get(), 21, {Arg::I4(handle_), Arg::Text(u"A title")}).Int(), 1);
  EXPECT_EQ(TakeText(Call(object_.Get(), 20, {Arg::I4(handle_)})), u"A title");
  EXPECT_EQ(Call(object_.Get(), 25, {Arg::I4(handle_), Arg::Text(u"Agent/1")}).Int(), 1);
  EXPECT_EQ(TakeText(Call(object_.Get(), 24, {Arg::I4(handle_)})), u"Agent/1");
  // A null BSTR is the empty text, never a null pointer for the engine.
  EXPECT_EQ(Call(object_.Get(), 25, {Arg::I4(handle_), Arg::Text(nullptr)}).Int(), 1);
  // Call frees the argument BSTRs and TakeText frees the returned one, so this sequence allocates
  // and releases strings without leaking them.
  EXPECT_EQ(TakeText(Call(object_.Get(), 24, {Arg::I4(handle_)})), u"");
  EXPECT_EQ(TakeText(Call(object_.Get(), 80, {Arg::I4(handle_)})), u"");
}

TEST_F(DispatchTest, SetDisableScriptsChangesOnlyTheScriptsSetting) {
  // DisableActiveX is read before the call so the test can show that setting scripts leaves the
  // neighbouring field untouched.
  const int32_t activeX = velloc_->DisableActiveX;
  ASSERT_EQ(velloc_->DisableScripts, 0);
  CallResult result = Call(object_.Get(), IdOf(object_.Get(), u"SetDisableScripts"), {Arg::I4(handle_), Arg::I4(1)});
  EXPECT_EQ(result.status, S_OK);
  EXPECT_EQ(velloc_->DisableScripts, 1);
  EXPECT_EQ(velloc_->DisableActiveX, activeX);
  EXPECT_EQ(Call(object_.Get(), 37, {Arg::I4(handle_)}).Int(), 1);
}

TEST_F(DispatchTest, WrongArgumentsAreRefusedAndChangeNothing) {
  // Stores 30 first, so any refused call below that still wrote PageTimeout would show up as a
  // value other than 30.
  ASSERT_EQ(Call(object_.Get(), 5, {Arg::I4(handle_), Arg::I4(30)}).status, S_OK);
  struct Case {
    const char* what;
    std::vector<Arg> arguments;
  };
  std::vector<Case> cases;
  cases.push_back({"one argument", {Arg::I4(handle_)}});
  cases.push_back({"three arguments", {Arg::I4(handle_), Arg::I4(5), Arg::I4(5)}});
  cases.push_back({"value as text", {Arg::I4(handle_), Arg::Text(u"5")}});
  cases.push_back({"value as double", {Arg::I4(handle_), Arg::R8(5)}});
  cases.push_back({"handle as text", {Arg::Text(u"1"), Arg::I4(5)}});
  for (Case& c : cases) {
    // Call takes its vector by value, so the arguments are moved in and their BSTRs are freed
    // there.
    CallResult result = Call(object_.Get(), 5, std::move(c.arguments));
    EXPECT_EQ(result.status, E_INVALIDARG) << c.what;
    EXPECT_EQ(velloc_->PageTimeout, 30) << c.what;
  }
  // The argument error names the refused argument (counted last first).
  EXPECT_EQ(Call(object_.Get(), 5, {Arg::I4(handle_), Arg::Text(u"5")}).argumentError, 0u);
  // Text settings take only text.
  EXPECT_EQ(Call(object_.Get(), 3, {Arg::I4(handle_), Arg::I4(7)}).status, E_INVALIDARG);
  // A DISPID without a row is not a method.
  EXPECT_EQ(Call(object_.Get(), 88, {}).status, DISP_E_MEMBERNOTFOUND);
  // Both 88 and -1 lie outside the 0 to 87 range, one just above it and one just below it.
  EXPECT_EQ(Call(object_.Get(), -1, {}).status, DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, WatermarkNumbersAcceptSinglesDoublesAndIntegers) {
  // SetWatermarkPosition accepts a double, a float or an integer for each coordinate and stores
  // each as a float; for example I4 2 becomes 2.0f.
  EXPECT_EQ(Call(object_.Get(), 72, {Arg::I4(handle_), Arg::R8(0.5), Arg::R8(1)}).Int(), 1);
  EXPECT_FLOAT_EQ(velloc_->WatermarkPositionX, 0.5f);
  EXPECT_FLOAT_EQ(velloc_->WatermarkPositionY, 1.0f);
  EXPECT_EQ(Call(object_.Get(), 72, {Arg::I4(handle_), Arg::R4(0.25f), Arg::I4(2)}).Int(), 1);
  EXPECT_FLOAT_EQ(velloc_->WatermarkPositionX, 0.25f);
  EXPECT_FLOAT_EQ(velloc_->WatermarkPositionY, 2.0f);
  EXPECT_EQ(Call(object_.Get(), 73, {Arg::I4(handle_), Arg::R8(0.75)}).Int(), 1);
  EXPECT_FLOAT_EQ(velloc_->WatermarkOpacity, 0.75f);
  EXPECT_EQ(Call(object_.Get(), 73, {Arg::I4(handle_), Arg::I4(1)}).Int(), 1);
  EXPECT_FLOAT_EQ(velloc_->WatermarkOpacity, 1.0f);
  // A text coordinate refuses the whole call, so X keeps 0.25 from the earlier call instead of
  // taking 0.5.
  EXPECT_EQ(Call(object_.Get(), 72, {Arg::I4(handle_), Arg::Text(u"0.5"), Arg::R8(1)}).status, E_INVALIDARG);
  EXPECT_FLOAT_EQ(velloc_->WatermarkPositionX, 0.25f);
}

TEST_F(DispatchTest, DeadAndMadeUpHandlesNeverReachTheEngine) {
  // DISPID 83 gives 1 for a live handle here and 0 for every dead or invented one in the loop
  // below.
  EXPECT_EQ(Call(object_.Get(), 83, {Arg::I4(handle_)}).Int(), 1);
  CallResult destroyed = Call(object_.Get(), 85, {Arg::I4(handle_)});
  EXPECT_EQ(destroyed.status, S_OK);
  EXPECT_EQ(destroyed.Int(), 0);
  // Covers the destroyed handle, zero, a negative value, a number never handed out and the largest
  // int32; each must be refused by getters, setters, DISPID 1 and a second destroy alike.
  for (int32_t handle : {handle_, 0, -1, handle_ + 1000, INT32_MAX}) {
    EXPECT_EQ(Call(object_.Get(), 83, {Arg::I4(handle)}).Int(), 0) << handle;
    EXPECT_EQ(Call(object_.Get(), 5, {Arg::I4(handle), Arg::I4(1)}).status, E_INVALIDARG) << handle;
    EXPECT_EQ(Call(object_.Get(), 20, {Arg::I4(handle)}).status, E_INVALIDARG) << handle;
    EXPECT_EQ(Call(object_.Get(), 1, {Arg::I4(handle), Arg::Text(u"about:blank")}).status, E_INVALIDARG);
    EXPECT_EQ(Call(object_.Get(), 85, {Arg::I4(handle)}).status, E_INVALIDARG) << handle;
  }
  // A new engine gets a new number: the old one stays dead.
  const int32_t next = Call(object_.Get(), 84, {}).Int();
  // The old handle is not reused, and the new engine is destroyed here because the fixture's
  // TearDown only knows handle_.
  EXPECT_NE(next, handle_);
  EXPECT_EQ(Call(object_.Get(), 83, {Arg::I4(handle_)}).Int(), 0);
  EXPECT_EQ(Call(object_.Get(), 85, {Arg::I4(next)}).Int(), 0);
}

TEST_F(DispatchTest, TheObjectAndItsEnginesBelongToTheirThread) {
  HRESULT fromOtherThread = S_OK;
  int32_t otherHandle = 0;
  HRESULT otherObjectOnOurHandle = S_OK;
  // Results are captured by reference and checked after join, so the main thread checks them only
  // after the other thread has finished writing them.
  std::thread other([&] {
    fromOtherThread = Call(object_.Get(), 4, {Arg::I4(handle_)}).status;
    velloc::ComPtr<IDispatch> own = NewObject();
    otherObjectOnOurHandle = Call(own.Get(), 4, {Arg::I4(handle_)}).status;
    otherHandle = Call(own.Get(), 84, {}).Int();
    EXPECT_EQ(Call(own.Get(), 85, {Arg::I4(otherHandle)}).Int(), 0);
  });
  other.join();
  EXPECT_EQ(fromOtherThread, HR(0x8001010E));  // RPC_E_WRONG_THREAD
  // An object made on another thread does not see this thread's handles, while it can still create
  // and destroy its own engines.
  EXPECT_EQ(otherObjectOnOurHandle, E_INVALIDARG);
  EXPECT_GT(otherHandle, 0);
}

}  // namespace
}  // namespace automation_test
