/*
 * Drives the host classes through their interfaces: creation by class id, arrays, property sets,
 * integer lists, UIDs and error texts. Objects come from Create, and StreamCopy sends them through
 * a memory stream to check that their saved form restores them. The property set tests also use
 * IClone to tell equal contents from the same object. Error texts live in a table outside the
 * lookup object, so a text added there is found by a lookup created afterwards.
 */
#include <gtest/gtest.h>

#include "platform/com/class_map.h"
#include "platform/com/safearray.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/variant_holder.h"
#include "tests/platform/core/test_item.h"

namespace {

using testing_items::ITestItem;
using testing_items::MakeItem;

// A failed creation is recorded but doesn't stop the test; the pointer is returned either way.
template <class I>
ComPtr<I> Create(REFCLSID clsid) {
  ComPtr<I> object;
  EXPECT_EQ(CreateByClsid(clsid, &object), S_OK);
  return object;
}

// Saves the object and loads a new one from the same stream. Callers test the result for null,
// since failures here are only recorded.
template <class I>
ComPtr<I> StreamCopy(IUnknown* object) {
  ComPtr<IStream> s;
  CreateMemoryStream(nullptr, &s, 1);
  EXPECT_EQ(SaveObject(object, s.Get(), TRUE), S_OK);
  // Saving leaves the position at the end; without going back to the start, the load would find no
  // data.
  s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ComPtr<I> copy;
  EXPECT_EQ(LoadObject(&copy, s.Get()), S_OK);
  return copy;
}

TEST(HostClasses, AreInTheClassMapAndRefuseAggregation) {
  for (const CLSID& clsid : {CLSID_Array, CLSID_PropertySet, CLSID_IntegerList, CLSID_UID, CLSID_ErrorLookup}) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(KbCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.VoidAddress()), S_OK);
    EXPECT_TRUE(object);
    // Any live object will do as the outer one: a non-null outer pointer is what the class must
    // refuse.
    auto outer = Create<IArray>(CLSID_Array);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(KbCreateInstance(clsid, outer.Get(), CLSCTX_ALL, IID_IUnknown, inner.VoidAddress()),
              CLASS_E_NOAGGREGATION);
  }
}

TEST(HostClasses, AnObjectAnsweringIPersistStreamAnswersIPersistThroughIt) {
  auto set = Create<IPropertySet>(CLSID_PropertySet);
  ComPtr<IPersist> persist;
  ASSERT_EQ(set->QueryInterface(&persist), S_OK);
  // Compares addresses, not identity: IPersist has to be the very face that IPersistStream gives,
  // so that GetClassID answers for the saved form.
  EXPECT_EQ(static_cast<void*>(persist.Get()), static_cast<void*>(set.As<IPersistStream>().Get()));
  CLSID clsid{};
  persist->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_PropertySet);
}

TEST(HostArray, KeepsOrderAndChecksIndexes) {
  auto array = Create<IArray>(CLSID_Array);
  auto a = MakeItem(1, L"a"), b = MakeItem(2, L"b"), c = MakeItem(3, L"c");
  ASSERT_EQ(array->Add(a.Get()), S_OK);
  ASSERT_EQ(array->Add(c.Get()), S_OK);
  // Inserting at 1 pushes c to index 2, giving a, b, c.
  ASSERT_EQ(array->Insert(1, b.Get()), S_OK);
  // Null is a real element: it counts, and reading it succeeds with a null pointer.
  ASSERT_EQ(array->Add(nullptr), S_OK);
  LONG count = 0;
  array->get_Count(&count);
  EXPECT_EQ(count, 4);
  ComPtr<IUnknown> element;
  ASSERT_EQ(array->get_Element(1, &element), S_OK);
  EXPECT_TRUE(SameObject(element.Get(), b.Get()));
  ASSERT_EQ(array->get_Element(3, &element), S_OK);
  EXPECT_FALSE(element);

  // With four elements the valid indexes are 0 to 3.
  EXPECT_EQ(array->get_Element(4, &element), E_INVALIDARG);
  EXPECT_EQ(array->get_Element(-1, &element), E_INVALIDARG);
  EXPECT_EQ(array->Insert(6, a.Get()), E_INVALIDARG);
  EXPECT_EQ(array->Remove(4), E_INVALIDARG);

  // Later elements move down, so b is now at index 0.
  ASSERT_EQ(array->Remove(0), S_OK);
  array->get_Element(0, &element);
  EXPECT_TRUE(SameObject(element.Get(), b.Get()));
  ASSERT_EQ(array->RemoveAll(), S_OK);
  array->get_Count(&count);
  EXPECT_EQ(count, 0);
}

