// Copying a Kalvex into a target feature dataset: a copy of the source's definition is made to name
// the copied classes, signpost class and streets table, the copy's keyword, name and a spatial
// reference the target accepts, and the target's Kalvex container creates the new Kalvex from it.
#include "framework/workspace_kind.h"
#include "platform/gis/copy/transfer_host.h"
#include "storage/copy/field_expressions.h"
#include "storage/copy/transfer_helpers.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Looks only among the classes of the given feature dataset, not in its whole workspace.
// RenameAllSources uses it to find the copies, and RewriteFieldExpressions uses it for both sides.
HRESULT ClassInFeatureDataset(IUnknown* featureDataset, BSTR name, ComPtr<IFeatureClass>& out) {
  auto classes = QueryAs<IKalvexClasses>(featureDataset);
  if (!classes) return E_NOINTERFACE;
  return classes->get_ClassByName(name, &out);
}

// The designated field's name of a class, or null when it reports none.
HRESULT DesignatedFieldName(IFeatureClass* featureClass, BString& out) {
  auto designated = QueryAs<IFeatureClassDesignatedField>(featureClass);
  ComPtr<IField> field;
  // A class without the designated-field interface is handled like one without a field: S_OK with
  // out untouched. Callers therefore have to test the name for null as well as the result for
  // failure.
  HRESULT hr = designated ? designated->get_DesignatedField(&field) : S_OK;
  if (FAILED(hr) || !field) return hr;
  return field->get_Name(&out);
}

// The opened sides of the copy.
struct CopySides {
  ComPtr<IKalvexDataElementSource> source;
  ComPtr<IDataset> sourceFeatureDataset;
  ComPtr<IWorkspace> sourceWorkspace;
  ComPtr<IWorkspace> targetWorkspace;
  ComPtr<IFeatureDataset> targetFeatureDataset;
  ComPtr<IDatasetContainer> container;
};

// Opens the source Kalvex from the entry's name object and the target dataset from targetName, and
// fills sides as it goes. A failure part-way leaves the later members null, so sides may be used
// only after S_OK.
HRESULT OpenSides(ITransferNameEntry* entry, INameOpen* targetName, CopySides& sides) {
  ComPtr<IUnknown> sourceName;
  HRESULT hr = entry->get_Source(&sourceName);
  if (FAILED(hr)) return hr;
  ComPtr<IKalvex> kalvex;
  if (FAILED(hr = OpenNamed(sourceName.Get(), kalvex))) return hr;
  if (!(sides.source = kalvex.As<IKalvexDataElementSource>())) return E_NOINTERFACE;
  sides.source->get_Container(&sides.sourceFeatureDataset);
  if (FAILED(hr = OpenWorkspaceOfName(sourceName.Get(), sides.sourceWorkspace))) return hr;
  if (FAILED(hr = OpenWorkspaceOfName(targetName, sides.targetWorkspace))) return hr;
  if (FAILED(hr = OpenNamed(targetName, sides.targetFeatureDataset))) return hr;
  auto extensions = sides.targetFeatureDataset.As<IDatasetExtensionContainer>();
  if (!extensions) return E_NOINTERFACE;
  ComPtr<IUnknown> container;
  // The new Kalvex is created through this container. A target without one fails here, before the
  // definition is read or changed.
  if (FAILED(hr = extensions->GetContainer(kKalvexDatasetType, &container))) return hr;
  return (sides.container = container.As<IDatasetContainer>()) ? S_OK : E_NOINTERFACE;
}

