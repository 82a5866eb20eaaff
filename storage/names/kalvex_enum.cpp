// The dataset enumeration: in a spatial database the Kalvex catalog rows of one feature dataset
// (through the workspace's cached tables, or a query joining the catalog table to the feature-
// dataset table), beside shapefiles the ".kx" folders whose schema file reads.
//
// The feature dataset's name enters the query only as upper-case string literals with their
// single quotes doubled, compared with the upper-cased name columns; tables and columns come
// qualified (quoted) from the workspace.
#include "storage/names/kalvex_enum.h"

#include "framework/guids.h"
#include "framework/kalvex_interfaces.h"
#include "framework/name_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/core/files.h"
#include "platform/gis/system_tables.h"
#include "storage/catalog/file_names.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/schema_files.h"

namespace kalvex::storage {
namespace {

// Lists the Kalvexes of one container as a snapshot and hands them out one by one, as name objects
// or as opened datasets. The factory makes an enumerator and calls Init, which picks the source: a
// folder scan, the cached catalog tables, or a catalog query. Each source feeds AddEntry, which
// fills parallel lists of names and ids. Next reads those lists through one shared position and
// builds a name object per entry; dataset mode opens that name as well. Init has to come before
// Next, since it fills the lists.
constexpr LONG kCachedFeatureDatasets = 0;
constexpr wchar_t kFolderSuffix[] = L".kx";

// The enumerator is created through its names face, which is on offer at first because namesMode_
// starts true; Init then sets the real mode. The last QueryInterface gives the caller its own
// reference, and the local one goes away on return. namesMode and iid must agree, or that query
// ends in E_NOINTERFACE.
template <class I>
HRESULT MakeEnumerator(IUnknown* container, BSTR text, bool namesMode, REFIID iid, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IEnumDatasetName> made;
  HRESULT hr = CreateObject<KalvexEnumImpl>(&made);
  if (FAILED(hr)) return hr;
  auto* enumerator = static_cast<KalvexEnumImpl*>(made.Get());
  if (FAILED(hr = enumerator->Init(container, text, namesMode))) return hr;
  return made->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// "UPPER(column) = 'PART'", the part's quotes doubled.
HRESULT NameCondition(const BString& upper, const BString& column, const BString& part, String* condition) {
  // Both sides of the comparison are upper-cased, so the match ignores case. With the function
  // name UPPER, a part O'Neil becomes UPPER(column) = 'O''NEIL'.
  String text(part.View());
  text.MakeUpper();
  std::wstring literal;
  const HRESULT hr = SqlLiteral(text.str(), &literal);
  if (FAILED(hr)) return hr;
  condition->Format(L"%s(%s) = %s", upper, column, literal.c_str());
  return S_OK;
}

// Opens the object a name object names; a name that cannot be opened: E_FAIL.
HRESULT OpenName(IUnknown* name, ComPtr<IUnknown>& opened) {
  auto opener = QueryAs<INameOpen>(name);
  return opener ? opener->Open(&opened) : E_FAIL;
}

}  // namespace

HRESULT KalvexEnumFactoryImpl::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_KalvexEnumFactoryImpl;
  return S_OK;
}

// A container without an INameOpen face leaves the opener null, and Init answers that with
// E_POINTER.
HRESULT KalvexEnumFactoryImpl::CreateDatasetNameEnumerator(IUnknown* container, BSTR text, IEnumDatasetName** names) {
  ComPtr<INameOpen> opener = QueryAs<INameOpen>(container);
  return MakeEnumerator(opener.Get(), text, true, iid_of<IEnumDatasetName>(), names);
}

HRESULT KalvexEnumFactoryImpl::CreateDatasetEnumerator(IUnknown* container, BSTR text, IEnumDataset** datasets) {
  return MakeEnumerator(container, text, false, iid_of<IEnumDataset>(), datasets);
}

HRESULT KalvexEnumImpl::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Both enumeration faces advance the same position_, so offering both on one object would let
  // each skip entries the other had taken.
  const bool names = riid == iid_of<IEnumDatasetName>();
  const bool datasets = riid == iid_of<IEnumDataset>();
  if ((names && !namesMode_) || (datasets && namesMode_)) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return ComObject::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT KalvexEnumImpl::Init(IUnknown* container, BSTR text, bool namesMode) {
  if (!container) return E_POINTER;
  // A feature dataset name limits the list to that feature dataset and supplies the workspace name
  // too. For a name of another type the container itself must be a workspace name; if it is not,
  // workspaceName_ stays null and Init fails.
  if (auto featureDataset = QueryAs<IFeatureDatasetName>(container)) {
    LONG type = 0;
    featureDataset->get_Type(&type);
    if (type == kGisDatasetFeatureDataset) {
      featureDatasetName_ = featureDataset;
      featureDatasetName_->get_WorkspaceName(&workspaceName_);
    }
  }
  if (!featureDatasetName_) workspaceName_ = QueryAs<IWorkspaceName>(container);
  category_ = BString(BstrView(text).data(), static_cast<int>(SysStringLen(text)));
  namesMode_ = namesMode;
  if (!workspaceName_) return E_FAIL;
  // Only kind 0 leads to the folder scan. The start value -1 sends a workspace name whose get_Type
  // writes nothing to the database path.
  LONG kind = -1;
  workspaceName_->get_Type(&kind);
  return kind == 0 ? ScanShapefileFolder() : QueryDatabase();
}

// names_[i] and ids_[i] belong to the same Kalvex, and count_ is the bound NextName checks, so the
// three must grow together.
void KalvexEnumImpl::AddEntry(const BString& name, LONG id) {
  names_.push_back(String(name.View()));
  ids_.Add(id);
  ++count_;
}

HRESULT KalvexEnumImpl::ScanShapefileFolder() {
  ComPtr<IUnknown> opened;
  HRESULT hr = OpenName(workspaceName_.Get(), opened);
  if (FAILED(hr)) return hr;
  auto workspace = QueryAs<IWorkspace>(opened.Get());
  if (!workspace) return E_FAIL;
  BString folder;
  if (FAILED(hr = workspace->get_PathName(&folder))) return hr;
  DirectoryCursor cursor(folder.Get());
  while (cursor.Next()) {
    const std::wstring& item = cursor.GetName();
    if (!cursor.IsDirectory() || !MatchesLiteralEnds(item, L"", kFolderSuffix)) continue;
    // Drops the three characters of kFolderSuffix: the folder "roads.kx" gives the Kalvex name
    // "roads". Change the 3 along with the suffix.
    const std::wstring name = item.substr(0, item.size() - 3);
    if (!IsPlainComponent(name)) continue;
    BString kalvexName(name.c_str());
    ComPtr<IDEKalvex> definition;
    // A folder whose schema file gives no definition is passed over, so one bad folder does not
    // end the scan.
    if (FAILED(KalvexUtil::ReadShapefileKalvexsFile(workspace.Get(), kalvexName, &definition)) || !definition)
      continue;
    // The id stays -1 when the definition has no ISchemaItemState face; the entry is listed all
    // the same.
    LONG id = -1;
    if (auto state = definition.As<ISchemaItemState>()) state->get_ID(&id);
    AddEntry(kalvexName, id);
  }
  return S_OK;
}

HRESULT KalvexEnumImpl::QueryDatabase() {
  ComPtr<IUnknown> opened;
  HRESULT hr = OpenName(workspaceName_.Get(), opened);
  if (FAILED(hr)) return hr;
  auto workspace = QueryAs<IWorkspace>(opened.Get());
  auto tables = QueryAs<IFeatureWorkspace>(opened.Get());
  if (!workspace || !tables) return E_FAIL;
  // The database path works only within a feature dataset. A container that was just a workspace
  // name ends here with E_FAIL.
  if (!featureDatasetName_) return E_FAIL;

  // The cached tables are used only when both show the expected faces; if either is lacking, the
  // catalog query below does the work. The results of GetTable need no check of their own, because
  // the faces decide.
  if (auto cache = QueryAs<IWorkspaceSystemTableCache>(workspace.Get())) {
    ComPtr<IUnknown> index, rows;
    cache->GetTable(kCachedFeatureDatasets, &index);
    cache->GetTable(kKalvexRecordCacheKey, &rows);
    if (QueryAs<ICachedDatasetIndex>(index.Get()) && QueryAs<ICachedSystemTable>(rows.Get()))
      return ReadCachedRows(workspace.Get(), index.Get(), rows.Get());
  }

  ComPtr<IWorkspaceQuery> query;
  if (FAILED(hr = tables->CreateQuery(&query))) return hr;
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace.Get());
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  if (!syntax || !qualifier) return E_NOINTERFACE;
  // The mode decides which catalog table holds the Kalvex rows. The table list, the column names
  // and the where clause must all follow the same choice, so it is read once and passed on.
  bool extensionTable = false;
  if (FAILED(hr = ReadTableMode(workspace.Get(), &extensionTable))) return hr;
  BString featureTable, kalvexTable;
  if (FAILED(hr = qualifier->QualifyTableName(BString(c_tnFeatureDatasets), &featureTable))) return hr;
  if (FAILED(hr = qualifier->QualifyTableName(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs),
                                              &kalvexTable)))
    return hr;
  String tableList;
  tableList.Format(L"%s, %s", featureTable, kalvexTable);

  // The order is a contract with ReadRows, which takes column 0 as the id, 1 as the database, 2 as
  // the owner and 3 as the name.
  const wchar_t* fields[4] = {c_fnKalvexsID, c_fnKalvexsDatabaseName, c_fnKalvexsOwner, c_fnKalvexsName};
  // These pointers are borrowed from the strings in qualified, which must therefore live until
  // ReadRows has returned.
  BSTR columns[4] = {};
  BString qualified[4];
  for (int i = 0; i < 4; ++i) {
    if (FAILED(hr = syntax->QualifyColumnName(kalvexTable, BString(fields[i]), &qualified[i]))) return hr;
    columns[i] = qualified[i].Get();
  }
  String subFields;
  subFields.Format(L"%s, %s, %s, %s", qualified[0], qualified[1], qualified[2], qualified[3]);
  String clause;
  if (FAILED(hr = WhereClause(workspace.Get(), featureTable, kalvexTable, extensionTable, &clause))) return hr;

  if (FAILED(hr = query->put_Tables(BString(tableList.c_str()))) ||
      FAILED(hr = query->put_SubFields(BString(subFields.c_str()))) ||
      FAILED(hr = query->put_WhereClause(BString(clause.c_str()))))
    return hr;
  ComPtr<ICursor> cursor;
  if (FAILED(query->Evaluate(&cursor)) || !cursor) return S_OK;  // nothing to enumerate
  return ReadRows(workspace.Get(), cursor.Get(), columns);
}

