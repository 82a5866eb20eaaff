// The library's main job: loads the module as a host would, creates every class it serves by class
// identifier and registers it; then copies the edge (and junction and turn) classes named on the
// command line, or the built-in street network, into a new GeoPackage feature dataset and a new
// shapefile folder, makes a Kalvex definition over each copy, validates it and hands it to the
// network build. The input is never changed; everything written, logs included, is in the output
// folder, which stays for the user. `kalvex_demo --help` lists the options.
#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/evaluator_interfaces.h"
#include "framework/guids.h"
#include "framework/source_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/com/ref_counted.h"
#include "platform/com/registry.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"
#include "platform/xml/xml_document.h"
#include "storage/record_dispatch.h"
#include "storage/schema_files.h"
#include "tools/demo_options.h"
#include "tools/progress_reporter.h"

namespace {

using namespace kalvex;
using namespace kalvex::demo;

std::string Narrow(BSTR text) { return WideToUtf8(BstrView(text)); }

// A failed step: what was being done, the code it gave (none, S_OK, for a finding of the demo's
// own) and the words of the place that found the fault (the error record's text). Thrown by Check,
// caught in main.
struct StepFailure {
  std::string step;
  HRESULT code;
  std::string detail = {};
};

// The text of the thread's error record when it was set for this very code; an older record that
// a later success left behind says nothing about this failure.
std::string ErrorRecordText(HRESULT code) {
  ComPtr<IErrorInfo> record;
  if (GetErrorInfo(0, &record) != S_OK || !record) return {};
  HRESULT recorded = S_OK;
  auto chain = QueryAs<IErrorRecordChain>(record.Get());
  if (!chain || FAILED(chain->GetCode(&recorded)) || recorded != code) return {};
  BString text;
  if (FAILED(record->GetDescription(&text))) return {};
  return Narrow(text);
}

void Check(HRESULT hr, const std::string& step) {
  if (FAILED(hr)) throw StepFailure{step, hr, ErrorRecordText(hr)};
}

// What the host's error lookup says a code means; empty for codes it does not know.
std::string CodeText(HRESULT code) {
  ComPtr<IErrorLookup> lookup;
  if (FAILED(CoCreateInstance(CLSID_ErrorLookup, nullptr, CLSCTX_ALL, iid_of<IErrorLookup>(), lookup.VoidAddress())))
    return {};
  BString text;
  return lookup->GetErrorDescription(code, &text) == S_OK ? Narrow(text) : std::string();
}

// An object of a class the loaded module (or a host stand-in) serves, asked for I.
template <class I>
ComPtr<I> Create(const CLSID& clsid, const std::string& what) {
  ComPtr<I> object;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid_of<I>(), object.VoidAddress()), "create " + what);
  return object;
}

template <class I, class T>
ComPtr<I> Face(T* object, const std::string& what) {
  ComPtr<I> face = QueryAs<I>(object);
  if (!face) throw StepFailure{"ask " + what, E_NOINTERFACE};
  return face;
}

// ---------------------------------------------------------------------------------------------
// The module: its entry points, its classes and its registration.

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT (*)();
using WriteRecordFn = decltype(&KalvexUtil::WriteKalvexsRecord);
using ReadRecordFn = decltype(&KalvexUtil::ReadKalvexsRecord);
using KalvexFolderFn = decltype(&KalvexUtil::GetShapefileSubdirectoryName);

struct Module {
  GetClassObjectFn getClassObject = nullptr;
  PlainFn registerServer = nullptr;
  PlainFn unregisterServer = nullptr;
  // The stored-definition calls, exported under their C++ names.
  WriteRecordFn writeRecord = nullptr;
  ReadRecordFn readRecord = nullptr;
  KalvexFolderFn kalvexFolder = nullptr;
};

template <class Fn>
Fn Resolve(void* handle, const char* symbol) {
  void* address = dlsym(handle, symbol);
  if (!address) throw StepFailure{std::string("find the module's entry point ") + symbol, E_FAIL};
  return reinterpret_cast<Fn>(address);
}

Module LoadModule(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw StepFailure{std::string("load ") + path + ": " + dlerror(), E_FAIL};
  Module module;
  module.getClassObject = Resolve<GetClassObjectFn>(handle, "DllGetClassObject");
  module.registerServer = Resolve<PlainFn>(handle, "DllRegisterServer");
  module.unregisterServer = Resolve<PlainFn>(handle, "DllUnregisterServer");
  module.writeRecord =
      Resolve<WriteRecordFn>(handle, "_ZN10KalvexUtil18WriteKalvexsRecordEP10IWorkspaceiPN6kalvex9IDEKalvexEPi");
  module.readRecord =
      Resolve<ReadRecordFn>(handle, "_ZN10KalvexUtil17ReadKalvexsRecordEP10IWorkspacePwPPN6kalvex9IDEKalvexEPi");
  module.kalvexFolder =
      Resolve<KalvexFolderFn>(handle, "_ZN10KalvexUtil28GetShapefileSubdirectoryNameEP10IWorkspacePwPS2_");
  std::printf("Loaded %s\n", path);
  return module;
}

