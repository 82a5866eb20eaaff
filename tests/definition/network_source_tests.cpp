// The network source base as every source kind answers it, and the plain, turn and system
// junction sources.
#include "definition/network_source.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_objects.h"
#include "tests/definition/source_test_doubles.h"
#include "tests/definition/source_test_support.h"

namespace kalvex::sourcetest {
namespace {

// What a new object of one class must answer. The connectivity flag also tells the directions test
// whether the class may hold directions.
struct Kind {
  const char* name;
  CLSID clsid;
  LONG elementType;
  LONG sourceType;
  VARIANT_BOOL connectivity;
};

// The plain source has element type -1, meaning that none is set yet, while the other kinds start
// with theirs fixed. A row added here runs through all the EverySource tests.
const Kind kKinds[] = {
    {"NetworkSource", CLSID_NetworkSource, -1, ulvoNSTNetworkSource, VARIANT_FALSE},
    {"SystemJunctionSource", CLSID_SystemJunctionSource, ulvoNETJunction, ulvoNSTSystemJunction, VARIANT_FALSE},
    {"JunctionFeatureSource", CLSID_JunctionFeatureSource, ulvoNETJunction, ulvoNSTJunctionFeature, VARIANT_TRUE},
    {"EdgeFeatureSource", CLSID_EdgeFeatureSource, ulvoNETEdge, ulvoNSTEdgeFeature, VARIANT_TRUE},
    {"TurnFeatureSource", CLSID_TurnFeatureSource, ulvoNETTurn, ulvoNSTTurnFeature, VARIANT_FALSE},
};

// Each test runs once per row of kKinds on a new source. When the ASSERT in SetUp fails, gtest
// skips the test body, so the bodies can use source_ without a null check.
class EverySource : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    source_ = Make<INetworkSource>(GetParam().clsid);
    ASSERT_TRUE(source_);
    edit_ = QueryAs<INetworkSourceEdit>(source_.Get());
  }
  // A source with every base field set.
  void Fill() {
    // Later tests look for these values by number: ID 4, class ID 17 and the integer property
    // Owner = 5. The element type and the directions are left alone because they depend on the
    // kind.
    source_->put_Name(BString(L"Streets"));
    edit_->put_ID(4);
    edit_->put_ClassID(17);
    source_->putref_Properties(NewPropertySet({{L"Owner", 5}}).Get());
  }
  ComPtr<INetworkSource> source_;
  ComPtr<INetworkSourceEdit> edit_;
};

TEST_P(EverySource, StartsAddedWithItsKindsConstants) {
  LONG value = 0;
  source_->get_ElementType(&value);
  EXPECT_EQ(GetParam().elementType, value);
  source_->get_SourceType(&value);
  EXPECT_EQ(GetParam().sourceType, value);
  // 7 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, which is 0, so the comparison fails
  // if the getter writes nothing.
  VARIANT_BOOL connectivity = 7;
  source_->get_IsConnectivitySource(&connectivity);
  EXPECT_EQ(GetParam().connectivity, connectivity);
  source_->get_ID(&value);
  EXPECT_EQ(-1, value);
  QueryAs<ISchemaItemState>(source_.Get())->get_State(&value);
  EXPECT_EQ(kSchemaItemAdded, value);
  CLSID clsid{};
  QueryAs<IPersist>(source_.Get())->GetClassID(&clsid);
  EXPECT_EQ(GetParam().clsid, clsid);
  // These nine interfaces are answered by all five kinds. The ones that belong to a single kind
  // are tried in the aggregation test.
  for (const IID& iid : {IID_INetworkSource, IID_INetworkSourceEdit, IID_ISchemaItemState, IID_ISchemaItemValidation,
                         IID_IClone, IID_IPersist, IID_IPersistStream, IID_IXMLSerialize, IID_IGPDescribe}) {
    ComPtr<IUnknown> face;
    EXPECT_EQ(S_OK, source_->QueryInterface(iid, face.VoidAddress()));
  }
}

