// The network assignment on its own: defaults, edit state, the evaluator it makes or is given,
// its description texts, equality and description by name.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "framework/evaluator_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xml_serialize.h"
#include "tests/definition/definition_test_doubles.h"
#include "tests/support/error_record_text.h"

namespace kalvex {
namespace {

using testing::MakeAttribute;
using testing::MakeSource;

// Creates the assignment that the tests below connect to an attribute, a source and an evaluator.
// The first group of tests checks what the setters do to the edit state, the names, the evaluator
// and the description; the second writes assignments as XML and reads them back. An assignment
// does not keep its attribute and source alive, so tests hold both for as long as it is in use,
// whereas the evaluator is held by the assignment. Names, class id and data can be stored without
// the objects, and the evaluator is made from them on demand.
ComPtr<INetworkAssignment> NewAssignment() {
  ComPtr<INetworkAssignment> assignment;
  EXPECT_EQ(CreateByClsid(CLSID_NetworkAssignment, &assignment), S_OK);
  return assignment;
}

// Returns the general evaluator interface of a constant evaluator holding the value. Its changed
// flag is up when it comes from here, which shows through the state of an assignment that holds it
// until put_Data is called.
ComPtr<INetworkEvaluator> ConstantEvaluator(LONG value) {
  ComPtr<INetworkConstantEvaluator> constant;
  EXPECT_EQ(CreateByClsid(CLSID_NetworkConstantEvaluator, &constant), S_OK);
  constant->put_ConstantValue(Variant(value));
  return constant.As<INetworkEvaluator>();
}

LONG StateOf(INetworkAssignment* assignment) {
  // A start value that is none of the states used here, so a getter that writes nothing is
  // noticed.
  LONG state = -9;
  EXPECT_EQ(QueryAs<ISchemaItemState>(assignment)->get_State(&state), S_OK);
  return state;
}

void SetState(INetworkAssignment* assignment, LONG state) {
  ASSERT_EQ(QueryAs<ISchemaItemState>(assignment)->put_State(state), S_OK);
}

std::wstring DescriptionOf(INetworkAssignment* assignment, const wchar_t* suffix = nullptr) {
  // A null suffix and an empty one are different inputs, so the null is passed on as a null
  // pointer and not as an empty string.
  BString suffixText(suffix);
  BString text;
  EXPECT_EQ(assignment->get_Description(suffix ? suffixText.Get() : nullptr, &text), S_OK);
  return std::wstring(text.View());
}

std::wstring CurrentErrorText() { return kxtest::TakeErrorText(); }

TEST(NetworkAssignment, NewOneIsAnAddedDefaultEdgeAssignment) {
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  // isDefault starts false and id starts at 0, so the expected true and -1 can come only from the
  // getters.
  VARIANT_BOOL isDefault = VARIANT_FALSE;
  LONG elementType = 0, direction = -1, id = 0;
  ASSERT_EQ(assignment->get_IsDefault(&isDefault), S_OK);
  ASSERT_EQ(assignment->get_NetworkElementType(&elementType), S_OK);
  ASSERT_EQ(assignment->get_NetworkEdgeDirection(&direction), S_OK);
  ASSERT_EQ(assignment.As<ISchemaItemState>()->get_ID(&id), S_OK);
  EXPECT_EQ(isDefault, VARIANT_TRUE);
  EXPECT_EQ(elementType, ulvoNETEdge);
  EXPECT_EQ(direction, ulvoNEDNone);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(StateOf(assignment.Get()), kSchemaItemAdded);

  EXPECT_TRUE(assignment.As<IPersist>());
  EXPECT_TRUE(assignment.As<IClone>());
  EXPECT_TRUE(assignment.As<ISchemaItemValidation>());
  EXPECT_TRUE(assignment.As<IXMLSerialize>());
  EXPECT_TRUE(assignment.As<IGPDescribe>());
  // The object answers IPersist for its class id but has no stream form; XML is the way it is
  // stored.
  EXPECT_FALSE(assignment.As<IPersistStream>());
  CLSID clsid = GUID_NULL;
  ASSERT_EQ(assignment.As<IPersist>()->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NetworkAssignment);

  ComPtr<INetworkSource> source;
  // Having no source is not an error: the getter answers S_OK with a null pointer.
  ASSERT_EQ(assignment->get_NetworkSource(&source), S_OK);
  EXPECT_FALSE(source);
  ComPtr<IClone> notMade;
  // IClone is offered for its comparisons; the two copying methods are not implemented.
  EXPECT_EQ(assignment.As<IClone>()->Clone(&notMade), E_NOTIMPL);
  EXPECT_EQ(assignment.As<IClone>()->Assign(nullptr), E_NOTIMPL);
}

TEST(NetworkAssignment, OnlyTheSourceAttributeElementTypeAndEvaluatorSettersMarkItChanged) {
  ComPtr<INetworkSource> source = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  ComPtr<INetworkAttribute> attribute = MakeAttribute(L"Minutes", ulvoNADTDouble);
  ComPtr<INetworkEvaluator> evaluator = ConstantEvaluator(1);
  // One setter with a captureless lambda that calls it. The lambdas share one signature so that
  // they fit a plain function pointer, and each uses just the arguments it needs. marks tells
  // whether the setter is expected to turn Unchanged into Changed.
  struct Case {
    const char* setter;
    HRESULT (*apply)(INetworkAssignment*, INetworkSource*, INetworkAttribute*, INetworkEvaluator*);
    bool marks;
  };
  const Case cases[] = {
      {"putref_NetworkSource", [](INetworkAssignment* a, INetworkSource* s, INetworkAttribute*,
                                  INetworkEvaluator*) { return a->putref_NetworkSource(s); }, true},
      {"putref_NetworkAttribute", [](INetworkAssignment* a, INetworkSource*, INetworkAttribute* t,
                                     INetworkEvaluator*) { return a->putref_NetworkAttribute(t); }, true},
      {"put_NetworkElementType", [](INetworkAssignment* a, INetworkSource*, INetworkAttribute*,
                                    INetworkEvaluator*) { return a->put_NetworkElementType(3); }, true},
      {"putref_Evaluator", [](INetworkAssignment* a, INetworkSource*, INetworkAttribute*,
                              INetworkEvaluator* e) { return a->putref_Evaluator(e); }, true},
      {"put_IsDefault", [](INetworkAssignment* a, INetworkSource*, INetworkAttribute*,
                           INetworkEvaluator*) { return a->put_IsDefault(VARIANT_FALSE); }, false},
      {"put_NetworkEdgeDirection", [](INetworkAssignment* a, INetworkSource*, INetworkAttribute*,
                                      INetworkEvaluator*) { return a->put_NetworkEdgeDirection(2); }, false},
  };
  for (const Case& c : cases) {
    // Six setters in three states make eighteen runs, each on a new assignment so that no earlier
    // setter has touched the state.
    for (LONG before : {kSchemaItemUnchanged, kSchemaItemChanged, kSchemaItemAdded}) {
      ComPtr<INetworkAssignment> assignment = NewAssignment();
      SetState(assignment.Get(), before);
      // The evaluator's own changed flag would show through the state; keep it clean.
      evaluator->put_Data(nullptr);
      ASSERT_EQ(c.apply(assignment.Get(), source.Get(), attribute.Get(), evaluator.Get()), S_OK) << c.setter;
      // A marking setter moves Unchanged to Changed and leaves the other two states alone. In
      // particular Added stays Added, so a new assignment does not lose that mark by being edited.
      const LONG expected = before == kSchemaItemUnchanged && c.marks ? kSchemaItemChanged : before;
      // With an evaluator attached, Changed may come from the assignment or show through from the
      // evaluator, so this setter is judged apart: Added stays, and the other two states read as
      // Changed.
      if (std::string(c.setter) != "putref_Evaluator")
        EXPECT_EQ(StateOf(assignment.Get()), expected) << c.setter << " from " << before;
      else
        EXPECT_EQ(StateOf(assignment.Get()), before == kSchemaItemAdded ? kSchemaItemAdded : kSchemaItemChanged);
    }
  }
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  EXPECT_EQ(assignment->putref_NetworkSource(nullptr), E_INVALIDARG);
  EXPECT_EQ(assignment->putref_NetworkAttribute(nullptr), E_INVALIDARG);
  EXPECT_EQ(assignment->putref_Evaluator(nullptr), E_INVALIDARG);
}

TEST(NetworkAssignment, UnchangedStateShowsTheEvaluatorsChangedFlag) {
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  ComPtr<INetworkEvaluator> evaluator = ConstantEvaluator(1);
  ASSERT_EQ(assignment->putref_Evaluator(evaluator.Get()), S_OK);
  // Has to follow putref_Evaluator, which would itself mark the assignment. From here on, a
  // Changed answer can come only from the evaluator.
  SetState(assignment.Get(), kSchemaItemUnchanged);
  EXPECT_EQ(StateOf(assignment.Get()), kSchemaItemChanged);
  ComPtr<IPropertySet> data;
  ASSERT_EQ(evaluator->get_Data(&data), S_OK);
  // Handing the evaluator its own data lowers its changed flag. The state then reads Unchanged
  // again without a put_State, so the getter works the answer out at each call and does not store
  // it.
  ASSERT_EQ(evaluator->put_Data(data.Get()), S_OK);
  EXPECT_EQ(StateOf(assignment.Get()), kSchemaItemUnchanged);
}

TEST(NetworkAssignment, IdIsSetOnceAndClearedOnlyWhileAdded) {
  ComPtr<ISchemaItemState> state = NewAssignment().As<ISchemaItemState>();
  // -1 means no id, so -2 is the first value out of range.
  EXPECT_EQ(state->put_ID(-2), E_INVALIDARG);
  ASSERT_EQ(state->put_ID(4), S_OK);
  // 4 is already set and is not replaced. An id can be given again after it has been cleared back
  // to -1.
  EXPECT_EQ(state->put_ID(5), E_UNEXPECTED);
  ASSERT_EQ(state->put_State(kSchemaItemChanged), S_OK);
  // Answers S_OK even though it does nothing in the Changed state, so the id itself has to be read
  // to see the effect.
  ASSERT_EQ(state->ClearIDIfAdded(), S_OK);
  LONG id = 0;
  state->get_ID(&id);
  EXPECT_EQ(id, 4);
  ASSERT_EQ(state->put_State(kSchemaItemAdded), S_OK);
  ASSERT_EQ(state->ClearIDIfAdded(), S_OK);
  state->get_ID(&id);
  EXPECT_EQ(id, -1);
}

TEST(NetworkAssignment, SourceNameComesFromTheSourceOnceThenStays) {
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  BString name;
  // Asked before there is a source, the name is empty. That empty answer must not be kept, or
  // "Streets" would not appear once the source is set.
  ASSERT_EQ(assignment->get_NetworkSourceName(&name), S_OK);
  EXPECT_EQ(name.View(), L"");
  ComPtr<INetworkSource> source = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  assignment->putref_NetworkSource(source.Get());
  ASSERT_EQ(assignment->get_NetworkSourceName(&name), S_OK);
  EXPECT_EQ(name.View(), L"Streets");
  // The name was stored by the read just before, so renaming the source does not reach the
  // assignment any more. Writing XML behaves differently and takes the current name.
  source->put_Name(BString(L"Roads"));
  ASSERT_EQ(assignment->get_NetworkSourceName(&name), S_OK);
  EXPECT_EQ(name.View(), L"Streets");
  // The attribute name is only the stored one, never the object's.
  ComPtr<INetworkAttribute> attribute = MakeAttribute(L"Minutes", ulvoNADTDouble);
  assignment->putref_NetworkAttribute(attribute.Get());
  ASSERT_EQ(assignment->get_NetworkAttributeName(&name), S_OK);
  EXPECT_EQ(name.View(), L"");
}

TEST(NetworkAssignment, GivenEvaluatorSetsTheClassAndAnswersForTheData) {
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  ComPtr<IPropertySet> none;
  ASSERT_EQ(assignment->get_EvaluatorData(&none), S_OK);
  EXPECT_FALSE(none);

  ComPtr<INetworkEvaluator> evaluator = ConstantEvaluator(3);
  ASSERT_EQ(assignment->putref_Evaluator(evaluator.Get()), S_OK);
  ComPtr<IUID> uid;
  ASSERT_EQ(assignment->get_EvaluatorCLSID(&uid), S_OK);
  GUID held = GUID_NULL;
  ASSERT_EQ(uid.As<IUIDGuid>()->GetGuid(&held, nullptr), S_OK);
  EXPECT_EQ(held, CLSID_NetworkConstantEvaluator);

  // Changed after the evaluator was handed over. The data must say 11 and not the 3 it had then,
  // so the assignment asks the evaluator and does not keep a copy.
  evaluator.As<INetworkConstantEvaluator>()->put_ConstantValue(Variant(LONG{11}));
  ComPtr<IPropertySet> data;
  ASSERT_EQ(assignment->get_EvaluatorData(&data), S_OK);
  Variant constant;
  ASSERT_EQ(data->GetProperty(L"ConstantValue", constant.Ptr()), S_OK);
  EXPECT_EQ(constant.Get().lVal, 11);

  ComPtr<INetworkEvaluator> got;
  ASSERT_EQ(assignment->get_Evaluator(&got), S_OK);
  // The caller gets back the very object that was set, not a new one of the same class.
  EXPECT_EQ(got.Get(), evaluator.Get());
  EXPECT_EQ(assignment->get_Evaluator(nullptr), E_POINTER);
}

TEST(NetworkAssignment, UnknownEvaluatorClassFailsWithTheClassInTheErrorText) {
  ComPtr<INetworkAttribute> attribute = MakeAttribute(L"Minutes", ulvoNADTDouble);
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  assignment->putref_NetworkAttribute(attribute.Get());
  ComPtr<INetworkEvaluator> evaluator;
  // No class has been set, so the class id is all zeros and there is nothing to create. The getter
  // answers its own error code for that.
  EXPECT_EQ(assignment->get_Evaluator(&evaluator), KX_E_EVALUATOR_NOT_CREATED);
  EXPECT_FALSE(evaluator);
  // The error text is built like a description, with the class id in the place of the suffix.
  EXPECT_EQ(CurrentErrorText(),
            L"Attribute: Minutes, Default Edges, {00000000-0000-0000-0000-000000000000}");
}

TEST(NetworkAssignment, DescriptionNamesTheAttributeAndThePlace) {
  ComPtr<INetworkAttribute> attribute = MakeAttribute(L"Minutes", ulvoNADTDouble);
  // Inputs for one description text. sourceType is used for the rows with a source; a default
  // assignment is described by elementType instead.
  struct Case {
    bool isDefault;
    LONG elementType;
    LONG sourceType;
    LONG direction;
    const wchar_t* suffix;
    const wchar_t* expected;
  };
  // A default assignment names its element type in the plural, and an element type it does not
  // know, such as 7, leaves nothing after the comma. With an edge source, direction 1 gives
  // FT_Streets and 2 gives TF_Streets, while a junction source has no prefix. A suffix is added
  // after another comma unless it is null or empty.
  const Case cases[] = {
      {true, ulvoNETJunction, 0, 0, nullptr, L"Attribute: Minutes, Default Junctions"},
      {true, ulvoNETEdge, 0, 0, nullptr, L"Attribute: Minutes, Default Edges"},
      {true, ulvoNETTurn, 0, 0, L"", L"Attribute: Minutes, Default Turns"},
      {true, 7, 0, 0, nullptr, L"Attribute: Minutes, "},
      {false, -1, ulvoNSTEdgeFeature, 1, nullptr, L"Attribute: Minutes, Source: FT_Streets"},
      {false, -1, ulvoNSTEdgeFeature, 2, L"bad", L"Attribute: Minutes, Source: TF_Streets, bad"},
      {false, -1, ulvoNSTJunctionFeature, 0, nullptr, L"Attribute: Minutes, Source: Streets"},
  };
  for (const Case& c : cases) {
    // The assignment does not count its references to the attribute and the source.
    ComPtr<INetworkSource> source = MakeSource(L"Streets", c.sourceType);
    // Declared after the source and therefore destroyed before it. The other way round, the
    // assignment would outlive an object it points to but does not hold.
    ComPtr<INetworkAssignment> assignment = NewAssignment();
    assignment->putref_NetworkAttribute(attribute.Get());
    assignment->put_IsDefault(c.isDefault ? VARIANT_TRUE : VARIANT_FALSE);
    assignment->put_NetworkElementType(c.elementType);
    if (!c.isDefault) assignment->putref_NetworkSource(source.Get());
    assignment->put_NetworkEdgeDirection(c.direction);
    EXPECT_EQ(DescriptionOf(assignment.Get(), c.suffix), c.expected);
  }
  EXPECT_EQ(NewAssignment()->get_Description(nullptr, nullptr), E_POINTER);
}

TEST(NetworkAssignment, AnyTwoAssignmentsAreEqual) {
  ComPtr<INetworkAttribute> attribute = MakeAttribute(L"Minutes", ulvoNADTDouble);
  ComPtr<INetworkAssignment> first = NewAssignment();
  ComPtr<INetworkAssignment> second = NewAssignment();
  first->putref_NetworkAttribute(attribute.Get());
  // The temporary evaluator is released at the end of this statement. The assignment keeps its own
  // reference, as it does not for the attribute.
  first->putref_Evaluator(ConstantEvaluator(1).Get());
  second->put_IsDefault(VARIANT_FALSE);
  ComPtr<IClone> clone = first.As<IClone>();
  VARIANT_BOOL equal = VARIANT_FALSE;
  // The two differ in attribute, evaluator and default flag and are equal all the same: any two
  // objects of this class are. The code must not be used to find out whether an assignment has
  // changed.
  EXPECT_EQ(clone->IsEqual(second.As<IClone>().Get(), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_TRUE);
  // Null and an object of another class both answer S_FALSE, with the flag set to false as well,
  // so result code and flag agree.
  EXPECT_EQ(clone->IsEqual(nullptr, &equal), S_FALSE);
  EXPECT_EQ(equal, VARIANT_FALSE);
  ComPtr<IClone> otherClass;
  CreateByClsid(CLSID_PropertySet, &otherClass);
  EXPECT_EQ(clone->IsEqual(otherClass.Get(), &equal), S_FALSE);
  EXPECT_EQ(clone->IsEqual(clone.Get(), nullptr), E_POINTER);

  // IsIdentical, unlike IsEqual, asks whether both are the same object.
  EXPECT_EQ(clone->IsIdentical(clone.Get(), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_TRUE);
  EXPECT_EQ(clone->IsIdentical(second.As<IClone>().Get(), &equal), S_FALSE);
  EXPECT_EQ(equal, VARIANT_FALSE);
}

TEST(NetworkAssignment, DescribesDirectionSourceAndThenAsksTheEvaluator) {
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  ComPtr<IGPDescribe> describe = assignment.As<IGPDescribe>();
  // The 5 shows whether the variant is touched. With neither source nor evaluator the two names
  // answer S_FALSE and the value has to stay as it was.
  Variant value(LONG{5});
  EXPECT_EQ(describe->Describe(BString(L"SourceName"), value.Ptr()), S_FALSE);
  EXPECT_EQ(describe->Describe(BString(L"EvaluatorType"), value.Ptr()), S_FALSE);
  EXPECT_EQ(value.Get().lVal, 5);

  ComPtr<INetworkSource> source = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  assignment->put_NetworkEdgeDirection(ulvoNEDAlongDigitized);
  assignment->putref_NetworkSource(source.Get());
  assignment->putref_Evaluator(ConstantEvaluator(2).Get());
  // Cleared before each use, so a string left from the call before cannot pass for the new answer.
  value.Clear();
  // Property names are matched without regard to case, here in small letters and below in
  // capitals.
  ASSERT_EQ(describe->Describe(BString(L"edgedirection"), value.Ptr()), S_OK);
  ASSERT_EQ(value.Type(), VT_BSTR);
  // The wording of the direction is left open; the test asks only that there is some text.
  EXPECT_NE(BstrView(value.Get().bstrVal), L"");
  value.Clear();
  ASSERT_EQ(describe->Describe(BString(L"SOURCENAME"), value.Ptr()), S_OK);
  EXPECT_EQ(BstrView(value.Get().bstrVal), L"Streets");
  value.Clear();
  // The assignment does not answer this name itself; the evaluator does. That is why it gave
  // S_FALSE above, before an evaluator was set.
  ASSERT_EQ(describe->Describe(BString(L"EvaluatorType"), value.Ptr()), S_OK);
  EXPECT_EQ(BstrView(value.Get().bstrVal), L"Constant");
  value.Clear();
  EXPECT_EQ(describe->Describe(BString(L"Units"), value.Ptr()), S_FALSE);
  EXPECT_EQ(describe->Describe(BString(L"Units"), nullptr), E_POINTER);
}

}  // namespace
}  // namespace kalvex

namespace kalvex {
namespace {

std::wstring XmlOf(IUnknown* object) {
  BString xml;
  EXPECT_EQ(XmlSerializeToText(object, L"NetworkAssignment", &xml), S_OK);
  return std::wstring(xml.View());
}

// Reads an assignment from text and checks the result against the expected code. The pointer may
// be empty after a failure, so callers that go on to use it test it first.
ComPtr<INetworkAssignment> ReadAssignment(const std::wstring& xml, HRESULT expected = S_OK) {
  ComPtr<INetworkAssignment> read;
  EXPECT_EQ(XmlDeserializeFromText(xml.c_str(), iid_of<INetworkAssignment>(), read.VoidAddress()), expected);
  return read;
}

// Drops the element of that name (open and close tag, or an empty tag) from a document text.
std::wstring WithoutElement(const std::wstring& xml, const std::wstring& name) {
  // The name must be followed by white space, "/>" or ">", so ID does not match a longer name that
  // begins with it. [\s\S] also crosses line breaks, which a dot would not, and the lazy repeat
  // stops at the first closing tag.
  const std::wregex element(L"<" + name + L"(\\s[^>]*)?(/>|>[\\s\\S]*?</" + name + L">)");
  // Takes out the first match and returns the text unchanged if there is none; a caller that
  // depends on the removal has to compare the two.
  return std::regex_replace(xml, element, L"", std::regex_constants::format_first_only);
}

// Holds the attribute and the source for the whole test. The assignments built from them do not
// count their references, so dropping either one earlier would leave an assignment pointing at a
// released object.
class NetworkAssignmentXml : public ::testing::Test {
 protected:
  void SetUp() override {
    attribute = MakeAttribute(L"Minutes", ulvoNADTDouble);
    source = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  }
  // Builds an assignment for one direction of a source, with every part set that the XML form can
  // carry, so a round trip has something to lose in each place.
  ComPtr<INetworkAssignment> SourceAssignment() {
    ComPtr<INetworkAssignment> assignment = NewAssignment();
    assignment->putref_NetworkAttribute(attribute.Get());
    assignment->putref_NetworkSource(source.Get());
    assignment->put_IsDefault(VARIANT_FALSE);
    // An assignment with a source has no element type of its own; the XML leaves the element out
    // for it.
    assignment->put_NetworkElementType(-1);
    assignment->put_NetworkEdgeDirection(ulvoNEDAgainstDigitized);
    assignment->putref_Evaluator(ConstantEvaluator(17).Get());
    // Works because a new assignment has the id -1; once an id is set, put_ID refuses another.
    assignment.As<ISchemaItemState>()->put_ID(6);
    return assignment;
  }
  ComPtr<INetworkAttribute> attribute;
  ComPtr<INetworkSource> source;
};

TEST_F(NetworkAssignmentXml, DefaultAssignmentWritesItsElementTypeAndNoSource) {
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  assignment->putref_NetworkAttribute(attribute.Get());
  assignment->put_NetworkElementType(ulvoNETJunction);
  assignment->putref_Evaluator(ConstantEvaluator(1).Get());
  const std::wstring xml = XmlOf(assignment.Get());
  // Element type and direction are written by name, not by number.
  EXPECT_NE(xml.find(L">ulvoNETJunction<"), std::wstring::npos) << xml;
  EXPECT_NE(xml.find(L">ulvoNEDNone<"), std::wstring::npos) << xml;
  EXPECT_NE(xml.find(L">Minutes<"), std::wstring::npos) << xml;
  // Whether the source name or the element type is written depends on the default flag: a default
  // assignment has the type, one with a source has the name.
  EXPECT_EQ(xml.find(L"NetworkSourceName"), std::wstring::npos) << xml;
  // The two methods answer a null argument with different codes.
  EXPECT_EQ(assignment.As<IXMLSerialize>()->Serialize(nullptr), E_INVALIDARG);
  EXPECT_EQ(assignment.As<IXMLSerialize>()->Deserialize(nullptr), E_POINTER);
}

TEST_F(NetworkAssignmentXml, SourceAssignmentReadsBackWithItsEvaluatorData) {
  const std::wstring xml = XmlOf(SourceAssignment().Get());
  EXPECT_EQ(xml.find(L"NetworkElementType"), std::wstring::npos) << xml;
  ComPtr<INetworkAssignment> read = ReadAssignment(xml);
  ASSERT_TRUE(read);
  // The start values differ from what the document holds, so a getter that writes nothing fails
  // the checks below.
  VARIANT_BOOL isDefault = VARIANT_TRUE;
  LONG direction = 0, id = 0;
  read->get_IsDefault(&isDefault);
  read->get_NetworkEdgeDirection(&direction);
  read.As<ISchemaItemState>()->get_ID(&id);
  EXPECT_EQ(isDefault, VARIANT_FALSE);
  EXPECT_EQ(direction, ulvoNEDAgainstDigitized);
  EXPECT_EQ(id, 6);
  BString name;
  read->get_NetworkSourceName(&name);
  EXPECT_EQ(name.View(), L"Streets");
  read->get_NetworkAttributeName(&name);
  EXPECT_EQ(name.View(), L"Minutes");
  ComPtr<INetworkSource> noSource;
  // Only the name of the source is read. The object itself is not looked up, so it has to be set
  // again by whoever needs it.
  read->get_NetworkSource(&noSource);
  EXPECT_FALSE(noSource);

  // The data waits for the evaluator object, which takes it over on first use.
  ComPtr<IPropertySet> data;
  // Asked before get_Evaluator on purpose: afterwards the data would come from the evaluator and
  // not from what the read stored.
  ASSERT_EQ(read->get_EvaluatorData(&data), S_OK);
  ASSERT_TRUE(data);
  ComPtr<INetworkEvaluator> evaluator;
  // The first call creates the evaluator from the class id that was read and hands it the stored
  // data, which is how 17 gets there. Later calls return the same object.
  ASSERT_EQ(read->get_Evaluator(&evaluator), S_OK);
  Variant constant;
  evaluator.As<INetworkConstantEvaluator>()->get_ConstantValue(constant.Ptr());
  EXPECT_EQ(constant.Get().lVal, 17);
  ComPtr<INetworkEvaluator> again;
  read->get_Evaluator(&again);
  EXPECT_EQ(again.Get(), evaluator.Get());
}

TEST_F(NetworkAssignmentXml, WritesTheNamesTheObjectsGiveNow) {
  ComPtr<INetworkAssignment> assignment = SourceAssignment();
  BString cached;
  // Reads the name once so that "Streets" is stored in the assignment. Without this step the test
  // would not show that writing prefers the source's current name to the stored one.
  assignment->get_NetworkSourceName(&cached);
  EXPECT_EQ(cached.View(), L"Streets");
  source->put_Name(BString(L"Roads"));
  attribute->put_Name(BString(L"Meters"));
  const std::wstring xml = XmlOf(assignment.Get());
  EXPECT_NE(xml.find(L">Roads<"), std::wstring::npos) << xml;
  EXPECT_NE(xml.find(L">Meters<"), std::wstring::npos) << xml;
  EXPECT_EQ(xml.find(L">Streets<"), std::wstring::npos) << xml;
}

TEST_F(NetworkAssignmentXml, ReadAssignmentWithoutEvaluatorObjectWritesItsStoredData) {
  ComPtr<INetworkAssignment> read = ReadAssignment(XmlOf(SourceAssignment().Get()));
  ASSERT_TRUE(read);
  // Neither attribute, source nor evaluator object: the stored names and data are written.
  const std::wstring xml = XmlOf(read.Get());
  EXPECT_NE(xml.find(L">Streets<"), std::wstring::npos) << xml;
  EXPECT_NE(xml.find(L">Minutes<"), std::wstring::npos) << xml;
  // A second pass through the XML, this time from stored data alone. The value 17 must still reach
  // an evaluator made at the very end.
  ComPtr<INetworkAssignment> second = ReadAssignment(xml);
  ASSERT_TRUE(second);
  ComPtr<INetworkEvaluator> evaluator;
  ASSERT_EQ(second->get_Evaluator(&evaluator), S_OK);
  Variant constant;
  evaluator.As<INetworkConstantEvaluator>()->get_ConstantValue(constant.Ptr());
  EXPECT_EQ(constant.Get().lVal, 17);

  // A bare assignment has no data at all and still writes itself.
  ComPtr<INetworkAssignment> bare = NewAssignment();
  ComPtr<INetworkAssignment> bareRead = ReadAssignment(XmlOf(bare.Get()));
  ASSERT_TRUE(bareRead);
  ComPtr<INetworkEvaluator> none;
  // The document was readable, but it carries an all-zero class id, so the failure comes only when
  // the evaluator is asked for.
  EXPECT_EQ(bareRead->get_Evaluator(&none), KX_E_EVALUATOR_NOT_CREATED);
}

TEST_F(NetworkAssignmentXml, RequiredElementMissingFailsTheRead) {
  ComPtr<INetworkAssignment> assignment = NewAssignment();
  assignment->putref_NetworkAttribute(attribute.Get());
  assignment->putref_Evaluator(ConstantEvaluator(1).Get());
  const std::wstring defaultXml = XmlOf(assignment.Get());
  const std::wstring sourceXml = XmlOf(SourceAssignment().Get());
  // These names are all found in the document of a default assignment. NetworkSourceName is not
  // among them, so it is tested below with the other document.
  for (const wchar_t* name : {L"IsDefault", L"ID", L"NetworkEdgeDirection", L"NetworkAttributeName",
                              L"NetworkElementType", L"NetworkEvaluatorCLSID"}) {
    const std::wstring broken = WithoutElement(defaultXml, name);
    // Makes sure the element was there to remove. Otherwise the read below would be given an
    // intact document.
    ASSERT_NE(broken, defaultXml) << name;
    ReadAssignment(broken, E_FAIL);
  }
  ReadAssignment(WithoutElement(sourceXml, L"NetworkSourceName"), E_FAIL);
  // The evaluator data is optional, and a source assignment does not need an element type.
  EXPECT_TRUE(ReadAssignment(WithoutElement(sourceXml, L"NetworkEvaluatorData")));
}


TEST_F(NetworkAssignmentXml, ReadsOnlyTheElementItsKindUses) {
  ComPtr<INetworkAssignment> junction = NewAssignment();
  junction->putref_NetworkAttribute(attribute.Get());
  junction->put_NetworkElementType(ulvoNETJunction);
  junction->putref_Evaluator(ConstantEvaluator(1).Get());
  const std::wstring defaultXml = XmlOf(junction.Get());
  // Puts a source name into a default assignment's document, right before the id. The pattern
  // relies on the ID tag being written without attributes; if it did not match, the text would
  // stay as it was.
  const std::wstring withSource =
      std::regex_replace(defaultXml, std::wregex(L"<ID>"), L"<NetworkSourceName>Streets</NetworkSourceName><ID>");

  ComPtr<INetworkAssignment> read = ReadAssignment(withSource);
  ASSERT_TRUE(read);
  BString name;
  read->get_NetworkSourceName(&name);
  // The read follows the default flag: the name is in the document but is not taken over.
  EXPECT_EQ(name.View(), L"");
  LONG elementType = 0;
  read->get_NetworkElementType(&elementType);
  EXPECT_EQ(elementType, ulvoNETJunction);

  // A source assignment leaves its element type as it was, whatever the document says.
  const std::wstring asSource = std::regex_replace(withSource, std::wregex(L"<IsDefault>true</IsDefault>"),
                                                   L"<IsDefault>false</IsDefault>");
  read = ReadAssignment(asSource);
  ASSERT_TRUE(read);
  read->get_NetworkSourceName(&name);
  EXPECT_EQ(name.View(), L"Streets");
  read->get_NetworkElementType(&elementType);
  // The document says junction, yet the type is still the edge that a new assignment starts with.
  EXPECT_EQ(elementType, ulvoNETEdge);
}

TEST_F(NetworkAssignmentXml, AnEvaluatorThatCannotBeMadeIsTheValidationCodeWithDefinitionDouble) {
  // Exchanges the evaluator's class id for one that cannot be created. The read only stores the
  // id, so it succeeds, and the problem comes up at validation.
  const std::wstring xml = std::regex_replace(XmlOf(SourceAssignment().Get()), std::wregex(L"\\{318C4B91[^}]*\\}"),
                                              L"{0D6A1B2C-0000-4000-8000-00000000BEEF}");
  ComPtr<INetworkAssignment> read = ReadAssignment(xml);
  ASSERT_TRUE(read);
  ComPtr<IDEKalvex> definition = testing::MakeDefinitionDouble(VARIANT_FALSE);
  LONG code = 0;
  BString text;
  ComPtr<ISchemaItemValidation> validation = read.As<ISchemaItemValidation>();
  // Validate itself succeeds and reports the finding through the code, so a caller must look at
  // both. A null first argument is accepted here, while the definition and the code pointer are
  // required.
  ASSERT_EQ(validation->Validate(nullptr, definition.Get(), &text, &code), S_OK);
  EXPECT_EQ(code, KX_E_EVALUATOR_NOT_CREATED);
  EXPECT_EQ(validation->Validate(nullptr, definition.Get(), &text, nullptr), E_POINTER);
  EXPECT_EQ(validation->Validate(nullptr, nullptr, &text, &code), E_INVALIDARG);
}

}  // namespace
}  // namespace kalvex
