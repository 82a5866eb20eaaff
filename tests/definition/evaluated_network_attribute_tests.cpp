// The evaluated attribute: its default and per-source evaluators with their rules, validation
// findings and texts, stream and XML forms, copies that own new evaluators, and equality.
#include <gtest/gtest.h>

#include <string>

#include "definition/evaluated_network_attribute.h"
#include "framework/evaluator_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/geodatabase.h"
#include "platform/xml/xml_document.h"
#include "tests/definition/definition_test_doubles.h"

namespace kalvex {
namespace {

using testing::FakeEvaluator;
using testing::MakeContainer;
using testing::MakeDefinitionDouble;
using testing::MakeFakeEvaluator;
using testing::MakeSource;

// Creates the attribute through its class id, as a client would. A failed creation is recorded and
// comes back as null. The default name is the "Minutes" that the expected validation texts
// contain.
ComPtr<IEvaluatedNetworkAttribute> NewAttribute(const wchar_t* name = L"Minutes") {
  ComPtr<IEvaluatedNetworkAttribute> attribute;
  EXPECT_EQ(CreateByClsid(CLSID_EvaluatedNetworkAttribute, &attribute), S_OK);
  if (attribute) attribute->put_Name(BString(name));
  return attribute;
}

// Wraps a value in a real constant evaluator. Tests pass an empty Variant to get an evaluator that
// can be assigned but fails validation with KX_E_CONSTANT_TYPE_INVALID.
ComPtr<INetworkEvaluatorInfo> Constant(const Variant& value) {
  ComPtr<INetworkConstantEvaluator> constant;
  EXPECT_EQ(CreateByClsid(CLSID_NetworkConstantEvaluator, &constant), S_OK);
  constant->put_ConstantValue(value);
  return constant.As<INetworkEvaluatorInfo>();
}
ComPtr<INetworkEvaluatorInfo> Constant(LONG value) { return Constant(Variant(value)); }

// Reads lVal without looking at the variant's type, so it is meant for evaluators whose constant
// was put in as a LONG.
LONG ConstantOf(INetworkEvaluatorInfo* evaluator) {
  Variant value;
  EXPECT_EQ(QueryAs<INetworkConstantEvaluator>(evaluator)->get_ConstantValue(value.Ptr()), S_OK);
  return value.Get().lVal;
}

// Counts the assignments made per source. Defaults are kept apart and do not show up here, so an
// attribute with just its defaults counts 0.
LONG CountOf(IEvaluatedNetworkAttribute* attribute) {
  ComPtr<IArray> list;
  EXPECT_EQ(attribute->get_Evaluators(&list), S_OK);
  LONG count = -1;
  list->get_Count(&count);
  return count;
}

// IsEqual answers twice, through its result and through the out flag. The helper checks that the
// two agree, S_OK with true and S_FALSE with false, before it passes the flag on.
bool Equal(IUnknown* a, IUnknown* b) {
  VARIANT_BOOL equal = VARIANT_FALSE;
  const HRESULT hr = QueryAs<IClone>(a)->IsEqual(QueryAs<IClone>(b).Get(), &equal);
  EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
  EXPECT_EQ(hr == S_OK, equal == VARIANT_TRUE);
  return equal == VARIANT_TRUE;
}

// Keeps the result of the Validate call apart from what it found: a finding is reported in `code`
// while `result` stays S_OK.
struct Verdict {
  HRESULT result;
  LONG code;
  std::wstring text;
};

// Runs Validate against a definition double whose turn support decides whether a default turn
// evaluator is required. `container` may be null. The code starts at 7, so a validation without
// findings has to write 0 itself.
Verdict ValidateIn(IEvaluatedNetworkAttribute* attribute, IUnknown* container, VARIANT_BOOL supportsTurns) {
  ComPtr<IDEKalvex> definition = MakeDefinitionDouble(supportsTurns);
  BString text;
  LONG code = 7;
  const HRESULT hr = QueryAs<ISchemaItemValidation>(attribute)->Validate(container, definition.Get(), &text, &code);
  return {hr, code, std::wstring(text.View())};
}

// Junction and edge defaults: the least a valid attribute has.
void GiveDefaults(IEvaluatedNetworkAttribute* attribute) {
  // Other tests rely on these numbers, 1 for junctions and 2 for edges. A failing ASSERT returns
  // from this helper alone; the calling test goes on.
  ASSERT_EQ(attribute->put_DefaultEvaluator(ulvoNETJunction, Constant(1).Get()), S_OK);
  ASSERT_EQ(attribute->put_DefaultEvaluator(ulvoNETEdge, Constant(2).Get()), S_OK);
}

TEST(EvaluatedNetworkAttribute, DefaultEvaluatorMakesOneAssignmentPerTypeAndReplacesItsEvaluator) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  ComPtr<INetworkEvaluatorInfo> first = Constant(1);
  ASSERT_EQ(attribute->put_DefaultEvaluator(ulvoNETEdge, first.Get()), S_OK);
  ComPtr<INetworkAssignment> assignment;
  ASSERT_EQ(attribute->get_DefaultEdgeAssignment(&assignment), S_OK);
  ASSERT_TRUE(assignment);
  VARIANT_BOOL isDefault = VARIANT_FALSE;
  // The direction starts at -1 because the expected ulvoNEDNone is 0: a getter that wrote nothing
  // would otherwise pass.
  LONG elementType = 0, direction = -1;
  assignment->get_IsDefault(&isDefault);
  assignment->get_NetworkElementType(&elementType);
  assignment->get_NetworkEdgeDirection(&direction);
  EXPECT_EQ(isDefault, VARIANT_TRUE);
  EXPECT_EQ(elementType, ulvoNETEdge);
  EXPECT_EQ(direction, ulvoNEDNone);
  ComPtr<INetworkAttribute> owner;
  assignment->get_NetworkAttribute(&owner);
  // SameObject is used because two interface pointers of different types can belong to one object
  // and still differ as addresses.
  EXPECT_TRUE(SameObject(owner.Get(), attribute.Get()));

