// Schema queries: attributes and sources by id, name and index, the storage kind, the build status,
// and single built-in values of elements. Everything is read from the stored definition, except the
// attribute table by id, built on first use.
#include "dataset/kalvex.h"

#include <algorithm>

#include "framework/workspace_kind.h"
#include "platform/com/bstr.h"

namespace kalvex::dataset {
namespace {

// A source's change may lag its build by this much and still count as built.
constexpr LONG kBuildTimeSlackSeconds = 10;

// Compares whole names without regard to case, so "Streets" matches "STREETS" but not "Streets_1".
// Both strings are copied before the comparison and stay unchanged.
bool SameNameNoCase(BSTR a, BSTR b) { return String(BstrView(a)).CompareNoCase(String(BstrView(b))) == 0; }

// Fetches one element and asks it for the interface the caller wants. A null element becomes
// E_FAIL, so success from the array call alone never leads to a call through null. On success the
// reference obtained by QueryInterface belongs to the caller.
HRESULT ElementAt(IArray* array, LONG index, REFIID riid, void** out) {
  ComPtr<IUnknown> element;
  HRESULT hr = array->get_Element(index, &element);
  if (FAILED(hr)) return hr;
  if (!element) return E_FAIL;
  return element->QueryInterface(riid, out);
}

// The first element of `array` (of `count`) whose name matches `name` case-blind; null when none.
template <class Item>
ComPtr<Item> FindByName(IArray* array, LONG count, BSTR name) {
  for (LONG i = 0; i < count; ++i) {
    ComPtr<Item> candidate;
    // An element that cannot be fetched, or lacks the wanted interface, is passed over rather than
    // ending the search. One bad entry therefore does not hide a good one after it, and a failed
    // read looks to the caller like a missing name.
    if (FAILED(ElementAt(array, i, iid_of<Item>(), candidate.VoidAddress()))) continue;
    BString candidateName;
    if (SUCCEEDED(candidate->get_Name(&candidateName)) && SameNameNoCase(candidateName, name)) return candidate;
  }
  return {};
}

}  // namespace

// Returns the four table members to the unbuilt state together. The next lookup by id or name, or
// the next count, then builds the table again from the stored definition.
void Kalvex::ClearAttributeTable() {
  attributeTableBuilt_ = false;
  attributesById_.clear();
  attributeList_ = nullptr;
  attributeCount_ = 0;
}

// Builds into locals and moves them into the members only at the end. A failure halfway leaves the
// table cleared and marked unbuilt, so the next call tries again instead of using half a table.
HRESULT Kalvex::BuildAttributeTable() {
  ClearAttributeTable();
  if (!stored_) return E_UNEXPECTED;
  ComPtr<IArray> list;
  HRESULT hr = stored_->get_Attributes(&list);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (FAILED(hr = list->get_Count(&count))) return hr;
  const LONG highest = GetHighestAttributeID();
  // The vector is indexed directly by attribute id, with gaps left null. With ids 1, 2 and 5 the
  // highest is 5, giving six slots of which 0, 3 and 4 stay empty.
  std::vector<std::unique_ptr<AttributeEntry>> entries(static_cast<size_t>(highest) + 1);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkAttribute> attribute;
    if (FAILED(hr = ElementAt(list.Get(), i, iid_of<INetworkAttribute>(), attribute.VoidAddress()))) return hr;
    LONG id = -1, dataType = 0;
    if (FAILED(hr = attribute->get_ID(&id)) || FAILED(hr = attribute->get_DataType(&dataType))) return hr;
    // An id outside the table is skipped, which keeps the index below in bounds. Such an attribute
    // still counts in attributeCount_ and can still be found by name, because both work on the
    // list. If two attributes share an id, the later one takes the slot.
    if (id < 0 || id > highest) continue;
    entries[id] = std::make_unique<AttributeEntry>(AttributeEntry{attribute.Get(), dataType});
  }
  attributeList_ = std::move(list);
  attributeCount_ = count;
  attributesById_ = std::move(entries);
  attributeTableBuilt_ = true;
  return S_OK;
}

// The database test comes first and settles the answer without fetching the workspace. A workspace
// that cannot be obtained is reported as the "other" kind, so apart from a null argument the call
// succeeds.
HRESULT Kalvex::get_StorageKind(LONG* kind) {
  if (!kind) return E_POINTER;
  if (IsDatabaseWorkspace()) {
    *kind = kStorageDatabase;
    return S_OK;
  }
  ComPtr<IWorkspace> workspace;
  *kind = SUCCEEDED(get_Workspace(&workspace)) && KalvexUtil::IsShapefileWorkspace(workspace.Get()) ? kStorageShapefile
                                                                                                    : kStorageOther;
  return S_OK;
}

