// The host's paste of a Kalvex into a feature dataset of another workspace: the steps its catalog
// takes, in its order, with the copy-support face of the source workspace's Kalvex extension.
#include "platform/com/class_map.h"
#include "platform/core/text.h"
#include "platform/gis/copy/transfer_host.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/workspace_extensions.h"

namespace kxgis {
namespace {

// Runs one paste request in two stages on a short-lived object. Prepare finds the source
// extension, asks its permission and fills a name map; InTargetTransaction then writes to the
// target, guided by that map. The extension and one row copier are shared through fields, so the
// order is fixed: plain classes first, then the swizzlers, then the Kalvex itself. Each plain
// class leaves its new class id in its map entry, where the later extension calls can find it.
constexpr LONG kKalvexType = 19;

// A name that gives no workspace name, though the call succeeds, ends as E_INVALIDARG here and is
// never opened.
template <class I>
HRESULT OpenWorkspaceOf(IDatasetName* name, I** out) {
  ComPtr<IWorkspaceName> workspace;
  const HRESULT hr = name->get_WorkspaceName(&workspace);
  if (FAILED(hr)) return hr;
  return workspace ? OpenNamedAs(workspace.Get(), out) : E_INVALIDARG;
}

class Paste {
 public:
  explicit Paste(const PasteRequest& request) : request_(request) {}

  HRESULT Run(ITransferNameMap** mapOut) {
    HRESULT hr = Prepare();
    // The target transaction starts only after Prepare has succeeded, so a refused paste opens
    // none.
    if (SUCCEEDED(hr)) hr = InTargetTransaction();
    // The map is handed over on failure too, so the caller can see how far the copy got; it is
    // null when Prepare stopped before making it.
    if (mapOut) *mapOut = map_.CopyOut();
    return hr;
  }

 private:
  // The checks, and the map of everything the copy takes along.
  HRESULT Prepare() {
    if (!request_.kalvex || !request_.targetFeatureDataset) return E_POINTER;
    ComPtr<IWorkspace> source;
    HRESULT hr = OpenWorkspaceOf(request_.kalvex, &source);
    if (FAILED(hr)) return hr;
    auto lookup = QueryAs<IWorkspaceExtensionLookup>(source.Get());
    if (!lookup) return E_NOINTERFACE;
    ComPtr<IWorkspaceExtension> extension;
    if (FAILED(hr = lookup->FindExtension(kKalvexType, -1, &extension))) return hr;
    if (!(transfer_ = extension.As<IKalvexTransfer>())) return E_NOINTERFACE;
    kalvexName_ = QueryAs<INameOpen>(request_.kalvex);
    targetName_ = QueryAs<INameOpen>(request_.targetFeatureDataset);
    if (!kalvexName_ || !targetName_) return E_INVALIDARG;

    VARIANT_BOOL allowed = VARIANT_FALSE;
    if (FAILED(hr = transfer_->CanTransfer(kalvexName_.Get(), targetName_.Get(), &allowed))) return hr;
    // A refusal is a successful call that answers false, so it gets a code of its own, apart from
    // the errors of the call.
    if (!allowed) return GIS_E_TRANSFER_REFUSED;

    if (FAILED(hr = NewTransferNameMap(&map_))) return hr;
    edit_ = map_.As<ITransferNameMapEdit>();
    BString name;
    request_.kalvex->get_Name(&name);
    // The Kalvex goes in before its dependents, and its entry is kept because the rename, the
    // table count and both closing extension calls work on it.
    if (FAILED(hr = edit_->AddName(request_.kalvex, nullptr)) || FAILED(hr = map_->FindEntry(name, kKalvexType, &entry_)))
      return hr;
    if (FAILED(hr = transfer_->AddDependentNames(kalvexName_.Get(), map_.Get(), nullptr)) ||
        FAILED(hr = transfer_->AddSignpostNames(map_.Get(), nullptr)))
      return hr;
    // The rename waits until the dependents are in the map, since RenameJunctionClassEntry can
    // only change an entry that is already there.
    if (!request_.newName.empty()) {
      BString newName(request_.newName.c_str());
      entry_->put_TargetName(newName);
      transfer_->RenameJunctionClassEntry(name, newName, map_.Get());
    }
    // The count itself is not used; a failing call still ends the paste before the target
    // transaction starts.
    LONG tables = 0;
    return transfer_->GetTransferTableCount(entry_.Get(), &tables);
  }