const CLSID* const kClasses[] = {
    &CLSID_KalvexFDExtension,        &CLSID_KalvexWorkspaceExtension,
    &CLSID_KalvexEnumFactoryImpl,    &CLSID_NetworkJunction,
    &CLSID_NetworkEdge,              &CLSID_NetworkTurn,
    &CLSID_NetworkForwardStarAdjacencies, &CLSID_DEKalvexDataTypeFactory,
    &CLSID_DEKalvex,                 &CLSID_DEKalvexType,
    &CLSID_NetworkConstantEvaluator, &CLSID_NetworkFieldEvaluator,
    &CLSID_NetworkScriptEvaluator,   &CLSID_NetworkScriptEvaluatorFunctions,
    &CLSID_TurnFeatureClassInfo,     &CLSID_TurnUtilities,
    &CLSID_TurnTableSwizzler,        &CLSID_SignpostStreetsTableSwizzler,
    &CLSID_Kalvex,                   &CLSID_KalvexName,
    &CLSID_NetworkAssignment,        &CLSID_NetworkAttributeParameter,
    &CLSID_NetworkAttribute,         &CLSID_EvaluatedNetworkAttribute,
    &CLSID_NetworkSourceDirections,  &CLSID_Shields,
    &CLSID_XMLShield,                &CLSID_StreetNameFields,
    &CLSID_NetworkDirections,        &CLSID_NetworkSource,
    &CLSID_SystemJunctionSource,     &CLSID_JunctionFeatureSource,
    &CLSID_EdgeFeatureSource,        &CLSID_TurnFeatureSource,
    &CLSID_GPKalvexMembership,
};

std::string ProgIdOf(const CLSID& clsid) {
  LPOLESTR progId = nullptr;
  if (FAILED(ProgIDFromCLSID(clsid, &progId))) return "(not registered)";
  std::string text = WideToUtf8(progId);
  CoTaskMemFree(progId);
  return text;
}

void RegisterModule(const Module& module) {
  const HRESULT hr = module.registerServer();
  std::printf("DllRegisterServer: 0x%08X\n\n", static_cast<unsigned>(hr));
  Check(hr, "register the module");
}

// Every class through the module's own class objects.
void CreateEveryClass(const Module& module) {
  size_t created = 0;
  for (const CLSID* clsid : kClasses) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = module.getClassObject(*clsid, IID_IClassFactory, factory.VoidAddress());
    ComPtr<IUnknown> object;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IUnknown, object.VoidAddress());
    std::printf("%-40s %s  %s\n", ProgIdOf(*clsid).c_str(), FormatGuidNarrow(*clsid).c_str(),
                SUCCEEDED(hr) ? "created" : "FAILED");
    if (SUCCEEDED(hr)) ++created;
  }
  std::printf("\n%zu of %zu classes created\n\n", created, std::size(kClasses));
  if (created != std::size(kClasses)) throw StepFailure{"create every class", E_FAIL};
}

// The registration's first lines: one class's keys show the layout, the count the rest.
void PrintRegistration() {
  const std::string dump = WideToUtf8(registry::Dump(HKEY_CLASSES_ROOT));
  constexpr int kShownLines = 12;
  int lines = 0;
  size_t cut = 0;
  for (size_t at = 0; at < dump.size(); ++at)
    if (dump[at] == '\n' && ++lines == kShownLines) cut = at + 1;
  if (!dump.empty() && dump.back() != '\n') ++lines;
  std::printf("Registration written under HKEY_CLASSES_ROOT (%d lines, the first %d):\n%s  ...\n\n", lines,
              kShownLines, cut ? dump.substr(0, cut).c_str() : dump.c_str());
}

// ---------------------------------------------------------------------------------------------
// The host's texts for the workspace codes, so that a failure reads in words like the library's.

void AddHostErrorTexts() {
  const struct {
    HRESULT code;
    const wchar_t* text;
  } texts[] = {
      {GIS_E_BAD_NAME, L"The name is not allowed: it is empty or too long, or holds a path separator, \"..\", a "
                       L"quote or a control character."},
      {GIS_E_NOT_FOUND, L"No dataset, field or row has that name or id."},
      {GIS_E_ALREADY_EXISTS, L"A dataset or file of that name exists already."},
      {GIS_E_SQL, L"The database refused a statement."},
      {GIS_E_BAD_VALUE, L"A value does not fit its field."},
      {GIS_E_IO, L"A file could not be read or written, or is not what it should be."},
      {GIS_E_BAD_FIELDS, L"The field list is not one a class can have."},
      {STG_E_FILENOTFOUND, L"The file or folder does not exist."},
      {E_ABORT, L"The operation was cancelled."},
      {E_FAIL, L"The operation failed."},
      {E_NOTIMPL, L"The operation is not available."},
  };
  for (const auto& entry : texts) errorlookup::AddText(entry.code, entry.text);
}

void CheckInterrupt() {
  if (InterruptRequested()) throw StepFailure{"finish the job", E_ABORT, "stopped with Ctrl-C"};
}

// ---------------------------------------------------------------------------------------------
// The output folder: new or empty, removed on failure with what the job made in it (a folder that
// was there before stays, emptied), kept on success.

