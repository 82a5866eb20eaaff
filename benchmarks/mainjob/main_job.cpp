// The main job's calls into the library, in the order and form tools/kalvex_demo makes them.
#include "benchmarks/mainjob/main_job.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include "framework/dataset_interfaces.h"
#include "framework/evaluator_interfaces.h"
#include "framework/guids.h"
#include "framework/query_interfaces.h"
#include "framework/source_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_points.h"
#include "platform/com/error_info.h"
#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/workspace_extensions.h"

namespace kxbench {
namespace {

using namespace kalvex;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Check(HRESULT hr, const std::string& step) {
  if (SUCCEEDED(hr)) return;
  std::string words;
  ComPtr<IErrorInfo> record;
  BString text;
  if (GetErrorInfo(0, &record) == S_OK && record && SUCCEEDED(record->GetDescription(&text)))
    words = ": " + WideToUtf8(text.View());
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  throw std::runtime_error("cannot " + step + words + " (" + code + ")");
}

template <class I>
ComPtr<I> Create(const CLSID& clsid) {
  ComPtr<I> object;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid_of<I>(), object.VoidAddress()), "create a class");
  return object;
}

template <class I, class T>
ComPtr<I> Face(T* object) {
  ComPtr<I> face = QueryAs<I>(object);
  if (!face) Check(E_NOINTERFACE, "ask for an interface");
  return face;
}

BString Text(const std::wstring& text) { return BString(text.c_str()); }
BString Text(const std::string& text) { return BString(Utf8ToWide(text).c_str()); }

// ---------------------------------------------------------------------------------------------
// The output workspace.

struct Output {
  ComPtr<IWorkspace> workspace;
  ComPtr<IFeatureDataset> featureDataset;  // null beside shapefiles
  bool jobTransaction = false;             // the server's one transaction around the job
};

Output MakeOutput(const JobRun& run, ISpatialReference* reference) {
  Output out;
  switch (run.workspace) {
    case Workspace::kGeoPackage:
      Check(Create<IWorkspaceFactory>(CLSID_GisGpkgWorkspaceFactory)
                ->Create(Text(run.output.string()), BString(L"network"), &out.workspace),
            "create the GeoPackage");
      break;
    case Workspace::kShapefiles:
      Check(Create<IWorkspaceFactory>(CLSID_GisShapefileWorkspaceFactory)
                ->Create(Text(run.output.string()), BString(L"shapefiles"), &out.workspace),
            "create the shapefile folder");
      return out;
    case Workspace::kServer: {
      Check(Create<IWorkspaceFactory>(CLSID_GisServerWorkspaceFactory)->OpenFromFile(Text(run.server), &out.workspace),
            "connect to the server database");
      const HRESULT hr = Face<IWorkspaceTransactions>(out.workspace.Get())->StartTransaction();
      Check(hr, "start the job's transaction");
      out.jobTransaction = hr == S_OK;
      break;
    }
  }
  Check(Face<IFeatureWorkspace>(out.workspace.Get())
            ->CreateFeatureDataset(BString(L"Transport"), reference, &out.featureDataset),
        "create the feature dataset");
  return out;
}

// ---------------------------------------------------------------------------------------------
// The copy: the input's fields with the geometry field named "Shape", then feature by feature.

ComPtr<IFields> CopyFieldList(IFeatureClass* from) {
  ComPtr<IFields> fields;
  Check(from->get_Fields(&fields), "read the input's fields");
  LONG count = 0;
  fields->get_FieldCount(&count);
  auto list = Create<IFieldsEdit>(CLSID_GisFields);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> field;
    LONG type = 0;
    fields->get_Field(i, &field);
    field->get_Type(&type);
    if (type == kGisFieldGeometry) {
      ComPtr<IGeometryDef> geometry;
      field->get_GeometryDef(&geometry);
      auto shape = Create<IFieldEdit>(CLSID_GisField);
      shape->put_Name(BString(L"Shape"));
      shape->put_Type(kGisFieldGeometry);
      shape->putref_GeometryDef(geometry.Get());
      field = Face<IField>(shape.Get());
    }
    Check(list->AddField(field.Get()), "copy a field");
  }
  return Face<IFields>(list.Get());
}