TEST(HostArray, StreamFormRestoresItemsAndNulls) {
  auto array = Create<IArray>(CLSID_Array);
  array->Add(MakeItem(1, L"x").Get());
  // The null sits between two items, so dropping it on saving would move "y" from index 2 to 1.
  array->Add(nullptr);
  array->Add(MakeItem(2, L"y").Get());
  auto copy = StreamCopy<IArray>(array.Get());
  ASSERT_TRUE(copy);
  LONG count = 0;
  copy->get_Count(&count);
  ASSERT_EQ(count, 3);
  ComPtr<IUnknown> element;
  copy->get_Element(1, &element);
  EXPECT_FALSE(element);
  copy->get_Element(2, &element);
  EXPECT_EQ(QueryAs<ITestItem>(element.Get())->Text().str(), L"y");
}

TEST(HostArray, SavingAnItemWithoutStreamFormFails) {
  auto array = Create<IArray>(CLSID_Array);
  // The error lookup has no stream form, and the array must pass that failure on instead of
  // leaving the item out.
  array->Add(Create<IErrorLookup>(CLSID_ErrorLookup).Get());
  ComPtr<IStream> s;
  CreateMemoryStream(nullptr, &s, 1);
  EXPECT_EQ(SaveObject(array.Get(), s.Get(), TRUE), E_NOINTERFACE);
}

// Reads one property and checks the status. With an expected failure it serves as a test that the
// name is absent.
Variant Value(IPropertySet* set, const wchar_t* name, HRESULT expected = S_OK) {
  Variant v;
  EXPECT_EQ(set->GetProperty(name, &v), expected) << WideToUtf8(name);
  return v;
}

TEST(PropertySet, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  auto set = Create<IPropertySet>(CLSID_PropertySet);
  ASSERT_EQ(set->SetProperty(L"Version", Variant(SHORT{1})), S_OK);
  ASSERT_EQ(set->SetProperty(L"ConstantValue", Variant(2.5)), S_OK);
  ASSERT_EQ(set->SetProperty(L"VERSION", Variant(SHORT{2})), S_OK);  // replaces in place
  LONG count = 0;
  set->get_Count(&count);
  // Three calls but two properties, as VERSION replaced the value of Version.
  EXPECT_EQ(count, 2);
  Variant v = Value(set.Get(), L"version");
  EXPECT_EQ(v.Type(), VT_I2);
  EXPECT_EQ(v.Get().iVal, 2);

  // Starts with a value, so the check below proves that a failed read empties the output.
  Variant missing(LONG{9});
  EXPECT_EQ(set->GetProperty(L"Absent", &missing), E_INVALIDARG);
  EXPECT_EQ(missing.Type(), VT_EMPTY);

  Variant names, values;
  ASSERT_EQ(set->GetAllProperties(&names, &values), S_OK);
  ASSERT_EQ(names.Type(), VT_ARRAY | VT_BSTR);
  ASSERT_EQ(values.Type(), VT_ARRAY | VT_VARIANT);
  // Names and values are parallel arrays in order of first setting. The first name is still
  // "Version", although its value was last set as "VERSION".
  EXPECT_EQ(BstrView(static_cast<BSTR*>(names.Get().parray->pvData)[0]), L"Version");
  EXPECT_EQ(BstrView(static_cast<BSTR*>(names.Get().parray->pvData)[1]), L"ConstantValue");
  EXPECT_EQ(static_cast<VARIANT*>(values.Get().parray->pvData)[1].dblVal, 2.5);
}

TEST(PropertySet, SetPropertyKeepsACopyOfTheValue) {
  auto set = Create<IPropertySet>(CLSID_PropertySet);
  Variant text(L"before");
  set->SetProperty(L"Expression", text);
  // Changes the caller's string after the call; a set that had kept the pointer would no longer
  // read "before".
  SysReAllocString(&text.Ptr()->bstrVal, L"after");
  EXPECT_EQ(BstrView(Value(set.Get(), L"Expression").Get().bstrVal), L"before");
}

