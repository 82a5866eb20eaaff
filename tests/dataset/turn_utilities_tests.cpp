// The turn utilities over a Kalvex beside shapefiles, reached through the hosted workspace
// extension, or in a GeoPackage feature dataset, reached through the feature dataset's extension,
// with its network made through the engine face:
//
//            J11
//            |  f7 (J10 -> J11)
//            J4 --f6-- J10
//            |  f2 (J2 -> J4)
//   J1 --f0--J2 --f1--> J3        f3 runs over f1 (a second edge J2 -> J3)
//
//   J5 --f4a-- J6 --f4b-- J7      f4 is one feature of two edges, 0..0.5 and 0.5..1
//   J8 --f5-- J9 ......           f5 has an edge over 0..0.5 of it only
//
// Turns (five edge sets) and ShortTurns (three, which in a GeoPackage take no nulls) are the turn
// sources, Spare a turn class that no Kalvex uses. Beside shapefiles Streets is the only other
// source and the junctions are system junctions; in a GeoPackage the junctions are Stops, and Ramps
// is a second edge source without edges.
// Features are named by their shape index fN; beside shapefiles that is the object id.
#include <gtest/gtest.h>

#include <cmath>

#include "definition/turn_feature_class_info.h"
#include "module/class_table.h"
#include "framework/enumerators.h"
#include "framework/storage_interfaces.h"
#include "framework/turn_interfaces.h"
#include "platform/com/module.h"
#include "platform/com/registry.h"
#include "platform/gis/workspace_extensions.h"
#include "tests/dataset/enum_factory_double.h"
#include "tests/dataset/kalvex_fixture.h"
#include "tests/evaluators/evaluator_test_support.h"

