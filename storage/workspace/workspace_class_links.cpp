// Class links and dataset checks of the workspace services face: the yes-or-no answers about
// classes that take part in a Kalvex, the Kalvex recorded in a class's name object, the guard on a
// Kalvex's system-junction class, and the membership of a signpost streets table's data element.
#include <string>

#include "framework/guids.h"
#include "framework/storage_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "platform/core/text.h"
#include "platform/gis/aliases.h"
#include "platform/gis/catalog_services.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Appended to a Kalvex's name to form its system-junction class name. ResolveJunctionClassName
// also searches for the same text in capitals, so the two literals must change together.
constexpr wchar_t kJunctionsSuffix[] = L"_Junctions";

LONG NameType(IUnknown* datasetName) {
  LONG type = 0;
  // The result of get_Type is dropped; an object without the IDatasetName face yields 0.
  if (auto name = QueryAs<IDatasetName>(datasetName)) name->get_Type(&type);
  return type;
}

// The names of the Kalvexes recorded in a name object; none when it records none.
ComPtr<IEnumDatasetName> RelatedKalvexes(IUnknown* datasetName) {
  ComPtr<IEnumDatasetName> related;
  // A failed call is not reported: it leaves the pointer null, which callers read as no Kalvex
  // recorded.
  if (auto name = QueryAs<IDatasetName2>(datasetName)) name->GetRelatedNames(kKalvexDatasetType, &related);
  return related;
}

bool UsesSubtypes(INetworkSource* source) {
  VARIANT_BOOL uses = VARIANT_FALSE;
  // The junction face is tried only when the source is not an edge source. A source with neither
  // face, or one whose call fails without storing a value, counts as not using subtypes.
  if (auto edges = QueryAs<IEdgeFeatureSource>(source))
    edges->get_UsesSubtypes(&uses);
  else if (auto junctions = QueryAs<IJunctionFeatureSource>(source))
    junctions->get_UsesSubtypes(&uses);
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
  return uses != VARIANT_FALSE;
}

// Gives an empty name when the definition has no directions or its directions lack the newer face.
BString SignpostStreetsTable(IDEKalvex* definition) {
  BString table;
  ComPtr<INetworkDirections> directions;
  if (FAILED(definition->get_NetworkDirections(&directions)) || !directions) return table;
  if (auto named = directions.As<INetworkDirections2>()) named->get_SignpostStreetsTableName(&table);
  return table;
}

}  // namespace

