// Pasting a built Kalvex with its turn class and signpost streets table from one GeoPackage into a
// feature dataset of another, where the copied classes get other ids, through the host's copy
// machinery and the source workspace's copy-support face; and the checks that refuse a copy.
#include "framework/name_interfaces.h"
#include "tests/storage/copy/copy_world.h"

namespace kalvex::testing {
namespace {

using kxgis::PasteKalvex;

// Drives the paste end to end and then reads the target back through its containers, tables and
// stored definition, so that a success code alone proves nothing. The helpers turn stored state
// into sets of strings that compare without regard to order. The paste tests take a fresh
// CopyWorld, let it fill the request, change the world or the request where a case needs it, and
// call PasteKalvex. The copy checks ask the source workspace's transfer face directly and paste
// nothing. The fixture at the end fills a name map by hand and creates a Kalvex from a data
// element inside the source workspace.
ComPtr<IDataset> TargetKalvex(CopyWorld& world, const wchar_t* name = L"Net") {
  ComPtr<IDataset> kalvex;
  CopyWorld::ContainerOf(world.targetDataset())->GetDatasetByName(kKalvexDatasetType, BString(name), &kalvex);
  return kalvex;
}

// Asks the dataset itself for its data element, so the tests see what the Kalvex reports after the
// copy and not the definition it came from.
ComPtr<IDEKalvex> StoredDefinition(IDataset* kalvex) {
  ComPtr<IDEDataset> element;
  EXPECT_EQ(QueryAs<IKalvexDataElementSource>(kalvex)->get_DataElement(&element), S_OK);
  return element.As<IDEKalvex>();
}

// "name:class id" for every source of a definition.
std::set<std::string> SourcesOf(IDEKalvex* definition) {
  // A set, because the order in which the definition lists its sources is not part of what the
  // tests promise.
  std::set<std::string> out;
  ComPtr<IArray> sources;
  definition->get_Sources(&sources);
  for (const auto& item : ItemsOf(sources.Get())) {
    auto source = QueryAs<INetworkSource>(item.Get());
    BString name;
    // Starting at -1 makes an id that was not filled in visible in the text, as in "Streets:-1".
    // The name and the id come from two faces of the same source object.
    LONG classId = -1;
    source->get_Name(&name);
    QueryAs<INetworkSourceEdit>(source.Get())->get_ClassID(&classId);
    out.insert(WideToUtf8(name.View()) + ":" + std::to_string(classId));
  }
  return out;
}

// Gives the same form as SourcesOf, so that Id("Streets", 7) yields "Streets:7" and the two
// compare directly.
std::string Id(const char* name, LONG id) { return std::string(name) + ":" + std::to_string(id); }

TEST(KalvexPaste, CopiesTheKalvexWithItsTablesAndTheCopyAnswersAsTheOriginal) {
  CopyWorld world;
  const kxgis::PasteRequest request = world.Paste();
  // Taken before the paste, so the final comparison is with the network as it was before any
  // copying.
  const NetworkAnswers original = CopyWorld::Answers(world.SourceKalvex());
  // The two counts keep the last comparison from being empty: two networks without edges or turns
  // would also compare equal.
  ASSERT_EQ(original.edges.size(), std::size(kStreetLines));
  EXPECT_EQ(original.turns.size(), 1u) << original;
  ComPtr<ITransferNameMap> map;
  ASSERT_EQ(PasteKalvex(request, &map), S_OK);

  const LONG sourceStreets = CopyWorld::ClassId(world.source(), L"Streets");
  const LONG targetStreets = CopyWorld::ClassId(world.target(), L"Streets");
  ASSERT_GT(targetStreets, 0);
  // The ids have to differ between the workspaces. If they were equal, rows copied without any
  // rewriting would pass the checks below.
  ASSERT_NE(targetStreets, sourceStreets);
  // The copied rows point at the copied edge class; a signpost row naming no class keeps 0.
  auto turns = world.OpenTable(world.target(), L"Turns");
  // The comparison is with the full list, so a lost or doubled turn row fails as well as a wrong
  // id.
  EXPECT_EQ(CopyWorld::Column(turns.Get(), L"Edge1FCID"), std::vector<LONG>{targetStreets});
  EXPECT_EQ(CopyWorld::Column(turns.Get(), L"Edge2FCID"), std::vector<LONG>{targetStreets});
  auto streets = world.OpenTable(world.target(), L"SignpostStreets");
  EXPECT_EQ(CopyWorld::Column(streets.Get(), L"EdgeFCID"), (std::vector<LONG>{targetStreets, 0}));
  // The source keeps its own ids.
  EXPECT_EQ(CopyWorld::Column(world.OpenTable(world.source(), L"Turns").Get(), L"Edge1FCID"),
            std::vector<LONG>{sourceStreets});

  // The copied definition names the copied classes by their ids in the target.
  ComPtr<IDataset> copy = TargetKalvex(world);
  ASSERT_TRUE(copy);
  auto definition = StoredDefinition(copy.Get());
  // The expected ids are looked up by name in the target. Set equality also fails on a source too
  // many, and the junction class is covered here although no table check above touches it.
  EXPECT_EQ(SourcesOf(definition.Get()),
            (std::set<std::string>{Id("Streets", targetStreets), Id("Turns", CopyWorld::ClassId(world.target(), L"Turns")),
                                   Id("Net_Junctions", CopyWorld::ClassId(world.target(), L"Net_Junctions"))}));
  ComPtr<INetworkDirections> directions;
  definition->get_NetworkDirections(&directions);
  BString signposts, signpostStreets;
  // The directions settings refer to the signpost class and the streets table by name, and the
  // paste keeps both names, so there is no id to compare here.
  directions.As<INetworkDirections2>()->get_SignpostFeatureClassName(&signposts);
  directions.As<INetworkDirections2>()->get_SignpostStreetsTableName(&signpostStreets);
  EXPECT_EQ(signposts.View(), L"Signposts");
  EXPECT_EQ(signpostStreets.View(), L"SignpostStreets");

  // The map records every copy with its id.
  ComPtr<ITransferNameEntry> entry;
  ASSERT_EQ(map->FindEntry(BString(L"Net"), kKalvexDatasetType, &entry), S_OK);
  LONG recordedId = -1;
  VARIANT_BOOL created = VARIANT_FALSE;
  entry.As<ITransferNameEntryState>()->get_TargetClassID(&recordedId);
  entry.As<ITransferNameEntryState>()->get_TargetCreated(&created);
  // The two ids start at different values, -1 and -2, so that getters which wrote nothing could
  // not make them look equal.
  LONG copyId = -2;
  copy.As<IDatasetSchemaRecords>()->get_DatasetID(&copyId);
  EXPECT_EQ(recordedId, copyId);
  EXPECT_EQ(created, VARIANT_TRUE);
  // The classes that came along have entries of their own, found under the source name and the
  // dataset type, just like the Kalvex.
  ASSERT_EQ(map->FindEntry(BString(L"Turns"), kGisDatasetFeatureClass, &entry), S_OK);
  entry.As<ITransferNameEntryState>()->get_TargetClassID(&recordedId);
  EXPECT_EQ(recordedId, CopyWorld::ClassId(world.target(), L"Turns"));

  // Rebuilt, the copy answers the same forward stars, turns and values.
  ASSERT_EQ(CopyWorld::Build(copy.Get()), S_OK);
  // Streets has another id in the target, so this equality also shows that the answers do not
  // depend on raw class ids.
  EXPECT_EQ(CopyWorld::Answers(copy.Get()), original);
}

TEST(KalvexPaste, ACopyUnderANewNameRenamesItsJunctionClass) {
  CopyWorld world;
  kxgis::PasteRequest request = world.Paste();
  // Only the Kalvex is given a new name. The junction class follows it: "Net" with "Net_Junctions"
  // becomes "Roads" with "Roads_Junctions".
  request.newName = L"Roads";
  // The map argument may be null when the caller has no use for the record of copies.
  ASSERT_EQ(PasteKalvex(request, nullptr), S_OK);
  ComPtr<IDataset> copy = TargetKalvex(world, L"Roads");
  ASSERT_TRUE(copy);
  EXPECT_GT(CopyWorld::ClassId(world.target(), L"Roads_Junctions"), 0);
  // ClassId gives -1 for a class that is not there. Both names are checked, since a copy that made
  // the old junction class beside the new one would pass the first check alone.
  EXPECT_EQ(CopyWorld::ClassId(world.target(), L"Net_Junctions"), -1);
  ASSERT_EQ(CopyWorld::Build(copy.Get()), S_OK);
}

// Whatever stops a paste, the target keeps exactly what it had.
TEST(KalvexPaste, ARefusedOrFailedPasteLeavesTheTargetAsItWas) {
  // One way to stop a paste. The arrange step gets the world and the finished request and may
  // change either, and hr is the exact code expected, not just any failure.
  struct Case {
    const char* name;
    std::function<void(CopyWorld&, kxgis::PasteRequest&)> arrange;
    HRESULT hr;
  };
  // The request takes a raw pointer to the target's name. Holding the name out here keeps it alive
  // after the arrange lambda returns and until PasteKalvex has used it.
  ComPtr<IDatasetName> held;
  const Case cases[] = {
      {"another spatial reference",
       [&](CopyWorld& world, kxgis::PasteRequest& request) {
         ComPtr<ISpatialReference> other;
         kxgis::NewSpatialReference(32632, L"WGS_1984_UTM_Zone_32N", kGisSrProjected, &other);
         ComPtr<IFeatureDataset> dataset;
         // A failed ASSERT leaves only the lambda, not the test, so the loop would still go on to
         // the paste with the failure recorded.
         ASSERT_EQ(CopyWorld::Features(world.target())->CreateFeatureDataset(BString(L"Other"), other.Get(), &dataset),
                   S_OK);
         held = CopyWorld::FullNameOf(dataset.Get());
         request.targetFeatureDataset = held.Get();
       },
       KX_E_TRANSFER_SPATIAL_REFERENCE},
      {"the streets table's name is taken",
       [](CopyWorld& world, kxgis::PasteRequest&) {
         ComPtr<ITable> table;
         // The table in the way has a single unrelated field, so it is the name that collides and
         // not the schema.
         ASSERT_EQ(CopyWorld::Features(world.target())
                       ->CreateTable(BString(L"SignpostStreets"),
                                     MakeFields(kGisGeometryNull, nullptr, {{L"X", kGisFieldInteger}}).Get(), nullptr,
                                     nullptr, BString(L""), &table),
                   S_OK);
       },
       GIS_E_ALREADY_EXISTS},
      {"a turn row names an unknown class",
       [](CopyWorld& world, kxgis::PasteRequest&) { world.AddTurnRow(9999); }, KX_E_SWIZZLE_CLASS_ID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so that what one case adds to the target cannot show up in the
    // next.
    CopyWorld world;
    kxgis::PasteRequest request = world.Paste();
    c.arrange(world, request);
    // Listed after the arrange step, so the dataset "Other" or the table that takes the name
    // counts among the things the failed paste has to leave alone.
    const std::set<std::wstring> before = CopyWorld::DatasetNames(world.target());
    EXPECT_EQ(PasteKalvex(request, nullptr), c.hr);
    // Done before the second listing so that it does not rest on objects kept from the failed
    // paste.
    CopyWorld::ReleaseCaches(world.target());
    EXPECT_EQ(CopyWorld::DatasetNames(world.target()), before);
  }
}

TEST(KalvexCopyChecks, CanTransferRefusesAWorkspaceAndAnotherSpatialReference) {
  CopyWorld world;
  auto transfer = CopyWorld::TransferOf(world.source());
  auto kalvex = QueryAs<INameOpen>(world.SourceKalvexName().Get());
  // Starts as true, so the false expected below must have been written by the refusing call.
  VARIANT_BOOL allowed = VARIANT_TRUE;
  ComPtr<IUnknown> workspaceName;
  QueryAs<IDataset>(world.target())->get_FullName(&workspaceName);
  // The name of the workspace itself is no place for a Kalvex; the target has to be a feature
  // dataset.
  EXPECT_EQ(transfer->CanTransfer(kalvex.Get(), QueryAs<INameOpen>(workspaceName.Get()).Get(), &allowed),
            KX_E_TRANSFER_TARGET_WORKSPACE);
  EXPECT_EQ(allowed, VARIANT_FALSE);
  ComPtr<ISpatialReference> other;
  kxgis::NewSpatialReference(32632, L"WGS_1984_UTM_Zone_32N", kGisSrProjected, &other);
  ComPtr<IFeatureDataset> dataset;
  ASSERT_EQ(CopyWorld::Features(world.target())->CreateFeatureDataset(BString(L"Other"), other.Get(), &dataset), S_OK);
  // Clears the thread's error record, so that the one fetched below can only stem from what
  // follows.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(transfer->CanTransfer(kalvex.Get(), QueryAs<INameOpen>(CopyWorld::FullNameOf(dataset.Get()).Get()).Get(),
                                  &allowed),
            KX_E_TRANSFER_SPATIAL_REFERENCE);
  ComPtr<IErrorInfo> record;
  // GetErrorInfo answers S_FALSE when there is no record, so S_OK shows that the refusal left one.
  EXPECT_EQ(GetErrorInfo(0, &record), S_OK);
  EXPECT_EQ(transfer->CanTransfer(
                kalvex.Get(), QueryAs<INameOpen>(CopyWorld::FullNameOf(world.targetDataset()).Get()).Get(), &allowed),
            S_OK);
  EXPECT_EQ(allowed, VARIANT_TRUE);
  // The missing result pointer is reported as E_POINTER even though the target given here, the
  // Kalvex's own name, is no feature dataset.
  EXPECT_EQ(transfer->CanTransfer(kalvex.Get(), kalvex.Get(), nullptr), E_POINTER);
}

TEST(KalvexCopyChecks, TableCountIsFourPerWeightAndTheNetworksTables) {
  CopyWorld world;
  auto transfer = CopyWorld::TransferOf(world.source());
  ComPtr<ITransferNameMap> map;
  kxgis::NewTransferNameMap(&map);
  auto name = world.SourceKalvexName();
  map.As<ITransferNameMapEdit>()->AddName(name.Get(), nullptr);
  ComPtr<ITransferNameEntry> entry;
  ASSERT_EQ(map->FindEntry(BString(L"Net"), kKalvexDatasetType, &entry), S_OK);
  LONG weights = -1;
  // The weights are counted in the source's own table, so the expectation follows the network the
  // world builds.
  world.OpenTable(world.source(), L"KX_NetWeights")->RowCount(nullptr, &weights);
  LONG count = -1;
  EXPECT_EQ(transfer->GetTransferTableCount(entry.Get(), &count), S_OK);
  // With 2 weights, for example, the count is 4 * 2 + 18 = 26.
  EXPECT_EQ(count, 4 * weights + 18);
  // A Kalvex without a logical network.
  ComPtr<IDatasetName> missing;
  ComPtr<IWorkspaceName> workspaceName;
  name->get_WorkspaceName(&workspaceName);
  // The name is made by hand with the workspace name of the real Kalvex, so that the network is
  // the one thing that cannot be found.
  kxgis::NewDatasetName(L"NoSuchNet", kKalvexDatasetType, workspaceName.Get(), &missing);
  map.As<ITransferNameMapEdit>()->AddName(missing.Get(), nullptr);
  ASSERT_EQ(map->FindEntry(BString(L"NoSuchNet"), kKalvexDatasetType, &entry), S_OK);
  EXPECT_EQ(transfer->GetTransferTableCount(entry.Get(), &count), E_FAIL);
  // The variable still holds the count from the successful call, so 0 shows that the failing call
  // resets it.
  EXPECT_EQ(count, 0);
}


// A copied data element made a Kalvex by the workspace's data-element face: in the feature dataset
// the map gives its path's, under the map's name and keyword, with the sources the map renames.
class KalvexFromDataElement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Streets is mapped to Roads below, so a class of that name has to exist in the workspace
    // where the Kalvex is made.
    ComPtr<IFeatureClass> roads;
    ASSERT_EQ(world_.sourceDataset()->CreateFeatureClass(
                  BString(L"Roads"),
                  MakeFields(kGisGeometryPolyline, world_.reference(),
                             {{L"Name", kGisFieldString, 8}, {L"Shape_Length", kGisFieldDouble}})
                      .Get(),
                  nullptr, nullptr, kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &roads),
              S_OK);
    ASSERT_EQ(kxgis::NewTransferNameMap(&map_), S_OK);
    // The feature dataset keeps its name, so the new Kalvex lands in the dataset the definition
    // came from.
    Map(L"Transport", kFeatureDatasetDatasetType, L"Transport");
    Map(L"Empty", kFeatureDatasetDatasetType, L"");
    own_ = Map(L"Net", kKalvexDatasetType, L"Net2");
    own_.As<ITransferNameEntryOptions>()->put_ConfigurationKeyword(BString(L"KEYWORD"));
    Map(L"Streets", kFeatureClassDatasetType, L"Roads");
    // The target differs from the class in case alone. The creation test expects the source to be
    // called "Turns", the spelling of the class and not of the map.
    Map(L"Turns", kFeatureClassDatasetType, L"TURNS");
    ComPtr<IWorkspaceExtension> extension;
    ASSERT_EQ(
        QueryAs<IWorkspaceExtensionLookup>(world_.source())->FindExtension(kKalvexDatasetType, -1, &extension), S_OK);
    helper_ = extension.As<IKalvexDataElementHelper>();
    // Without this face the tests would call through a null pointer, so the set-up stops here.
    ASSERT_TRUE(helper_);
  }

  // Adds a name to the map and then sets the target name on the entry the map hands back, so a
  // later search by the map's users meets the new name. The source name carries no workspace, as
  // entries are found by name and type.
  ComPtr<ITransferNameEntry> Map(const wchar_t* name, LONG type, const wchar_t* target) {
    ComPtr<IDatasetName> source;
    kxgis::NewDatasetName(name, type, nullptr, &source);
    EXPECT_EQ(map_.As<ITransferNameMapEdit>()->AddName(source.Get(), nullptr), S_OK);
    ComPtr<ITransferNameEntry> entry;
    EXPECT_EQ(map_->FindEntry(BString(name), type, &entry), S_OK);
    entry->put_TargetName(BString(target));
    return entry;
  }
  // Counts in the source feature dataset. The expected values are 1 after the creation and 0 after
  // the refusals, so the world's original Kalvex is not among them: these tests do not ask for it.
  LONG KalvexCount() {
    LONG count = -1;
    CopyWorld::ContainerOf(world_.sourceDataset())->GetDatasetCount(kKalvexDatasetType, &count);
    return count;
  }

  // Declared first and so destroyed last: the map, the entry and the helper are released before
  // the world they work on.
  CopyWorld world_;
  ComPtr<ITransferNameMap> map_;
  ComPtr<ITransferNameEntry> own_;
  ComPtr<IKalvexDataElementHelper> helper_;
};

