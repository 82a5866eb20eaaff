// Copying a Kalvex's turn feature classes and its signpost streets table through the host's row
// copier fitted with a table swizzler, and choosing the swizzler for a table the host copies on its
// own.
#include "framework/guids.h"
#include "framework/turn_interfaces.h"
#include "platform/gis/copy/transfer_host.h"
#include "storage/copy/transfer_helpers.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

constexpr LONG kUnusedOption = 0;

HRESULT NewSwizzler(REFCLSID clsid, ITransferNameMap* map, ComPtr<ITableSwizzlerSetup>& out) {
  const HRESULT hr = CreateRunning(clsid, out);
  // The swizzler is given the name map right after it is created, before either copy method fits
  // it to the copier or HandOutSwizzler passes it on. A failed creation skips this because there
  // is no object to call.
  if (SUCCEEDED(hr)) out->putref_TransferNameMap(map);
  return hr;
}

HRESULT HandOutSwizzler(REFCLSID clsid, ITransferNameMap* map, ITableSwizzler** out) {
  ComPtr<ITableSwizzlerSetup> setup;
  const HRESULT hr = NewSwizzler(clsid, map, setup);
  // QueryInterface gives the caller a reference of its own, so the swizzler lives on when setup
  // releases its reference at the end of the method.
  return FAILED(hr) ? hr : setup->QueryInterface(iid_of<ITableSwizzler>(), reinterpret_cast<void**>(out));
}

// The copy name map's target name and the entry's keyword for a copied table.
struct CopyTarget {
  ComPtr<ITransferNameEntry> entry;
  BString name;
  BString keyword;
};

// Reports no error. If the map has no entry for the table, out.entry and out.name simply stay
// unset. The keyword comes from the Kalvex's own entry and not from the table's, so the dependent
// tables are stored under the same keyword as the Kalvex they belong to.
void TargetOf(ITransferNameMap* map, BSTR sourceName, LONG type, ITransferNameEntry* kalvexEntry, CopyTarget& out) {
  FindMapEntry(map, sourceName, type, out.entry);
  if (out.entry) out.entry->get_TargetName(&out.name);
  if (auto options = QueryAs<ITransferNameEntryOptions>(kalvexEntry)) options->get_ConfigurationKeyword(&out.keyword);
}

// The copy's class id in the target workspace, and that it exists, recorded on its map entry.
HRESULT RecordCopy(INameOpen* target, const CopyTarget& copy) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = OpenWorkspaceOfName(target, workspace);
  if (FAILED(hr)) return hr;
  const BString qualified = QualifiedIn(workspace.Get(), copy.name);
  LONG id = -1;
  // The id can be read only once the copy exists in the target workspace, so this method must
  // follow a successful copier run. If the id cannot be read, the entry is not marked as created.
  if (FAILED(hr = PemmetUtil::GetObjectClassID(workspace.Get(), qualified, &id, nullptr))) return hr;
  if (auto state = copy.entry.As<ITransferNameEntryState>()) {
    state->put_TargetClassID(id);
    state->put_TargetCreated(VARIANT_TRUE);
  }
  return S_OK;
}

// The shape field's geometry definition of a class, cloned, with the spatial reference of target.
HRESULT TargetGeometryDef(IFeatureClass* featureClass, IUnknown* target, ComPtr<IGeometryDef>& out) {
  BString shapeName;
  LONG index = -1;
  ComPtr<IFields> fields;
  HRESULT hr = featureClass->get_ShapeFieldName(&shapeName);
  if (SUCCEEDED(hr)) hr = featureClass->get_Fields(&fields);
  if (SUCCEEDED(hr)) hr = fields->FindField(shapeName, &index);
  if (FAILED(hr)) return hr;
  ComPtr<IField> field;
  ComPtr<IGeometryDef> definition;
  if (FAILED(hr = fields->get_Field(index, &field)) || FAILED(hr = field->get_GeometryDef(&definition))) return hr;
  auto clone = definition.As<IClone>();
  // The definition is cloned because the next steps change its spatial reference, and the source
  // class's own field must keep the one it has.
  if (!clone) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  if (FAILED(hr = clone->Clone(&copy))) return hr;
  ComPtr<ISpatialReference> reference;
  // If the target is not a geo dataset, reference stays null and the clone is given that null
  // instead of the source's reference.
  if (auto geo = QueryAs<IGeoDataset>(target)) geo->get_SpatialReference(&reference);
  if (auto edit = copy.As<IGeometryDefEdit>()) edit->putref_SpatialReference(reference.Get());
  return (out = copy.As<IGeometryDef>()) ? S_OK : E_NOINTERFACE;
}

