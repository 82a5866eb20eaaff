// The definition's data type and the per-thread data-type factory: lookups by type name, the
// cache, the type names, the catalog filters and identity.
#include <gtest/gtest.h>

#include "definition/de_kalvex.h"
#include "definition/de_kalvex_type.h"
#include "framework/module_texts.h"
#include "tests/definition/de_kalvex_test_support.h"

namespace kalvex {
namespace {

using namespace testing;

// Drives the factory and the data type through their COM interfaces: each test makes its object by
// class id, calls it, and checks the result code together with the out value. Lookups go from a
// type name to the factory's cached type, or to a name object that leads back to the factory. The
// factory is shared by the tests of a thread, so a type cached by one test is still there in the
// next. The failure test therefore accepts both a cold and a warm cache, and it must clear its
// injected failures before it ends.
TEST(DEKalvexDataTypeFactory, FindsItsTypeByNameAndCachesIt) {
  ComPtr<IGPDataTypeFactory> factory = Make<IGPDataTypeFactory>(CLSID_DEKalvexDataTypeFactory);
  ComPtr<IGPDataType> first, second, none;
  ASSERT_EQ(S_OK, factory->GetDataType(BString(L"dekalvex"), &first));
  // Another spelling of the same name must reach the same cached object, so the lookup ignores
  // letter case and the cache does not hold one type per spelling.
  ASSERT_EQ(S_OK, factory->GetDataType(BString(L"DEKalvex"), &second));
  EXPECT_EQ(first.Get(), second.Get());
  // The whole name has to match: a longer name that merely starts with DEKalvex is refused, and
  // the out pointer stays empty.
  EXPECT_EQ(E_FAIL, factory->GetDataType(BString(L"DEKalvexType"), &none));
  EXPECT_FALSE(none);
  EXPECT_EQ(E_POINTER, factory->GetDataType(BString(L"DEKalvex"), nullptr));
  BString name;
  first->get_Name(&name);
  // The type answers with its own spelling, not with the lower-case text it was looked up by.
  EXPECT_EQ(name.View(), L"DEKalvex");

  ComPtr<IUID> clsid;
  ASSERT_EQ(S_OK, factory->get_CLSID(&clsid));
  GUID guid = GUID_NULL;
  QueryAs<IUIDGuid>(clsid.Get())->GetGuid(&guid, nullptr);
  EXPECT_EQ(guid, CLSID_DEKalvexDataTypeFactory);
}

TEST(DEKalvexDataTypeFactory, NamesItsOneType) {
  ComPtr<IGPDataTypeFactory> factory = Make<IGPDataTypeFactory>(CLSID_DEKalvexDataTypeFactory);
  ComPtr<IEnumGPDataTypeName> names;
  ASSERT_EQ(S_OK, factory->GetDataTypeNames(&names));
  ASSERT_TRUE(names);
  ComPtr<IGPDataTypeName> name, end;
  ASSERT_EQ(S_OK, names->Next(&name));
  // S_FALSE on the second Next marks the end, so the enumeration holds exactly one name.
  EXPECT_EQ(S_FALSE, names->Next(&end));
  BString typeName, displayName, category, description;
  name->get_Name(&typeName);
  name->get_DisplayName(&displayName);
  name->get_Category(&category);
  name->get_Description(&description);
  EXPECT_EQ(typeName.View(), L"DEKalvex");
  // The expected text is loaded from the module's strings rather than written here, so the test
  // follows a change of that string.
  EXPECT_EQ(std::wstring(displayName.View()), LoadModuleString(36));
  EXPECT_EQ(category.View(), L"Kalvex");
  EXPECT_EQ(description.View(), L"Data Type");
  ComPtr<IGPDataTypeFactory> owner;
  name->get_Factory(&owner);
  EXPECT_TRUE(SameObject(owner.Get(), factory.Get()));

  ComPtr<IGPDataTypeName> single;
  EXPECT_EQ(S_OK, factory->GetDataTypeName(BString(L"DEKALVEX"), &single));
  EXPECT_EQ(E_FAIL, factory->GetDataTypeName(BString(L"Other"), &single));
}

TEST(DEKalvexType, MakesAndChecksDefinitions) {
  ComPtr<IGPDataType> type = Make<IGPDataType>(CLSID_DEKalvexType);
  BString displayName;
  type->get_DisplayName(&displayName);
  EXPECT_EQ(std::wstring(displayName.View()), LoadModuleString(36));
  ComPtr<IGPValue> value;
  ASSERT_EQ(S_OK, type->CreateValue(BString(L"C:/data/City.gdb/Streets_ND"), &value));
  EXPECT_TRUE(QueryAs<IDEKalvex>(value.Get()));
  BString name;
  QueryAs<IDataElement>(value.Get())->get_Name(&name);
  // The name is the last segment of the path: C:/data/City.gdb/Streets_ND gives Streets_ND.
  EXPECT_EQ(name.View(), L"Streets_ND");
  VARIANT_BOOL valid = VARIANT_FALSE;
  EXPECT_EQ(S_OK, type->ValidateValue(value.Get(), &valid));
  EXPECT_EQ(valid, VARIANT_TRUE);
  ComPtr<IGPDataType> ownType;
  ASSERT_EQ(S_OK, value->get_DataType(&ownType));
  EXPECT_EQ(S_OK, type->ValidateDataType(ownType.Get(), &valid));
  EXPECT_EQ(valid, VARIANT_TRUE);
  ComPtr<IGPDataTypeName> fullName;
  ASSERT_EQ(S_OK, type->get_FullName(&fullName));
  EXPECT_TRUE(fullName);
}

TEST(DEKalvexType, FiltersAndIdentity) {
  ComPtr<ICqFilterInfo> filters = Make<ICqFilterInfo>(CLSID_DEKalvexType);
  ComPtr<IArray> open, save, again;
  ASSERT_EQ(S_OK, filters->get_OpenCqObjectFilters(&open));
  ASSERT_EQ(S_OK, filters->get_SaveCqObjectFilters(&save));
  ASSERT_EQ(S_OK, filters->get_SaveCqObjectFilters(&again));
  EXPECT_EQ(ItemsOf(open.Get()).size(), 1u);
  EXPECT_EQ(ItemsOf(save.Get()).size(), 1u);
  // Two reads give two arrays, so a caller that changes its filter array does not change what the
  // next caller gets.
  EXPECT_NE(save.Get(), again.Get());

  ComPtr<IClone> type = filters.As<IClone>();
  ComPtr<IClone> other = Make<IClone>(CLSID_DEKalvexType);
  // Starts as the opposite of the expected answer, so a call that writes nothing is noticed.
  VARIANT_BOOL identical = VARIANT_TRUE;
  EXPECT_EQ(S_OK, type->IsIdentical(other.Get(), &identical));
  EXPECT_EQ(identical, VARIANT_FALSE);
  EXPECT_EQ(S_OK, type->IsIdentical(type.Get(), &identical));
  EXPECT_EQ(identical, VARIANT_TRUE);
  EXPECT_EQ(E_POINTER, type->IsIdentical(nullptr, &identical));
  // Identity and equality differ: two separately made types are not identical, yet they compare
  // equal.
  EXPECT_EQ(EqualAnswer(type.Get(), other.Get()), VARIANT_TRUE);
}

// What the factory cannot make it reports; it never answers S_OK without an object.
TEST(DEKalvexDataTypeFactory, ObjectsThatCannotBeMadeAreReported) {
  ComPtr<IGPDataTypeFactory> factory = Make<IGPDataTypeFactory>(CLSID_DEKalvexDataTypeFactory);
  classmap::InjectCreateFailure(CLSID_GPDataTypeName, E_OUTOFMEMORY);
  classmap::InjectCreateFailure(CLSID_DEKalvexType, E_OUTOFMEMORY);
  ComPtr<IEnumGPDataTypeName> names;
  ComPtr<IGPDataTypeName> name;
  ComPtr<IGPDataType> type;
  EXPECT_EQ(E_FAIL, factory->GetDataTypeNames(&names));
  EXPECT_EQ(E_FAIL, factory->GetDataTypeName(BString(L"DEKalvex"), &name));
  // The factory is the thread's one: an earlier test may have filled its cache.
  const HRESULT typeResult = factory->GetDataType(BString(L"DEKalvex"), &type);
  // The failures have to be lifted before the last lookup, which must be able to create the type.
  classmap::ClearCreateFailures();
  EXPECT_FALSE(names);
  EXPECT_FALSE(name);
  // With a warm cache the lookup gives S_OK and an object, with a cold one a failure and no
  // object; any mixture of the two is wrong.
  EXPECT_EQ(typeResult == S_OK, static_cast<bool>(type));
  // A failed creation must not be remembered: the same factory finds the type once creation works
  // again.
  EXPECT_EQ(S_OK, factory->GetDataType(BString(L"DEKalvex"), &type));
  EXPECT_TRUE(type);
}

}  // namespace
}  // namespace kalvex