void CopyFeatures(IFeatureClass* from, IFeatureClass* to, IWorkspace* workspace) {
  ComPtr<IFields> fields, target;
  from->get_Fields(&fields);
  to->get_Fields(&target);
  LONG fieldCount = 0;
  fields->get_FieldCount(&fieldCount);
  BString oidName, shapeName;
  from->get_OIDFieldName(&oidName);
  from->get_ShapeFieldName(&shapeName);
  std::vector<LONG> targetIndex(static_cast<size_t>(fieldCount), -1);
  for (LONG i = 0; i < fieldCount; ++i) {
    ComPtr<IField> field;
    BString name;
    fields->get_Field(i, &field);
    field->get_Name(&name);
    if (name.CompareNoCase(oidName) == 0 || name.CompareNoCase(shapeName) == 0) continue;
    Check(target->FindField(name, &targetIndex[static_cast<size_t>(i)]), "find a field in the copy");
  }
  // The main job keeps each copied edge's new id, for the turn rows that name it, and each copy's
  // input id, for its messages.
  std::vector<std::pair<LONG, LONG>> objectIds;
  std::vector<std::pair<LONG, LONG>> inputIds;
  ComPtr<IWorkspaceTransactions> transactions = QueryAs<IWorkspaceTransactions>(workspace);
  if (transactions) {
    const HRESULT started = transactions->StartTransaction();
    Check(started, "start the copy");
    if (started != S_OK) transactions = nullptr;
  }
  ComPtr<IFeatureCursor> cursor, inserts;
  Check(from->Search(nullptr, VARIANT_FALSE, &cursor), "read the input");
  Check(to->Insert(VARIANT_TRUE, &inserts), "open an insert cursor");
  ComPtr<IRowValues> buffer;
  Check(to->CreateFeatureBuffer(&buffer), "make a feature buffer");
  const ComPtr<IFeatureShape> bufferShape = Face<IFeatureShape>(buffer.Get());
  std::vector<Variant> values(static_cast<size_t>(fieldCount));
  ComPtr<IFeature> feature;
  HRESULT hr = S_OK;
  while ((hr = cursor->NextFeature(&feature)) == S_OK && feature) {
    for (LONG i = 0; i < fieldCount; ++i)
      if (targetIndex[static_cast<size_t>(i)] >= 0)
        Check(feature->get_Value(i, &values[static_cast<size_t>(i)]), "read a feature");
    for (LONG i = 0; i < fieldCount; ++i)
      if (targetIndex[static_cast<size_t>(i)] >= 0)
        Check(buffer->put_Value(targetIndex[static_cast<size_t>(i)], values[static_cast<size_t>(i)]), "copy a value");
    ComPtr<IGeometry> shape;
    Check(feature->get_Shape(&shape), "read a shape");
    Check(bufferShape->putref_Shape(shape.Get()), "copy a shape");
    Variant oid;
    Check(inserts->InsertFeature(buffer.Get(), oid.Ptr()), "copy a feature");
    if (oid.Type() == VT_I4) {
      LONG inputOid = 0;
      Check(feature->get_OID(&inputOid), "read an id");
      inputIds.emplace_back(oid.Get().lVal, inputOid);
      objectIds.emplace_back(inputOid, oid.Get().lVal);
    }
  }
  Check(hr, "read the next feature");
  Check(inserts->Flush(), "write the copy");
  if (transactions) Check(transactions->CommitTransaction(), "finish the copy");
  const auto byFirst = [](const std::pair<LONG, LONG>& a, const std::pair<LONG, LONG>& b) { return a.first < b.first; };
  for (auto* ids : {&inputIds, &objectIds})
    if (!std::is_sorted(ids->begin(), ids->end(), byFirst)) std::stable_sort(ids->begin(), ids->end(), byFirst);
}

ComPtr<IFeatureClass> CopyClass(IFeatureClass* input, const Output& out, const std::wstring& name) {
  ComPtr<IFields> fields = CopyFieldList(input);
  ComPtr<IFeatureClass> copy;
  if (out.featureDataset)
    Check(out.featureDataset->CreateFeatureClass(Text(name), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                                  BString(L"Shape"), BString(L""), &copy),
          "create the copy");
  else
    Check(Face<IFeatureWorkspace>(out.workspace.Get())
              ->CreateFeatureClass(Text(name), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                   BString(L"Shape"), BString(L""), &copy),
          "create the copy");
  CopyFeatures(input, copy.Get(), out.workspace.Get());
  return copy;
}

// ---------------------------------------------------------------------------------------------
// The definition: one edge source, the system junctions, Length from [Shape] and the script Heading.

ComPtr<INetworkEvaluatorInfo> Constant() {
  auto constant = Create<INetworkConstantEvaluator>(CLSID_NetworkConstantEvaluator);
  constant->put_ConstantValue(Variant(LONG{0}));
  return Face<INetworkEvaluatorInfo>(constant.Get());
}

