// Name objects: a workspace's name (its path and factory) and a dataset's name, which open what
// they name and persist themselves (UTF-16LE texts with explicit lengths).
#include <filesystem>

#include "platform/com/class_map.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/gis/catalog_services.h"
#include "platform/gis/copy/transfer_interfaces.h"
#include "platform/gis/objects.h"

namespace kxgis {
namespace {

// Texts persist in the core library's form: a 32-bit count of UTF-16 units, then the units.
HRESULT ReadText(IStream* stream, std::wstring* text) {
  String read;
  const HRESULT hr = read.Read(stream);
  // The caller's text changes only after a successful read.
  if (SUCCEEDED(hr)) *text = read.str();
  return hr;
}

// Both Save methods write this as the first two bytes. Raise it when the layout of either image
// changes, so that code which knows only the older layout refuses the newer image.
constexpr uint16_t kVersion = 1;

// The version that opens each image: a newer one than this code writes is refused.
HRESULT ReadVersion(IStream* stream) {
  if (!stream) return E_POINTER;
  uint16_t version = 0;
  const HRESULT hr = KbStreamReadValue(stream, &version);
  // Images of version 0 or 1 pass and version 2 fails. The stream is left just after the version,
  // where the fields begin.
  return FAILED(hr) ? hr : version > kVersion ? E_FAIL : S_OK;
}

// Keeps just a path and a factory class id. The type, the category and the workspace itself are
// asked of a factory created anew for each call, so changing either field takes effect at once and
// nothing cached can go stale.
class WorkspaceName final : public RefCounted<IWorkspaceName, INameOpen, IPersistStream> {
 public:
  WorkspaceName(std::wstring path, const CLSID& factory) : path_(std::move(path)), factory_(factory) {}

