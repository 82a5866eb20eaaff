// Small build fixtures: a network drawn as a picture of letters, its line and point sources in a
// spatial database, and the build stages run over them into a logical network, read back as edges
// between named places.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "builder/build_codes.h"
#include "builder/connectivity_matching.h"
#include "builder/element_creation.h"
#include "builder/geometry_extraction.h"
#include "builder/grid_key.h"
#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/core/host_objects.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/platform/network/network_fixture.h"
#include "tests/support/scratch_temp_folder.h"

namespace kalvex::builder::test {

using kxgis::test::Text;

// Marks an elevation as not given: Insert skips a field with this value, so it cannot serve as a
// real elevation in a case.
inline constexpr LONG kNoZ = INT32_MIN;
// Label takes this id to mean a system junction, so it must stay clear of the ids given to a
// case's sources, which count up from 1.
inline constexpr LONG kSystemJunctionSourceId = 100;
// Sort budgets in bytes, 1 MiB here and 1 GiB below. A fixture starts with the small one until
// SetSortBudget replaces it.
inline constexpr uint64_t kSmallBudget = 1 << 20;
inline constexpr uint64_t kInMemory = uint64_t{1} << 30;

// Letters of a picture are places: column c, row r is (c, -r) x spacing. Other characters are
// only drawing.
struct Picture {
  std::map<char, std::pair<double, double>> places;

  // With the default spacing, "a-b" over "  c" gives a at (0, 0), b at (20, 0) and c at (20, -10).
  // Upper and lower case are different places, and a letter drawn twice keeps its last position.
  // The extra places go in last, so they can move a drawn letter or add a place off the grid.
  explicit Picture(const char* drawing, double spacing = 10, std::map<char, std::pair<double, double>> extra = {}) {
    int row = 0;
    int col = 0;
    for (const char* p = drawing; *p; ++p) {
      if (*p == '\n') {
        ++row;
        col = 0;
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(*p))) places[*p] = {col * spacing, -row * spacing};
      ++col;
    }
    for (auto& [name, at] : extra) places[name] = at;
  }
  // Throws for a letter that is not in the picture, so a mistyped path stops the test instead of
  // using a wrong place.
  std::pair<double, double> At(char name) const { return places.at(name); }
  // The place within 0.5 of (x, y), or '?'.
  char NameOf(double x, double y) const {
    // The tolerance lets coordinates that were moved slightly by the build still find their
    // letter. Places must lie well over 0.5 apart, or the first in character order wins.
    for (auto& [name, at] : places) {
      if (std::fabs(at.first - x) < 0.5 && std::fabs(at.second - y) < 0.5) return name;
    }
    return '?';
  }
};

enum class SourceKind { Edge, Junction };

struct SourceSpec {
  SourceKind kind;
  // An edge source reads only the first group and throws if there is none; a junction source is
  // added to each group listed.
  std::vector<LONG> groups;  // one for an edge source
  LONG policy = 0;           // junctions: 0 Honor, 1 Override; edges: 0 AnyVertex, 1 EndVertex
  bool elevation = false;    // the source names its elevation fields
};

// A line over places, in a source of the case ("L<n>" by its order in the case).
struct LineSpec {
  // Counts from 0 in the case's source list; the source's id in the network is one more.
  int source;
  std::string path;  // letters; '|' starts a new part
  LONG fromZ = kNoZ;
  LONG toZ = kNoZ;
};

// A point feature at a place ("J<n>" by its order in the case).
struct PointSpec {
  int source;
  char at;
  LONG z = kNoZ;
};

// The counts and the edge list are filled only by a build that succeeds, and the counts stay 0 for
// an empty network. The logs are read back either way.
struct BuildResult {
  HRESULT hr = S_OK;
  MatchedLocations matched;
  uint64_t junctions = 0;
  uint64_t edges = 0;
  // "L1:a-b": an edge of line L1 from the junction at a to the one at b; a junction feature shows
  // as its label ("J1") in place of the letter.
  std::vector<std::string> edgeList;
  std::vector<std::string> buildLog;
  std::vector<std::string> errorLog;
};

