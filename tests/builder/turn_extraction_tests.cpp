// Turn extraction in a real build, in a GeoPackage feature dataset and beside shapefiles:
//
//            d                         S1 is one street a-b-c, split at b into two edges
//            |  S2                     S4 and S5 both join c and g; S7 and S8 both join g and k
//   a --S1-- b --S1-- c ==S4/S5== g ==S7/S8== k
//            |  S3
//            e                h --S6-- i   S9 leaves i and comes back to it
//
// The turn rows of the table become turns or error lines; the built turns are read back through
// the Kalvex's turn objects and honoured by its forward star. The junction a turn enters its last
// edge at is a table of its own, over a network that only answers each edge's junctions.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "builder/turn_extraction.h"
#include "framework/turn_interfaces.h"
#include "platform/gis/class_descriptions.h"
#include "tests/dataset/kalvex_build_fixture.h"
#include "tests/support/scratch_temp_folder.h"

namespace kalvex::testing {
namespace {

using Places = std::map<char, std::pair<double, double>>;
const Places kPlaces = {{'a', {0, 0}},   {'b', {100, 0}}, {'c', {200, 0}}, {'d', {100, 100}}, {'e', {100, -100}},
                        {'g', {300, 0}}, {'k', {400, 0}}, {'h', {500, 0}}, {'i', {600, 0}}};

struct StreetSpec {
  const char* name;
  std::initializer_list<std::pair<double, double>> path;
};
const StreetSpec kStreets[] = {
    {"S1", {{0, 0}, {100, 0}, {200, 0}}}, {"S2", {{100, 100}, {100, 0}}}, {"S3", {{100, 0}, {100, -100}}},
    {"S4", {{200, 0}, {300, 0}}},         {"S5", {{200, 0}, {250, 50}, {300, 0}}},
    {"S6", {{500, 0}, {600, 0}}},         {"S7", {{300, 0}, {400, 0}}},
    {"S8", {{300, 0}, {350, 50}, {400, 0}}}, {"S9", {{600, 0}, {650, 50}, {600, 100}, {600, 0}}},
};

// One edge of a turn row: a street by name ("Stops" names the junction class, "#999" an object
// id that no street has) and a position along it.
struct RowEdge {
  const char* street;
  double position;
};
struct TurnRow {
  const char* edge1End;
  std::vector<RowEdge> edges;
};

char PlaceAt(double x, double y) {
  for (const auto& [name, at] : kPlaces)
    if (std::fabs(at.first - x) < 0.5 && std::fabs(at.second - y) < 0.5) return name;
  return '?';
}

class TurnExtractionBuild : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    for (const StreetSpec& street : kStreets) {
      ComPtr<IFeature> feature;
      ASSERT_EQ(world_.streets()->CreateFeature(&feature), S_OK);
      ASSERT_EQ(feature->putref_Shape(Line({street.path}).Get()), S_OK);
      ASSERT_EQ(feature->Store(), S_OK);
      LONG oid = -1;
      feature->get_OID(&oid);
      streetIds_[street.name] = oid;
      streetNames_[oid] = street.name;
    }
    ComPtr<ITurnFeatureClassInfo> info;
    ASSERT_EQ(CreateByClsid(CLSID_TurnFeatureClassInfo, info.AddressOf()), S_OK);
    ComPtr<IFields> fields;
    info.As<IObjectClassDescription>()->get_RequiredFields(&fields);
    const HRESULT made =
        world_.featureDataset()
            ? world_.featureDataset()->CreateFeatureClass(BString(L"Turns"), fields.Get(), nullptr, nullptr,
                                                          kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &turns_)
            : world_.Features()->CreateFeatureClass(BString(L"Turns"), fields.Get(), nullptr, nullptr,
                                                    kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &turns_);
    ASSERT_EQ(made, S_OK);
    world_.streets()->get_ObjectClassID(&streetsClass_);
    world_.OpenClass(L"Stops")->get_ObjectClassID(&stopsClass_);
  }
  // Streets connect at any vertex, so S1 is split where S2 and S3 meet it.
  HeldKalvex Create() {
    NetworkDefinition defined = MakeNetworkDefinition(world_.reference());
    defined.streets.As<IEdgeFeatureSource>()->put_ClassConnectivityPolicy(ulvoNECPAnyVertex);
    auto turnSource = NewSource(CLSID_TurnFeatureSource, L"Turns");
    defined.definition->putref_Sources(ArrayOf({defined.streets.Get(), defined.stops.Get(), turnSource.Get()}).Get());
    defined.definition->put_SupportsTurns(VARIANT_TRUE);
    for (auto* attribute : {defined.minutes.Get(), defined.speed.Get(), defined.hops.Get()})
      attribute->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(0).Get());
    return world_.Initialized(defined.definition.Get());
  }

  HRESULT Build(HeldKalvex& kalvex) {
    ComPtr<IEnvelope> area, built;
    QueryAs<IGeoDataset>(world_.streets())->get_Extent(&area);
    return kalvex.As<IKalvexBuild>()->BuildNetwork(area.Get(), &built);
  }

  // Returns the new row's object id.
  LONG AddTurnRow(const TurnRow& row) {
    ComPtr<IFeature> feature;
    EXPECT_EQ(turns_->CreateFeature(&feature), S_OK);
    feature->putref_Shape(Line({{{0, 0}, {1, 1}}}).Get());
    Put(feature.Get(), L"Edge1End", Variant(BString(Utf8ToWide(row.edge1End).c_str())));
    for (size_t i = 0; i < row.edges.size(); ++i) {
      const std::string street = row.edges[i].street;
      const std::wstring n = std::to_wstring(i + 1);
      const LONG classId = street == "Stops" ? stopsClass_ : streetsClass_;
      const LONG oid = street[0] == '#' ? std::stoi(street.substr(1)) : streetIds_.at(street == "Stops" ? "S1" : street);
      Put(feature.Get(), (L"Edge" + n + L"FCID").c_str(), Variant(classId));
      Put(feature.Get(), (L"Edge" + n + L"FID").c_str(), Variant(oid));
      Put(feature.Get(), (L"Edge" + n + L"Pos").c_str(), Variant(row.edges[i].position));
    }
    EXPECT_EQ(feature->Store(), S_OK);
    LONG oid = -1;
    feature->get_OID(&oid);
    return oid;
  }
  void Put(IFeature* feature, const wchar_t* field, const Variant& value) {
    LONG index = -1;
    turns_->FindField(BString(field), &index);
    ASSERT_GE(index, 0);
    ASSERT_EQ(feature->put_Value(index, value.Get()), S_OK);
  }

  std::string EdgeText(INetworkEdge* edge) {
    LONG oid = -1;
    double from = 0, to = 0;
    edge->get_OID(&oid);
    edge->QueryPositions(&from, &to);
    std::ostringstream out;
    out << streetNames_[oid] << "[" << from << "-" << to << "]";
    return out.str();
  }
  static char JunctionPlace(INetworkJunction* junction) {
    ComPtr<IPointShape> point;
    kxgis::NewPoint(0, 0, point.AddressOf());
    junction->QueryPoint(point.Get());
    double x = 0, y = 0;
    point->QueryCoords(&x, &y);
    return PlaceAt(x, y);
  }

  // "<row oid> at <place>: <edge> <edge> ..." for every turn of the network, each edge with its
  // positions in the direction the turn walks it.
  std::vector<std::string> BuiltTurns(HeldKalvex& kalvex) {
    auto query = kalvex.As<IKalvexQuery>();
    std::vector<std::string> out;
    ComPtr<IEnumNetworkElement> turns;
    EXPECT_EQ(query->EnumElements(ulvoNETTurn, turns.AddressOf()), S_OK);
    for (ComPtr<INetworkElement> element; turns->Next(element.AddressOf()) == S_OK;) {
      auto turn = element.As<INetworkTurn>();
      LONG oid = -1, count = 0;
      turn->get_OID(&oid);
      ComPtr<INetworkJunction> at;
      CreateByClsid(CLSID_NetworkJunction, at.AddressOf());
      EXPECT_EQ(turn->QueryAtJunction(at.Get()), S_OK);
      std::ostringstream text;
      text << oid << " at " << JunctionPlace(at.Get()) << ":";
      turn->get_EdgeCount(&count);
      for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkEdge> edge;
        CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
        EXPECT_EQ(turn->QueryEdge(i, edge.Get()), S_OK);
        text << " " << EdgeText(edge.Get());
      }
      out.push_back(text.str());
    }
    return out;
  }

  // The adjacencies from one edge at a junction: each edge with its positions in the direction it
  // is walked, and "+<turn row oid>" for a stored turn (every other adjacency has an implicit turn).
  std::set<std::string> Adjacencies(HeldKalvex& kalvex, char at, const char* street, double position) {
    auto query = kalvex.As<IKalvexQuery>();
    ComPtr<IEnumNetworkElement> all;
    query->EnumElements(ulvoNETJunction, all.AddressOf());
    LONG atEid = -1, fromEid = -1;
    for (ComPtr<INetworkElement> element; all->Next(element.AddressOf()) == S_OK;)
      if (JunctionPlace(element.As<INetworkJunction>().Get()) == at) element->get_EID(&atEid);
    query->EnumElements(ulvoNETEdge, all.AddressOf());
    for (ComPtr<INetworkElement> element; all->Next(element.AddressOf()) == S_OK;) {
      auto edge = element.As<INetworkEdge>();
      LONG oid = -1;
      double from = 0, to = 0;
      edge->get_OID(&oid);
      edge->QueryPositions(&from, &to);
      if (streetNames_[oid] == street && from <= position && position < to) element->get_EID(&fromEid);
    }
    ComPtr<INetworkJunction> junction;
    ComPtr<INetworkEdge> fromEdge;
    CreateByClsid(CLSID_NetworkJunction, junction.AddressOf());
    CreateByClsid(CLSID_NetworkEdge, fromEdge.AddressOf());
    EXPECT_EQ(query->QueryJunction(atEid, junction.Get()), S_OK);
    EXPECT_EQ(query->QueryEdge(fromEid, ulvoNEDAlongDigitized, fromEdge.Get()), S_OK);
    ComPtr<IForwardStar> star;
    ComPtr<IForwardStarAdjacencies> result;
    EXPECT_EQ(query->CreateForwardStar(star.AddressOf()), S_OK);
    EXPECT_EQ(query->CreateForwardStarAdjacencies(result.AddressOf()), S_OK);
    EXPECT_EQ(star->QueryAdjacencies(junction.Get(), fromEdge.Get(), nullptr, result.Get()), S_OK);
    std::set<std::string> out;
    LONG count = 0;
    result->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<INetworkEdge> edge;
      CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
      double from = 0, to = 0;
      result->QueryEdge(i, edge.Get(), &from, &to);
      std::string text = EdgeText(edge.Get());
      VARIANT_BOOL hasTurn = VARIANT_FALSE;
      result->get_EntryFlag(i, &hasTurn);
      if (hasTurn) {
        ComPtr<INetworkTurn> turn;
        CreateByClsid(CLSID_NetworkTurn, turn.AddressOf());
        LONG oid = -1, eid = -1;
        EXPECT_EQ(result->QueryTurn(i, turn.Get()), S_OK);
        turn->get_EID(&eid);
        turn->get_OID(&oid);
        if (eid > 0) text += "+" + std::to_string(oid);
      }
      out.insert(text);
    }
    return out;
  }

  KalvexWorld world_{GetParam(), false};
  kxtest::ScratchTempFolder temp_;  // TMPDIR for the logs
  ComPtr<IFeatureClass> turns_;
  LONG streetsClass_ = 0, stopsClass_ = 0;
  std::map<std::string, LONG> streetIds_;
  std::map<LONG, std::string> streetNames_;
};

