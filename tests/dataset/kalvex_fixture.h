// A small world for the Kalvex's tests: a workspace (a GeoPackage with a feature dataset, or a
// folder of shapefiles) holding a street class and a stop class, the container that owns Kalvexes
// there, and a definition over those classes. Kalvexes are made through the class table and let go
// the way a container lets them go: detached from the owner, then released.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dataset/kalvex.h"
#include "framework/dataset_interfaces.h"
#include "framework/instance_creation.h"
#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"
#include "tests/dataset/container_test_doubles.h"
#include "tests/definition/de_kalvex_test_support.h"
#include "tests/evaluators/evaluator_test_doubles.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/support/server_database.h"

namespace kalvex::testing {

using kxgis::test::Line;
using kxgis::test::MakeFields;
using kxgis::test::Point;
using kxgis::test::ScratchFolder;

// Database: a GeoPackage; Server: a database on the test server (tests/support/server_database.h).
enum class Store { Database, Shapefiles, Server };

inline const char* StoreName(Store store) {
  return store == Store::Database ? "GeoPackage" : store == Store::Server ? "Server" : "Shapefiles";
}

// A Kalvex as a container holds it: one reference of its own, counted apart from its owner's.
class HeldKalvex {
 public:
  HeldKalvex() = default;
  explicit HeldKalvex(IKalvex* kalvex) : kalvex_(kalvex) {}
  HeldKalvex(HeldKalvex&& other) noexcept : kalvex_(std::exchange(other.kalvex_, nullptr)) {}
  HeldKalvex& operator=(HeldKalvex&& other) noexcept {
    Reset();
    kalvex_ = std::exchange(other.kalvex_, nullptr);
    return *this;
  }
  ~HeldKalvex() { Reset(); }
  void Reset() {
    if (!kalvex_) return;
    // The face's reference is given back while the owner still counts it; only then detach.
    IAggregationOwner* owner = nullptr;
    if (SUCCEEDED(kalvex_->QueryInterface(IID_IAggregationOwner, reinterpret_cast<void**>(&owner)))) {
      owner->Release();
      owner->put_OuterUnknown(nullptr);
    }
    std::exchange(kalvex_, nullptr)->Release();
  }
  IKalvex* operator->() const { return kalvex_; }
  IKalvex* Get() const { return kalvex_; }
  explicit operator bool() const { return kalvex_ != nullptr; }
  template <class I>
  ComPtr<I> As() const {
    return QueryAs<I>(kalvex_);
  }

 private:
  IKalvex* kalvex_ = nullptr;
};

class KalvexWorld {
 public:
  // elementDoubles false: the binary keeps the real element classes.
  explicit KalvexWorld(Store store, bool elementDoubles = true) : store_(store) {
    // The script evaluator makes element objects when it initialises; their classes come later.
    if (elementDoubles) ServeElementDoubles();
    kxgis::NewSpatialReference(32633, L"WGS_1984_UTM_Zone_33N", kGisSrProjected, &reference_);
    // Beside shapefiles with its text, so that the classes' .prj files carry it.
    if (store == Store::Shapefiles)
      reference_.As<ISpatialReferenceEdit>()->Define(
        32633, BString(L"WGS_1984_UTM_Zone_33N"), kGisSrProjected, BString(L"WGS_1984"), 6378137.0, 298.257223563,
        BString(L"PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID["
                L"\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
                L"0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
                L"PARAMETER[\"Central_Meridian\",15.0],PARAMETER[\"Scale_Factor\",0.9996],UNIT[\"Meter\",1.0]]"));
    ComPtr<IWorkspaceFactory> factory;
    if (store == Store::Database || store == Store::Server) {
      if (store == Store::Server) {
        EXPECT_EQ(server_.Create(&workspace_), S_OK);
      } else {
        kxgis::NewGpkgWorkspaceFactory(&factory);
        EXPECT_EQ(factory->Create(BString(folder_.wpath().c_str()), BString(L"network"), &workspace_), S_OK);
      }
      EXPECT_EQ(Features()->CreateFeatureDataset(BString(L"Transport"), reference_.Get(), &dataset_), S_OK);
      container_ = ComPtr<IUnknown>(static_cast<IDatasetContainer*>(fdContainer_ = new FeatureDatasetContainerDouble(dataset_.Get())));
      fdContainer_->Release();
    } else {
      kxgis::NewShapefileWorkspaceFactory(&factory);
      EXPECT_EQ(factory->Create(BString(folder_.wpath().c_str()), BString(L"shapes"), &workspace_), S_OK);
      container_ = ComPtr<IUnknown>(static_cast<IDatasetContainer*>(wsContainer_ = new WorkspaceContainerDouble(workspace_.Get())));
      wsContainer_->Release();
    }
    streets_ = CreateClass(L"Streets", kGisGeometryPolyline, {{L"SPEED", kGisFieldInteger}});
    stops_ = CreateClass(L"Stops", kGisGeometryPoint, {});
    // Beside shapefiles the classes' own reference, as read back from their .prj files.
    if (store == Store::Shapefiles) {
      reference_ = nullptr;
      streets_.As<IGeoDataset>()->get_SpatialReference(&reference_);
    }
  }

