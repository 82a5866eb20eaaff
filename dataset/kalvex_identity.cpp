// The dataset's identity: name, type, workspace, name object, dataset id and the deleted flag; and
// copying, renaming and deleting the stored dataset. A copy and a rename take the built network
// along: the copy its elements and values, the rename its name.
//
// Delete and Rename leave a Kalvex whole or gone, never half. In a spatial database every stored
// step runs in one transaction (the caller's, when one is open). Beside shapefiles there is none:
// the schema file, which makes the ".kx" folder a Kalvex, is first set aside, so that a failure
// before the system-junction class is gone puts it back and leaves the Kalvex as it was; after that
// the Kalvex is gone, and what is left to remove is only its folder.
#include "dataset/kalvex.h"

#include "framework/name_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"
#include "platform/core/files.h"
#include "platform/gis/metadata.h"
#include "platform/gis/workspace_extensions.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/system_tables.h"
#include "platform/network/network_copy.h"
#include "platform/com/error_info.h"
#include "storage/catalog/stored_definition.h"
#include "storage/catalog/schema_files.h"
#include "storage/catalog/kalvex_naming.h"

namespace kalvex::dataset {
namespace {

HRESULT ChainDataset(HRESULT code) { return PemmetUtil::ChainError(code, iid_of<IDataset>(), nullptr); }

HRESULT Fault(const wchar_t* step) { return g_identityFault ? g_identityFault(step) : S_OK; }

// "table"."column" as the workspace qualifies it, for a qualified table name; with an empty table
// the column alone, as the target of a SET must be.
HRESULT Column(IWorkspaceSqlSyntax* syntax, const BString& table, const wchar_t* column, BSTR* out) {
  return syntax->QualifyColumnName(table, BString(column), out);
}

bool KeepsExtensionDatasets(IWorkspace* workspace) {
  ComPtr<IWorkspacePropertyQuery> properties = QueryAs<IWorkspacePropertyQuery>(workspace);
  ComPtr<IWorkspaceProperty> property;
  if (!properties || FAILED(properties->GetProperty(1, 11, &property)) || !property) return false;
  Variant value;
  if (FAILED(property->get_PropertyValue(&value))) return false;
  return value.Type() == VT_BOOL && value.Get().boolVal != VARIANT_FALSE;
}

void RefreshSystemTables(IWorkspace* workspace) {
  if (auto refresh = QueryAs<IWorkspaceRefresh>(workspace)) refresh->RefreshSystemTables(kGisSystemTableKalvexs);
}

// The text with every single quote doubled, for a string literal.
std::wstring Literal(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    out += c;
    if (c == L'\'') out += L'\'';
  }
  return out;
}

// The workspace's list of Kalvexes is read from the system table when it is first asked for. It
// must be read while the row is still there: the entry is removed after the row, in the same
// transaction, and would not be found in a list read then.
void ListWorkspaceEntries(IWorkspace* workspace) {
  auto lookup = QueryAs<IWorkspaceExtensionLookup>(workspace);
  ComPtr<IWorkspaceExtension> extension;
  if (!lookup || FAILED(lookup->FindExtension(kKalvexDatasetType, -1, &extension))) return;
  LONG count = 0;
  if (auto items = extension.As<IDatasetContainerItems>()) items->GetEntryCount(kKalvexDatasetType, &count);
}

}  // namespace

HRESULT Kalvex::OwnerFeatureDataset(IFeatureDataset** out) {
  *out = nullptr;
  ComPtr<IFeatureDatasetExtension> extension = QueryAs<IFeatureDatasetExtension>(owner_);
  if (!extension) return E_FAIL;
  HRESULT hr = extension->get_FeatureDataset(out);
  if (FAILED(hr)) return hr;
  return *out ? S_OK : E_FAIL;
}

HRESULT Kalvex::OwnerWorkspace(IWorkspace** out) {
  *out = nullptr;
  ComPtr<IWorkspaceExtension2> extension = QueryAs<IWorkspaceExtension2>(owner_);
  if (!extension) return E_FAIL;
  HRESULT hr = extension->get_Workspace(out);
  if (FAILED(hr)) return hr;
  return *out ? S_OK : E_FAIL;
}

HRESULT Kalvex::get_Name(BSTR* out) {
  if (!out) return E_POINTER;
  *out = name_.MakeBSTR();
  return S_OK;
}

