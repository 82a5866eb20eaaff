// The library's main job on the built-in example: loads the module as a host would, creates every
// class it serves by class identifier and registers the module; then, over the real street network,
// copies the streets into a new spatial database, makes a Kalvex definition over them, validates it,
// stores it in the database's system table and beside a copy of the shapefiles, and reads it back.
//
// Usage: kalvex_demo [module path] [street shapefile folder]
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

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

namespace {

using namespace kalvex;

// The interfaces hand out wide BSTR text, while step names, messages and printf work on narrow
// UTF-8, so text read from an object passes through here before it is printed or thrown.
std::string Narrow(BSTR text) { return WideToUtf8(BstrView(text)); }

// A failed step: what was being done, the code it gave and the words of the place that found the
// fault (the error record's text). Thrown by Check, caught in main.
struct StepFailure {
  // Worded to follow "FAILED to" in main's message, so it starts with a verb, as in "open the
  // shapefile folder ...".
  std::string step;
  HRESULT code;
  // The default lets a finding of the demo's own be thrown with just a step and a code; main then
  // leaves out the trailing ": detail".
  std::string detail = {};
};

// The text of the thread's error record when it was set for this very code; an older record that
// a later success left behind says nothing about this failure.
std::string ErrorRecordText(HRESULT code) {
  ComPtr<IErrorInfo> record;
  // Reading the record takes it off the thread, so a second call for the same failure finds
  // nothing. An answer other than S_OK means no record was set.
  if (GetErrorInfo(0, &record) != S_OK || !record) return {};
  HRESULT recorded = S_OK;
  // A plain error record carries no code to compare. One without the chain interface, or whose
  // code differs from the one asked about, gives an empty text instead of words that may belong to
  // another failure.
  auto chain = QueryAs<IErrorRecordChain>(record.Get());
  if (!chain || FAILED(chain->GetCode(&recorded)) || recorded != code) return {};
  BString text;
  if (FAILED(record->GetDescription(&text))) return {};
  return Narrow(text);
}

// Only failing codes throw: S_FALSE (1) passes, E_FAIL (0x80004005) does not. Callers for whom a
// success code can still mean "nothing there" test the result themselves, as StoreAndReadBack
// does. The error record is read at once, before another call on this thread can replace it.
void Check(HRESULT hr, const std::string& step) {
  if (FAILED(hr)) throw StepFailure{step, hr, ErrorRecordText(hr)};
}

// What the host's error lookup says a code means; empty for codes it does not know.
std::string CodeText(HRESULT code) {
  // This runs inside main's failure handler, so a lookup that cannot be created gives an empty
  // text instead of going through Check, where a second throw would hide the failure being
  // reported.
  ComPtr<IErrorLookup> lookup;
  if (FAILED(CoCreateInstance(CLSID_ErrorLookup, nullptr, CLSCTX_ALL, iid_of<IErrorLookup>(), lookup.VoidAddress())))
    return {};
  BString text;
  // Tests for S_OK itself, not just success, so any other success code also counts as "no text".
  return lookup->GetErrorDescription(code, &text) == S_OK ? Narrow(text) : std::string();
}

// An object of a class the loaded module (or a host stand-in) serves, asked for I.
template <class I>
ComPtr<I> Create(const CLSID& clsid, const std::string& what) {
  ComPtr<I> object;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid_of<I>(), object.VoidAddress()), "create " + what);
  return object;
}

