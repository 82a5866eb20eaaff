// Schema edits of an open Kalvex: attributes and sources added and removed with their columns, and
// updates that fail part-way, which leave the previous definition, columns and error record.
#include <gtest/gtest.h>

#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {
namespace {

// Runs every test once on a database and once on shapefiles. Each begins with three attributes and
// three sources, numbered 1 to 3, the third source being the system junctions.
class KalvexEdits : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    ServeRecordingEvaluator();
    world_.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
    made_ = MakeNetworkDefinition(world_.reference());
    kalvex_ = world_.Initialized(made_.definition.Get());
    ASSERT_TRUE(kalvex_);
  }
  LONG AttributeCount() {
    // A count of -1 remains if the call fails, which no expected count can match.
    LONG count = -1;
    kalvex_->get_AttributeCount(&count);
    return count;
  }
  LONG SourceCount() {
    LONG count = -1;
    kalvex_->get_SourceCount(&count);
    return count;
  }

  KalvexWorld world_{GetParam()};
  NetworkDefinition made_;
  HeldKalvex kalvex_;
};

INSTANTIATE_TEST_SUITE_P(Stores, KalvexEdits, ::testing::Values(Store::Database, Store::Shapefiles),
                         [](const auto& info) { return StoreName(info.param); });

TEST_P(KalvexEdits, AttributesComeAndGoWithTheirColumns) {
  auto build = kalvex_.As<IKalvexBuild>();
  ASSERT_EQ(build->AddAttribute(ConstantAttribute(L"Toll", 0, 3).As<INetworkAttribute>().Get()), S_OK);
  // The new attribute has id 4, and this id forms the end of its two column names.
  EXPECT_EQ(AttributeCount(), 4);
  EXPECT_TRUE(HasColumn(kalvex_.Get(), L"JcnTurnEdgeAlongAttr_4"));
  EXPECT_TRUE(HasColumn(kalvex_.Get(), L"EdgeAgainstAttr_4"));
  // One schema edit has been made up to here, and the container was told of it once.
  EXPECT_EQ(world_.ContainerUpdates(), 1);

  ComPtr<INetworkAttribute> minutes;
  // The lookup ignores letter case. What it finds has id 1, so the columns that must disappear end
  // in 1.
  ASSERT_EQ(kalvex_->get_AttributeByName(BString(L"MINUTES"), &minutes), S_OK);
  ASSERT_EQ(build->DeleteAttribute(minutes.Get()), S_OK);
  EXPECT_EQ(AttributeCount(), 3);
  EXPECT_FALSE(HasColumn(kalvex_.Get(), L"JcnTurnEdgeAlongAttr_1"));
  EXPECT_FALSE(HasColumn(kalvex_.Get(), L"EdgeAgainstAttr_1"));
  ComPtr<INetworkAttribute> gone;
  EXPECT_EQ(kalvex_->get_AttributeByID(1, &gone), KX_E_ATTRIBUTE_ID_NOT_FOUND);

  // Ids are never given twice: the next attribute gets 5.
  ASSERT_EQ(build->AddAttribute(ConstantAttribute(L"Width", 0, 4).As<INetworkAttribute>().Get()), S_OK);
  ComPtr<INetworkAttribute> width;
  ASSERT_EQ(kalvex_->get_AttributeByName(BString(L"Width"), &width), S_OK);
  LONG id = -1;
  width->get_ID(&id);
  // Attributes 2, 3 and 4 were left after the deletion. An id taken from the count would be 3 + 1
  // = 4, which the attribute Toll already has.
  EXPECT_EQ(id, 5);

  // And the whole survives a reopening (faces are given back before the container lets go).
  build = nullptr;
  width = nullptr;
  minutes = nullptr;
  kalvex_.Reset();
  kalvex_ = world_.Opened();
  EXPECT_EQ(AttributeCount(), 4);
  EXPECT_TRUE(HasColumn(kalvex_.Get(), L"EdgeAgainstAttr_5"));
}