ComPtr<IEvaluatedNetworkAttribute> EdgeAttribute(const wchar_t* name, LONG usage, LONG units,
                                                 INetworkEvaluatorInfo* evaluator, INetworkSource* edges) {
  auto attribute = Create<IEvaluatedNetworkAttribute>(CLSID_EvaluatedNetworkAttribute);
  attribute->put_Name(BString(name));
  attribute->put_UsageType(usage);
  attribute->put_DataType(ulvoNADTDouble);
  attribute->put_Units(units);
  attribute->put_DefaultEvaluator(ulvoNETJunction, Constant().Get());
  attribute->put_DefaultEvaluator(ulvoNETEdge, Constant().Get());
  Check(attribute->put_Evaluator(edges, ulvoNEDAlongDigitized, evaluator), "assign an evaluator");
  Check(attribute->put_Evaluator(edges, ulvoNEDAgainstDigitized, evaluator), "assign an evaluator");
  return attribute;
}

ComPtr<INetworkSource> Source(const CLSID& clsid, const std::wstring& name) {
  auto source = Create<INetworkSource>(clsid);
  source->put_Name(Text(name));
  return source;
}

ComPtr<IArray> ListOf(std::initializer_list<IUnknown*> items) {
  auto list = Create<IArray>(CLSID_Array);
  for (IUnknown* item : items) list->Add(item);
  return list;
}

ComPtr<IDEKalvex> Definition(const std::wstring& edgeClass, const std::wstring& kalvexName,
                             ISpatialReference* reference) {
  auto definition = Create<IDEKalvex>(CLSID_DEKalvex);
  Face<IDataElement>(definition.Get())->put_Name(Text(kalvexName));
  Face<IDEGeoDataset>(definition.Get())->putref_SpatialReference(reference);
  definition->put_NetworkType(ulvoKXTVantrel);
  definition->put_SupportsTurns(VARIANT_FALSE);
  auto edges = Source(CLSID_EdgeFeatureSource, edgeClass);
  Face<IEdgeFeatureSource>(edges.Get())->put_ClassConnectivityGroup(1);
  Face<IEdgeFeatureSource>(edges.Get())->put_ClassConnectivityPolicy(ulvoNECPEndVertex);
  auto junctions = Source(CLSID_SystemJunctionSource, kalvexName + L"_Junctions");
  Check(definition->putref_Sources(ListOf({edges.Get(), junctions.Get()}).Get()), "set the sources");
  auto shape = Create<INetworkFieldEvaluator>(CLSID_NetworkFieldEvaluator);
  Check(shape->SetExpression(BString(L"[Shape]"), BString(L"")), "set the cost [Shape]");
  auto heading = Create<INetworkScriptEvaluator>(CLSID_NetworkScriptEvaluator);
  Check(heading->SetExpression(BString(L"Edge.FromAzimuth"), BString(L"")), "set the Heading script");
  auto length = EdgeAttribute(L"Length", ulvoNAUTCost, ulvoNAUMeters, Face<INetworkEvaluatorInfo>(shape.Get()).Get(),
                              edges.Get());
  auto headingAttribute = EdgeAttribute(L"Heading", ulvoNAUTDescriptor, ulvoNAUUnknown,
                                        Face<INetworkEvaluatorInfo>(heading.Get()).Get(), edges.Get());
  Check(definition->putref_Attributes(ListOf({length.Get(), headingAttribute.Get()}).Get()), "set the attributes");
  return definition;
}

ComPtr<IDatasetContainer> KalvexContainer(const Output& out) {
  ComPtr<IUnknown> found;
  if (out.featureDataset) {
    Check(Face<IDatasetExtensionContainer>(out.featureDataset.Get())->GetContainer(kKalvexDatasetType, &found),
          "find the Kalvex container");
  } else {
    ComPtr<IWorkspaceExtension> extension;
    Check(Face<IWorkspaceExtensionLookup>(out.workspace.Get())->FindExtension(kKalvexDatasetType, -1, &extension),
          "find the Kalvex container");
    found = ComPtr<IUnknown>(extension.Get());
  }
  ComPtr<IDatasetContainer> container;
  Check(found ? found->QueryInterface(IID_IDatasetContainer3, container.VoidAddress()) : E_FAIL,
        "find the Kalvex container");
  return container;
}

// The extension's cache lets go of its Kalvexes before the workspace goes, as in the main job.
void ReleaseCaches(const Output& out) {
  ComPtr<IUnknown> container;
  if (out.featureDataset)
    if (auto extensions = QueryAs<IDatasetExtensionContainer>(out.featureDataset.Get()))
      if (SUCCEEDED(extensions->GetContainer(kKalvexDatasetType, &container)) && container)
        if (auto cache = QueryAs<IExtensionCache>(container.Get())) cache->ReleaseCache();
  ComPtr<IWorkspaceExtension> extension;
  if (auto lookup = QueryAs<IWorkspaceExtensionLookup>(out.workspace.Get()))
    if (SUCCEEDED(lookup->FindExtension(kKalvexDatasetType, -1, &extension)) && extension)
      if (auto cache = QueryAs<IExtensionCache>(extension.Get())) cache->ReleaseCache();
}