class OutputFolder {
 public:
  explicit OutputFolder(const std::string& requested) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (requested.empty()) {
      std::string pattern = (fs::current_path() / "kalvex-demo-XXXXXX").string();
      if (!mkdtemp(pattern.data()))
        throw StepFailure{"make the output folder " + pattern, S_OK, std::strerror(errno)};
      fs::permissions(pattern, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec, fs::perm_options::add, error);
      path_ = pattern;
      made_ = true;
    } else if (fs::exists(requested, error)) {
      if (!fs::is_directory(requested, error))
        throw StepFailure{"use the output folder " + requested, S_OK, "it is a file, not a folder"};
      if (!fs::is_empty(requested, error))
        throw StepFailure{"use the output folder " + requested, S_OK, "it exists and is not empty"};
      path_ = fs::absolute(requested);
    } else {
      if (!fs::create_directory(requested, error))
        throw StepFailure{"make the output folder " + requested, S_OK,
                          error ? error.message() : std::string("it could not be made")};
      path_ = fs::absolute(requested);
      made_ = true;
    }
    path_ = path_.lexically_normal();
  }
  ~OutputFolder() {
    if (kept_) return;
    std::error_code ignored;
    if (made_) {
      std::filesystem::remove_all(path_, ignored);
      return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  bool kept_ = false;
};

// Build.txt, BuildErrors.txt, Attributes.txt and every scratch file go to the temporary folder,
// which is read from TMPDIR: point it into the output folder, so nothing lands elsewhere.
std::filesystem::path MakeLogFolder(const OutputFolder& output) {
  const std::filesystem::path logs = output.path() / "logs";
  std::error_code error;
  if (!std::filesystem::create_directory(logs, error))
    throw StepFailure{"make the log folder " + logs.string(), S_OK, error.message()};
  if (setenv("TMPDIR", logs.c_str(), 1) != 0)
    throw StepFailure{"set TMPDIR to " + logs.string(), S_OK, std::strerror(errno)};
  return logs;
}

// ---------------------------------------------------------------------------------------------
// The input classes, opened for reading only.

// The role a class plays, and the geometry it must have for it.
enum class Role { kEdges, kJunctions, kTurns };

const char* RoleName(Role role) {
  switch (role) {
    case Role::kEdges: return "edge class";
    case Role::kJunctions: return "junction class";
    case Role::kTurns: return "turn class";
  }
  return "class";
}

struct OpenedInput {
  InputClass input;
  Role role;
  ComPtr<IWorkspace> workspace;  // keeps the class's workspace open
  ComPtr<IFeatureClass> features;
};

ComPtr<IWorkspace> OpenWorkspace(const CLSID& factoryClass, const std::string& path, const std::string& step) {
  auto factory = Create<IWorkspaceFactory>(factoryClass, "a workspace factory");
  ComPtr<IWorkspace> workspace;
  Check(factory->OpenFromFile(BString(Utf8ToWide(path).c_str()), &workspace), step);
  return workspace;
}

// Opening a GeoPackage adds the system tables it lacks, so a layer is read from a copy of its file
// in `staging`, never from the user's file.
ComPtr<IWorkspace> OpenInputWorkspace(const InputClass& input, const std::filesystem::path& staging, int index,
                                      const std::string& step) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!input.geoPackage) {
    const fs::path folder = fs::path(input.file).parent_path();
    return OpenWorkspace(CLSID_GisShapefileWorkspaceFactory, folder.empty() ? "." : folder.string(), step);
  }
  fs::create_directories(staging, error);
  const fs::path copy = staging / ("input-" + std::to_string(index) + ".gpkg");
  if (error || !fs::copy_file(input.file, copy, error))
    throw StepFailure{step, S_OK, "it could not be copied: " + error.message()};
  try {
    return OpenWorkspace(CLSID_GisGpkgWorkspaceFactory, copy.string(), step);
  } catch (StepFailure& failure) {
    if (failure.detail.empty()) failure.detail = "it cannot be read as a GeoPackage";
    throw;
  }
}

void CheckInputClass(const OpenedInput& opened, const std::string& step) {
  LONG shapeType = kGisGeometryNull;
  Check(opened.features->get_ShapeType(&shapeType), step);
  const LONG wanted = opened.role == Role::kJunctions ? kGisGeometryPoint : kGisGeometryPolyline;
  if (shapeType != wanted)
    throw StepFailure{step, S_OK, std::string("it holds ") + (shapeType == kGisGeometryPoint ? "points" : "no lines") +
                                      ", and " + (wanted == kGisGeometryPoint ? "points" : "lines") + " are needed"};
  if (opened.role != Role::kEdges) return;
  LONG count = 0;
  Check(opened.features->FeatureCount(nullptr, &count), step);
  if (count == 0) throw StepFailure{step, S_OK, "the line class is empty"};
}

OpenedInput OpenInput(const InputClass& input, Role role, const std::filesystem::path& staging, int index) {
  const std::string step = std::string("open the ") + RoleName(role) + " " + input.text;
  std::error_code error;
  if (input.geoPackage && input.layer.empty())
    throw StepFailure{step, S_OK, "name the layer as FILE.gpkg:LAYER"};
  if (!std::filesystem::exists(input.file, error)) throw StepFailure{step, STG_E_FILENOTFOUND, "there is no such file"};
  if (!std::filesystem::is_regular_file(input.file, error)) throw StepFailure{step, S_OK, "it is not a file"};
  OpenedInput opened{input, role, OpenInputWorkspace(input, staging, index, step), {}};
  const HRESULT hr = Face<IFeatureWorkspace>(opened.workspace.Get(), "the input's features")
                         ->OpenFeatureClass(BString(Utf8ToWide(input.layer).c_str()), &opened.features);
  if (hr == E_FAIL) throw StepFailure{step, hr, "there is no class " + input.layer + " in " + input.file};
  Check(hr, step);
  CheckInputClass(opened, step);
  return opened;
}

std::vector<OpenedInput> OpenInputs(const Options& options, const std::filesystem::path& staging) {
  std::vector<OpenedInput> inputs;
  int index = 0;
  for (const InputClass& edges : options.edges) inputs.push_back(OpenInput(edges, Role::kEdges, staging, index++));
  for (const InputClass& points : options.junctions)
    inputs.push_back(OpenInput(points, Role::kJunctions, staging, index++));
  if (options.turns) inputs.push_back(OpenInput(*options.turns, Role::kTurns, staging, index++));
  for (const OpenedInput& opened : inputs)
    std::printf("Opened %s %s\n", RoleName(opened.role), opened.input.text.c_str());
  std::printf("\n");
  return inputs;
}