  HRESULT InTargetTransaction() {
    HRESULT hr = OpenWorkspaceOf(request_.targetFeatureDataset, &target_);
    if (FAILED(hr)) return hr;
    // Whatever StartTransaction reports in owned goes unchanged to the abort or the commit, so
    // that both act on the same answer.
    bool owned = false;
    if (FAILED(hr = SorbaneUtil::StartTransaction(target_.Get(), &owned))) return hr;
    hr = CopyAll();
    if (FAILED(hr)) {
      SorbaneUtil::AbortTransaction(target_.Get(), owned);
      // The caller gets the error that stopped the copy, not the outcome of the abort.
      return hr;
    }
    const HRESULT committed = SorbaneUtil::CommitTransaction(target_.Get(), owned);
    return FAILED(committed) ? committed : S_OK;
  }

  HRESULT CopyAll() {
    HRESULT hr = NewTableCopier(&copier_);
    if (FAILED(hr) || FAILED(hr = copier_->putref_TargetWorkspace(target_.Get()))) return hr;
    // ShapeDefinitionInTarget reads the spatial reference from this dataset, so it has to be open
    // before the first feature class is copied.
    if (FAILED(hr = OpenNamedAs(request_.targetFeatureDataset, &targetDataset_))) return hr;
    LONG cookie = 0;
    for (ComPtr<ITransferNameEntry> entry; edit_->NextEntry(&cookie, &entry) == S_OK; entry = nullptr) {
      if (FAILED(hr = CopyPlainClass(entry.Get()))) return hr;
    }
    // Comes after the loop because the map then holds the target class ids that CopyPlainClass
    // recorded.
    if (FAILED(hr = transfer_->CreateSwizzlersForName(copier_.Get(), entry_.Get(), map_.Get(), targetName_.Get())))
      return hr;
    return transfer_->CopyKalvexToTarget(entry_.Get(), map_.Get(), targetName_.Get());
  }

  // A class or table the Kalvex takes along that no swizzler copies; a system junction class
  // without its rows, which the copy's build makes anew.
  HRESULT CopyPlainClass(ITransferNameEntry* entry) {
    ComPtr<IUnknown> source;
    HRESULT hr = entry->get_Source(&source);
    if (FAILED(hr)) return hr;
    auto name = QueryAs<IDatasetName>(source.Get());
    LONG type = 0;
    // The map also holds the Kalvex and may hold data elements, which are no IDatasetName; S_OK
    // passes over them and lets the walk go on.
    if (!name || FAILED(name->get_Type(&type)) || (type != kGisDatasetFeatureClass && type != kGisDatasetTable))
      return S_OK;
    VARIANT_BOOL dependent = VARIANT_FALSE, junctions = VARIANT_FALSE;
    if (FAILED(hr = transfer_->CollectDependentTables(entry, map_.Get(), &dependent))) return hr;
    if (dependent) return S_OK;
    if (FAILED(hr = transfer_->IsSystemJunctionClass(source.Get(), &junctions))) return hr;

    ComPtr<ITable> table;
    if (FAILED(hr = OpenNamedAs(source.Get(), &table))) return hr;
    auto featureClass = table.As<IFeatureClass>();
    BString targetName, keyword;
    entry->get_TargetName(&targetName);
    // An entry without the options face leaves the keyword empty.
    if (auto options = QueryAs<ITransferNameEntryOptions>(entry)) options->get_ConfigurationKeyword(&keyword);
    ComPtr<IDatasetName> copyName;
    ComPtr<IWorkspaceName> targetWorkspaceName;
    if (FAILED(hr = CreateByClsid(featureClass ? CLSID_FeatureClassName : CLSID_TableDatasetName, &copyName))) return hr;
    if (FAILED(hr = request_.targetFeatureDataset->get_WorkspaceName(&targetWorkspaceName))) return hr;
    copyName->put_Name(targetName);
    copyName->putref_WorkspaceName(targetWorkspaceName.Get());
    ComPtr<IFields> fields;
    if (FAILED(hr = table->get_Fields(&fields))) return hr;

    // One copier serves every class, so the last one's settings must go first. If a table followed
    // a feature class without this, the old target feature dataset would still be set and the
    // copier would answer E_INVALIDARG.
    copier_->Reset();
    copier_->put_ConfigurationKeyword(keyword);
    copier_->putref_SourceName(source.Get());
    copier_->putref_TargetName(copyName.Get());
    copier_->putref_SourceFields(fields.Get());
    if (featureClass) {
      ComPtr<IGeometryDef> geometry;
      if (FAILED(hr = ShapeDefinitionInTarget(featureClass.Get(), &geometry))) return hr;
      copier_->putref_TargetFeatureDatasetName(request_.targetFeatureDataset);
      copier_->putref_GeometryDef(geometry.Get());
    }
    // The copier looks at the first value only: 0 makes the schema of a system junction class, -1
    // copies the rows of any other.
    copier_->SetOptions(junctions ? 0 : kGisCopyRows, kGisCopyRows, 0);
    if (FAILED(hr = copier_->Run(0))) return hr;

    LONG id = -1;
    // The copier does not report the id of what it made, so it is looked up by the target name.
    if (FAILED(hr = PemmetUtil::GetObjectClassID(target_.Get(), targetName, &id, nullptr))) return hr;
    if (auto state = QueryAs<ITransferNameEntryState>(entry)) {
      state->put_TargetClassID(id);
      state->put_TargetCreated(VARIANT_TRUE);
    }
    return S_OK;
  }