// Lines come without their newline. An empty file gives an empty list, and a last line without a
// newline still counts.
inline std::vector<std::string> FileLines(const std::string& path) {
  std::istringstream in(kxgis::test::FileBytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A spatial database with the classes of the sources, a system junction class "SJ" (with ZELEV)
// and a logical network with the six built-in attributes, in a scratch folder that is TMPDIR too.
class BuildFixture {
 public:
  // The order matters: the classes are registered before objects are made, and the workspace and
  // the spatial reference must exist before MakeClass, which uses both.
  BuildFixture() {
    kxnet::RegisterNetworkClasses();
    EXPECT_EQ(kxgis::NewGpkgWorkspaceFactory(&factory_), S_OK);
    EXPECT_EQ(factory_->Create(Text(Utf8ToWide(temp_.path().string())), Text(L"data"), &workspace_), S_OK);
    features_ = workspace_.As<IFeatureWorkspace>();
    EXPECT_EQ(kxgis::NewSpatialReference(32633, L"WGS_1984_UTM_Zone_33N", kGisSrProjected, &reference_), S_OK);
    systemJunctions_ = MakeClass(L"SJ", kGisGeometryPoint, {{L"ZELEV", kGisFieldInteger}});
    EXPECT_EQ(kxnet::CreateFolderNetworks(temp_.path().string(), nullptr, networks_.AddressOf()), S_OK);
    EXPECT_EQ(networks_->CreateLogicalNetwork(kxtest::Bstr(L"Net"), 1, kxtest::Bstr(L""), VARIANT_FALSE, -1, 0, -1,
                                              network_.AddressOf()),
              S_OK);
    auto session = QueryAs<ILogicalNetworkEditSession>(network_.Get());
    // The attributes are added inside one schema change. The ids kept in columns_ tell the writer
    // where to store the values, and Edges uses the same ids to read coordinates back.
    session->StartSchemaChange();
    columns_.jcnX = kxtest::AddAttribute(network_.Get(), L"JcnX", 4, 2);
    columns_.jcnY = kxtest::AddAttribute(network_.Get(), L"JcnY", 4, 2);
    columns_.edgeFromAzimuth = kxtest::AddAttribute(network_.Get(), L"EdgeFromAzimuth", 4, 4);
    columns_.edgeToAzimuth = kxtest::AddAttribute(network_.Get(), L"EdgeToAzimuth", 4, 4);
    columns_.edgeFromPosition = kxtest::AddAttribute(network_.Get(), L"EdgeFromPosition", 4, 4);
    columns_.edgeToPosition = kxtest::AddAttribute(network_.Get(), L"EdgeToPosition", 4, 4);
    session->EndSchemaChange();
  }

  ComPtr<IFeatureClass> MakeClass(const std::wstring& name, LONG geometryType,
                                  std::initializer_list<kxgis::test::FieldSpec> extra) {
    auto fields = kxgis::test::MakeFields(geometryType, reference_.Get(), extra);
    ComPtr<IFeatureClass> made;
    // Checked with EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be
    // used in a function that returns one. The same holds for the constructor.
    EXPECT_EQ(features_->CreateFeatureClass(Text(name), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                            Text(L"SHAPE"), Text(L""), &made),
              S_OK);
    return made;
  }

  // Stores one feature through a cursor of its own and flushes it, so the feature is in the class
  // when the call returns. The pairs are field index and value.
  static void Insert(IFeatureClass* target, IGeometry* shape, std::vector<std::pair<LONG, LONG>> values) {
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(target->Insert(VARIANT_TRUE, &cursor), S_OK);
    ComPtr<IRowValues> buffer;
    ASSERT_EQ(target->CreateFeatureBuffer(&buffer), S_OK);
    for (auto [field, value] : values) {
      if (value == kNoZ) continue;
      ASSERT_EQ(buffer->put_Value(field, kxgis::test::Long(value)), S_OK);
    }
    ASSERT_EQ(buffer.As<IFeatureShape>()->putref_Shape(shape), S_OK);
    VARIANT oid;
    ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
    ASSERT_EQ(cursor->Flush(), S_OK);
  }

  // Makes the sources, their classes and features; source i has id i + 1.
  void Load(const Picture& picture, const std::vector<SourceSpec>& sources, const std::vector<LineSpec>& lines,
            const std::vector<PointSpec>& points) {
    // Ids, names and labels start from the first position, so Load is meant to be called once per
    // fixture and before AddEdgeSource. Names number all sources together: an edge source followed
    // by a junction source gives E1 and P2.
    for (size_t i = 0; i < sources.size(); ++i) {
      const SourceSpec& spec = sources[i];
      const std::wstring name = (spec.kind == SourceKind::Edge ? L"E" : L"P") + std::to_wstring(i + 1);
      BuildSource entry;
      if (spec.kind == SourceKind::Edge) {
        entry.sourceType = kEdgeSourceType;
        // Both elevation fields are always made, but the source is told their names only when the
        // case asks for elevation. A case can thus store elevations that the build has not been
        // pointed to.
        entry.featureClass =
            MakeClass(name, kGisGeometryPolyline, {{L"FROM_Z", kGisFieldInteger}, {L"TO_Z", kGisFieldInteger}});
        ComPtr<IEdgeFeatureSource> edge;
        EXPECT_EQ(CreateByClsid(CLSID_EdgeFeatureSource, edge.AddressOf()), S_OK);
        edge->put_ClassConnectivityGroup(spec.groups.at(0));
        edge->put_ClassConnectivityPolicy(spec.policy);
        if (spec.elevation) {
          edge->put_FromElevationFieldName(Text(L"FROM_Z"));
          edge->put_ToElevationFieldName(Text(L"TO_Z"));
        }
        entry.source = edge.As<INetworkSource>();
      } else {
        entry.sourceType = kJunctionSourceType;
        entry.featureClass = MakeClass(name, kGisGeometryPoint, {{L"Z", kGisFieldInteger}});
        ComPtr<IJunctionFeatureSource> junction;
        EXPECT_EQ(CreateByClsid(CLSID_JunctionFeatureSource, junction.AddressOf()), S_OK);
        for (LONG g : spec.groups) junction->AddClassConnectivityGroup(g);
        junction->put_ClassConnectivityPolicy(spec.policy);
        if (spec.elevation) junction->put_ElevationFieldName(Text(L"Z"));
        entry.source = junction.As<INetworkSource>();
      }
      entry.source->put_Name(Text(name));
      QueryAs<INetworkSourceEdit>(entry.source.Get())->put_ID(static_cast<LONG>(i + 1));
      input_.sources.push_back(entry);
    }
    // Foresees the object ids, on the footing that each class numbers its features 1, 2, 3 in
    // order of insertion. If the third line of a case is the first in source 1, its key is (2, 1)
    // and its label "L3".
    std::map<int, LONG> nextOid;
    for (size_t i = 0; i < lines.size(); ++i) {
      const LineSpec& line = lines[i];
      ComPtr<ILineEdit> shape;
      kxgis::NewPolyline(&shape);
      shape->StartPart();
      // The first part is already open, so only later parts need a bar: "ab|cd" makes one line of
      // two parts, a to b and c to d.
      for (char c : line.path) {
        if (c == '|') {
          shape->StartPart();
          continue;
        }
        const auto [x, y] = picture.At(c);
        shape->AddVertex(x, y);
      }
      // Indexes 2 and 3 are FROM_Z and TO_Z, and index 2 is Z for points. They depend on the order
      // in which MakeClass lays out the fields.
      Insert(Class(line.source), shape.As<IGeometry>().Get(), {{2, line.fromZ}, {3, line.toZ}});
      labels_[{line.source + 1, ++nextOid[line.source]}] = "L" + std::to_string(i + 1);
    }
    for (size_t i = 0; i < points.size(); ++i) {
      const PointSpec& point = points[i];
      const auto [x, y] = picture.At(point.at);
      Insert(Class(point.source), kxgis::test::Point(x, y).Get(), {{2, point.z}});
      labels_[{point.source + 1, ++nextOid[point.source]}] = "J" + std::to_string(i + 1);
    }
  }

  // An edge source over a class of its own (id: its position + 1).
  void AddEdgeSource(IFeatureClass* featureClass, LONG group, LONG policy) {
    BuildSource entry;
    entry.sourceType = kEdgeSourceType;
    entry.featureClass = ComPtr<IFeatureClass>(featureClass);
    ComPtr<IEdgeFeatureSource> edge;
    EXPECT_EQ(CreateByClsid(CLSID_EdgeFeatureSource, edge.AddressOf()), S_OK);
    edge->put_ClassConnectivityGroup(group);
    edge->put_ClassConnectivityPolicy(policy);
    entry.source = edge.As<INetworkSource>();
    entry.source->put_Name(Text(L"Streets"));
    // The id is taken before the source is appended, so the size plus one is the position the
    // source is about to get, counted from 1.
    QueryAs<INetworkSourceEdit>(entry.source.Get())->put_ID(static_cast<LONG>(input_.sources.size() + 1));
    input_.sources.push_back(entry);
  }
  IFeatureWorkspace* Features() { return features_.Get(); }
  // The byte budget of each sort of the next runs.
  void SetSortBudget(uint64_t bytes) { budget_ = bytes; }
  ISpatialReference* Reference() { return reference_.Get(); }

  // Throws for an index outside the list; a negative one turns into a huge unsigned value and is
  // caught the same way.
  IFeatureClass* Class(int source) { return input_.sources.at(static_cast<size_t>(source)).featureClass.Get(); }
  ExtractionInput& Input() { return input_; }
  IFeatureClass* SystemJunctions() { return systemJunctions_.Get(); }
  ILogicalNetwork* Network() { return network_.Get(); }
  const BuiltInColumns& Columns() const { return columns_; }
  const std::filesystem::path& Folder() const { return temp_.path(); }

  // Every stage in the build's order, as the build runs them; systemJunctionClass null for a
  // Kalvex without a system junction source.
  BuildResult Run(const Picture& picture, double xyPrecision = 1, bool withSystemJunctionSource = true,
                  std::wstring elevationField = L"", BuildEvents* events = nullptr) {
    BuildResult result;
    NoBuildEvents quiet;
    BuildLog log;
    // The logs are opened before the first stage, which may write to them, and closed before they
    // are read back, so that the text read is complete.
    log.Open();
    BuildContext context{log, events ? *events : quiet};
    input_.xyPrecision = xyPrecision;
    SystemJunctionLoad systemJunctions(withSystemJunctionSource ? systemJunctions_.Get() : nullptr,
                                       kSystemJunctionSourceId, elevationField);
    result.hr = RunStages(picture, systemJunctions, context, &result);
    // Must come before the result is returned: a failed build gives up the system junction load
    // instead of leaving it half done.
    if (FAILED(result.hr)) systemJunctions.Abandon();
    log.LogFinish(result.hr);
    log.Close();
    result.buildLog = FileLines(BuildLog::BuildLogPath());
    result.errorLog = FileLines(BuildLog::ErrorLogPath());
    if (SUCCEEDED(result.hr)) result.edgeList = Edges(picture);
    return result;
  }

  // System junctions have no feature in the case, so they show as the letter of their place. Other
  // elements are looked up by source and object id, and one the case did not load shows as "?".
  std::string Label(LONG source, LONGLONG oid, char place) const {
    if (source == kSystemJunctionSourceId) return std::string(1, place);
    const auto found = labels_.find({source, static_cast<LONG>(oid)});
    return found == labels_.end() ? "?" : found->second;
  }

  // The built edges as "L1:a-b", sorted.
  std::vector<std::string> Edges(const Picture& picture) {
    auto info = QueryAs<ILogicalNetworkClassInfo>(network_.Get());
    auto elements = QueryAs<ILogicalNetworkElements>(network_.Get());
    auto topology = QueryAs<ILogicalNetworkTurnEdit>(network_.Get());
    auto values = QueryAs<ILogicalNetworkValues64>(network_.Get());
    LONGLONG edgeCount = 0;
    info->get_EdgeCount64(&edgeCount);
    std::vector<std::string> out;
    // A junction's place is not stored with its ids, so it is found from the JcnX and JcnY
    // attributes and matched to a letter of the picture. The argument 1 asks for junctions here,
    // as 2 asks for edges below.
    auto junctionName = [&](LONGLONG eid) {
      LONG source = 0, sub = 0;
      LONGLONG oid = 0;
      elements->QueryIDs(eid, 1, &source, &oid, &sub);
      VARIANT x, y;
      values->GetValue(eid, 1, columns_.jcnX, &x);
      values->GetValue(eid, 1, columns_.jcnY, &y);
      return Label(source, oid, picture.NameOf(x.dblVal, y.dblVal));
    };
    // Counts on element ids running from 1 to the edge count without gaps.
    for (LONGLONG eid = 1; eid <= edgeCount; ++eid) {
      LONG source = 0, sub = 0;
      LONGLONG oid = 0;
      elements->QueryIDs(eid, 2, &source, &oid, &sub);
      LONGLONG from = 0, to = 0;
      topology->QueryEdgeJunctions(eid, &from, &to);
      out.push_back(Label(source, oid, '?') + ":" + junctionName(from) + "-" + junctionName(to));
    }
    // Sorting makes the list independent of the order in which edges were created. The order is
    // that of text, so "L10:a-b" comes before "L2:a-b", and expected lists must follow it.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // Each stage takes what the one before it produced, and the first failure ends the run. The
  // matched locations are written straight into the result, so a test can look at them even when a
  // later stage fails.
  HRESULT RunStages(const Picture& picture, SystemJunctionLoad& systemJunctions, BuildContext& context,
                    BuildResult* result) {
    HRESULT hr = systemJunctions.Prepare();
    if (FAILED(hr)) return hr;
    ExtractedVertices extracted;
    if (FAILED(hr = ExtractGeometry(input_, std::make_unique<VertexSorter>(budget_), context, &extracted)))
      return hr;
    // Matching works on vertices brought together by the sort, so it cannot start before this
    // succeeds.
    if (!extracted.vertices->Sort()) return BuildFailure(KX_E_BUILD_SORT_FAILED);
    NetworkWriter writer;
    if (FAILED(hr = NetworkWriter::Of(network_.Get(), columns_, &writer))) return hr;
    // Old elements are removed before new ones are written, so a fixture can be run again. The
    // system junction class is handed over only if this run has a source for it.
    if (FAILED(hr = RemoveNetworkElements(writer, systemJunctions.HasSource() ? systemJunctions_.Get() : nullptr,
                                          context.log)))
      return hr;
    double xmin, ymin, width, height;
    // The extent has to be read before extracted is moved into MatchConnectivity. Both sorters get
    // the same grid made from it, so junctions and edges are ordered by the same cells.
    extracted.vertices->GetExtent(&xmin, &ymin, &width, &height);
    const Grid grid = MakeGrid(xmin, ymin, width, height);
    MatchedLocations& matched = result->matched;
    if (FAILED(hr = MatchConnectivity(std::move(extracted), input_.xyPrecision,
                                      std::make_unique<JunctionSorter>(grid, budget_),
                                      std::make_unique<EdgeSorter>(grid, budget_), systemJunctions, context,
                                      &matched)))
      return hr;
    const uint64_t junctionRecords = matched.junctions->RecordCount();
    if (!matched.junctions->Sort()) return BuildFailure(KX_E_BUILD_SORT_FAILED);
    // A network without junctions is a success, not a failure: the log says so, the edges are not
    // sorted and nothing is created.
    if (junctionRecords == 0) {
      context.log.Write("Network is empty.\n");
      return S_OK;
    }
    if (!matched.edges->Sort()) return BuildFailure(KX_E_BUILD_SORT_FAILED);
    // Sized by the number of junction records and shared by the two creation steps. Junctions go
    // first, because the edges are joined through the ids in this array.
    auto ids = MakeJunctionIdArray(junctionRecords, context.log);
    if (!ids) return E_OUTOFMEMORY;
    CreatedJunctions junctions;
    if (FAILED(hr = CreateJunctions(*matched.junctions, systemJunctions.JunctionDescriptor(), *ids, writer, context,
                                    &junctions)))
      return hr;
    CreatedEdges edges;
    if (FAILED(hr = CreateEdges(*matched.edges, *ids, writer, context, &edges))) return hr;
    result->junctions = junctions.count;
    result->edges = edges.count;
    return S_OK;
  }

  // Declared first so that it is destroyed last: the workspace and the network, which have files
  // in this folder, are released before the folder goes.
  kxtest::ScratchTempFolder temp_;
  ComPtr<IWorkspaceFactory> factory_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<IFeatureWorkspace> features_;
  ComPtr<ISpatialReference> reference_;
  ComPtr<IFeatureClass> systemJunctions_;
  ComPtr<IWorkspaceLogicalNetworks> networks_;
  ComPtr<ILogicalNetwork> network_;
  BuiltInColumns columns_;
  ExtractionInput input_;
  // Keyed by source id, which is the case's index plus one, and then by object id.
  std::map<std::pair<LONG, LONG>, std::string> labels_;
  uint64_t budget_ = kSmallBudget;
};

}  // namespace kalvex::builder::test
