// NetworkSourceDirections: stream image with its sub-objects, the street-name list through an XML
// round trip, lists shared or copied as documented, deep copy and ordered comparison.
#include <gtest/gtest.h>

#include "definition/network_source_directions.h"
#include "tests/definition/definition_test_support.h"
#include "tests/definition/fake_xml_data.h"

namespace kalvex {
namespace {

using namespace kalvex::testing;

// SetUp registers the XML types before each test, also for those that use no XML, so no test
// depends on another having run first.
class SourceDirectionsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterDefinitionXmlTypes(); }

  static ComPtr<IStreetNameFields> Fields(const wchar_t* name, LONG priority) {
    auto fields = Make<IStreetNameFields>(CLSID_StreetNameFields);
    fields->put_StreetNameFieldName(Bstr(name));
    fields->put_Priority(priority);
    return fields;
  }

  // The raw pointers are borrowed for the call. Callers pass temporaries that are released at the
  // end of their statement, so from then on the items live by the references the array took in
  // Add.
  static ComPtr<IArray> List(std::initializer_list<IStreetNameFields*> items) {
    ComPtr<IArray> list;
    EXPECT_EQ(S_OK, CreateByClsid(CLSID_Array, &list));
    for (IStreetNameFields* item : items) list->Add(item);
    return list;
  }

  static ComPtr<IShields> SomeShields() {
    auto shields = Make<IShields>(CLSID_Shields);
    shields->put_TypeFieldName(Bstr(L"ShieldType"));
    shields->AddShieldDescription(Bstr(L"I"), Bstr(L"Interstate"));
    return shields;
  }

  // Directions with shields and the street-name sets "Main" (1) and "Alt" (2).
  ComPtr<INetworkSourceDirections> Filled() {
    // Sets one value for each of the three parts this class stores. The two street-name sets
    // differ in both name and priority, so a swapped order can be seen.
    auto directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
    directions->put_AdminAreaFieldName(Bstr(L"County"));
    directions->putref_Shields(SomeShields().Get());
    directions->putref_StreetNameFields(List({Fields(L"Main", 1).Get(), Fields(L"Alt", 2).Get()}).Get());
    return directions;
  }

  // Reads through the public getter and keeps the list order. A missing list and an empty one both
  // give an empty vector, so tests that must tell them apart fetch the list pointer themselves.
  static std::vector<std::wstring> Names(INetworkSourceDirections* directions) {
    ComPtr<IArray> list;
    EXPECT_EQ(S_OK, directions->get_StreetNameFields(&list));
    std::vector<std::wstring> names;
    if (!list) return names;
    LONG count = 0;
    list->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> item;
      list->get_Element(i, &item);
      BString name;
      QueryAs<IStreetNameFields>(item.Get())->get_StreetNameFieldName(&name);
      names.emplace_back(name.View());
    }
    return names;
  }
};

TEST_F(SourceDirectionsTest, NewObjectSavesVersionTextAndTwoZeroCounts) {
  auto directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  // The image is a 16-bit version, an empty admin area name, a shields count of 0 and a
  // street-name count of 0. Saving for document version 2 gives the same bytes.
  const std::string expected = Image().I16(1).Text(L"").I32(0).I32(0);
  EXPECT_EQ(expected, SaveImage(directions.Get(), 1));
  EXPECT_EQ(expected, SaveImage(directions.Get(), 2));

  // Loaded into an object with shields: the shields stay.
  auto read = Filled();
  // The two zero counts act differently on an object that already holds data. The shields stay as
  // they were, while the street-name list is emptied but remains a non-null array.
  ASSERT_EQ(S_OK, LoadImage(read.Get(), expected));
  ComPtr<IShields> shields;
  read->get_Shields(&shields);
  EXPECT_TRUE(shields);
  // A count of 0 empties a held list.
  EXPECT_TRUE(Names(read.Get()).empty());
  ComPtr<IArray> list;
  read->get_StreetNameFields(&list);
  EXPECT_TRUE(list);
}

