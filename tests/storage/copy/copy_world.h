// Two GeoPackages opened as the host opens them, so that their workspaces and feature datasets host
// the registered extensions:
//
//   source.gpkg (keeping extension datasets), feature dataset Transport:     a --S1-- b --S2-- c
//     Streets (S1..S3, with Shape_Length),                |
//     Turns (one turn at b from S1 to S2),                S3
//     Signposts; at the top SignpostStreets               |
//     (rows naming Streets by class id, one by 0)         d
//   and the Kalvex "Net" over Streets and Turns, built, its directions naming the signposts;
//
//   target.gpkg: three filler tables first, so that classes copied there get other ids, then an
//   empty feature dataset Transport of the same spatial reference.
//
// Either side can be a database of its own on the test server in place of its GeoPackage.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>

#include "definition/turn_feature_class_info.h"
#include "module/class_table.h"
#include "framework/storage_interfaces.h"
#include "framework/transfer_interfaces.h"
#include "platform/com/registry.h"
#include "platform/gis/class_descriptions.h"
#include "platform/gis/copy/transfer_host.h"
#include "platform/gis/workspace_extensions.h"
#include "tests/dataset/kalvex_fixture.h"
#include "tests/support/scratch_temp_folder.h"
#include "tests/support/server_database.h"

