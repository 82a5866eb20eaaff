// Renaming a copied definition in the workspace that now holds the copied classes: its sources
// take the copies' names and class ids, its directions the copied signpost class and table, and its
// field expressions the copies' designated-field names.
#include "storage/copy/field_expressions.h"
#include "storage/copy/transfer_helpers.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// The qualified target name of a source the map must hold; E_FAIL when it does not.
HRESULT MappedTarget(ITransferNameMap* map, BSTR name, LONG type, IWorkspace* workspace, BString& target,
                     BString& qualified) {
  // FindMapEntry has to answer exactly S_OK, so another success code such as S_FALSE also counts
  // as a missing entry. The target name goes back in two forms, plain as the map holds it and
  // qualified for the given workspace, because RenameSources stores the plain form in the source
  // and opens the class by the qualified one.
  ComPtr<ITransferNameEntry> entry;
  if (FindMapEntry(map, name, type, entry) != S_OK) return E_FAIL;
  HRESULT hr = entry->get_TargetName(&target);
  if (FAILED(hr)) return hr;
  qualified = QualifiedIn(workspace, target);
  return S_OK;
}

}  // namespace

// Looks up the class first and the streets table second, each under its own dataset type, since
// the map is searched by name and type together. Names are qualified in whichever workspace is
// passed in: RenameInEvaluators gives the extension's own, CopyKalvexToTarget the target one.
HRESULT TransferSupport::RenameSignpostNames(IWorkspace* workspace, IDEKalvex* definition, ITransferNameMap* map) {
  if (!definition || !map) return E_POINTER;
  ComPtr<INetworkDirections> directions;
  definition->get_NetworkDirections(&directions);
  auto signposts = directions.As<INetworkDirections2>();
  if (!signposts) return S_OK;
  BString className;
  signposts->get_SignpostFeatureClassName(&className);
  // Without a signpost class the method ends here with success, and the streets table name is not
  // looked up either.
  if (className.IsEmpty()) return S_OK;
  BString target, qualified;
  HRESULT hr = MappedTarget(map, className, kFeatureClassDatasetType, workspace, target, qualified);
  if (FAILED(hr)) return hr;
  signposts->put_SignpostFeatureClassName(qualified);
  BString tableName;
  signposts->get_SignpostStreetsTableName(&tableName);
  if (!tableName.Get()) tableName = L"";
  if (FAILED(hr = MappedTarget(map, tableName, kTableDatasetType, workspace, target, qualified))) return hr;
  signposts->put_SignpostStreetsTableName(qualified);
  return S_OK;
}

// Opens the class in the extension's workspace and asks it for its field. A class that lacks the
// interface or reports no field gives S_OK with *out still null, which RewriteFieldAssignments
// takes as the sign to leave the expression alone.
HRESULT TransferSupport::GetDesignatedFieldName(BSTR className, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = Workspace(workspace);
  if (FAILED(hr)) return hr;
  auto features = workspace.As<IFeatureWorkspace>();
  if (!features) return E_NOINTERFACE;
  ComPtr<IFeatureClass> featureClass;
  if (FAILED(hr = features->OpenFeatureClass(className, &featureClass))) return hr;
  auto designated = featureClass.As<IFeatureClassDesignatedField>();
  ComPtr<IField> field;
  if (designated && FAILED(hr = designated->get_DesignatedField(&field))) return hr;
  return field ? field->get_Name(out) : S_OK;
}

// The order matters: RenameSources fills the two name lists that RenameFieldExpressions searches,
// and the assignments are matched by the new names. A failure returns at once and does not undo
// the steps already done.
HRESULT TransferSupport::RenameInEvaluators(IUnknown* definition, ITransferNameMap* map) {
  auto kalvex = QueryAs<IDEKalvex>(definition);
  if (!kalvex || !map) return E_INVALIDARG;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = Workspace(workspace);
  if (FAILED(hr)) return hr;
  SourceRenames renames;
  if (FAILED(hr = RenameSources(workspace.Get(), kalvex.Get(), map, renames))) return hr;
  if (FAILED(hr = RenameSignpostNames(workspace.Get(), kalvex.Get(), map))) return hr;
  return RenameFieldExpressions(kalvex.Get(), map, renames, workspace.Get());
}

