// A Kalvex over the street data, for the build tests: the streets beside shapefiles (a copy of the
// data files in a scratch folder) or in a GeoPackage feature dataset of the streets' own spatial
// reference, a definition with one edge source and a Length attribute from [Shape], the event
// sinks a client connects, and counts read from the shapefile with shapelib.
#pragma once

#include <shapefil.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "storage/catalog/stored_definition.h"
#include "tests/dataset/kalvex_fixture.h"
#include "tests/support/scratch_temp_folder.h"
#include "tests/support/server_database.h"
#include "tests/test_data.h"

namespace kalvex::testing {

inline std::vector<std::string> FileLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Times, clock readings and memory figures vary from run to run.
inline std::string Masked(const std::vector<std::string>& lines) {
  static const std::regex timing(R"(\d+\.\d seconds \(\d+\.\d total\) - \d+ MB memory)");
  static const std::regex clock(R"(   \[[^\]]*\]$)");
  std::string out;
  for (const std::string& line : lines)
    out += std::regex_replace(std::regex_replace(line, timing, "<timing>"), clock, "   [<clock>]") + "\n";
  return out;
}

// What shapelib reads of the street data, apart from the system's readers.
struct StreetFacts {
  size_t distinctEnds = 0;
  size_t parts = 0;
  std::vector<double> lengths;  // per shape index: the planar length of all its parts
};

inline StreetFacts ReadStreetFacts() {
  StreetFacts facts;
  SHPHandle shp = SHPOpen((kxtest::StreetsFolder() / "streets.shp").string().c_str(), "rb");
  EXPECT_NE(shp, nullptr);
  if (!shp) return facts;
  int entities = 0;
  SHPGetInfo(shp, &entities, nullptr, nullptr, nullptr);
  std::set<std::pair<double, double>> ends;
  for (int i = 0; i < entities; ++i) {
    SHPObject* line = SHPReadObject(shp, i);
    double length = 0;
    for (int p = 0; p < line->nParts; ++p) {
      const int first = line->panPartStart[p];
      const int last = p + 1 < line->nParts ? line->panPartStart[p + 1] - 1 : line->nVertices - 1;
      ends.insert({line->padfX[first], line->padfY[first]});
      ends.insert({line->padfX[last], line->padfY[last]});
      for (int v = first; v < last; ++v)
        length += std::hypot(line->padfX[v + 1] - line->padfX[v], line->padfY[v + 1] - line->padfY[v]);
      ++facts.parts;
    }
    facts.lengths.push_back(length);
    SHPDestroyObject(line);
  }
  SHPClose(shp);
  facts.distinctEnds = ends.size();
  return facts;
}

// A client's sink: records the steps, and asks to cancel when the rule says so.
class RecordingSink final : public ComObject<IKalvexEventSink> {
 public:
  explicit RecordingSink(IUnknown* outer) : ComObject(outer) {}
  HRESULT Progress(LONG step, BSTR) override {
    steps.push_back(step);
    if (onProgress) onProgress(step);
    return S_OK;
  }
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override {
    ++questions;
    *cancel = cancelWhen && cancelWhen(steps, questions) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  std::vector<LONG> steps;
  int questions = 0;
  // (steps seen so far, questions asked including this one) -> cancel
  std::function<bool(const std::vector<LONG>&, int)> cancelWhen;
  std::function<void(LONG)> onProgress;
};

class StreetsWorld {
 public:
  // The streets' class takes the given name in the store (and its source in the definition).
  explicit StreetsWorld(Store store, std::wstring className = L"streets")
      : store_(store), className_(std::move(className)) {
    ComPtr<IWorkspaceFactory> factory;
    if (store == Store::Shapefiles) {
      for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
        std::filesystem::copy_file(kxtest::StreetsFolder() / (std::string("streets") + ext),
                                   folder_.path() / (WideToUtf8(className_) + ext));
      kxgis::NewShapefileWorkspaceFactory(&factory);
      EXPECT_EQ(factory->OpenFromFile(BString(folder_.wpath().c_str()), &workspace_), S_OK);
      EXPECT_EQ(workspace_.As<IFeatureWorkspace>()->OpenFeatureClass(BString(className_.c_str()), &streets_), S_OK);
      streets_.As<IGeoDataset>()->get_SpatialReference(&reference_);
      auto* container = new WorkspaceContainerDouble(workspace_.Get());
      container_ = ComPtr<IUnknown>(static_cast<IDatasetContainer*>(container));
      container->Release();
      return;
    }
    ComPtr<IWorkspaceFactory> shapes;
    kxgis::NewShapefileWorkspaceFactory(&shapes);
    ComPtr<IWorkspace> data;
    EXPECT_EQ(shapes->OpenFromFile(BString(Utf8ToWide(kxtest::StreetsFolder().string()).c_str()), &data), S_OK);
    ComPtr<IFeatureClass> original;
    EXPECT_EQ(data.As<IFeatureWorkspace>()->OpenFeatureClass(BString(L"streets"), &original), S_OK);
    original.As<IGeoDataset>()->get_SpatialReference(&reference_);
    if (store == Store::Server) {
      EXPECT_EQ(server_.Create(&workspace_), S_OK);
    } else {
      kxgis::NewGpkgWorkspaceFactory(&factory);
      EXPECT_EQ(factory->Create(BString(folder_.wpath().c_str()), BString(L"network"), &workspace_), S_OK);
    }
    EXPECT_EQ(workspace_.As<IFeatureWorkspace>()->CreateFeatureDataset(BString(L"Transport"), reference_.Get(),
                                                                       &dataset_),
              S_OK);
    // The feature dataset's own reference, as the database keeps it.
    reference_ = nullptr;
    dataset_.As<IGeoDataset>()->get_SpatialReference(&reference_);
    auto fields = MakeFields(kGisGeometryPolyline, reference_.Get(), {});
    EXPECT_EQ(dataset_->CreateFeatureClass(BString(className_.c_str()), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                           BString(L"SHAPE"), BString(L""), &streets_),
              S_OK);
    ComPtr<IFeatureCursor> in, out;
    original->Search(nullptr, VARIANT_TRUE, &in);
    streets_->Insert(VARIANT_TRUE, &out);
    for (ComPtr<IFeature> feature; in->NextFeature(&feature) == S_OK && feature;) {
      ComPtr<IGeometry> shape;
      feature->get_Shape(&shape);
      ComPtr<IRowValues> buffer;
      streets_->CreateFeatureBuffer(&buffer);
      buffer.As<IFeatureShape>()->putref_Shape(shape.Get());
      VARIANT oid;
      EXPECT_EQ(out->InsertFeature(buffer.Get(), &oid), S_OK);
    }
    EXPECT_EQ(out->Flush(), S_OK);
    auto* container = new FeatureDatasetContainerDouble(dataset_.Get());
    container_ = ComPtr<IUnknown>(static_cast<IDatasetContainer*>(container));
    container->Release();
  }

