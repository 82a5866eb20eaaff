// The library's main job: loads the module as a host would, creates every class it serves by class
// identifier and registers it; then copies the edge (and junction and turn) classes named on the
// command line, or the built-in street network, into a new GeoPackage feature dataset and a new
// shapefile folder, creates a Kalvex over each copy through the module's extension there, builds
// its network and queries it, and finds it again by name after reopening the workspace. The input
// is never changed; everything written, logs included, is in the output folder, which stays for the
// user. `kalvex_demo --help` lists the options.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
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
#include "platform/com/registry.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/workspace_extensions.h"
#include "tools/demo/input_classes.h"
#include "tools/demo/network_readback.h"
#include "tools/demo/options.h"
#include "tools/demo/progress.h"
#include "tools/demo/spatial_reference.h"
#include "tools/demo/steps.h"

namespace {

using namespace kalvex;
using namespace kalvex::demo;


// ---------------------------------------------------------------------------------------------
// The module: its entry points, its classes and its registration.

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT (*)();

struct Module {
  GetClassObjectFn getClassObject = nullptr;
  PlainFn registerServer = nullptr;
  PlainFn unregisterServer = nullptr;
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
  Detail("Loaded %s\n", path);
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
  Detail("DllRegisterServer: 0x%08X\n\n", static_cast<unsigned>(hr));
  Check(hr, "register the module");
}

// Every class through the module's own class objects.
void CreateEveryClass(const Module& module) {
  size_t created = 0;
  HRESULT firstFailure = S_OK;
  for (const CLSID* clsid : kClasses) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = module.getClassObject(*clsid, IID_IClassFactory, factory.VoidAddress());
    ComPtr<IUnknown> object;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IUnknown, object.VoidAddress());
    Detail("%-40s %s  %s\n", ProgIdOf(*clsid).c_str(), FormatGuidNarrow(*clsid).c_str(),
           SUCCEEDED(hr) ? "created" : "FAILED");
    if (SUCCEEDED(hr)) ++created;
    else if (firstFailure == S_OK) firstFailure = hr;
  }
  Detail("\n%zu of %zu classes created\n\n", created, std::size(kClasses));
  if (created != std::size(kClasses)) throw StepFailure{"create every class", firstFailure};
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
  Detail("Registration written under HKEY_CLASSES_ROOT (%d lines, the first %d):\n%s  ...\n\n", lines,
         kShownLines, cut ? dump.substr(0, cut).c_str() : dump.c_str());
}

// ---------------------------------------------------------------------------------------------
// The host's texts for the workspace codes, so that a failure reads in words like the library's.

void AddHostErrorTexts() {
  const struct {
    HRESULT code;
    const wchar_t* text;
  } texts[] = {
      {GIS_E_BAD_NAME, L"The name is not allowed in the workspace it is meant for."},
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
      {E_OUTOFMEMORY, L"Out of memory."},
  };
  for (const auto& entry : texts) errorlookup::AddText(entry.code, entry.text);
}

void CheckInterrupt() {
  if (InterruptRequested()) throw StepFailure{"finish the job", E_ABORT, InterruptText()};
}

// ---------------------------------------------------------------------------------------------
// The output folder: new or empty, removed on failure with what the job made in it (a folder that
// was there before stays, emptied), kept on success. The job claims it by making "unfinished/" in
// it, where each workspace is written and from where it moves to its own name only once whole: a
// job killed outright leaves its partial workspaces under "unfinished/", never one that looks
// whole, and a second job given the same folder stops at once.

constexpr char kUnfinishedFolder[] = "unfinished";

class OutputFolder {
 public:
  explicit OutputFolder(const std::string& requested) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (requested.empty()) {
      std::string pattern = (fs::current_path() / "kalvex-demo-XXXXXX").string();
      if (!IsValidUtf8(pattern))
        throw StepFailure{"make the output folder " + EscapeBytes(pattern), S_OK,
                          "the current folder's path is not valid UTF-8: give --out"};
      if (!mkdtemp(pattern.data()))
        throw StepFailure{"make the output folder " + pattern, S_OK, std::strerror(errno)};
      fs::permissions(pattern, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec, fs::perm_options::add, error);
      path_ = pattern;
      made_ = true;
    } else if (mkdir(requested.c_str(), 0777) == 0) {
      path_ = fs::absolute(requested);
      made_ = true;
    } else if (errno == EEXIST) {
      const std::string step = "use the output folder " + requested;
      if (!fs::is_directory(requested, error)) throw StepFailure{step, S_OK, "it is a file, not a folder"};
      if (fs::exists(fs::path(requested) / kUnfinishedFolder, error))
        throw StepFailure{step, S_OK, BusyText()};
      if (!fs::is_empty(requested, error))
        throw StepFailure{step, S_OK, error ? error.message() : "it exists and is not empty"};
      path_ = fs::absolute(requested);
    } else {
      throw StepFailure{"make the output folder " + requested, S_OK, std::strerror(errno)};
    }
    path_ = path_.lexically_normal();
    if (!IsValidUtf8(path_.string()))
      throw Abandon({"use the output folder " + EscapeBytes(path_.string()), S_OK, "its path is not valid UTF-8"});
    // mkdir is the claim: of two jobs that both found the folder empty, one makes it.
    if (mkdir(unfinished().c_str(), 0777) != 0) {
      const int cause = errno;
      throw Abandon({"use the output folder " + path_.string(), S_OK,
                     cause == EEXIST ? BusyText() : std::string(std::strerror(cause))});
    }
  }
  ~OutputFolder() {
    if (kept_) return;
    // Out of memory, the removal itself could not list the folder: the reserve makes room for it.
    reserve_.reset();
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
  // Where the workspaces are written until they are whole.
  std::filesystem::path unfinished() const { return path_ / kUnfinishedFolder; }
  // Every workspace has moved up: the claim goes and the folder stays.
  void Keep() {
    std::error_code ignored;
    std::filesystem::remove(unfinished(), ignored);
    kept_ = true;
  }

 private:
  static std::string BusyText() {
    return std::string("another job is writing into it, or one that was killed left it unfinished (its \"") +
           kUnfinishedFolder + "\" folder): remove it or give another --out";
  }
  // A folder this job made and could not claim goes again if it is still empty; one that was there
  // stays as it was. Another job's claim is never touched.
  StepFailure Abandon(StepFailure failure) const {
    if (made_) rmdir(path_.c_str());
    return failure;
  }

  std::filesystem::path path_;
  bool made_ = false;
  bool kept_ = false;
  std::unique_ptr<char[]> reserve_ = std::make_unique<char[]>(size_t{4} << 20);
};

// Build.txt, BuildErrors.txt, Attributes.txt and every scratch file go to the temporary folder,
// which is read from TMPDIR: point it into the output folder, so nothing lands elsewhere.
std::filesystem::path MakeLogFolder(const OutputFolder& output) {
  const std::filesystem::path logs = output.path() / "logs";
  std::error_code error;
  if (!std::filesystem::create_directory(logs, error))
    throw StepFailure{"make the log folder " + logs.string(), S_OK, error ? error.message() : "it exists already"};
  if (setenv("TMPDIR", logs.c_str(), 1) != 0)
    throw StepFailure{"set TMPDIR to " + logs.string(), S_OK, std::strerror(errno)};
  return logs;
}

