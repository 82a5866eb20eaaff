// The definition's deep copy and comparison: a clone is equal and not identical, owns its parts,
// and its assignments and hierarchy attribute point at its own objects.
#include <gtest/gtest.h>

#include "definition/de_kalvex.h"
#include "tests/definition/de_kalvex_test_support.h"

namespace kalvex {
namespace {

using namespace testing;

// Exercises the definition's IClone behaviour by cloning a small fixture, changing one side and
// comparing the two. The tests use the helper here to get a typed copy, then check it by object
// identity as well as by equality, because a copy that still shares objects with its original
// would compare equal too. Assign is called directly to cover self-assignment and refused input,
// where the target has to keep its former state. The last test runs a table of single changes
// through IsEqual. Each test builds its own definitions, so no state passes between them.
ComPtr<IDEKalvex> CloneDefinition(IDEKalvex* definition) { return CloneOf<IDEKalvex>(definition); }

TEST(DEKalvexClone, CloneIsEqualNotIdenticalAndOwnsItsParts) {
  SmallDefinition small = MakeSmallDefinition();
  // Directions and entries are set before cloning so that the equality check below covers them as
  // well. Entry indexes start at 1: a count of 2 goes with entries 1 and 2.
  small.definition->putref_NetworkDirections(Make<INetworkDirections>(CLSID_NetworkDirections).Get());
  small.definition->put_EntryCount(2);
  small.definition->put_Entry(1, 4);
  small.definition->put_Entry(2, 9);
  ComPtr<IDEKalvex> copy = CloneDefinition(small.definition.Get());

  // Starts as a failure code, so the S_OK expected below can only come from the comparison itself.
  HRESULT hr = E_FAIL;
  EXPECT_EQ(EqualAnswer(copy.Get(), small.definition.Get(), &hr), VARIANT_TRUE);
  EXPECT_EQ(hr, S_OK);
  VARIANT_BOOL identical = VARIANT_TRUE;
  // A negative answer is S_FALSE, which is still a success code. Callers that test only SUCCEEDED
  // must read the VARIANT_BOOL to tell the two answers apart.
  EXPECT_EQ(S_FALSE,
            QueryAs<IClone>(small.definition.Get())->IsIdentical(QueryAs<IClone>(copy.Get()).Get(), &identical));
  EXPECT_EQ(identical, VARIANT_FALSE);
  IClone* self = QueryAs<IClone>(small.definition.Get()).Get();
  EXPECT_EQ(S_OK, self->IsIdentical(self, &identical));
  EXPECT_EQ(identical, VARIANT_TRUE);

  // Every per-source assignment of the copy names a source object of the copy.
  ComPtr<IArray> copiedSources = SmallDefinition{copy}.Sources();
  // Index 0 is the copy's Streets. The assignments below are compared with this object, so the
  // check depends on the copy keeping the source order.
  const auto mine = ItemsOf(copiedSources.Get());
  ComPtr<IArray> assignments;
  ASSERT_EQ(S_OK, copy->get_NetworkAssignments(&assignments));
  int perSource = 0;
  for (const auto& item : ItemsOf(assignments.Get())) {
    ComPtr<INetworkSource> source;
    QueryAs<INetworkAssignment>(item.Get())->get_NetworkSource(&source);
    // Assignments without a source have nothing to rebind, so they are left out of the count.
    if (!source) continue;
    ++perSource;
    // Identity is tested here, not equality: the original's Streets is equal to the copied one, so
    // an equality test would pass even if the assignment still pointed into the original.
    EXPECT_TRUE(SameObject(source.Get(), mine[0].Get()));
    EXPECT_FALSE(SameObject(source.Get(), small.streets.Get()));
  }
  // Without this count the loop would also pass if the copy had lost its per-source assignments,
  // since its expectations would not run.
  EXPECT_EQ(perSource, 2);
  // Changing the original's source changes nothing in the copy.
  small.streets->put_Name(BString(L"Renamed"));
  // The rename reaches only the original, so the copy still reads Streets and the two definitions,
  // equal at the start of the test, now differ.
  EXPECT_EQ(NameOf(mine[0].Get()), L"Streets");
  EXPECT_EQ(EqualAnswer(copy.Get(), small.definition.Get()), VARIANT_FALSE);
}

TEST(DEKalvexClone, EqualSourcesKeepTheirOwnAssignmentsInACopy) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  ComPtr<INetworkSource> first = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  ComPtr<INetworkSource> second = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  ComPtr<IEvaluatedNetworkAttribute> minutes = NewEvaluatedAttribute(L"Minutes", 1, 2);
  // Only the second of two equal sources gets an evaluator. Rebinding by equality alone would stop
  // at the first match and move the value 10 from index 1 to index 0.
  ASSERT_EQ(S_OK, minutes->put_Evaluator(second.Get(), ulvoNEDAlongDigitized, ConstantEvaluator(10).Get()));
  definition->putref_Sources(ArrayOf({first.Get(), second.Get()}).Get());
  definition->putref_Attributes(ArrayOf({minutes.Get()}).Get());
  ComPtr<IDEKalvex> copy = CloneDefinition(definition.Get());
  const auto sources = ItemsOf(SmallDefinition{copy}.Sources().Get());
  auto attribute = QueryAs<IEvaluatedNetworkAttribute>(ItemsOf(SmallDefinition{copy}.Attributes().Get())[0].Get());
  ComPtr<INetworkEvaluatorInfo> onFirst, onSecond;
  attribute->get_Evaluator(QueryAs<INetworkSource>(sources[0].Get()).Get(), ulvoNEDAlongDigitized, &onFirst);
  attribute->get_Evaluator(QueryAs<INetworkSource>(sources[1].Get()).Get(), ulvoNEDAlongDigitized, &onSecond);
  // Expected result in the copy: index 0 has no evaluator and index 1 yields 10, just as in the
  // original.
  EXPECT_FALSE(onFirst);
  EXPECT_EQ(ConstantOf(onSecond.Get()), 10);
}

TEST(DEKalvexClone, HierarchyAttributeOfACopyIsItsOwn) {
  SmallDefinition small = MakeSmallDefinition();
  small.definition->putref_HierarchyAttribute(QueryAs<INetworkAttribute>(small.minutes.Get()).Get());
  ComPtr<IDEKalvex> copy = CloneDefinition(small.definition.Get());
  ComPtr<INetworkAttribute> hierarchy;
  copy->get_HierarchyAttribute(&hierarchy);
  // The two checks catch different mistakes. A hierarchy attribute cloned separately from the list
  // would fail the first, and a pointer carried over from the original would fail the second.
  EXPECT_TRUE(SameObject(hierarchy.Get(), ItemsOf(SmallDefinition{copy}.Attributes().Get())[0].Get()));
  EXPECT_FALSE(SameObject(hierarchy.Get(), small.minutes.Get()));
}

TEST(DEKalvexClone, AssigningToItselfLosesNothing) {
  SmallDefinition small = MakeSmallDefinition();
  IClone* self = QueryAs<IClone>(small.definition.Get()).Get();
  // Source and target are one object here, so an Assign that cleared the target before reading the
  // source would empty both. The four sources and the Minutes attribute must still be there
  // afterwards.
  ASSERT_EQ(S_OK, self->Assign(self));
  EXPECT_EQ(NamesOf(small.Sources().Get()).size(), 4u);
  EXPECT_EQ(NamesOf(small.Attributes().Get()), std::vector<std::wstring>{L"Minutes"});
}

TEST(DEKalvexClone, RefusedAssignChangesNothing) {
  SmallDefinition target = MakeSmallDefinition();
  IClone* clone = QueryAs<IClone>(target.definition.Get()).Get();
  EXPECT_EQ(E_INVALIDARG, clone->Assign(nullptr));
  // An object of another class is refused with the same code as null.
  EXPECT_EQ(E_INVALIDARG, clone->Assign(QueryAs<IClone>(Make<IUnknown>(CLSID_NetworkDirections).Get()).Get()));

  // An assignment naming a source outside its definition, and equal to none of its sources,
  // cannot be rebound.
  SmallDefinition source = MakeSmallDefinition();
  ComPtr<INetworkSource> stranger = NewSource(CLSID_EdgeFeatureSource, L"Avenues");
  source.minutes->put_Evaluator(stranger.Get(), ulvoNEDAlongDigitized, ConstantEvaluator(3).Get());
  // Gives the source a name that differs from the target's Net, so that a partly applied Assign
  // would show up as Other in the check below.
  source.definition->put_LogicalNetworkName(BString(L"Other"));
  // The argument is of the right class but its content cannot be copied, hence E_FAIL and not the
  // E_INVALIDARG of the two cases above.
  EXPECT_EQ(E_FAIL, clone->Assign(QueryAs<IClone>(source.definition.Get()).Get()));
  BString name;
  target.definition->get_LogicalNetworkName(&name);
  EXPECT_EQ(name.View(), L"Net");
  EXPECT_EQ(NamesOf(target.Sources().Get()).size(), 4u);
}

// Each difference on its own makes two otherwise equal definitions unequal.
TEST(DEKalvexClone, ComparisonCases) {
  // Each row makes one change and states the expected answer. The two letter-case rows expect
  // equality and the remaining rows expect a difference. The lambdas capture nothing, which is
  // what lets them convert to plain function pointers.
  const struct {
    const char* what;
    void (*change)(SmallDefinition&);
    VARIANT_BOOL equal;
  } cases[] = {
      {"name in other letter case", [](SmallDefinition& s) { s.definition->put_LogicalNetworkName(BString(L"NET")); },
       VARIANT_TRUE},
      {"keyword in other letter case",
       [](SmallDefinition& s) { s.definition->put_ConfigurationKeyword(BString(L"KEYWORD")); }, VARIANT_TRUE},
      {"sources in another order",
       [](SmallDefinition& s) {
         // The same four source objects with Stops ahead of Streets: the order of the list counts
         // in the comparison, not just its members.
         s.definition->putref_Sources(
             ArrayOf({s.stops.Get(), s.streets.Get(), s.systemJunctions.Get(), s.turns.Get()}).Get());
       },
       VARIANT_FALSE},
      {"properties on one side",
       [](SmallDefinition& s) { s.definition->put_Properties(Make<IPropertySet>(CLSID_PropertySet).Get()); },
       VARIANT_FALSE},
      {"user data on one side",
       [](SmallDefinition& s) { s.definition->put_UserData(Make<IPropertySet>(CLSID_PropertySet).Get()); },
       VARIANT_FALSE},
      {"directions on one side",
       [](SmallDefinition& s) {
         s.definition->putref_NetworkDirections(Make<INetworkDirections>(CLSID_NetworkDirections).Get());
       },
       VARIANT_FALSE},
      {"build time", [](SmallDefinition& s) { s.definition->put_BuildTime(5); }, VARIANT_FALSE},
      {"entry count", [](SmallDefinition& s) { s.definition->put_EntryCount(1); }, VARIANT_FALSE},
      {"element name", [](SmallDefinition& s) { QueryAs<IDataElement>(s.definition.Get())->put_Name(BString(L"x")); },
       VARIANT_FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh pair for each row keeps changes from adding up. The clone is taken before the
    // change, so the two sides differ by that change alone.
    SmallDefinition a = MakeSmallDefinition();
    ComPtr<IDEKalvex> b = CloneDefinition(a.definition.Get());
    c.change(a);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(EqualAnswer(a.definition.Get(), b.Get(), &hr), c.equal);
    // The return code has to agree with the boolean: S_OK for equal, S_FALSE for unequal.
    EXPECT_EQ(hr, c.equal ? S_OK : S_FALSE);
  }
  SmallDefinition a = MakeSmallDefinition();
  VARIANT_BOOL equal = VARIANT_TRUE;
  // Comparing with null is a valid question answered with no, unlike Assign, which rejects null as
  // an invalid argument. The flag starts as true to show that the call writes it.
  EXPECT_EQ(S_FALSE, QueryAs<IClone>(a.definition.Get())->IsEqual(nullptr, &equal));
  EXPECT_EQ(equal, VARIANT_FALSE);
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(a.definition.Get(), Make<IUnknown>(CLSID_NetworkDirections).Get()));
}

}  // namespace
}  // namespace kalvex