TEST_P(KalvexEdits, SourcesComeAndGo) {
  world_.CreateClass(L"Ramps", kGisGeometryPolyline, {});
  auto build = kalvex_.As<IKalvexBuild>();
  ComPtr<INetworkSource> ramps = NewSource(CLSID_EdgeFeatureSource, L"Ramps");
  ramps.As<IEdgeFeatureSource>()->put_ClassConnectivityGroup(1);
  ASSERT_EQ(build->AddSource(ramps.Get()), S_OK);
  EXPECT_EQ(SourceCount(), 4);
  ComPtr<INetworkSource> added;
  // The source is fetched from the Kalvex by name, in another letter case, and this fetched object
  // is the one handed to DeleteSource at the end.
  ASSERT_EQ(kalvex_->get_SourceByName(BString(L"ramps"), &added), S_OK);
  LONG id = -1;
  added->get_ID(&id);
  EXPECT_EQ(id, 4);

  // Streets is already a source. This refusal and the next one must both leave the count at 4.
  EXPECT_EQ(build->AddSource(NewSource(CLSID_EdgeFeatureSource, L"Streets").Get()), KX_E_SOURCE_NAME_USED);
  ComPtr<INetworkSource> junctions;
  ASSERT_EQ(kalvex_->get_SystemJunctionSource(&junctions), S_OK);
  EXPECT_EQ(build->DeleteSource(junctions.Get()), KX_E_SYSTEM_JUNCTION_SOURCE_DELETE);
  EXPECT_EQ(SourceCount(), 4);

  ASSERT_EQ(build->DeleteSource(added.Get()), S_OK);
  EXPECT_EQ(SourceCount(), 3);
  ComPtr<INetworkSource> none;
  // The id itself must be gone, not just one entry fewer in the count.
  EXPECT_EQ(kalvex_->get_SourceByID(4, &none), KX_E_SOURCE_ID_NOT_FOUND);
}

// A definition without its system junction source gets a new one whose id no other source has.
TEST_P(KalvexEdits, NewSystemJunctionSourceTakesAnUnusedId) {
  world_.CreateClass(L"Ramps", kGisGeometryPolyline, {});
  // The edits go into a copy, so the open Kalvex sees none of them until UpdateSchema.
  ComPtr<IDEKalvex> copy = StoredCopy(kalvex_.Get());
  ComPtr<IArray> sources;
  copy->get_Sources(&sources);
  // The array counts from 0, so index 2 is the third source.
  ASSERT_EQ(sources->Remove(2), S_OK);  // Net_Junctions, id 3
  ComPtr<INetworkSource> ramps = NewSource(CLSID_EdgeFeatureSource, L"Ramps");
  ramps.As<IEdgeFeatureSource>()->put_ClassConnectivityGroup(1);
  // No id is set on Ramps here, so it and the replacement junction source both need one within the
  // same update, where they could end up with the same number.
  sources->Add(ramps.Get());
  copy->putref_Sources(sources.Get());
  ASSERT_EQ(kalvex_.As<IKalvexBuild>()->UpdateSchema(copy.Get()), S_OK);
  ComPtr<IArray> now;
  StoredCopy(kalvex_.Get())->get_Sources(&now);
  std::vector<LONG> ids = IdsOf(now.Get());
  // Streets, Stops, Ramps and the junction source made during the update.
  ASSERT_EQ(ids.size(), 4u);
  // Sorting puts equal ids next to each other, which adjacent_find needs in order to see every
  // duplicate.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a source id is used twice";
  // The smallest id being above 0 means that no source was left without one.
  EXPECT_GT(ids.front(), 0);
}

