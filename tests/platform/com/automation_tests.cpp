/*
 * Tests loading type libraries by file and by registered identifier, and calling members through
 * their type descriptions. The fixture attaches an in-memory library image to a virtual module, so
 * loading that module's path yields the library. InterfaceInfo then goes from the dispatch
 * description to the interface description, on which names are resolved and members invoked. Type
 * descriptions are counted, and none may be alive when a test has ended.
 */
#include <gtest/gtest.h>

#include "platform/com/automation.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry.h"

namespace {

constexpr GUID kLibId = MakeGuid("F0B2D300-0000-4000-8000-0000000000A0");
constexpr IID kDualIid = MakeGuid("F0B2D300-0000-4000-8000-000000000001");

// The invoker writes its dispatch id so that a test can see which member ran on which instance.
HRESULT Echo(void* instance, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
  // The result is the number behind instance plus the call flags, so one value proves that both
  // arrived.
  result->vt = VT_I4;
  result->lVal = *static_cast<LONG*>(instance) + flags;
  return S_OK;
}

// Both names share one invoker and are told apart by their ids, 10 and 11. The 2 in kTable is the
// number of entries here and has to follow any change.
const DispatchMember kMembers[] = {{L"FromPosition", 10, &Echo}, {L"ToPosition", 11, &Echo}};
const DispatchTable kTable{kDualIid, L"ITestEdge", kMembers, 2};

class TypeLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::Reset();
    image.Add(&kTable);
    module = CreateVirtualModule(L"/opt/test/scriptable.so");
    SetModuleTypeLibrary(module, &image);
  }
  void TearDown() override {
    // The module holds a pointer to image, a member of this fixture, so it is detached before the
    // fixture is destroyed.
    SetModuleTypeLibrary(module, nullptr);
    registry::Reset();
    // Smart pointers local to the test body are gone by now, so a count above zero means a
    // reference was leaked.
    EXPECT_EQ(automation::LiveTypeInfoCount(), 0);
  }
  // Writes path as the default value below the library's key. subkey names version, language and
  // platform, as in 1.0\0\win32.
  void RegisterPath(const wchar_t* subkey, const wchar_t* path) {
    HKEY key = nullptr;
    const std::wstring name = L"TypeLib\\" + FormatGuid(kLibId) + L"\\" + subkey;
    // ASSERT_EQ returns only from this helper when it fails; the calling test carries on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                   static_cast<DWORD>((wcslen(path) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  // The interface description of the dual interface, as the automation base resolves it.
  ComPtr<ITypeInfo> InterfaceInfo(ITypeLib* library) {
    ComPtr<ITypeInfo> dispatchInfo, interfaceInfo;
    EXPECT_EQ(library->GetTypeInfoOfGuid(kDualIid, &dispatchInfo), S_OK);
    HREFTYPE ref = 0;
    // The index 0xFFFFFFFF, which is -1, asks a dual interface's dispatch description for its
    // interface half. The reference it yields is only a number, which GetRefTypeInfo turns into
    // the description.
    EXPECT_EQ(dispatchInfo->GetRefTypeOfImplType(0xFFFFFFFFu, &ref), S_OK);
    EXPECT_EQ(dispatchInfo->GetRefTypeInfo(ref, &interfaceInfo), S_OK);
    return interfaceInfo;
  }

  TypeLibraryImage image{kLibId, 1, 0};
  HMODULE module = nullptr;
};

TEST_F(TypeLibraries, LoadTypeLibFindsTheLibraryTheModuleFileCarries) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadTypeLib(L"/opt/test/scriptable.so", &library), S_OK);
  // The pointer was filled by the load before; after the failure it has to be null, not still the
  // earlier library.
  EXPECT_EQ(LoadTypeLib(L"/opt/test/other.so", &library), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(LoadTypeLib(nullptr, &library), E_INVALIDARG);
  EXPECT_EQ(LoadTypeLib(L"/opt/test/scriptable.so", nullptr), E_POINTER);
}

