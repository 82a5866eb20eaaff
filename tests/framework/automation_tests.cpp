/*
 * Drives COM automation on a small scriptable object: names are turned into ids, and ids are
 * invoked through a dispatch table. Objects of one class share a global holder, which loads type
 * information on first use, counts the objects using it and drops it with the last one. Because
 * that state outlives a test, the fixture checks after each test that the holder is empty again.
 * Other tests cover a registered library taking precedence, an interface the library lacks, and
 * the initial state of the module's own holders.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/automation.h"
#include "platform/com/registry.h"

namespace kalvex {
namespace {

constexpr IID IID_ITestScriptable = MakeGuid("E5A1C200-0000-4000-8000-000000000001");

KX_INTERFACE_GUID(ITestScriptable, IID_ITestScriptable) : IDispatch {
  virtual HRESULT get_Value(LONG* out) = 0;
  virtual HRESULT put_Value(LONG value) = 0;
  virtual HRESULT Twice(LONG value, LONG* out) = 0;
};

// The dispatch table a scriptable class writes for its dual interface.
HRESULT InvokeValue(void* instance, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
  // The cast from void* adjusts nothing, so the caller must pass a pointer to the ITestScriptable
  // part of the object.
  auto* self = static_cast<ITestScriptable*>(instance);
  // One entry serves both directions of the property, and the flags decide which. A put returns
  // before result is looked at, so it may be null there.
  if (flags & DISPATCH_PROPERTYPUT) {
    if (params->cArgs != 1 || params->rgvarg[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
    return self->put_Value(params->rgvarg[0].lVal);
  }
  if (!result) return E_POINTER;
  result->vt = VT_I4;
  return self->get_Value(&result->lVal);
}

HRESULT InvokeTwice(void* instance, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
  if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  result->vt = VT_I4;
  return static_cast<ITestScriptable*>(instance)->Twice(params->rgvarg[0].lVal, &result->lVal);
}

// The second field is the id that scripts invoke. The final 2 in kTable is the length of this
// array and must change with it.
const DispatchMember kMembers[] = {{L"Value", 1, &InvokeValue}, {L"Twice", 2, &InvokeTwice}};
const DispatchTable kTable{IID_ITestScriptable, L"ITestScriptable", kMembers, 2};
const ModuleDispatchTable kRegistered(kTable);

TypeInfoHolder g_holder{L"TestScriptable", L"", 0, nullptr, LIBID_Kalvex, IID_ITestScriptable, nullptr};

// A holder whose interface the module's library does not describe.
constexpr IID IID_IUndescribed = MakeGuid("E5A1C200-0000-4000-8000-000000000002");
TypeInfoHolder g_undescribedHolder{L"Undescribed", L"", 0, nullptr, LIBID_Kalvex, IID_IUndescribed, nullptr};

// Undescribed objects count here too, as their destruction runs the base destructor, so a test
// must zero this before relying on it.
int g_destroyed = 0;

class TestScriptable : public AutomationObjectBase<ITestScriptable> {
 public:
  explicit TestScriptable(IUnknown* outer) : AutomationObjectBase(outer) {}
  ~TestScriptable() override { ++g_destroyed; }
  const wchar_t* GetClassName() const override { return L"TestScriptable"; }
  // Every instance returns the same holder, which is what makes the type information shared.
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_holder; }
  HRESULT get_Value(LONG* out) override {
    *out = value_;
    return S_OK;
  }
  HRESULT put_Value(LONG value) override {
    value_ = value;
    return S_OK;
  }
  HRESULT Twice(LONG value, LONG* out) override {
    *out = 2 * value;
    return S_OK;
  }

 private:
  LONG value_ = 5;
};

// Keeps the members of its base and swaps only the holder, so any difference in dispatch comes
// from the interface id in that holder.
class Undescribed final : public TestScriptable {
 public:
  explicit Undescribed(IUnknown* outer) : TestScriptable(outer) {}
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_undescribedHolder; }
};

DISPID IdOf(IDispatch* d, const wchar_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // An arbitrary start value, so a lookup that reports success without writing an id shows up in
  // the caller's comparison.
  DISPID id = 12345;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "name " << name;
  return id;
}

// IDispatch expects arguments last to first. Callers here pass at most one, so the vector is
// handed over as it is; a member with two would need them reversed.
HRESULT Call(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  // A property put must name its new value with this id. The variable is declared outside the
  // branch because params keeps its address until Invoke returns.
  DISPID named = DISPID_PROPERTYPUT;
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  return d->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

VARIANT Long(LONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

ComPtr<IDispatch> NewScriptable() {
  ComPtr<IDispatch> d;
  EXPECT_EQ(CreateObject<TestScriptable>(&d), S_OK);
  return d;
}

class Automation : public ::testing::Test {
 protected:
  // Runs after the test body has ended and its local ComPtrs have released their objects. A holder
  // still in use here means a leaked reference or a wrong count, and would spoil the next test.
  void TearDown() override {
    EXPECT_EQ(g_holder.typeInfo, nullptr);
    EXPECT_EQ(g_holder.userCount, 0);
  }
};

TEST_F(Automation, ScriptCallsMembersByNameIgnoringCase) {
  ComPtr<IDispatch> d = NewScriptable();
  EXPECT_EQ(IdOf(d.Get(), L"value"), 1);
  EXPECT_EQ(IdOf(d.Get(), L"TWICE"), 2);

  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(d.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 5);
  ASSERT_EQ(Call(d.Get(), 1, DISPATCH_PROPERTYPUT, {Long(21)}, nullptr), S_OK);
  ASSERT_EQ(Call(d.Get(), 2, DISPATCH_METHOD, {Long(21)}, &result), S_OK);
  EXPECT_EQ(result.lVal, 42);
  EXPECT_EQ(Call(d.Get(), 2, DISPATCH_METHOD, {}, &result), DISP_E_BADPARAMCOUNT);
  // No entry in kMembers has id 77.
  EXPECT_EQ(Call(d.Get(), 77, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
}

TEST_F(Automation, UnknownNamesAndParameterNamesAreRefused) {
  ComPtr<IDispatch> d = NewScriptable();
  // The first name is the member and those after it are its parameters, so "value" is looked up as
  // a parameter of Twice in the second call, not as the property.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Missing"), const_cast<LPOLESTR>(L"value")};
  DISPID ids[2] = {7, 7};
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  names[0] = const_cast<LPOLESTR>(L"Twice");
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  // The member's id is delivered although the call as a whole fails over the parameter name.
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(Automation, TypeInformationCountAndIndex) {
  ComPtr<IDispatch> d = NewScriptable();
  UINT count = 0;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(d->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(d->GetTypeInfo(0, 0, nullptr), E_POINTER);
  ASSERT_EQ(d->GetTypeInfo(0, 0, &info), S_OK);
  EXPECT_EQ(info.Get(), g_holder.typeInfo);
  // Asking for type information is enough to count the object as a user; no Invoke is needed.
  EXPECT_EQ(g_holder.userCount, 1);
}

TEST_F(Automation, NonNullRiidFailsBeforeAnyTypeLibraryIsTouched) {
  ComPtr<IDispatch> d = NewScriptable();
  // Compared with a starting count, so the test does not assume that no other type information is
  // live.
  const int before = automation::LiveTypeInfoCount();
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // This argument is reserved in IDispatch and must be IID_NULL.
  EXPECT_EQ(d->Invoke(1, IID_ITestScriptable, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), E_INVALIDARG);
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Value")};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(IID_ITestScriptable, names, 1, 0, &id), E_INVALIDARG);
  EXPECT_EQ(g_holder.typeInfo, nullptr);
  EXPECT_EQ(automation::LiveTypeInfoCount(), before);
}

TEST_F(Automation, SharedTypeInformationIsDroppedOnceByTheLastUserAndLoadedAgainAfter) {
  const int before = automation::LiveTypeInfoCount();
  g_destroyed = 0;
  ComPtr<IDispatch> a = NewScriptable(), b = NewScriptable();
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(a.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  // A borrowed pointer without a reference of its own, so it is only compared and never
  // dereferenced.
  ITypeInfo* shared = g_holder.typeInfo;
  ASSERT_EQ(Call(b.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  ASSERT_EQ(Call(b.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(g_holder.typeInfo, shared);
  EXPECT_EQ(g_holder.userCount, 2);  // each object counts itself once
  EXPECT_EQ(automation::LiveTypeInfoCount(), before + 1);

  // The count falls from 2 to 1, so the information must stay for b.
  a = nullptr;
  EXPECT_EQ(g_holder.typeInfo, shared);
  b = nullptr;
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(g_holder.typeInfo, nullptr);
  EXPECT_EQ(automation::LiveTypeInfoCount(), before);

  ComPtr<IDispatch> c = NewScriptable();
  EXPECT_EQ(Call(c.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  // The holder can be filled again after being emptied; dropping the information is not final.
  EXPECT_NE(g_holder.typeInfo, nullptr);
}

TEST_F(Automation, AnObjectThatNeverDispatchedDoesNotDropTheSharedInformation) {
  ComPtr<IDispatch> user = NewScriptable(), bystander = NewScriptable();
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(user.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  // This object never added itself to the count, so its destruction must not subtract. Otherwise
  // the count would reach 0 while user still relies on the information.
  bystander = nullptr;
  EXPECT_NE(g_holder.typeInfo, nullptr);
  EXPECT_EQ(g_holder.userCount, 1);
}

TEST_F(Automation, InvokeClearsTheThreadsErrorRecord) {
  ComPtr<IDispatch> d = NewScriptable();
  // Leaves an error record on this thread, which a script could otherwise mistake for the result
  // of the next call.
  PemmetUtil::ChainError(E_FAIL, IID_ITestScriptable, L"earlier");
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(d.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  ComPtr<IErrorInfo> info;
  // S_FALSE means that the thread has no error record.
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

TEST_F(Automation, DispatchAndClassInfoFaces) {
  ComPtr<IDispatch> d = NewScriptable();
  ComPtr<ITestScriptable> dual;
  ASSERT_EQ(d->QueryInterface(IID_ITestScriptable, dual.VoidAddress()), S_OK);
  EXPECT_EQ(static_cast<IDispatch*>(dual.Get()), d.Get());
  ComPtr<IProvideClassInfo> classInfo;
  // The holder carries no class id, so the object does not offer this interface.
  EXPECT_EQ(d->QueryInterface(iid_of<IProvideClassInfo>(), classInfo.VoidAddress()), E_NOINTERFACE);
  EXPECT_EQ(classInfo, nullptr);
}

// Another file carrying the library, whose table answers every property with 99.
HRESULT InvokeNinetyNine(void*, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
  result->vt = VT_I4;
  result->lVal = 99;
  return S_OK;
}
const DispatchMember kRegisteredMembers[] = {{L"Value", 1, &InvokeNinetyNine}};
const DispatchTable kRegisteredTable{IID_ITestScriptable, L"ITestScriptable", kRegisteredMembers, 1};

TEST_F(Automation, TheRegisteredLibraryIsPreferredToTheModuleFile) {
  // Version 1.0 has to agree with the "1.0" in the registry key below, where the "0" after it is
  // the neutral locale.
  TypeLibraryImage registered(LIBID_Kalvex, 1, 0);
  registered.Add(&kRegisteredTable);
  HMODULE file = CreateVirtualModule(L"/opt/kalvex/registered.tlb");
  SetModuleTypeLibrary(file, &registered);
  const std::wstring key = L"TypeLib\\" + FormatGuid(LIBID_Kalvex) + L"\\1.0\\0\\win32";
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  const wchar_t path[] = L"/opt/kalvex/registered.tlb";
  // The size is in bytes and includes the terminating null, which works because path is an array
  // and not a pointer.
  RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
  RegCloseKey(handle);
  {
    // The inner scope releases the object, and with it the shared type information, before the
    // registration and the local library image go away.
    ComPtr<IDispatch> d = NewScriptable();
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(d.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    // The module's own table would have given 5, so 99 shows which library answered.
    EXPECT_EQ(result.lVal, 99);
  }
  registry::Reset();
  // The image is a local variable, so the module must let go of it before the test returns.
  SetModuleTypeLibrary(file, nullptr);
}

// Uses no fixture, since these objects work with g_undescribedHolder and the fixture watches
// g_holder.
TEST(AutomationUndescribed, EveryDispatchCallFailsWhenTheLibraryLacksTheInterface) {
  ComPtr<IDispatch> d;
  // Creation succeeds because the missing interface is noticed only when type information is asked
  // for.
  ASSERT_EQ(CreateObject<Undescribed>(&d), S_OK);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(d->GetTypeInfo(0, 0, &info), TYPE_E_ELEMENTNOTFOUND);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(Call(d.Get(), 1, DISPATCH_PROPERTYGET, {}, &result), TYPE_E_ELEMENTNOTFOUND);
  // A failed load must not count the object as a user, or its destruction would have to undo a use
  // that never began.
  EXPECT_EQ(g_undescribedHolder.userCount, 0);
}

TEST(AutomationHolders, TheFourScriptableClassesShareTheModuleLibrary) {
  struct Case {
    TypeInfoHolder* holder;
    const wchar_t* name;
    IID iid;
  };
  for (const Case& c : {Case{&g_typeInfoNetworkEdge, L"NetworkEdge", IID_INetworkEdge},
                        Case{&g_typeInfoNetworkJunction, L"NetworkJunction", IID_INetworkJunction},
                        Case{&g_typeInfoNetworkTurn, L"NetworkTurn", IID_INetworkTurn},
                        Case{&g_typeInfoNetworkScriptEvaluatorFunctions, L"NetworkScriptEvaluatorFunctions",
                             IID_INetworkScriptEvaluatorFunctions}}) {
    EXPECT_STREQ(c.holder->className, c.name);
    EXPECT_STREQ(c.holder->secondText, L"");
    EXPECT_EQ(c.holder->dualIid, c.iid);
    EXPECT_EQ(c.holder->libraryId, LIBID_Kalvex);
    EXPECT_EQ(c.holder->classId, nullptr);  // so IProvideClassInfo is refused
    // These holders are globals, so this holds only while no live object of the four classes has
    // loaded type information.
    EXPECT_EQ(c.holder->userCount, 0);
    EXPECT_EQ(c.holder->typeInfo, nullptr);
  }
}

}  // namespace
}  // namespace kalvex