TEST(PropertySet, CloneIsEqualNotIdenticalAndIndependent) {
  auto set = Create<IPropertySet>(CLSID_PropertySet);
  set->SetProperty(L"A", Variant(LONG{1}));
  Variant object;
  object.Ptr()->vt = VT_UNKNOWN;
  // Detach hands the reference over to the Variant, which from then on is the one to release it.
  object.Ptr()->punkVal = MakeItem(5, L"inner").As<IUnknown>().Detach();
  set->SetProperty(L"Object", object);

  auto clone = set.As<IClone>();
  ComPtr<IClone> copy;
  ASSERT_EQ(clone->Clone(&copy), S_OK);
  // Both flags start opposite to the expected answers, so a call that writes nothing is caught.
  VARIANT_BOOL equal = VARIANT_FALSE, identical = VARIANT_TRUE;
  EXPECT_EQ(clone->IsEqual(copy.Get(), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_TRUE);
  EXPECT_EQ(clone->IsIdentical(copy.Get(), &identical), S_FALSE);
  EXPECT_EQ(identical, VARIANT_FALSE);
  EXPECT_EQ(clone->IsIdentical(set.As<IClone>().Get(), &identical), S_OK);
  EXPECT_EQ(identical, VARIANT_TRUE);

  // The copy holds its own inner object.
  auto copySet = copy.As<IPropertySet>();
  Variant copiedObject = Value(copySet.Get(), L"Object");
  EXPECT_NE(copiedObject.Get().punkVal, object.Get().punkVal);
  // Changes the original's inner object to 6; the clone has to keep 5.
  QueryAs<ITestItem>(object.Get().punkVal)->Number() = 6;
  EXPECT_EQ(QueryAs<ITestItem>(copiedObject.Get().punkVal)->Number(), 5);

  // Lower-case "a" reaches the property "A" of the copy, so the sets now differ in a value and not
  // in their count.
  copySet->SetProperty(L"a", Variant(LONG{2}));
  EXPECT_EQ(clone->IsEqual(copy.Get(), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_FALSE);
  EXPECT_EQ(clone->IsEqual(nullptr, &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_FALSE);
}

TEST(PropertySet, EqualityIgnoresOrderAndNameCaseButNotValueType) {
  auto a = Create<IPropertySet>(CLSID_PropertySet);
  auto b = Create<IPropertySet>(CLSID_PropertySet);
  a->SetProperty(L"X", Variant(LONG{1}));
  a->SetProperty(L"Y", Variant(L"t"));
  b->SetProperty(L"y", Variant(L"t"));
  b->SetProperty(L"x", Variant(LONG{1}));
  VARIANT_BOOL equal = VARIANT_FALSE;
  a.As<IClone>()->IsEqual(b.As<IClone>().Get(), &equal);
  EXPECT_EQ(equal, VARIANT_TRUE);
  // The number is still 1 but the type goes from VT_I4 to VT_I2, which is enough to make the sets
  // unequal.
  b->SetProperty(L"x", Variant(SHORT{1}));
  a.As<IClone>()->IsEqual(b.As<IClone>().Get(), &equal);
  EXPECT_EQ(equal, VARIANT_FALSE);
}

TEST(PropertySet, AssignCopiesAnotherSetAndRefusesOtherClasses) {
  auto a = Create<IPropertySet>(CLSID_PropertySet);
  auto b = Create<IPropertySet>(CLSID_PropertySet);
  a->SetProperty(L"Old", Variant(LONG{1}));
  b->SetProperty(L"New", Variant(LONG{2}));
  ASSERT_EQ(a.As<IClone>()->Assign(b.As<IClone>().Get()), S_OK);
  // Assign replaces the contents and doesn't merge them, so the old name must be gone.
  Value(a.Get(), L"Old", E_INVALIDARG);
  EXPECT_EQ(Value(a.Get(), L"New").Get().lVal, 2);
  EXPECT_EQ(a.As<IClone>()->Assign(nullptr), E_INVALIDARG);
}

TEST(PropertySet, StreamFormRoundTrips) {
  auto set = Create<IPropertySet>(CLSID_PropertySet);
  set->SetProperty(L"Version", Variant(SHORT{1}));
  set->SetProperty(L"Script", Variant(L"x = 1\r\ny = 2"));
  // A zeroed VARIANT is VT_EMPTY: a property with an empty value is still a property and must
  // survive the stream.
  set->SetProperty(L"Nothing", VARIANT{});
  auto copy = StreamCopy<IPropertySet>(set.Get());
  ASSERT_TRUE(copy);
  VARIANT_BOOL equal = VARIANT_FALSE;
  set.As<IClone>()->IsEqual(copy.As<IClone>().Get(), &equal);
  EXPECT_EQ(equal, VARIANT_TRUE);
  EXPECT_EQ(BstrView(Value(copy.Get(), L"script").Get().bstrVal), L"x = 1\r\ny = 2");
}

TEST(IntegerList, AddInsertAndBounds) {
  auto list = Create<IIntegerList>(CLSID_IntegerList);
  // Index 0 is valid in an empty list, as inserting at the end is allowed. The three calls give
  // 10, 20, 30, which the loop checks as 10 * (i + 1).
  ASSERT_EQ(list->Insert(0, 20), S_OK);
  ASSERT_EQ(list->Insert(0, 10), S_OK);
  ASSERT_EQ(list->Add(30), S_OK);
  EXPECT_EQ(list->Insert(5, 1), E_INVALIDARG);
  LONG count = 0, value = 0;
  list->Count(&count);
  ASSERT_EQ(count, 3);
  for (LONG i = 0; i < count; ++i) {
    ASSERT_EQ(list->Element(i, &value), S_OK);
    EXPECT_EQ(value, 10 * (i + 1));
  }
  // A failed read leaves the output alone here, unlike the property set, which empties it.
  value = -7;
  EXPECT_EQ(list->Element(3, &value), E_INVALIDARG);
  EXPECT_EQ(value, -7);
}

TEST(UID, HoldsAGuidThroughBothFacesAndItsStreamForm) {
  const GUID g = MakeGuid("BA43AB15-045D-4EB1-8526-EA65C4548D4A");
  auto face = Create<IUIDGuid>(CLSID_UID);
  ASSERT_EQ(face->SetGuid(&g, 0), S_OK);
  GUID read{};
  // The second argument is a pointer to the sub number; null means the caller doesn't want it.
  ASSERT_EQ(face->GetGuid(&read, 0), S_OK);
  EXPECT_EQ(read, g);

  // The same object through its other interface, so the GUID set above is read back as text in
  // braces.
  auto uid = face.As<IUID>();
  ASSERT_TRUE(uid);
  Variant text;
  ASSERT_EQ(uid->get_Value(&text), S_OK);
  EXPECT_EQ(BstrView(text.Get().bstrVal), L"{BA43AB15-045D-4EB1-8526-EA65C4548D4A}");

  auto other = Create<IUID>(CLSID_UID);
  // Starts as true, so a fresh UID must be actively found different.
  VARIANT_BOOL equal = VARIANT_TRUE;
  other->Compare(uid.Get(), &equal);
  EXPECT_EQ(equal, VARIANT_FALSE);
  ASSERT_EQ(other->put_Value(text), S_OK);
  other->Compare(uid.Get(), &equal);
  EXPECT_EQ(equal, VARIANT_TRUE);
  EXPECT_EQ(other->put_Value(Variant(L"not a guid")), E_INVALIDARG);

  auto copy = StreamCopy<IUIDGuid>(uid.Get());
  ASSERT_TRUE(copy);
  // Starts at -1 to show that the loaded copy really reports the 0 stored with the GUID.
  LONG sub = -1;
  copy->GetGuid(&read, &sub);
  EXPECT_EQ(read, g);
  EXPECT_EQ(sub, 0);
}

TEST(ErrorLookup, AnswersFromTheExtensibleTable) {
  const HRESULT code = static_cast<HRESULT>(0x80042257);
  errorlookup::AddText(code, L"The constant value is not valid.");
  auto lookup = Create<IErrorLookup>(CLSID_ErrorLookup);
  BSTR text = nullptr;
  EXPECT_EQ(lookup->GetErrorDescription(code, &text), S_OK);
  EXPECT_EQ(BstrView(text), L"The constant value is not valid.");
  SysFreeString(text);
  // An unknown code isn't an error: it gives S_FALSE and an empty text, which the caller still
  // frees.
  EXPECT_EQ(lookup->GetErrorDescription(static_cast<HRESULT>(0x8004FFFE), &text), S_FALSE);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  EXPECT_EQ(lookup->GetErrorDescription(code, nullptr), E_POINTER);
}

TEST(ErrorLookup, KnowsTheLibrarysOwnCodesInWords) {
  const struct {
    // Kept unsigned because these literals exceed the signed HRESULT's range; the call casts them.
    uint32_t code;
    const wchar_t* text;
  } cases[] = {
      {0x8004227C, L"The Kalvex has attributes but no sources."},
      {0x800422B8, L"Two attributes have the same name."},
      {0x80041203, L"The spatial reference differs from the Kalvex's."},
      {0x80042286, L"The evaluator is not initialized."},
      {0x80042262, L"The source cannot be used: its kind does not fit the Kalvex, it has no name, or its feature "
                   L"class cannot be opened."},
  };
  auto lookup = Create<IErrorLookup>(CLSID_ErrorLookup);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    BSTR text = nullptr;
    EXPECT_EQ(lookup->GetErrorDescription(static_cast<HRESULT>(c.code), &text), S_OK);
    EXPECT_EQ(BstrView(text), c.text);
    SysFreeString(text);
  }
}

}  // namespace