TEST_F(TypeLibraries, LoadRegTypeLibFollowsTheRegisteredPath) {
  ComPtr<ITypeLib> library;
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &library), TYPE_E_LIBNOTREGISTERED);
  RegisterPath(L"1.0\\0\\win32", L"/opt/test/scriptable.so");
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &library), S_OK);
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x409, &library), S_OK);  // falls back to language 0
  // Only major version 1 is registered, so asking for 2 finds no entry although the identifier
  // matches.
  EXPECT_EQ(LoadRegTypeLib(kLibId, 2, 0, 0, &library), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(library, nullptr);
}

TEST_F(TypeLibraries, LoadRegTypeLibRefusesAFileThatCarriesAnotherLibrary) {
  TypeLibraryImage other{MakeGuid("F0B2D300-0000-4000-8000-0000000000B0"), 1, 0};
  HMODULE otherModule = CreateVirtualModule(L"/opt/test/other.so");
  SetModuleTypeLibrary(otherModule, &other);
  RegisterPath(L"1.0\\0\\win32", L"/opt/test/other.so");
  ComPtr<ITypeLib> library;
  // The file loads, but its library has another identifier, and that counts as not registered. A
  // path that cannot be loaded at all, as tried next, gives a different code.
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &library), TYPE_E_LIBNOTREGISTERED);
  RegisterPath(L"1.0\\0\\win32", L"/opt/test/missing.so");
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &library), TYPE_E_CANTLOADLIBRARY);
  // other is a local object, so the module must let go of it before the scope ends.
  SetModuleTypeLibrary(otherModule, nullptr);
}

TEST_F(TypeLibraries, OnlyTheDispatchDescriptionRefersToAnInterfaceDescription) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadTypeLib(L"/opt/test/scriptable.so", &library), S_OK);
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(library->GetTypeInfoOfGuid(MakeGuid("F0B2D300-0000-4000-8000-0000000000FF"), &none),
            TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeInfo> dispatchInfo;
  ASSERT_EQ(library->GetTypeInfoOfGuid(kDualIid, &dispatchInfo), S_OK);
  HREFTYPE ref = 0;
  // Index 0 is refused; the special index used in InterfaceInfo is the one that leads on, and only
  // from the dispatch description.
  EXPECT_EQ(dispatchInfo->GetRefTypeOfImplType(0, &ref), TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeInfo> interfaceInfo = InterfaceInfo(library.Get());
  ASSERT_TRUE(interfaceInfo);
  EXPECT_EQ(interfaceInfo->GetRefTypeOfImplType(0xFFFFFFFFu, &ref), TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeInfo> bad;
  EXPECT_EQ(dispatchInfo->GetRefTypeInfo(99, &bad), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibraries, NamesMatchIgnoringCaseAndCallsReachTheInstance) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadTypeLib(L"/opt/test/scriptable.so", &library), S_OK);
  ComPtr<ITypeInfo> info = InterfaceInfo(library.Get());

  struct Case {
    const wchar_t* name;
    HRESULT hr;
    MEMBERID id;
  };
  // Letter case is ignored but the whole name has to match: FromPositio, one letter short, is
  // unknown.
  for (const Case& c : {Case{L"FromPosition", S_OK, 10}, Case{L"toposition", S_OK, 11},
                        Case{L"FROMPOSITION", S_OK, 10}, Case{L"FromPositio", DISP_E_UNKNOWNNAME, MEMBERID_NIL},
                        Case{L"", DISP_E_UNKNOWNNAME, MEMBERID_NIL}}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    // Starting at 0 shows that a failed lookup really writes MEMBERID_NIL.
    MEMBERID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), c.hr) << "name " << c.name;
    EXPECT_EQ(id, c.id) << "name " << c.name;
  }
  MEMBERID id = 0;
  EXPECT_EQ(info->GetIDsOfNames(nullptr, 1, &id), E_INVALIDARG);

  LONG instance = 1000;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(info->Invoke(&instance, 11, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  // DISPATCH_PROPERTYGET is 2, so 1000 + 2 gives 1002.
  EXPECT_EQ(result.lVal, 1002);
  // The remaining calls each spoil one argument: an id that is not in the table, no instance, and
  // no parameter block.
  EXPECT_EQ(info->Invoke(&instance, 12, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(info->Invoke(nullptr, 11, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(info->Invoke(&instance, 11, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