HRESULT Kalvex::get_Type(LONG* out) {
  if (!out) return E_POINTER;
  *out = kKalvexDatasetType;
  return S_OK;
}

// The workspace extension's workspace, or the workspace of the feature dataset of a feature-dataset
// extension.
HRESULT Kalvex::get_Workspace(IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (QueryAs<IWorkspaceExtension2>(owner_)) return OwnerWorkspace(out);
  ComPtr<IFeatureDataset> featureDataset;
  if (FAILED(OwnerFeatureDataset(&featureDataset))) return E_FAIL;
  ComPtr<IDataset> dataset = featureDataset.As<IDataset>();
  if (!dataset) return E_FAIL;
  return dataset->get_Workspace(out);
}

// The feature dataset's name as the parent of a name object; nothing for a Kalvex kept straight in
// its workspace.
HRESULT Kalvex::PutParentName(IDatasetName* name) {
  ComPtr<IDataset> container;
  HRESULT hr = get_Container(&container);
  if (FAILED(hr)) return hr;
  if (!container.As<IFeatureDataset>()) return S_OK;
  ComPtr<IUnknown> containerName;
  if (FAILED(hr = container->get_FullName(&containerName))) return hr;
  auto parent = QueryAs<IKalvexNameParent>(name);
  if (!parent) return E_NOINTERFACE;
  return parent->putref_Parent(QueryAs<IDatasetName>(containerName.Get()).Get());
}

// A new name object: the dataset's name and category, the name of its feature dataset when it is
// kept in one (which opening the name needs), and its workspace's name.
HRESULT Kalvex::get_FullName(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IDatasetName> made;
  HRESULT hr = CreateByClsid(CLSID_KalvexName, &made);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = made->put_Name(BString(name_)))) return hr;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = get_Workspace(&workspace))) return hr;
  BString category;
  KalvexUtil::GetCategory(workspace.Get(), &category);
  if (FAILED(hr = made->put_Category(category))) return hr;
  if (FAILED(hr = PutParentName(made.Get()))) return hr;
  ComPtr<IDataset> workspaceDataset = workspace.As<IDataset>();
  if (!workspaceDataset) return E_NOINTERFACE;
  ComPtr<IUnknown> workspaceName;
  if (FAILED(hr = workspaceDataset->get_FullName(&workspaceName))) return hr;
  ComPtr<IWorkspaceName> named = workspaceName.As<IWorkspaceName>();
  if (!named) return E_NOINTERFACE;
  if (FAILED(hr = made->putref_WorkspaceName(named.Get()))) return hr;
  ComPtr<INameOpen> opener = made.As<INameOpen>();
  if (!opener) return E_NOINTERFACE;
  *out = static_cast<IUnknown*>(opener.Detach());
  return S_OK;
}