// The main job's sink: progress is taken, a cancel never asked for.
class Sink final : public RefCounted<IKalvexEventSink> {
 public:
  HRESULT Progress(LONG, BSTR) override { return S_OK; }
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = VARIANT_FALSE;
    return S_OK;
  }
};

HRESULT BuildWithSink(IDataset* dataset, IEnvelope* area) {
  ComPtr<IKalvexEventSink> sink;
  Check(MakeRefCounted<Sink>(&sink), "make the progress sink");
  ComPtr<IConnectionPoint> point;
  Check(Face<IConnectionPointContainer>(dataset)->FindConnectionPoint(IID_IKalvexEventSink, &point),
        "find the progress events");
  DWORD cookie = 0;
  Check(point->Advise(sink.Get(), &cookie), "connect to the progress events");
  ComPtr<IEnvelope> built;
  const HRESULT hr = Face<IKalvexBuild>(dataset)->BuildNetwork(area, &built);
  point->Unadvise(cookie);
  return hr;
}

}  // namespace

const char* WorkspaceName(Workspace workspace) {
  switch (workspace) {
    case Workspace::kGeoPackage: return "GeoPackage";
    case Workspace::kShapefiles: return "shapefile folder";
    case Workspace::kServer: return "server";
  }
  return "";
}

void LoadMainJobModule() {
  static const bool loaded = [] {
    void* handle = dlopen(KX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    if (!registerServer) throw std::runtime_error("the module has no DllRegisterServer");
    Check(registerServer(), "register the module");
    return true;
  }();
  (void)loaded;
}

JobResult RunMainJob(const JobRun& run) {
  LoadMainJobModule();
  JobResult result;
  result.edgeClass = run.input.stem().string();
  const std::wstring edgeClass = Utf8ToWide(result.edgeClass), kalvexName = edgeClass + L"_Network";
  result.logs = run.output / "logs";
  std::filesystem::create_directories(result.logs);

  ComPtr<IWorkspace> inputWorkspace;
  Check(Create<IWorkspaceFactory>(CLSID_GisShapefileWorkspaceFactory)
            ->OpenFromFile(Text(run.input.parent_path().string()), &inputWorkspace),
        "open the input folder");
  ComPtr<IFeatureClass> input;
  Check(Face<IFeatureWorkspace>(inputWorkspace.Get())->OpenFeatureClass(Text(edgeClass), &input),
        "open the input");
  ComPtr<ISpatialReference> inputReference;
  Check(Face<IGeoDataset>(input.Get())->get_SpatialReference(&inputReference), "read the input's reference");

  const auto start = Clock::now();
  Output out = MakeOutput(run, inputReference.Get());
  BString path;
  out.workspace->get_PathName(&path);
  result.workspace = WideToUtf8(path.View());
  ComPtr<IFeatureClass> copy = CopyClass(input.Get(), out, edgeClass);
  result.copySeconds = Since(start);

  ComPtr<ISpatialReference> reference;
  Check(Face<IGeoDataset>(copy.Get())->get_SpatialReference(&reference), "read the copy's reference");
  auto definition = Definition(edgeClass, kalvexName, reference.Get());
  {
    auto container = KalvexContainer(out);
    BString text;
    LONG code = 0;
    Check(Face<ISchemaItemValidation>(definition.Get())->Validate(container.Get(), definition.Get(), &text, &code),
          "validate the definition");
    if (code != 0) throw std::runtime_error("the definition is not valid: " + WideToUtf8(text.View()));
    ComPtr<IDataset> dataset;
    Check(container->CreateDataset(definition.Get(), &dataset), "create the Kalvex");
    setenv("TMPDIR", result.logs.c_str(), 1);
    ComPtr<IEnvelope> area;
    Check(Face<IGeoDataset>(dataset.Get())->get_Extent(&area), "read the Kalvex's extent");
    const auto build = Clock::now();
    Check(BuildWithSink(dataset.Get(), area.Get()), "build the network");
    result.buildSeconds = Since(build);
    LONG junctions = 0, edges = 0;
    auto query = Face<IKalvexQuery>(dataset.Get());
    Check(query->get_ElementCount(ulvoNETJunction, &junctions), "count the junctions");
    Check(query->get_ElementCount(ulvoNETEdge, &edges), "count the edges");
    result.junctions = junctions;
    result.edges = edges;
    if (out.jobTransaction) Check(Face<IWorkspaceTransactions>(out.workspace.Get())->CommitTransaction(), "commit");
    result.wholeSeconds = Since(start);
  }
  ReleaseCaches(out);
  return result;
}

}  // namespace kxbench