INSTANTIATE_TEST_SUITE_P(Stores, TurnExtractionBuild, ::testing::Values(Store::Database, Store::Shapefiles),
                         [](const ::testing::TestParamInfo<Store>& info) { return std::string(StoreName(info.param)); });

TEST_P(TurnExtractionBuild, RowsBecomeTurnsOrOneErrorLineEach) {
  struct Case {
    TurnRow row;
    const char* turn;   // the built turn, after the row's object id
    const char* error;  // the error line's message
  };
  const Case cases[] = {
      {{"Y", {{"S2", 0.5}, {"S1", 0.75}}}, "at b: S2[0-1] S1[0.5-1]", nullptr},
      {{"Y", {{"S1", 0.25}, {"S3", 0.5}}}, "at b: S1[0-0.5] S3[0-1]", nullptr},
      // The ranges are half-open: 0.5 lies on the second edge of S1.
      {{"N", {{"S1", 0.5}, {"S3", 0.5}}}, "at b: S1[1-0.5] S3[0-1]", nullptr},
      {{"Y", {{"S1", 1.0}, {"S4", 0.5}}}, "at c: S1[0.5-1] S4[0-1]", nullptr},
      // Two edges between the same junctions: Edge1End tells where the turn leaves the first.
      {{"Y", {{"S4", 0.5}, {"S5", 0.5}}}, "at g: S4[0-1] S5[1-0]", nullptr},
      {{"N", {{"S4", 0.5}, {"S5", 0.5}}}, "at c: S4[1-0] S5[0-1]", nullptr},
      // ... and for a longer turn, the edge before them.
      {{"Y", {{"S4", 0.5}, {"S7", 0.5}, {"S8", 0.5}}}, "at k: S4[0-1] S7[0-1] S8[1-0]", nullptr},
      {{"Y", {{"S2", 0.5}, {"S1", 0.75}}}, nullptr, "Turn element already exists."},
      {{"Y", {{"S2", 0.5}, {"S1", 0.75}, {"S4", 0.5}}}, nullptr,
       "The edges of the turn element conflict with existing interior/exterior edges."},
      {{"Y", {{"S6", 0.5}, {"S2", 0.5}, {"S1", 0.75}}}, nullptr,
       "The edges of the turn element are not connected to each other."},
      {{"Y", {{"S6", 0.5}, {"S9", 0.5}}}, nullptr, "One of the edges of the turn element is a self-loop."},
      // Connected walks that use an end edge again inside the turn.
      {{"Y", {{"S2", 0.5}, {"S2", 0.5}, {"S1", 0.75}}}, nullptr,
       "One of the interior edges of the turn element is the same as the first or last edge."},
      {{"Y", {{"S4", 0.5}, {"S1", 0.75}, {"S1", 0.75}}}, nullptr,
       "One of the interior edges of the turn element is the same as the first or last edge."},
      {{"Y", {{"Stops", 0.5}, {"S3", 0.5}}}, nullptr, "Cannot find edge element corresponding to turn identifier  1."},
      {{"Y", {{"S1", 0.25}, {"#999", 0.5}}}, nullptr, "Cannot find edge element corresponding to turn identifier  2."},
      // A position on no edge of the feature is no position on its last edge.
      {{"Y", {{"S1", 0.25}, {"S3", 1.5}}}, nullptr, "Cannot find edge element corresponding to turn identifier  2."},
      {{"Y", {{"S1", 0.25}, {"S6", 0.5}}}, nullptr, "Cannot find at junction."},
      {{"Y", {{"S1", 0.25}}}, nullptr, "Cannot find at junction."},
      {{"X", {{"S1", 0.25}, {"S3", 0.5}}}, nullptr, "Cannot interpret turn row."},
  };
  std::vector<std::string> turns, errors;
  for (const Case& c : cases) {
    const LONG oid = AddTurnRow(c.row);
    if (c.turn) turns.push_back(std::to_string(oid) + " " + c.turn);
    if (c.error) errors.push_back("SourceName: Turns, ObjectID: " + std::to_string(oid) + ", " + c.error);
  }
  HeldKalvex kalvex = Create();
  ASSERT_EQ(Build(kalvex), S_OK);
  EXPECT_EQ(BuiltTurns(kalvex), turns);
  EXPECT_EQ(FileLines(temp_.path() / "BuildErrors.txt"), errors);
  const std::string log = Masked(FileLines(temp_.path() / "Build.txt"));
  EXPECT_NE(log.find("Extracting Turns: <timing>   [<clock>]\n  Extracting Turns: <timing>   [<clock>]\n"
                     "         0 features: <timing>\n  Extracted Turns, " +
                     std::to_string(turns.size()) + " features: <timing>\nTurns Extracted:  <timing>\n"),
            std::string::npos)
      << log;
}