  Store store() const { return store_; }
  IWorkspace* workspace() const { return workspace_.Get(); }
  IUnknown* container() const { return container_.Get(); }
  IFeatureDataset* featureDataset() const { return dataset_.Get(); }
  ISpatialReference* reference() const { return reference_.Get(); }
  IFeatureClass* streets() const { return streets_.Get(); }
  const std::filesystem::path& folder() const { return folder_.path(); }
  const std::string& serverDatabase() const { return server_.Name(); }  // Store::Server
  int ContainerUpdates() const { return fdContainer_ ? fdContainer_->updates : wsContainer_->updates; }

  ComPtr<IFeatureWorkspace> Features() const { return workspace_.As<IFeatureWorkspace>(); }

  ComPtr<IFeatureClass> CreateClass(const wchar_t* name, LONG geometryType,
                                    std::initializer_list<kxgis::test::FieldSpec> extra) {
    auto fields = MakeFields(geometryType, reference_.Get(), extra);
    ComPtr<IFeatureClass> made;
    HRESULT hr = dataset_ ? dataset_->CreateFeatureClass(BString(name), fields.Get(), nullptr, nullptr,
                                                        kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &made)
                          : Features()->CreateFeatureClass(BString(name), fields.Get(), nullptr, nullptr,
                                                           kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &made);
    EXPECT_EQ(hr, S_OK);
    return made;
  }

  ComPtr<IFeatureClass> OpenClass(const wchar_t* name) const {
    ComPtr<IFeatureClass> opened;
    if (dataset_)
      dataset_->OpenFeatureClass(BString(name), &opened);
    else
      Features()->OpenFeatureClass(BString(name), &opened);
    return opened;
  }

  void AddStreet(IGeometry* shape, LONG speed) {
    ComPtr<IFeature> feature;
    ASSERT_EQ(streets_->CreateFeature(&feature), S_OK);
    ASSERT_EQ(feature->putref_Shape(shape), S_OK);
    ASSERT_EQ(feature->put_Value(2, Variant(speed).Get()), S_OK);
    ASSERT_EQ(feature->Store(), S_OK);
  }

  // A new, not yet opened Kalvex, made by its class identifier.
  static HeldKalvex NewKalvex() {
    IKalvex* made = nullptr;
    EXPECT_EQ(CreateByClsid(CLSID_Kalvex, &made), S_OK);
    return HeldKalvex(made);
  }

  HRESULT Initialize(HeldKalvex& kalvex, IDEKalvex* definition, const wchar_t* name = L"Net",
                     const wchar_t* keyword = L"") {
    VARIANT_BOOL turns = VARIANT_FALSE, buildable = VARIANT_FALSE;
    definition->get_SupportsTurns(&turns);
    definition->get_Buildable(&buildable);
    return kalvex->Initialize(container_.Get(), BString(name), turns, buildable, BString(name), reference_.Get(),
                              BString(keyword), definition);
  }