// The table part of a name, as the workspace splits it.
BString TablePart(IWorkspaceSqlSyntax* syntax, BSTR name) {
  // Without a syntax object, or when the name cannot be split, the whole name is used. If the
  // workspace splits gdb.dbo.Turns into gdb, dbo and Turns, the result is Turns, which then
  // matches a plain Turns.
  BString database, owner, table;
  if (!syntax || FAILED(syntax->ParseTableName(name, &database, &owner, &table))) return BString(name);
  return table;
}

// A null second name is compared as an empty string, so CompareNoCase is not handed a null
// pointer.
bool SameText(const BString& a, const BString& b) { return a.CompareNoCase(b.Get() ? b.Get() : L"") == 0; }

}  // namespace

// Finds the Kalvex through the container of the given feature dataset and then copies its
// dependent tables. A dataset without extensions, without a Kalvex container or without an entry
// of this name has nothing to copy, and that is a success.
HRESULT TransferSupport::CreateSwizzlers(IFeatureDataset* featureDataset, ITableCopier* copier,
                                         ITransferNameEntry* entry, ITransferNameMap* map, IUnknown*,
                                         INameOpen* target) {
  if (!featureDataset || !copier || !entry || !map || !target) return E_INVALIDARG;
  auto extensions = QueryAs<IDatasetExtensionContainer>(featureDataset);
  if (!extensions) return S_OK;
  ComPtr<IUnknown> container;
  HRESULT hr = extensions->GetContainer(kKalvexDatasetType, &container);
  if (FAILED(hr) || !container) return hr;
  ComPtr<IUnknown> opened;
  // The opened object is dropped on the next line; the call only makes sure that the target can be
  // opened before any copying starts. CopyTurnClasses opens it again for its own use.
  if (FAILED(hr = target->Open(&opened))) return hr;
  opened = nullptr;
  BString name;
  if (FAILED(hr = EntrySourceName(entry, name))) return hr;
  auto items = container.As<IDatasetContainerItems>();
  auto datasets = container.As<IDatasetContainer>();
  if (!items || !datasets) return S_OK;
  VARIANT_BOOL contains = VARIANT_FALSE;
  // One return serves two cases: a failed query gives its error, and a name the container does not
  // hold gives the query's success code.
  if (FAILED(hr = items->ContainsEntryName(kKalvexDatasetType, name, &contains)) || !contains) return hr;
  ComPtr<IDataset> kalvex;
  if (FAILED(hr = datasets->GetDatasetByName(kKalvexDatasetType, name, &kalvex))) return hr;
  return CopyDependentTables(kalvex.Get(), copier, map, entry, target);
}

// Takes the same path as CreateSwizzlers but looks the Kalvex up among the extension's own
// entries, so it needs no feature dataset. Both end in CopyDependentTables.
HRESULT TransferSupport::CreateSwizzlersForName(ITableCopier* copier, ITransferNameEntry* entry,
                                                ITransferNameMap* map, INameOpen* target) {
  if (!copier || !entry || !map || !target) return E_INVALIDARG;
  ComPtr<IUnknown> opened;
  HRESULT hr = target->Open(&opened);
  if (FAILED(hr)) return hr;
  opened = nullptr;
  BString name;
  if (FAILED(hr = EntrySourceName(entry, name))) return hr;
  VARIANT_BOOL contains = VARIANT_FALSE;
  if (FAILED(hr = Extension().ContainsEntryName(kKalvexDatasetType, name, &contains)) || !contains) return hr;
  ComPtr<IDataset> kalvex;
  if (FAILED(hr = Extension().FindListEntryByName(name, &kalvex))) return hr;
  return CopyDependentTables(kalvex.Get(), copier, map, entry, target);
}

HRESULT TransferSupport::CopyDependentTables(IUnknown* kalvex, ITableCopier* copier, ITransferNameMap* map,
                                             ITransferNameEntry* entry, INameOpen* target) {
  // The turn classes go first, and the streets table is not attempted if one of them fails. Turn
  // classes already copied are not removed again.
  const HRESULT hr = CopyTurnClasses(kalvex, copier, map, entry, target);
  return FAILED(hr) ? hr : CopySignpostStreetsTable(kalvex, copier, map, entry, target);
}

