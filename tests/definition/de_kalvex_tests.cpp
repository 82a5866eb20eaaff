// The definition as a data element: what a new one holds, which setters mark it changed, the
// entry table's bounds, lists handed out as copies, property sets kept as copies, lookups by name
// and the child states.
#include <gtest/gtest.h>

#include "definition/de_kalvex.h"
#include "tests/definition/de_kalvex_test_support.h"

namespace kalvex {
namespace {

using namespace testing;

LONG StateOf(IDEKalvex* definition) {
  // Starts at -7 so that a getter which answers S_OK without writing anything does not pass for a
  // real state.
  LONG state = -7;
  EXPECT_EQ(S_OK, QueryAs<ISchemaItemState>(definition)->get_State(&state));
  return state;
}

TEST(DEKalvex, NewDefinition) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  // Start values unlike the expected ones, so a getter that leaves its argument alone is caught.
  VARIANT_BOOL turns = 0, buildable = 0;
  LONG type = -1, id = 0, entries = -1;
  definition->get_SupportsTurns(&turns);
  definition->get_Buildable(&buildable);
  definition->get_NetworkType(&type);
  QueryAs<ISchemaItemState>(definition.Get())->get_ID(&id);
  definition->get_EntryCount(&entries);
  EXPECT_EQ(turns, VARIANT_TRUE);
  EXPECT_EQ(buildable, VARIANT_TRUE);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(entries, 0);
  // Has to be read before the name is set below, since that alone turns the state to changed.
  EXPECT_EQ(StateOf(definition.Get()), kSchemaItemUnchanged);
  // The base element reporting itself dirty shows as changed.
  QueryAs<IDataElement>(definition.Get())->put_Name(BString(L"Streets_ND"));
  EXPECT_EQ(StateOf(definition.Get()), kSchemaItemChanged);

  BString type_;
  QueryAs<IDataElement>(definition.Get())->get_Type(&type_);
  EXPECT_EQ(type_.View(), L"DEKalvex");
  LONG datasetType = 0;
  QueryAs<IDEDataset>(definition.Get())->get_DatasetType(&datasetType);
  EXPECT_EQ(datasetType, kKalvexDatasetType);
  CLSID clsid = GUID_NULL;
  QueryAs<IPersist>(definition.Get())->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_DEKalvex);
  ComPtr<IUnknown> second;
  // The second interface must be reachable from the same object, not just from one created for it.
  EXPECT_EQ(S_OK, definition->QueryInterface(IID_IDEKalvex2, second.VoidAddress()));
  // The state is worked out from the definition and its base element, so it can be read but not
  // set.
  EXPECT_EQ(E_NOTIMPL, QueryAs<ISchemaItemState>(definition.Get())->put_State(2));
}