  HeldKalvex Initialized(IDEKalvex* definition, const wchar_t* name = L"Net") {
    HeldKalvex kalvex = NewKalvex();
    EXPECT_EQ(Initialize(kalvex, definition, name), S_OK);
    return kalvex;
  }

  HeldKalvex Opened(const wchar_t* name = L"Net", HRESULT expected = S_OK) {
    HeldKalvex kalvex = NewKalvex();
    EXPECT_EQ(kalvex->Open(container_.Get(), BString(name)), expected);
    return kalvex;
  }

 private:
  Store store_;
  kxtest::ServerDatabase server_;  // dropped after everything below has gone
  ScratchFolder folder_;
  ComPtr<ISpatialReference> reference_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<IFeatureDataset> dataset_;
  ComPtr<IUnknown> container_;
  FeatureDatasetContainerDouble* fdContainer_ = nullptr;  // owned through container_
  WorkspaceContainerDouble* wsContainer_ = nullptr;       // owned through container_
  ComPtr<IFeatureClass> streets_;
  ComPtr<IFeatureClass> stops_;
};

inline ComPtr<INetworkEvaluatorInfo> FieldEvaluator(const wchar_t* expression) {
  ComPtr<INetworkFieldEvaluator> evaluator = Make<INetworkFieldEvaluator>(CLSID_NetworkFieldEvaluator);
  evaluator->SetExpression(BString(expression), BString(L""));
  return evaluator.As<INetworkEvaluatorInfo>();
}

inline ComPtr<INetworkEvaluatorInfo> ScriptEvaluator(const wchar_t* expression) {
  ComPtr<INetworkScriptEvaluator> evaluator = Make<INetworkScriptEvaluator>(CLSID_NetworkScriptEvaluator);
  evaluator->SetExpression(BString(expression), BString(L""));
  return evaluator.As<INetworkEvaluatorInfo>();
}

// The network's definition: edges from Streets, junctions from Stops, and three attributes —
// "Minutes" (constants: 1 for junctions, 2 for edges), "Speed" (the SPEED field along the streets,
// a constant against them) and "Hops" (a script over the network's counts).
struct NetworkDefinition {
  ComPtr<IDEKalvex> definition;
  ComPtr<INetworkSource> streets, stops;
  ComPtr<IEvaluatedNetworkAttribute> minutes, speed, hops;
};

inline ComPtr<IEvaluatedNetworkAttribute> ConstantAttribute(const wchar_t* name, LONG junction, LONG edge,
                                                             LONG dataType = ulvoNADTInteger) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewEvaluatedAttribute(name, junction, edge);
  attribute->put_DataType(dataType);
  return attribute;
}

inline NetworkDefinition MakeNetworkDefinition(ISpatialReference* reference, bool buildable = true) {
  NetworkDefinition made;
  made.definition = Make<IDEKalvex>(CLSID_DEKalvex);
  made.streets = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  made.stops = NewSource(CLSID_JunctionFeatureSource, L"Stops");
  made.streets.As<IEdgeFeatureSource>()->put_ClassConnectivityGroup(1);
  made.stops.As<IJunctionFeatureSource>()->AddClassConnectivityGroup(1);
  made.minutes = ConstantAttribute(L"Minutes", 1, 2);
  made.speed = ConstantAttribute(L"Speed", 0, 0);
  EXPECT_EQ(made.speed->put_Evaluator(made.streets.Get(), ulvoNEDAlongDigitized, FieldEvaluator(L"[SPEED]").Get()),
            S_OK);
  EXPECT_EQ(made.speed->put_Evaluator(made.streets.Get(), ulvoNEDAgainstDigitized, ConstantEvaluator(7).Get()), S_OK);
  made.hops = ConstantAttribute(L"Hops", 0, 0, ulvoNADTDouble);
  EXPECT_EQ(made.hops->put_Evaluator(made.streets.Get(), ulvoNEDAlongDigitized, ScriptEvaluator(L"1 + 1").Get()),
            S_OK);
  made.definition->putref_Sources(ArrayOf({made.streets.Get(), made.stops.Get()}).Get());
  made.definition->putref_Attributes(ArrayOf({made.minutes.Get(), made.speed.Get(), made.hops.Get()}).Get());
  made.definition->put_Buildable(buildable ? VARIANT_TRUE : VARIANT_FALSE);
  made.definition->put_SupportsTurns(VARIANT_FALSE);
  made.definition->put_LogicalNetworkName(BString(L"Net"));
  if (auto element = made.definition.As<IDataElement>()) element->put_Name(BString(L"Net"));
  if (auto geo = made.definition.As<IDEGeoDataset>()) geo->putref_SpatialReference(reference);
  return made;
}