// ---------------------------------------------------------------------------------------------
// The names the job gives what it makes, checked before anything is copied or built: each input
// class's name, which its copies take, and the Kalvex's and its junction class's, which come from
// the first edge class's, by the rules of every output workspace the run reaches.

// The network's name: --name's, or the first edge class's, with _Network.
std::wstring KalvexName(const Options& options, const std::wstring& firstEdgeClass) {
  return (options.nameGiven ? Utf8ToWide(options.name) : firstEdgeClass) + L"_Network";
}

void CheckOutputNames(const Options& options) {
  struct Reached {
    CLSID factory;
    const char* label;
  };
  std::vector<Reached> reached;
  if (options.geoPackage) reached.push_back({CLSID_GisGpkgWorkspaceFactory, "the GeoPackage"});
  if (options.shapefile) reached.push_back({CLSID_GisShapefileWorkspaceFactory, "the shapefile folder"});
  if (!options.server.empty()) reached.push_back({CLSID_GisServerWorkspaceFactory, "the server database"});
  std::vector<std::pair<const InputClass*, Role>> inputs;
  for (const InputClass& edges : options.edges) inputs.emplace_back(&edges, Role::kEdges);
  for (const InputClass& points : options.junctions) inputs.emplace_back(&points, Role::kJunctions);
  if (options.turns) inputs.emplace_back(&*options.turns, Role::kTurns);
  if (inputs.empty()) return;
  const InputClass& first = *inputs.front().first;
  const std::wstring kalvex = KalvexName(options, Utf8ToWide(CopyName(options, first)));
  const std::wstring junctions = kalvex + L"_Junctions";
  for (const Reached& workspace : reached) {
    auto factory = Create<IWorkspaceFactory>(workspace.factory, "the factory of " + std::string(workspace.label));
    auto rules = Face<IWorkspaceNameRules>(factory.Get(), "the name rules of " + std::string(workspace.label));
    const std::string into = std::string(" in ") + workspace.label;
    // --name first: the copies' and the network's names are made from it.
    if (options.nameGiven || workspace.factory != CLSID_GisShapefileWorkspaceFactory)
      Check(rules->CheckDatasetName(BString(Utf8ToWide(options.name).c_str())),
            "use --name " + options.name + " for the feature dataset and the network" + into);
    for (const auto& [input, role] : inputs)
      Check(rules->CheckDatasetName(BString(Utf8ToWide(CopyName(options, *input)).c_str())),
            std::string("use the name of the ") + RoleName(role) + " " + input->text + into);
    Check(rules->CheckDatasetName(BString(kalvex.c_str())),
          "name the Kalvex over the edge class " + first.text + into);
    Check(rules->CheckDatasetName(BString(junctions.c_str())),
          "name the junction class of the Kalvex over the edge class " + first.text + into);
    if (options.exportNetwork)
      for (const std::wstring& exported : {ExportJunctionsName(kalvex), ExportEdgesName(kalvex)})
        Check(rules->CheckDatasetName(BString(exported.c_str())),
              "name the exported class " + WideToUtf8(exported) + into);
  }
}

// ---------------------------------------------------------------------------------------------
// The output workspaces and the copies of the input in them.

constexpr wchar_t kShapeField[] = L"Shape";

// Where a copy goes: the feature dataset of a new GeoPackage, or a new shapefile folder.
// What an edge class became in an output workspace: its class id there, and the object id each
// copied feature got. A turn row names its edges by these ids.
struct EdgeCopyIds {
  LONG classId = 0;
  std::vector<std::pair<LONG, LONG>> objectIds;  // (input id, copy id), sorted by the input id
};

struct OutputWorkspace {
  std::string label = {};  // "the GeoPackage", "the shapefile folder"
  std::string kind = {};   // "gpkg", "shapefile", "server": what the counts line is headed with
  std::wstring datasetName = {};  // the feature dataset's (--name); none beside shapefiles
  std::filesystem::path path = {};
  ComPtr<IWorkspace> workspace = {};
  ComPtr<IFeatureDataset> featureDataset = {};  // null beside shapefiles
  std::vector<std::wstring> classNames = {};    // of the copies, in input order
  std::vector<ComPtr<IFeatureClass>> copies = {};
  CLSID factory = CLSID_GisGpkgWorkspaceFactory;  // what opens it again
  std::map<LONG, EdgeCopyIds> edgeIds = {};  // by the input class's id
  InputIds inputIds = {};                    // every copy's features' input ids, by the copy's
  ComPtr<ISpatialReference> reference = {};  // what the copies take (--tolerance's); null: the input's
  // Where the workspace moves once whole (empty: it stays where it is, as a server database does).
  std::filesystem::path finishedFolder = {};
  // The server database's one transaction around the whole job: committed once the network is
  // built, rolled back on every other way out, so a failed job leaves nothing of its own there.
  bool jobTransaction = false;
};

std::string WorkspacePath(IWorkspace* workspace) {
  BString path;
  Check(workspace->get_PathName(&path), "name a workspace");
  return Narrow(path);
}

// A create that found the name taken says what is there and how to choose another name.
void CheckNameFree(HRESULT hr, const std::string& step, const std::string& what) {
  if (hr == GIS_E_ALREADY_EXISTS)
    throw StepFailure{step, hr, what + " exists there already (an earlier run's?): give this run's network a name "
                                "of its own with --name NAME, which also names its feature dataset and copies"};
  Check(hr, step);
}

// The output's feature dataset, under its --name.
void CreateFeatureDataset(OutputWorkspace& output, ISpatialReference* reference) {
  CheckNameFree(Face<IFeatureWorkspace>(output.workspace.Get(), "the features of " + output.label)
                    ->CreateFeatureDataset(BString(output.datasetName.c_str()), reference, &output.featureDataset),
                "create the feature dataset in " + output.path.string(),
                "a feature dataset named " + WideToUtf8(output.datasetName));
}

// The GeoPackage, made in `folder` and moved to `finished` once whole.
OutputWorkspace CreateGeoPackage(const std::filesystem::path& folder, const std::filesystem::path& finished,
                                 ISpatialReference* reference, const std::wstring& datasetName) {
  auto factory = Create<IWorkspaceFactory>(CLSID_GisGpkgWorkspaceFactory, "the GeoPackage factory");
  OutputWorkspace output{.label = "the GeoPackage", .kind = "gpkg", .datasetName = datasetName,
                         .factory = CLSID_GisGpkgWorkspaceFactory, .finishedFolder = finished};
  Check(factory->Create(BString(Utf8ToWide(folder.string()).c_str()), BString(L"network"), &output.workspace),
        "create the GeoPackage in " + folder.string());
  output.path = WorkspacePath(output.workspace.Get());
  CreateFeatureDataset(output, reference);
  Say("Created GeoPackage %s with feature dataset %s\n", output.path.c_str(),
      WideToUtf8(output.datasetName).c_str());
  return output;
}