HRESULT Kalvex::CanCopy(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  LONG kind = ulvoKXTUnknown;
  HRESULT hr = get_StorageKind(&kind);
  if (FAILED(hr)) return hr;
  if (kind != ulvoKXTShapefile) return E_NOTIMPL;
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Kalvex::CanRename(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_TRUE;
  return S_OK;
}

// Into another shapefile folder: the classes it lacks, the Kalvex through that workspace's
// extension, under the dataset's own name, and what its network holds, so that the copy answers as
// the Kalvex does without a rebuild. A failure takes back what this call made.
HRESULT Kalvex::Copy(BSTR, IWorkspace* target, IDataset** out) {
  if (!target || !out) return E_POINTER;
  *out = nullptr;
  VARIANT_BOOL can = VARIANT_FALSE;
  HRESULT hr = CanCopy(&can);
  if (FAILED(hr)) return hr;
  if (!can) return E_FAIL;
  if (!KalvexUtil::IsShapefileWorkspace(target)) return KX_E_COPY_TARGET_REFUSED;
  std::vector<ComPtr<IDataset>> copiedClasses;
  ComPtr<IDataset> copy;
  hr = CopyMissingClasses(target, &copiedClasses);
  if (SUCCEEDED(hr)) hr = CreateCopy(target, &copy);
  if (SUCCEEDED(hr)) hr = CopyBuiltNetwork(copy.Get());
  if (FAILED(hr)) {
    HeldErrorRecord record;
    if (copy) copy->Delete();
    copy = nullptr;
    // The copy's own delete took its system-junction class already; that class answers a failure.
    for (auto& made : copiedClasses) made->Delete();
    return hr;
  }
  *out = copy.Detach();
  return S_OK;
}

HRESULT Kalvex::CopyMissingClasses(IWorkspace* target, std::vector<ComPtr<IDataset>>* copied) {
  ComPtr<IFeatureWorkspace> targetClasses = QueryAs<IFeatureWorkspace>(target);
  if (!targetClasses) return E_NOINTERFACE;
  return ForEachClass([&](LONG, IFeatureClass* featureClass) {
    ComPtr<IDataset> classDataset = QueryAs<IDataset>(featureClass);
    if (!classDataset) return E_NOINTERFACE;
    BString className;
    HRESULT hr = classDataset->get_Name(&className);
    if (FAILED(hr)) return hr;
    ComPtr<IFeatureClass> present;
    if (SUCCEEDED(targetClasses->OpenFeatureClass(className, &present)) && present) return S_OK;
    ComPtr<IDataset> made;
    if (FAILED(hr = kxgis::CopyFeatureClass(featureClass, className, target, &made))) return hr;
    copied->push_back(made);
    return S_OK;
  });
}

HRESULT Kalvex::CreateCopy(IWorkspace* target, IDataset** copy) {
  ComPtr<IDEDataset> element;
  HRESULT hr = get_DataElement(&element);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspaceExtensionLookup> lookup = QueryAs<IWorkspaceExtensionLookup>(target);
  if (!lookup) return E_NOINTERFACE;
  ComPtr<IWorkspaceExtension> extension;
  if (FAILED(hr = lookup->FindExtension(kKalvexDatasetType, -1, &extension))) return hr;
  ComPtr<IDatasetContainer> container = extension.As<IDatasetContainer>();
  if (!container) return E_NOINTERFACE;
  return container->CreateDataset(element.Get(), copy);
}

// The copy was made with an empty network of its own: it takes this network's elements and values.
HRESULT Kalvex::CopyBuiltNetwork(IDataset* copy) {
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr) || FAILED(hr = Fault(L"elements"))) return hr;
  ComPtr<IKalvexLogicalNetwork> face = QueryAs<IKalvexLogicalNetwork>(copy);
  if (!face) return E_NOINTERFACE;
  ComPtr<ILogicalNetworkHandle> network;
  if (FAILED(hr = face->get_LogicalNetwork(&network))) return hr;
  return kxnet::CopyNetworkContents(network_.Get(), network.Get());
}

HRESULT Kalvex::CanDelete(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = get_Workspace(&workspace))) return hr;
  *out = PemmetUtil::UserIsOwner(workspace.Get(), BString(name_)) == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT Kalvex::Delete() {
  if (!CanEditSchema()) return ChainDataset(KX_E_SCHEMA_CHANGE_REFUSED);
  VARIANT_BOOL canDelete = VARIANT_FALSE;
  HRESULT hr = CanDelete(&canDelete);
  if (FAILED(hr)) return hr;
  if (!canDelete) return E_FAIL;
  if (FAILED(SetLockMode(kGisLockModeExclusive)))
    return PemmetUtil::ChainError(KX_E_LOCK_REFUSED, IID_IKalvexBuild, nullptr);
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = get_Workspace(&workspace))) {
    SetLockMode(kGisLockModeShared);
    return hr;
  }
  const bool database = IsDatabaseWorkspace();
  hr = database ? DeleteFromDatabase(workspace.Get()) : DeleteBesideShapefiles(workspace.Get());
  SetLockMode(kGisLockModeShared);
  if (FAILED(hr)) return hr;
  deleted_ = true;
  if (!database && lockObject_) {
    lockObject_->Shutdown(0);
    lockObject_ = nullptr;
  }
  auto events = workspace.As<IWorkspaceDatasetEvents>();
  return events ? events->OnDatasetDeleted(static_cast<IDataset*>(this)) : S_OK;
}

// The network's handles, and the system-junction class when there is one.
HRESULT Kalvex::PrepareDeletion(IFeatureClass** junctionClass) {
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  hr = get_SystemJunctionClass(junctionClass);
  if (hr == KX_E_NO_SYSTEM_JUNCTION_SOURCE) return S_OK;
  return hr;
}

HRESULT Kalvex::DeleteNetworkObject() {
  HRESULT hr = Fault(L"network");
  if (FAILED(hr)) return hr;
  ComPtr<IDataset> network = network_.As<IDataset>();
  if (!network) return E_NOINTERFACE;
  hr = network->Delete();
  ReleaseLogicalNetwork();
  return hr;
}