// The network's definition over Streets alone, as a Kalvex kept straight beside shapefiles takes it.
inline NetworkDefinition MakeStreetsNetworkDefinition(ISpatialReference* reference) {
  NetworkDefinition made = MakeNetworkDefinition(reference);
  made.definition->putref_Sources(ArrayOf({made.streets.Get()}).Get());
  made.stops = nullptr;
  return made;
}

// The ids of a list's items, in order.
inline std::vector<LONG> IdsOf(IArray* list) {
  std::vector<LONG> ids;
  for (const auto& item : ItemsOf(list)) {
    LONG id = -1;
    if (auto state = QueryAs<ISchemaItemState>(item.Get())) state->get_ID(&id);
    ids.push_back(id);
  }
  return ids;
}

// The network attribute names of the Kalvex's logical network, in order.
inline std::vector<std::wstring> NetworkColumns(IKalvex* kalvex) {
  std::vector<std::wstring> names;
  ComPtr<IKalvexLogicalNetwork> face = QueryAs<IKalvexLogicalNetwork>(kalvex);
  ComPtr<ILogicalNetworkHandle> network;
  if (!face || FAILED(face->get_LogicalNetwork(&network))) return names;
  auto attributes = network.As<ILogicalNetworkAttributes>();
  LONG count = 0;
  attributes->get_AttributeCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<ILogicalNetworkAttribute> attribute;
    attributes->get_Attribute(i, &attribute);
    BString name;
    attribute->get_Name(&name);
    names.push_back(std::wstring(name.View()));
  }
  return names;
}

// Element mask of a named network attribute (-1 when there is none).
inline LONG ColumnMask(IKalvex* kalvex, const wchar_t* name) {
  ComPtr<ILogicalNetworkHandle> network;
  QueryAs<IKalvexLogicalNetwork>(kalvex)->get_LogicalNetwork(&network);
  ComPtr<ILogicalNetworkAttribute> attribute;
  network.As<ILogicalNetworkAttributes>()->FindAttribute(BString(name), &attribute);
  LONG mask = -1;
  if (attribute) attribute->get_ElementTypes(&mask);
  return mask;
}

// An evaluator made by a class identifier of the tests' own, so that the copies a definition makes
// of it are recording evaluators too. What they do is set for all of them at once.
inline constexpr CLSID CLSID_RecordingEvaluator = MakeGuid("3B7A0C52-9E14-4D86-B1F3-6A2C8E0D4F19");

struct RecordingSettings {
  bool failInitialize = false;
  VARIANT_BOOL needsFields = VARIANT_FALSE;
  std::vector<std::wstring> initializedWith;  // the source names given to Initialize, "" for none
};
inline RecordingSettings& Recording() {
  static RecordingSettings settings;
  return settings;
}