  Store store() const { return store_; }
  IFeatureClass* streets() const { return streets_.Get(); }
  IFeatureDataset* dataset() const { return dataset_.Get(); }
  ISpatialReference* reference() const { return reference_.Get(); }
  IUnknown* container() const { return container_.Get(); }
  const std::filesystem::path& folder() const { return folder_.path(); }
  const std::filesystem::path& temp() const { return temp_.path(); }
  // The shape index of a street's object id.
  int ShapeIndex(LONGLONG oid) const { return static_cast<int>(store_ == Store::Shapefiles ? oid : oid - 1); }

  // streets: an edge source of end-vertex connectivity; Length: [Shape] both ways; Twice: a
  // script over the edge's Length, evaluated when asked.
  ComPtr<IDEKalvex> Definition(bool withTwice = true) {
    auto definition = Make<IDEKalvex>(CLSID_DEKalvex);
    streetsSource_ = NewSource(CLSID_EdgeFeatureSource, className_.c_str());
    auto edges = streetsSource_.As<IEdgeFeatureSource>();
    edges->put_ClassConnectivityGroup(1);
    edges->put_ClassConnectivityPolicy(ulvoNECPEndVertex);
    length_ = ConstantAttribute(L"Length", 0, 0, ulvoNADTDouble);
    length_->put_Units(ulvoNAUUnknown);  // the data's own planar length
    for (LONG direction : {ulvoNEDAlongDigitized, ulvoNEDAgainstDigitized})
      EXPECT_EQ(length_->put_Evaluator(streetsSource_.Get(), direction, FieldEvaluator(L"[Shape]").Get()), S_OK);
    if (withTwice) {
      twice_ = ConstantAttribute(L"Twice", 0, 0, ulvoNADTDouble);
      twice_->put_Units(ulvoNAUUnknown);
      EXPECT_EQ(twice_->put_Evaluator(streetsSource_.Get(), ulvoNEDAlongDigitized,
                                      ScriptEvaluator(L"Edge.AttributeValueByName(\"Length\") * 2").Get()),
                S_OK);
    }
    definition->putref_Sources(ArrayOf({streetsSource_.Get()}).Get());
    definition->putref_Attributes(
        (withTwice ? ArrayOf({length_.Get(), twice_.Get()}) : ArrayOf({length_.Get()})).Get());
    definition->put_Buildable(VARIANT_TRUE);
    definition->put_SupportsTurns(VARIANT_FALSE);
    definition->put_LogicalNetworkName(BString(L"Net"));
    if (auto element = definition.As<IDataElement>()) element->put_Name(BString(L"Net"));
    if (auto geo = definition.As<IDEGeoDataset>()) geo->putref_SpatialReference(reference_.Get());
    return definition;
  }