TEST_P(EverySource, IdIsSetOnceUntilClearedWhileAdded) {
  // -1 is what a source without an ID answers, so it cannot be given as an ID. The class ID setter
  // refuses it as well.
  EXPECT_EQ(E_INVALIDARG, edit_->put_ID(-1));
  EXPECT_EQ(E_INVALIDARG, edit_->put_ClassID(-1));
  ASSERT_EQ(S_OK, edit_->put_ID(5));
  // A second ID is refused with E_UNEXPECTED and 5 stays. Since the source is still in the added
  // state, ClearIDIfAdded frees the slot and 6 can then be set.
  EXPECT_EQ(E_UNEXPECTED, edit_->put_ID(6));
  LONG id = 0;
  source_->get_ID(&id);
  EXPECT_EQ(5, id);
  ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(source_.Get());
  ASSERT_EQ(S_OK, state->ClearIDIfAdded());
  EXPECT_EQ(S_OK, edit_->put_ID(6));
  state->put_State(kSchemaItemUnchanged);
  // In the unchanged state the same call leaves the ID alone, so 6 is still there. The result is
  // not checked because only the kept ID matters here.
  state->ClearIDIfAdded();
  source_->get_ID(&id);
  EXPECT_EQ(6, id);
}

TEST_P(EverySource, PropertiesAreCopiedInAndOut) {
  ComPtr<IPropertySet> mine = NewPropertySet({{L"A", 1}});
  ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(source_.Get());
  // A new source is in the added state and would stay there, so it is put on unchanged first.
  // Otherwise the switch to changed could not be seen.
  state->put_State(kSchemaItemUnchanged);
  ASSERT_EQ(S_OK, source_->putref_Properties(mine.Get()));
  LONG s = 0;
  state->get_State(&s);
  EXPECT_EQ(kSchemaItemChanged, s);
  ComPtr<IPropertySet> first, second;
  source_->get_Properties(&first);
  source_->get_Properties(&second);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_NE(mine.Get(), first.Get());
  VARIANT changed;
  VariantInit(&changed);
  changed.vt = VT_I4;
  changed.lVal = 99;
  // Both the set handed in and one set handed out are altered to 99. The second copy, taken before
  // the edit, and a third, taken after it, must still say 1, which rules out sharing in either
  // direction.
  first->SetProperty(L"A", changed);
  mine->SetProperty(L"A", changed);
  EXPECT_EQ(std::vector<std::wstring>{L"A=I4:1"}, Entries(second.Get()));
  ComPtr<IPropertySet> third;
  source_->get_Properties(&third);
  EXPECT_EQ(std::vector<std::wstring>{L"A=I4:1"}, Entries(third.Get()));
}

TEST_P(EverySource, OnlyTheirPropertiesMarkASourceChanged) {
  ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(source_.Get());
  // Fill sets properties too, yet the state stays added: a source that has not been saved does not
  // turn into a changed one.
  Fill();
  LONG s = 0;
  state->get_State(&s);
  EXPECT_EQ(kSchemaItemAdded, s);
  state->put_State(kSchemaItemUnchanged);
  // From the unchanged state, a new name or class ID leaves the state as it is. Code that relies
  // on the changed state will therefore not notice a rename.
  source_->put_Name(BString(L"Renamed"));
  edit_->put_ClassID(3);
  state->get_State(&s);
  EXPECT_EQ(kSchemaItemUnchanged, s);
}