class RecordingEvaluator final : public ComObject<INetworkEvaluatorInfo, INetworkEvaluator> {
 public:
  explicit RecordingEvaluator(IUnknown* outer) : ComObject(outer) {}
  HRESULT get_Name(BSTR* name) override { return (*name = SysAllocString(L"Recording")), S_OK; }
  HRESULT get_DisplayName(BSTR* name) override { return (*name = SysAllocString(L"Recording")), S_OK; }
  HRESULT get_NeedsFields(VARIANT_BOOL* needs) override {
    *needs = readsFields >= 0 ? (readsFields ? VARIANT_TRUE : VARIANT_FALSE) : Recording().needsFields;
    return S_OK;
  }
  int readsFields = -1;  // -1: as the settings say
  HRESULT get_RequiredFieldNames(IStringArray** names) override { return (*names = nullptr), S_OK; }
  HRESULT Refresh() override { return S_OK; }
  HRESULT Initialize(IKalvex*, IDEKalvex*, INetworkSource* source, INetworkAttribute*) override {
    BString name;
    if (source) source->get_Name(&name);
    Recording().initializedWith.push_back(std::wstring(name.View()));
    if (Recording().failInitialize)
      return PemmetUtil::ChainError(KX_E_EVALUATOR_NOT_INITIALIZED, IID_INetworkEvaluator, L"recording evaluator");
    return S_OK;
  }
  HRESULT put_Data(IPropertySet*) override { return S_OK; }
  HRESULT get_Data(IPropertySet** data) override { return (*data = nullptr), S_OK; }
  HRESULT get_IsDirty(VARIANT_BOOL* dirty) override { return (*dirty = VARIANT_FALSE), S_OK; }
  HRESULT get_CLSID(IUID** clsid) override {
    ComPtr<IUIDGuid> guid;
    HRESULT hr = CreateByClsid(CLSID_UID, &guid);
    if (FAILED(hr) || FAILED(hr = guid->SetGuid(&CLSID_RecordingEvaluator, 0))) return hr;
    return guid->QueryInterface(iid_of<IUID>(), reinterpret_cast<void**>(clsid));
  }
  HRESULT SupportsSource(INetworkSource*, INetworkAttribute*, VARIANT_BOOL* s) override {
    return (*s = VARIANT_TRUE), S_OK;
  }
  HRESULT SupportsDefault(LONG, INetworkAttribute*, VARIANT_BOOL* s) override { return (*s = VARIANT_TRUE), S_OK; }
  HRESULT ValidateSource(IUnknown*, INetworkSource*, INetworkAttribute*, LONG* code, BSTR* description, BSTR* detail,
                         VARIANT_BOOL* valid) override {
    return Valid(code, description, detail, valid);
  }
  HRESULT ValidateDefault(LONG, INetworkAttribute*, LONG* code, BSTR* description, BSTR* detail,
                          VARIANT_BOOL* valid) override {
    return Valid(code, description, detail, valid);
  }
  HRESULT Evaluate(INetworkElement*, IRowValues*, VARIANT*) override { return E_NOTIMPL; }

 private:
  static HRESULT Valid(LONG* code, BSTR* description, BSTR* detail, VARIANT_BOOL* valid) {
    *code = 0;
    *description = SysAllocString(L"");
    *detail = SysAllocString(L"");
    *valid = VARIANT_TRUE;
    return S_OK;
  }
};

inline void ServeRecordingEvaluator() {
  Recording() = RecordingSettings{};
  classmap::AddClass(CLSID_RecordingEvaluator, &CreateClassInstance<RecordingEvaluator>);
}

inline ComPtr<INetworkEvaluatorInfo> NewRecordingEvaluator(int readsFields = -1) {
  ComPtr<INetworkEvaluatorInfo> made;
  EXPECT_EQ(CreateByClsid(CLSID_RecordingEvaluator, &made), S_OK);
  static_cast<RecordingEvaluator*>(made.Get())->readsFields = readsFields;
  return made;
}

// The stored definition of an open Kalvex (a copy).
inline ComPtr<IDEKalvex> StoredCopy(IKalvex* kalvex) {
  ComPtr<IDEDataset> element;
  EXPECT_EQ(QueryAs<IKalvexDataElementSource>(kalvex)->get_DataElement(&element), S_OK);
  return element.As<IDEKalvex>();
}

inline bool HasColumn(IKalvex* kalvex, const wchar_t* name) {
  for (const auto& column : NetworkColumns(kalvex))
    if (column == name) return true;
  return false;
}

}  // namespace kalvex::testing