  HRESULT get_PathName(BSTR* out) override { return out ? (*out = SysAllocStringView(path_), S_OK) : E_POINTER; }
  HRESULT put_PathName(BSTR path) override {
    path_ = std::wstring(BstrView(path));
    return S_OK;
  }
  HRESULT get_WorkspaceFactoryClassID(GUID* out) override { return out ? (*out = factory_, S_OK) : E_POINTER; }
  HRESULT put_WorkspaceFactoryClassID(REFGUID factory) override {
    factory_ = factory;
    return S_OK;
  }
  HRESULT get_Type(LONG* out) override {
    if (!out) return E_POINTER;
    ComPtr<IWorkspaceFactory> factory;
    const HRESULT hr = get_WorkspaceFactory(&factory);
    return FAILED(hr) ? hr : factory->get_WorkspaceType(out);
  }
  HRESULT get_Category(BSTR* out) override {
    if (!out) return E_POINTER;
    ComPtr<IWorkspaceFactory> factory;
    const HRESULT hr = get_WorkspaceFactory(&factory);
    return FAILED(hr) ? hr : factory->get_WorkspaceDescription(VARIANT_FALSE, out);
  }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override { return CreateByClsid(factory_, out); }
  // The name string is the path itself, with no factory in it; a workspace name rebuilt from the
  // string alone still needs its factory class id set.
  HRESULT put_NameString(BSTR name) override { return put_PathName(name); }
  HRESULT get_NameString(BSTR* out) override { return get_PathName(out); }
  // A name opens the workspace of its path that is open already, so what the catalog opens by
  // name shares that workspace's extensions and transaction.
  HRESULT Open(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    IWorkspace* open = nullptr;
    if (FindOpenWorkspace(factory_, path_, &open)) {
      *out = static_cast<IUnknown*>(open);
      return S_OK;
    }
    // No open workspace matched the path and factory, so a new one is opened through the factory.
    ComPtr<IWorkspaceFactory> factory;
    HRESULT hr = get_WorkspaceFactory(&factory);
    if (FAILED(hr)) return hr;
    BSTR path = SysAllocStringView(path_);
    ComPtr<IWorkspace> workspace;
    hr = factory->OpenFromFile(path, &workspace);
    // Freed before the result is tested, so the failing way out does not leak it.
    SysFreeString(path);
    if (FAILED(hr)) return hr;
    *out = static_cast<IUnknown*>(workspace.Detach());
    return S_OK;
  }
  HRESULT GetClassID(CLSID* out) override { return out ? (*out = CLSID_GisWorkspaceName, S_OK) : E_POINTER; }
  // S_OK means "changed since the last save" in IPersistStream. Changes are not tracked, so the
  // object reports itself dirty at all times and a container that asks will save it.
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream* stream) override {
    HRESULT hr = ReadVersion(stream);
    if (FAILED(hr)) return hr;
    // Read into locals first: if the stream ends early or fails, the name keeps its old path and
    // factory.
    std::wstring path;
    GUID factory{};
    if (FAILED(hr = ReadText(stream, &path)) || FAILED(hr = KbStreamReadBytes(stream, &factory, sizeof factory))) return hr;
    path_ = std::move(path);
    factory_ = factory;
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    // Version, path, factory id: the order Load reads them in. A failed write stops the rest, and
    // what was already written stays in the stream.
    HRESULT hr = KbStreamWriteBytes(stream, &kVersion, 2);
    if (SUCCEEDED(hr)) hr = String(path_).Write(stream);
    if (SUCCEEDED(hr)) hr = KbStreamWriteBytes(stream, &factory_, sizeof factory_);
    return hr;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

 private:
  std::wstring path_;
  CLSID factory_;
};


// A name, a type code and a workspace name, from which the dataset is opened on demand. The type
// steers the rest: which interfaces the object answers, which opening call is used and where
// related names come from. It is set by the constructor or by Load and has no setter.
class DatasetName final : public RefCounted<IDatasetName, INameOpen, IPersistStream, IClassNameKind, ITableNameKind,
                                            IFeatureClassNameFields> {
 public:
  DatasetName(std::wstring name, LONG type, IWorkspaceName* workspace)
      : name_(std::move(name)), type_(type), workspace_(workspace) {}

  // A feature class's name answers its kind and its designated field; a table's name its kind.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    const bool featureClass = type_ == kGisDatasetFeatureClass;
    // The class implements every interface in its list, so the ones that do not fit the type must
    // be turned away before the base sees them. A table's name answers ITableNameKind but not
    // IClassNameKind, a feature class's name the reverse, and a feature dataset's name neither.
    if (ppv && ((!featureClass && (riid == iid_of<IClassNameKind>() || riid == iid_of<IFeatureClassNameFields>())) ||
                (type_ != kGisDatasetTable && riid == iid_of<ITableNameKind>()))) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return RefCounted::QueryInterface(riid, ppv);
  }
  HRESULT get_DesignatedFieldName(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IUnknown> opened;
    // The field name is not stored in the name object, so each call opens the dataset and fails
    // when that fails.
    HRESULT hr = Open(&opened);
    if (FAILED(hr)) return hr;
    ComPtr<IField> field;
    // A dataset without this interface, or with no designated field, leaves field null and gives
    // an empty string with S_OK.
    if (auto designated = QueryAs<IFeatureClassDesignatedField>(opened.Get()))
      if (FAILED(hr = designated->get_DesignatedField(&field))) return hr;
    return field ? field->get_Name(out) : (*out = SysAllocString(L""), S_OK);
  }