// Answers from the table indexed by id, building it on the first call. Changes to the attributes
// in the stored definition after that do not reach the table until it is cleared.
HRESULT Kalvex::get_AttributeByID(LONG id, INetworkAttribute** attribute) {
  if (!attribute) return E_INVALIDARG;
  *attribute = nullptr;
  if (!attributeTableBuilt_) {
    HRESULT hr = BuildAttributeTable();
    if (FAILED(hr)) return hr;
  }
  // Valid ids start at 1, so slot 0 is refused even if it is filled. The size test must come
  // before the slot is read, and an empty slot means a gap in the ids.
  if (id < 1 || static_cast<size_t>(id) >= attributesById_.size() || !attributesById_[id])
    return PemmetUtil::ChainError(KX_E_ATTRIBUTE_ID_NOT_FOUND, IID_IKalvex, nullptr);
  *attribute = attributesById_[id]->attribute;
  (*attribute)->AddRef();
  return S_OK;
}

// Searches the list held with the table, not the id slots, in list order and case-blind. The first
// match wins. A missing name gives the same error code as a missing id.
HRESULT Kalvex::get_AttributeByName(BSTR name, INetworkAttribute** attribute) {
  if (!attribute) return E_INVALIDARG;
  *attribute = nullptr;
  if (!attributeTableBuilt_) {
    HRESULT hr = BuildAttributeTable();
    if (FAILED(hr)) return hr;
  }
  if (ComPtr<INetworkAttribute> found = FindByName<INetworkAttribute>(attributeList_.Get(), attributeCount_, name)) {
    *attribute = found.Detach();
    return S_OK;
  }
  return PemmetUtil::ChainError(KX_E_ATTRIBUTE_ID_NOT_FOUND, IID_IKalvex, nullptr);
}

// The output is -1 until the table is ready, so a failed build cannot be mistaken for a count of
// zero.
HRESULT Kalvex::get_AttributeCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = -1;
  if (!attributeTableBuilt_) {
    HRESULT hr = BuildAttributeTable();
    if (FAILED(hr)) return hr;
  }
  *count = attributeCount_;
  return S_OK;
}

// Takes a position in the list, not an id, and reads the stored definition on each call without
// building or using the table. An index past the end is left for the array to reject.
HRESULT Kalvex::get_Attribute(LONG index, INetworkAttribute** attribute) {
  if (index < 0) return E_INVALIDARG;
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  if (!stored_) return E_UNEXPECTED;
  ComPtr<IArray> list;
  HRESULT hr = stored_->get_Attributes(&list);
  if (FAILED(hr)) return hr;
  return ElementAt(list.Get(), index, iid_of<INetworkAttribute>(), reinterpret_cast<void**>(attribute));
}