namespace kalvex::testing {

// Builds a small street network in one database and an empty counterpart in another, and gives
// copy tests the means to compare the two. The constructor registers the classes, fills the source
// and prepares the target; the source Kalvex is created and built on the first call that needs it.
// Paste packs the names for a copy, and Answers turns a built network into text that can be
// compared across databases. The destructor lets go of the Kalvex and the extension caches before
// it resets the registry.
struct StreetLine {
  const wchar_t* name;
  std::pair<double, double> from, to;
};
// The order matters: AddTurnRow refers to the streets by object id, 1 for S1 and 2 for S2, which
// holds only while these are the first rows stored. The three lines meet at (100, 0), and each is
// 100 long, the same figure MakeSourceClasses stores in Shape_Length.
inline constexpr StreetLine kStreetLines[] = {
    {L"S1", {0, 0}, {100, 0}}, {L"S2", {100, 0}, {200, 0}}, {L"S3", {100, 0}, {100, -100}}};

// What a built network answers, in words that do not depend on ids: every edge with its street,
// positions, end points and values; the forward star of every junction; every turn's edges.
struct NetworkAnswers {
  // A multiset, so two edges with the same text count twice and a copy that loses or doubles one
  // compares unequal.
  std::multiset<std::string> edges;
  // A plain set is enough here, since each text starts with the junction's coordinates and
  // junctions at different places cannot fold together.
  std::set<std::string> stars;
  std::multiset<std::string> turns;
  bool operator==(const NetworkAnswers&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator, so a mismatch shows
// as readable lines, one answer to a line.
inline std::ostream& operator<<(std::ostream& out, const NetworkAnswers& answers) {
  for (const auto* part : {&answers.edges}) for (const auto& line : *part) out << line << "\n";
  for (const auto& line : answers.stars) out << line << "\n";
  for (const auto& line : answers.turns) out << line << "\n";
  return out;
}

enum class CopyStore { GeoPackage, Server };

class CopyWorld {
 public:
  // The classes are registered before any database is opened, because the workspaces host the
  // registered extensions. Checks here are EXPECT and not ASSERT, since ASSERT returns from the
  // function it stands in and a constructor does not allow that; after a failure the setup
  // therefore goes on.
  explicit CopyWorld(CopyStore sourceStore = CopyStore::GeoPackage, CopyStore targetStore = CopyStore::GeoPackage) {
    registry::Reset();
    EXPECT_EQ(DllRegisterServer(), S_OK);
    kxgis::NewSpatialReference(32633, L"WGS_1984_UTM_Zone_33N", kGisSrProjected, &reference_);
    source_ = NewDatabase(sourceStore, L"source");
    sourceDataset_ = NewFeatureDataset(source_.Get(), L"Transport", reference_.Get());
    MakeSourceClasses();
    target_ = NewDatabase(targetStore, L"target");
    // With the ids shifted, a class id carried over from the source unchanged would no longer name
    // the same class in the target, so a test can tell a translated id from a stale one.
    for (const wchar_t* filler : {L"Filler1", L"Filler2", L"Filler3"}) {
      ComPtr<ITable> table;
      EXPECT_EQ(Features(target_.Get())->CreateTable(BString(filler),
                                                      MakeFields(kGisGeometryNull, nullptr, {{L"X", kGisFieldInteger}}).Get(),
                                                      nullptr, nullptr, BString(L""), &table),
                S_OK);
    }
    targetDataset_ = NewFeatureDataset(target_.Get(), L"Transport", reference_.Get());
  }
  ~CopyWorld() {
    // The order of the teardown counts. The world's own reference to the Kalvex goes first, then
    // the caches of both workspaces, then the further databases, and the registry is reset last,
    // while the extensions are no longer needed for releasing caches.
    sourceKalvex_ = nullptr;
    for (IWorkspace* workspace : {source_.Get(), target_.Get()}) ReleaseCaches(workspace);
    for (auto& dataset : others_) {
      // A further database is held only through its feature dataset, so its workspace is reached
      // from there.
      ComPtr<IWorkspace> workspace;
      QueryAs<IDataset>(dataset.Get())->get_Workspace(&workspace);
      ReleaseCaches(workspace.Get());
    }
    others_.clear();
    registry::Reset();
  }

  // The empty feature dataset Transport of one more database, kept as long as the world.
  IFeatureDataset* AnotherTransport(CopyStore store, const wchar_t* name) {
    // The pointer returned is borrowed, as others_ owns the reference. A later call may grow the
    // vector, but that moves the smart pointers and not the datasets, so pointers handed out
    // earlier stay valid until the world is destroyed.
    auto workspace = NewDatabase(store, name);
    others_.push_back(NewFeatureDataset(workspace.Get(), L"Transport", reference_.Get()));
    return others_.back().Get();
  }

  static ComPtr<IFeatureWorkspace> Features(IWorkspace* workspace) { return QueryAs<IFeatureWorkspace>(workspace); }
  static ComPtr<IDatasetContainer> ContainerOf(IFeatureDataset* dataset) {
    ComPtr<IUnknown> container;
    EXPECT_EQ(QueryAs<IDatasetExtensionContainer>(dataset)->GetContainer(kKalvexDatasetType, &container), S_OK);
    return QueryAs<IDatasetContainer>(container.Get());
  }
  static void ReleaseCaches(IWorkspace* workspace) {
    // A workspace without a Transport dataset is passed over silently, so the destructor can call
    // this even after a setup that failed halfway.
    ComPtr<IFeatureDataset> dataset;
    if (SUCCEEDED(Features(workspace)->OpenFeatureDataset(BString(L"Transport"), &dataset)))
      QueryAs<IExtensionCache>(ContainerOf(dataset.Get()).Get())->ReleaseCache();
  }
  static ComPtr<IKalvexTransfer> TransferOf(IWorkspace* workspace) {
    ComPtr<IWorkspaceExtension> extension;
    EXPECT_EQ(QueryAs<IWorkspaceExtensionLookup>(workspace)->FindExtension(kKalvexDatasetType, -1, &extension), S_OK);
    return QueryAs<IKalvexTransfer>(extension.Get());
  }
  static ComPtr<IDatasetName> FullNameOf(IUnknown* dataset) {
    ComPtr<IUnknown> name;
    EXPECT_EQ(QueryAs<IDataset>(dataset)->get_FullName(&name), S_OK);
    return QueryAs<IDatasetName>(name.Get());
  }
  static LONG ClassId(IWorkspace* workspace, const wchar_t* name) {
    ComPtr<ITable> table;
    // Stays -1 when the table cannot be opened, without recording a test failure, so a test may
    // ask about a class that should not exist. OpenTable below does record one.
    LONG id = -1;
    if (SUCCEEDED(Features(workspace)->OpenTable(BString(name), &table))) table->get_ObjectClassID(&id);
    return id;
  }
  // Every dataset name of the workspace, top level and inside Transport.
  static std::set<std::wstring> DatasetNames(IWorkspace* workspace) {
    std::set<std::wstring> names;
    ComPtr<IEnumDataset> datasets;
    workspace->get_Datasets(kGisDatasetAny, &datasets);
    for (ComPtr<IDataset> dataset; datasets && datasets->Next(&dataset) == S_OK; dataset = nullptr) {
      BString name;
      dataset->get_Name(&name);
      names.insert(std::wstring(name.View()));
    }
    ComPtr<IFeatureDataset> transport;
    if (SUCCEEDED(Features(workspace)->OpenFeatureDataset(BString(L"Transport"), &transport))) {
      ComPtr<IEnumDataset> classes;
      transport->get_Classes(&classes);
      for (ComPtr<IDataset> dataset; classes && classes->Next(&dataset) == S_OK; dataset = nullptr) {
        BString name;
        dataset->get_Name(&name);
        // The prefix keeps a class inside the dataset apart from a top-level one of the same name;
        // without it the set would merge the two.
        names.insert(L"Transport/" + std::wstring(name.View()));
      }
      LONG kalvexes = 0;
      ContainerOf(transport.Get())->GetDatasetCount(kKalvexDatasetType, &kalvexes);
      // The number of Kalvexes goes in as one more string, for example "Kalvexes: 1", so comparing
      // the sets taken before and after a copy also shows a Kalvex that was added or left behind.
      names.insert(L"Kalvexes: " + std::to_wstring(kalvexes));
    }
    return names;
  }

  // The source Kalvex: created in Transport, built.
  IDataset* SourceKalvex() {
    // Made once, on the first call, and never rebuilt here. Rows that a test adds with AddTurnRow
    // before that call are part of the network; rows added later are not, unless the test calls
    // Build itself.
    if (!sourceKalvex_) {
      EXPECT_EQ(ContainerOf(sourceDataset_.Get())->CreateDataset(Definition().Get(), &sourceKalvex_), S_OK);
      EXPECT_EQ(Build(sourceKalvex_.Get()), S_OK);
    }
    return sourceKalvex_.Get();
  }

  static HRESULT Build(IDataset* kalvex) {
    ComPtr<IWorkspace> workspace;
    kalvex->get_Workspace(&workspace);
    ComPtr<IFeatureClass> streets;
    // The area to build is the extent of the class named Streets in the Kalvex's own workspace, so
    // this works for a copy too as long as its streets keep that name. For the source it runs from
    // (0, -100) to (200, 0), which also covers the turn's line from (50, 0) to (150, 0).
    Features(workspace.Get())->OpenFeatureClass(BString(L"Streets"), &streets);
    ComPtr<IEnvelope> area, built;
    QueryAs<IGeoDataset>(streets.Get())->get_Extent(&area);
    return QueryAs<IKalvexBuild>(kalvex)->BuildNetwork(area.Get(), &built);
  }

  // Edges from Streets (end-vertex connectivity) and turns from Turns; Length from the stored
  // length field, Minutes a constant; directions naming the signpost class and streets table.
  ComPtr<IDEKalvex> Definition() const {
    auto definition = Make<IDEKalvex>(CLSID_DEKalvex);
    auto streets = NewSource(CLSID_EdgeFeatureSource, L"Streets");
    streets.As<IEdgeFeatureSource>()->put_ClassConnectivityGroup(1);
    streets.As<IEdgeFeatureSource>()->put_ClassConnectivityPolicy(ulvoNECPEndVertex);
    auto turns = NewSource(CLSID_TurnFeatureSource, L"Turns");
    auto length = ConstantAttribute(L"Length", 0, 0, ulvoNADTDouble);
    length->put_Units(ulvoNAUUnknown);
    // Both directions read the stored field, so an edge answers 100 whichever way it is walked.
    // The value depends on the source's field, which makes it a check that a copied evaluator
    // still finds its field.
    for (LONG direction : {ulvoNEDAlongDigitized, ulvoNEDAgainstDigitized})
      EXPECT_EQ(length->put_Evaluator(streets.Get(), direction, FieldEvaluator(L"[Shape_Length]").Get()), S_OK);
    length->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(0).Get());
    auto minutes = ConstantAttribute(L"Minutes", 1, 3);
    minutes->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(0).Get());
    definition->putref_Sources(ArrayOf({streets.Get(), turns.Get()}).Get());
    definition->putref_Attributes(ArrayOf({length.Get(), minutes.Get()}).Get());
    auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
    // The signpost class and table are referred to by name, so these strings must match the names
    // MakeSourceClasses creates.
    directions.As<INetworkDirections2>()->put_SignpostFeatureClassName(BString(L"Signposts"));
    directions.As<INetworkDirections2>()->put_SignpostStreetsTableName(BString(L"SignpostStreets"));
    definition->putref_NetworkDirections(directions.Get());
    definition->put_Buildable(VARIANT_TRUE);
    definition->put_SupportsTurns(VARIANT_TRUE);
    definition->put_LogicalNetworkName(BString(L"Net"));
    definition.As<IDataElement>()->put_Name(BString(L"Net"));
    // As the catalog gives it to a Kalvex it creates in a feature dataset.
    definition.As<IDataElement>()->put_CatalogPath(BString(L"/FD=Transport/KX=Net"));
    definition.As<IDEGeoDataset>()->putref_SpatialReference(reference_.Get());
    return definition;
  }