TEST_F(SourceDirectionsTest, StreamImageCarriesSubObjectsInOrderAndReadsBack) {
  auto directions = Filled();
  ComPtr<IShields> shields;
  directions->get_Shields(&shields);
  ComPtr<IArray> list;
  directions->get_StreetNameFields(&list);
  ComPtr<IUnknown> first, second;
  list->get_Element(0, &first);
  list->get_Element(1, &second);
  // The shields are preceded by 1 and the street-name sets by their number, here 2, each object
  // following as its own saved image. Moving or dropping a count would make a reader take object
  // bytes for a number.
  const std::string expected = Image()
                                   .I16(1)
                                   .Text(L"County")
                                   .I32(1)
                                   .Bytes(SavedObjectImage(shields.Get()))
                                   .I32(2)
                                   .Bytes(SavedObjectImage(first.Get()))
                                   .Bytes(SavedObjectImage(second.Get()));
  EXPECT_EQ(expected, SaveImage(directions.Get()));

  // Reading into a new object means that the names and the equality can come only from the image.
  // The image on the last line states version 2 and is refused, although version 2 is a valid
  // document version to save for.
  auto read = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  ASSERT_EQ(S_OK, LoadImage(read.Get(), expected));
  EXPECT_EQ((std::vector<std::wstring>{L"Main", L"Alt"}), Names(read.Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(directions.Get(), read.Get()));
  EXPECT_EQ(E_FAIL, LoadImage(read.Get(), Image().I16(2)));
}

TEST_F(SourceDirectionsTest, StreetNameListSurvivesAnXmlRoundTrip) {
  auto directions = Filled();
  FakeXmlData data;
  Write(directions.Get(), &data);
  EXPECT_EQ(L"NetworkSourceDirections", data.TypeName());
  // The count is an ASSERT because the elements are then indexed by position. The type names of
  // the two children are fixed as well, the list being written as "ArrayOfStreetNameFields" and
  // not as a plain array.
  ASSERT_EQ(3u, data.Elements().size());
  EXPECT_EQ(L"AdminAreaFieldName", data.Elements()[0].name);
  EXPECT_EQ(L"Shields", data.Elements()[1].name);
  EXPECT_EQ(L"Shields", data.Elements()[1].child->TypeName());
  EXPECT_EQ(L"StreetNameFields", data.Elements()[2].name);
  EXPECT_EQ(L"ArrayOfStreetNameFields", data.Elements()[2].child->TypeName());

  auto read = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  EXPECT_EQ((std::vector<std::wstring>{L"Main", L"Alt"}), Names(read.Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(directions.Get(), read.Get()));
}

TEST_F(SourceDirectionsTest, XmlWithoutShieldsOrListReadsBackWithout) {
  auto directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  FakeXmlData data;
  Write(directions.Get(), &data);
  // The reader starts out filled so that clearing can be seen. XML from an object without shields
  // or list removes both, whereas the stream image of the same object keeps the shields and leaves
  // an empty list.
  auto read = Filled();
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  ComPtr<IShields> shields;
  read->get_Shields(&shields);
  EXPECT_FALSE(shields);
  ComPtr<IArray> list;
  read->get_StreetNameFields(&list);
  EXPECT_FALSE(list);
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(directions.Get(), read.Get()));

  // Having no shields or list is different from lacking the element. The document of the bare
  // object above was accepted, but taking one of the three elements out of a full document gives
  // E_FAIL.
  for (const wchar_t* missing : {L"AdminAreaFieldName", L"Shields", L"StreetNameFields"}) {
    FakeXmlData partial;
    Write(Filled().Get(), &partial);
    partial.Remove(missing);
    EXPECT_EQ(E_FAIL, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&partial)) << missing;
  }
}

TEST_F(SourceDirectionsTest, GetterCopiesTheListButSharesItsItems) {
  auto directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  ComPtr<IArray> none;
  // With no list set the getter succeeds and gives a null pointer, so callers must test the
  // pointer and not just the result.
  EXPECT_EQ(S_OK, directions->get_StreetNameFields(&none));
  EXPECT_FALSE(none);

  auto item = Fields(L"Main", 1);
  auto given = List({item.Get()});
  directions->putref_StreetNameFields(given.Get());
  ComPtr<IArray> got;
  ASSERT_EQ(S_OK, directions->get_StreetNameFields(&got));
  EXPECT_NE(given.Get(), got.Get());
  // Emptying the returned array does not touch the object, which still has one item. To change the
  // list, a caller must edit the array it handed in or set another one.
  got->RemoveAll();
  EXPECT_EQ(1u, Names(directions.Get()).size());
  given->Add(Fields(L"Alt", 2).Get());  // the given array is shared
  EXPECT_EQ(2u, Names(directions.Get()).size());
  // The copy made by the getter is shallow, so a rename made through the first item reference
  // shows up in the object's next answer.
  item->put_StreetNameFieldName(Bstr(L"Renamed"));
  EXPECT_EQ(L"Renamed", Names(directions.Get())[0]);
}