TEST(DEKalvex, WhichSettersMarkTheDefinitionChanged) {
  // The mark follows the call, not a comparison of values: a new definition already has an empty
  // source list, and putting another empty one still marks it. The last case checks the opposite
  // side, that a refused call leaves no mark.
  const struct {
    const char* what;
    void (*set)(IDEKalvex*);
    bool marks;
  } cases[] = {
      {"SupportsTurns", [](IDEKalvex* d) { d->put_SupportsTurns(VARIANT_FALSE); }, true},
      {"Buildable", [](IDEKalvex* d) { d->put_Buildable(VARIANT_FALSE); }, true},
      {"LogicalNetworkName", [](IDEKalvex* d) { d->put_LogicalNetworkName(BString(L"N")); }, true},
      {"NetworkDirections", [](IDEKalvex* d) { d->putref_NetworkDirections(nullptr); }, true},
      {"Sources", [](IDEKalvex* d) { d->putref_Sources(ArrayOf({}).Get()); }, true},
      {"Attributes", [](IDEKalvex* d) { d->putref_Attributes(ArrayOf({}).Get()); }, true},
      {"UserData", [](IDEKalvex* d) { d->put_UserData(nullptr); }, true},
      {"Properties", [](IDEKalvex* d) { d->put_Properties(nullptr); }, true},
      {"NetworkType", [](IDEKalvex* d) { d->put_NetworkType(3); }, false},
      {"ConfigurationKeyword", [](IDEKalvex* d) { d->put_ConfigurationKeyword(BString(L"K")); }, false},
      {"BuildTime", [](IDEKalvex* d) { d->put_BuildTime(9); }, false},
      {"HierarchyAttribute", [](IDEKalvex* d) { d->putref_HierarchyAttribute(nullptr); }, false},
      {"entries",
       [](IDEKalvex* d) {
         // The count comes first because a new definition has no entries: put_Entry(1, 4) would be
         // refused as out of range, and the case would say nothing about entries.
         d->put_EntryCount(2);
         d->put_Entry(1, 4);
       },
       false},
      {"null sources", [](IDEKalvex* d) { EXPECT_EQ(E_INVALIDARG, d->putref_Sources(nullptr)); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh definition for each case, since a mark left by one setter would hide the result of
    // the next.
    ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
    c.set(definition.Get());
    EXPECT_EQ(StateOf(definition.Get()), c.marks ? kSchemaItemChanged : kSchemaItemUnchanged);
  }
}

TEST(DEKalvex, EntryTableBounds) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  // 1000 is the largest count accepted; one more and one below zero are both refused.
  EXPECT_EQ(S_OK, definition->put_EntryCount(1000));
  EXPECT_EQ(E_INVALIDARG, definition->put_EntryCount(1001));
  EXPECT_EQ(E_INVALIDARG, definition->put_EntryCount(-1));
  ASSERT_EQ(S_OK, definition->put_EntryCount(3));
  LONG value = 0;
  // Valid indexes run from 1 to the count, both included: with a count of 3, entry 3 works while 0
  // and 4 are refused.
  EXPECT_EQ(S_OK, definition->put_Entry(3, 30));
  EXPECT_EQ(S_OK, definition->get_Entry(3, &value));
  EXPECT_EQ(value, 30);
  EXPECT_EQ(E_INVALIDARG, definition->get_Entry(0, &value));
  EXPECT_EQ(E_INVALIDARG, definition->get_Entry(4, &value));
  EXPECT_EQ(E_INVALIDARG, definition->put_Entry(4, 1));
  // Lowering the count keeps the higher entries' values.
  definition->put_EntryCount(1);
  // Going from 3 to 1 and back brings the 30 into view again. A load behaves differently and
  // clears the entries past the stored count.
  definition->put_EntryCount(3);
  definition->get_Entry(3, &value);
  EXPECT_EQ(value, 30);
}

TEST(DEKalvex, ListsAndPropertySetsAreHandedOutAsCopies) {
  SmallDefinition small = MakeSmallDefinition();
  ComPtr<IArray> first = small.Sources(), second = small.Sources();
  EXPECT_NE(first.Get(), second.Get());
  // The copy is shallow: the arrays differ, but their items are the same objects, so a change made
  // to a source through either list reaches the definition's source.
  EXPECT_EQ(ItemsOf(first.Get())[0].Get(), ItemsOf(second.Get())[0].Get());
  first->Add(NewSource(CLSID_TurnFeatureSource, L"More").Get());
  // The source added to the handed-out list does not arrive in the definition, which still has
  // four. Changing the list itself takes putref_Sources.
  EXPECT_EQ(ItemsOf(small.Sources().Get()).size(), 4u);

  ComPtr<IPropertySet> data = Make<IPropertySet>(CLSID_PropertySet);
  data->SetProperty(L"Key", Variant(LONG{1}));
  small.definition->put_UserData(data.Get());
  // Changes the caller's set after it was handed over. The 1 read below shows that the definition
  // copied it on the way in.
  data->SetProperty(L"Key", Variant(LONG{2}));
  ComPtr<IPropertySet> held;
  small.definition->get_UserData(&held);
  Variant value;
  held->GetProperty(L"Key", value.Ptr());
  EXPECT_EQ(value.Get().lVal, 1);
  // The same check on the way out: writing 3 to the set received must not show when the definition
  // is asked again.
  held->SetProperty(L"Key", Variant(LONG{3}));
  ComPtr<IPropertySet> again;
  small.definition->get_UserData(&again);
  again->GetProperty(L"Key", value.Ptr());
  EXPECT_EQ(value.Get().lVal, 1);
  small.definition->put_UserData(nullptr);
  // The variable still holds the set from the call before, so the null below shows that the getter
  // really overwrites it.
  small.definition->get_UserData(&again);
  EXPECT_FALSE(again);
}

TEST(DEKalvex, FindsSourcesByNameIgnoringCase) {
  SmallDefinition small = MakeSmallDefinition();
  ComPtr<INetworkSource> found;
  ASSERT_EQ(S_OK, small.definition->FindSourceByName(BString(L"STREETS"), &found));
  // The lookup gives the source that was put in, not a copy, so changes made through it reach the
  // definition.
  EXPECT_TRUE(SameObject(found.Get(), small.streets.Get()));
  // The variable still holds the streets from the first search; a failed search must reset it to
  // null, so that a caller who ignores the code does not go on with the old source.
  EXPECT_EQ(KX_E_SOURCE_NOT_FOUND_BY_NAME, small.definition->FindSourceByName(BString(L"Avenues"), &found));
  EXPECT_FALSE(found);
  EXPECT_EQ(E_POINTER, small.definition->FindSourceByName(BString(L"Streets"), nullptr));
}

TEST(DEKalvex, AssignmentsOfEvaluatedAttributesInOrder) {
  SmallDefinition small = MakeSmallDefinition();
  ComPtr<IArray> assignments;
  ASSERT_EQ(S_OK, small.definition->get_NetworkAssignments(&assignments));
  std::vector<LONG> kinds;
  for (const auto& item : ItemsOf(assignments.Get())) {
    ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(item.Get());
    VARIANT_BOOL isDefault = 0;
    LONG type = 0, direction = 0;
    assignment->get_IsDefault(&isDefault);
    assignment->get_NetworkElementType(&type);
    assignment->get_NetworkEdgeDirection(&direction);
    // Puts both sorts of assignment into one list of numbers: a default appears as its negated
    // element type, a per-source one as its edge direction. The list expected below thus reads as
    // defaults first, then the evaluators along and against the streets.
    kinds.push_back(isDefault ? -type : direction);
  }
  EXPECT_EQ(kinds, (std::vector<LONG>{-ulvoNETJunction, -ulvoNETEdge, ulvoNEDAlongDigitized, ulvoNEDAgainstDigitized}));

  // A plain attribute carries no evaluators, so it adds nothing; the answer is S_OK with an empty
  // list, not an error.
  small.definition->putref_Attributes(ArrayOf({Make<IUnknown>(CLSID_NetworkAttribute).Get()}).Get());
  ASSERT_EQ(S_OK, small.definition->get_NetworkAssignments(&assignments));
  EXPECT_TRUE(ItemsOf(assignments.Get()).empty());
}

TEST(DEKalvex, ChildStatesReachEverySourceAndAttribute) {
  SmallDefinition small = MakeSmallDefinition();
  ASSERT_EQ(S_OK, small.definition->SetChildrenState(kSchemaItemUnchanged));
  const ComPtr<IUnknown> minutes = QueryAs<IUnknown>(small.minutes.Get());
  // Takes the first and the last source and the attribute, so a walk that stopped early or skipped
  // the attribute list would be noticed.
  for (IUnknown* part : std::initializer_list<IUnknown*>{small.streets.Get(), small.turns.Get(), minutes.Get()}) {
    LONG state = -1;
    QueryAs<ISchemaItemState>(part)->get_State(&state);
    EXPECT_EQ(state, kSchemaItemUnchanged);
  }
  // The definition was marked by the setters that built it and stays so: setting the children's
  // state does not touch its own.
  EXPECT_EQ(StateOf(small.definition.Get()), kSchemaItemChanged);
  EXPECT_EQ(S_OK, small.definition->ClearChildIDsIfAdded());
  // A null argument is accepted here, unlike in putref_Sources, which refuses it.
  EXPECT_EQ(S_OK, small.definition->AcceptAndIgnore(nullptr));
}

}  // namespace
}  // namespace kalvex