// The server takes its tables' creation inside a transaction too: the whole job runs in one, which
// the library's own steps join rather than end (their StartTransaction answers S_FALSE inside it).
void StartJobTransaction(OutputWorkspace& output) {
  const HRESULT hr = Face<IWorkspaceTransactions>(output.workspace.Get(), "the server database's transactions")
                         ->StartTransaction();
  Check(hr, "start the job's transaction in " + output.path.string());
  output.jobTransaction = hr == S_OK;
}

void CommitJobTransaction(OutputWorkspace& output) {
  if (!output.jobTransaction) return;
  Check(Face<IWorkspaceTransactions>(output.workspace.Get(), "the server database's transactions")
            ->CommitTransaction(),
        "commit the network in " + output.path.string());
  output.jobTransaction = false;
}

// On a failure: what the job made in the server database goes with its transaction.
void AbortJobTransaction(OutputWorkspace& output) noexcept {
  if (!output.jobTransaction || !output.workspace) return;
  output.jobTransaction = false;
  if (auto transactions = QueryAs<IWorkspaceTransactions>(output.workspace.Get()))
    if (FAILED(transactions->AbortTransaction()))
      std::fprintf(stderr, "The server database %s did not take back the job's transaction\n", output.path.c_str());
}

// The server workspace would add PostGIS to a database that lacks it; the job leaves that choice to
// the database's owner, and says how. Asked on a connection of its own, before anything is written,
// made of the four settings the workspace takes; a text the workspace would refuse is left to its
// refusal, and no message repeats the text, since a key it should not hold may carry a secret.
void CheckPostGis(const std::string& connection) {
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(connection.c_str(), nullptr), &PQconninfoFree);
  if (!options) return;
  std::string step = "use the server database";
  std::vector<const char*> keys, values;
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    if (!o->val) continue;
    const std::string_view key = o->keyword;
    if (key != "host" && key != "port" && key != "dbname" && key != "user") return;
    if (key == "dbname") step += std::string(" ") + o->val;
    keys.push_back(o->keyword);
    values.push_back(o->val);
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  std::unique_ptr<PGconn, decltype(&PQfinish)> link(PQconnectdbParams(keys.data(), values.data(), 0), &PQfinish);
  if (!link || PQstatus(link.get()) != CONNECTION_OK) {
    std::string reason = link ? PQerrorMessage(link.get()) : "out of memory";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    throw StepFailure{"connect to the server database", S_OK, reason};
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexec(link.get(), "SELECT 1 FROM pg_catalog.pg_extension WHERE extname = 'postgis'"), &PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
    throw StepFailure{step, S_OK, std::string("it cannot list its extensions: ") + PQerrorMessage(link.get())};
  if (PQntuples(result.get()) == 0)
    throw StepFailure{step, S_OK,
                      "it has no PostGIS, which the network's classes need: its owner adds it with the statement "
                      "CREATE EXTENSION postgis;"};
}

// The feature dataset in an existing server database, which the job writes into and leaves.
OutputWorkspace OpenServerDatabase(const std::string& connection, ISpatialReference* reference,
                                   const std::wstring& datasetName) {
  CheckPostGis(connection);
  auto factory = Create<IWorkspaceFactory>(CLSID_GisServerWorkspaceFactory, "the server database factory");
  OutputWorkspace output{.label = "the server database", .kind = "server", .datasetName = datasetName,
                         .factory = CLSID_GisServerWorkspaceFactory};
  Check(factory->OpenFromFile(BString(Utf8ToWide(connection).c_str()), &output.workspace),
        "connect to the server database");
  output.path = WorkspacePath(output.workspace.Get());
  StartJobTransaction(output);
  CreateFeatureDataset(output, reference);
  Say("Connected to server database %s, feature dataset %s\n", output.path.c_str(),
      WideToUtf8(output.datasetName).c_str());
  return output;
}

// The shapefile folder, made in `folder` and moved to `finished` once whole.
OutputWorkspace CreateShapefileFolder(const std::filesystem::path& folder, const std::filesystem::path& finished) {
  auto factory = Create<IWorkspaceFactory>(CLSID_GisShapefileWorkspaceFactory, "the shapefile factory");
  OutputWorkspace output{.label = "the shapefile folder", .kind = "shapefile",
                         .factory = CLSID_GisShapefileWorkspaceFactory, .finishedFolder = finished};
  Check(factory->Create(BString(Utf8ToWide(folder.string()).c_str()), BString(L"shapefiles"), &output.workspace),
        "create the shapefile folder in " + folder.string());
  output.path = WorkspacePath(output.workspace.Get());
  Say("Created shapefile folder %s\n", output.path.c_str());
  return output;
}