// An aggregated source counts every reference of every face, its own added ones too, on the outer.
TEST_P(EverySource, AggregatedFacesReachTheOuterObject) {
  struct Outer final : RefCounted<IUnknown> {
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    ULONG count = 1;
  } outer;
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(GetParam().clsid, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.VoidAddress()));
  IUnknown* inner = nullptr;
  // COM requires IID_IUnknown when an outer object is passed. The pointer returned is the inner
  // object's own IUnknown, which keeps a separate count and does not forward to the outer.
  ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
  for (const IID& iid : {IID_IEdgeFeatureSource, IID_IJunctionFeatureSource, IID_ISystemJunctionSource,
                         IID_ISystemJunctionSourceEdit, IID_ITurnFeatureSource, IID_INetworkSource}) {
    IUnknown* face = nullptr;
    // No kind answers all of these interfaces, so the missing ones are skipped. INetworkSource is
    // answered by each of them, so at least one face is always counted.
    if (inner->QueryInterface(iid, reinterpret_cast<void**>(&face)) != S_OK) continue;
    // Holding one face must raise the outer count from 1 to exactly 2, and releasing it must bring
    // back 1. A face that counted on the inner object would leave the outer at 1.
    EXPECT_EQ(2u, outer.count);
    face->Release();
    EXPECT_EQ(1u, outer.count);
  }
  // The last reference to the inner object is dropped while the outer is still in scope, because
  // the inner may still use its outer pointer as it goes away.
  EXPECT_EQ(0u, inner->Release());
}

TEST_P(EverySource, DirectionsOnlyOnEdgeAndJunctionFeatureSources) {
  ComPtr<INetworkSourceDirections> directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  const HRESULT hr = source_->putref_NetworkSourceDirections(directions.Get());
  ComPtr<INetworkSourceDirections> held;
  source_->get_NetworkSourceDirections(&held);
  if (GetParam().connectivity) {
    EXPECT_EQ(S_OK, hr);
    // The getter returns the same pointer that was set. Directions are shared with the caller,
    // unlike properties, which are copied in both directions.
    EXPECT_EQ(directions.Get(), held.Get());
  } else {
    EXPECT_EQ(KX_E_DIRECTIONS_ON_WRONG_SOURCE, hr);
    EXPECT_FALSE(held);
  }
}