// ---------------------------------------------------------------------------------------------
// The output workspaces and the copies of the input in them.

constexpr wchar_t kFeatureDatasetName[] = L"Transport";
constexpr wchar_t kShapeField[] = L"Shape";

// Where a copy goes: the feature dataset of a new GeoPackage, or a new shapefile folder.
struct OutputWorkspace {
  std::string label;  // "the GeoPackage", "the shapefile folder"
  std::filesystem::path path;
  ComPtr<IWorkspace> workspace;
  ComPtr<IFeatureDataset> featureDataset;  // null beside shapefiles
  std::vector<std::wstring> classNames;    // of the copies, in input order
  std::vector<ComPtr<IFeatureClass>> copies;
};

std::string WorkspacePath(IWorkspace* workspace) {
  BString path;
  Check(workspace->get_PathName(&path), "name a workspace");
  return Narrow(path);
}

OutputWorkspace CreateGeoPackage(const std::filesystem::path& folder, ISpatialReference* reference) {
  auto factory = Create<IWorkspaceFactory>(CLSID_GisGpkgWorkspaceFactory, "the GeoPackage factory");
  OutputWorkspace output{"the GeoPackage", {}, {}, {}, {}};
  Check(factory->Create(BString(Utf8ToWide(folder.string()).c_str()), BString(L"network"), &output.workspace),
        "create the GeoPackage in " + folder.string());
  output.path = WorkspacePath(output.workspace.Get());
  Check(Face<IFeatureWorkspace>(output.workspace.Get(), "the GeoPackage's features")
            ->CreateFeatureDataset(BString(kFeatureDatasetName), reference, &output.featureDataset),
        "create the feature dataset in " + output.path.string());
  std::printf("Created GeoPackage %s with feature dataset %s\n", output.path.c_str(),
              WideToUtf8(kFeatureDatasetName).c_str());
  return output;
}

OutputWorkspace CreateShapefileFolder(const std::filesystem::path& folder) {
  auto factory = Create<IWorkspaceFactory>(CLSID_GisShapefileWorkspaceFactory, "the shapefile factory");
  OutputWorkspace output{"the shapefile folder", {}, {}, {}, {}};
  Check(factory->Create(BString(Utf8ToWide(folder.string()).c_str()), BString(L"shapefiles"), &output.workspace),
        "create the shapefile folder in " + folder.string());
  output.path = WorkspacePath(output.workspace.Get());
  std::printf("Created shapefile folder %s\n", output.path.c_str());
  return output;
}

// The input's fields, its geometry field named "Shape", so that [Shape] is the line's length
// whatever the input called it.
ComPtr<IFields> CopyFieldList(IFeatureClass* from, const std::string& where) {
  ComPtr<IFields> fields;
  Check(from->get_Fields(&fields), "read the fields of " + where);
  LONG count = 0;
  Check(fields->get_FieldCount(&count), "count the fields of " + where);
  auto list = Create<IFieldsEdit>(CLSID_GisFields, "a field list");
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> field;
    LONG type = 0;
    Check(fields->get_Field(i, &field), "read a field of " + where);
    Check(field->get_Type(&type), "read a field's type in " + where);
    if (type == kGisFieldGeometry) {
      ComPtr<IGeometryDef> geometry;
      Check(field->get_GeometryDef(&geometry), "read the geometry of " + where);
      auto shape = Create<IFieldEdit>(CLSID_GisField, "a field");
      Check(shape->put_Name(BString(kShapeField)), "name the shape field");
      Check(shape->put_Type(kGisFieldGeometry), "type the shape field");
      Check(shape->putref_GeometryDef(geometry.Get()), "set the shape field's geometry");
      field = Face<IField>(shape.Get(), "the shape field");
    }
    Check(list->AddField(field.Get()), "copy a field of " + where);
  }
  return Face<IFields>(list.Get(), "the field list");
}

// Every feature with its fields, in one transaction where the workspace has them.
void CopyFeatures(IFeatureClass* from, IFeatureClass* to, IWorkspace* workspace, const std::string& where) {
  ComPtr<IFields> fields, target;
  Check(from->get_Fields(&fields), "read the fields of " + where);
  LONG fieldCount = 0;
  Check(fields->get_FieldCount(&fieldCount), "count the fields of " + where);
  BString oidName, shapeName;
  Check(from->get_OIDFieldName(&oidName), "name the id field of " + where);
  Check(from->get_ShapeFieldName(&shapeName), "name the shape field of " + where);
  // Where each input field goes in the copy; -1 for the id and the shape, which are set apart.
  std::vector<LONG> targetIndex(fieldCount, -1);
  Check(to->get_Fields(&target), "read the fields of the copy of " + where);
  for (LONG i = 0; i < fieldCount; ++i) {
    ComPtr<IField> field;
    BString name;
    Check(fields->get_Field(i, &field), "read a field of " + where);
    Check(field->get_Name(&name), "name a field of " + where);
    if (name.CompareNoCase(oidName) == 0 || name.CompareNoCase(shapeName) == 0) continue;
    Check(target->FindField(name, &targetIndex[i]), "find the field " + Narrow(name) + " in the copy of " + where);
  }

  ComPtr<IWorkspaceTransactions> transactions = QueryAs<IWorkspaceTransactions>(workspace);
  if (transactions) Check(transactions->StartTransaction(), "start copying " + where);
  ComPtr<IFeatureCursor> cursor, inserts;
  Check(from->Search(nullptr, VARIANT_FALSE, &cursor), "read " + where);
  Check(to->Insert(VARIANT_TRUE, &inserts), "open an insert cursor for " + where);
  ComPtr<IFeature> feature;
  HRESULT hr = S_OK;
  for (LONG copied = 0; (hr = cursor->NextFeature(&feature)) == S_OK && feature; ++copied) {
    if (copied % 1024 == 0) CheckInterrupt();
    ComPtr<IRowValues> buffer;
    Check(to->CreateFeatureBuffer(&buffer), "make a feature buffer");
    for (LONG i = 0; i < fieldCount; ++i) {
      if (targetIndex[i] < 0) continue;
      Variant value;
      Check(feature->get_Value(i, value.Ptr()), "read a feature of " + where);
      Check(buffer->put_Value(targetIndex[i], value), "copy a feature of " + where);
    }
    ComPtr<IGeometry> shape;
    Check(feature->get_Shape(&shape), "read a shape of " + where);
    Check(Face<IFeatureShape>(buffer.Get(), "the buffer's shape")->putref_Shape(shape.Get()), "copy a shape of " + where);
    Variant oid;
    Check(inserts->InsertFeature(buffer.Get(), oid.Ptr()), "copy a feature of " + where);
  }
  Check(hr, "read the next feature of " + where);
  Check(inserts->Flush(), "write the copy of " + where);
  if (transactions) Check(transactions->CommitTransaction(), "finish copying " + where);
}