  // A turn class of two edges beside the streets (the database store only).
  void CreateTurnClass(const wchar_t* name) {
    auto fields = MakeFields(kGisGeometryPolyline, reference_.Get(),
                             {{L"Edge1End", kGisFieldString, 1}, {L"Edge1FCID", kGisFieldInteger},
                              {L"Edge1FID", kGisFieldInteger}, {L"Edge1Pos", kGisFieldDouble},
                              {L"Edge2FCID", kGisFieldInteger}, {L"Edge2FID", kGisFieldInteger},
                              {L"Edge2Pos", kGisFieldDouble}});
    ComPtr<IFeatureClass> made;
    EXPECT_EQ(dataset_->CreateFeatureClass(BString(name), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                           BString(L"SHAPE"), BString(L""), &made),
              S_OK);
  }

  HeldKalvex Create(IDEKalvex* definition) {
    HeldKalvex kalvex = KalvexWorld::NewKalvex();
    EXPECT_EQ(kalvex->Initialize(container_.Get(), BString(L"Net"), VARIANT_FALSE, VARIANT_TRUE, BString(L"Net"),
                                 reference_.Get(), BString(L""), definition),
              S_OK);
    return kalvex;
  }
  HeldKalvex Open() {
    HeldKalvex kalvex = KalvexWorld::NewKalvex();
    EXPECT_EQ(kalvex->Open(container_.Get(), BString(L"Net")), S_OK);
    return kalvex;
  }

  // The Kalvex as a second connection to the same server database opens it (Store::Server).
  HeldKalvex OpenOverAnotherConnection() {
    ComPtr<IWorkspaceFactory> factory;
    kxgis::NewServerWorkspaceFactory(&factory);
    ComPtr<IWorkspace> other;
    EXPECT_EQ(factory->OpenFromFile(BString(server_.Connection().c_str()), &other), S_OK);
    ComPtr<IFeatureDataset> dataset;
    EXPECT_EQ(other.As<IFeatureWorkspace>()->OpenFeatureDataset(BString(L"Transport"), &dataset), S_OK);
    auto* container = new FeatureDatasetContainerDouble(dataset.Get());
    otherContainers_.emplace_back(static_cast<IDatasetContainer*>(container));
    container->Release();
    HeldKalvex kalvex = KalvexWorld::NewKalvex();
    EXPECT_EQ(kalvex->Open(otherContainers_.back().Get(), BString(L"Net")), S_OK);
    return kalvex;
  }

  static ComPtr<RecordingSink> Connect(HeldKalvex& kalvex) {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(kalvex.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IKalvexEventSink, &point), S_OK);
    ComPtr<IKalvexEventSink> sink;
    CreateObject<RecordingSink>(&sink);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    return ComPtr<RecordingSink>(static_cast<RecordingSink*>(sink.Get()));
  }

  // The whole extent of the streets.
  ComPtr<IEnvelope> Area() const {
    ComPtr<IEnvelope> area;
    streets_.As<IGeoDataset>()->get_Extent(&area);
    return area;
  }

  static LONGLONG Count(HeldKalvex& kalvex, LONG type) {
    LONGLONG count = -1;
    kalvex.As<IKalvexQuery2>()->get_ElementCount(type, &count);
    return count;
  }

  // The build time of the stored record, as a Kalvex opened now reads it.
  LONG StoredBuildTime() {
    HeldKalvex reader = Open();
    LONG time = -1;
    StoredCopy(reader.Get())->get_BuildTime(&time);
    return time;
  }
  // Rewrites the stored record with a build time of the test's choosing.
  static void SetStoredBuildTime(HeldKalvex& kalvex, LONG time) {
    ComPtr<IDEKalvex> copy = StoredCopy(kalvex.Get());
    ASSERT_EQ(copy->put_BuildTime(time), S_OK);
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(kalvex.As<IDataset>()->get_Workspace(&workspace), S_OK);
    LONG id = -1;
    kalvex.As<IDatasetSchemaRecords>()->get_DatasetID(&id);
    ASSERT_EQ(KalvexUtil::AlterKalvexsRecord(workspace.Get(), copy.Get(), id), S_OK);
  }

  ComPtr<IEvaluatedNetworkAttribute> length_, twice_;
  ComPtr<INetworkSource> streetsSource_;

 private:
  Store store_;
  std::wstring className_;
  kxtest::ScratchTempFolder temp_;  // TMPDIR for the logs
  ScratchFolder folder_;
  kxtest::ServerDatabase server_;  // dropped after the workspace goes
  std::vector<ComPtr<IUnknown>> otherContainers_;  // of the other connections' Kalvexes
  ComPtr<IWorkspace> workspace_;
  ComPtr<IFeatureDataset> dataset_;
  ComPtr<IFeatureClass> streets_;
  ComPtr<ISpatialReference> reference_;
  ComPtr<IUnknown> container_;
};

}  // namespace kalvex::testing