  ComPtr<INetworkEvaluatorInfo> second = Constant(2);
  ASSERT_EQ(attribute->put_DefaultEvaluator(ulvoNETEdge, second.Get()), S_OK);
  ComPtr<INetworkAssignment> again;
  attribute->get_DefaultEdgeAssignment(&again);
  // The same assignment comes back: a second put swaps the evaluator inside it and does not build
  // a new one, so assignment pointers held by callers remain current.
  EXPECT_EQ(again.Get(), assignment.Get());
  ComPtr<INetworkEvaluatorInfo> got;
  ASSERT_EQ(attribute->get_DefaultEvaluator(ulvoNETEdge, &got), S_OK);
  EXPECT_TRUE(SameObject(got.Get(), second.Get()));
  EXPECT_EQ(CountOf(attribute.Get()), 0);

  ComPtr<INetworkAssignment> turn;
  ASSERT_EQ(attribute->get_DefaultTurnAssignment(&turn), S_OK);
  // A default that was not set is no error: the getter returns S_OK with a null pointer. The
  // evaluator getter below does the same.
  EXPECT_FALSE(turn);
  ASSERT_EQ(attribute->get_DefaultEvaluator(ulvoNETTurn, &got), S_OK);
  EXPECT_FALSE(got);
}

TEST(EvaluatedNetworkAttribute, DefaultEvaluatorRefusals) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  ComPtr<INetworkEvaluatorInfo> constant = Constant(1);
  EXPECT_EQ(attribute->put_DefaultEvaluator(0, constant.Get()), E_INVALIDARG);
  EXPECT_EQ(attribute->put_DefaultEvaluator(4, constant.Get()), E_INVALIDARG);
  // Null is refused for a default, whereas put_Evaluator takes null as the request to remove a
  // source's assignment.
  EXPECT_EQ(attribute->put_DefaultEvaluator(ulvoNETEdge, nullptr), E_INVALIDARG);
  ComPtr<FakeEvaluator> field = MakeFakeEvaluator(true);
  // The kind of evaluator is tested before the element type. Types 0 and 4 gave E_INVALIDARG with
  // a constant above, but give the field evaluator error here.
  for (LONG elementType : {0, 1, 2, 3, 4})
    EXPECT_EQ(attribute->put_DefaultEvaluator(elementType, field.Get()), KX_E_FIELD_EVALUATOR_AS_DEFAULT);
  // Something that is no evaluator must not leave a default without one.
  ComPtr<INetworkEvaluatorInfo> infoOnly;
  CreateObject<testing::InfoOnly>(&infoOnly);
  // The refusal must come before an assignment is created; the junction getter below confirms that
  // nothing was left behind.
  EXPECT_EQ(attribute->put_DefaultEvaluator(ulvoNETJunction, infoOnly.Get()), E_NOINTERFACE);
  ComPtr<INetworkAssignment> junction;
  attribute->get_DefaultJunctionAssignment(&junction);
  EXPECT_FALSE(junction);
  ComPtr<INetworkEvaluatorInfo> got;
  // Reading applies the same range check to the element type as writing does.
  EXPECT_EQ(attribute->get_DefaultEvaluator(0, &got), E_INVALIDARG);
  EXPECT_EQ(attribute->get_DefaultEvaluator(ulvoNETEdge, nullptr), E_POINTER);
}

TEST(EvaluatedNetworkAttribute, SourceAndDirectionRules) {
  struct Case {
    LONG sourceType;
    LONG direction;
    HRESULT expected;
  };
  // Edge sources need direction 1 or 2, because each digitised direction has its own evaluator.
  // Junction, system junction and turn sources need 0. The plain ulvoNSTNetworkSource falls under
  // none of these rules and is accepted with direction 1.
  const Case cases[] = {
      {ulvoNSTEdgeFeature, 0, KX_E_EDGE_SOURCE_DIRECTION},
      {ulvoNSTEdgeFeature, 3, KX_E_EDGE_SOURCE_DIRECTION},
      {ulvoNSTEdgeFeature, 1, S_OK},
      {ulvoNSTEdgeFeature, 2, S_OK},
      {ulvoNSTJunctionFeature, 1, KX_E_JUNCTION_SOURCE_DIRECTION},
      {ulvoNSTSystemJunction, 2, KX_E_JUNCTION_SOURCE_DIRECTION},
      {ulvoNSTJunctionFeature, 0, S_OK},
      {ulvoNSTSystemJunction, 0, S_OK},
      {ulvoNSTTurnFeature, 2, KX_E_TURN_SOURCE_DIRECTION},
      {ulvoNSTTurnFeature, 0, S_OK},
      {ulvoNSTNetworkSource, 1, S_OK},
  };
  for (const Case& c : cases) {
    ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
    ComPtr<INetworkSource> source = MakeSource(L"S", c.sourceType);
    EXPECT_EQ(attribute->put_Evaluator(source.Get(), c.direction, Constant(1).Get()), c.expected)
        << c.sourceType << "/" << c.direction;
    ComPtr<INetworkEvaluatorInfo> got;
    // The getter applies the same rule and returns the same code, so asking for an impossible
    // direction is an error and not an empty answer.
    EXPECT_EQ(attribute->get_Evaluator(source.Get(), c.direction, &got), c.expected);
    // A refused put must leave the list empty, not hold a half-made assignment.
    EXPECT_EQ(CountOf(attribute.Get()), c.expected == S_OK ? 1 : 0);
    if (c.expected != S_OK) continue;
    EXPECT_EQ(ConstantOf(got.Get()), 1);
    ComPtr<IArray> list;
    attribute->get_Evaluators(&list);
    ComPtr<IUnknown> element;
    list->get_Element(0, &element);
    ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(element.Get());
    VARIANT_BOOL isDefault = VARIANT_TRUE;
    LONG elementType = 0;
    assignment->get_IsDefault(&isDefault);
    assignment->get_NetworkElementType(&elementType);
    EXPECT_EQ(isDefault, VARIANT_FALSE);
    // An assignment made for a source carries no element type of its own and reports -1; a default
    // reports the type it stands for.
    EXPECT_EQ(elementType, -1);
  }
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  EXPECT_EQ(attribute->put_Evaluator(nullptr, 0, Constant(1).Get()), E_INVALIDARG);
  ComPtr<INetworkSource> failing = MakeSource(L"S", ulvoNSTEdgeFeature);
  // The cast holds because MakeSource builds a FakeSource. The source is made to fail when asked
  // for its type, and that error must reach the caller unchanged.
  static_cast<testing::FakeSource*>(failing.Get())->sourceTypeResult = E_ACCESSDENIED;
  EXPECT_EQ(attribute->put_Evaluator(failing.Get(), 1, Constant(1).Get()), E_ACCESSDENIED);
  ComPtr<INetworkEvaluatorInfo> infoOnly;
  CreateObject<testing::InfoOnly>(&infoOnly);
  ComPtr<INetworkSource> edges = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  // Source and direction are valid here, so the refusal is due to the evaluator alone.
  EXPECT_EQ(attribute->put_Evaluator(edges.Get(), 1, infoOnly.Get()), E_NOINTERFACE);
  EXPECT_EQ(CountOf(attribute.Get()), 0);
}