HRESULT TransferSupport::CopyTurnClasses(IUnknown* kalvex, ITableCopier* copier, ITransferNameMap* map,
                                         ITransferNameEntry* entry, INameOpen* target) {
  auto classes = QueryAs<IKalvexClasses>(kalvex);
  if (!classes) return E_NOINTERFACE;
  auto& info = Extension().turnFeatureClassInfo_;
  LONG count = 0;
  HRESULT hr = classes->get_ClassCount(&count);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> targetDataset;
  // Opened once before the loop, because each turn class's geometry definition takes its spatial
  // reference from this dataset.
  if (FAILED(hr = target->Open(&targetDataset))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IFeatureClass> featureClass;
    if (FAILED(hr = classes->get_ClassByIndex(i, &featureClass))) return hr;
    VARIANT_BOOL isTurnClass = VARIANT_FALSE;
    if (FAILED(hr = info.IsTurnFeatureClass(featureClass.Get(), &isTurnClass))) return hr;
    // The Kalvex's other classes are passed over; only its turn feature classes are copied here.
    if (!isTurnClass) continue;
    ComPtr<ITableSwizzlerSetup> swizzler;
    if (FAILED(hr = NewSwizzler(CLSID_TurnTableSwizzler, map, swizzler))) return hr;

    // One copier serves all the classes in turn, so it is reset before each one and then given a
    // full set of names, fields and options again.
    copier->Reset();
    ComPtr<IDatasetName> copyName;
    if (FAILED(hr = CreateRunning(CLSID_FeatureClassName, copyName))) return hr;
    BString className;
    ComPtr<IUnknown> fullName;
    LONG type = 0;
    if (FAILED(hr = DescribeDataset(featureClass.Get(), className, &type, fullName))) return hr;
    CopyTarget copy;
    TargetOf(map, className, kFeatureClassDatasetType, entry, copy);
    // The map supplies the name of the copy, and this name object is what the copier receives as
    // its target below.
    copyName->put_Name(copy.name);
    ComPtr<IFields> fields;
    ComPtr<IGeometryDef> geometry;
    // The fields are passed on as the source class has them, while the geometry definition is a
    // changed clone. The copy thus keeps its columns but takes the target dataset's spatial
    // reference.
    if (FAILED(hr = featureClass->get_Fields(&fields)) ||
        FAILED(hr = TargetGeometryDef(featureClass.Get(), targetDataset.Get(), geometry)))
      return hr;
    copier->put_ConfigurationKeyword(copy.keyword);
    copier->putref_SourceName(fullName.Get());
    copier->putref_TargetName(copyName.Get());
    copier->putref_SourceFields(fields.Get());
    // The copy is placed in the target feature dataset. CopySignpostStreetsTable makes no such
    // call and sets no geometry definition, since its table has no shapes.
    copier->putref_TargetFeatureDatasetName(target);
    copier->putref_GeometryDef(geometry.Get());
    copier->SetOptions(kGisCopyRows, kGisCopyRows, kUnusedOption);
    copier->putref_Swizzler(swizzler.As<ITableSwizzler>().Get());
    // The swizzler must be fitted before Run, as the rows are copied there. RecordCopy comes
    // second because it looks up the class that Run has just created.
    if (FAILED(hr = copier->Run(0)) || FAILED(hr = RecordCopy(target, copy))) return hr;
  }
  return S_OK;
}

HRESULT TransferSupport::CopySignpostStreetsTable(IUnknown* kalvex, ITableCopier* copier, ITransferNameMap* map,
                                                  ITransferNameEntry* entry, INameOpen* target) {
  ComPtr<INetworkDirections2> signposts;
  HRESULT hr = SignpostSettingsOf(kalvex, signposts);
  // A Kalvex without signpost settings gives success with a null pointer, and there is then no
  // streets table to copy. An empty table name below ends the same way.
  if (FAILED(hr) || !signposts) return hr;
  BString tableName;
  if (FAILED(hr = signposts->get_SignpostStreetsTableName(&tableName))) return hr;
  if (tableName.IsEmpty()) return S_OK;
  ComPtr<ITableSwizzlerSetup> swizzler;
  if (FAILED(hr = NewSwizzler(CLSID_SignpostStreetsTableSwizzler, map, swizzler))) return hr;

  copier->Reset();
  ComPtr<IWorkspace> workspace;
  auto dataset = QueryAs<IDataset>(kalvex);
  if (!dataset) return E_NOINTERFACE;
  if (FAILED(hr = dataset->get_Workspace(&workspace))) return hr;
  auto features = workspace.As<IFeatureWorkspace>();
  if (!features) return E_NOINTERFACE;
  ComPtr<ITable> table;
  // The table is opened by name in the Kalvex's own workspace, because the directions hold only
  // its name and not the table itself.
  if (FAILED(hr = features->OpenTable(tableName, &table))) return hr;
  ComPtr<IDatasetName> copyName;
  if (FAILED(hr = CreateRunning(CLSID_TableDatasetName, copyName))) return hr;
  CopyTarget copy;
  // The table is looked up under the table type and not the feature class type, so its map entry
  // must have been added under that type.
  TargetOf(map, tableName, kTableDatasetType, entry, copy);
  copyName->put_Name(copy.name);
  ComPtr<IUnknown> fullName;
  ComPtr<IFields> fields;
  if (FAILED(hr = QueryAs<IDataset>(table.Get())->get_FullName(&fullName)) || FAILED(hr = table->get_Fields(&fields)))
    return hr;
  copier->put_ConfigurationKeyword(copy.keyword);
  copier->putref_SourceName(fullName.Get());
  copier->putref_TargetName(copyName.Get());
  copier->putref_SourceFields(fields.Get());
  copier->SetOptions(kGisCopyRows, kGisCopyRows, kUnusedOption);
  copier->putref_Swizzler(swizzler.As<ITableSwizzler>().Get());
  if (FAILED(hr = copier->Run(0))) return hr;
  return RecordCopy(target, copy);
}