  // The source Kalvex's name as the catalog makes it: its name under its feature dataset's.
  ComPtr<IDatasetName> SourceKalvexName() {
    // Called for its effect: it makes sure the Kalvex exists and is built before a name for it is
    // handed out.
    SourceKalvex();
    return KalvexNameIn(sourceDataset_.Get(), L"Net");
  }
  static ComPtr<IDatasetName> KalvexNameIn(IFeatureDataset* dataset, const wchar_t* kalvex) {
    // Nothing here looks the Kalvex up, so a name can also be made for one that does not exist
    // yet, such as the expected result of a copy.
    ComPtr<IDatasetName> name;
    EXPECT_EQ(CreateByClsid(CLSID_KalvexName, name.AddressOf()), S_OK);
    name->put_Name(BString(kalvex));
    EXPECT_EQ(name->SetRelatedName(FullNameOf(dataset).Get()), S_OK);
    return name;
  }

  // The request that pastes the source Kalvex into the target's Transport.
  kxgis::PasteRequest Paste() {
    // The request is filled with pointers taken by Get, and names_ holds the references behind
    // them. Use a request before the next call to Paste, which replaces both names, and while the
    // world still exists.
    names_.kalvex = SourceKalvexName();
    names_.target = FullNameOf(targetDataset_.Get());
    kxgis::PasteRequest request;
    request.kalvex = names_.kalvex.Get();
    request.targetFeatureDataset = names_.target.Get();
    return request;
  }