  HRESULT get_Name(BSTR* out) override { return out ? (*out = SysAllocStringView(name_), S_OK) : E_POINTER; }
  HRESULT put_Name(BSTR name) override {
    name_ = std::wstring(BstrView(name));
    return S_OK;
  }
  HRESULT get_Type(LONG* out) override { return out ? (*out = type_, S_OK) : E_POINTER; }
  HRESULT get_Category(BSTR* out) override { return out ? (*out = SysAllocStringView(category_), S_OK) : E_POINTER; }
  HRESULT put_Category(BSTR category) override {
    category_ = std::wstring(BstrView(category));
    return S_OK;
  }
  HRESULT get_WorkspaceName(IWorkspaceName** out) override { return out ? (*out = workspace_.CopyOut(), S_OK) : E_POINTER; }
  HRESULT putref_WorkspaceName(IWorkspaceName* name) override {
    workspace_ = ComPtr<IWorkspaceName>(name);
    return S_OK;
  }
  HRESULT get_NameList(IUnknown** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }
  // A feature dataset's related names are its classes; other datasets have none.
  HRESULT GetRelatedNames(LONG datasetType, IEnumDatasetName** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<ComPtr<IDatasetName>> items;
    if (type_ == kGisDatasetFeatureDataset) {
      ComPtr<IUnknown> opened;
      // The classes are listed from the opened dataset, so they reflect its present state and the
      // call fails if it cannot be opened.
      HRESULT hr = Open(&opened);
      if (FAILED(hr)) return hr;
      ComPtr<IEnumDataset> classes;
      // For this type Open returns the object that OpenFeatureDataset gave, which is why
      // IFeatureDataset can be asked of it here.
      if (FAILED(hr = QueryAs<IFeatureDataset>(opened.Get())->get_Classes(&classes))) return hr;
      ComPtr<IDataset> dataset;
      while (classes->Next(&dataset) == S_OK) {
        LONG type = 0;
        dataset->get_Type(&type);
        // kGisDatasetAny lets each type through; otherwise the type must match exactly.
        if (datasetType != kGisDatasetAny && datasetType != type) continue;
        ComPtr<IUnknown> name;
        if (FAILED(hr = dataset->get_FullName(&name))) return hr;
        if (auto dn = QueryAs<IDatasetName>(name.Get())) items.push_back(dn);
      }
    }
    // Other names report what was recorded in them, and none when nothing of the type was.
    for (const auto& name : related_) {
      // This loop runs for feature datasets too, so names recorded on one follow the classes found
      // by opening it.
      LONG type = 0;
      name->get_Type(&type);
      if (datasetType == kGisDatasetAny || datasetType == type) items.push_back(name);
    }
    // A feature dataset without matching classes gives an empty list, while other names give S_OK
    // with a null list. Callers must test the pointer before using it.
    if (type_ != kGisDatasetFeatureDataset && items.empty()) return S_OK;
    return NewDatasetNameList(std::move(items), out);
  }
  HRESULT SetRelatedName(IDatasetName* name) override {
    if (!name) return E_INVALIDARG;
    // Names are appended without a check for duplicates, and each is kept alive as long as this
    // object.
    related_.push_back(ComPtr<IDatasetName>(name));
    return S_OK;
  }
  // IClassNameKind: the name of a feature class is that of a simple one of simple features.
  HRESULT get_KindCode(LONG* out) override {
    return out ? (*out = type_ == kGisDatasetFeatureClass ? kGisClassKindSimple : kGisClassKindOther, S_OK) : E_POINTER;
  }
  HRESULT get_SecondKindCode(LONG* out) override {
    return out ? (*out = type_ == kGisDatasetFeatureClass ? kGisFeatureTypeSimple : 0, S_OK) : E_POINTER;
  }

