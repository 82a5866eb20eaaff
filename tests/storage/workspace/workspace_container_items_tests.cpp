// The container-items face: entries taken out or marked deleted, registered and refreshed, and the
// order of its argument checks.
#include "tests/storage/workspace/workspace_extension_fixture.h"

namespace kalvex::testing {
namespace {

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function. A
// failed creation is recorded and the test goes on.
ComPtr<IDatasetName> NameOf(const wchar_t* name) {
  ComPtr<IDatasetName> made;
  EXPECT_EQ(kxgis::NewDatasetName(name, kGisDatasetFeatureClass, nullptr, &made), S_OK);
  return made;
}

// An object without IDataset yields an empty string, so the caller's comparison with a real name
// fails instead of crashing on a null pointer.
std::wstring NameOfDataset(IUnknown* dataset) {
  BString name;
  if (auto named = QueryAs<IDataset>(dataset)) named->get_Name(&name);
  return std::wstring(name.View());
}

std::wstring NameOfElement(IUnknown* element) {
  BString name;
  if (auto named = QueryAs<IDataElement>(element)) named->get_Name(&name);
  return std::wstring(name.View());
}

class ContainerItems : public WorkspaceExtensionTest {};

TEST_F(ContainerItems, BesideShapefilesARemovedEntryStaysOpenAndKeepsItsName) {
  {
    // The writer workspace is released at the end of this block, so the one opened next has to
    // list both entries from what was stored.
    auto writer = OpenShapefiles();
    StoreBesideShapefiles(writer.Get(), L"Roads");
    StoreBesideShapefiles(writer.Get(), L"Rails");
  }
  auto workspace = OpenShapefiles();
  auto items = ExtensionOf<IDatasetContainerItems>(workspace.Get());
  auto container = ExtensionOf(workspace.Get());
  const std::vector<std::wstring> listed = ListedNames(container.Get());
  ASSERT_EQ(listed.size(), 2u);
  // The names are read from the list instead of being assumed, since the test does not depend on
  // which of the two entries is listed first.
  const std::wstring removed = listed[0], kept = listed[1];

  // Both report the dataset id of a Kalvex beside shapefiles: the first in the list is taken.
  ASSERT_EQ(items->RemoveEntry(19, -2), S_OK);
  EXPECT_EQ(items->RemoveEntry(19, 7), E_INVALIDARG);
  // The count is asked with type 1, not the 19 used around it, and still answers with the one
  // entry left.
  LONG count = 0;
  ASSERT_EQ(items->GetEntryCount(1, &count), S_OK);
  EXPECT_EQ(count, 1);
  ComPtr<IDEDataset> element;
  ASSERT_EQ(items->GetEntryByIndex(19, 0, &element), S_OK);
  EXPECT_EQ(NameOfElement(element.Get()), kept);
  // Index 1 was in range while there were two entries; with one left only 0 is.
  EXPECT_EQ(items->GetEntryByIndex(19, 1, &element), E_INVALIDARG);
  EXPECT_EQ(ListedNames(container.Get()), (std::vector<std::wstring>{kept}));
  ComPtr<IDataset> dataset;
  EXPECT_EQ(container->GetDatasetByName(19, BString(removed.c_str()), &dataset), KX_E_DATASET_NAME_INVALID);
  // Removal takes the entry out of the list but does not release its Kalvex, so both objects are
  // still alive.
  EXPECT_EQ(g_kalvexDoubles.alive, 2);

  // Found through its sources by FindEntry, not by GetEntryName.
  ComPtr<IDataset> owner;
  ASSERT_EQ(items->FindEntry(19, NameOf(L"Streets").Get(), &owner), S_OK);
  EXPECT_EQ(NameOfDataset(owner.Get()), removed);
  ComPtr<IUnknown> name;
  // The same source name now leads to the kept entry, where FindEntry gave the removed one.
  ASSERT_EQ(items->GetEntryName(19, NameOf(L"Streets").Get(), &name), S_OK);
  BString named;
  QueryAs<IDatasetName>(name.Get())->get_Name(&named);
  EXPECT_EQ(std::wstring(named.View()), kept);
  // A miss is S_FALSE, which SUCCEEDED accepts, so callers must test for it by value. The pointer
  // filled by the earlier hit must come back empty.
  EXPECT_EQ(items->FindEntry(19, NameOf(L"Trams").Get(), &owner), S_FALSE);
  EXPECT_FALSE(owner);

  VARIANT_BOOL contains = VARIANT_FALSE;
  // The removed name still counts as contained, although GetDatasetByName refuses it.
  ASSERT_EQ(items->ContainsEntryName(19, BString(removed.c_str()), &contains), S_OK);
  EXPECT_EQ(contains, VARIANT_TRUE);
  std::wstring upper = removed;
  for (wchar_t& c : upper) c = towupper(c);
  // Registering the removed name in capitals, ROADS for Roads, succeeds but leaves one listed
  // name: the match ignores case, no second entry is added and the removed one does not return.
  // The dataset passed is null, because the last FindEntry emptied the pointer.
  ASSERT_EQ(items->RegisterEntry(BString(upper.c_str()), nullptr, owner.Get(), -1), S_OK);
  EXPECT_EQ(ListedNames(container.Get()).size(), 1u);
  // Outside a spatial database the definition is the Kalvex's: nothing to refresh, nothing loaded.
  EXPECT_EQ(items->UpdateEntryDefinition(NamedDefinition(L"Other").Get()), S_OK);
}

TEST_F(ContainerItems, InASpatialDatabaseARemovedEntryGoesAndTheRestMoveUp) {
  auto workspace = OpenDatabase();
  LONG roads = 0, rails = 0;
  // The rows go straight into the catalog, and the ids they return are what RemoveEntry and
  // UpdateEntryDefinition match on below.
  ASSERT_EQ(KalvexUtil::WriteKalvexsRecord(workspace.Get(), 0, NamedDefinition(L"Roads").Get(), &roads), S_OK);
  ASSERT_EQ(KalvexUtil::WriteKalvexsRecord(workspace.Get(), 0, NamedDefinition(L"Rails").Get(), &rails), S_OK);
  auto items = ExtensionOf<IDatasetContainerItems>(workspace.Get());
  ComPtr<IDataset> none;
  EXPECT_EQ(items->FindEntry(19, NameOf(L"Streets").Get(), &none), S_FALSE);

  ASSERT_EQ(items->RemoveEntry(19, roads), S_OK);
  // Here the entry is really gone, so a second removal by the same id finds nothing.
  EXPECT_EQ(items->RemoveEntry(19, roads), E_INVALIDARG);
  ComPtr<IDEDataset> element;
  ASSERT_EQ(items->GetEntryByIndex(19, 0, &element), S_OK);
  EXPECT_EQ(NameOfElement(element.Get()), L"Rails");

  // The entry's definition becomes a copy of the changed one, under its new name.
  ComPtr<IDEKalvex> changed = NamedDefinition(L"Trams");
  // The id ties the changed definition to the Rails entry; its name, Trams, matches no entry yet.
  QueryAs<ISchemaItemState>(changed.Get())->put_ID(rails);
  ASSERT_EQ(items->UpdateEntryDefinition(changed.Get()), S_OK);
  ComPtr<IDEDataset> refreshed;
  ASSERT_EQ(items->GetEntryByIndex(19, 0, &refreshed), S_OK);
  EXPECT_EQ(NameOfElement(refreshed.Get()), L"Trams");
  // COM promises a stable pointer only for IUnknown, so both sides are queried for it before they
  // are compared as objects.
  EXPECT_NE(QueryAs<IUnknown>(refreshed.Get()).Get(), QueryAs<IUnknown>(changed.Get()).Get());
  VARIANT_BOOL contains = VARIANT_FALSE;
  ASSERT_EQ(items->ContainsEntryName(19, BString(L"trams"), &contains), S_OK);
  EXPECT_EQ(contains, VARIANT_TRUE);
  // The id of the entry removed above no longer belongs to anything that could be refreshed.
  QueryAs<ISchemaItemState>(changed.Get())->put_ID(roads);
  EXPECT_EQ(items->UpdateEntryDefinition(changed.Get()), E_FAIL);
}

TEST_F(ContainerItems, ChecksItsArgumentsInOrderAndGivesItsFixedAnswers) {
  auto workspace = OpenShapefiles();
  auto items = ExtensionOf<IDatasetContainerItems>(workspace.Get());
  auto name = NameOf(L"Streets");
  // Type 5 is refused elsewhere, so E_POINTER here shows that these two methods look at the out
  // pointer first; the next two look at the type first.
  EXPECT_EQ(items->GetEntryByIndex(5, 0, nullptr), E_POINTER);
  EXPECT_EQ(items->GetEntryCount(5, nullptr), E_POINTER);
  EXPECT_EQ(items->FindEntry(5, name.Get(), nullptr), KX_E_DATASET_TYPE_REFUSED);
  EXPECT_EQ(items->GetEntryName(5, name.Get(), nullptr), KX_E_DATASET_TYPE_REFUSED);
  EXPECT_EQ(items->RemoveEntry(5, 1), KX_E_DATASET_TYPE_REFUSED);
  // Each of these three calls mends one more argument, which fixes the order of the checks: name,
  // then type, then out pointer.
  EXPECT_EQ(items->ContainsEntryName(5, BString(L""), nullptr), KX_E_DATASET_NAME_INVALID);
  EXPECT_EQ(items->ContainsEntryName(5, BString(L"Roads"), nullptr), KX_E_DATASET_TYPE_REFUSED);
  EXPECT_EQ(items->ContainsEntryName(19, BString(L"Roads"), nullptr), E_POINTER);

  // The flag starts as true so that a false answer must have been written by the call.
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(items->QueryOptionA(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  flag = VARIANT_TRUE;
  EXPECT_EQ(items->QueryOptionB(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(items->IsEntrySource(19, name.Get(), &flag), E_NOTIMPL);
  ComPtr<IUnknown> names;
  // Success comes with no object, so a caller has to check the pointer as well as the code.
  EXPECT_EQ(items->GetEntryNames(19, &names), S_OK);
  EXPECT_FALSE(names);
  EXPECT_EQ(items->GetMembershipDomain(nullptr, &names), E_NOTIMPL);
  EXPECT_EQ(items->UpgradeSpatialReferencePrecision(1, 2, 3), S_OK);
  EXPECT_EQ(items->RefreshEntries(), S_OK);
}

}  // namespace
}  // namespace kalvex::testing