void CopyClass(const OpenedInput& input, OutputWorkspace& output) {
  const std::string where = input.input.text;
  const std::wstring name = Utf8ToWide(input.input.layer);
  const std::string step = "copy " + where + " into " + output.label + " as " + input.input.layer;
  ComPtr<IFields> fields = CopyFieldList(input.features.Get(), where);
  ComPtr<IFeatureClass> copy;
  if (output.featureDataset) {
    Check(output.featureDataset->CreateFeatureClass(BString(name.c_str()), fields.Get(), nullptr, nullptr,
                                                     kGisFeatureTypeSimple, BString(kShapeField), BString(L""), &copy),
          step);
  } else {
    Check(Face<IFeatureWorkspace>(output.workspace.Get(), "the shapefile folder's features")
              ->CreateFeatureClass(BString(name.c_str()), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                   BString(kShapeField), BString(L""), &copy),
          step);
  }
  CopyFeatures(input.features.Get(), copy.Get(), output.workspace.Get(), where);
  LONG read = 0, written = 0;
  Check(input.features->FeatureCount(nullptr, &read), "count the features of " + where);
  Check(copy->FeatureCount(nullptr, &written), "count the features copied from " + where);
  std::printf("  copied %d of %d features of %s as %s\n", written, read, where.c_str(), input.input.layer.c_str());
  if (read != written) throw StepFailure{step, S_OK, "not every feature was copied"};
  output.classNames.push_back(name);
  output.copies.push_back(copy);
}

// ---------------------------------------------------------------------------------------------
// The definition over the copies.