// An assignment is found by the pair of source object and direction. Putting to an existing pair
// replaces its evaluator, and putting null removes the pair.
TEST(EvaluatedNetworkAttribute, OneAssignmentPerSourceObjectAndDirection) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  ComPtr<INetworkSource> streets = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  ASSERT_EQ(attribute->put_Evaluator(streets.Get(), 1, Constant(1).Get()), S_OK);
  ASSERT_EQ(attribute->put_Evaluator(streets.Get(), 2, Constant(2).Get()), S_OK);
  ASSERT_EQ(attribute->put_Evaluator(streets.Get(), 1, Constant(3).Get()), S_OK);
  // Three puts leave two assignments: the third went to direction 1 again and replaced constant 1
  // with 3.
  EXPECT_EQ(CountOf(attribute.Get()), 2);
  ComPtr<INetworkEvaluatorInfo> along, against;
  attribute->get_Evaluator(streets.Get(), 1, &along);
  attribute->get_Evaluator(streets.Get(), 2, &against);
  EXPECT_EQ(ConstantOf(along.Get()), 3);
  EXPECT_EQ(ConstantOf(against.Get()), 2);

  // An equal but different source object is another source.
  ComPtr<INetworkSource> twin = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  ComPtr<INetworkEvaluatorInfo> none;
  // No assignment for a valid pair gives S_OK and null, the same answer as for a default that was
  // not set.
  ASSERT_EQ(attribute->get_Evaluator(twin.Get(), 1, &none), S_OK);
  EXPECT_FALSE(none);

  ASSERT_EQ(attribute->put_Evaluator(streets.Get(), 1, nullptr), S_OK);
  EXPECT_EQ(CountOf(attribute.Get()), 1);
  ASSERT_EQ(attribute->get_Evaluator(streets.Get(), 1, &none), S_OK);
  EXPECT_FALSE(none);
  // Removing what is already gone succeeds and leaves direction 2 in place.
  EXPECT_EQ(attribute->put_Evaluator(streets.Get(), 1, nullptr), S_OK);
  EXPECT_EQ(CountOf(attribute.Get()), 1);
}

// An assignment names its source and its attribute without holding them: once either has gone
// the assignment reads it as none and reaches nothing freed.
TEST(EvaluatedNetworkAttribute, AssignmentsReadAGoneSourceOrAttributeAsNone) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  GiveDefaults(attribute.Get());
  ComPtr<INetworkSource> streets;
  // This test uses the real edge source class, since what matters is what happens when the object
  // is destroyed.
  ASSERT_EQ(CreateByClsid(CLSID_EdgeFeatureSource, &streets), S_OK);
  streets->put_Name(BString(L"Streets"));
  ASSERT_EQ(attribute->put_Evaluator(streets.Get(), ulvoNEDAlongDigitized, Constant(10).Get()), S_OK);
  ComPtr<IArray> list;
  ComPtr<IUnknown> item;
  ASSERT_EQ(attribute->get_Evaluators(&list), S_OK);
  ASSERT_EQ(list->get_Element(0, &item), S_OK);
  const ComPtr<INetworkAssignment> perSource = QueryAs<INetworkAssignment>(item.Get());
  // The attribute and its assignment do not keep the source alive, so giving up this reference
  // destroys it. The assignment itself lives on, held by `perSource` and by the attribute's list.
  streets = nullptr;

  ComPtr<INetworkSource> source;
  EXPECT_EQ(perSource->get_NetworkSource(&source), S_OK);
  EXPECT_FALSE(source);
  BString text;
  EXPECT_EQ(perSource->get_Description(nullptr, &text), S_OK);
  // The label stays and the name after it is empty.
  EXPECT_EQ(text.View(), L"Attribute: Minutes, Source: ");
  // A copy cannot hold the assignment; the definition, which knows its sources, reports it.
  ComPtr<IClone> copy;
  EXPECT_EQ(QueryAs<IClone>(attribute.Get())->Clone(&copy), E_FAIL);
  // The assignment whose source has gone is passed over here; with both defaults in place the
  // attribute validates with code 0.
  EXPECT_EQ(ValidateIn(attribute.Get(), nullptr, VARIANT_FALSE).code, 0);

  ComPtr<INetworkAssignment> edge;
  ASSERT_EQ(attribute->get_DefaultEdgeAssignment(&edge), S_OK);
  // `edge` keeps the default assignment alive beyond its attribute, which is the state the rest of
  // the test looks at.
  attribute = nullptr;
  ComPtr<INetworkAttribute> owner;
  EXPECT_EQ(edge->get_NetworkAttribute(&owner), S_OK);
  EXPECT_FALSE(owner);
  EXPECT_EQ(edge->get_Description(nullptr, &text), S_OK);
  EXPECT_EQ(text.View(), L"Attribute: , Default Edges");
  // The evaluator refuses to check a default for no attribute.
  ComPtr<IDEKalvex> definition = MakeDefinitionDouble(VARIANT_FALSE);
  LONG code = 7;
  EXPECT_EQ(QueryAs<ISchemaItemValidation>(edge.Get())->Validate(nullptr, definition.Get(), nullptr, &code),
            E_INVALIDARG);
}