HRESULT Kalvex::DeleteJunctionClass(IFeatureClass* junctionClass) {
  if (!junctionClass) return S_OK;
  HRESULT hr = Fault(L"junctions");
  if (FAILED(hr)) return hr;
  ComPtr<IDataset> dataset = QueryAs<IDataset>(junctionClass);
  if (!dataset) return E_NOINTERFACE;
  if (FAILED(hr = dataset->Delete())) return hr;
  if (auto lock = QueryAs<IDatasetLockMode>(junctionClass)) lock->SetLockMode(kGisLockModeShared);
  return S_OK;
}

HRESULT Kalvex::RemoveContainerEntry() {
  HRESULT hr = Fault(L"entry");
  if (FAILED(hr)) return hr;
  ComPtr<IDatasetContainerItems> items = QueryAs<IDatasetContainerItems>(owner_);
  return items ? items->RemoveEntry(kKalvexDatasetType, datasetId_) : E_NOINTERFACE;
}

// Network, system-junction class, record, metadata and the container's entry, in one transaction.
// The entry goes last: it is only the container's list, and it must not go when the rest stays.
HRESULT Kalvex::DeleteFromDatabase(IWorkspace* workspace) {
  ComPtr<IFeatureClass> junctionClass;
  HRESULT hr = PrepareDeletion(&junctionClass);
  if (FAILED(hr)) return hr;
  ListWorkspaceEntries(workspace);
  bool owned = false;
  if (FAILED(SorbaneUtil::StartTransaction(workspace, &owned))) return E_FAIL;
  BString name(name_);
  auto steps = [&]() -> HRESULT {
    HRESULT step = DeleteNetworkObject();
    if (SUCCEEDED(step)) step = DeleteJunctionClass(junctionClass.Get());
    if (SUCCEEDED(step) && SUCCEEDED(step = Fault(L"record")))
      step = KalvexUtil::DeleteKalvexsRecord(workspace, datasetId_, name);
    if (SUCCEEDED(step) && SUCCEEDED(step = Fault(L"metadata")))
      step = SorbaneUtil::DeleteUserMetadata(workspace, name, kKalvexDatasetType);
    if (SUCCEEDED(step)) step = RemoveContainerEntry();
    return step;
  };
  hr = steps();
  if (SUCCEEDED(hr) && SUCCEEDED(hr = Fault(L"commit"))) hr = SorbaneUtil::CommitTransaction(workspace, owned);
  if (FAILED(hr)) {
    SorbaneUtil::AbortTransaction(workspace, owned);
    ReleaseLogicalNetwork();  // reopened from what the database kept
    return hr;
  }
  RefreshSystemTables(workspace);
  return S_OK;
}

// The schema file is set aside first and put back when the system-junction class cannot go; from
// then on the Kalvex is gone and the rest only clears its folder.
HRESULT Kalvex::DeleteBesideShapefiles(IWorkspace* workspace) {
  ComPtr<IFeatureClass> junctionClass;
  HRESULT hr = PrepareDeletion(&junctionClass);
  if (FAILED(hr)) return hr;
  BString name(name_), schema;
  if (FAILED(hr = KalvexUtil::GetShapefileSchemaFileName(workspace, name, &schema))) return hr;
  const std::wstring aside = std::wstring(schema.View()) + L".deleting";
  if (FAILED(hr = Fault(L"schema")) || FAILED(hr = File::ReplaceFile(schema, aside.c_str()))) return hr;
  if (FAILED(hr = DeleteJunctionClass(junctionClass.Get()))) {
    File::ReplaceFile(aside.c_str(), schema);
    return hr;
  }
  hr = DeleteNetworkObject();
  if (SUCCEEDED(hr) && SUCCEEDED(hr = Fault(L"record")))
    hr = KalvexUtil::DeleteKalvexsRecord(workspace, datasetId_, name);
  HRESULT entry = RemoveContainerEntry();
  return FAILED(hr) ? hr : entry;
}

