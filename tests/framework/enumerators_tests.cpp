/*
 * Tests the enumerator templates that hand out interface pointers or strings one at a time or in
 * batches. An enumerator is built from an array, an optional owner and a flag that says whether it
 * takes its own references to the items. The tests then move its cursor with Next, Skip, Reset and
 * Clone, and watch reference counts and live objects to see who owns what. Out pointers are often
 * preset to 1, an address that is never used, so that a Next that forgets to clear them is
 * noticed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/connection_points.h"
#include "framework/enumerators.h"

namespace kalvex {
namespace {

KX_INTERFACE(ITestItem, "C7E1A000-0000-4000-8000-000000000001") : IUnknown {
  virtual int Value() = 0;
};
KX_INTERFACE(IEnumTestItem, "C7E1A000-0000-4000-8000-000000000002") : IUnknown {
  virtual HRESULT Next(ITestItem** out) = 0;
  virtual HRESULT Reset() = 0;
};
KX_INTERFACE(IEnumTestText, "C7E1A000-0000-4000-8000-000000000003") : IUnknown {
  virtual HRESULT Next(BSTR* out) = 0;
  virtual HRESULT Reset() = 0;
};

// TestItem objects alive now, raised in the constructor and lowered in the destructor. A test that
// reads it sets it to zero first.
int g_liveItems = 0;

class TestItem final : public ComObject<ITestItem> {
 public:
  TestItem(IUnknown* outer, int value) : ComObject(outer), value_(value) { ++g_liveItems; }
  ~TestItem() override { --g_liveItems; }
  int Value() override { return value_; }

 private:
  int value_;
};

// Items made for one test and held only by the array (each at count 1).
struct ItemArray {
  explicit ItemArray(std::vector<int> values) {
    for (int v : values) {
      ITestItem* item = nullptr;
      // The raw pointer receives the single reference that CreateObject gives, and the array takes
      // it over without another AddRef.
      CreateObject<TestItem>(&item, v);
      items.Add(item);
    }
  }
  ~ItemArray() { items.RemoveAllReleasing(); }
  HeapArray<ITestItem*> items;
};

using TestEnum = ENUM_TYPE<IEnumTestItem, ITestItem>;

// Reads the reference count through the value that Release returns; the AddRef before it leaves
// the count as it was. Fit for tests only, since another thread could change the count in between.
ULONG CountOf(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

TEST(EnumType, EmptyArrayAnswersNullAndSFalseBeforeAndAfterReset) {
  HeapArray<ITestItem*> none;
  ComPtr<IEnumTestItem> e;
  ASSERT_EQ(CreateObject<TestEnum>(&e, nullptr, none, true), S_OK);
  // The second round shows that Reset on an empty array does not make Next step outside it.
  for (int round = 0; round < 2; ++round) {
    ITestItem* item = reinterpret_cast<ITestItem*>(1);
    EXPECT_EQ(e->Next(&item), S_FALSE);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(e->Reset(), S_OK);
  }
  EXPECT_EQ(e->Next(nullptr), E_POINTER);
}

TEST(EnumType, GivesItemsInArrayOrderThenSFalseAndResetStartsAgain) {
  ItemArray source({7, 9});
  ComPtr<IEnumTestItem> e;
  ASSERT_EQ(CreateObject<TestEnum>(&e, nullptr, source.items, false), S_OK);
  for (int round = 0; round < 2; ++round) {
    // The pointers are declared inside the loop, so the references from each round are released
    // before the next one. Next therefore has to add a reference for the caller even though the
    // enumerator itself holds none.
    ComPtr<ITestItem> a, b, c;
    ASSERT_EQ(e->Next(&a), S_OK);
    ASSERT_EQ(e->Next(&b), S_OK);
    EXPECT_EQ(a->Value(), 7);
    EXPECT_EQ(b->Value(), 9);
    EXPECT_EQ(e->Next(&c), S_FALSE);
    EXPECT_EQ(c, nullptr);
    e->Reset();
  }
}

// With the flag true, the enumerator holds a reference to each item and to the owner, so both
// survive the array they came from. The live count of 4 is the owner plus three items.
TEST(EnumType, CountedItemsAndOwnerLiveAsLongAsTheEnumerator) {
  g_liveItems = 0;
  ComPtr<IEnumTestItem> e;
  ComPtr<ITestItem> owner;
  CreateObject<TestItem>(&owner, 0);
  {
    ItemArray source({1, 2, 3});
    ASSERT_EQ(CreateObject<TestEnum>(&e, owner.Get(), source.items, true), S_OK);
    EXPECT_EQ(CountOf(owner.Get()), 2u);
  }
  EXPECT_EQ(g_liveItems, 4);  // the creator's array is gone; the enumerator's references remain
  ComPtr<ITestItem> third;
  // Each call reuses the same ComPtr, so the earlier item has to be released before the next is
  // stored; otherwise more than two objects would be alive at the end.
  e->Next(&third);
  e->Next(&third);
  e->Next(&third);
  EXPECT_EQ(third->Value(), 3);
  e = nullptr;
  EXPECT_EQ(g_liveItems, 2);  // the owner and the item still held here
  EXPECT_EQ(CountOf(owner.Get()), 1u);
}

// With the flag false, the count of the item stays the same on creation, during the life of the
// enumerator and after its release.
TEST(EnumType, UncountedItemsAreNotTouchedByTheEnumerator) {
  ItemArray source({1});
  const ULONG before = CountOf(source.items[0]);
  {
    ComPtr<IEnumTestItem> e;
    CreateObject<TestEnum>(&e, nullptr, source.items, false);
    EXPECT_EQ(CountOf(source.items[0]), before);
  }
  EXPECT_EQ(CountOf(source.items[0]), before);
}

// Three points without a container, held by the array at one reference each. They share one
// interface id, so the tests tell them apart by address.
class EnumConnectionPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      IConnectionPoint* point = nullptr;
      CreateObject<ConnectionPoint>(&point, nullptr, MakeGuid("C7E1A000-0000-4000-8000-0000000000A0"));
      points.Add(point);
    }
    // The flag is false, so the fixture's array alone keeps the points alive.
    ASSERT_EQ(CreateObject<EnumConnectionPoints>(&e, nullptr, points, false), S_OK);
  }
  void TearDown() override {
    // The enumerator goes first because it refers to points that the next line destroys.
    e = nullptr;
    points.RemoveAllReleasing();
  }
  // Gives back the references that Next added for the caller; null entries are passed over.
  void ReleaseAll(IConnectionPoint** out, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
      if (out[i]) out[i]->Release();
  }

  HeapArray<IConnectionPoint*> points;
  ComPtr<IEnumConnectionPoints> e;
};

TEST_F(EnumConnectionPointsTest, NextForMoreThanRemainsReturnsWhatThereIsWithSFalse) {
  IConnectionPoint* out[5];
  std::fill(out, out + 5, reinterpret_cast<IConnectionPoint*>(1));
  ULONG fetched = 99;
  // Five are asked for and three exist: the three are returned, the unused entries are set to null
  // and the result is S_FALSE. A caller must therefore read fetched even when the code is not
  // S_OK.
  EXPECT_EQ(e->Next(5, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], points[i]);
  EXPECT_EQ(out[3], nullptr);
  EXPECT_EQ(out[4], nullptr);
  ReleaseAll(out, 3);

  // At the end: the entries are still cleared, nothing is returned.
  out[0] = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(out[0], nullptr);
}

TEST_F(EnumConnectionPointsTest, NextCountsAndPointerRules) {
  IConnectionPoint* out[3] = {};
  ULONG fetched = 0;
  // The count pointer is required here even for one item, unlike in the enumerator of connections,
  // where a single item may be fetched without it.
  EXPECT_EQ(e->Next(1, out, nullptr), E_POINTER);
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(e->Next(0, out, &fetched), S_OK);
  EXPECT_EQ(e->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  ReleaseAll(out, 2);
}

TEST_F(EnumConnectionPointsTest, SkipToOrPastTheEndIsSFalse) {
  EXPECT_EQ(e->Skip(1), S_OK);
  // The cursor goes from 1 to 3, exactly the end. That already gives S_FALSE, although no item was
  // missing from the skip.
  EXPECT_EQ(e->Skip(2), S_FALSE);
  e->Reset();
  EXPECT_EQ(e->Skip(3), S_FALSE);
  e->Reset();
  // Read as a signed number this count would be -1 and could move the cursor in front of the
  // array. The Next below shows that the cursor stands at the end.
  EXPECT_EQ(e->Skip(0xFFFFFFFFu), S_FALSE);
  IConnectionPoint* out[1];
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
}

// The clone starts at the cursor of the original, here 1, so a request for three gives the two
// items that are left. Moving the clone must not move the original.
TEST_F(EnumConnectionPointsTest, CloneContinuesFromTheSameCursorIndependently) {
  e->Skip(1);
  ComPtr<IEnumConnectionPoints> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  IConnectionPoint* out[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(clone->Next(3, out, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(out[0], points[1]);
  ReleaseAll(out, fetched);
  EXPECT_EQ(e->Next(1, out, &fetched), S_OK);  // the original has not moved
  EXPECT_EQ(out[0], points[1]);
  ReleaseAll(out, fetched);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST(EnumInterface, IsAlwaysEmpty) {
  ComPtr<IEnumTestItem> e;
  // The extra parentheses keep the comma between the template arguments from splitting the macro
  // argument.
  ASSERT_EQ((CreateObject<ENUM_INTERFACE<IEnumTestItem, ITestItem>>(&e)), S_OK);
  ITestItem* item = reinterpret_cast<ITestItem*>(1);
  EXPECT_EQ(e->Next(&item), S_FALSE);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(nullptr), E_POINTER);
}

TEST(EnumInterface, CreateEmptyInterfaceEnumeratorAnswersSFalseWithAUsableEnumerator) {
  ComPtr<IEnumInterface> e;
  // S_FALSE is a success code, so the caller does own an enumerator here. Code that compares with
  // S_OK would wrongly treat it as missing.
  EXPECT_EQ(CreateEmptyInterfaceEnumerator(&e), S_FALSE);
  ASSERT_TRUE(e);
  ComPtr<IUnknown> item;
  EXPECT_EQ(e->Next(&item), S_FALSE);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(CreateEmptyInterfaceEnumerator(nullptr), E_POINTER);
}

TEST(EnumBstr, HandsOutCopiesThatDoNotDisturbTheSourceOrLaterCalls) {
  HeapArray<BSTR> source;
  source.Add(SysAllocString(L"Streets"));
  // A null string is a valid entry. It comes back as null with S_OK, so a loop has to end on the
  // return code and not on a null text.
  source.Add(nullptr);
  source.Add(SysAllocString(L"Turns"));
  ComPtr<IEnumBSTR> e;
  ASSERT_EQ(CreateObject<EnumBSTRNames>(&e, source), S_OK);
  // The enumerator keeps its own copies: the creator may free its texts at once.
  for (int i = 0; i < source.Count(); ++i) SysFreeString(source[i]);
  source.FreeStorage();

  // The first round frees each string it receives. The second round can match only if those were
  // copies and not the enumerator's own texts.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::wstring> seen;
    BSTR text = nullptr;
    HRESULT hr;
    while ((hr = e->Next(&text)) == S_OK) {
      seen.push_back(text ? std::wstring(text) : L"<null>");
      SysFreeString(text);
    }
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Streets", L"<null>", L"Turns"}));
    e->Reset();
  }
  EXPECT_EQ(e->Next(nullptr), E_POINTER);
}

// The objects are created directly, without a query for an interface, because GetClassName is
// called on the concrete class. Each is then given up through its non-delegating release.
// EnumConnectionPoints answers ENUM_TYPE because it takes the name from that template.
TEST(EnumClassNames, EachTemplateAnswersItsClassName) {
  HeapArray<ITestItem*> none;
  HeapArray<BSTR> texts;
  TestEnum* a = new TestEnum(nullptr, nullptr, none, false);
  auto* b = new ENUM_INTERFACE<IEnumTestItem, ITestItem>(nullptr);
  auto* c = new EnumBSTR<IEnumTestText>(nullptr, texts);
  auto* d = new EnumConnectionPoints(nullptr, nullptr, HeapArray<IConnectionPoint*>(), false);
  EXPECT_STREQ(a->GetClassName(), L"ENUM_TYPE");
  EXPECT_STREQ(b->GetClassName(), L"ENUM_INTERFACE");
  EXPECT_STREQ(c->GetClassName(), L"EnumBSTR");
  EXPECT_STREQ(d->GetClassName(), L"ENUM_TYPE");
  a->NonDelegatingRelease();
  b->NonDelegatingRelease();
  c->NonDelegatingRelease();
  d->NonDelegatingRelease();
}

// The host's enumerator interfaces carry the identifiers that callers ask for by number.
TEST(EnumInstances, AnswerTheHostEnumeratorIdentifiers) {
  EXPECT_EQ(iid_of<IEnumDatasetName>(), MakeGuid("89E75919-C287-11D1-AA77-00C04FA33A15"));
  EXPECT_EQ(iid_of<IEnumDataset>(), MakeGuid("2D04C044-7766-11D0-B77D-00805F7CED21"));
  EXPECT_EQ(iid_of<IEnumInterface>(), MakeGuid("A67958D7-226E-11D3-80B2-00C04F686238"));
  EXPECT_EQ(iid_of<IEnumBSTR>(), MakeGuid("18A45BA8-1266-11D1-86AD-0000F8751720"));
  EXPECT_EQ(iid_of<IEnumConnectionPoints>(), MakeGuid("B196B285-BAB4-101A-B69C-00AA00341D07"));

  HeapArray<IDatasetName*> none;
  // Held as plain IUnknown, so that the checks below depend on what QueryInterface answers and not
  // on the static type.
  ComPtr<IUnknown> names, emptyNames, emptyDatasets;
  ASSERT_EQ(CreateObject<EnumDatasetNames>(names.AddressOf(), nullptr, none, true), S_OK);
  ASSERT_EQ(CreateObject<EmptyDatasetNameEnumerator>(emptyNames.AddressOf()), S_OK);
  ASSERT_EQ(CreateObject<EmptyDatasetEnumerator>(emptyDatasets.AddressOf()), S_OK);
  EXPECT_TRUE(QueryAs<IEnumDatasetName>(names.Get()));
  EXPECT_TRUE(QueryAs<IEnumDatasetName>(emptyNames.Get()));
  // The two empty enumerators must not answer for each other: the item types differ, and so would
  // the pointer that Next writes.
  EXPECT_FALSE(QueryAs<IEnumDataset>(emptyNames.Get()));
  const ComPtr<IEnumDataset> datasets = QueryAs<IEnumDataset>(emptyDatasets.Get());
  ASSERT_TRUE(datasets);
  IDataset* item = reinterpret_cast<IDataset*>(1);
  EXPECT_EQ(datasets->Next(&item), S_FALSE);
  EXPECT_EQ(item, nullptr);
}

}  // namespace
}  // namespace kalvex