// Every source, the system junction source too, takes its copy's qualified name and class id.
HRESULT RenameAllSources(IDEKalvex* definition, ITransferNameMap* map, const CopySides& sides,
                         SourceRenames& renames) {
  ComPtr<IArray> array;
  std::vector<ComPtr<INetworkSource>> sources;
  SourcesOf(definition, array, sources);
  for (const ComPtr<INetworkSource>& source : sources) {
    BString oldName;
    source->get_Name(&oldName);
    // The old name is added here and the new one only after the copied class has been found. The
    // lists differ in length only if a step in between fails, and then the whole copy is given up.
    renames.oldNames.emplace_back(oldName.View());
    ComPtr<ITransferNameEntry> entry;
    if (FindMapEntry(map, oldName, kFeatureClassDatasetType, entry) != S_OK) return E_FAIL;
    BString target;
    HRESULT hr = entry->get_TargetName(&target);
    if (FAILED(hr)) return hr;
    ComPtr<IFeatureClass> copied;
    // The class is looked up by its plain target name inside the target feature dataset, so the
    // source classes must have been copied there before this runs.
    if (FAILED(hr = ClassInFeatureDataset(sides.targetFeatureDataset.Get(), target, copied))) return hr;
    LONG classId = -1;
    copied->get_ObjectClassID(&classId);
    const BString qualified = QualifiedIn(sides.targetWorkspace.Get(), target);
    renames.newNames.emplace_back(qualified.View());
    // The source gets the qualified name here, the same text that goes into newNames.
    // RewriteFieldExpressions can therefore search with an assignment's source name directly,
    // without qualifying it first.
    source->put_Name(qualified);
    if (auto edit = source.As<INetworkSourceEdit>()) edit->put_ClassID(classId);
  }
  // The array goes back into the definition once all its sources are renamed; a failure in the
  // loop returns before this.
  definition->putref_Sources(array.Get());
  return S_OK;
}

// Passes the definition's own reference and extent to the adjustment together with the target
// dataset, and stores the reference that comes back. The changed flag is not consulted: the result
// is stored either way.
HRESULT FitSpatialReference(IDEKalvex* definition, IFeatureDataset* target) {
  auto geo = QueryAs<IDEGeoDataset>(definition);
  if (!geo) return E_NOINTERFACE;
  ComPtr<ISpatialReference> reference, fitted;
  ComPtr<IEnvelope> extent;
  geo->get_SpatialReference(&reference);
  geo->get_Extent(&extent);
  LONG changed = 0;
  const HRESULT hr =
      SorbaneUtil::AdjustSpatialReferencePrecision(target, reference.Get(), extent.Get(), &changed, &fitted);
  if (FAILED(hr)) return hr;
  geo->putref_SpatialReference(fitted.Get());
  return S_OK;
}

}  // namespace

HRESULT RewriteFieldExpressions(IDEKalvex* definition, const SourceRenames& renames, IWorkspace* sourceWorkspace,
                                IUnknown* sourceFeatureDataset, IWorkspace* targetWorkspace,
                                IUnknown* targetFeatureDataset) {
  if (!KalvexUtil::IsVantrel(sourceWorkspace) || !KalvexUtil::IsVantrel(targetWorkspace)) return S_OK;
  const bool sourceOnServer = QueryAs<IServerDatabaseWorkspace>(sourceWorkspace) != nullptr;
  const bool targetOnServer = QueryAs<IServerDatabaseWorkspace>(targetWorkspace) != nullptr;
  // The rewrite goes on only if exactly one side is a server database. From server to local the
  // flags are true and false, so it continues; from local to local both are false and the
  // expressions stay as they are.
  if (sourceOnServer == targetOnServer) return S_OK;
  return RewriteFieldAssignments(definition, [&](BSTR sourceName, FieldRename& rename, bool* skip) -> HRESULT {
    // An assignment on a source the copy did not rename has no class to compare.
    const std::wstring* oldName = renames.OldNameOf(BstrView(sourceName));
    if (!oldName) {
      *skip = true;
      return S_OK;
    }
    ComPtr<IFeatureClass> sourceClass, targetClass;
    BString old(oldName->c_str(), static_cast<int>(oldName->size()));
    HRESULT hr = ClassInFeatureDataset(sourceFeatureDataset, old, sourceClass);
    // The two lookups use different names for the same source: the old name in the source dataset
    // and the assignment's present name in the target dataset. This relies on RenameAllSources
    // having run first.
    if (FAILED(hr) || FAILED(hr = ClassInFeatureDataset(targetFeatureDataset, sourceName, targetClass))) return hr;
    BString newName;
    if (FAILED(hr = DesignatedFieldName(sourceClass.Get(), rename.oldName)) ||
        FAILED(hr = DesignatedFieldName(targetClass.Get(), newName)))
      return hr;
    // With no field name on either side there is nothing to replace or nothing to replace it with,
    // so the assignment is skipped.
    if (!rename.oldName.Get() || !newName.Get()) {
      *skip = true;
      return S_OK;
    }
    // Both classes are already open here, so the new name is known at once and the callback merely
    // hands it out. It holds a copy because the local newName ends with this call.
    rename.newName = [newName](BString& out) {
      out = newName;
      return S_OK;
    };
    return S_OK;
  });
}