HRESULT Kalvex::DeleteSystemRecords() {
  if (deleted_) return KX_E_DATASET_DELETED;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspaceSqlSyntax> syntax = workspace.As<IWorkspaceSqlSyntax>();
  ComPtr<IWorkspaceNameQualifier> qualifier = workspace.As<IWorkspaceNameQualifier>();
  if (!syntax || !qualifier) return E_NOINTERFACE;
  const bool extensionTable = KeepsExtensionDatasets(workspace.Get());
  BString table, idColumn, typeColumn;
  if (FAILED(hr = qualifier->QualifyTableName(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs),
                                              &table)))
    return hr;
  String statement;
  if (extensionTable) {
    if (FAILED(hr = Column(syntax.Get(), table, c_fnExtensionDatasetsID, &idColumn)) ||
        FAILED(hr = Column(syntax.Get(), table, c_fnExtensionDatasetsDatasetType, &typeColumn)))
      return hr;
    statement.Format(L"DELETE FROM %s WHERE %s = %d AND %s = %d", table.Get(), idColumn.Get(), datasetId_,
                     typeColumn.Get(), kKalvexDatasetType);
  } else {
    if (FAILED(hr = Column(syntax.Get(), table, c_fnKalvexsID, &idColumn))) return hr;
    statement.Format(L"DELETE FROM %s WHERE %s = %d", table.Get(), idColumn.Get(), datasetId_);
  }
  hr = workspace->ExecuteSQL(BString(statement));
  if (SUCCEEDED(hr)) RefreshSystemTables(workspace.Get());
  return hr;
}

HRESULT Kalvex::Rename(BSTR newName) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  if (auto status = workspace.As<IWorkspaceStatus>()) {
    LONG value = 0;
    if (SUCCEEDED(status->get_Status(&value)) && value == kGisWorkspaceStatusReadOnly)
      return ChainDataset(KX_E_WORKSPACE_READ_ONLY);
  }
  if (!KalvexUtil::IsVantrel(workspace.Get())) return ChainDataset(KX_E_RENAME_UNSUPPORTED);
  if (FAILED(hr = SorbaneUtil::IsValidNameString(workspace.Get(), newName))) return hr;
  if (hr == S_FALSE) return ChainDataset(KX_E_BAD_DATASET_NAME);
  BString oldName(name_);
  if (PemmetUtil::UserIsOwner(workspace.Get(), oldName) == S_FALSE) return ChainDataset(KX_E_NOT_DATASET_OWNER);
  ComPtr<IWorkspaceNameQualifier> qualifier = workspace.As<IWorkspaceNameQualifier>();
  ComPtr<IWorkspaceSqlSyntax> syntax = workspace.As<IWorkspaceSqlSyntax>();
  if (!qualifier || !syntax) return E_NOINTERFACE;
  BString qualified;
  if (FAILED(hr = qualifier->QualifyDatasetName(newName, &qualified))) return hr;

  bool owned = false;
  if (FAILED(SorbaneUtil::StartTransaction(workspace.Get(), &owned))) return E_FAIL;
  const String previous = name_, previousNetwork = networkName_;
  hr = RenameStored(workspace.Get(), syntax.Get(), qualified);
  if (SUCCEEDED(hr) && SUCCEEDED(hr = Fault(L"commit"))) hr = SorbaneUtil::CommitTransaction(workspace.Get(), owned);
  if (FAILED(hr)) {
    HeldErrorRecord record;
    SorbaneUtil::AbortTransaction(workspace.Get(), owned);
    RestoreName(previous, previousNetwork);
    return hr;
  }
  RefreshSystemTables(workspace.Get());
  auto events = workspace.As<IWorkspaceDatasetEvents>();
  return events ? events->OnDatasetRenamed(static_cast<IDataset*>(this), oldName, qualified) : S_OK;
}