// Every source but the system junction source takes its copy's name (as the map gives it) and
// class id; the lists keep the qualified names for the expressions.
HRESULT TransferSupport::RenameSources(IWorkspace* workspace, IDEKalvex* definition, ITransferNameMap* map,
                                       SourceRenames& renames) {
  auto features = QueryAs<IFeatureWorkspace>(workspace);
  if (!features) return E_NOINTERFACE;
  ComPtr<IArray> array;
  std::vector<ComPtr<INetworkSource>> sources;
  HRESULT hr = SourcesOf(definition, array, sources);
  if (FAILED(hr)) return hr;
  for (const ComPtr<INetworkSource>& source : sources) {
    BString oldName;
    LONG type = 0;
    source->get_Name(&oldName);
    source->get_SourceType(&type);
    // This must come before the map lookup, because MappedTarget answers E_FAIL for a name the map
    // lacks and that would end the renaming.
    if (type == ulvoNSTSystemJunction) continue;
    BString target, qualified;
    if (FAILED(hr = MappedTarget(map, oldName, kFeatureClassDatasetType, workspace, target, qualified))) return hr;
    // The lists grow together, so one index stands for the same source in both. If the map turns
    // Streets into Streets_1 and the workspace qualifies that as gdb.dbo.Streets_1, the lists get
    // Streets and gdb.dbo.Streets_1, while the source itself gets Streets_1.
    renames.oldNames.emplace_back(oldName.View());
    renames.newNames.emplace_back(qualified.View());
    ComPtr<IFeatureClass> copied;
    // The copied class must already exist in the workspace, as its class id is read from the
    // opened class.
    if (FAILED(hr = features->OpenFeatureClass(qualified, &copied))) return hr;
    LONG classId = -1;
    copied->get_ObjectClassID(&classId);
    source->put_Name(target);
    if (auto edit = source.As<INetworkSourceEdit>()) edit->put_ClassID(classId);
  }
  return S_OK;
}

HRESULT TransferSupport::RenameFieldExpressions(IDEKalvex* definition, ITransferNameMap* map,
                                                const SourceRenames& renames, IWorkspace* workspace) {
  return RewriteFieldAssignments(definition, [&](BSTR sourceName, FieldRename& rename, bool* skip) -> HRESULT {
    // RenameSources gave the sources plain target names, but newNames holds qualified ones, so the
    // name is qualified before the search.
    const BString qualified = QualifiedIn(workspace, sourceName);
    const std::wstring* oldName = renames.OldNameOf(qualified.View());
    // A source the copy did not rename (the system junction source) has no field to follow.
    if (!oldName) {
      *skip = true;
      return S_OK;
    }
    ComPtr<ITransferNameEntry> entry;
    BString old(oldName->c_str(), static_cast<int>(oldName->size()));
    // The map is searched by the name from before the copy, hence the way back through OldNameOf.
    HRESULT hr = map->FindEntry(old, kFeatureClassDatasetType, &entry);
    if (FAILED(hr)) return hr;
    if (!entry) return E_FAIL;
    BString target;
    ComPtr<IUnknown> source;
    if (FAILED(hr = entry->get_TargetName(&target)) || FAILED(hr = entry->get_Source(&source))) return hr;
    // The old field name is read from the source's name object without opening the class. Without
    // this interface rename.oldName stays empty, and the rewrite passes over the assignment.
    if (auto fields = source.As<IFeatureClassNameFields>()) fields->get_DesignatedFieldName(&rename.oldName);
    // target is captured by value because the local is gone by the time the rewrite calls this.
    // The copied class is opened only in that call.
    rename.newName = [this, target](BString& newName) { return GetDesignatedFieldName(target, &newName); };
    return S_OK;
  });
}

}  // namespace kalvex::storage