TEST(EvaluatedNetworkAttribute, ValidationFindsMissingDefaultsInOrderWithDefinitionDouble) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  // The attribute starts with no defaults and gains one per step. Validation stops at the first
  // finding, so each step uncovers the next in the order junction, edge, turn.
  Verdict verdict = ValidateIn(attribute.Get(), nullptr, VARIANT_TRUE);
  EXPECT_EQ(verdict.result, S_OK);
  EXPECT_EQ(verdict.code, KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT);
  EXPECT_EQ(verdict.text, L"Attribute: Minutes");

  attribute->put_DefaultEvaluator(ulvoNETJunction, Constant(1).Get());
  verdict = ValidateIn(attribute.Get(), nullptr, VARIANT_TRUE);
  EXPECT_EQ(verdict.code, KX_E_NO_DEFAULT_EDGE_ASSIGNMENT);
  EXPECT_EQ(verdict.text, L"Attribute: Minutes");

  attribute->put_DefaultEvaluator(ulvoNETEdge, Constant(2).Get());
  verdict = ValidateIn(attribute.Get(), nullptr, VARIANT_TRUE);
  EXPECT_EQ(verdict.code, KX_E_NO_DEFAULT_TURN_ASSIGNMENT);
  EXPECT_EQ(verdict.text, L"Attribute: Minutes");

  // The same attribute, still without a turn default, has no finding once the definition does not
  // support turns. The text then comes back empty.
  verdict = ValidateIn(attribute.Get(), nullptr, VARIANT_FALSE);
  EXPECT_EQ(verdict.code, 0);
  EXPECT_EQ(verdict.text, L"");
  attribute->put_DefaultEvaluator(ulvoNETTurn, Constant(3).Get());
  verdict = ValidateIn(attribute.Get(), nullptr, VARIANT_TRUE);
  EXPECT_EQ(verdict.code, 0);

  ComPtr<ISchemaItemValidation> validation = attribute.As<ISchemaItemValidation>();
  LONG code = 0;
  // A definition is required, while the container and the text pointer may be null. The last call
  // shows that the code pointer is required too.
  EXPECT_EQ(validation->Validate(nullptr, nullptr, nullptr, &code), E_INVALIDARG);
  ComPtr<IDEKalvex> definition = MakeDefinitionDouble(VARIANT_FALSE);
  EXPECT_EQ(validation->Validate(nullptr, definition.Get(), nullptr, nullptr), E_POINTER);
}

TEST(EvaluatedNetworkAttribute, ValidationTextsNameThePlaceAndTheEvaluatorWithDefinitionDouble) {
  const Variant empty;
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer. They get the
    // sources as arguments because those are made anew for each row.
    void (*arrange)(IEvaluatedNetworkAttribute*, INetworkSource* streets, INetworkSource* stops);
    LONG code;
    const wchar_t* text;
  };
  // The expected text is built from the outside in: attribute, then the default kind or the
  // source, then the evaluator. In these tests the source name starts with FT_ for direction 1 and
  // TF_ for direction 2.
  const Case cases[] = {
      {"invalid junction default",
       [](IEvaluatedNetworkAttribute* a, INetworkSource*, INetworkSource*) {
         // Both defaults are invalid on purpose. The expected text names the junctions, which
         // shows that they are checked first and end the search.
         a->put_DefaultEvaluator(ulvoNETJunction, Constant(Variant()).Get());
         a->put_DefaultEvaluator(ulvoNETEdge, Constant(Variant()).Get());
       },
       KX_E_CONSTANT_TYPE_INVALID, L"Attribute: Minutes, Default Junctions, Evaluator: Constant"},
      {"invalid edge default",
       [](IEvaluatedNetworkAttribute* a, INetworkSource*, INetworkSource*) {
         a->put_DefaultEvaluator(ulvoNETJunction, Constant(1).Get());
         a->put_DefaultEvaluator(ulvoNETEdge, Constant(Variant()).Get());
       },
       KX_E_CONSTANT_TYPE_INVALID, L"Attribute: Minutes, Default Edges, Evaluator: Constant"},
      {"invalid turn default",
       [](IEvaluatedNetworkAttribute* a, INetworkSource*, INetworkSource*) {
         GiveDefaults(a);
         a->put_DefaultEvaluator(ulvoNETTurn, Constant(Variant()).Get());
       },
       KX_E_CONSTANT_TYPE_INVALID, L"Attribute: Minutes, Default Turns, Evaluator: Constant"},
      {"invalid against-digitised source",
       [](IEvaluatedNetworkAttribute* a, INetworkSource* streets, INetworkSource*) {
         GiveDefaults(a);
         a->put_Evaluator(streets, 1, Constant(1).Get());
         // The assignment for direction 1 is valid, so validation has to go past it to reach this
         // one.
         a->put_Evaluator(streets, 2, Constant(Variant()).Get());
       },
       KX_E_CONSTANT_TYPE_INVALID, L"Attribute: Minutes, Source: TF_Streets, Evaluator: Constant"},
      {"junction source given a direction later",
       [](IEvaluatedNetworkAttribute* a, INetworkSource*, INetworkSource* stops) {
         GiveDefaults(a);
         a->put_Evaluator(stops, 0, Constant(1).Get());
         ComPtr<IArray> list;
         a->get_Evaluators(&list);
         ComPtr<IUnknown> element;
         list->get_Element(0, &element);
         // put_Evaluator would refuse a junction source with direction 1. The assignment is
         // therefore made with 0 and changed afterwards, which shows that Validate applies the
         // source and direction rule again.
         QueryAs<INetworkAssignment>(element.Get())->put_NetworkEdgeDirection(1);
       },
       KX_E_JUNCTION_SOURCE_DIRECTION, L"Attribute: Minutes, Source: FT_Stops, Evaluator: Constant"},
  };
  for (const Case& c : cases) {
    // Fresh sources and a fresh attribute for each row keep assignments from one row out of the
    // next.
    ComPtr<INetworkSource> streets = MakeSource(L"Streets", ulvoNSTEdgeFeature);
    ComPtr<INetworkSource> stops = MakeSource(L"Stops", ulvoNSTJunctionFeature);
    ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
    c.arrange(attribute.Get(), streets.Get(), stops.Get());
    const Verdict verdict = ValidateIn(attribute.Get(), nullptr, VARIANT_FALSE);
    EXPECT_EQ(verdict.result, S_OK) << c.what;
    EXPECT_EQ(verdict.code, c.code) << c.what;
    EXPECT_EQ(verdict.text, c.text) << c.what;
  }
}