// Asks an object for another of its interfaces and throws when it has none. The result holds a
// reference of its own; where it is used as a temporary, as in Face<I>(x, ...)->Call(...), it
// lives until the end of that whole statement.
template <class I, class T>
ComPtr<I> Face(T* object, const std::string& what) {
  ComPtr<I> face = QueryAs<I>(object);
  // QueryAs gives back a pointer and no code, so the failure is thrown here with a fixed
  // E_NOINTERFACE instead of going through Check.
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

// The pointers stay null until LoadModule has filled in all of them; it throws at the first symbol
// it cannot find, so a caller never gets a half-filled table.
struct Module {
  GetClassObjectFn getClassObject = nullptr;
  PlainFn registerServer = nullptr;
  PlainFn unregisterServer = nullptr;
  // The stored-definition calls, exported under their C++ names.
  WriteRecordFn writeRecord = nullptr;
  ReadRecordFn readRecord = nullptr;
  KalvexFolderFn kalvexFolder = nullptr;
};

// Fn must be the exact type of the exported function: dlsym returns a bare address and the cast
// checks nothing, so a wrong type would show up only when the function is called.
template <class Fn>
Fn Resolve(void* handle, const char* symbol) {
  void* address = dlsym(handle, symbol);
  if (!address) throw StepFailure{std::string("find the module's entry point ") + symbol, E_FAIL};
  return reinterpret_cast<Fn>(address);
}

Module LoadModule(const char* path) {
  // RTLD_NOW binds the module's symbols at load time, so an unresolved one fails here and not in
  // the middle of the job. RTLD_LOCAL keeps its symbols out of the global scope, which is why each
  // entry point is fetched through the handle. The handle is not closed, so the resolved addresses
  // stay good until the process ends.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  // The loader's own explanation goes into the step text, because dlopen gives no code; E_FAIL
  // merely fills the code field.
  if (!handle) throw StepFailure{std::string("load ") + path + ": " + dlerror(), E_FAIL};
  Module module;
  module.getClassObject = Resolve<GetClassObjectFn>(handle, "DllGetClassObject");
  module.registerServer = Resolve<PlainFn>(handle, "DllRegisterServer");
  module.unregisterServer = Resolve<PlainFn>(handle, "DllUnregisterServer");
  // C++ exports have to be looked up by mangled name, which spells out the parameter types.
  // Changing a parameter of one of these functions changes its symbol, and Resolve then throws
  // until the string here is changed too. The return type is not part of the name, so a change
  // there goes unnoticed by the lookup.
  module.writeRecord =
      Resolve<WriteRecordFn>(handle, "_ZN10KalvexUtil18WriteKalvexsRecordEP10IWorkspaceiPN6kalvex9IDEKalvexEPi");
  module.readRecord =
      Resolve<ReadRecordFn>(handle, "_ZN10KalvexUtil17ReadKalvexsRecordEP10IWorkspacePwPPN6kalvex9IDEKalvexEPi");
  module.kalvexFolder =
      Resolve<KalvexFolderFn>(handle, "_ZN10KalvexUtil28GetShapefileSubdirectoryNameEP10IWorkspacePwPS2_");
  std::printf("Loaded %s\n", path);
  return module;
}

// The classes CreateEveryClass tries. The total it prints and checks against is the size of this
// table, so a class added here is counted without any other change.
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

// Reads the name from the registration, so it gives real names only after RegisterModule has run.
// The text is allocated by the callee and must be freed with CoTaskMemFree, hence the copy into a
// std::string first.
std::string ProgIdOf(const CLSID& clsid) {
  LPOLESTR progId = nullptr;
  if (FAILED(ProgIDFromCLSID(clsid, &progId))) return "(not registered)";
  std::string text = WideToUtf8(progId);
  CoTaskMemFree(progId);
  return text;
}

void RegisterModule(const Module& module) {
  // The result is printed before it is checked, so the output shows the code even when
  // registration fails and Check throws.
  const HRESULT hr = module.registerServer();
  std::printf("DllRegisterServer: 0x%08X\n\n", static_cast<unsigned>(hr));
  Check(hr, "register the module");
}

// Every class through the module's own class objects.
void CreateEveryClass(const Module& module) {
  // A class that fails is printed and passed over, so one run shows the state of the whole table;
  // the job is stopped after the loop. If 34 of 35 are created, the line "34 of 35 classes
  // created" still appears before the throw.
  size_t created = 0;
  for (const CLSID* clsid : kClasses) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = module.getClassObject(*clsid, IID_IClassFactory, factory.VoidAddress());
    ComPtr<IUnknown> object;
    // Skipped when no class object was handed out, as factory is then null. The code from
    // getClassObject stays in hr and marks the row as FAILED.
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
  // Counts a last line that has no newline of its own: 40 newlines followed by more text make 41
  // lines.
  if (!dump.empty() && dump.back() != '\n') ++lines;
  std::printf("Registration written under HKEY_CLASSES_ROOT (%d lines, the first %d):\n%s  ...\n\n", lines,
              kShownLines, cut ? dump.substr(0, cut).c_str() : dump.c_str());
}

// ---------------------------------------------------------------------------------------------
// The data: the street shapefiles and a new spatial database holding a copy of them.

constexpr wchar_t kStreets[] = L"streets";
// The definition is named with this, the .kx folder is asked for by it and both read-backs search
// for it. These must agree, or the stored definition would not be found.
constexpr wchar_t kKalvexName[] = L"StreetNetwork";

// A folder of its own under the temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    // The error_code overload is used so that an unusable temporary folder becomes a StepFailure
    // that names the folder, not a filesystem exception.
    if (error) {
      const char* named = std::getenv("TMPDIR");
      throw StepFailure{"find the temporary folder", E_FAIL,
                        std::string(named ? named : "/tmp") + " (TMPDIR) is not a folder: " + error.message()};
    }
    // mkdtemp replaces the six X's in this very buffer with characters that make the name unique
    // and creates the folder, so the string must be writable and is the folder's real path
    // afterwards.
    std::string pattern = (parent / "kalvex-demo-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw StepFailure{"make a temporary folder", E_FAIL, pattern + ": " + std::strerror(errno)};
    // Set only once the folder exists. If the constructor throws before this, the destructor does
    // not run and nothing is removed.
    path_ = pattern;
  }
  ~TemporaryFolder() {
    // A destructor may run while a failure is being thrown, when a second exception would end the
    // program, so an error in the removal is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the first object is still
  // using it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

ComPtr<IWorkspace> OpenShapefiles(const std::string& folder) {
  auto factory = Create<IWorkspaceFactory>(CLSID_GisShapefileWorkspaceFactory, "the shapefile workspace factory");
  ComPtr<IWorkspace> workspace;
  Check(factory->OpenFromFile(BString(Utf8ToWide(folder).c_str()), &workspace), "open the shapefile folder " + folder);
  return workspace;
}

// A writable copy of the shapefile folder, for the definition stored beside it.
ComPtr<IWorkspace> CopyShapefiles(const std::string& folder, const std::filesystem::path& copy) {
  std::error_code error;
  // Without options this copies the files directly in the folder and leaves the contents of
  // subfolders behind. The target folder is created, but its parent must exist already; RunMainJob
  // passes a path directly inside the scratch folder.
  std::filesystem::copy(folder, copy, error);
  if (error) throw StepFailure{"copy the shapefile folder: " + error.message(), E_FAIL};
  return OpenShapefiles(copy.string());
}

// The ".kx" folder the schema file goes into; whoever creates the Kalvex makes it.
void MakeKalvexFolder(const Module& module, IWorkspace* shapefiles) {
  BString folder;
  // The module itself says where the folder belongs, so the place made here is the one its own
  // naming gives for this workspace and name.
  Check(module.kalvexFolder(shapefiles, BString(kKalvexName), &folder), "name the Kalvex folder");
  std::error_code error;
  // Makes one level only, and a folder that is already there is not an error.
  std::filesystem::create_directory(Narrow(folder), error);
  if (error) throw StepFailure{"make the Kalvex folder: " + error.message(), E_FAIL};
}

ComPtr<IWorkspace> CreateSpatialDatabase(const std::filesystem::path& parent) {
  auto factory = Create<IWorkspaceFactory>(CLSID_GisGpkgWorkspaceFactory, "the spatial database factory");
  ComPtr<IWorkspace> workspace;
  Check(factory->Create(BString(Utf8ToWide(parent.string()).c_str()), BString(L"streets"), &workspace),
        "create the spatial database");
  // The path is asked of the workspace, since Create was given only a parent folder and a bare
  // name.
  BString path;
  Check(workspace->get_PathName(&path), "name the spatial database");
  std::printf("Created spatial database %s\n", Narrow(path).c_str());
  return workspace;
}

ComPtr<IFeatureClass> OpenStreets(IWorkspace* workspace, const std::string& where) {
  ComPtr<IFeatureClass> streets;
  Check(Face<IFeatureWorkspace>(workspace, "the feature workspace")->OpenFeatureClass(BString(kStreets), &streets),
        "open the streets in " + where);
  return streets;
}

LONG FeatureCount(IFeatureClass* features, const std::string& where) {
  // The null filter passed below means every row is counted.
  LONG count = 0;
  Check(features->FeatureCount(nullptr, &count), "count the streets in " + where);
  return count;
}

// Every street with its fields, in one transaction through a buffering insert cursor.
void CopyFeatures(IFeatureClass* from, IFeatureClass* to, IWorkspace* database) {
  // Field positions in the loop are those of the shapefile; the matching position in the database
  // is looked up by name for each field, because the two tables need not order their fields alike.
  ComPtr<IFields> fields;
  Check(from->get_Fields(&fields), "read the shapefile fields");
  LONG fieldCount = 0;
  Check(fields->get_FieldCount(&fieldCount), "count the shapefile fields");
  // Both names are taken from the shapefile, as the loop compares them with the shapefile's field
  // names.
  BString oidName, shapeName;
  Check(from->get_OIDFieldName(&oidName), "name the id field");
  Check(from->get_ShapeFieldName(&shapeName), "name the shape field");

  auto transactions = Face<IWorkspaceTransactions>(database, "the database's transactions");
  // Opened before the insert cursor, so that all the inserts fall inside this one transaction.
  Check(transactions->StartTransaction(), "start the copy");
  ComPtr<IFeatureCursor> cursor, inserts;
  Check(from->Search(nullptr, VARIANT_FALSE, &cursor), "read the streets");
  Check(to->Insert(VARIANT_TRUE, &inserts), "open the insert cursor");
  ComPtr<IFeature> feature;
  HRESULT hr = S_OK;
  // Any result other than S_OK ends the loop, whether the rows have run out or a read failed; the
  // Check after the loop tells the two apart.
  while ((hr = cursor->NextFeature(&feature)) == S_OK && feature) {
    // A fresh buffer for each street, so no value from the one before can carry over.
    ComPtr<IRowValues> buffer;
    Check(to->CreateFeatureBuffer(&buffer), "make a feature buffer");
    ComPtr<IFields> target;
    Check(buffer->get_Fields(&target), "read the database fields");
    for (LONG i = 0; i < fieldCount; ++i) {
      ComPtr<IField> field;
      BString name;
      Check(fields->get_Field(i, &field), "read a field");
      Check(field->get_Name(&name), "name a field");
      // The id and the shape are not copied as plain values: InsertFeature gives the new row's id,
      // and the shape is set through IFeatureShape below. Case is ignored in the comparison.
      if (name.CompareNoCase(oidName) == 0 || name.CompareNoCase(shapeName) == 0) continue;
      LONG at = -1;
      Check(target->FindField(name, &at), "find a field in the database");
      Variant value;
      Check(feature->get_Value(i, value.Ptr()), "read a street's field");
      Check(buffer->put_Value(at, value), "write a street's field");
    }
    ComPtr<IGeometry> shape;
    Check(feature->get_Shape(&shape), "read a street's shape");
    Check(Face<IFeatureShape>(buffer.Get(), "the buffer's shape")->putref_Shape(shape.Get()), "set a street's shape");
    Variant oid;
    // The cursor buffers, so a row that is accepted here may not be written until Flush. The
    // returned id is not used.
    Check(inserts->InsertFeature(buffer.Get(), oid.Ptr()), "insert a street");
  }
  // Running out of rows is reported with a success code and passes; a read that failed partway
  // throws here, before anything is committed.
  Check(hr, "read the next street");
  // Has to come before the commit, so that rows still held in the cursor's buffer are part of the
  // transaction.
  Check(inserts->Flush(), "write the streets");
  Check(transactions->CommitTransaction(), "commit the copy");
}

ComPtr<IFeatureClass> CopyStreets(IWorkspace* shapefiles, IWorkspace* database) {
  auto from = OpenStreets(shapefiles, "the shapefile folder");
  ComPtr<IFields> fields;
  BString shapeName;
  Check(from->get_Fields(&fields), "read the shapefile fields");
  Check(from->get_ShapeFieldName(&shapeName), "name the shape field");
  ComPtr<IFeatureClass> to;
  // The shapefile's own field set is the template for the new class, so the field names
  // CopyFeatures looks up in the database come from the same list.
  Check(Face<IFeatureWorkspace>(database, "the database's features")
            ->CreateFeatureClass(BString(kStreets), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple, shapeName,
                                 BString(L""), &to),
        "create the streets in the database");
  CopyFeatures(from.Get(), to.Get(), database);
  // Both sides are counted afresh once the copy is done, so the comparison rests on what the
  // tables hold and not on how many times the loop ran. With 1200 read and 1199 written, the line
  // is printed and the job then stops.
  const LONG read = FeatureCount(from.Get(), "the shapefile folder");
  const LONG written = FeatureCount(to.Get(), "the database");
  std::printf("Copied %d of %d streets into the database\n\n", written, read);
  if (read != written) throw StepFailure{"copy every street", E_FAIL};
  return to;
}

// ---------------------------------------------------------------------------------------------
// The definition over the streets.

// The catalog container a definition is validated in: a Kalvex at the top level of a workspace.
// The module's workspace extension is not built yet, so the demo stands in for it with the two
// calls validation makes of it: the workspace, and the Kalvexes already there (none).
class WorkspaceContainer final : public RefCounted<IWorkspaceExtension2, IDatasetContainer> {
 public:
  explicit WorkspaceContainer(IWorkspace* workspace) : workspace_(workspace) {}
  // The caller releases what it receives, so a reference of its own is handed out while the
  // container keeps the one it holds.
  HRESULT get_Workspace(IWorkspace** out) override { return out ? (*out = workspace_.CopyOut(), S_OK) : E_POINTER; }
  // Success with a null enumerator is how "no Kalvexes here" is said; a failing code would look
  // like a broken container.
  HRESULT GetDatasets(LONG, IEnumDataset** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }

  // The remaining methods exist because the interfaces require them. A call to one gets E_NOTIMPL,
  // not an invented answer, so a new need of the validation would show up as a failure.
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

// Returned as INetworkEvaluatorInfo, the interface through which LengthAttribute assigns
// evaluators.
ComPtr<INetworkEvaluatorInfo> ConstantEvaluator(LONG value) {
  auto constant = Create<INetworkConstantEvaluator>(CLSID_NetworkConstantEvaluator, "a constant evaluator");
  Check(constant->put_ConstantValue(Variant(value)), "set a constant");
  return Face<INetworkEvaluatorInfo>(constant.Get(), "the constant's evaluator face");
}

ComPtr<INetworkEvaluatorInfo> FieldEvaluator(const wchar_t* expression) {
  auto field = Create<INetworkFieldEvaluator>(CLSID_NetworkFieldEvaluator, "a field evaluator");
  Check(field->SetExpression(BString(expression), BString(L"")), "set the field expression");
  return Face<INetworkEvaluatorInfo>(field.Get(), "the field evaluator's face");
}

// The items are borrowed pointers and need to live only until the call returns. Callers pass Get()
// of temporaries, which stay alive to the end of the full statement, past the setter that receives
// the list.
ComPtr<IArray> ListOf(std::initializer_list<IUnknown*> items) {
  auto list = Create<IArray>(CLSID_Array, "a list");
  for (IUnknown* item : items) Check(list->Add(item), "add to a list");
  return list;
}

// "Length" in feet: the streets' own Length field along and against them, 0 on junctions and on
// edges of any other source.
ComPtr<IEvaluatedNetworkAttribute> LengthAttribute(INetworkSource* streets) {
  // streets must be the same source object that MakeDefinition puts in the source list, since the
  // two directional evaluators are assigned against it.
  auto length = Create<IEvaluatedNetworkAttribute>(CLSID_EvaluatedNetworkAttribute, "the Length attribute");
  Check(length->put_Name(BString(L"Length")), "name the attribute");
  Check(length->put_UsageType(ulvoNAUTCost), "make the attribute a cost");
  Check(length->put_DataType(ulvoNADTDouble), "set the attribute's data type");
  Check(length->put_Units(ulvoNAUFeet), "set the attribute's units");
  Check(length->put_DefaultEvaluator(ulvoNETJunction, ConstantEvaluator(0).Get()), "assign the junction default");
  Check(length->put_DefaultEvaluator(ulvoNETEdge, ConstantEvaluator(0).Get()), "assign the edge default");
  // One evaluator serves both directions, because a street is as long one way as the other.
  auto field = FieldEvaluator(L"[Length]");
  Check(length->put_Evaluator(streets, ulvoNEDAlongDigitized, field.Get()), "assign Length along the streets");
  Check(length->put_Evaluator(streets, ulvoNEDAgainstDigitized, field.Get()), "assign Length against the streets");
  return length;
}

ComPtr<IDEKalvex> MakeDefinition(IFeatureClass* streetClass) {
  auto definition = Create<IDEKalvex>(CLSID_DEKalvex, "the definition");
  Check(Face<IDataElement>(definition.Get(), "the definition's element face")->put_Name(BString(kKalvexName)),
        "name the definition");
  ComPtr<ISpatialReference> reference;
  // Taken from the class passed in, which RunMainJob makes the database copy, so the definition
  // and the streets it is validated with share one reference.
  Check(Face<IGeoDataset>(streetClass, "the streets' geodataset face")->get_SpatialReference(&reference),
        "read the streets' spatial reference");
  Check(Face<IDEGeoDataset>(definition.Get(), "the definition's geodataset face")
            ->putref_SpatialReference(reference.Get()),
        "set the definition's spatial reference");
  Check(definition->put_NetworkType(ulvoKXTVantrel), "set the network type");
  Check(definition->put_SupportsTurns(VARIANT_FALSE), "leave turns out");

  auto streets = Create<INetworkSource>(CLSID_EdgeFeatureSource, "the street source");
  // The source carries the same name as the feature class that CopyStreets created; both come from
  // kStreets and have to change together.
  Check(streets->put_Name(BString(kStreets)), "name the street source");
  auto edges = Face<IEdgeFeatureSource>(streets.Get(), "the edge source face");
  Check(edges->put_ClassConnectivityGroup(1), "set the connectivity group");
  Check(edges->put_ClassConnectivityPolicy(ulvoNECPEndVertex), "connect the streets at their ends");
  auto junctions = Create<INetworkSource>(CLSID_SystemJunctionSource, "the system junction source");
  // Gives "StreetNetwork_Junctions", so the name follows kKalvexName.
  Check(junctions->put_Name(BString((std::wstring(kKalvexName) + L"_Junctions").c_str())),
        "name the system junctions");

  // The sources are complete before LengthAttribute is called on the next line with the street
  // source.
  Check(definition->putref_Sources(ListOf({streets.Get(), junctions.Get()}).Get()), "set the sources");
  Check(definition->putref_Attributes(ListOf({LengthAttribute(streets.Get()).Get()}).Get()), "set the attributes");
  return definition;
}

void ValidateDefinition(IDEKalvex* definition, IWorkspace* database) {
  ComPtr<IUnknown> container;
  Check(MakeRefCounted<WorkspaceContainer>(&container, database), "make the validation container");
  auto validation = Face<ISchemaItemValidation>(definition, "the definition's validation");
  BString text;
  LONG code = 0;
  // Two results come back: the HRESULT says whether validation could run at all, code says what it
  // found. Check looks at the first only, so a definition with a fault still gets as far as the
  // test of code below.
  Check(validation->Validate(container.Get(), definition, &text, &code), "validate the definition");
  if (code == 0) {
    std::printf("Validation: valid\n");
    return;
  }
  BString description;
  Check(validation->GetErrorDescription(code, &description), "describe the finding");
  // The space between description and text is printed only when there is a description, so an
  // empty one leaves no double gap.
  std::printf("Validation: 0x%08X %s%s%s\n", static_cast<unsigned>(code), Narrow(description).c_str(),
              description.IsEmpty() ? "" : " ", Narrow(text).c_str());
  // The finding itself becomes the failure's code, which lets main look up its general meaning
  // through CodeText.
  throw StepFailure{"validate the definition", code};
}

// ---------------------------------------------------------------------------------------------
// Storing the definition and reading it back.

// Stores the definition where the workspace keeps Kalvexes (a row of the system table in a spatial
// database, a ".kx" folder beside shapefiles), reads it back by name and compares.
ComPtr<IDEKalvex> StoreAndReadBack(const Module& module, IDEKalvex* definition, IWorkspace* workspace,
                                   const std::string& where) {
  LONG id = 0;
  Check(module.writeRecord(workspace, -1, definition, &id), "store the definition in " + where);
  ComPtr<IDEKalvex> read;
  LONG readId = 0;
  Check(module.readRecord(workspace, BString(kKalvexName), &read, &readId), "read the definition back from " + where);
  // Reading can succeed and still return no definition, which Check would let pass, so a null
  // result is turned into a failure of its own.
  if (!read) throw StepFailure{"find the stored definition by name in " + where, GIS_E_NOT_FOUND};
  VARIANT_BOOL equal = VARIANT_FALSE;
  // Compares contents, not pointers: the definition read back is a separate object from the one
  // stored.
  Check(Face<IClone>(definition, "the definition's clone face")
            ->IsEqual(Face<IClone>(read.Get(), "the read definition's clone face").Get(), &equal),
        "compare the definitions");
  std::printf("Stored %s in %s (id %d), read back by name: %s\n", WideToUtf8(kKalvexName).c_str(), where.c_str(),
              readId, equal ? "equal to the one stored" : "DIFFERENT");
  if (!equal) throw StepFailure{"read back the definition as stored in " + where, E_FAIL};
  return read;
}

void PrintXml(IDEKalvex* definition) {
  BString xml;
  Check(XmlSerializeToText(definition, L"DEKalvex", &xml), "write the definition as XML");
  const std::string text = Narrow(xml);
  constexpr int kShownLines = 8;
  size_t cut = 0;
  // Each search starts one past the newline found before, so after eight rounds cut is at the
  // eighth newline and substr leaves it out. A text with fewer newlines gives npos, which ends the
  // loop before cut + 1 could wrap to 0, and the whole text is printed.
  for (int line = 0; line < kShownLines && cut != std::string::npos; ++line) cut = text.find('\n', cut + 1);
  std::printf("Its XML form (%zu characters, the first %d lines):\n%s\n  ...\n\n", text.size(), kShownLines,
              text.substr(0, cut).c_str());
}

std::string ValueText(const Variant& value) {
  // The type decides which member of the variant may be read. A VT_I4 of 5 becomes "5"; a type not
  // handled here, such as VT_I2, becomes "(type 2)".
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

// The first attribute's description: its name, units, usage and data type.
void PrintFirstAttribute(const Variant& attributes) {
  // Reads the object pointer without looking at the type, so the caller must pass a variant of
  // type VT_UNKNOWN; PrintDescription tests for that first.
  auto list = Face<IArray>(attributes.Get().punkVal, "the described attributes");
  ComPtr<IUnknown> first;
  Check(list->get_Element(0, &first), "take the first described attribute");
  auto properties = Face<IPropertySet>(first.Get(), "the attribute's description");
  std::printf("  Attribute[0]  ");
  for (const wchar_t* name : {L"Name", L"Units", L"UsageType", L"DataType"}) {
    Variant value;
    Check(properties->GetProperty(name, value.Ptr()), "read the attribute's " + WideToUtf8(name));
    std::printf(" %s=%s", WideToUtf8(name).c_str(), ValueText(value).c_str());
  }
  std::printf("\n");
}

void PrintDescription(IDEKalvex* definition) {
  auto describe = Face<IGPDescribe>(definition, "the definition's describe face");
  std::printf("Described:\n");
  Variant attributes;
  for (const wchar_t* name : {L"NetworkType", L"IsBuildable", L"SupportsTurns", L"EdgeSources", L"Attributes"}) {
    Variant value;
    Check(describe->Describe(BString(name), value.Ptr()), "describe " + WideToUtf8(name));
    std::printf("  %-14s %s\n", WideToUtf8(name).c_str(), ValueText(value).c_str());
    // value is gone after each round, so the attribute list is kept for the details printed below.
    // The wstring_view makes this a comparison of characters; == on two plain pointers would
    // compare addresses.
    if (value.Type() == VT_UNKNOWN && std::wstring_view(name) == L"Attributes") attributes = value;
  }
  // Stays empty when Attributes was not described as an object, and the detail line is then left
  // out.
  if (attributes.Type() == VT_UNKNOWN) PrintFirstAttribute(attributes);
  std::printf("\n");
}

// ---------------------------------------------------------------------------------------------

void RunMainJob(const Module& module, const std::string& streetsFolder) {
  // Declared first so that it is destroyed last: the workspaces and feature classes below are
  // released before the folder holding their files is removed, also when a step throws.
  const TemporaryFolder scratch;
  auto shapefiles = OpenShapefiles(streetsFolder);
  std::printf("Opened shapefile folder %s\n", streetsFolder.c_str());
  auto database = CreateSpatialDatabase(scratch.path());
  auto streets = CopyStreets(shapefiles.Get(), database.Get());

  auto definition = MakeDefinition(streets.Get());
  ValidateDefinition(definition.Get(), database.Get());
  auto read = StoreAndReadBack(module, definition.Get(), database.Get(), "the database's system table");
  // Storing writes beside the shapefiles, so it is done on a copy and the folder the user named
  // stays as it was.
  auto besideShapefiles = CopyShapefiles(streetsFolder, scratch.path() / "shapefiles");
  // Must run before the definition is stored there, because the module expects the .kx folder to
  // exist.
  MakeKalvexFolder(module, besideShapefiles.Get());
  StoreAndReadBack(module, definition.Get(), besideShapefiles.Get(), "a .kx folder beside a copy of the shapefiles");
  std::printf("\n");
  // What is shown is the definition as it came back from the database, not the one built in
  // memory.
  PrintXml(read.Get());
  PrintDescription(read.Get());
  // Evaluating "Length" on the streets' rows needs the Kalvex dataset object, which is not built yet.
  std::printf("Field evaluation skipped: the evaluator is initialised from the Kalvex dataset, not built yet\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* modulePath = argc > 1 ? argv[1] : KX_MODULE_PATH;
  const std::string streetsFolder = argc > 2 ? argv[2] : KX_STREETS_DIR;
  Module module;
  // Set only after registration succeeded, so a module that failed to load or register is not
  // asked to unregister, and unregisterServer is known to be filled in when it is called.
  bool registered = false;
  int status = 0;
  try {
    module = LoadModule(modulePath);
    RegisterModule(module);
    registered = true;
    CreateEveryClass(module);
    PrintRegistration();
    RunMainJob(module, streetsFolder);
  } catch (const StepFailure& failure) {
    // Normal output is buffered and stderr is not, so flushing first keeps the failure message
    // after the lines that led up to it.
    std::fflush(stdout);
    const std::string meaning = CodeText(failure.code);
    // Empty parts drop out together with their separators: with neither meaning nor detail this
    // prints just "FAILED to create every class: 0x80004005".
    std::fprintf(stderr, "FAILED to %s: 0x%08X%s%s%s%s\n", failure.step.c_str(), static_cast<unsigned>(failure.code),
                 meaning.empty() ? "" : " ", meaning.c_str(), failure.detail.empty() ? "" : ": ",
                 failure.detail.c_str());
    status = 1;
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: %s\n", failure.what());
    status = 1;
  }
  // Reached after success and after either handler, so the registration is undone in both cases.
  // By now the objects made in the try block have been released. A failure here turns a successful
  // run into status 1.
  if (registered) {
    const HRESULT unregistered = module.unregisterServer();
    std::printf("DllUnregisterServer: 0x%08X\n", static_cast<unsigned>(unregistered));
    if (FAILED(unregistered)) status = 1;
  }
  return status;
}