HRESULT KalvexWorkspaceExtension::CheckDatasetName(IUnknown* datasetName, IUnknown*, VARIANT_BOOL* ok) {
  if (!ok) return E_POINTER;
  *ok = VARIANT_TRUE;
  // The type is tested first, so only feature class names are asked for their related Kalvexes.
  // The presence of an enumerator decides; no name is drawn from it.
  if (NameType(datasetName) == kGisDatasetFeatureClass && RelatedKalvexes(datasetName)) *ok = VARIANT_FALSE;
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::CheckWorkspaceDatasetName(IUnknown* datasetName, IUnknown*, VARIANT_BOOL* ok) {
  if (!ok) return E_POINTER;
  *ok = VARIANT_TRUE;
  if (NameType(datasetName) != kKalvexDatasetType) return S_OK;
  ComPtr<IWorkspace> workspace;
  // The answer turns to no only for a Kalvex name in a shapefile workspace. When the workspace
  // cannot be had, as before Init, the answer stays yes with S_OK.
  if (SUCCEEDED(GetWorkspace(workspace)) && KalvexUtil::IsShapefileWorkspace(workspace.Get())) *ok = VARIANT_FALSE;
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::CheckDatasetSubtypes2(IUnknown* dataset, VARIANT_BOOL* ok) {
  return CheckDatasetSubtypes(dataset, ok);
}

// Only the first Kalvex recorded in the class's name counts, with every edge and junction source.
HRESULT KalvexWorkspaceExtension::CheckDatasetSubtypes(IUnknown* dataset, VARIANT_BOOL* ok) {
  if (!ok) return E_POINTER;
  *ok = VARIANT_TRUE;
  // Unlike the name checks above, this one needs a real dataset and rejects another object with
  // E_INVALIDARG.
  auto described = QueryAs<IDataset>(dataset);
  if (!described) return E_INVALIDARG;
  BString name;
  ComPtr<IUnknown> fullName;
  HRESULT hr = described->get_Name(&name);
  if (FAILED(hr) || FAILED(hr = described->get_FullName(&fullName))) return hr;
  auto related = RelatedKalvexes(fullName.Get());
  if (!related) return S_OK;
  ComPtr<IDatasetName> first;
  // Next returns S_FALSE at the end of an enumeration, which SUCCEEDED would let through, hence
  // the comparison with S_OK.
  if (related->Next(&first) != S_OK || !first) return S_OK;
  auto open = first.As<INameOpen>();
  ComPtr<IUnknown> opened;
  // From here on, a Kalvex that cannot be opened or read leaves the answer at yes instead of
  // failing the check.
  if (!open || FAILED(open->Open(&opened))) return S_OK;
  auto kalvex = QueryAs<IKalvex>(opened.Get());
  LONG count = 0;
  if (!kalvex || FAILED(kalvex->get_SourceCount(&count))) return S_OK;
  // One source with subtypes settles the answer. With three sources of which the second uses them,
  // i = 1 sets the answer to no and the third is never read. A source that cannot be fetched is
  // skipped.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkSource> source;
    if (SUCCEEDED(kalvex->get_Source(i, &source)) && UsesSubtypes(source.Get())) {
      *ok = VARIANT_FALSE;
      break;
    }
  }
  return S_OK;
}

// Finds the Kalvex through the feature dataset's own container and records its name in the class's
// name object, where RelatedKalvexes later looks. A class that does not qualify or has no Kalvex
// is left alone with S_OK; a feature dataset without the expected container faces is an error.
HRESULT KalvexWorkspaceExtension::LinkClassNameToKalvex(IUnknown* className, IUnknown* featureDataset) {
  auto kind = QueryAs<IClassNameKind>(className);
  if (!kind) return S_OK;
  LONG code = 0, second = 0;
  kind->get_KindCode(&code);
  if (code != kGisClassKindSimple && code != kGisClassKindTurn) return S_OK;
  kind->get_SecondKindCode(&second);
  if (second != 1) return S_OK;
  auto extensions = QueryAs<IDatasetExtensionContainer>(featureDataset);
  if (!extensions) return E_FAIL;
  ComPtr<IUnknown> container;
  HRESULT hr = extensions->GetContainer(kKalvexDatasetType, &container);
  if (FAILED(hr)) return hr;
  auto items = QueryAs<IDatasetContainerItems>(container.Get());
  if (!items) return E_FAIL;
  ComPtr<IUnknown> kalvexName;
  if (FAILED(hr = items->GetEntryName(kKalvexDatasetType, className, &kalvexName))) return hr;
  // Success with a null name means that the container knows no Kalvex for this class.
  if (!kalvexName) return S_OK;
  auto name = QueryAs<IDatasetName2>(className);
  if (!name) return S_OK;
  // The temporary pointer from QueryAs lives until the end of the full expression, so the raw
  // pointer stays valid during the call.
  return name->SetRelatedName(QueryAs<IDatasetName>(kalvexName.Get()).Get());
}

// Sets the guard flags on a simple feature class whose name is that of a listed Kalvex plus the
// junctions suffix. The checks run from cheap to costly, so most classes return before the catalog
// list is loaded.
HRESULT KalvexWorkspaceExtension::ResolveJunctionClassName(IUnknown* featureClass) {
  auto kind = QueryAs<IClassKind>(featureClass);
  if (!kind) return S_OK;
  LONG code = 0;
  HRESULT hr = kind->get_KindCode(&code);
  if (FAILED(hr)) return hr;
  if (code != kGisClassKindSimple) return S_OK;
  BString name;
  if (auto dataset = QueryAs<IDataset>(featureClass)) dataset->get_Name(&name);
  String upperName{name.View()};
  upperName.MakeUpper();
  // A coarse filter that accepts the text anywhere in the name; the loop below decides.
  // "Roads_Junctions_Old" passes here but does not equal "Roads_Junctions", so a Kalvex named
  // "Roads" does not guard it.
  if (upperName.str().find(L"_JUNCTIONS") == std::wstring::npos) return S_OK;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(workspace))) return hr;
  auto types = QueryAs<IVtlDatasetTypes>(workspace.Get());
  if (!types) return S_OK;
  VARIANT_BOOL registered = VARIANT_FALSE;
  if (FAILED(hr = types->IsDatasetTypeRegistered(kKalvexDatasetType, &registered))) return hr;
  if (!registered) return S_OK;
  hr = LoadSystemTableDatasets();
  // A workspace where the dataset type is not registered has no Kalvex to guard for, so this
  // failure counts as success, just as the registration check above does.
  if (hr == KX_E_DATASET_TYPE_NOT_REGISTERED) return S_OK;
  if (FAILED(hr)) return hr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    const String junctions{datasets_[i]->Name.str() + kJunctionsSuffix};
    // Case is ignored: for the entry "Roads", a class named "ROADS_JUNCTIONS" matches.
    if (junctions.CompareNoCase(name.Get() ? name.Get() : L"") != 0) continue;
    if (auto flags = QueryAs<IClassFlags>(featureClass)) {
      flags->put_AllowChange(VARIANT_FALSE);
      flags->put_Guarded(VARIANT_TRUE);
    }
    break;
  }
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::CreateMembership(IUnknown* dataElement) {
  auto dataset = QueryAs<IDEDataset>(dataElement);
  LONG type = 0;
  if (!dataset || FAILED(dataset->get_DatasetType(&type)) || type != kGisDatasetTable) return S_OK;
  BString tableName;
  if (auto element = QueryAs<IDataElement>(dataElement)) element->get_Name(&tableName);
  const String table{tableName.View()};
  // Searches the list as it stands and does not load it, so nothing is added while the list is
  // empty.
  for (int i = 0; i < datasets_.Count(); ++i) {
    IDEKalvex* definition = datasets_[i]->Definition;
    // An entry may carry no definition, and without one its signpost table is unknown.
    if (!definition) continue;
    const BString signposts = SignpostStreetsTable(definition);
    if (table.CompareNoCase(signposts.Get() ? signposts.Get() : L"") != 0) continue;
    ComPtr<IGPKalvexMembership> membership;
    // Failing to create the membership is not reported; the data element stays as it was.
    if (FAILED(CreateByClsid(CLSID_GPKalvexMembership, &membership))) return S_OK;
    BString kalvexName;
    if (auto named = QueryAs<IDataElement>(definition)) named->get_Name(&kalvexName);
    membership->put_KalvexName(kalvexName);
    auto memberships = QueryAs<ITableElementMemberships>(dataElement);
    ComPtr<IArray> list;
    if (memberships && SUCCEEDED(memberships->get_Memberships(&list)) && list) {
      // The new membership joins those already in the list, which is then written back. An element
      // that hands out no list gets no membership.
      list->Add(membership.Get());
      memberships->put_Memberships(list.Get());
    }
    // Only the first Kalvex that names this table is recorded, even if a later entry names it too.
    break;
  }
  return S_OK;
}

}  // namespace kalvex::storage