TEST(EvaluatedNetworkAttribute, ValidationAddsTheEvaluatorsDetailWithDefinitionDouble) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  GiveDefaults(attribute.Get());
  ComPtr<INetworkSource> streets = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  ComPtr<FakeEvaluator> evaluator = MakeFakeEvaluator();
  // Written as a LONG this code is negative, which is what makes it a finding. The 5 set further
  // down is positive and counts as none.
  evaluator->verdictCode = static_cast<LONG>(0x80042256);
  evaluator->verdictDetail = L"Syntax error (1002), line 1";
  ASSERT_EQ(attribute->put_Evaluator(streets.Get(), 1, evaluator.Get()), S_OK);
  const Verdict verdict = ValidateIn(attribute.Get(), nullptr, VARIANT_FALSE);
  EXPECT_EQ(verdict.code, static_cast<LONG>(0x80042256));
  // The evaluator's own detail is added last, after its name. Direction 1 shows as FT_ before the
  // source name.
  EXPECT_EQ(verdict.text, L"Attribute: Minutes, Source: FT_Streets, Evaluator: Fake, Syntax error (1002), line 1");

  // Without a text pointer only the code is reported; a positive code is no finding.
  LONG code = 0;
  ComPtr<IDEKalvex> definition = MakeDefinitionDouble(VARIANT_FALSE);
  ASSERT_EQ(attribute.As<ISchemaItemValidation>()->Validate(nullptr, definition.Get(), nullptr, &code), S_OK);
  EXPECT_EQ(code, static_cast<LONG>(0x80042256));
  evaluator->verdictCode = 5;
  EXPECT_EQ(ValidateIn(attribute.Get(), nullptr, VARIANT_FALSE).code, 0);
}

// A workspace of a given database release, or one that does not say its release.
class ReleaseWorkspace final : public testing::WorkspaceDouble<IDatabaseRelease> {
 public:
  ReleaseWorkspace(IUnknown* outer, LONG major, LONG minor, LONG bugfix, bool says)
      : WorkspaceDouble(outer), release_{major, minor, bugfix}, says_(says) {}
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // With says_ false the object denies the release interface, and like any failed QueryInterface
    // it sets the out pointer to null. Other interfaces still go to the base class, so it remains
    // a usable workspace.
    if (!says_ && riid == iid_of<IDatabaseRelease>()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return WorkspaceDouble::NonDelegatingQueryInterface(riid, ppv);
  }
  // The comma expression stores the number first and then returns S_OK.
  HRESULT get_MajorVersion(LONG* out) override { return *out = release_[0], S_OK; }
  HRESULT get_MinorVersion(LONG* out) override { return *out = release_[1], S_OK; }
  HRESULT get_BugfixVersion(LONG* out) override { return *out = release_[2], S_OK; }

 private:
  LONG release_[3];
  bool says_;
};

// A feature-dataset extension whose feature dataset lives in a workspace of that release.
ComPtr<IUnknown> FeatureDatasetOfRelease(LONG major, LONG minor, LONG bugfix, bool says = true) {
  // The release is asked of the workspace, so the double goes in there and the container is built
  // around it.
  ComPtr<IWorkspace> workspace;
  CreateObject<ReleaseWorkspace>(&workspace, major, minor, bugfix, says);
  return testing::FeatureDatasetContainerIn(workspace.Get());
}

// The attribute has no defaults at all. Passing the release check therefore shows as the next
// finding, the missing junction default, and not as code 0.
TEST(EvaluatedNetworkAttribute, UseByDefaultNeedsReleaseTwoTwoOnlyInAFeatureDatasetWithContainerDoubles) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  attribute.As<INetworkAttribute>()->put_UseByDefault(VARIANT_TRUE);
  // Major and minor are compared as a pair. 1.9 is too old although 9 exceeds 2, 3.0 is new enough
  // although 0 is below 2, and a high bugfix number does not lift 2.1.99 to 2.2.
  const struct {
    LONG major, minor, bugfix;
    bool says;
    HRESULT code;
  } cases[] = {
      {2, 1, 99, true, KX_E_USE_BY_DEFAULT_RELEASE},
      {1, 9, 0, true, KX_E_USE_BY_DEFAULT_RELEASE},
      {2, 2, 0, true, KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT},
      {3, 0, 0, true, KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT},
      // A database that does not say its release is of the current one.
      {0, 0, 0, false, KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.major << "." << c.minor << "." << c.bugfix);
    ComPtr<IUnknown> container = FeatureDatasetOfRelease(c.major, c.minor, c.bugfix, c.says);
    // The release finding comes before any assignment is looked at, with the base text.
    const Verdict verdict = ValidateIn(attribute.Get(), container.Get(), VARIANT_FALSE);
    // A release that is too old is a finding about the attribute, so the call itself still
    // succeeds.
    EXPECT_EQ(verdict.result, S_OK);
    EXPECT_EQ(verdict.code, c.code);
    EXPECT_EQ(verdict.text, L"Attribute: Minutes");
  }

  ComPtr<IUnknown> old = FeatureDatasetOfRelease(2, 1, 0);
  // Kept directly in a workspace, or without a container, there is no release to test.
  EXPECT_EQ(ValidateIn(attribute.Get(), MakeContainer(true).Get(), VARIANT_FALSE).code,
            KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT);
  EXPECT_EQ(ValidateIn(attribute.Get(), nullptr, VARIANT_FALSE).code, KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT);
  // Without the flag the release does not matter.
  attribute.As<INetworkAttribute>()->put_UseByDefault(VARIANT_FALSE);
  EXPECT_EQ(ValidateIn(attribute.Get(), old.Get(), VARIANT_FALSE).code, KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT);
  // A feature dataset that cannot be reached: the check cannot be made.
  attribute.As<INetworkAttribute>()->put_UseByDefault(VARIANT_TRUE);
  // Here the call itself fails: when the release cannot be found out there is no verdict to give.
  EXPECT_EQ(ValidateIn(attribute.Get(), MakeContainer(false).Get(), VARIANT_FALSE).result, E_FAIL);
}