TEST_P(EverySource, StreamAndXmlRoundTripsGiveAnEqualSourceOfTheSameClass) {
  Fill();
  for (const bool xml : {false, true}) {
    // The plain source takes the stream route in both passes; the four other kinds go through the
    // stream first and through XML second.
    ComPtr<INetworkSource> copy = xml && GetParam().sourceType != ulvoNSTNetworkSource
                                      ? XmlRoundTrip<INetworkSource>(source_.Get())
                                      : StreamRoundTrip<INetworkSource>(source_.Get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(VARIANT_TRUE, EqualAnswer(source_.Get(), copy.Get())) << (xml ? "xml" : "stream");
    // The images are compared as well because equality can be looser than the stored data. Turn
    // sources, for example, compare by name alone, so a lost ID would pass the check above but not
    // this one.
    EXPECT_EQ(Image(source_.Get()), Image(copy.Get())) << (xml ? "xml" : "stream");
    LONG state = 0;
    QueryAs<ISchemaItemState>(copy.Get())->get_State(&state);
    // A source that has been read back counts as added, so its ID could be cleared again with
    // ClearIDIfAdded.
    EXPECT_EQ(kSchemaItemAdded, state);
  }
}

TEST_P(EverySource, CloneIsANewEqualObject) {
  Fill();
  ComPtr<INetworkSource> copy = CloneOf<INetworkSource>(source_.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(source_.Get(), copy.Get()));
  VARIANT_BOOL identical = VARIANT_TRUE;
  // Equal and identical are separate questions: the clone is equal to its source but is another
  // object. The answer starts as VARIANT_TRUE so that the VARIANT_FALSE has to be written by the
  // call.
  EXPECT_EQ(S_OK, QueryAs<IClone>(source_.Get())->IsIdentical(QueryAs<IClone>(copy.Get()).Get(), &identical));
  EXPECT_EQ(VARIANT_FALSE, identical);
  EXPECT_EQ(S_OK, QueryAs<IClone>(source_.Get())->IsIdentical(QueryAs<IClone>(source_.Get()).Get(), &identical));
  EXPECT_EQ(VARIANT_TRUE, identical);
  LONG value = 0;
  copy->get_ID(&value);
  // A clone keeps the ID and the class ID. It is a full copy and not a new source waiting for its
  // number.
  EXPECT_EQ(4, value);
  QueryAs<INetworkSourceEdit>(copy.Get())->get_ClassID(&value);
  EXPECT_EQ(17, value);
  ComPtr<IPropertySet> properties;
  copy->get_Properties(&properties);
  EXPECT_EQ(std::vector<std::wstring>{L"Owner=I4:5"}, Entries(properties.Get()));
}

TEST_P(EverySource, StreamVersionTwoIsRefused) {
  std::string image = Image(source_.Get());
  // The image starts with the 16-bit version, low byte first, so changing the first byte turns 01
  // 00 into 02 00 and leaves the rest valid.
  image[0] = 2;
  EXPECT_EQ(E_FAIL, LoadImage(source_.Get(), image));
}

TEST_P(EverySource, DescribesTheBaseNames) {
  Fill();
  ComPtr<IGPDescribe> describe = QueryAs<IGPDescribe>(source_.Get());
  Variant value;
  // Names are matched without regard to case. ValueText puts the variant type before the value, so
  // "I4:4" checks that the ID is a 32-bit integer as well as its number.
  ASSERT_EQ(S_OK, describe->Describe(BString(L"name"), &value));
  EXPECT_EQ(L"BSTR:Streets", ValueText(value.Get()));
  ASSERT_EQ(S_OK, describe->Describe(BString(L"SourceID"), &value));
  EXPECT_EQ(L"I4:4", ValueText(value.Get()));
  ASSERT_EQ(S_OK, describe->Describe(BString(L"SourceDirections"), &value));
  // Missing directions are described with S_OK and VT_NULL, also by the kinds that cannot hold
  // any. Only an unknown name gives S_FALSE.
  EXPECT_EQ(VT_NULL, value.Type());
  EXPECT_EQ(S_FALSE, describe->Describe(BString(L"NoSuchName"), &value));
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Kinds, EverySource, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectivitySources, XmlWithoutDirectionsLeavesNone) {
  for (const CLSID& clsid : {CLSID_EdgeFeatureSource, CLSID_JunctionFeatureSource}) {
    ComPtr<INetworkSource> source = Make<INetworkSource>(clsid);
    ComPtr<INetworkSourceDirections> directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
    // The source holds directions before the read. The XML comes from a new source of the same
    // class that has none, so reading it must clear them and not just leave them as they are.
    ASSERT_EQ(S_OK, source->putref_NetworkSourceDirections(directions.Get()));
    BString xml;
    ASSERT_EQ(S_OK, XmlSerializeToText(Make<INetworkSource>(clsid).Get(), L"Source", &xml));
    ASSERT_EQ(S_OK, XmlDeserializeInto(xml, source.Get()));
    ComPtr<INetworkSourceDirections> held;
    source->get_NetworkSourceDirections(&held);
    EXPECT_FALSE(held);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(PlainNetworkSource, BaseValidationChecksNameThenElementType) {
  ComPtr<ISchemaItemValidation> validation = Make<ISchemaItemValidation>(CLSID_NetworkSource);
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(validation.Get());
  LONG code = -1;
  ASSERT_EQ(S_OK, validation->Validate(nullptr, nullptr, nullptr, &code));
  // At this point both the name and the element type are missing, and the name is reported first.
  // Only one code comes back per call, so problems show up one after the other as they are solved.
  EXPECT_EQ(KX_E_SOURCE_NAME_EMPTY, code);
  source->put_Name(BString(L"Streets"));
  ASSERT_EQ(S_OK, validation->Validate(nullptr, nullptr, nullptr, &code));
  EXPECT_EQ(KX_E_SOURCE_ELEMENT_TYPE, code);
  // The plain source has no element type of its own and accepts one from the caller. With a name
  // and the turn type set, the code becomes 0.
  source->put_ElementType(ulvoNETTurn);
  ASSERT_EQ(S_OK, validation->Validate(nullptr, nullptr, nullptr, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(E_POINTER, validation->Validate(nullptr, nullptr, nullptr, nullptr));
}

TEST(PlainNetworkSource, EqualityNeedsTheSameClass) {
  ComPtr<INetworkSource> plain = Make<INetworkSource>(CLSID_NetworkSource);
  ComPtr<INetworkSource> edge = Make<INetworkSource>(CLSID_EdgeFeatureSource);
  // Giving the plain source the edge type removes that difference, and both names are empty. What
  // remains is the class, and that alone makes them unequal.
  plain->put_ElementType(ulvoNETEdge);
  HRESULT hr = S_OK;
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(plain.Get(), edge.Get(), &hr));
  EXPECT_EQ(S_FALSE, hr);
}

TEST(PlainNetworkSource, XmlWithoutPropertiesIsRefusedWithTheXmlCode) {
  ComPtr<IXMLSerializeData> writer;
  ASSERT_EQ(S_OK, XmlCreateWriter(L"Source", &writer));
  writer->AddInteger(L"ID", 1);
  // ID, class ID, name and element type are all there, so the missing properties are the one thing
  // left to complain about. They have their own code, while a missing plain value gives E_FAIL, as
  // the next test shows.
  writer->AddInteger(L"ClassID", 2);
  writer->AddString(L"Name", L"Streets");
  writer->AddString(L"ElementType", L"ulvoNETEdge");
  BString xml;
  ASSERT_EQ(S_OK, XmlWriterToText(writer.Get(), &xml));
  ComPtr<IXMLSerializeData> reader;
  ASSERT_EQ(S_OK, XmlCreateReader(xml, &reader));
  ComPtr<IXMLSerialize> source = Make<IXMLSerialize>(CLSID_NetworkSource);
  EXPECT_EQ(KX_E_XML_REQUIRED_ELEMENT_MISSING, source->Deserialize(reader.Get()));
  // The name was in the document, but the refused source still has none, so it was not stored
  // before the failure.
  EXPECT_EQ(L"", NameOf(source.Get()));
}

TEST(PlainNetworkSource, XmlMissingARequiredValueIsRefused) {
  ComPtr<IXMLSerializeData> writer;
  ASSERT_EQ(S_OK, XmlCreateWriter(L"Source", &writer));
  writer->AddInteger(L"ID", 1);
  // The class ID, the element type and the properties are all absent. The result is E_FAIL and not
  // the code for missing properties, so the missing value is what gets reported.
  writer->AddString(L"Name", L"Streets");
  BString xml;
  ASSERT_EQ(S_OK, XmlWriterToText(writer.Get(), &xml));
  ComPtr<IXMLSerializeData> reader;
  ASSERT_EQ(S_OK, XmlCreateReader(xml, &reader));
  EXPECT_EQ(E_FAIL, Make<IXMLSerialize>(CLSID_NetworkSource)->Deserialize(reader.Get()));
}

TEST(PlainNetworkSource, ErrorTextsComeFromTheErrorLookup) {
  // The text is registered under the same code that Validate reports, and GetErrorDescription must
  // find it there.
  errorlookup::AddText(KX_E_SOURCE_NAME_EMPTY, L"The source has no name.");
  BString text;
  ASSERT_EQ(S_OK, Make<ISchemaItemValidation>(CLSID_NetworkSource)->GetErrorDescription(KX_E_SOURCE_NAME_EMPTY, &text));
  EXPECT_EQ(L"The source has no name.", std::wstring(text.View()));
}

// ---------------------------------------------------------------------------------------------

TEST(TurnSource, NeedsADefinitionThatSupportsTurnsBeforeItsNameIsChecked) {
  ComPtr<ISchemaItemValidation> turn = Make<ISchemaItemValidation>(CLSID_TurnFeatureSource);
  ComPtr<DefinitionDouble> noTurns =
      ComPtr<DefinitionDouble>::Attach(new DefinitionDouble(L"Net", nullptr, VARIANT_FALSE));
  ComPtr<DefinitionDouble> turns =
      ComPtr<DefinitionDouble>::Attach(new DefinitionDouble(L"Net", nullptr, VARIANT_TRUE));
  LONG code = -1;
  // The turn source has no name either, but the definition's lack of turn support is reported
  // first. With a definition that supports turns the check moves on to the name.
  ASSERT_EQ(S_OK, turn->Validate(nullptr, noTurns.Get(), nullptr, &code));
  EXPECT_EQ(KX_E_TURNS_NOT_SUPPORTED, code);
  ASSERT_EQ(S_OK, turn->Validate(nullptr, turns.Get(), nullptr, &code));
  EXPECT_EQ(KX_E_SOURCE_NAME_EMPTY, code);
  // A turn source cannot be validated without a definition, so null gives E_INVALIDARG. The plain
  // source accepts null in the same place.
  EXPECT_EQ(E_INVALIDARG, turn->Validate(nullptr, nullptr, nullptr, &code));
}

TEST(TurnSource, ComparesByNameAlone) {
  ComPtr<INetworkSource> a = Make<INetworkSource>(CLSID_TurnFeatureSource);
  ComPtr<INetworkSource> b = Make<INetworkSource>(CLSID_TurnFeatureSource);
  a->put_Name(BString(L"Turns"));
  b->put_Name(BString(L"TURNS"));
  // The IDs differ on purpose and the names differ in case, yet the two are equal with S_OK.
  // Equality of turn sources says nothing about their IDs.
  QueryAs<INetworkSourceEdit>(a.Get())->put_ID(1);
  QueryAs<INetworkSourceEdit>(b.Get())->put_ID(2);
  HRESULT hr = E_FAIL;
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(a.Get(), b.Get(), &hr));
  EXPECT_EQ(S_OK, hr);
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(a.Get());
  LONG subtype = 0, policy = 0, count = 1;
  // Turn sources have no edge subtype policies: the query is not implemented and the count is 0.
  // The count variable starts at 1 so that the 0 has to be written.
  EXPECT_EQ(E_NOTIMPL, edit->QueryEdgeSubtypePolicy(0, &subtype, &policy));
  edit->get_SubtypePolicyCount(&count);
  EXPECT_EQ(0, count);
  EXPECT_TRUE(QueryAs<ITurnFeatureSource>(a.Get()));
}

TEST(TurnSource, StreamImageIsThePlainSourceLayout) {
  ComPtr<INetworkSource> turn = Make<INetworkSource>(CLSID_TurnFeatureSource);
  ComPtr<INetworkSource> plain = Make<INetworkSource>(CLSID_NetworkSource);
  // Both sources get the same name, element type and ID, so their images may differ only if the
  // turn source adds data of its own. The comparison below shows that it adds none.
  for (INetworkSource* s : {turn.Get(), plain.Get()}) {
    s->put_Name(BString(L"T"));
    s->put_ElementType(ulvoNETTurn);
    QueryAs<INetworkSourceEdit>(s)->put_ID(7);
  }
  const std::string image = Image(turn.Get());
  EXPECT_EQ(Image(plain.Get()), image);
  // version, ID, class ID, the name, the element type, then a saved null property set.
  const std::string head(
      "\x01\x00"
      "\x07\x00\x00\x00"
      "\xff\xff\xff\xff"
      "\x01\x00\x00\x00"
      "T\x00"
      "\x03\x00\x00\x00",
      20);
  // The first 20 bytes are 2 for the version, 4 for the ID, 4 for the class ID, 4 for the name
  // length, 2 for "T" and 4 for the element type. The unset class ID -1 appears as four ff bytes.
  // The length is given explicitly to the string because it would otherwise end at the first zero
  // byte.
  EXPECT_EQ(head, image.substr(0, 20));
}

// ---------------------------------------------------------------------------------------------

TEST(SystemJunctions, EqualWhenNameAndElevationDifferOnlyInCase) {
  ComPtr<ISystemJunctionSource> a = Make<ISystemJunctionSource>(CLSID_SystemJunctionSource);
  ComPtr<ISystemJunctionSource> b = Make<ISystemJunctionSource>(CLSID_SystemJunctionSource);
  QueryAs<INetworkSource>(a.Get())->put_Name(BString(L"Net_Junctions"));
  QueryAs<INetworkSource>(b.Get())->put_Name(BString(L"NET_JUNCTIONS"));
  QueryAs<ISystemJunctionSourceEdit>(a.Get())->put_ElevationFieldName(BString(L"z"));
  QueryAs<ISystemJunctionSourceEdit>(b.Get())->put_ElevationFieldName(BString(L"Z"));
  // Only one of the two gets an ID, and they are still equal. A different elevation field name,
  // set afterwards, is enough to make them unequal.
  QueryAs<INetworkSourceEdit>(a.Get())->put_ID(1);
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(a.Get(), b.Get()));
  QueryAs<ISystemJunctionSourceEdit>(b.Get())->put_ElevationFieldName(BString(L"Other"));
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(a.Get(), b.Get()));
}

TEST(SystemJunctions, EmptyElevationWritesAZeroFlagAndNoElement) {
  ComPtr<ISystemJunctionSource> junctions = Make<ISystemJunctionSource>(CLSID_SystemJunctionSource);
  const std::string baseImage = Image(Make<INetworkSource>(CLSID_NetworkSource).Get());
  // A new plain source has the same base fields, so its image length marks where the junction part
  // begins. What follows is six bytes: 01 00 and then a four-byte zero flag, with no text after
  // it.
  EXPECT_EQ(std::string("\x01\x00\x00\x00\x00\x00", 6), Image(junctions.Get()).substr(baseImage.size()));
  // In XML an empty elevation name is left out altogether, so the reader has to accept a document
  // without that element. The round trip below checks that it does.
  EXPECT_EQ(std::wstring::npos, XmlText(junctions.Get()).find(L"ElevationFieldName"));
  ComPtr<ISystemJunctionSource> copy = XmlRoundTrip<ISystemJunctionSource>(junctions.Get());
  ASSERT_TRUE(copy);
  BString name;
  copy->get_ElevationFieldName(&name);
  EXPECT_EQ(0, name.GetLength());
}

TEST(SystemJunctions, ElevationTravelsThroughStreamXmlAndClone) {
  ComPtr<ISystemJunctionSource> junctions = Make<ISystemJunctionSource>(CLSID_SystemJunctionSource);
  QueryAs<ISystemJunctionSourceEdit>(junctions.Get())->put_ElevationFieldName(BString(L"ELEV"));
  // The three ways of copying are checked by the same loop, because a field added to the class can
  // easily be carried by one path and forgotten in another.
  for (ComPtr<ISystemJunctionSource> copy :
       {StreamRoundTrip<ISystemJunctionSource>(junctions.Get()), XmlRoundTrip<ISystemJunctionSource>(junctions.Get()),
        CloneOf<ISystemJunctionSource>(junctions.Get())}) {
    ASSERT_TRUE(copy);
    BString name;
    copy->get_ElevationFieldName(&name);
    EXPECT_EQ(L"ELEV", std::wstring(name.View()));
  }
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(junctions.Get());
  LONG subtype = 0, policy = 0;
  EXPECT_EQ(E_NOTIMPL, edit->QueryJunctionSubtypePolicy(0, &subtype, &policy));
  // An edge source is also a network source, but Assign wants the same class and answers
  // E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG, QueryAs<IClone>(junctions.Get())->Assign(Make<IClone>(CLSID_EdgeFeatureSource).Get()));
}

}  // namespace
}  // namespace kalvex::sourcetest