// Decides in two steps: it finds the Kalvex that the table element belongs to, and then asks
// whether that Kalvex uses the table as a turn source or as its signpost streets table. In every
// other case the answer is S_OK with a null *swizzler, so callers must test the pointer as well as
// the result.
HRESULT TransferSupport::PrepareSwizzlers(ITransferNameEntry* entry, ITransferNameMap* map, ITableSwizzler** swizzler) {
  if (!swizzler) return E_POINTER;
  *swizzler = nullptr;
  if (!entry) return E_INVALIDARG;
  ComPtr<IUnknown> source;
  HRESULT hr = entry->get_Source(&source);
  // A source that is not a table element needs no swizzler, which is a success and not an error.
  if (FAILED(hr) || !QueryAs<IDETable>(source.Get())) return FAILED(hr) ? hr : S_OK;
  auto memberships = source.As<ITableElementMemberships>();
  ComPtr<IArray> list;
  if (memberships && FAILED(hr = memberships->get_Memberships(&list))) return hr;
  // A table without a membership list belongs to no Kalvex, so the search can end here.
  if (!list) return S_OK;
  BString elementName;
  if (auto named = source.As<IDataElement>()) named->get_Name(&elementName);
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = Workspace(workspace))) return hr;
  auto syntax = workspace.As<IWorkspaceSqlSyntax>();

  // A borrowed pointer into the extension's record list: no reference is taken, so it is good only
  // while that record keeps its definition. Both loops stop as soon as it is set, so the first
  // match decides.
  IDEKalvex* owner = nullptr;
  LONG count = 0;
  list->get_Count(&count);
  KalvexRecordList& datasets = Extension().datasets_;
  for (LONG i = 0; i < count && !owner; ++i) {
    ComPtr<IUnknown> item;
    list->get_Element(i, &item);
    auto membership = item.As<IGPKalvexMembership>();
    if (!membership) continue;
    BString kalvexName;
    membership->get_KalvexName(&kalvexName);
    const BString kalvexTable = TablePart(syntax.Get(), kalvexName);
    for (int d = 0; d < datasets.Count() && !owner; ++d) {
      // A record may have no definition, and its name cannot be compared then, so it is passed
      // over.
      if (!datasets[d]->Definition) continue;
      BString listed;
      if (auto named = QueryAs<IDataElement>(datasets[d]->Definition)) named->get_Name(&listed);
      // Only the table parts are compared, so a membership that gives a qualified name still
      // matches a definition listed under its plain name, and the other way round.
      if (SameText(TablePart(syntax.Get(), listed), kalvexTable)) owner = datasets[d]->Definition;
    }
  }
  if (!owner) return S_OK;

  if (QueryAs<IDEFeatureClass>(source.Get())) {
    ComPtr<IArray> array;
    std::vector<ComPtr<INetworkSource>> sources;
    if (FAILED(hr = SourcesOf(owner, array, sources))) return hr;
    for (const ComPtr<INetworkSource>& networkSource : sources) {
      // The table may also share its name with an ordinary source of the Kalvex; only turn sources
      // call for the turn swizzler.
      if (!networkSource.As<ITurnFeatureSource>()) continue;
      BString sourceName;
      networkSource->get_Name(&sourceName);
      // The source's name is cut to its table part, but the element's name is compared as it
      // stands, so it is expected to be unqualified.
      if (SameText(TablePart(syntax.Get(), sourceName), elementName))
        return HandOutSwizzler(CLSID_TurnTableSwizzler, map, swizzler);
    }
    return S_OK;
  }
  // From here on the element is a table without shapes, and the only use that counts is as the
  // streets table named in the owner's directions.
  ComPtr<INetworkDirections> directions;
  if (FAILED(hr = owner->get_NetworkDirections(&directions))) return hr;
  auto signposts = directions.As<INetworkDirections2>();
  if (!signposts) return S_OK;
  BString streets;
  if (FAILED(hr = signposts->get_SignpostStreetsTableName(&streets))) return hr;
  // Both names are compared as they stand, without regard to case and without splitting off a
  // qualifier.
  return SameText(elementName, streets) ? HandOutSwizzler(CLSID_SignpostStreetsTableSwizzler, map, swizzler) : S_OK;
}

}  // namespace kalvex::storage