// Saves into a memory stream and returns its bytes. The document version has to be set on the
// stream before Save, because it decides which record version the attribute writes.
std::string Saved(IUnknown* object, LONG documentVersion) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStream(nullptr, &stream, 1), S_OK);
  KbStreamSetDocumentVersion(stream.Get(), documentVersion);
  EXPECT_EQ(QueryAs<IPersistStream>(object)->Save(stream.Get(), TRUE), S_OK);
  std::string bytes;
  MemoryStreamBytes(stream.Get(), &bytes);
  return bytes;
}

// Returns the result of Load without checking it, since some tests expect a refusal.
HRESULT LoadInto(IUnknown* object, const std::string& bytes) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &stream), S_OK);
  return QueryAs<IPersistStream>(object)->Load(stream.Get());
}

// An attribute with every plain field set and one parameter.
ComPtr<IEvaluatedNetworkAttribute> FilledAttribute() {
  // Each call builds a new attribute with the same values, so two results are equal but share no
  // objects. A field lost by the stream or XML form is meant to show up as a failed Equal.
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute(L"Oneway");
  attribute->put_Units(ulvoNAUMinutes);
  attribute->put_DataType(ulvoNADTBoolean);
  attribute->put_UsageType(ulvoNAUTRestriction);
  attribute.As<ISchemaItemState>()->put_ID(12);
  attribute.As<INetworkAttribute>()->put_UseByDefault(VARIANT_TRUE);
  ComPtr<IPropertySet> userData;
  CreateByClsid(CLSID_PropertySet, &userData);
  // Gives the user data some content, so the attribute is not saved with an empty property set.
  userData->SetProperty(L"Note", Variant(L"kept"));
  attribute.As<INetworkAttributeUserData>()->putref_UserData(userData.Get());
  ComPtr<INetworkAttributeParameter> parameter;
  CreateByClsid(CLSID_NetworkAttributeParameter, &parameter);
  parameter->put_Name(BString(L"Restricted"));
  parameter->put_Value(Variant(LONG{1}));
  ComPtr<IArray> parameters;
  CreateByClsid(CLSID_Array, &parameters);
  parameters->Add(parameter.Get());
  attribute.As<INetworkAttribute>()->putref_Parameters(parameters.Get());
  return attribute;
}

// The -1 distinguishes a count that was not written from an empty list.
LONG ParameterCount(IEvaluatedNetworkAttribute* attribute) {
  ComPtr<IArray> parameters;
  QueryAs<INetworkAttribute>(attribute)->get_Parameters(&parameters);
  LONG count = -1;
  parameters->get_Count(&count);
  return count;
}

TEST(EvaluatedNetworkAttribute, StreamOfTheCurrentDocumentIsVersionThreeAndReadsBackEqual) {
  ComPtr<IEvaluatedNetworkAttribute> original = FilledAttribute();
  const std::string bytes = Saved(original.Get(), KB_DOCUMENT_VERSION_CURRENT);
  ASSERT_GE(bytes.size(), 2u);
  // The record starts with its version as two bytes, low byte first: 3 and 0 make version 3.
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[1], 0);
  // The target starts under another name, so equality afterwards must come from what Load read.
  ComPtr<IEvaluatedNetworkAttribute> read = NewAttribute(L"other");
  ASSERT_EQ(LoadInto(read.Get(), bytes), S_OK);
  EXPECT_TRUE(Equal(read.Get(), original.Get()));
  LONG state = -1;
  read.As<ISchemaItemState>()->get_State(&state);
  // A loaded attribute counts as unchanged, not as newly added.
  EXPECT_EQ(state, kSchemaItemUnchanged);
  // The assignments are the definition's to store.
  GiveDefaults(original.Get());
  // Adding defaults changes no byte of the record. Whoever stores the attribute has to store the
  // assignments separately.
  EXPECT_EQ(Saved(original.Get(), KB_DOCUMENT_VERSION_CURRENT), bytes);
}

TEST(EvaluatedNetworkAttribute, StreamOfAVersionOneDocumentHasNoFlagNorParameters) {
  ComPtr<IEvaluatedNetworkAttribute> original = FilledAttribute();
  const std::string old = Saved(original.Get(), KB_DOCUMENT_VERSION_1);
  const std::string current = Saved(original.Get(), KB_DOCUMENT_VERSION_CURRENT);
  EXPECT_EQ(old[0], 1);
  EXPECT_LT(old.size(), current.size());
  // Apart from the two version bytes, the old record is the beginning of the current one: later
  // versions append fields and do not move earlier ones.
  EXPECT_EQ(old.substr(2), current.substr(2, old.size() - 2));

  ComPtr<IEvaluatedNetworkAttribute> read = NewAttribute();
  ASSERT_EQ(LoadInto(read.Get(), old), S_OK);
  // Starts as true, so the false expected below has to be written by the getter.
  VARIANT_BOOL useByDefault = VARIANT_TRUE;
  read.As<INetworkAttribute>()->get_UseByDefault(&useByDefault);
  EXPECT_EQ(useByDefault, VARIANT_FALSE);
  EXPECT_EQ(ParameterCount(read.Get()), 0);
  BString name;
  read->get_Name(&name);
  EXPECT_EQ(name.View(), L"Oneway");

  // A version-2 record carries the flag and leaves the parameters as they were.
  std::string version2 = current.substr(0, old.size() + 4);
  // A version-2 record is not written by this test but cut from the current one: the length of the
  // version-1 record plus four bytes for the flag. The version byte is then patched to match.
  version2[0] = 2;
  ComPtr<IEvaluatedNetworkAttribute> second = FilledAttribute();
  // The flag is switched off first, so finding it on after Load proves that it came from the
  // record. The single parameter is the one this attribute had before.
  second.As<INetworkAttribute>()->put_UseByDefault(VARIANT_FALSE);
  ASSERT_EQ(LoadInto(second.Get(), version2), S_OK);
  second.As<INetworkAttribute>()->get_UseByDefault(&useByDefault);
  EXPECT_EQ(useByDefault, VARIANT_TRUE);
  EXPECT_EQ(ParameterCount(second.Get()), 1);

  std::string version4 = current;
  version4[0] = 4;
  // A record newer than version 3 is refused outright, even though the rest of its bytes are a
  // valid version-3 record.
  EXPECT_EQ(LoadInto(read.Get(), version4), E_FAIL);
  EXPECT_EQ(original.As<IPersistStream>()->Save(nullptr, TRUE), E_POINTER);
  EXPECT_EQ(original.As<IPersistStream>()->Load(nullptr), E_POINTER);
}