  // The class's shape definition with the target feature dataset's spatial reference.
  HRESULT ShapeDefinitionInTarget(IFeatureClass* featureClass, IGeometryDef** out) {
    BString shapeName;
    LONG index = -1;
    HRESULT hr = featureClass->get_ShapeFieldName(&shapeName);
    if (SUCCEEDED(hr)) hr = featureClass->FindField(shapeName, &index);
    if (FAILED(hr)) return hr;
    ComPtr<IFields> fields;
    ComPtr<IField> field;
    ComPtr<IGeometryDef> geometry;
    if (FAILED(hr = featureClass->get_Fields(&fields)) || FAILED(hr = fields->get_Field(index, &field)) ||
        FAILED(hr = field->get_GeometryDef(&geometry)))
      return hr;
    // The new spatial reference is set on a clone, which keeps the source class's own definition
    // as it was.
    auto clone = geometry.As<IClone>();
    if (!clone) return E_NOINTERFACE;
    ComPtr<IClone> copy;
    if (FAILED(hr = clone->Clone(&copy))) return hr;
    ComPtr<ISpatialReference> reference;
    if (FAILED(hr = targetDataset_.As<IGeoDataset>()->get_SpatialReference(&reference))) return hr;
    if (FAILED(hr = copy.As<IGeometryDefEdit>()->putref_SpatialReference(reference.Get()))) return hr;
    return copy->QueryInterface(iid_of<IGeometryDef>(), reinterpret_cast<void**>(out));
  }

  // Held by reference, so the request must outlive this object; PasteKalvex ensures that by using
  // it within one statement.
  const PasteRequest& request_;
  ComPtr<IKalvexTransfer> transfer_;
  ComPtr<INameOpen> kalvexName_, targetName_;
  ComPtr<ITransferNameMap> map_;
  ComPtr<ITransferNameMapEdit> edit_;
  ComPtr<ITransferNameEntry> entry_;
  ComPtr<IWorkspace> target_;
  ComPtr<IFeatureDataset> targetDataset_;
  ComPtr<ITableCopier> copier_;
};

}  // namespace

HRESULT PasteKalvex(const PasteRequest& request, ITransferNameMap** map) {
  if (map) *map = nullptr;
  return Paste(request).Run(map);
}

}  // namespace kxgis