// The catalog container a definition is validated in. The module's workspace and feature-dataset
// extensions are not here yet (and the host's feature datasets cannot list their classes to the
// evaluators), so the demo stands in with the two calls validation makes of a workspace
// extension: the workspace, where every copy opens by name, and the Kalvexes already there (none).
class WorkspaceContainer final : public RefCounted<IWorkspaceExtension2, IDatasetContainer> {
 public:
  explicit WorkspaceContainer(IWorkspace* workspace) : workspace_(workspace) {}
  HRESULT get_Workspace(IWorkspace** out) override { return out ? (*out = workspace_.CopyOut(), S_OK) : E_POINTER; }
  HRESULT GetDatasets(LONG, IEnumDataset** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }

  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_GUID(IUID**) override { return E_NOTIMPL; }
  HRESULT get_DatasetNameList(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_TableNameList(IUnknown**) override { return E_NOTIMPL; }
  HRESULT HandlesDatasetType(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT AddDataset(IDataset*) override { return E_NOTIMPL; }
  HRESULT GetDatasetByIndex(LONG, LONG, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetDatasetByName(LONG, BSTR, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetNames(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetDatasetTypes(IIntegerList**) override { return E_NOTIMPL; }
  HRESULT CreateDataset(IUnknown*, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetByID(LONG, LONG, IDataset**) override { return E_NOTIMPL; }

 private:
  ComPtr<IWorkspace> workspace_;
};

ComPtr<IUnknown> ValidationContainer(const OutputWorkspace& output) {
  ComPtr<IUnknown> container;
  Check(MakeRefCounted<WorkspaceContainer>(&container, output.workspace.Get()), "make the validation container");
  return container;
}

ComPtr<INetworkEvaluatorInfo> ConstantEvaluator(LONG value) {
  auto constant = Create<INetworkConstantEvaluator>(CLSID_NetworkConstantEvaluator, "a constant evaluator");
  Check(constant->put_ConstantValue(Variant(value)), "set a constant");
  return Face<INetworkEvaluatorInfo>(constant.Get(), "the constant's evaluator face");
}

ComPtr<INetworkEvaluatorInfo> FieldEvaluator(const std::string& expression) {
  auto field = Create<INetworkFieldEvaluator>(CLSID_NetworkFieldEvaluator, "a field evaluator");
  Check(field->SetExpression(BString(Utf8ToWide(expression).c_str()), BString(L"")),
        "set the cost expression " + expression);
  return Face<INetworkEvaluatorInfo>(field.Get(), "the field evaluator's face");
}

ComPtr<INetworkEvaluatorInfo> ScriptEvaluator(const wchar_t* expression) {
  auto script = Create<INetworkScriptEvaluator>(CLSID_NetworkScriptEvaluator, "a script evaluator");
  Check(script->SetExpression(BString(expression), BString(L"")), "set the script expression");
  return Face<INetworkEvaluatorInfo>(script.Get(), "the script evaluator's face");
}

ComPtr<IArray> ListOf(const std::vector<IUnknown*>& items) {
  auto list = Create<IArray>(CLSID_Array, "a list");
  for (IUnknown* item : items) Check(list->Add(item), "add to a list");
  return list;
}

// The units of the reference's coordinates, read from its well-known text: the last UNIT of a
// projected reference names the linear unit.
LONG LinearUnits(ISpatialReference* reference) {
  if (!reference) return ulvoNAUUnknown;
  BString definition;
  if (FAILED(reference->get_Definition(&definition))) return ulvoNAUUnknown;
  std::string text = Narrow(definition);
  if (text.rfind("PROJCS", 0) != 0 && text.rfind("PROJCRS", 0) != 0) return ulvoNAUUnknown;
  const size_t unit = text.rfind("UNIT[");
  if (unit == std::string::npos) return ulvoNAUUnknown;
  std::string name = text.substr(unit, 24);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.find("foot") != std::string::npos || name.find("feet") != std::string::npos) return ulvoNAUFeet;
  if (name.find("metre") != std::string::npos || name.find("meter") != std::string::npos) return ulvoNAUMeters;
  return ulvoNAUUnknown;
}

struct AttributeSpec {
  const wchar_t* name;
  LONG usage;
  LONG units;
};

// An attribute with constant 0 defaults and `evaluator` along and against every edge source.
ComPtr<IEvaluatedNetworkAttribute> EdgeAttribute(const AttributeSpec& spec, INetworkEvaluatorInfo* evaluator,
                                                 const std::vector<INetworkSource*>& edgeSources, bool turns) {
  const std::string what = "the " + WideToUtf8(spec.name) + " attribute";
  auto attribute = Create<IEvaluatedNetworkAttribute>(CLSID_EvaluatedNetworkAttribute, what);
  Check(attribute->put_Name(BString(spec.name)), "name " + what);
  Check(attribute->put_UsageType(spec.usage), "set the usage of " + what);
  Check(attribute->put_DataType(ulvoNADTDouble), "set the data type of " + what);
  Check(attribute->put_Units(spec.units), "set the units of " + what);
  Check(attribute->put_DefaultEvaluator(ulvoNETJunction, ConstantEvaluator(0).Get()), "assign junctions in " + what);
  Check(attribute->put_DefaultEvaluator(ulvoNETEdge, ConstantEvaluator(0).Get()), "assign edges in " + what);
  if (turns) Check(attribute->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(0).Get()), "assign turns in " + what);
  for (INetworkSource* source : edgeSources) {
    Check(attribute->put_Evaluator(source, ulvoNEDAlongDigitized, evaluator), "assign " + what + " along the edges");
    Check(attribute->put_Evaluator(source, ulvoNEDAgainstDigitized, evaluator), "assign " + what + " against the edges");
  }
  return attribute;
}

ComPtr<INetworkSource> Source(const CLSID& clsid, const std::wstring& name) {
  auto source = Create<INetworkSource>(clsid, "the source " + WideToUtf8(name));
  Check(source->put_Name(BString(name.c_str())), "name the source " + WideToUtf8(name));
  return source;
}

// Edge sources from --edges in connectivity group 1 with the --connectivity policy, junction
// sources from --junctions in the same group, the turn source from --turns, the system junctions,
// and two attributes: "Length" from --cost and the script-evaluated "Heading".
ComPtr<IDEKalvex> MakeDefinition(const Options& options, const std::vector<OpenedInput>& inputs,
                                 const OutputWorkspace& output, const std::wstring& kalvexName,
                                 ISpatialReference* reference) {
  auto definition = Create<IDEKalvex>(CLSID_DEKalvex, "the definition");
  Check(Face<IDataElement>(definition.Get(), "the definition's element face")->put_Name(BString(kalvexName.c_str())),
        "name the definition " + WideToUtf8(kalvexName));
  Check(Face<IDEGeoDataset>(definition.Get(), "the definition's geodataset face")->putref_SpatialReference(reference),
        "set the definition's spatial reference");
  Check(definition->put_NetworkType(ulvoKXTVantrel), "set the network type");
  const bool turns = options.turns.has_value();
  Check(definition->put_SupportsTurns(turns ? VARIANT_TRUE : VARIANT_FALSE), "set whether turns are supported");

  std::vector<ComPtr<INetworkSource>> sources;
  std::vector<INetworkSource*> edgeSources;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::wstring& name = output.classNames[i];
    switch (inputs[i].role) {
      case Role::kEdges: {
        auto source = Source(CLSID_EdgeFeatureSource, name);
        auto edges = Face<IEdgeFeatureSource>(source.Get(), "the edge source face");
        Check(edges->put_ClassConnectivityGroup(1), "set the connectivity group of " + WideToUtf8(name));
        Check(edges->put_ClassConnectivityPolicy(options.anyVertex ? ulvoNECPAnyVertex : ulvoNECPEndVertex),
              "set the connectivity policy of " + WideToUtf8(name));
        edgeSources.push_back(source.Get());
        sources.push_back(source);
        break;
      }
      case Role::kJunctions: {
        auto source = Source(CLSID_JunctionFeatureSource, name);
        auto points = Face<IJunctionFeatureSource>(source.Get(), "the junction source face");
        Check(points->AddClassConnectivityGroup(1), "set the connectivity group of " + WideToUtf8(name));
        Check(points->put_ClassConnectivityPolicy(ulvoNJCPHonor), "set the connectivity policy of " + WideToUtf8(name));
        sources.push_back(source);
        break;
      }
      case Role::kTurns: sources.push_back(Source(CLSID_TurnFeatureSource, name)); break;
    }
  }
  sources.push_back(Source(CLSID_SystemJunctionSource, kalvexName + L"_Junctions"));

  std::vector<IUnknown*> sourceItems;
  for (const auto& source : sources) sourceItems.push_back(source.Get());
  Check(definition->putref_Sources(ListOf(sourceItems).Get()), "set the sources");

  auto length = EdgeAttribute({L"Length", ulvoNAUTCost, LinearUnits(reference)}, FieldEvaluator(options.cost).Get(),
                              edgeSources, turns);
  // The direction the edge leaves its from-junction in, from the script engine's edge object.
  auto heading = EdgeAttribute({L"Heading", ulvoNAUTDescriptor, ulvoNAUUnknown},
                               ScriptEvaluator(L"Edge.FromAzimuth").Get(), edgeSources, turns);
  Check(definition->putref_Attributes(ListOf({length.Get(), heading.Get()}).Get()), "set the attributes");
  return definition;
}

void ValidateDefinition(IDEKalvex* definition, const OutputWorkspace& output) {
  auto validation = Face<ISchemaItemValidation>(definition, "the definition's validation");
  BString text;
  LONG code = 0;
  const std::string step = "validate the definition in " + output.path.string();
  Check(validation->Validate(ValidationContainer(output).Get(), definition, &text, &code), step);
  if (code == 0) {
    std::printf("Validation in %s: valid\n", output.label.c_str());
    return;
  }
  throw StepFailure{step, code, Narrow(text)};
}

// ---------------------------------------------------------------------------------------------
// The network build.

struct BuildRequest {
  const Module& module;
  IWorkspace* workspace;
  IFeatureDataset* featureDataset;  // the Kalvex's feature dataset in a GeoPackage; null beside shapefiles
  IDEKalvex* definition;            // validated against the workspace's copies, not yet stored
  std::filesystem::path logFolder;  // TMPDIR: where Build.txt, BuildErrors.txt and Attributes.txt go
  ProgressReporter& progress;       // Update(phase, percent) from the build's progress events
  bool (*cancelRequested)();        // true once the user pressed Ctrl-C; polled by the build's cancel
};

struct BuildOutcome {
  bool built = false;
  std::string note;  // why not, when not built
  LONG junctions = 0, edges = 0, turns = 0;
};

// The one place the network build goes: create the Kalvex through the workspace's (or feature
// dataset's) extension from the definition, build it with progress and cancellation, print the
// counts, the build time, the log paths and a forward star, then close, reopen and find it by
// name. A failure, a cancel included, throws through Check, and the job then removes its output.
// Until the dataset object and the build exist, nothing is built.
BuildOutcome BuildAndQuery(const BuildRequest&) { return {false, "not available yet", 0, 0, 0}; }

// ---------------------------------------------------------------------------------------------
// Storing the definition and reading it back (what the job does while there is no build: creating
// the Kalvex through an extension stores it).

std::string ValueText(const Variant& value) {
  switch (value.Type()) {
    case VT_BSTR: return Narrow(value.Get().bstrVal);
    case VT_BOOL: return value.Get().boolVal ? "true" : "false";
    case VT_I4: return std::to_string(value.Get().lVal);
    case VT_UNKNOWN:
      if (auto list = QueryAs<IArray>(value.Get().punkVal)) {
        LONG count = 0;
        Check(list->get_Count(&count), "count a described list");
        return "a list of " + std::to_string(count);
      }
      return "an object";
    default: return "(type " + std::to_string(value.Type()) + ")";
  }
}

// The Kalvex folder beside shapefiles, which whoever creates the Kalvex makes.
void MakeKalvexFolder(const Module& module, IWorkspace* shapefiles, const std::wstring& kalvexName) {
  BString folder;
  Check(module.kalvexFolder(shapefiles, BString(kalvexName.c_str()), &folder), "name the Kalvex folder");
  std::error_code error;
  std::filesystem::create_directory(Narrow(folder), error);
  if (error) throw StepFailure{"make the Kalvex folder " + Narrow(folder), S_OK, error.message()};
}

// Stores the definition where the workspace keeps Kalvexes (a row of the system table in a
// GeoPackage, a ".kx" folder beside shapefiles), reads it back by name and compares.
ComPtr<IDEKalvex> StoreAndReadBack(const Module& module, IDEKalvex* definition, const OutputWorkspace& output,
                                   const std::wstring& kalvexName) {
  const std::string where = output.path.string();
  if (!output.featureDataset) MakeKalvexFolder(module, output.workspace.Get(), kalvexName);
  LONG id = 0;
  Check(module.writeRecord(output.workspace.Get(), -1, definition, &id), "store the definition in " + where);
  ComPtr<IDEKalvex> read;
  LONG readId = 0;
  Check(module.readRecord(output.workspace.Get(), BString(kalvexName.c_str()), &read, &readId),
        "read the definition back from " + where);
  if (!read) throw StepFailure{"find the stored definition by name in " + where, GIS_E_NOT_FOUND};
  VARIANT_BOOL equal = VARIANT_FALSE;
  Check(Face<IClone>(definition, "the definition's clone face")
            ->IsEqual(Face<IClone>(read.Get(), "the read definition's clone face").Get(), &equal),
        "compare the definitions");
  std::printf("Stored definition %s in %s (id %d), read back by name: %s\n", WideToUtf8(kalvexName).c_str(),
              output.label.c_str(), readId, equal ? "equal to the one stored" : "DIFFERENT");
  if (!equal) throw StepFailure{"read back the definition as stored in " + where, E_FAIL};
  return read;
}

void PrintDescription(IDEKalvex* definition) {
  auto describe = Face<IGPDescribe>(definition, "the definition's describe face");
  std::printf("Described:\n");
  for (const wchar_t* name : {L"NetworkType", L"IsBuildable", L"SupportsTurns", L"EdgeSources", L"Attributes"}) {
    Variant value;
    Check(describe->Describe(BString(name), value.Ptr()), "describe " + WideToUtf8(name));
    std::printf("  %-14s %s\n", WideToUtf8(name).c_str(), ValueText(value).c_str());
  }
}

// ---------------------------------------------------------------------------------------------

struct JobResult {
  std::filesystem::path output;
  std::vector<BuildOutcome> outcomes;
};

// A Kalvex in one output workspace: the copies, the definition, its check and the build.
BuildOutcome MakeNetwork(const Module& module, const Options& options, const std::vector<OpenedInput>& inputs,
                         OutputWorkspace output, const std::filesystem::path& logs, ProgressReporter& progress) {
  for (const OpenedInput& input : inputs) {
    CheckInterrupt();
    CopyClass(input, output);
  }
  const std::wstring kalvexName = output.classNames.front() + L"_Network";
  // The copy's reference: the workspace may have stored the input's with other precisions.
  ComPtr<ISpatialReference> reference;
  Check(Face<IGeoDataset>(output.copies.front().Get(), "the edges' geodataset face")->get_SpatialReference(&reference),
        "read the spatial reference of the copy of " + inputs.front().input.text);
  auto definition = MakeDefinition(options, inputs, output, kalvexName, reference.Get());
  ValidateDefinition(definition.Get(), output);
  CheckInterrupt();

  BuildOutcome outcome = BuildAndQuery({module, output.workspace.Get(), output.featureDataset.Get(), definition.Get(),
                                        logs, progress, &InterruptRequested});
  if (outcome.built) return outcome;
  std::printf("Network build in %s: %s; the definition is stored instead\n", output.label.c_str(), outcome.note.c_str());
  auto read = StoreAndReadBack(module, definition.Get(), output, kalvexName);
  PrintDescription(read.Get());
  std::printf("\n");
  return outcome;
}

JobResult RunMainJob(const Module& module, const Options& options) {
  OutputFolder output(options.out);
  std::printf("Output folder: %s\n", output.path().c_str());
  const std::filesystem::path logs = MakeLogFolder(output);
  const std::filesystem::path staging = output.path() / "staging";
  JobResult result{output.path(), {}};
  {
    const std::vector<OpenedInput> inputs = OpenInputs(options, staging);
    ComPtr<ISpatialReference> reference;
    Check(Face<IGeoDataset>(inputs.front().features.Get(), "the edges' geodataset face")
              ->get_SpatialReference(&reference),
          "read the spatial reference of " + inputs.front().input.text);
    ProgressReporter progress(stdout);
    if (options.geoPackage)
      result.outcomes.push_back(
          MakeNetwork(module, options, inputs, CreateGeoPackage(output.path(), reference.Get()), logs, progress));
    if (options.shapefile)
      result.outcomes.push_back(
          MakeNetwork(module, options, inputs, CreateShapefileFolder(output.path()), logs, progress));
  }
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
  output.Keep();
  return result;
}

// "FAILED to <step>: <the place's words> (<code>: <the code's text>)".
void PrintFailure(const StepFailure& failure) {
  std::fflush(stdout);
  std::string line = "FAILED to " + failure.step;
  if (!failure.detail.empty()) line += ": " + failure.detail;
  if (failure.code != S_OK) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(failure.code));
    const std::string meaning = CodeText(failure.code);
    const std::string coded = code + (meaning.empty() ? "" : ": " + meaning);
    line += failure.detail.empty() ? ": " + coded : " (" + coded + ")";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = ParseOptions(argc, argv, std::string(KX_STREETS_DIR) + "/streets.shp");
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kalvex_demo: %s\nRun kalvex_demo --help for the options.\n", parsed.error.c_str());
    return 1;
  }
  if (parsed.options.help) {
    std::printf("%s", kUsage);
    return 0;
  }
  // Line by line into a pipe or a log too, so that whoever reads it follows the job as it goes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CatchInterrupt();
  AddHostErrorTexts();
  Module module;
  bool registered = false;
  int status = 0;
  JobResult result;
  try {
    module = LoadModule(KX_MODULE_PATH);
    RegisterModule(module);
    registered = true;
    CreateEveryClass(module);
    PrintRegistration();
    result = RunMainJob(module, parsed.options);
  } catch (const StepFailure& failure) {
    PrintFailure(failure);
    status = 1;
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: %s\n", failure.what());
    status = 1;
  }
  if (registered) {
    const HRESULT unregistered = module.unregisterServer();
    std::printf("DllUnregisterServer: 0x%08X\n", static_cast<unsigned>(unregistered));
    if (FAILED(unregistered)) status = 1;
  }
  if (status != 0) return status;
  std::printf("\nThe output stays in %s\n", result.output.c_str());
  const BuildOutcome* built = nullptr;
  for (const BuildOutcome& outcome : result.outcomes)
    if (outcome.built) built = &outcome;
  if (built)
    std::printf("junctions=%d edges=%d turns=%d\n", built->junctions, built->edges, built->turns);
  else
    std::printf("No network was built: the build is not available yet\n");
  return status;
}