// Walks the stored sources, with no table behind it. Sources that cannot be read are skipped, so a
// failure on the wanted one ends as "id not found".
HRESULT Kalvex::get_SourceByID(LONG id, INetworkSource** source) {
  if (!source) return E_INVALIDARG;
  *source = nullptr;
  ComPtr<IArray> sources;
  LONG count = 0;
  HRESULT hr = stored_ ? stored_->get_Sources(&sources) : E_UNEXPECTED;
  if (FAILED(hr) || FAILED(hr = sources->get_Count(&count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkSource> candidate;
    if (FAILED(ElementAt(sources.Get(), i, iid_of<INetworkSource>(), candidate.VoidAddress()))) continue;
    LONG candidateId = -1;
    if (SUCCEEDED(candidate->get_ID(&candidateId)) && candidateId == id) {
      *source = candidate.Detach();
      return S_OK;
    }
  }
  return PemmetUtil::ChainError(KX_E_SOURCE_ID_NOT_FOUND, IID_IKalvex, nullptr);
}

HRESULT Kalvex::get_SourceByName(BSTR name, INetworkSource** source) {
  if (!source) return E_INVALIDARG;
  *source = nullptr;
  // Starts as the bare name and is replaced by the qualified one only when the workspace offers a
  // name qualifier. The search below is then against names in the form the database uses.
  BString wanted(BstrView(name).data(), static_cast<int>(BstrView(name).size()));
  ComPtr<IWorkspace> workspace;
  if (SUCCEEDED(get_Workspace(&workspace))) {
    if (ComPtr<INameQualifier> qualifier = workspace.As<INameQualifier>()) {
      BString qualified;
      HRESULT hr = qualifier->QualifyDatasetName(name, &qualified);
      // A name the qualifier rejects ends the call. Falling back to the bare name happens only
      // when there is no workspace or no qualifier.
      if (FAILED(hr)) return hr;
      wanted = qualified;
    }
  }
  ComPtr<IArray> sources;
  LONG count = 0;
  HRESULT hr = stored_ ? stored_->get_Sources(&sources) : E_UNEXPECTED;
  if (FAILED(hr) || FAILED(hr = sources->get_Count(&count))) return hr;
  if (ComPtr<INetworkSource> found = FindByName<INetworkSource>(sources.Get(), count, wanted)) {
    *source = found.Detach();
    return S_OK;
  }
  return PemmetUtil::ChainError(KX_E_SOURCE_NOT_FOUND, IID_IKalvex, nullptr);
}

HRESULT Kalvex::get_SourceCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = -1;
  if (!stored_) return E_UNEXPECTED;
  ComPtr<IArray> sources;
  HRESULT hr = stored_->get_Sources(&sources);
  if (FAILED(hr)) return hr;
  return sources->get_Count(count);
}

HRESULT Kalvex::get_Source(LONG index, INetworkSource** source) {
  if (index < 0) return E_INVALIDARG;
  if (!source) return E_POINTER;
  *source = nullptr;
  if (!stored_) return E_UNEXPECTED;
  ComPtr<IArray> sources;
  HRESULT hr = stored_->get_Sources(&sources);
  if (FAILED(hr)) return hr;
  return ElementAt(sources.Get(), index, iid_of<INetworkSource>(), reinterpret_cast<void**>(source));
}

// The latest change of the sources, in seconds since 1970, from each source class's own change
// mark, which the workspace's driver moves with every write of the class (beside shapefiles the
// files' times): never from the database file as a whole, which the build itself and every other
// dataset of the database write. A class that keeps no mark gives E_NOTIMPL.
HRESULT Kalvex::SourceModificationTime(LONG* time) {
  *time = 0;
  return ForEachClass([time](LONG, IFeatureClass* featureClass) {
    ComPtr<IDatasetChangeTime> changes = QueryAs<IDatasetChangeTime>(featureClass);
    // A source class without a change mark has no usable time, so it reports an error instead of
    // silently leaving the maximum too low and making an old build look current.
    if (!changes) return E_NOTIMPL;
    LONG changed = 0;
    const HRESULT hr = changes->get_LastChangeTime(&changed);
    if (SUCCEEDED(hr)) *time = std::max(*time, changed);
    return hr;
  });
}

// The tests run from cheap to costly: no sources, then never built, then the change times of the
// source classes. A failure in any of them is returned and leaves the status unwritten.
HRESULT Kalvex::get_BuildStatus(LONG* status) {
  if (!status) return E_POINTER;
  LONG sources = 0;
  HRESULT hr = get_SourceCount(&sources);
  if (FAILED(hr)) return hr;
  if (sources == 0) {
    *status = kBuildNoSources;
    return S_OK;
  }
  LONG buildTime = 0;
  if (FAILED(hr = working_->get_BuildTime(&buildTime))) return hr;
  // A build time of zero means there is no build to compare with, so the status is stale without
  // looking at the classes. Otherwise, with a build at 1000 and a slack of 10, a change at 1010 is
  // still current and one at 1011 is stale.
  if (buildTime == 0) {
    *status = kBuildStale;
    return S_OK;
  }
  LONG changed = 0;
  if (FAILED(hr = SourceModificationTime(&changed))) return hr;
  *status = changed <= buildTime + kBuildTimeSlackSeconds ? kBuildCurrent : kBuildStale;
  return S_OK;
}

// Shared by the edge and junction queries, which open the logical network first. The output is
// written only after both the read and the conversion succeed.
HRESULT Kalvex::ReadBuiltInValue(LONGLONG eid, LONG elementType, BuiltInColumn column, double* out) {
  if (!values_) return E_NOINTERFACE;
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = values_->GetValue(eid, elementType, builtIn_[column], &value);
  if (FAILED(hr)) return hr;
  VARIANT asDouble;
  VariantInit(&asDouble);
  // The stored value may have another numeric type, so it is converted to a double here. The
  // source variant is cleared before the result is checked, which releases it on the failing path
  // too. The converted variant holds a plain double and needs no clearing.
  hr = VariantChangeType(&asDouble, &value, 0, VT_R8);
  VariantClear(&value);
  if (FAILED(hr)) return hr;
  *out = asDouble.dblVal;
  return S_OK;
}

// Either output may be null when the caller wants one end only, but not both. The from value is
// read first, so it may already be written when reading the to value fails.
HRESULT Kalvex::QueryEdgeAzimuths(LONGLONG eid, double* fromAzimuth, double* toAzimuth) {
  if (!fromAzimuth && !toAzimuth) return E_POINTER;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  if (fromAzimuth && FAILED(hr = ReadBuiltInValue(eid, ulvoNETEdge, kColEdgeFromAzimuth, fromAzimuth))) return hr;
  if (toAzimuth && FAILED(hr = ReadBuiltInValue(eid, ulvoNETEdge, kColEdgeToAzimuth, toAzimuth))) return hr;
  return S_OK;
}

HRESULT Kalvex::QueryEdgePositions(LONGLONG eid, double* fromPosition, double* toPosition) {
  if (!fromPosition && !toPosition) return E_POINTER;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  if (fromPosition && FAILED(hr = ReadBuiltInValue(eid, ulvoNETEdge, kColEdgeFromPosition, fromPosition))) return hr;
  if (toPosition && FAILED(hr = ReadBuiltInValue(eid, ulvoNETEdge, kColEdgeToPosition, toPosition))) return hr;
  return S_OK;
}

// Unlike the edge queries, both outputs are required, since the junction is asked for as a pair.
// If reading y fails, x has already been written.
HRESULT Kalvex::QueryJunctionXY(LONGLONG eid, double* x, double* y) {
  if (!x || !y) return E_POINTER;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ReadBuiltInValue(eid, ulvoNETJunction, kColJcnX, x))) return hr;
  return ReadBuiltInValue(eid, ulvoNETJunction, kColJcnY, y);
}