// The input's fields, its geometry field named "Shape", so that [Shape] is the line's length
// whatever the input called it.
ComPtr<IFields> CopyFieldList(IFeatureClass* from, const std::string& where, ISpatialReference* reference) {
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
      if (reference) {
        LONG type = kGisGeometryNull;
        Check(geometry->get_GeometryType(&type), "read the geometry type of " + where);
        auto edit = Create<IGeometryDefEdit>(CLSID_GisGeometryDef, "a geometry definition");
        Check(edit->put_GeometryType(type), "set the geometry type of the copy of " + where);
        Check(edit->putref_SpatialReference(reference), "set the tolerance of the copy of " + where);
        geometry = Face<IGeometryDef>(edit.Get(), "the geometry definition");
      }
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

bool EndsWithNoCase(std::wstring_view text, std::wstring_view end) {
  return text.size() >= end.size() &&
         std::equal(end.begin(), end.end(), text.end() - end.size(),
                    [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// The edge number N of a turn field "Edge<N>FCID" or "Edge<N>FID" (0 for any other field), and
// whether it holds the class id.
LONG TurnEdgeField(std::wstring_view name, bool* classId) {
  *classId = EndsWithNoCase(name, L"FCID");
  if (!*classId && !EndsWithNoCase(name, L"FID")) return 0;
  if (name.size() < 5 || std::towlower(name[0]) != L'e' || std::towlower(name[1]) != L'd' ||
      std::towlower(name[2]) != L'g' || std::towlower(name[3]) != L'e')
    return 0;
  const std::wstring_view digits = name.substr(4, name.size() - 4 - (*classId ? 4 : 3));
  if (digits.empty() || digits[0] == L'0' || digits.size() > 2) return 0;
  LONG n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + (c - L'0');
  }
  return n;
}

// A turn row names its edges by the input classes' ids; in the copy they name the copies.
void RenameTurnEdges(std::vector<Variant>& values, const std::vector<std::pair<LONG, LONG>>& edgeFields,
                     const std::map<LONG, EdgeCopyIds>& edgeIds) {
  for (const auto& [classField, objectField] : edgeFields) {
    Variant& classId = values[static_cast<size_t>(classField)];
    if (classId.Type() != VT_I4) continue;
    const auto copied = edgeIds.find(classId.Get().lVal);
    if (copied == edgeIds.end()) continue;
    Variant& objectId = values[static_cast<size_t>(objectField)];
    if (objectId.Type() == VT_I4) {
      const auto& ids = copied->second.objectIds;
      const LONG input = objectId.Get().lVal;
      const auto oid = std::lower_bound(ids.begin(), ids.end(), input,
                                        [](const std::pair<LONG, LONG>& id, LONG n) { return id.first < n; });
      if (oid != ids.end() && oid->first == input) objectId = Variant(oid->second);
    }
    classId = Variant(copied->second.classId);
  }
}

// Sorts (id, id) pairs by the first; of pairs with the same first, the one added later stays.
void SortKeepingLater(std::vector<std::pair<LONG, LONG>>& ids) {
  const auto byFirst = [](const std::pair<LONG, LONG>& a, const std::pair<LONG, LONG>& b) { return a.first < b.first; };
  if (!std::is_sorted(ids.begin(), ids.end(), byFirst)) std::stable_sort(ids.begin(), ids.end(), byFirst);
  size_t kept = 0;
  for (const auto& id : ids) {
    if (kept > 0 && ids[kept - 1].first == id.first) ids[kept - 1] = id;
    else ids[kept++] = id;
  }
  ids.resize(kept);
}

// Every feature with its fields, in one transaction where the workspace has them. The ids of copied
// edges are recorded, and the edges that turn rows name are renamed after their copies.
void CopyFeatures(IFeatureClass* from, IFeatureClass* to, Role role, OutputWorkspace& output, const std::string& where,
                  const std::wstring& copyName) {
  IWorkspace* workspace = output.workspace.Get();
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
  // (class id field, object id field) of each edge a turn row names.
  std::vector<std::pair<LONG, LONG>> edgeFields;
  if (role == Role::kTurns) {
    std::map<LONG, std::pair<LONG, LONG>> byEdge;
    for (LONG i = 0; i < fieldCount; ++i) {
      ComPtr<IField> field;
      BString name;
      Check(fields->get_Field(i, &field), "read a field of " + where);
      Check(field->get_Name(&name), "name a field of " + where);
      bool classId = false;
      if (const LONG n = TurnEdgeField(name.View(), &classId)) {
        auto& pair = byEdge.try_emplace(n, -1, -1).first->second;
        (classId ? pair.first : pair.second) = i;
      }
    }
    for (const auto& [n, pair] : byEdge)
      if (pair.first >= 0 && pair.second >= 0) edgeFields.push_back(pair);
  }
  EdgeCopyIds* edgeCopy = nullptr;
  if (role == Role::kEdges) {
    LONG inputId = 0;
    Check(from->get_ObjectClassID(&inputId), "read the class id of " + where);
    edgeCopy = &output.edgeIds[inputId];
    Check(to->get_ObjectClassID(&edgeCopy->classId), "read the class id of the copy of " + where);
  }

  // A transaction of the class's own, unless the copy runs in the job's (S_FALSE: one is open).
  ComPtr<IWorkspaceTransactions> transactions = QueryAs<IWorkspaceTransactions>(workspace);
  if (transactions) {
    const HRESULT started = transactions->StartTransaction();
    Check(started, "start copying " + where);
    if (started != S_OK) transactions = nullptr;
  }
  std::vector<std::pair<LONG, LONG>>& inputIds = output.inputIds[copyName].pairs;
  ComPtr<IFeatureCursor> cursor, inserts;
  Check(from->Search(nullptr, VARIANT_FALSE, &cursor), "read " + where);
  // Loading a new class: the insert cursor may hold larger batches.
  Check(to->Insert(VARIANT_TRUE, &inserts), "open an insert cursor for " + where);
  // One buffer for every feature: each copied field and the shape are set anew for each.
  ComPtr<IRowValues> buffer;
  Check(to->CreateFeatureBuffer(&buffer), "make a feature buffer");
  const ComPtr<IFeatureShape> bufferShape = Face<IFeatureShape>(buffer.Get(), "the buffer's shape");
  std::vector<Variant> values(static_cast<size_t>(fieldCount));
  ComPtr<IFeature> feature;
  HRESULT hr = S_OK;
  // The steps a row can fail at, named once rather than for every row.
  const std::string readFeature = "read a feature of " + where, copyFeature = "copy a feature of " + where,
                    readShape = "read a shape of " + where, copyShape = "copy a shape of " + where,
                    readId = "read the id of a feature of " + where;
  for (LONG copied = 0; (hr = cursor->NextFeature(&feature)) == S_OK && feature; ++copied) {
    if (copied % 1024 == 0) CheckInterrupt();
    for (LONG i = 0; i < fieldCount; ++i) {
      if (targetIndex[i] >= 0) Check(feature->get_Value(i, &values[static_cast<size_t>(i)]), readFeature);
    }
    if (!edgeFields.empty()) RenameTurnEdges(values, edgeFields, output.edgeIds);
    for (LONG i = 0; i < fieldCount; ++i) {
      if (targetIndex[i] >= 0) Check(buffer->put_Value(targetIndex[i], values[static_cast<size_t>(i)]), copyFeature);
    }
    ComPtr<IGeometry> shape;
    Check(feature->get_Shape(&shape), readShape);
    Check(bufferShape->putref_Shape(shape.Get()), copyShape);
    Variant oid;
    Check(inserts->InsertFeature(buffer.Get(), oid.Ptr()), copyFeature);
    if (oid.Type() == VT_I4) {
      LONG inputOid = 0;
      Check(feature->get_OID(&inputOid), readId);
      inputIds.emplace_back(oid.Get().lVal, inputOid);
      if (edgeCopy) edgeCopy->objectIds.emplace_back(inputOid, oid.Get().lVal);
    }
  }
  Check(hr, "read the next feature of " + where);
  Check(inserts->Flush(), "write the copy of " + where);
  if (transactions) Check(transactions->CommitTransaction(), "finish copying " + where);
  SortKeepingLater(inputIds);
  // An input id met twice (two edge classes of one class id) names its later copy.
  if (edgeCopy) SortKeepingLater(edgeCopy->objectIds);
}

void CopyClass(const OpenedInput& input, OutputWorkspace& output) {
  const std::string where = input.input.text;
  const std::wstring name = Utf8ToWide(input.copyName);
  const std::string step = "copy " + where + " into " + output.label + " as " + input.copyName;
  const std::string taken = "a class named " + input.copyName;
  ComPtr<IFields> fields = CopyFieldList(input.features.Get(), where, output.reference.Get());
  ComPtr<IFeatureClass> copy;
  if (output.featureDataset) {
    CheckNameFree(output.featureDataset->CreateFeatureClass(BString(name.c_str()), fields.Get(), nullptr, nullptr,
                                                            kGisFeatureTypeSimple, BString(kShapeField), BString(L""),
                                                            &copy),
                  step, taken);
  } else {
    CheckNameFree(Face<IFeatureWorkspace>(output.workspace.Get(), "the shapefile folder's features")
                      ->CreateFeatureClass(BString(name.c_str()), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                           BString(kShapeField), BString(L""), &copy),
                  step, taken);
  }
  CopyFeatures(input.features.Get(), copy.Get(), input.role, output, where, name);
  LONG read = 0, written = 0;
  Check(input.features->FeatureCount(nullptr, &read), "count the features of " + where);
  Check(copy->FeatureCount(nullptr, &written), "count the features copied from " + where);
  Say("  copied %d of %d features of %s as %s\n", written, read, where.c_str(), input.copyName.c_str());
  if (read != written) throw StepFailure{step, S_OK, "not every feature was copied"};
  output.classNames.push_back(name);
  output.copies.push_back(copy);
}

// ---------------------------------------------------------------------------------------------
// The definition over the copies.

// The module's container for Kalvexes where the copies are: the feature dataset's extension in a
// GeoPackage, the workspace's extension beside shapefiles, each found as the host finds it. The
// definition is validated in it and the Kalvex created through it.
ComPtr<IDatasetContainer> KalvexContainer(const OutputWorkspace& output) {
  const std::string step = "find the Kalvex container of " + output.label;
  ComPtr<IUnknown> found;
  if (output.featureDataset) {
    Check(Face<IDatasetExtensionContainer>(output.featureDataset.Get(), "the feature dataset's extensions")
              ->GetContainer(kKalvexDatasetType, &found),
          step);
  } else {
    ComPtr<IWorkspaceExtension> extension;
    Check(Face<IWorkspaceExtensionLookup>(output.workspace.Get(), "the workspace's extensions")
              ->FindExtension(kKalvexDatasetType, -1, &extension),
          step);
    found = ComPtr<IUnknown>(extension.Get());
  }
  if (!found) throw StepFailure{step, GIS_E_NOT_FOUND, "no extension serves Kalvexes there"};
  ComPtr<IDatasetContainer> container;
  Check(found->QueryInterface(IID_IDatasetContainer3, container.VoidAddress()), step);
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

void ValidateDefinition(IDEKalvex* definition, const OutputWorkspace& output, IDatasetContainer* container) {
  auto validation = Face<ISchemaItemValidation>(definition, "the definition's validation");
  BString text;
  LONG code = 0;
  const std::string step = "validate the definition in " + output.path.string();
  Check(validation->Validate(container, definition, &text, &code), step);
  if (code == 0) {
    Say("Validation in %s: valid\n", output.label.c_str());
    return;
  }
  throw StepFailure{step, code, Narrow(text)};
}

// ---------------------------------------------------------------------------------------------
// The network build.

// An open Kalvex holds its classes and each class its workspace, so a workspace whose extension
// still lists an open Kalvex would never go: the lists let go of their Kalvexes before the
// workspace is dropped, on every way out.
class CacheRelease {
 public:
  explicit CacheRelease(const OutputWorkspace& output) : output_(output) {}
  ~CacheRelease() {
    ComPtr<IUnknown> container;
    if (output_.featureDataset)
      if (auto extensions = QueryAs<IDatasetExtensionContainer>(output_.featureDataset.Get()))
        if (SUCCEEDED(extensions->GetContainer(kKalvexDatasetType, &container)) && container)
          if (auto cache = QueryAs<IExtensionCache>(container.Get())) cache->ReleaseCache();
    ComPtr<IWorkspaceExtension> extension;
    if (output_.workspace)
      if (auto lookup = QueryAs<IWorkspaceExtensionLookup>(output_.workspace.Get()))
        if (SUCCEEDED(lookup->FindExtension(kKalvexDatasetType, -1, &extension)) && extension)
          if (auto cache = QueryAs<IExtensionCache>(extension.Get())) cache->ReleaseCache();
  }
  CacheRelease(const CacheRelease&) = delete;
  CacheRelease& operator=(const CacheRelease&) = delete;

 private:
  const OutputWorkspace& output_;
};

// What each progress step of the build starts; the steps run from 0 to 10.
const char* PhaseName(LONG step) {
  switch (step) {
    case 0: return "Starting the build";
    case 1: return "Extracting geometry";
    case 3: return "Geometry extracted";
    case 4: return "Matching connectivity";
    case 6: return "Junctions created";
    case 7: return "Creating edges";
    case 8: return "Extracting turns";
    case 10: return "Updating attributes";
  }
  return "Building";
}

// The client's sink on the Kalvex's connection point: progress to the reporter, and a cancel
// once the user pressed Ctrl-C or the job was told to stop.
class BuildSink final : public RefCounted<IKalvexEventSink> {
 public:
  BuildSink(ProgressReporter& progress, bool (*cancelRequested)())
      : progress_(progress), cancelRequested_(cancelRequested) {}
  HRESULT Progress(LONG step, BSTR) override {
    if (CurrentVerbosity() != Verbosity::kQuiet) progress_.Update(PhaseName(step), static_cast<int>(step) * 10);
    return S_OK;
  }
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = cancelRequested_() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  ProgressReporter& progress_;
  bool (*cancelRequested_)();
};

// The sink connected for as long as this lives.
class SinkConnection {
 public:
  SinkConnection(IUnknown* kalvex, IKalvexEventSink* sink) {
    Check(Face<IConnectionPointContainer>(kalvex, "the Kalvex's connection points")
              ->FindConnectionPoint(IID_IKalvexEventSink, &point_),
          "find the Kalvex's progress events");
    if (!point_) throw StepFailure{"find the Kalvex's progress events", E_NOINTERFACE};
    Check(point_->Advise(sink, &cookie_), "connect to the Kalvex's progress events");
  }
  ~SinkConnection() { point_->Unadvise(cookie_); }
  SinkConnection(const SinkConnection&) = delete;
  SinkConnection& operator=(const SinkConnection&) = delete;

 private:
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

struct BuildRequest {
  OutputWorkspace& output;          // closed (every reference dropped) before the reopen
  IDEKalvex* definition;            // validated against the workspace's copies, not yet stored
  std::filesystem::path logFolder;  // where Build.txt, BuildErrors.txt and Attributes.txt go
  ProgressReporter& progress;       // Update(phase, percent) from the build's progress events
  bool (*cancelRequested)();        // true once the job was told to stop; polled by the build's cancel
  bool exportNetwork = false;       // write the junction and edge layers beside the network
};

struct ElementCounts {
  LONG junctions = 0, edges = 0, turns = 0;
  bool operator==(const ElementCounts&) const = default;
};

struct BuildOutcome {
  std::string kind;  // the workspace's kind: gpkg, shapefile or server
  bool built = false;
  std::string note;  // why not, when not built
  ElementCounts counts;
};

ElementCounts CountsOf(IUnknown* kalvex, const std::string& where) {
  auto query = Face<IKalvexQuery>(kalvex, "the Kalvex's queries");
  VARIANT_BOOL turns = VARIANT_FALSE;
  Check(Face<IKalvex>(kalvex, "the Kalvex")->get_SupportsTurns(&turns), "ask whether the Kalvex in " + where +
                                                                             " has turns");
  ElementCounts counts;
  Check(query->get_ElementCount(ulvoNETJunction, &counts.junctions), "count the junctions in " + where);
  Check(query->get_ElementCount(ulvoNETEdge, &counts.edges), "count the edges in " + where);
  if (turns) Check(query->get_ElementCount(ulvoNETTurn, &counts.turns), "count the turns in " + where);
  return counts;
}

// "junctions=N edges=M turns=T", as scripts read it.
std::string CountsLine(const ElementCounts& counts) {
  return "junctions=" + std::to_string(counts.junctions) + " edges=" + std::to_string(counts.edges) +
         " turns=" + std::to_string(counts.turns);
}

std::string CountsText(const ElementCounts& counts) {
  return std::to_string(counts.junctions) + " junctions, " + std::to_string(counts.edges) + " edges, " +
         std::to_string(counts.turns) + " turns";
}

// The adjacencies of the first junction where three or more edges meet (or of junction 1), with
// each adjacent edge's Length. The search stops early on a large network: one star is enough.
void PrintForwardStar(IUnknown* kalvex, const ElementCounts& counts, ElementNames& names) {
  if (counts.junctions == 0) return;
  auto query = Face<IKalvexQuery>(kalvex, "the Kalvex's queries");
  auto junction = NewElement<INetworkJunction>(query.Get(), ulvoNETJunction, "a junction element");
  LONG at = 1;
  constexpr LONG kSearched = 10000;
  for (LONG eid = 1; eid <= std::min(counts.junctions, kSearched); ++eid) {
    LONG edges = 0;
    Check(query->QueryJunction(eid, junction.Get()), "read junction " + std::to_string(eid));
    Check(junction->get_EdgeCount(&edges), "count the edges at junction " + std::to_string(eid));
    if (edges >= 3) {
      at = eid;
      break;
    }
  }
  Check(query->QueryJunction(at, junction.Get()), "read junction " + std::to_string(at));
  ComPtr<IForwardStar> star;
  ComPtr<IForwardStarAdjacencies> adjacencies;
  Check(query->CreateForwardStar(&star), "make a forward star");
  Check(query->CreateForwardStarAdjacencies(&adjacencies), "make a forward star's result");
  Check(star->QueryAdjacencies(junction.Get(), nullptr, nullptr, adjacencies.Get()),
        "query the forward star of junction " + std::to_string(at));
  LONG count = 0;
  Check(adjacencies->get_Count(&count), "count the adjacencies of junction " + std::to_string(at));
  double x = 0, y = 0;
  Check(Face<IKalvex>(kalvex, "the Kalvex")->QueryJunctionXY(at, &x, &y), "locate junction " + std::to_string(at));
  LONG sourceId = 0, oid = 0;
  Check(junction->get_SourceID(&sourceId), "read the source of junction " + std::to_string(at));
  Check(junction->get_OID(&oid), "read the feature of junction " + std::to_string(at));
  Say("Forward star of junction %d (%s) at (%.3f, %.3f): %d adjacent edges\n", at, names.Feature(sourceId, oid).c_str(),
      x, y, count);
  auto edge = NewElement<INetworkEdge>(query.Get(), ulvoNETEdge, "an edge element");
  auto to = NewElement<INetworkJunction>(query.Get(), ulvoNETJunction, "a junction element");
  for (LONG i = 0; i < count; ++i) {
    double from = 0, until = 0;
    VARIANT_BOOL blocked = VARIANT_FALSE;
    Check(adjacencies->QueryEdge(i, edge.Get(), &from, &until), "read an adjacent edge");
    Check(adjacencies->QueryToJunction(i, to.Get(), &blocked), "read an adjacent junction");
    LONG eid = 0, direction = 0, toEid = 0, edgeSource = 0, edgeOid = 0, toSource = 0, toOid = 0;
    Check(edge->get_EID(&eid), "read an edge's id");
    Check(edge->get_Direction(&direction), "read an edge's direction");
    Check(edge->get_SourceID(&edgeSource), "read an edge's source");
    Check(edge->get_OID(&edgeOid), "read an edge's feature");
    Check(to->get_EID(&toEid), "read a junction's id");
    Check(to->get_SourceID(&toSource), "read a junction's source");
    Check(to->get_OID(&toOid), "read a junction's feature");
    Variant length;
    Check(edge->get_AttributeValueByName(BString(L"Length"), length.Ptr()),
          "read the Length of edge " + std::to_string(eid));
    Variant value;
    Check(VariantChangeType(value.Ptr(), length.Ptr(), 0, VT_R8), "read the Length of edge " + std::to_string(eid));
    Say("  edge %d (%s) %s to junction %d (%s): Length %.3f\n", eid, names.Feature(edgeSource, edgeOid).c_str(),
        direction == ulvoNEDAlongDigitized ? "along" : "against", toEid, names.Feature(toSource, toOid).c_str(),
        value.Get().dblVal);
  }
}

std::string StampText(LONG stamp) {
  if (stamp <= 0) return "none";
  const std::time_t time = stamp;
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

void PrintLogs(const std::filesystem::path& folder) {
  for (const char* name : {"Build.txt", "BuildErrors.txt", "Attributes.txt"}) {
    const std::filesystem::path path = folder / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error))
      Say("  %-16s %s (%ju bytes)\n", name, path.c_str(),
          static_cast<std::uintmax_t>(std::filesystem::file_size(path, error)));
    else
      Say("  %-16s not written\n", name);
  }
}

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

// What the Kalvex's stored definition says of itself.
void PrintDescription(IUnknown* kalvex) {
  ComPtr<IDEDataset> element;
  Check(Face<IKalvexDataElementSource>(kalvex, "the Kalvex's definition")->get_DataElement(&element),
        "read the Kalvex's definition");
  auto describe = Face<IGPDescribe>(element.Get(), "the definition's describe face");
  Say("Described:\n");
  for (const wchar_t* name : {L"NetworkType", L"IsBuildable", L"SupportsTurns", L"EdgeSources", L"Attributes"}) {
    Variant value;
    Check(describe->Describe(BString(name), value.Ptr()), "describe " + WideToUtf8(name));
    Say("  %-14s %s\n", WideToUtf8(name).c_str(), ValueText(value).c_str());
  }
}

// A closed workspace that is whole moves from the unfinished folder to its own name in the output
// folder; a rename within one file system, so it is there whole or not at all.
void MoveFinished(OutputWorkspace& output) {
  if (output.finishedFolder.empty()) return;
  const std::filesystem::path to = output.finishedFolder / output.path.filename();
  std::error_code error;
  std::filesystem::rename(output.path, to, error);
  if (error) throw StepFailure{"move " + output.path.string() + " to " + to.string(), S_OK, error.message()};
  Say("Moved %s, whole, to %s\n", output.label.c_str(), to.c_str());
  output.path = to;
  output.finishedFolder.clear();
}

// The workspace opened again from its path, and its feature dataset in a GeoPackage.
OutputWorkspace Reopen(const OutputWorkspace& closed, bool geoPackage) {
  const std::string step = "reopen " + closed.path.string();
  OutputWorkspace output{.label = closed.label, .kind = closed.kind, .datasetName = closed.datasetName,
                         .path = closed.path, .factory = closed.factory};
  output.workspace = OpenWorkspace(closed.factory, closed.path.string(), step);
  if (geoPackage)
    Check(Face<IFeatureWorkspace>(output.workspace.Get(), "the GeoPackage's features")
              ->OpenFeatureDataset(BString(output.datasetName.c_str()), &output.featureDataset),
          "open the feature dataset " + WideToUtf8(output.datasetName) + " in " + closed.path.string());
  return output;
}

// Creates the Kalvex through the workspace's (or feature dataset's) extension from the definition,
// builds it with progress and cancellation, prints the counts, the build time, the log paths and a
// forward star, then closes the workspace, reopens it, finds the Kalvex by name and counts again.
// A failure, a cancel included, throws through Check, and the job then removes its output. A build
// that is not available leaves the Kalvex created, unbuilt, and says so.
BuildOutcome BuildAndQuery(const BuildRequest& request) {
  OutputWorkspace& output = request.output;
  BString name;
  Check(Face<IDataElement>(request.definition, "the definition's element face")->get_Name(&name),
        "name the definition");
  const std::string where = output.path.string();
  const bool geoPackage = output.featureDataset != nullptr;
  BuildOutcome outcome;
  outcome.kind = output.kind;
  {
    CacheRelease release(output);
    auto container = KalvexContainer(output);
    ComPtr<IDataset> dataset;
    CheckNameFree(container->CreateDataset(request.definition, &dataset),
                  "create the Kalvex " + Narrow(name) + " in " + where, "a network named " + Narrow(name));
    if (!dataset) throw StepFailure{"create the Kalvex " + Narrow(name) + " in " + where, E_FAIL};
    Say("Created Kalvex %s in %s through its extension\n", Narrow(name).c_str(), output.label.c_str());

    std::error_code error;
    std::filesystem::create_directories(request.logFolder, error);
    if (error) throw StepFailure{"make the log folder " + request.logFolder.string(), S_OK, error.message()};
    if (setenv("TMPDIR", request.logFolder.c_str(), 1) != 0)
      throw StepFailure{"set TMPDIR to " + request.logFolder.string(), S_OK, std::strerror(errno)};

    ComPtr<IEnvelope> area, built;
    Check(Face<IGeoDataset>(dataset.Get(), "the Kalvex's extent")->get_Extent(&area), "read the Kalvex's extent");
    ComPtr<IKalvexEventSink> sink;
    Check(MakeRefCounted<BuildSink>(&sink, request.progress, request.cancelRequested), "make the progress sink");
    HRESULT hr = S_OK;
    double seconds = 0;
    {
      SinkConnection connection(dataset.Get(), sink.Get());
      const auto start = std::chrono::steady_clock::now();
      hr = Face<IKalvexBuild>(dataset.Get(), "the Kalvex's build")->BuildNetwork(area.Get(), &built);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      request.progress.Finish();
    }
    if (hr == E_NOTIMPL) {
      outcome.note = "the network build is not available";
      Say("Network build in %s: %s; the Kalvex stays unbuilt\n", output.label.c_str(), outcome.note.c_str());
    } else {
      if (FAILED(hr) && request.cancelRequested())
        throw StepFailure{"build the network in " + where, hr, InterruptText()};
      Check(hr, "build the network in " + where);
      outcome.built = true;
      outcome.counts = CountsOf(dataset.Get(), where);
      Say("Built %s in %s: %s\n", Narrow(name).c_str(), output.label.c_str(), CountsText(outcome.counts).c_str());
      Say("Build time: %.2f s\n", seconds);
      Say("Logs:\n");
      PrintLogs(request.logFolder);
      PrintRejections(request.logFolder / "BuildErrors.txt", output.inputIds);
      ElementNames names(dataset.Get(), output.inputIds);
      PrintForwardStar(dataset.Get(), outcome.counts, names);
      const NetworkRows rows = QueryNetwork(dataset.Get(), outcome.counts.junctions, outcome.counts.edges);
      Say("Queried the whole network: the forward stars of %zu junctions (%d adjacencies), %zu edges with their "
          "source features and positions\n", rows.junctions.size(), rows.adjacencies, rows.edges.size());
      if (request.exportNetwork)
        ExportNetwork(dataset.Get(), rows, {output.featureDataset.Get(), output.workspace.Get(), output.label},
                      std::wstring(name.View()));
    }
    // A stop that came while the build ran to its end still stops the job.
    CheckInterrupt();
    CommitJobTransaction(output);
  }

  // Closed: nothing of the workspace is held any more, so the reopen reads it from its files,
  // under the name it has once whole.
  output.copies.clear();
  output.featureDataset = nullptr;
  output.workspace = nullptr;
  MoveFinished(output);
  const std::string finished = output.path.string();
  OutputWorkspace reopened = Reopen(output, geoPackage);
  {
    CacheRelease release(reopened);
    ComPtr<IDataset> found;
    Check(KalvexContainer(reopened)->GetDatasetByName(kKalvexDatasetType, name, &found),
          "find the Kalvex " + Narrow(name) + " by name in the reopened " + finished);
    if (!found) throw StepFailure{"find the Kalvex " + Narrow(name) + " by name in the reopened " + finished,
                                  GIS_E_NOT_FOUND};
    Say("Reopened %s and found Kalvex %s by name\n", finished.c_str(), Narrow(name).c_str());
    if (outcome.built) {
      const ElementCounts again = CountsOf(found.Get(), finished);
      ComPtr<IDEDataset> element;
      Check(Face<IKalvexDataElementSource>(found.Get(), "the Kalvex's definition")->get_DataElement(&element),
            "read the stored definition in " + finished);
      LONG stamp = 0;
      Check(Face<IDEKalvex>(element.Get(), "the stored definition")->get_BuildTime(&stamp),
            "read the stored build time in " + finished);
      Say("After the reopen: %s; built at %s\n", CountsText(again).c_str(), StampText(stamp).c_str());
      if (!(again == outcome.counts))
        throw StepFailure{"read back the network in " + finished, S_OK, "the counts differ from the build's"};
    } else {
      PrintDescription(found.Get());
    }
  }
  Say("\n");
  return outcome;
}

// ---------------------------------------------------------------------------------------------

struct JobResult {
  std::filesystem::path output;
  std::vector<BuildOutcome> outcomes;
};

// A Kalvex in one output workspace: the copies, the definition, its check and the build.
BuildOutcome MakeNetworkIn(const Options& options, const std::vector<OpenedInput>& inputs, OutputWorkspace& output,
                           const std::filesystem::path& logs, ProgressReporter& progress) {
  for (const OpenedInput& input : inputs) {
    CheckInterrupt();
    CopyClass(input, output);
  }
  const std::wstring kalvexName = KalvexName(options, output.classNames.front());
  // The copy's reference: the workspace may have stored the input's with other precisions.
  ComPtr<ISpatialReference> reference;
  Check(Face<IGeoDataset>(output.copies.front().Get(), "the edges' geodataset face")->get_SpatialReference(&reference),
        "read the spatial reference of the copy of " + inputs.front().input.text);
  if (!output.featureDataset && output.reference) reference = output.reference;
  PrintTolerance(reference.Get(), output.label);
  auto definition = MakeDefinition(options, inputs, output, kalvexName, reference.Get());
  {
    CacheRelease release(output);
    ValidateDefinition(definition.Get(), output, KalvexContainer(output).Get());
  }
  CheckInterrupt();
  const std::filesystem::path logFolder =
      logs / (output.factory == CLSID_GisServerWorkspaceFactory ? "server" : output.featureDataset ? "gpkg" : "shapefiles");
  return BuildAndQuery({output, definition.Get(), logFolder, progress, &InterruptRequested, options.exportNetwork});
}

// A failure of the Length attribute names the --cost the user gave, and its sources by their
// classes: the library names a source of an edge's value with its direction's prefix ("FT_streets").
void NameTheCost(StepFailure& failure, const std::string& cost) {
  if (failure.detail.find("Attribute: Length,") == std::string::npos) return;
  failure.step += " with --cost " + cost;
  for (const auto& [prefix, direction] :
       {std::pair{"Source: FT_", " (along)"}, std::pair{"Source: TF_", " (against)"}}) {
    const size_t at = failure.detail.find(prefix);
    if (at == std::string::npos) continue;
    const size_t name = at + std::strlen(prefix);
    const size_t end = std::min(failure.detail.find(',', name), failure.detail.size());
    failure.detail = failure.detail.substr(0, at) + "Source: " + failure.detail.substr(name, end - name) + direction +
                     failure.detail.substr(end);
  }
}

BuildOutcome MakeNetwork(const Options& options, const std::vector<OpenedInput>& inputs, OutputWorkspace output,
                         const std::filesystem::path& logs, ProgressReporter& progress, ISpatialReference* reference) {
  if (options.tolerance > 0) output.reference = ComPtr<ISpatialReference>(reference);
  try {
    return MakeNetworkIn(options, inputs, output, logs, progress);
  } catch (StepFailure& failure) {
    AbortJobTransaction(output);
    NameTheCost(failure, options.cost);
    throw;
  } catch (...) {
    AbortJobTransaction(output);
    throw;
  }
}

JobResult RunMainJobIn(const Options& options, OutputFolder& output) {
  Say("Output folder: %s\n", output.path().c_str());
  if (!options.shapefileLeftOut.empty()) Say("%s\n", options.shapefileLeftOut.c_str());
  const std::filesystem::path logs = MakeLogFolder(output);
  const std::filesystem::path staging = output.path() / "staging";
  JobResult result{output.path(), {}};
  {
    const std::vector<OpenedInput> inputs = OpenInputs(options, staging);
    ComPtr<ISpatialReference> reference;
    Check(Face<IGeoDataset>(inputs.front().features.Get(), "the edges' geodataset face")
              ->get_SpatialReference(&reference),
          "read the spatial reference of " + inputs.front().input.text);
    Say("Length: %s, in %s\n\n", options.cost.c_str(), LengthUnitText(reference.Get()).c_str());
    if (options.tolerance > 0) reference = WithTolerance(reference.Get(), options.tolerance);
    ProgressReporter progress(stdout);
    const std::wstring datasetName = Utf8ToWide(options.name);
    if (options.geoPackage)
      result.outcomes.push_back(
          MakeNetwork(options, inputs, CreateGeoPackage(output.unfinished(), output.path(), reference.Get(), datasetName),
                      logs, progress, reference.Get()));
    if (options.shapefile)
      result.outcomes.push_back(MakeNetwork(options, inputs, CreateShapefileFolder(output.unfinished(), output.path()),
                                            logs, progress, reference.Get()));
    if (!options.server.empty())
      result.outcomes.push_back(MakeNetwork(options, inputs,
                                            OpenServerDatabase(options.server, reference.Get(), datasetName), logs,
                                            progress, reference.Get()));
  }
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
  output.Keep();
  return result;
}

// Why a write failed, when the output's storage tells: a file went past the size limit, or the
// device is (nearly) full (asked only of failures a write can give). Asked before the failed
// job's files go.
std::string StorageCause(const std::filesystem::path& folder, HRESULT code) {
  if (FileSizeLimitReached()) {
    rlimit limit{};
    std::string text = "a file reached the file size limit";
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      text += " of " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + " bytes";
    return text + " (ulimit -f)";
  }
  constexpr HRESULT kSortFailed = static_cast<HRESULT>(0x80040211);
  const bool storageCode = code == GIS_E_IO || code == E_FAIL || code == kSortFailed ||
                           (static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x80030000u;
  struct statvfs room {};
  if (!storageCode || statvfs(folder.c_str(), &room) != 0) return {};
  // Root may write into the blocks kept back for it.
  const unsigned long long blocks = geteuid() == 0 ? room.f_bfree : room.f_bavail;
  constexpr unsigned long long kNearlyFull = 1ull << 20;
  if (blocks * room.f_frsize < kNearlyFull) return "no space left on the device that holds " + folder.string();
  return {};
}

JobResult RunMainJob(const Options& options) {
  CheckOutputNames(options);
  OutputFolder output(options.out);
  try {
    return RunMainJobIn(options, output);
  } catch (StepFailure& failure) {
    if (const std::string cause = StorageCause(output.path(), failure.code); !cause.empty())
      failure.detail = failure.detail.empty() ? cause : failure.detail + "; " + cause;
    throw;
  }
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
  SetVerbosity(parsed.options.verbosity);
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
    result = RunMainJob(parsed.options);
  } catch (const StepFailure& failure) {
    PrintFailure(failure);
    status = 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: out of memory\n");
    status = 1;
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: %s\n", failure.what());
    status = 1;
  }
  if (registered) {
    const HRESULT unregistered = module.unregisterServer();
    Detail("DllUnregisterServer: 0x%08X\n\n", static_cast<unsigned>(unregistered));
    if (FAILED(unregistered)) status = 1;
  }
  if (status != 0) return status;
  Say("The output stays in %s\n", result.output.c_str());
  // One line per workspace built; the last line only when they all agree.
  const BuildOutcome* built = nullptr;
  bool agree = true;
  for (const BuildOutcome& outcome : result.outcomes) {
    if (!outcome.built) continue;
    std::printf("%s: %s\n", outcome.kind.c_str(), CountsLine(outcome.counts).c_str());
    if (built && !(built->counts == outcome.counts)) agree = false;
    if (!built) built = &outcome;
  }
  if (!built) {
    Say("No network was built: the network build is not available\n");
  } else if (!agree) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: the workspaces' networks differ (see the lines above); the output stays in %s "
                         "for a look\n", result.output.c_str());
    return 1;
  } else {
    std::printf("%s\n", CountsLine(built->counts).c_str());
  }
  return status;
}