TEST_P(TurnExtractionBuild, TheForwardStarHonoursTheBuiltTurns) {
  const LONG dbc = AddTurnRow({"Y", {{"S2", 0.5}, {"S1", 0.75}}});
  const LONG cgc = AddTurnRow({"Y", {{"S4", 0.5}, {"S5", 0.5}}});
  HeldKalvex kalvex = Create();
  ASSERT_EQ(Build(kalvex), S_OK);
  const auto turn = [](const char* edge, LONG oid) { return std::string(edge) + "+" + std::to_string(oid); };
  EXPECT_EQ(Adjacencies(kalvex, 'b', "S2", 0.5),
            (std::set<std::string>{"S1[0.5-0]", turn("S1[0.5-1]", dbc), "S3[0-1]", "S2[1-0]"}));
  EXPECT_EQ(Adjacencies(kalvex, 'g', "S4", 0.5),
            (std::set<std::string>{turn("S5[1-0]", cgc), "S4[1-0]", "S7[0-1]", "S8[0-1]"}));
}

TEST_P(TurnExtractionBuild, ACancelDuringTurnExtractionEndsTheBuild) {
  AddTurnRow({"Y", {{"S2", 0.5}, {"S1", 0.75}}});
  AddTurnRow({"Y", {{"S1", 0.25}, {"S3", 0.5}}});
  HeldKalvex kalvex = Create();
  auto sink = StreetsWorld::Connect(kalvex);
  // Asked between the start of turn extraction and the attribute update.
  sink->cancelWhen = [](const std::vector<LONG>& steps, int) { return !steps.empty() && steps.back() == 8; };
  EXPECT_EQ(Build(kalvex), E_ABORT);
  EXPECT_EQ(StreetsWorld::Count(kalvex, ulvoNETTurn), 0);
  // The question after the first turn ends the extraction, and what the build made is taken out.
  const std::string log = Masked(FileLines(temp_.path() / "Build.txt"));
  EXPECT_NE(log.find("  Extracting Turns: <timing>   [<clock>]\n         0 features: <timing>\n\nRemoving Network Elements"),
            std::string::npos)
      << log;
}