// The new attribute's evaluator fails when the evaluator table is rebuilt, after its columns were
// added: the columns go again, and the Kalvex keeps what it had.
TEST_P(KalvexEdits, FailedUpdateLeavesThePreviousDefinitionAndColumns) {
  const std::vector<std::wstring> columnsBefore = NetworkColumns(kalvex_.Get());
  ComPtr<IDEKalvex> copy = StoredCopy(kalvex_.Get());
  ComPtr<INetworkSource> streets;
  ASSERT_EQ(copy->FindSourceByName(BString(L"Streets"), &streets), S_OK);
  ComPtr<IEvaluatedNetworkAttribute> broken = ConstantAttribute(L"Broken", 0, 0);
  ASSERT_EQ(broken->put_Evaluator(streets.Get(), ulvoNEDAlongDigitized, NewRecordingEvaluator().Get()), S_OK);
  ComPtr<IArray> attributes;
  copy->get_Attributes(&attributes);
  attributes->Add(broken.Get());
  copy->putref_Attributes(attributes.Get());
  // The switch is turned on for the one call and off again before the first check. An ASSERT that
  // left the test in between would leave it on for whatever runs next.
  Recording().failInitialize = true;
  // Empties the error record of the thread, so that the one read below cannot be left over from an
  // earlier call.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = kalvex_.As<IKalvexBuild>()->UpdateSchema(copy.Get());
  Recording().failInitialize = false;
  EXPECT_EQ(hr, KX_E_EVALUATOR_NOT_INITIALIZED);

  // The record chained under the build face keeps the evaluator's own record before it.
  ComPtr<IErrorInfo> record;
  // GetErrorInfo takes the record off the thread, so it is fetched once and kept. Reading it
  // before other calls to the Kalvex keeps them from replacing it.
  ASSERT_EQ(GetErrorInfo(0, &record), S_OK);
  GUID guid{};
  record->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IKalvexBuild);
  ComPtr<IErrorInfo> inner;
  ASSERT_EQ(record.As<IErrorRecordChain>()->GetPrevious(&inner), S_OK);
  ASSERT_TRUE(inner);
  BString text;
  inner->GetDescription(&text);
  EXPECT_EQ(std::wstring(text.View()), L"recording evaluator");

  EXPECT_EQ(AttributeCount(), 3);
  EXPECT_EQ(NetworkColumns(kalvex_.Get()), columnsBefore);
  // The checks above look at the open object; opening the dataset again shows that the stored
  // definition and columns were kept too.
  kalvex_.Reset();
  kalvex_ = world_.Opened();
  EXPECT_EQ(AttributeCount(), 3);
  EXPECT_EQ(NetworkColumns(kalvex_.Get()), columnsBefore);
}

TEST_P(KalvexEdits, UpdateRefusals) {
  auto build = kalvex_.As<IKalvexBuild>();
  EXPECT_EQ(build->UpdateSchema(nullptr), E_INVALIDARG);
  ComPtr<IDEKalvex> empty = StoredCopy(kalvex_.Get());
  // A definition that has lost all its sources is refused as a whole.
  empty->putref_Sources(ArrayOf({}).Get());
  EXPECT_EQ(build->UpdateSchema(empty.Get()), KX_E_SOURCES_REMOVED);
  // This attribute was never added to the Kalvex, so its id matches none there.
  ComPtr<INetworkAttribute> stranger = ConstantAttribute(L"Stranger", 0, 0).As<INetworkAttribute>();
  EXPECT_EQ(build->DeleteAttribute(stranger.Get()), KX_E_ATTRIBUTE_ID_NOT_FOUND);
  EXPECT_EQ(AttributeCount(), 3);
  EXPECT_EQ(SourceCount(), 3);
}

// The stored definition is the Kalvex's own: what the caller does to its object later changes nothing.
TEST_P(KalvexEdits, StoredDefinitionIsACopy) {
  // This empties the object that was given to Initialize; the count must still be 3.
  made_.definition->putref_Attributes(ArrayOf({}).Get());
  EXPECT_EQ(AttributeCount(), 3);
  ComPtr<IDEDataset> first, second;
  auto source = kalvex_.As<IKalvexDataElementSource>();
  ASSERT_EQ(source->get_DataElement(&first), S_OK);
  ASSERT_EQ(source->get_DataElement(&second), S_OK);
  // Two calls give two separate objects with equal contents, so a caller who changes one does not
  // change the other.
  EXPECT_FALSE(SameObject(first.Get(), second.Get()));
  VARIANT_BOOL equal = VARIANT_FALSE;
  ASSERT_EQ(first.As<IClone>()->IsEqual(second.As<IClone>().Get(), &equal), S_OK);
  EXPECT_TRUE(equal);
}

}  // namespace
}  // namespace kalvex::testing