TEST(EvaluatedNetworkAttribute, XmlFormIsThePlainAttributesUnderItsOwnType) {
  ComPtr<IEvaluatedNetworkAttribute> original = FilledAttribute();
  BString xml;
  ASSERT_EQ(XmlSerializeToText(original.Get(), L"EvaluatedNetworkAttribute", &xml), S_OK);
  const std::wstring text(xml.View());
  EXPECT_NE(text.find(L"EvaluatedNetworkAttribute"), std::wstring::npos) << text;
  // As with the stream, the assignments are not part of the XML form.
  EXPECT_EQ(text.find(L"NetworkAssignment"), std::wstring::npos) << text;
  ComPtr<IEvaluatedNetworkAttribute> read;
  // No target object is passed in: reading creates one from the type named in the XML and asks it
  // for this interface.
  ASSERT_EQ(XmlDeserializeFromText(xml, iid_of<IEvaluatedNetworkAttribute>(), read.VoidAddress()), S_OK);
  EXPECT_TRUE(Equal(read.Get(), original.Get()));
  // The two directions answer a null argument with different codes.
  EXPECT_EQ(original.As<IXMLSerialize>()->Serialize(nullptr), E_INVALIDARG);
  EXPECT_EQ(original.As<IXMLSerialize>()->Deserialize(nullptr), E_POINTER);
}

TEST(EvaluatedNetworkAttribute, CloneIsEqualAndOwnsNewEvaluators) {
  ComPtr<IEvaluatedNetworkAttribute> original = FilledAttribute();
  GiveDefaults(original.Get());
  original->put_DefaultEvaluator(ulvoNETTurn, Constant(3).Get());
  ComPtr<INetworkSource> streets = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  // Both directions get their own constant, so a copy that mixed them up would show in the
  // comparison below.
  original->put_Evaluator(streets.Get(), 1, Constant(4).Get());
  original->put_Evaluator(streets.Get(), 2, Constant(5).Get());

  ComPtr<IClone> cloned;
  ASSERT_EQ(original.As<IClone>()->Clone(&cloned), S_OK);
  ComPtr<IEvaluatedNetworkAttribute> copy = cloned.As<IEvaluatedNetworkAttribute>();
  ASSERT_TRUE(copy);
  EXPECT_TRUE(Equal(copy.Get(), original.Get()));
  CLSID clsid = GUID_NULL;
  cloned.As<IPersist>()->GetClassID(&clsid);
  // The copy must be of the evaluated class, not of the plain network attribute class that holds
  // the same basic fields.
  EXPECT_EQ(clsid, CLSID_EvaluatedNetworkAttribute);

  for (LONG elementType : {ulvoNETJunction, ulvoNETEdge, ulvoNETTurn}) {
    ComPtr<INetworkEvaluatorInfo> mine, theirs;
    original->get_DefaultEvaluator(elementType, &mine);
    copy->get_DefaultEvaluator(elementType, &theirs);
    ASSERT_TRUE(theirs);
    // Different objects with the same constant: the evaluator was cloned, not shared.
    EXPECT_FALSE(SameObject(mine.Get(), theirs.Get()));
    EXPECT_EQ(ConstantOf(theirs.Get()), ConstantOf(mine.Get()));
  }
  for (LONG direction : {1, 2}) {
    ComPtr<INetworkEvaluatorInfo> mine, theirs;
    original->get_Evaluator(streets.Get(), direction, &mine);
    // The copy's source assignments point at the same source objects.
    ASSERT_EQ(copy->get_Evaluator(streets.Get(), direction, &theirs), S_OK);
    ASSERT_TRUE(theirs);
    EXPECT_FALSE(SameObject(mine.Get(), theirs.Get()));
    EXPECT_EQ(ConstantOf(theirs.Get()), ConstantOf(mine.Get()));
  }
  ComPtr<INetworkEvaluatorInfo> copied;
  copy->get_DefaultEvaluator(ulvoNETEdge, &copied);
  // Changing the copy's edge constant to 99 must leave the original at the 2 that GiveDefaults
  // set.
  copied.As<INetworkConstantEvaluator>()->put_ConstantValue(Variant(LONG{99}));
  ComPtr<INetworkEvaluatorInfo> mine;
  original->get_DefaultEvaluator(ulvoNETEdge, &mine);
  EXPECT_EQ(ConstantOf(mine.Get()), 2);
  ComPtr<INetworkAssignment> assignment;
  copy->get_DefaultEdgeAssignment(&assignment);
  ComPtr<INetworkAttribute> owner;
  assignment->get_NetworkAttribute(&owner);
  // The copied assignments name the copy as their owner. Pointing back at the original would leave
  // them without an attribute once the original has gone.
  EXPECT_TRUE(SameObject(owner.Get(), copy.Get()));
}