HRESULT Kalvex::get_SourceClass(LONG sourceId, IFeatureClass** featureClass) {
  if (!featureClass) return E_POINTER;
  *featureClass = nullptr;
  ComPtr<INetworkSource> source;
  // Every lookup failure, including a missing stored definition, is folded into E_INVALIDARG.
  // Callers cannot tell an unknown id from an unreadable definition here.
  if (FAILED(get_SourceByID(sourceId, &source))) return E_INVALIDARG;
  BString name;
  HRESULT hr = source->get_Name(&name);
  if (FAILED(hr)) return hr;
  return get_ClassByName(name, featureClass);
}

// Finds the source by its type, so it still works when the junction class does not carry the
// default name. The first source of that type is returned.
HRESULT Kalvex::get_SystemJunctionSource(INetworkSource** source) {
  if (!source) return E_POINTER;
  *source = nullptr;
  LONG count = 0;
  ComPtr<IArray> sources;
  HRESULT hr = stored_ ? stored_->get_Sources(&sources) : E_UNEXPECTED;
  if (FAILED(hr) || FAILED(hr = sources->get_Count(&count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkSource> candidate;
    if (FAILED(ElementAt(sources.Get(), i, iid_of<INetworkSource>(), candidate.VoidAddress()))) continue;
    LONG type = 0;
    if (SUCCEEDED(candidate->get_SourceType(&type)) && type == ulvoNSTSystemJunction) {
      *source = candidate.Detach();
      return S_OK;
    }
  }
  return PemmetUtil::ChainError(KX_E_NO_SYSTEM_JUNCTION_SOURCE, IID_IKalvexAttributes, nullptr);
}

HRESULT Kalvex::get_SystemJunctionClass(IFeatureClass** featureClass) {
  if (!featureClass) return E_POINTER;
  *featureClass = nullptr;
  ComPtr<INetworkSource> source;
  HRESULT hr = get_SystemJunctionSource(&source);
  if (FAILED(hr)) return hr;
  BString name;
  if (FAILED(hr = source->get_Name(&name))) return hr;
  return get_ClassByName(name, featureClass);
}

HRESULT Kalvex::GetSourceElementType(LONG sourceId, LONG* elementType) {
  ComPtr<INetworkSource> source;
  HRESULT hr = get_SourceByID(sourceId, &source);
  if (FAILED(hr)) return hr;
  if (!source) return PemmetUtil::ChainError(KX_E_SOURCE_ID_NOT_FOUND, iid_of<IKalvexQuery>(), nullptr);
  if (FAILED(hr = source->get_ElementType(elementType))) return hr;
  // The type must lie in the range from junction to turn, ends included. Anything else is reported
  // as an unknown source, though the raw value has already been written to the output, so callers
  // must check the result first.
  if (*elementType < ulvoNETJunction || *elementType > ulvoNETTurn)
    return PemmetUtil::ChainError(KX_E_SOURCE_ID_NOT_FOUND, iid_of<IKalvexQuery>(), nullptr);
  return S_OK;
}

// Not finding the name is no error: the call succeeds and the id stays -1, so callers must test
// both. The name is compared as given, without the qualification that get_SourceByName applies.
HRESULT Kalvex::FindSourceID(BSTR name, LONG* id) {
  *id = -1;
  LONG count = 0;
  ComPtr<IArray> sources;
  HRESULT hr = stored_ ? stored_->get_Sources(&sources) : E_UNEXPECTED;
  if (FAILED(hr) || FAILED(hr = sources->get_Count(&count))) return hr;
  if (ComPtr<INetworkSource> found = FindByName<INetworkSource>(sources.Get(), count, name)) return found->get_ID(id);
  return S_OK;
}

}  // namespace kalvex::dataset