// Edge i + 1 runs from junction first to junction second; nothing else is asked of the network.
class EdgeJunctions final : public ILogicalNetworkTopology {
 public:
  explicit EdgeJunctions(std::vector<std::pair<LONG, LONG>> edges) : edges_(std::move(edges)) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT QueryEdgeJunctions(LONG edge, LONG* from, LONG* to) override {
    if (edge < 1 || edge > static_cast<LONG>(edges_.size())) return E_INVALIDARG;
    std::tie(*from, *to) = edges_[static_cast<size_t>(edge - 1)];
    return S_OK;
  }

 private:
  std::vector<std::pair<LONG, LONG>> edges_;
};

TEST(TurnAtJunction, IsWhereTheTurnEntersItsLastEdge) {
  struct Case {
    const char* name;
    std::vector<std::pair<LONG, LONG>> edges;  // the turn's edges in order
    VARIANT_BOOL edge1End;
    LONG expected;
  };
  const Case cases[] = {
      {"one edge", {{1, 2}}, VARIANT_TRUE, 0},
      {"to-junction into from-junction", {{1, 2}, {2, 3}}, VARIANT_FALSE, 2},
      {"from-junctions shared", {{2, 1}, {2, 3}}, VARIANT_FALSE, 2},
      {"to-junctions shared", {{1, 2}, {3, 2}}, VARIANT_FALSE, 2},
      {"nothing shared", {{1, 2}, {3, 4}}, VARIANT_TRUE, 0},
      {"a gap before the last two is not looked for", {{7, 8}, {1, 2}, {2, 3}}, VARIANT_TRUE, 2},
      {"parallel, leaving the first at its to-junction", {{1, 2}, {1, 2}}, VARIANT_TRUE, 2},
      {"parallel, leaving the first at its from-junction", {{1, 2}, {1, 2}}, VARIANT_FALSE, 1},
      {"parallel the other way, to-junction", {{1, 2}, {2, 1}}, VARIANT_TRUE, 2},
      {"parallel after an edge into their from-junction", {{5, 1}, {1, 2}, {1, 2}}, VARIANT_FALSE, 2},
      {"parallel after an edge into their to-junction", {{2, 5}, {1, 2}, {1, 2}}, VARIANT_TRUE, 1},
      {"parallel after an edge that meets neither", {{7, 8}, {1, 2}, {1, 2}}, VARIANT_TRUE, 0},
      {"two parallel pairs", {{1, 2}, {1, 2}, {2, 3}, {2, 3}}, VARIANT_TRUE, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeJunctions network(c.edges);
    std::vector<LONG> eids;
    for (size_t i = 0; i < c.edges.size(); ++i) eids.push_back(static_cast<LONG>(i + 1));
    EXPECT_EQ(builder::FindTurnAtJunction(&network, static_cast<LONG>(eids.size()), eids.data(), c.edge1End), c.expected);
  }
}

}  // namespace
}  // namespace kalvex::testing