// The join, then the name parts that are given (the database part only with an owner part), then
// the dataset type in the extension-dataset table.
HRESULT KalvexEnumImpl::WhereClause(IWorkspace* workspace, const BString& featureTable, const BString& kalvexTable,
                                    bool extensionTable, String* clause) {
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace);
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace);
  BString name;
  if (FAILED(featureDatasetName_->get_Name(&name))) return E_FAIL;
  BString id, database, owner, table, datasetId;
  HRESULT hr;
  if (FAILED(hr = syntax->QualifyColumnName(featureTable, BString(c_fnFeatureDatasetsID), &id)) ||
      FAILED(hr = syntax->QualifyColumnName(featureTable, BString(c_fnFeatureDatasetsDatabaseName), &database)) ||
      FAILED(hr = syntax->QualifyColumnName(featureTable, BString(c_fnFeatureDatasetsOwner), &owner)) ||
      FAILED(hr = syntax->QualifyColumnName(featureTable, BString(c_fnFeatureDatasetsName), &table)) ||
      FAILED(hr = syntax->QualifyColumnName(kalvexTable, BString(c_fnKalvexsDatasetID), &datasetId)))
    return hr;
  BString databasePart, ownerPart, tablePart;
  if (FAILED(hr = syntax->ParseTableName(name, &databasePart, &ownerPart, &tablePart))) return hr;
  BString upper;
  if (FAILED(qualifier->GetUpperFunctionName(&upper))) return E_FAIL;

  // The join comes first without an AND; each later condition brings its own. Parts db, own and
  // Roads add conditions for 'DB', 'OWN' and 'ROADS', in that order.
  clause->Format(L"%s = %s", id, datasetId);
  const auto add = [&](const BString& column, const BString& part) {
    String condition;
    const HRESULT result = NameCondition(upper, column, part, &condition);
    if (SUCCEEDED(result)) {
      *clause += L" AND ";
      *clause += condition;
    }
    return result;
  };
  // Without an owner part the database part is ignored too, and the table name alone selects the
  // feature dataset.
  if (!ownerPart.IsEmpty()) {
    if (!databasePart.IsEmpty() && FAILED(hr = add(database, databasePart))) return hr;
    if (FAILED(hr = add(owner, ownerPart))) return hr;
  }
  if (FAILED(hr = add(table, tablePart))) return hr;
  // Rows of the extension-dataset table carry a dataset type, so this condition keeps the Kalvex
  // rows only. The other table is queried without it.
  if (extensionTable) {
    BString type;
    if (FAILED(hr = syntax->QualifyColumnName(kalvexTable, BString(c_fnExtensionDatasetsDatasetType), &type))) return hr;
    String condition;
    condition.Format(L" AND %s = %d", type, kKalvexDatasetType);
    *clause += condition;
  }
  return S_OK;
}