// Works on the definition in memory until CreateDataset, so a failure before that call creates no
// Kalvex in the target. The source classes, signpost class and streets table must already have
// entries in the map, and the source classes must exist in the target dataset.
HRESULT TransferSupport::CopyKalvexToTarget(ITransferNameEntry* entry, ITransferNameMap* map,
                                            INameOpen* targetFeatureDataset) {
  if (!entry || !map || !targetFeatureDataset) return E_INVALIDARG;
  auto state = QueryAs<ITransferNameEntryState>(entry);
  // The flag starts as true, so an entry without the state interface is copied. A disabled entry
  // is a success with nothing done.
  VARIANT_BOOL enabled = VARIANT_TRUE;
  if (state) state->get_TransferEnabled(&enabled);
  if (!enabled) return S_OK;

  CopySides sides;
  HRESULT hr = OpenSides(entry, targetFeatureDataset, sides);
  if (FAILED(hr)) return hr;
  BString keyword;
  // An entry without options leaves the keyword null, and that null is what the definition is
  // given below.
  if (auto options = QueryAs<ITransferNameEntryOptions>(entry)) options->get_ConfigurationKeyword(&keyword);
  ComPtr<IDEDataset> element;
  if (FAILED(hr = sides.source->get_DataElement(&element))) return hr;
  auto definition = element.As<IDEKalvex>();
  if (!definition) return E_NOINTERFACE;

  SourceRenames renames;
  // This has to run before the field expressions are rewritten, because it fills renames and gives
  // the sources the names by which the assignments are matched.
  if (FAILED(hr = RenameAllSources(definition.Get(), map, sides, renames))) return hr;
  definition->put_ConfigurationKeyword(keyword);
  if (FAILED(hr = RenameSignpostNames(sides.targetWorkspace.Get(), definition.Get(), map))) return hr;
  if (FAILED(hr = RewriteFieldExpressions(definition.Get(), renames, sides.sourceWorkspace.Get(),
                                          sides.sourceFeatureDataset.Get(), sides.targetWorkspace.Get(),
                                          sides.targetFeatureDataset.Get())))
    return hr;

  auto named = element.As<IDataElement>();
  if (!named) return E_NOINTERFACE;
  BString name, newName;
  named->get_Name(&name);
  ComPtr<ITransferNameEntry> own;
  // The map is searched by the Kalvex's old name, so the lookup must come before put_Name replaces
  // it. A Kalvex that is missing from the map is an error here.
  if (FAILED(hr = map->FindEntry(name, kKalvexDatasetType, &own))) return hr;
  if (!own) return E_FAIL;
  if (FAILED(hr = own->get_TargetName(&newName))) return hr;
  named->put_Name(newName);
  // CreateDataset reads the element as it stands, so the spatial reference has to be fitted before
  // that call.
  if (FAILED(hr = FitSpatialReference(definition.Get(), sides.targetFeatureDataset.Get()))) return hr;

  ComPtr<IDataset> created;
  if (FAILED(hr = sides.container->CreateDataset(element.Get(), &created))) return hr;
  // The id stays -1 if the created dataset does not offer its schema records, and that value is
  // then recorded on the entry.
  LONG id = -1;
  if (auto records = created.As<IDatasetSchemaRecords>()) records->get_DatasetID(&id);
  // The entry is marked as created only after CreateDataset has succeeded, so a failed copy never
  // sets the flag here.
  if (state) {
    state->put_TargetClassID(id);
    state->put_TargetCreated(VARIANT_TRUE);
  }
  return S_OK;
}

}  // namespace kalvex::storage