TEST(EvaluatedNetworkAttribute, EqualityOfDefaultsAndParameters) {
  // Without any default assignment neither side is looked into.
  EXPECT_TRUE(Equal(NewAttribute().Get(), NewAttribute().Get()));
  ComPtr<IEvaluatedNetworkAttribute> withJunction = NewAttribute();
  withJunction->put_DefaultEvaluator(ulvoNETJunction, Constant(1).Get());
  // One default on either side is enough for the defaults to be compared, so the answer is the
  // same in both orders.
  EXPECT_FALSE(Equal(NewAttribute().Get(), withJunction.Get()));
  EXPECT_FALSE(Equal(withJunction.Get(), NewAttribute().Get()));

  ComPtr<IEvaluatedNetworkAttribute> plain = NewAttribute();
  GiveDefaults(plain.Get());
  ComPtr<IEvaluatedNetworkAttribute> withTurn = NewAttribute();
  GiveDefaults(withTurn.Get());
  withTurn->put_DefaultEvaluator(ulvoNETTurn, Constant(3).Get());
  // The comparison depends on the order here. The turn default is looked at when the left side has
  // one: `plain` has none and finds `withTurn` equal, while the reverse call finds the difference.
  EXPECT_TRUE(Equal(plain.Get(), withTurn.Get()));
  EXPECT_FALSE(Equal(withTurn.Get(), plain.Get()));

  ComPtr<INetworkSource> streets = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  plain->put_Evaluator(streets.Get(), 1, Constant(1).Get());
  // The added source assignment, one against none, now makes the sides differ in the order that
  // was equal before.
  EXPECT_FALSE(Equal(plain.Get(), withTurn.Get()));

  // An edited parameter is a difference.
  ComPtr<IEvaluatedNetworkAttribute> first = FilledAttribute();
  ComPtr<IEvaluatedNetworkAttribute> second = FilledAttribute();
  EXPECT_TRUE(Equal(first.Get(), second.Get()));
  ComPtr<IArray> parameters;
  // The list hands out the attribute's own parameter objects. Renaming one through it changes the
  // attribute, and the comparison looks inside the parameters.
  second.As<INetworkAttribute>()->get_Parameters(&parameters);
  ComPtr<IUnknown> parameter;
  parameters->get_Element(0, &parameter);
  QueryAs<INetworkAttributeParameter>(parameter.Get())->put_Name(BString(L"Allowed"));
  EXPECT_FALSE(Equal(first.Get(), second.Get()));

  ComPtr<INetworkAttribute> plainClass;
  CreateByClsid(CLSID_NetworkAttribute, &plainClass);
  plainClass->put_Name(BString(L"Minutes"));
  // The names match, but a plain network attribute is not equal to an evaluated one.
  EXPECT_FALSE(Equal(NewAttribute().Get(), plainClass.Get()));
  VARIANT_BOOL equal = VARIANT_TRUE;
  // A null object to compare with is merely unequal, whereas a null out pointer is an error.
  EXPECT_EQ(NewAttribute().As<IClone>()->IsEqual(nullptr, &equal), S_FALSE);
  EXPECT_EQ(NewAttribute().As<IClone>()->IsEqual(nullptr, nullptr), E_POINTER);
}

TEST(EvaluatedNetworkAttribute, DescribesItsAssignmentsAndThenThePlainFields) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  ComPtr<IGPDescribe> describe = attribute.As<IGPDescribe>();
  Variant value;
  // Property names are matched without regard to case, hence the varied spelling in this test.
  ASSERT_EQ(describe->Describe(BString(L"evaluators"), value.Ptr()), S_OK);
  ASSERT_EQ(value.Type(), VT_UNKNOWN);
  ComPtr<IArray> list;
  attribute->get_Evaluators(&list);
  // The described value is the attribute's own list, the same object that get_Evaluators returns,
  // and not a copy.
  EXPECT_TRUE(SameObject(value.Get().punkVal, list.Get()));
  value.Clear();
  // A known property without a value gives S_FALSE, so callers that test with SUCCEEDED must still
  // check for an empty variant.
  EXPECT_EQ(describe->Describe(BString(L"DefaultTurnAssignment"), value.Ptr()), S_FALSE);
  GiveDefaults(attribute.Get());
  ASSERT_EQ(describe->Describe(BString(L"DEFAULTEDGEASSIGNMENT"), value.Ptr()), S_OK);
  ComPtr<INetworkAssignment> edge;
  attribute->get_DefaultEdgeAssignment(&edge);
  EXPECT_TRUE(SameObject(value.Get().punkVal, edge.Get()));
  value.Clear();
  ASSERT_EQ(describe->Describe(BString(L"units"), value.Ptr()), S_OK);
  // Names that are not about assignments go on to the plain fields. No units were set, so this is
  // the default, given in its description form and not the XML one.
  EXPECT_EQ(BstrView(value.Get().bstrVal), L"Feet");
  EXPECT_EQ(describe->Describe(BString(L"Units"), nullptr), E_POINTER);
}

TEST(EvaluatedNetworkAttribute, RefreshReachesEveryEvaluatorAndStopsAtAFailure) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  ComPtr<FakeEvaluator> junction = MakeFakeEvaluator();
  ComPtr<FakeEvaluator> edge = MakeFakeEvaluator();
  ComPtr<FakeEvaluator> along = MakeFakeEvaluator();
  attribute->put_DefaultEvaluator(ulvoNETJunction, junction.Get());
  attribute->put_DefaultEvaluator(ulvoNETEdge, edge.Get());
  ComPtr<INetworkSource> streets = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  attribute->put_Evaluator(streets.Get(), 1, along.Get());
  ComPtr<INetworkAttribute> plain = attribute.As<INetworkAttribute>();
  ASSERT_EQ(plain->Refresh(), S_OK);
  EXPECT_EQ(junction->refreshes, 1);
  EXPECT_EQ(edge->refreshes, 1);
  EXPECT_EQ(along->refreshes, 1);
  // The edge default fails from now on. It is refreshed before the per-source evaluators, so the
  // one for Streets is not reached and its count stays at 1. The error is returned as it is.
  edge->refreshResult = static_cast<HRESULT>(0x80042287);
  EXPECT_EQ(plain->Refresh(), static_cast<HRESULT>(0x80042287));
  EXPECT_EQ(along->refreshes, 1);
}

TEST(EvaluatedNetworkAttribute, ClearIDIfAddedReachesTheAssignments) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewAttribute();
  GiveDefaults(attribute.Get());
  ComPtr<INetworkAssignment> edge, junction;
  attribute->get_DefaultEdgeAssignment(&edge);
  attribute->get_DefaultJunctionAssignment(&junction);
  edge.As<ISchemaItemState>()->put_ID(3);
  junction.As<ISchemaItemState>()->put_ID(4);
  // The junction assignment is marked as unchanged, so it is no longer an added item and must keep
  // its id of 4. The attribute and the edge assignment stay as created, and their ids of 9 and 3
  // are reset to -1.
  junction.As<ISchemaItemState>()->put_State(kSchemaItemUnchanged);
  attribute.As<ISchemaItemState>()->put_ID(9);
  ASSERT_EQ(attribute.As<ISchemaItemState>()->ClearIDIfAdded(), S_OK);
  LONG id = 0;
  attribute.As<ISchemaItemState>()->get_ID(&id);
  EXPECT_EQ(id, -1);
  edge.As<ISchemaItemState>()->get_ID(&id);
  EXPECT_EQ(id, -1);
  junction.As<ISchemaItemState>()->get_ID(&id);
  EXPECT_EQ(id, 4);
}

}  // namespace
}  // namespace kalvex