namespace kalvex::testing {
namespace {

using Geometry = ComPtr<IGeometry>;

void SetSearchLimit(DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ULVO\\Vantrel\\Kalvex", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"MaxTurnSearchChoices", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

struct WrittenEdge {
  LONG objectId;
  double position;
  bool operator==(const WrittenEdge&) const = default;
};
struct WrittenTurn {
  std::vector<WrittenEdge> edges;
  bool edge1AtTo = false;
  bool operator==(const WrittenTurn&) const = default;
};
std::ostream& operator<<(std::ostream& out, const WrittenTurn& turn) {
  for (const auto& edge : turn.edges) out << edge.objectId << "@" << edge.position << " ";
  return out << (turn.edge1AtTo ? "Y" : "N");
}

class TurnUtilitiesWorld : public ::testing::Test {
 protected:
  explicit TurnUtilitiesWorld(Store store) : world_{store, false} {}

  void SetUp() override {
    registry::Reset();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    classmap::AddClass(CLSID_KalvexEnumFactoryImpl, &CreateEnumFactoryDouble);
    const std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> streets = {
        {{0, 0}, {100, 0}},   {{100, 0}, {200, 0}}, {{100, 0}, {100, 100}},
        {{100, 0}, {200, 0}}, {{300, 0}, {400, 0}}, {{500, 0}, {600, 0}}, {{100, 100}, {200, 100}},
        {{200, 100}, {200, 200}}};
    for (const auto& [from, to] : streets) world_.AddStreet(Line({{from, to}}).Get(), 1);
    auto ramps = world_.CreateClass(L"Ramps", kGisGeometryPolyline, {{L"SPEED", kGisFieldInteger}});
    ComPtr<IFeature> ramp;
    ASSERT_EQ(ramps->CreateFeature(&ramp), S_OK);
    ASSERT_EQ(ramp->putref_Shape(Line({{{0, 200}, {100, 200}}}).Get()), S_OK);
    ASSERT_EQ(ramp->Store(), S_OK);
    MakeTurnClass(L"Turns");
    MakeTurnClass(L"Spare");
    MakeShortTurnClass();

    ComPtr<IDatasetContainer> container = OpenContainer();
    ASSERT_TRUE(container);
    NetworkDefinition defined = MakeNetworkDefinition(world_.reference());
    auto rampSource = NewSource(CLSID_EdgeFeatureSource, L"Ramps");
    rampSource.As<IEdgeFeatureSource>()->put_ClassConnectivityGroup(1);
    auto turnSource = NewSource(CLSID_TurnFeatureSource, L"Turns");
    auto shortTurnSource = NewSource(CLSID_TurnFeatureSource, L"ShortTurns");
    // A Kalvex kept straight beside shapefiles takes one edge source and no junction source.
    defined.definition->putref_Sources(
        (database() ? ArrayOf({defined.streets.Get(), defined.stops.Get(), rampSource.Get(), turnSource.Get(),
                               shortTurnSource.Get()})
                    : ArrayOf({defined.streets.Get(), turnSource.Get(), shortTurnSource.Get()}))
            .Get());
    defined.definition->put_SupportsTurns(VARIANT_TRUE);
    for (auto* attribute : {defined.minutes.Get(), defined.speed.Get(), defined.hops.Get()})
      attribute->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(0).Get());
    ComPtr<IDataset> net;
    ASSERT_EQ(container->CreateDataset(defined.definition.Get(), &net), S_OK);
    kalvex_ = net.As<IKalvex>();
    ASSERT_TRUE(kalvex_);
    AddNetwork();
    turns_ = Open(L"Turns");
    ASSERT_EQ(CreateByClsid(CLSID_TurnUtilities, utilities_.AddressOf()), S_OK);
  }
  void TearDown() override {
    // The feature dataset's extension keeps the Kalvexes it opened until it is told to let go,
    // which detaches them: every reference on the Kalvex goes first.
    utilities_ = nullptr;
    kalvex_ = nullptr;
    if (featureDataset_) QueryAs<IExtensionCache>(OpenContainer().Get())->ReleaseCache();
    registry::Reset();
  }

  // The Kalvex container as the host hands it out, from the workspace opened again now that the
  // extensions are registered.
  ComPtr<IDatasetContainer> OpenContainer() {
    if (!workspace_) {
      ComPtr<IWorkspaceFactory> factory;
      const bool database = this->database();
      database ? kxgis::NewGpkgWorkspaceFactory(&factory) : kxgis::NewShapefileWorkspaceFactory(&factory);
      const std::string path = world_.folder().string() + (database ? "/network.gpkg" : "/shapes");
      EXPECT_EQ(factory->OpenFromFile(BString(Utf8ToWide(path).c_str()), &workspace_), S_OK);
      if (database) {
        EXPECT_EQ(workspace_.As<IFeatureWorkspace>()->OpenFeatureDataset(BString(L"Transport"), &featureDataset_), S_OK);
      }
    }
    ComPtr<IUnknown> found;
    if (featureDataset_) {
      EXPECT_EQ(featureDataset_.As<IDatasetExtensionContainer>()->GetContainer(kKalvexDatasetType, &found), S_OK);
    } else {
      ComPtr<IWorkspaceExtension> extension;
      EXPECT_EQ(QueryAs<IWorkspaceExtensionLookup>(workspace_.Get())->FindExtension(kKalvexDatasetType, -1, &extension),
                S_OK);
      found = extension.As<IUnknown>();
    }
    return QueryAs<IDatasetContainer>(found.Get());
  }

  HRESULT CreateClass(const wchar_t* name, IFields* fields) {
    ComPtr<IFeatureClass> made;
    auto* dataset = world_.featureDataset();
    return dataset ? dataset->CreateFeatureClass(BString(name), fields, nullptr, nullptr, kGisFeatureTypeSimple,
                                                 BString(L"SHAPE"), BString(L""), &made)
                   : world_.Features()->CreateFeatureClass(BString(name), fields, nullptr, nullptr,
                                                           kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &made);
  }

  void MakeTurnClass(const wchar_t* name) {
    ComPtr<ITurnFeatureClassInfo> info;
    CreateByClsid(CLSID_TurnFeatureClassInfo, info.AddressOf());
    ComPtr<IFields> fields;
    info.As<IObjectClassDescription>()->get_RequiredFields(&fields);
    ASSERT_EQ(CreateClass(name, fields.Get()), S_OK);
  }

  void MakeShortTurnClass() {
    auto fields = MakeFields(kGisGeometryPolyline, world_.reference(),
                             {{L"Edge1End", kGisFieldString, 1},
                              {L"Edge1FCID", kGisFieldInteger, 0, false}, {L"Edge1FID", kGisFieldInteger, 0, false},
                              {L"Edge1Pos", kGisFieldDouble, 0, false}, {L"Edge2FCID", kGisFieldInteger, 0, false},
                              {L"Edge2FID", kGisFieldInteger, 0, false}, {L"Edge2Pos", kGisFieldDouble, 0, false},
                              {L"Edge3FCID", kGisFieldInteger, 0, false}, {L"Edge3FID", kGisFieldInteger, 0, false},
                              {L"Edge3Pos", kGisFieldDouble, 0, false}});
    // A new row must have its values from the start.
    for (int n = 1; n <= 3; ++n) {
      for (const wchar_t* suffix : {L"FCID", L"FID", L"Pos"}) {
        LONG index = -1;
        fields->FindField(BString((L"Edge" + std::to_wstring(n) + suffix).c_str()), &index);
        ComPtr<IField> field;
        ASSERT_EQ(fields->get_Field(index, &field), S_OK);
        field.As<IFieldEdit>()->put_DefaultValue(Variant(LONG{0}).Get());
      }
    }
    ASSERT_EQ(CreateClass(L"ShortTurns", fields.Get()), S_OK);
  }

  bool database() const { return world_.store() == Store::Database; }
  const wchar_t* JunctionClassName() const { return database() ? L"Stops" : L"Net_Junctions"; }

  // The object id of the feature at a shape index: shapefiles count from 0, a GeoPackage from 1.
  LONG Oid(LONG shapeIndex) const { return world_.store() == Store::Database ? shapeIndex + 1 : shapeIndex; }

  void AddNetwork() {
    auto engine = kalvex_.As<IKalvexEngine>();
    ComPtr<IFeatureClass> stops, streets;
    kalvex_.As<IKalvexClasses>()->get_ClassByName(BString(JunctionClassName()), &stops);
    kalvex_.As<IKalvexClasses>()->get_ClassByName(BString(L"Streets"), &streets);
    const std::pair<double, double> junctions[] = {{0, 0},   {100, 0}, {200, 0}, {100, 100}, {300, 0}, {350, 0},
                                                   {400, 0}, {500, 0}, {550, 0}, {200, 100}, {200, 200}};
    LONG oid = 0, eid = -1;
    for (const auto& [x, y] : junctions) {
      Geometry point = Point(x, y);
      point->putref_SpatialReference(world_.reference());
      ASSERT_EQ(engine->AddJunctionElement(stops.Get(), ++oid, point.Get(), &eid), S_OK);
    }
    struct EdgeSpec {
      LONG feature, from, to;
      double fromPosition, toPosition;
    };
    const EdgeSpec edges[] = {{0, 1, 2, 0, 1},     {1, 2, 3, 0, 1},   {2, 2, 4, 0, 1},  {3, 2, 3, 0, 1},
                              {4, 5, 6, 0, 0.5},   {4, 6, 7, 0.5, 1.0}, {5, 8, 9, 0, 0.5}, {6, 4, 10, 0, 1},
                              {7, 10, 11, 0, 1}};
    for (const auto& e : edges)
      ASSERT_EQ(engine->AddEdgeElement(streets.Get(), Oid(e.feature), e.from, e.to, e.fromPosition, e.toPosition, 0, 0,
                                       &eid),
                S_OK);
  }

  ComPtr<IFeatureClass> Open(const wchar_t* name) {
    ComPtr<IFeatureClass> opened;
    if (featureDataset_)
      featureDataset_->OpenFeatureClass(BString(name), &opened);
    else
      workspace_.As<IFeatureWorkspace>()->OpenFeatureClass(BString(name), &opened);
    return opened;
  }
  ComPtr<IFeatureClass> KalvexClass(const wchar_t* name) {
    ComPtr<IFeatureClass> found;
    kalvex_.As<IKalvexClasses>()->get_ClassByName(BString(name), &found);
    return found;
  }
  HRESULT Bind() { return utilities_->SetTurnFeatureClass(turns_.Get(), nullptr, nullptr, nullptr); }

  // The turn a row holds, as the turn class layout reads it back, by shape index.
  WrittenTurn ReadBack(IFeature* row, IFeatureClass* turnClass = nullptr) {
    ComPtr<ITurnFeatureClassInfo> info;
    CreateByClsid(CLSID_TurnFeatureClassInfo, info.AddressOf());
    EXPECT_EQ(info->Bind(turnClass ? turnClass : turns_.Get()), S_OK);
    EXPECT_EQ(info->ReadTurn(row), S_OK);
    WrittenTurn turn;
    LONG count = 0, streetsId = 0;
    KalvexClass(L"Streets")->get_ObjectClassID(&streetsId);
    info->get_EdgeCount(&count);
    for (LONG i = 0; i < count; ++i) {
      LONG classId = 0, objectId = 0;
      double position = 0;
      info->GetEdge(i, &classId, &objectId, &position);
      EXPECT_EQ(classId, streetsId);
      turn.edges.push_back({objectId - Oid(0), std::round(position * 100) / 100});
    }
    VARIANT_BOOL atTo = VARIANT_FALSE;
    info->get_Edge1End(&atTo);
    turn.edge1AtTo = atTo != VARIANT_FALSE;
    return turn;
  }

  // Every sequence the last search found, written into a new row and read back.
  std::vector<WrittenTurn> WrittenSequences() {
    LONG count = 0;
    utilities_->get_SequenceCount(&count);
    std::vector<WrittenTurn> written;
    for (LONG i = 0; i < count; ++i) {
      auto row = NewTurnRow();
      EXPECT_EQ(utilities_->WriteSequence(i, row.Get()), S_OK);
      written.push_back(ReadBack(row.Get()));
    }
    return written;
  }

  ComPtr<IFeature> NewTurnRow(IFeatureClass* turnClass = nullptr) {
    ComPtr<IFeature> row;
    EXPECT_EQ((turnClass ? turnClass : turns_.Get())->CreateFeature(&row), S_OK);
    return row;
  }

  KalvexWorld world_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<IFeatureDataset> featureDataset_;
  ComPtr<IKalvex> kalvex_;
  ComPtr<IFeatureClass> turns_;
  ComPtr<ITurnUtilities> utilities_;
};

class TurnUtilitiesTest : public TurnUtilitiesWorld {
 protected:
  TurnUtilitiesTest() : TurnUtilitiesWorld(Store::Shapefiles) {}
};

// Two edge sources: only in a feature dataset.
class TurnUtilitiesInDatabase : public TurnUtilitiesWorld {
 protected:
  TurnUtilitiesInDatabase() : TurnUtilitiesWorld(Store::Database) {}
};

class TurnUtilitiesInStore : public TurnUtilitiesWorld, public ::testing::WithParamInterface<Store> {
 protected:
  TurnUtilitiesInStore() : TurnUtilitiesWorld(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Stores, TurnUtilitiesInStore, ::testing::Values(Store::Database, Store::Shapefiles),
                         [](const ::testing::TestParamInfo<Store>& info) { return std::string(StoreName(info.param)); });

TEST_F(TurnUtilitiesTest, TurnClassFindsItsKalvexThroughTheWorkspaceExtension) {
  ComPtr<ITurnFeatureClassInfo> info;
  CreateByClsid(CLSID_TurnFeatureClassInfo, info.AddressOf());
  ComPtr<IKalvex> found;
  ASSERT_EQ(info->FindKalvex(turns_.Get(), found.AddressOf()), S_OK);
  EXPECT_TRUE(SameObject(found.Get(), kalvex_.Get()));
  EXPECT_EQ(info->FindKalvex(Open(L"Spare").Get(), found.AddressOf()), KX_E_TURN_CLASS_KALVEX_NOT_FOUND);
  EXPECT_FALSE(found);
}

TEST_F(TurnUtilitiesTest, TurnsBecomeEdgeSequencesOrClearErrors) {
  ASSERT_EQ(Bind(), S_OK);
  struct Case {
    const char* name;
    std::initializer_list<std::pair<double, double>> line;
    HRESULT expected;
    WrittenTurn turn;
  };
  const Case cases[] = {
      {"through the junction where the first edge ends", {{50, 0}, {100, 0}, {150, 0}}, S_OK, {{{0, 0.5}, {1, 0.5}}, true}},
      {"from an edge that starts at the junction", {{100, 50}, {100, 0}, {150, 0}}, S_OK, {{{2, 0.5}, {1, 0.5}}, false}},
      {"several vertices on each edge", {{10, 0}, {30, 0}, {60, 0}, {120, 0}, {170, 0}}, S_OK,
       {{{0, 0.1}, {1, 0.7}}, true}},
      {"edges that share no junction", {{50, 0}, {375, 0}}, KX_E_TURN_EDGES_NOT_CONNECTED, {}},
      {"a vertex on no edge of its feature", {{525, 0}, {575, 0}}, KX_E_TURN_NO_NETWORK_EDGE, {}},
      {"a start off every edge feature", {{50, 50}, {100, 0}, {150, 0}}, KX_E_TURN_START_OFF_EDGES, {}},
      {"an end off every edge feature", {{50, 0}, {100, 0}, {150, 50}}, KX_E_TURN_END_OFF_EDGES, {}},
      {"one vertex", {{50, 0}}, KX_E_TURN_TOO_FEW_VERTICES, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = NewTurnRow();
    ASSERT_EQ(utilities_->CreateTurn(Line({c.line}).Get(), row.Get()), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(ReadBack(row.Get()), c.turn);
    }
  }
  // Two parts, and a point in place of a line.
  EXPECT_EQ(utilities_->CreateTurn(Line({{{50, 0}, {100, 0}}, {{100, 0}, {150, 0}}}).Get(), NewTurnRow().Get()),
            KX_E_TURN_MULTIPART);
  EXPECT_EQ(utilities_->CreateTurn(Point(50, 0).Get(), NewTurnRow().Get()), KX_E_TURN_NOT_POLYLINE);
  // A start at the very end of an edge gives no sequence: every choice fails.
  EXPECT_TRUE(FAILED(utilities_->CreateTurn(Line({{{0, 0}, {100, 0}, {150, 0}}}).Get(), NewTurnRow().Get())));
}

TEST_F(TurnUtilitiesTest, FailedConnectionNamesBothEdges) {
  ASSERT_EQ(Bind(), S_OK);
  ASSERT_EQ(utilities_->CreateTurn(Line({{{50, 0}, {375, 0}}}).Get(), NewTurnRow().Get()),
            KX_E_TURN_EDGES_NOT_CONNECTED);
  EXPECT_EQ(TakeErrorText(), L"Streets:0 and Streets:4 (0.50 - 1.00)");
}

TEST_F(TurnUtilitiesTest, AllSequencesAreFoundInspectedAndWritten) {
  ASSERT_EQ(Bind(), S_OK);
  const Geometry line = Line({{{50, 0}, {100, 0}, {150, 0}}});
  VARIANT_BOOL more = VARIANT_TRUE;
  LONG count = -1;
  ASSERT_EQ(utilities_->FindEdgeSequences(line.Get(), VARIANT_FALSE, &more), S_OK);
  utilities_->get_SequenceCount(&count);
  EXPECT_EQ(std::make_pair(count, more), std::make_pair(LONG{1}, VARIANT_BOOL{VARIANT_FALSE}));

  ASSERT_EQ(utilities_->FindEdgeSequences(line.Get(), VARIANT_TRUE, &more), S_OK);
  EXPECT_EQ(more, VARIANT_TRUE);
  utilities_->get_SequenceCount(&count);
  ASSERT_EQ(count, 2);
  // The same search gives the same sequences in the same order.
  EXPECT_EQ(WrittenSequences(),
            (std::vector<WrittenTurn>{{{{0, 0.5}, {1, 0.5}}, true}, {{{0, 0.5}, {3, 0.5}}, true}}));

  ComPtr<IFeatureShape> feature;
  LONG label = -1, classId = 0, streetsId = 0;
  double from = -1, to = -1;
  BString name;
  ASSERT_EQ(utilities_->GetSequenceEdge(1, 1, &feature, &label, &from, &to, &classId, &name), S_OK);
  KalvexClass(L"Streets")->get_ObjectClassID(&streetsId);
  LONG oid = 0;
  QueryAs<IRowIdentity>(feature.Get())->get_OID(&oid);
  EXPECT_EQ(oid, 3);
  EXPECT_EQ(std::make_tuple(from, to, classId, std::wstring(name.View())),
            std::make_tuple(0.0, 1.0, streetsId, std::wstring(L"Streets")));
  EXPECT_LT(streetsId, 0);  // beside shapefiles
  EXPECT_EQ(utilities_->GetSequenceEdge(2, 0, &feature, &label, &from, &to, &classId, &name), E_INVALIDARG);
  EXPECT_EQ(utilities_->GetSequenceEdgeCount(0, &count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(utilities_->WriteSequence(2, NewTurnRow().Get()), E_INVALIDARG);

  // CreateTurn searches on its own and leaves the inspected sequences alone.
  ASSERT_EQ(utilities_->CreateTurn(Line({{{100, 50}, {100, 0}, {150, 0}}}).Get(), NewTurnRow().Get()), S_OK);
  utilities_->get_SequenceCount(&count);
  EXPECT_EQ(count, 2);
}

TEST_F(TurnUtilitiesTest, SearchStopsAtTheRegistryLimitWithOneLogLine) {
  std::vector<std::wstring> lines;
  SetDebugOutputSink([&](std::wstring_view text) { lines.emplace_back(text); });
  SetSearchLimit(3);
  ASSERT_EQ(Bind(), S_OK);
  const Geometry line = Line({{{50, 0}, {100, 0}, {150, 0}}});
  VARIANT_BOOL more = VARIANT_TRUE;
  // The first choice is valid: a search for one sequence stays under the limit.
  EXPECT_EQ(utilities_->FindEdgeSequences(line.Get(), VARIANT_FALSE, &more), S_OK);
  EXPECT_TRUE(lines.empty());
  // All eight choices would be tried.
  EXPECT_EQ(utilities_->FindEdgeSequences(line.Get(), VARIANT_TRUE, &more), KX_E_TURN_SEARCH_LIMIT);
  SetDebugOutputSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L"stopped after 3 choices"), std::wstring::npos);
  LONG count = -1;
  utilities_->get_SequenceCount(&count);
  EXPECT_EQ(count, 0);
  SetSearchLimit(8);
  EXPECT_EQ(utilities_->FindEdgeSequences(line.Get(), VARIANT_TRUE, &more), S_OK);
}

TEST_F(TurnUtilitiesTest, BindingRefusesWhatIsNoTurnOfAKalvex) {
  auto junctions = KalvexClass(JunctionClassName()), streets = KalvexClass(L"Streets");
  EXPECT_EQ(utilities_->SetTurnFeatureClass(nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(utilities_->SetTurnFeatureClass(streets.Get(), nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(utilities_->SetTurnFeatureClass(Open(L"Spare").Get(), nullptr, nullptr, nullptr), KX_E_TURN_CLASS_UNUSED);
  EXPECT_EQ(utilities_->CreateTurn(Line({{{50, 0}, {150, 0}}}).Get(), NewTurnRow().Get()), E_FAIL);

  ComPtr<IArray> classes = ArrayOf({junctions.Get()});
  ComPtr<IStringArray> names;
  ComPtr<IIntegerList> labels;
  CreateByClsid(CLSID_StringArray, names.AddressOf());
  CreateByClsid(CLSID_IntegerList, labels.AddressOf());
  names->Add(BString(JunctionClassName()));
  labels->Add(0);
  EXPECT_EQ(utilities_->SetTurnFeatureClass(turns_.Get(), classes.Get(), nullptr, labels.Get()), E_INVALIDARG);
  EXPECT_EQ(utilities_->SetTurnFeatureClass(turns_.Get(), classes.Get(), names.Get(), labels.Get()),
            KX_E_TURN_NO_EDGE_SOURCE);
  // Chosen sources carry their display names into the error texts.
  classes = ArrayOf({streets.Get()});
  names->RemoveAll();
  names->Add(BString(L"Roads"));
  ASSERT_EQ(utilities_->SetTurnFeatureClass(turns_.Get(), classes.Get(), names.Get(), labels.Get()), S_OK);
  EXPECT_EQ(utilities_->CreateTurn(Line({{{50, 0}, {375, 0}}}).Get(), NewTurnRow().Get()),
            KX_E_TURN_EDGES_NOT_CONNECTED);
  EXPECT_EQ(TakeErrorText(), L"Roads:0 and Roads:4 (0.50 - 1.00)");
}

TEST_F(TurnUtilitiesInDatabase, RegistryAddsAndRemovesTheSourceAskedFor) {
  ASSERT_EQ(Bind(), S_OK);
  auto ramps = KalvexClass(L"Ramps"), streets = KalvexClass(L"Streets"), stops = KalvexClass(L"Stops");
  auto fieldsOf = [&](IFeatureClass* featureClass) {
    ComPtr<IFeature> feature;
    featureClass->GetFeature(Oid(0), &feature);
    ComPtr<IFields> fields;
    return utilities_->GetSourceFields(QueryAs<IFeatureShape>(feature.Get()).Get(), &fields);
  };
  ASSERT_EQ(fieldsOf(ramps.Get()), S_OK);
  // The second entry goes; the first stays.
  EXPECT_EQ(utilities_->RemoveEdgeSource(ramps.Get()), S_OK);
  EXPECT_EQ(fieldsOf(ramps.Get()), E_FAIL);
  EXPECT_EQ(fieldsOf(streets.Get()), S_OK);
  // A point class and a namesake from another workspace are not the Kalvex's edge sources.
  EXPECT_EQ(utilities_->AddEdgeSource(stops.Get(), BString(L"Stops"), 0), S_OK);
  auto namesake = world_.OpenClass(L"Ramps");
  EXPECT_EQ(utilities_->AddEdgeSource(namesake.Get(), BString(L"Ramps"), 0), S_OK);
  EXPECT_EQ(fieldsOf(ramps.Get()), E_FAIL);
  EXPECT_EQ(utilities_->AddEdgeSource(ramps.Get(), BString(L"Ramps"), 0), S_OK);
  EXPECT_EQ(fieldsOf(ramps.Get()), S_OK);
  EXPECT_EQ(utilities_->RemoveEdgeSource(streets.Get()), S_OK);
  EXPECT_EQ(fieldsOf(streets.Get()), E_FAIL);
  EXPECT_EQ(fieldsOf(ramps.Get()), S_OK);
}

// A turn over fewer edges than the class has edge sets leaves the rest empty: null where the
// fields take nulls, else 0, 0 and 0.0 (a GeoPackage class may refuse nulls; shapefiles never do).
TEST_P(TurnUtilitiesInStore, UnusedEdgeSetsAreWrittenAsTheirFieldsAllow) {
  const bool database = GetParam() == Store::Database;
  struct Case {
    const wchar_t* turnClass;
    std::vector<std::string> third;  // Edge3FCID, Edge3FID, Edge3Pos
  };
  const Case cases[] = {
      {L"Turns", {"null", "null", "null"}},
      {L"ShortTurns", database ? std::vector<std::string>{"I4 0", "I4 0", "R8 0"}
                               : std::vector<std::string>{"null", "null", "null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(StoreName(GetParam())) + " " + WideToUtf8(c.turnClass));
    auto turnClass = Open(c.turnClass);
    ASSERT_EQ(utilities_->SetTurnFeatureClass(turnClass.Get(), nullptr, nullptr, nullptr), S_OK);
    auto row = NewTurnRow(turnClass.Get());
    ASSERT_EQ(utilities_->CreateTurn(Line({{{50, 0}, {100, 0}, {150, 0}}}).Get(), row.Get()), S_OK);
    EXPECT_EQ(ReadBack(row.Get(), turnClass.Get()), (WrittenTurn{{{0, 0.5}, {1, 0.5}}, true}));
    std::vector<std::string> third;
    for (const wchar_t* name : {L"Edge3FCID", L"Edge3FID", L"Edge3Pos"}) {
      LONG index = -1;
      turnClass->FindField(BString(name), &index);
      Variant value;
      ASSERT_EQ(row->get_Value(index, &value), S_OK);
      const VARIANT& v = value.Get();
      third.push_back(v.vt == VT_NULL ? "null"
                      : v.vt == VT_I4 ? "I4 " + std::to_string(v.lVal)
                      : v.vt == VT_R8 ? "R8 " + std::to_string(static_cast<int>(v.dblVal))
                                      : "vt " + std::to_string(v.vt));
    }
    EXPECT_EQ(third, c.third);
  }
}

TEST_P(TurnUtilitiesInStore, SequencesAreCheckedAgainstJunctionsAndTheEdgeSets) {
  struct Case {
    const char* name;
    const wchar_t* turnClass;
    std::initializer_list<std::pair<double, double>> line;
    HRESULT expected;
    WrittenTurn turn;
  };
  // One vertex inside each of f0, f2, f6 and f7.
  const Case cases[] = {
      {"four edges in a class of five edge sets", L"Turns",
       {{50, 0}, {100, 50}, {150, 100}, {200, 150}}, S_OK,
       {{{0, 0.5}, {2, 0.5}, {6, 0.5}, {7, 0.5}}, true}},
      {"four edges in a class of three", L"ShortTurns",
       {{50, 0}, {100, 50}, {150, 100}, {200, 150}}, KX_E_TURN_TOO_MANY_EDGES, {}},
      // Walking f0 back towards J1, the line cannot go on at J2.
      {"the shared junction is not where the turn leaves the first edge", L"Turns", {{60, 0}, {40, 0}, {150, 0}},
       KX_E_TURN_EDGES_WRONG_JUNCTION, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto turnClass = Open(c.turnClass);
    ASSERT_EQ(utilities_->SetTurnFeatureClass(turnClass.Get(), nullptr, nullptr, nullptr), S_OK);
    auto row = NewTurnRow(turnClass.Get());
    ASSERT_EQ(utilities_->CreateTurn(Line({c.line}).Get(), row.Get()), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(ReadBack(row.Get(), turnClass.Get()), c.turn);
    }
  }
}

// The line's last vertex lies on f1 and on f3 (which run over each other): the choices that end on
// the other one of them after the first give longer sequences that start like a shorter one.
TEST_P(TurnUtilitiesInStore, ASequenceThatExtendsAShorterOneIsDropped) {
  ASSERT_EQ(Bind(), S_OK);
  VARIANT_BOOL more = VARIANT_FALSE;
  ASSERT_EQ(utilities_->FindEdgeSequences(Line({{{50, 0}, {150, 0}, {160, 0}}}).Get(), VARIANT_TRUE, &more), S_OK);
  EXPECT_EQ(WrittenSequences(),
            (std::vector<WrittenTurn>{{{{0, 0.5}, {1, 0.6}}, true}, {{{0, 0.5}, {3, 0.6}}, true}}));
}

}  // namespace
}  // namespace kalvex::testing