HRESULT KalvexEnumImpl::ReadCachedRows(IWorkspace* workspace, IUnknown* index, IUnknown* rows) {
  BString name;
  HRESULT hr = featureDatasetName_->get_Name(&name);
  if (FAILED(hr)) return hr;
  LONG id = -1;
  // QueryDatabase has already checked that index and rows have these faces, so the results are
  // used without a null test. Another caller must make the same check first.
  if (FAILED(hr = QueryAs<ICachedDatasetIndex>(index)->FindIdByName(name, &id, 0))) return hr;
  ComPtr<ICursor> cursor;
  if (FAILED(hr = QueryAs<ICachedSystemTable>(rows)->GetRowsByDatasetID(id, &cursor))) return hr;
  // The cached rows are looked up by plain column names, while the query uses qualified ones. The
  // order is the one ReadRows expects.
  BString fields[4] = {BString(c_fnKalvexsID), BString(c_fnKalvexsDatabaseName), BString(c_fnKalvexsOwner),
                       BString(c_fnKalvexsName)};
  BSTR columns[4] = {fields[0].Get(), fields[1].Get(), fields[2].Get(), fields[3].Get()};
  return ReadRows(workspace, cursor.Get(), columns);
}

// Each row's qualified name is composed from the parts it holds.
HRESULT KalvexEnumImpl::ReadRows(IWorkspace* workspace, ICursor* cursor, const BSTR columns[4]) {
  if (!cursor) return S_OK;
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace);
  if (!syntax) return E_NOINTERFACE;
  LONG at[4];
  // The positions are looked up once, before the loop, and serve for every row.
  for (int i = 0; i < 4; ++i) cursor->FindField(columns[i], &at[i]);
  for (;;) {
    ComPtr<IRow> row;
    // Any result but S_OK, or a missing row, ends the reading; the entries gathered so far stay in
    // the list.
    if (cursor->NextRow(&row) != S_OK || !row) return S_OK;
    LONG id = -1;
    ReadLong(row.Get(), at[0], &id);
    BString database, owner, table, composed;
    ReadText(row.Get(), at[1], database);
    ReadText(row.Get(), at[2], owner);
    ReadText(row.Get(), at[3], table);
    // Parts the row lacks are passed as null, not as empty strings. A row with only owner own and
    // table Roads is composed from null, own and Roads.
    if (!database.IsEmpty())
      syntax->ComposeTableName(database, owner, table, &composed);
    else if (!owner.IsEmpty())
      syntax->ComposeTableName(nullptr, owner, table, &composed);
    else
      syntax->ComposeTableName(nullptr, nullptr, table, &composed);
    AddEntry(composed, id);
  }
}