// The network and the stored definition under the new name, the definition written again whether or
// not anything else changed (its own state says unchanged, so applying it alone would not store
// it), the container's copy, the row's name and the metadata.
HRESULT Kalvex::RenameStored(IWorkspace* workspace, IWorkspaceSqlSyntax* syntax, const BString& qualified) {
  const BString oldName(name_);
  if (auto element = stored_.As<IDataElement>()) element->put_Name(qualified);
  HRESULT hr = RenameNetwork(workspace, qualified);
  if (FAILED(hr)) return hr;
  hr = LoadDefinition(stored_.Get());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = Fault(L"definition")) || FAILED(hr = StoreDefinition(stored_.Get()))) return hr;
  name_ = String(qualified.View());
  ComPtr<IDatasetContainerItems> items = QueryAs<IDatasetContainerItems>(owner_);
  if (!items) return E_NOINTERFACE;
  if (FAILED(hr = Fault(L"entry")) || FAILED(hr = items->UpdateEntryDefinition(stored_.Get()))) return hr;

  BString database, ownerPart, tablePart;
  if (FAILED(hr = syntax->ParseTableName(qualified, &database, &ownerPart,
                                         &tablePart)))
    return hr;
  if (tablePart.IsEmpty()) return ChainDataset(KX_E_BAD_DATASET_NAME);
  const bool extensionTable = KeepsExtensionDatasets(workspace);
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace);
  BString table, nameColumn, idColumn, typeColumn;
  if (FAILED(hr = qualifier->QualifyTableName(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs),
                                              &table)))
    return hr;
  const std::wstring literal = Literal(tablePart.View());
  String statement;
  if (extensionTable) {
    if (FAILED(hr = Column(syntax, BString(L""), c_fnExtensionDatasetsName, &nameColumn)) ||
        FAILED(hr = Column(syntax, table, c_fnExtensionDatasetsID, &idColumn)) ||
        FAILED(hr = Column(syntax, table, c_fnExtensionDatasetsDatasetType, &typeColumn)))
      return hr;
    statement.Format(L"UPDATE %s SET %s = '%s' WHERE %s = %d AND %s = %d", table.Get(), nameColumn.Get(),
                     literal.c_str(), idColumn.Get(), datasetId_, typeColumn.Get(), kKalvexDatasetType);
  } else {
    if (FAILED(hr = Column(syntax, BString(L""), c_fnKalvexsName, &nameColumn)) ||
        FAILED(hr = Column(syntax, table, c_fnKalvexsID, &idColumn)))
      return hr;
    statement.Format(L"UPDATE %s SET %s = '%s' WHERE %s = %d", table.Get(), nameColumn.Get(), literal.c_str(),
                     idColumn.Get(), datasetId_);
  }
  if (FAILED(hr = Fault(L"row")) || FAILED(hr = workspace->ExecuteSQL(BString(statement)))) return hr;
  if (FAILED(hr = Fault(L"metadata"))) return hr;
  return SorbaneUtil::RenameUserMetadata(workspace, oldName, qualified, kKalvexDatasetType);
}

// The network takes the new name too, or the first free one after it, so that a Kalvex made later
// under the old name finds that network name free.
HRESULT Kalvex::RenameNetwork(IWorkspace* workspace, const BString& qualified) {
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  BString networkName;
  if (networkName_.CompareNoCase(qualified) == 0)
    networkName = qualified;
  else if (FAILED(hr = KalvexUtil::MakeLogicalNetworkName(workspace, qualified, &networkName)))
    return hr;
  ComPtr<IDataset> network = network_.As<IDataset>();
  if (!network) return E_NOINTERFACE;
  if (FAILED(hr = Fault(L"network")) || FAILED(hr = network->Rename(networkName))) return hr;
  networkName_ = String(networkName.View());
  return stored_->put_LogicalNetworkName(networkName);
}

// After a failed rename: the old names in memory, in the network and in the container's copy, as
// the database kept them (or, in a caller's transaction, as it is to keep them).
void Kalvex::RestoreName(const String& previous, const String& previousNetwork) {
  if (!(networkName_ == previousNetwork)) {
    if (auto network = network_.As<IDataset>()) network->Rename(BString(previousNetwork));
    networkName_ = previousNetwork;
    stored_->put_LogicalNetworkName(BString(previousNetwork));
  }
  name_ = previous;
  if (auto element = stored_.As<IDataElement>()) element->put_Name(BString(previous));
  if (auto items = QueryAs<IDatasetContainerItems>(owner_)) items->UpdateEntryDefinition(stored_.Get());
  CloneDefinition(stored_.Get(), &working_);
}

HRESULT Kalvex::CheckNotDeleted() { return deleted_ ? KX_E_DATASET_DELETED : S_OK; }

HRESULT Kalvex::get_IsDeleted(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = deleted_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT Kalvex::RefreshRecord() { return S_OK; }

HRESULT Kalvex::get_DatasetID(LONG* out) {
  if (!out) return E_POINTER;
  *out = datasetId_;
  return S_OK;
}

HRESULT Kalvex::MarkDeleted() {
  if (deleted_) return PemmetUtil::ChainError(KX_E_DATASET_DELETED, iid_of<IDataset>(), nullptr);
  deleted_ = true;
  return S_OK;
}

}  // namespace kalvex::dataset