TEST_F(SourceDirectionsTest, CloneIsDeepAndEqual) {
  auto directions = Filled();
  const auto copy = CloneOf<INetworkSourceDirections>(directions.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(directions.Get(), copy.Get()));
  ComPtr<IShields> a, b;
  directions->get_Shields(&a);
  copy->get_Shields(&b);
  EXPECT_FALSE(SameObject(a.Get(), b.Get()));
  ComPtr<IArray> listA, listB;
  directions->get_StreetNameFields(&listA);
  copy->get_StreetNameFields(&listB);
  // The items are compared and not the arrays, because the getter returns a new array each time
  // and two arrays would differ even after a shallow clone. Only distinct items show that the
  // clone went down to them.
  ComPtr<IUnknown> itemA, itemB;
  listA->get_Element(0, &itemA);
  listB->get_Element(0, &itemB);
  EXPECT_FALSE(SameObject(itemA.Get(), itemB.Get()));
}

TEST_F(SourceDirectionsTest, OrderOfStreetNameSetsMatters) {
  auto a = Filled();
  auto b = Filled();
  // The same two sets with the same names and priorities, only in reverse order, make the objects
  // unequal. A null list against one with two items is unequal too.
  b->putref_StreetNameFields(List({Fields(L"Alt", 2).Get(), Fields(L"Main", 1).Get()}).Get());
  HRESULT hr = S_OK;
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(a.Get(), b.Get(), &hr));
  EXPECT_EQ(S_FALSE, hr);
  b->putref_StreetNameFields(nullptr);
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(a.Get(), b.Get()));
}

TEST_F(SourceDirectionsTest, AssignCopiesDeeplyAndKeepsASharedListIntact) {
  auto source = Filled();
  auto target = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  ASSERT_EQ(S_OK, QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(source.Get()).Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(source.Get(), target.Get()));

  // Two objects sharing one list, and an object assigned from itself, lose no item.
  auto shared = List({Fields(L"Main", 1).Get(), Fields(L"Alt", 2).Get()});
  auto left = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  auto right = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  left->putref_StreetNameFields(shared.Get());
  right->putref_StreetNameFields(shared.Get());
  // Both objects hold the very same array. If Assign emptied the target's array in place before
  // reading the source, it would empty the source too and both names would be lost. Assigning an
  // object to itself, as below, carries the same danger.
  ASSERT_EQ(S_OK, QueryAs<IClone>(left.Get())->Assign(QueryAs<IClone>(right.Get()).Get()));
  EXPECT_EQ((std::vector<std::wstring>{L"Main", L"Alt"}), Names(left.Get()));
  ASSERT_EQ(S_OK, QueryAs<IClone>(left.Get())->Assign(QueryAs<IClone>(left.Get()).Get()));
  EXPECT_EQ((std::vector<std::wstring>{L"Main", L"Alt"}), Names(left.Get()));

  // A source without a list leaves none, so the copy equals its source.
  auto bare = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  // The target still holds the shields and the list from the first Assign, so equality with the
  // bare object shows that Assign removes what the source lacks.
  ASSERT_EQ(S_OK, QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(bare.Get()).Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(bare.Get(), target.Get()));
  // Shields are cloneable but of another class, so Assign answers E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG,
            QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(Make<IShields>(CLSID_Shields).Get()).Get()));
}

TEST_F(SourceDirectionsTest, DescribesListShieldsAndAdminArea) {
  auto directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  const auto describe = QueryAs<IGPDescribe>(directions.Get());
  Variant value;
  // An unset list is described with S_OK and VT_NULL. An unset admin area name or unset shields
  // give S_FALSE and leave the variant alone, so a caller has to handle both forms of "nothing
  // there".
  EXPECT_EQ(S_OK, describe->Describe(Bstr(L"streetnamefields"), &value));
  EXPECT_EQ(VT_NULL, value.Type());
  Variant untouched;
  EXPECT_EQ(S_FALSE, describe->Describe(Bstr(L"AdminAreaFieldName"), &untouched));
  EXPECT_EQ(S_FALSE, describe->Describe(Bstr(L"Shields"), &untouched));
  EXPECT_EQ(VT_EMPTY, untouched.Type());

  auto filled = Filled();
  Variant list;
  ASSERT_EQ(S_OK, QueryAs<IGPDescribe>(filled.Get())->Describe(Bstr(L"StreetNameFields"), &list));
  ASSERT_EQ(VT_UNKNOWN, list.Type());
  LONG count = 0;
  // The variant keeps its reference to the list while it is in scope, which is why punkVal can be
  // queried after the temporary describe interface is gone.
  QueryAs<IArray>(list.Get().punkVal)->get_Count(&count);
  EXPECT_EQ(2, count);
  Variant admin;
  ASSERT_EQ(S_OK, QueryAs<IGPDescribe>(filled.Get())->Describe(Bstr(L"AdminAreaFieldName"), &admin));
  EXPECT_EQ(L"County", BstrView(admin.Get().bstrVal));
}

}  // namespace
}  // namespace kalvex