HRESULT KalvexEnumImpl::NextName(IDatasetName** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (position_ >= count_) return S_FALSE;
  ComPtr<IDatasetName> name;
  HRESULT hr = CreateByClsid(CLSID_KalvexName, &name);
  if (FAILED(hr)) return hr;
  auto parent = name.As<IKalvexNameParent>();
  auto properties = name.As<IKalvexNameProperties>();
  if (!parent || !properties) return E_FAIL;
  // The parent must be set before the workspace name. In a folder workspace featureDatasetName_ is
  // null, and KalvexName::putref_Parent clears the workspace name when given null; the other order
  // would leave a name that cannot be opened.
  if (FAILED(hr = name->put_Name(BString(names_[position_].c_str()))) ||
      FAILED(hr = name->put_Category(category_)) || FAILED(hr = parent->putref_Parent(featureDatasetName_.Get())) ||
      FAILED(hr = name->putref_WorkspaceName(workspaceName_.Get())) ||
      FAILED(hr = properties->put_DatasetID(ids_[position_])))
    return hr;
  // The position moves only once the name is complete, so after a failed call the next one tries
  // the same entry again.
  ++position_;
  return name->QueryInterface(iid_of<IDatasetName>(), reinterpret_cast<void**>(out));
}

HRESULT KalvexEnumImpl::NextDataset(IDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // An entry that does not open is skipped, and the null check matters because KalvexName::Open
  // can return S_OK with no object. NextName has already moved on, so each round takes a new entry
  // and the loop ends with S_FALSE. A failure to build the name is returned instead.
  for (;;) {
    ComPtr<IDatasetName> name;
    const HRESULT hr = NextName(&name);
    if (FAILED(hr) || hr == S_FALSE) return hr;
    auto opener = name.As<INameOpen>();
    if (!opener) return E_FAIL;
    ComPtr<IUnknown> opened;
    if (FAILED(opener->Open(&opened)) || !opened) continue;
    return opened->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(out));
  }
}

// Only rewinds: the catalog or folder is not read again, so Kalvexes added since Init do not
// appear.
HRESULT KalvexEnumImpl::Reset() {
  position_ = 0;
  return S_OK;
}

}  // namespace kalvex::storage