  HRESULT put_NameString(BSTR name) override { return put_Name(name); }
  HRESULT get_NameString(BSTR* out) override { return get_Name(out); }
  HRESULT Open(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Opening goes in two steps: the workspace name opens the workspace, then the workspace opens
    // the dataset by name. A name with no workspace that can be opened this way ends here with
    // E_FAIL.
    auto open = QueryAs<INameOpen>(workspace_.Get());
    if (!open) return E_FAIL;
    ComPtr<IUnknown> opened;
    HRESULT hr = open->Open(&opened);
    if (FAILED(hr)) return hr;
    auto features = QueryAs<IFeatureWorkspace>(opened.Get());
    if (!features) return E_NOINTERFACE;
    BSTR name = SysAllocStringView(name_);
    if (type_ == kGisDatasetFeatureDataset) {
      ComPtr<IFeatureDataset> dataset;
      hr = features->OpenFeatureDataset(name, &dataset);
      if (SUCCEEDED(hr)) *out = static_cast<IUnknown*>(dataset.Detach());
    } else {
      ComPtr<ITable> table;
      // Types other than a feature dataset come this way, feature classes included. The result is
      // handed out as IUnknown, and callers query it for the face they need.
      hr = features->OpenTable(name, &table);
      if (SUCCEEDED(hr)) *out = static_cast<IUnknown*>(table.Detach());
    }
    SysFreeString(name);
    return hr;
  }
  // One class id for all dataset types. An object created from it starts as a table's name and
  // takes its true type from the image in Load.
  HRESULT GetClassID(CLSID* out) override { return out ? (*out = CLSID_GisDatasetName, S_OK) : E_POINTER; }
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream* stream) override {
    HRESULT hr = ReadVersion(stream);
    if (FAILED(hr)) return hr;
    // Members are assigned after the last read has succeeded, so a damaged image leaves the object
    // as it was. The related names are not in the image and stay untouched.
    std::wstring name, category;
    LONG type = 0;
    uint32_t hasWorkspace = 0;
    if (FAILED(hr = ReadText(stream, &name)) || FAILED(hr = KbStreamReadBytes(stream, &type, 4)) ||
        FAILED(hr = ReadText(stream, &category)) || FAILED(hr = KbStreamReadBytes(stream, &hasWorkspace, 4)))
      return hr;
    ComPtr<IWorkspaceName> workspace;
    // The flag says whether a workspace image follows. The placeholder path and factory are
    // overwritten by the nested Load, which reads a version number of its own.
    if (hasWorkspace) {
      if (FAILED(hr = MakeRefCounted<WorkspaceName>(&workspace, std::wstring(), GUID_NULL))) return hr;
      if (FAILED(hr = QueryAs<IPersistStream>(workspace.Get())->Load(stream))) return hr;
    }
    name_ = std::move(name);
    type_ = type;
    category_ = std::move(category);
    workspace_ = workspace;
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    // Written as four bytes, 1 or 0, because Load must know whether to read on.
    const uint32_t hasWorkspace = workspace_ ? 1 : 0;
    HRESULT hr = KbStreamWriteBytes(stream, &kVersion, 2);
    if (SUCCEEDED(hr)) hr = String(name_).Write(stream);
    if (SUCCEEDED(hr)) hr = KbStreamWriteBytes(stream, &type_, 4);
    if (SUCCEEDED(hr)) hr = String(category_).Write(stream);
    if (SUCCEEDED(hr)) hr = KbStreamWriteBytes(stream, &hasWorkspace, 4);
    if (SUCCEEDED(hr) && workspace_) {
      auto persist = QueryAs<IPersistStream>(workspace_.Get());
      // Load reads this part back as a WorkspaceName, so the workspace name's own image must have
      // that form. One that cannot persist fails the save, although the fields before it are
      // already in the stream.
      hr = persist ? persist->Save(stream, clearDirty) : E_NOINTERFACE;
    }
    return hr;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

 private:
  std::wstring name_;
  LONG type_;
  std::wstring category_;
  ComPtr<IWorkspaceName> workspace_;
  std::vector<ComPtr<IDatasetName>> related_;  // recorded for this object only, not stored
};

// The type is a template argument so that each instance is a plain function with the signature
// AddClass takes.
template <LONG Type>
HRESULT CreateDatasetName(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IDatasetName> made;
  const HRESULT hr = MakeRefCounted<DatasetName>(&made, std::wstring(), Type, nullptr);
  // The type is already set when the interface is asked for, which matters because QueryInterface
  // depends on it: IClassNameKind succeeds for a feature class's name and gives E_NOINTERFACE for
  // a table's. The local reference goes on return, so a refused object is destroyed.
  return SUCCEEDED(hr) ? made->QueryInterface(riid, ppv) : hr;
}

const bool registered = [] {
  classmap::AddClass(CLSID_GisWorkspaceName, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<IWorkspaceName> made;
    // Starts with no path and a null factory id; Load or the two put methods must fill them before
    // the name can find its factory.
    const HRESULT hr = MakeRefCounted<WorkspaceName>(&made, std::wstring(), GUID_NULL);
    return SUCCEEDED(hr) ? made->QueryInterface(riid, ppv) : hr;
  });
  // Both this id and the next make a table's name. This one is also what GetClassID reports, so it
  // must stay registered for saved names of each type to load.
  classmap::AddClass(CLSID_GisDatasetName, &CreateDatasetName<kGisDatasetTable>);
  classmap::AddClass(CLSID_TableDatasetName, &CreateDatasetName<kGisDatasetTable>);
  classmap::AddClass(CLSID_FeatureDatasetName, &CreateDatasetName<kGisDatasetFeatureDataset>);
  classmap::AddClass(CLSID_FeatureClassName, &CreateDatasetName<kGisDatasetFeatureClass>);
  return true;
}();

}  // namespace

// A null path is taken as an empty one, since a std::wstring must not be built from a null
// pointer.
HRESULT NewWorkspaceName(const wchar_t* path, REFCLSID factory, IWorkspaceName** out) {
  return MakeRefCounted<WorkspaceName>(out, std::wstring(path ? path : L""), factory);
}

HRESULT NewDatasetName(const wchar_t* name, LONG datasetType, IWorkspaceName* workspace, IDatasetName** out) {
  return MakeRefCounted<DatasetName>(out, std::wstring(name ? name : L""), datasetType, workspace);
}

// The list takes over the vector and the references in it; an empty vector makes an empty list,
// not a null one.
HRESULT NewDatasetNameList(std::vector<ComPtr<IDatasetName>> items, IEnumDatasetName** out) {
  return MakeRefCounted<ObjectList<IEnumDatasetName, IDatasetName>>(out, std::move(items));
}

}  // namespace kxgis