TEST_F(KalvexFromDataElement, CreatesTheKalvexUnderItsMappedNames) {
  auto definition = world_.Definition();
  ComPtr<IDataset> made;
  // The definition still speaks of Net and Streets; the new names come from the entry and the map
  // passed beside it.
  ASSERT_EQ(helper_->CreateFromDataElement(definition.Get(), own_.Get(), map_.Get(), &made), S_OK);
  ASSERT_TRUE(made);
  BString name;
  made->get_Name(&name);
  EXPECT_EQ(name.View(), L"Net2");
  auto stored = StoredDefinition(made.Get());
  // Streets has become Roads, with the id of that class. The junction class has no entry in the
  // map and takes its name from the new Kalvex.
  EXPECT_EQ(SourcesOf(stored.Get()),
            (std::set<std::string>{Id("Roads", CopyWorld::ClassId(world_.source(), L"Roads")),
                                   Id("Turns", CopyWorld::ClassId(world_.source(), L"Turns")),
                                   Id("Net2_Junctions", CopyWorld::ClassId(world_.source(), L"Net2_Junctions"))}));
  BString keyword;
  stored->get_ConfigurationKeyword(&keyword);
  EXPECT_EQ(keyword.View(), L"KEYWORD");
  VARIANT_BOOL created = VARIANT_FALSE;
  own_.As<ITransferNameEntryState>()->get_TargetCreated(&created);
  // The flag is set on the entry passed in, which is how a caller learns that the target was made.
  EXPECT_EQ(created, VARIANT_TRUE);
  EXPECT_EQ(KalvexCount(), 1);
  made = nullptr;
}

TEST_F(KalvexFromDataElement, RefusesAnElementWithoutAMappedFeatureDataset) {
  // Three ways to have no usable dataset: the first path names none, Rail has no entry in the map,
  // and Empty has an entry but is refused too.
  for (const wchar_t* path : {L"/KX=Net", L"/FD=Rail/KX=Net", L"/FD=Empty/KX=Net"}) {
    SCOPED_TRACE(WideToUtf8(path));
    auto definition = world_.Definition();
    definition.As<IDataElement>()->put_CatalogPath(BString(path));
    ComPtr<IDataset> made;
    EXPECT_EQ(helper_->CreateFromDataElement(definition.Get(), own_.Get(), map_.Get(), &made), E_INVALIDARG);
    EXPECT_FALSE(made);
  }
  ComPtr<IDataset> made;
  // The name map stands where the element belongs; an object that is no data element gets the same
  // answer as a bad path.
  EXPECT_EQ(helper_->CreateFromDataElement(map_.Get(), own_.Get(), map_.Get(), &made), E_INVALIDARG);
  // Checked after the four refusals together: none of them may leave a Kalvex behind.
  EXPECT_EQ(KalvexCount(), 0);
}

}  // namespace
}  // namespace kalvex::testing