  // The built network's answers; empty when the Kalvex cannot be opened.
  static NetworkAnswers Answers(IDataset* kalvex) {
    NetworkAnswers answers;
    auto query = QueryAs<IKalvexQuery>(kalvex);
    if (!query) return answers;
    ComPtr<IEnumNetworkElement> all;
    EXPECT_EQ(query->EnumElements(ulvoNETEdge, all.AddressOf()), S_OK);
    for (ComPtr<INetworkElement> element; all && all->Next(element.AddressOf()) == S_OK;) {
      auto edge = element.As<INetworkEdge>();
      std::ostringstream text;
      // An edge's line holds the street's name and positions, then Length and Minutes. No object
      // or class id goes in, as those may differ between a source and its copy.
      text << EdgeText(kalvex, edge.Get()) << " " << Value(edge.Get(), L"Length") << " " << Value(edge.Get(), L"Minutes");
      answers.edges.insert(text.str());
    }
    ComPtr<IForwardStar> star;
    ComPtr<IForwardStarAdjacencies> adjacencies;
    EXPECT_EQ(query->CreateForwardStar(star.AddressOf()), S_OK);
    EXPECT_EQ(query->CreateForwardStarAdjacencies(adjacencies.AddressOf()), S_OK);
    EXPECT_EQ(query->EnumElements(ulvoNETJunction, all.AddressOf()), S_OK);
    for (ComPtr<INetworkElement> element; all && all->Next(element.AddressOf()) == S_OK;) {
      auto junction = element.As<INetworkJunction>();
      EXPECT_EQ(star->QueryAdjacencies(junction.Get(), nullptr, nullptr, adjacencies.Get()), S_OK);
      LONG count = 0;
      adjacencies->get_Count(&count);
      // Sorted and without duplicates, so the text of a star does not depend on the order in which
      // the network lists the adjacent edges. The junction b, for instance, gives a line that
      // starts with "(100,0):".
      std::set<std::string> reached;
      for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkEdge> edge;
        // The query methods fill an object that the caller supplies, so an empty edge has to be
        // created before QueryEdge.
        CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
        double from = 0, to = 0;
        adjacencies->QueryEdge(i, edge.Get(), &from, &to);
        reached.insert(EdgeText(kalvex, edge.Get()));
      }
      std::ostringstream text;
      text << Place(junction.Get()) << ":";
      for (const auto& line : reached) text << " " << line;
      answers.stars.insert(text.str());
    }
    EXPECT_EQ(query->EnumElements(ulvoNETTurn, all.AddressOf()), S_OK);
    for (ComPtr<INetworkElement> element; all && all->Next(element.AddressOf()) == S_OK;) {
      auto turn = element.As<INetworkTurn>();
      LONG count = 0;
      turn->get_EdgeCount(&count);
      std::ostringstream text;
      text << "turn:";
      // Unlike the star, the edges keep their order, because a turn from S1 to S2 is not the same
      // as one from S2 to S1.
      for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkEdge> edge;
        CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
        turn->QueryEdge(i, edge.Get());
        text << " " << EdgeText(kalvex, edge.Get());
      }
      answers.turns.insert(text.str());
    }
    return answers;
  }

  IWorkspace* source() const { return source_.Get(); }
  IWorkspace* target() const { return target_.Get(); }
  IFeatureDataset* sourceDataset() const { return sourceDataset_.Get(); }
  IFeatureDataset* targetDataset() const { return targetDataset_.Get(); }
  ISpatialReference* reference() const { return reference_.Get(); }
  const std::filesystem::path& folder() const { return folder_.path(); }

  ComPtr<ITable> OpenTable(IWorkspace* workspace, const wchar_t* name) const {
    ComPtr<ITable> table;
    EXPECT_EQ(Features(workspace)->OpenTable(BString(name), &table), S_OK);
    return table;
  }
  // Adds a turn row from the first street to the second through b, naming the class id given.
  void AddTurnRow(LONG edgeClassId) {
    ComPtr<IFeatureClass> turns;
    ASSERT_EQ(Features(source_.Get())->OpenFeatureClass(BString(L"Turns"), &turns), S_OK);
    ComPtr<IFeature> feature;
    ASSERT_EQ(turns->CreateFeature(&feature), S_OK);
    // The line starts in the middle of S1 at (50, 0), passes b at (100, 0) and ends in the middle
    // of S2 at (150, 0), in agreement with the position 0.5 written for both edges below.
    feature->putref_Shape(Line({{{50, 0}, {100, 0}, {150, 0}}}).Get());
    // S1 is drawn from (0, 0) to (100, 0), so b, where the turn passes, lies at its end and not at
    // its start.
    Put(turns.Get(), feature.Get(), L"Edge1End", Variant(BString(L"Y")));
    for (auto [n, oid] : {std::pair{1, 1}, {2, 2}}) {
      const std::wstring edge = L"Edge" + std::to_wstring(n);
      // The class id is written as given, without a check that such a class exists, so a test can
      // store a row that names some other class. Both edges get the same id.
      Put(turns.Get(), feature.Get(), (edge + L"FCID").c_str(), Variant(edgeClassId));
      Put(turns.Get(), feature.Get(), (edge + L"FID").c_str(), Variant(static_cast<LONG>(oid)));
      Put(turns.Get(), feature.Get(), (edge + L"Pos").c_str(), Variant(0.5));
    }
    ASSERT_EQ(feature->Store(), S_OK);
  }
  // The 32-bit values of one field over a table's rows, in object-id order.
  static std::vector<LONG> Column(ITable* table, const wchar_t* field) {
    LONG index = -1;
    table->FindField(BString(field), &index);
    std::vector<LONG> values;
    ComPtr<ICursor> cursor;
    EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, &cursor), S_OK);
    for (ComPtr<IRow> row; cursor && cursor->NextRow(&row) == S_OK; row = nullptr) {
      Variant value;
      row->get_Value(index, &value);
      Variant number;
      // The stored value may come back in another numeric variant type, so it is converted before
      // lVal is read.
      VariantChangeType(&number, &value.Get(), 0, VT_I4);
      values.push_back(number.Get().lVal);
    }
    return values;
  }

 private:
  static ComPtr<IWorkspace> NewDatabase(const wchar_t* name, const std::filesystem::path& folder) {
    ComPtr<IWorkspaceFactory> factory;
    kxgis::NewGpkgWorkspaceFactory(&factory);
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(factory->Create(BString(Utf8ToWide(folder.string()).c_str()), BString(name), &workspace), S_OK);
    // Kalvexes with signposts are kept in the extension-dataset table.
    EXPECT_EQ(QueryAs<IWorkspaceSystemTablesSetup>(workspace.Get())->KeepExtensionDatasets(), S_OK);
    return workspace;
  }
  ComPtr<IWorkspace> NewDatabase(CopyStore store, const wchar_t* name) {
    if (store == CopyStore::GeoPackage) return NewDatabase(name, folder_.path());
    // The server object goes into servers_ before its workspace is made, so it outlives the
    // workspace held by the world.
    servers_.push_back(std::make_unique<kxtest::ServerDatabase>());
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(servers_.back()->Create(&workspace), S_OK);
    EXPECT_EQ(QueryAs<IWorkspaceSystemTablesSetup>(workspace.Get())->KeepExtensionDatasets(), S_OK);
    return workspace;
  }
  static ComPtr<IFeatureDataset> NewFeatureDataset(IWorkspace* workspace, const wchar_t* name,
                                                   ISpatialReference* reference) {
    ComPtr<IFeatureDataset> made;
    EXPECT_EQ(Features(workspace)->CreateFeatureDataset(BString(name), reference, &made), S_OK);
    return made;
  }
  ComPtr<IFeatureClass> NewClass(const wchar_t* name, IFields* fields) const {
    ComPtr<IFeatureClass> made;
    EXPECT_EQ(sourceDataset_->CreateFeatureClass(BString(name), fields, nullptr, nullptr, kGisFeatureTypeSimple,
                                                 BString(L"SHAPE"), BString(L""), &made),
              S_OK);
    return made;
  }
  // Fields are found by name, so callers do not depend on their order in the table. A missing
  // field fails the test with its name in the message, but ASSERT leaves only this function, and
  // the caller goes on to store the row.
  static void Put(ITable* table, IRow* row, const wchar_t* field, const Variant& value) {
    LONG index = -1;
    table->FindField(BString(field), &index);
    ASSERT_GE(index, 0) << WideToUtf8(field);
    ASSERT_EQ(row->put_Value(index, value.Get()), S_OK);
  }

  void MakeSourceClasses() {
    // Streets comes first because its class id is needed below, both for the turn row and for the
    // signpost street rows.
    auto streets = NewClass(L"Streets", MakeFields(kGisGeometryPolyline, reference_.Get(),
                                                   {{L"Name", kGisFieldString, 8}, {L"Shape_Length", kGisFieldDouble}})
                                            .Get());
    for (const StreetLine& line : kStreetLines) {
      ComPtr<IFeature> feature;
      ASSERT_EQ(streets->CreateFeature(&feature), S_OK);
      feature->putref_Shape(Line({{line.from, line.to}}).Get());
      Put(streets.Get(), feature.Get(), L"Name", Variant(BString(line.name)));
      // An ordinary double field that nothing here computes, so it is filled by hand with the true
      // length of each line.
      Put(streets.Get(), feature.Get(), L"Shape_Length", Variant(100.0));
      ASSERT_EQ(feature->Store(), S_OK);
    }
    ComPtr<ITurnFeatureClassInfo> info;
    ASSERT_EQ(CreateByClsid(CLSID_TurnFeatureClassInfo, info.AddressOf()), S_OK);
    ComPtr<IFields> turnFields;
    // The turn class takes its fields from the class description instead of a list made here;
    // AddTurnRow relies on them to include Edge1End and the FCID, FID and Pos fields of edges 1
    // and 2.
    info.As<IObjectClassDescription>()->get_RequiredFields(&turnFields);
    NewClass(L"Turns", turnFields.Get());
    LONG streetsId = -1;
    streets->get_ObjectClassID(&streetsId);
    AddTurnRow(streetsId);
    auto signposts = NewClass(L"Signposts", MakeFields(kGisGeometryPolyline, reference_.Get(),
                                                       {{L"ExitName", kGisFieldString, 16}})
                                                .Get());
    ComPtr<ITable> signpostStreets;
    // Created through the workspace and not the feature dataset, so the table lies at the top
    // level, outside Transport, where a copy has to find it separately.
    ASSERT_EQ(Features(source_.Get())
                  ->CreateTable(BString(L"SignpostStreets"),
                                MakeFields(kGisGeometryNull, nullptr,
                                           {{L"SignpostID", kGisFieldInteger}, {L"Sequence", kGisFieldInteger},
                                            {L"EdgeFCID", kGisFieldInteger}, {L"EdgeFID", kGisFieldInteger},
                                            {L"EdgeFrmPos", kGisFieldDouble}, {L"EdgeToPos", kGisFieldDouble}})
                                    .Get(),
                                nullptr, nullptr, BString(L""), &signpostStreets),
              S_OK);
    // Sequence 1 holds the real id of Streets, which a copy has to translate, and sequence 2 holds
    // 0, so a test can see what becomes of a row that names no class.
    for (auto [sequence, classId] : {std::pair{1, streetsId}, {2, 0}}) {
      ComPtr<IRow> row;
      ASSERT_EQ(signpostStreets->CreateRow(&row), S_OK);
      Put(signpostStreets.Get(), row.Get(), L"SignpostID", Variant(1));
      Put(signpostStreets.Get(), row.Get(), L"Sequence", Variant(static_cast<LONG>(sequence)));
      Put(signpostStreets.Get(), row.Get(), L"EdgeFCID", Variant(static_cast<LONG>(classId)));
      Put(signpostStreets.Get(), row.Get(), L"EdgeFID", Variant(1));
      ASSERT_EQ(row->Store(), S_OK);
    }
  }

  static std::string Value(INetworkEdge* edge, const wchar_t* attribute) {
    Variant value;
    edge->get_AttributeValueByName(BString(attribute), &value);
    Variant number;
    // Converted to a double first, so an attribute stored as an integer and one stored as a double
    // print alike when their values are equal.
    VariantChangeType(&number, &value.Get(), 0, VT_R8);
    std::ostringstream text;
    text << number.Get().dblVal;
    return text.str();
  }
  static std::string Place(INetworkJunction* junction) {
    ComPtr<IPointShape> point;
    kxgis::NewPoint(0, 0, point.AddressOf());
    junction->QueryPoint(point.Get());
    double x = 0, y = 0;
    point->QueryCoords(&x, &y);
    std::ostringstream text;
    text << "(" << x << "," << y << ")";
    return text.str();
  }
  // The street an edge comes from, by its Name field, with the positions it is walked in.
  static std::string EdgeText(IDataset* kalvex, INetworkEdge* edge) {
    LONG oid = -1;
    double from = 0, to = 0;
    edge->get_OID(&oid);
    edge->QueryPositions(&from, &to);
    ComPtr<IWorkspace> workspace;
    kalvex->get_Workspace(&workspace);
    ComPtr<IFeatureClass> streets;
    // Opened in the Kalvex's own workspace, so an edge of a copy takes its name from the copied
    // streets. The object id can be looked up in Streets directly because Definition has no other
    // edge source.
    Features(workspace.Get())->OpenFeatureClass(BString(L"Streets"), &streets);
    ComPtr<IFeature> feature;
    LONG index = -1;
    streets->FindField(BString(L"Name"), &index);
    Variant name;
    if (SUCCEEDED(streets->GetFeature(oid, &feature))) feature->get_Value(index, &name);
    std::ostringstream text;
    // A street that cannot be read shows as "?", so a broken object id appears as a difference in
    // the answers instead of stopping the test.
    text << (name.Get().vt == VT_BSTR ? WideToUtf8(BstrView(name.Get().bstrVal)) : "?") << "[" << from << "-" << to
         << "]";
    return text.str();
  }

  struct HeldNames {
    ComPtr<IDatasetName> kalvex, target;
  };

  // Members are destroyed from the last to the first, so the order of these declarations is part
  // of the teardown: names, datasets and workspaces go before the servers and folders that hold
  // their data. Keep new members that refer to a database below servers_.
  kxtest::ScratchTempFolder temp_;  // TMPDIR for the build logs
  ScratchFolder folder_;
  std::vector<std::unique_ptr<kxtest::ServerDatabase>> servers_;  // dropped after the workspaces go
  ComPtr<ISpatialReference> reference_;
  ComPtr<IWorkspace> source_, target_;
  ComPtr<IFeatureDataset> sourceDataset_, targetDataset_;
  // Null until SourceKalvex is first called.
  ComPtr<IDataset> sourceKalvex_;
  std::vector<ComPtr<IFeatureDataset>> others_;
  HeldNames names_;
};

}  // namespace kalvex::testing
