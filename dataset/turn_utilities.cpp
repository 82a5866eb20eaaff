/*
 * Binds to a turn feature class, matches a drawn line to the network edges it passes, and writes
 * those edges into the fields of a turn row. SetTurnFeatureClass comes first: it finds the Kalvex,
 * the row's field indices and the registry of edge sources, which AddEdgeSource and
 * RemoveEdgeSource change afterwards. A search fills a candidate list and then a sequence list
 * whose items point into it. CreateTurn keeps both lists local and writes the first sequence at
 * once, while FindEdgeSequences keeps them in the object for the sequence getters and
 * WriteSequence to read by index. Both routes end in WriteTurnRow.
 */
#include "dataset/turn_utilities.h"

#include <memory>

#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/aliases.h"

namespace kalvex::dataset {

namespace {

// Used for the KX_E_ codes; general codes such as E_INVALIDARG are returned without it.
HRESULT Fail(HRESULT code) { return PemmetUtil::ChainError(code, IID_ITurnUtilities, nullptr); }

// The field that WriteTurnRow sets to Y or N from the state of the first edge.
const BString kEdge1End(L"Edge1End");

HRESULT DatasetName(IUnknown* object, BString& name) {
  auto dataset = QueryAs<IDataset>(object);
  if (!dataset) return E_NOINTERFACE;
  return dataset->get_Name(&name);
}

// The workspaces here hand out a new class object for every open, so the same class is the same
// object or the same class id in the same workspace object.
bool SameClass(IUnknown* a, IFeatureClass* b) {
  // The same object needs no id, so this test also succeeds for a class whose id or workspace
  // could not be read.
  if (SameObject(a, b)) return true;
  auto first = QueryAs<IFeatureClass>(a);
  auto firstSet = QueryAs<IDataset>(a), secondSet = QueryAs<IDataset>(b);
  if (!first || !firstSet || !secondSet) return false;
  LONG idA = 0, idB = 0;
  ComPtr<IWorkspace> workspaceA, workspaceB;
  // A class id is unique only within its workspace, so equal ids are necessary but not enough, and
  // the workspaces are compared next. A failed read counts as a different class, not as an error.
  if (FAILED(first->get_ObjectClassID(&idA)) || FAILED(b->get_ObjectClassID(&idB)) || idA != idB) return false;
  if (FAILED(firstSet->get_Workspace(&workspaceA)) || FAILED(secondSet->get_Workspace(&workspaceB))) return false;
  return workspaceA && SameObject(workspaceA.Get(), workspaceB.Get());
}

}  // namespace

TurnUtilities::TurnUtilities(IUnknown* outer) : ComObject(outer) {
  // A constructor has no result to return, so a failed creation shows up later:
  // SetTurnFeatureClass finds classInfo_ null and returns E_OUTOFMEMORY.
  CreateByClsid(CLSID_TurnFeatureClassInfo, classInfo_.AddressOf());
}

TurnUtilities::~TurnUtilities() = default;

HRESULT TurnUtilities::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_TurnUtilities;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Binding

HRESULT TurnUtilities::SetTurnFeatureClass(IFeatureClass* turnClass, IArray* classes, IStringArray* names,
                                           IIntegerList* labelFields) {
  if (!turnClass) return E_INVALIDARG;
  if (!classInfo_) return E_OUTOFMEMORY;
  // The old binding is dropped before the new class is examined, so a class refused by the checks
  // below leaves the object unbound, and CreateTurn, FindEdgeSequences and AddEdgeSource then
  // return E_FAIL.
  turnClass_ = nullptr;
  kalvex_ = nullptr;
  VARIANT_BOOL isTurnClass = VARIANT_FALSE;
  HRESULT hr = classInfo_->IsTurnFeatureClass(turnClass, &isTurnClass);
  if (FAILED(hr)) return hr;
  if (!isTurnClass) return E_INVALIDARG;
  ComPtr<IKalvex> kalvex;
  if (FAILED(classInfo_->FindKalvex(turnClass, kalvex.AddressOf()))) return Fail(KX_E_TURN_CLASS_UNUSED);
  // Both members must be set before the steps below: ReadTurnFields works on turnClass_, and
  // LoadEdgeSources and the lookups work on kalvex_.
  turnClass_ = ComPtr<IFeatureClass>(turnClass);
  kalvex_ = kalvex;

  ComPtr<ISpatialReference> reference;
  auto geo = kalvex_.As<IGeoDataset>();
  if (!geo) return E_NOINTERFACE;
  if (FAILED(hr = geo->get_SpatialReference(&reference))) return hr;
  auto units = reference.As<ISpatialReferenceUnits>();
  if (!units) return E_NOINTERFACE;
  double falseX = 0, falseY = 0, precision = 0;
  if (FAILED(hr = units->QueryXYPrecision(&falseX, &falseY, &precision))) return hr;
  // Precision is the number of coordinate steps per map unit, so the tolerance is two steps wide:
  // a precision of 1000 gives 0.002.
  tolerance_ = 2.0 / precision;

  // The count has to be known before ReadTurnFields, which builds its field names from 1 up to it.
  if (FAILED(hr = classInfo_->GetEdgeFieldCount(turnClass, &edgeFieldCount_))) return hr;
  if (FAILED(hr = ReadTurnFields())) return hr;
  auto query = kalvex_.As<IKalvexQuery>();
  if (!query) return E_NOINTERFACE;
  // The two junction objects are made once per binding and kept as members. An element that does
  // not offer the junction interface ends the binding with E_NOINTERFACE.
  for (ComPtr<INetworkJunction>* junction : {std::addressof(fromJunction_), std::addressof(toJunction_)}) {
    ComPtr<INetworkElement> element;
    if (FAILED(hr = query->CreateNetworkElement(ulvoNETJunction, element.AddressOf()))) return hr;
    *junction = element.As<INetworkJunction>();
    if (!*junction) return E_NOINTERFACE;
  }
  return LoadEdgeSources(classes, names, labelFields);
}

// Looks up three fields for each edge number: for n = 2 they are Edge2FCID, Edge2FID and Edge2Pos,
// and their indices land in slot 1 of the three lists. Everything is reset first, because a second
// binding would otherwise append to the indices of the previous class.
HRESULT TurnUtilities::ReadTurnFields() {
  edge1EndIndex_ = -1;
  fcidIndices_.clear();
  fidIndices_.clear();
  posIndices_.clear();
  allEdgeFieldsNullable_ = true;
  HRESULT hr = turnClass_->FindField(kEdge1End, &edge1EndIndex_);
  if (FAILED(hr)) return hr;
  ComPtr<IFields> fields;
  if (FAILED(hr = turnClass_->get_Fields(&fields))) return hr;
  if (!fields) return E_FAIL;
  for (LONG n = 1; n <= edgeFieldCount_; ++n) {
    const std::wstring edge = L"Edge" + std::to_wstring(n);
    // Lists and suffixes are paired by position: t picks the suffix to look up and the list that
    // takes its index, so the two arrays must keep the same order.
    std::vector<LONG>* const lists[] = {&fcidIndices_, &fidIndices_, &posIndices_};
    const wchar_t* const suffixes[] = {L"FCID", L"FID", L"Pos"};
    for (int t = 0; t < 3; ++t) {
      LONG index = -1;
      if (FAILED(hr = turnClass_->FindField(BString((edge + suffixes[t]).c_str()), &index))) return hr;
      lists[t]->push_back(index);
      ComPtr<IField> field;
      if (FAILED(hr = fields->get_Field(index, &field))) return hr;
      VARIANT_BOOL nullable = VARIANT_FALSE;
      if (FAILED(hr = field->get_IsNullable(&nullable))) return hr;
      // One field that refuses null is enough to switch the whole row to zeros for unused edges,
      // see WriteTurnRow.
      if (!nullable) allEdgeFieldsNullable_ = false;
    }
  }
  return S_OK;
}

HRESULT TurnUtilities::LoadEdgeSources(IArray* classes, IStringArray* names, IIntegerList* labelFields) {
  // With classes given, the three lists act as a filter and supply the names and label fields.
  // With classes null, each edge feature source of the Kalvex is registered with default values,
  // and names and labelFields are not read.
  sources_.clear();
  LONG sourceCount = 0;
  HRESULT hr = kalvex_->get_SourceCount(&sourceCount);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (classes) {
    if (!names || !labelFields) return E_INVALIDARG;
    LONG nameCount = 0, labelCount = 0;
    if (FAILED(hr = classes->get_Count(&count)) || FAILED(hr = names->get_Count(&nameCount)) ||
        FAILED(hr = labelFields->Count(&labelCount)))
      return hr;
    // The lists are read in parallel by one index, so their lengths must agree.
    if (count != nameCount || count != labelCount) return E_INVALIDARG;
  }
  for (LONG i = 0; i < sourceCount; ++i) {
    ComPtr<INetworkSource> source;
    if (FAILED(hr = kalvex_->get_Source(i, &source))) return hr;
    // Entries follow the order of the Kalvex's sources, not the order of the caller's lists.
    if (FAILED(hr = ReadEdgeSource(source.Get(), classes, names, labelFields, count))) return hr;
  }
  return sources_.empty() ? Fail(KX_E_TURN_NO_EDGE_SOURCE) : S_OK;
}

HRESULT TurnUtilities::ReadEdgeSource(INetworkSource* source, IArray* classes, IStringArray* names,
                                      IIntegerList* labelFields, LONG count) {
  // S_OK does not mean that an entry was added: a source of another type, or one whose class is
  // not in the caller's list, is passed over without an error.
  LONG type = -1;
  EdgeSource entry;
  HRESULT hr = source->get_SourceType(&type);
  if (FAILED(hr) || FAILED(hr = source->get_ID(&entry.sourceId))) return hr;
  if (type != ulvoNSTEdgeFeature) return S_OK;
  BString sourceName;
  if (FAILED(hr = source->get_Name(&sourceName))) return hr;
  auto lookup = kalvex_.As<IKalvexClasses>();
  if (!lookup) return E_NOINTERFACE;
  if (FAILED(hr = lookup->get_ClassByName(sourceName, &entry.featureClass))) return hr;
  if (!entry.featureClass) return E_FAIL;
  if (classes) {
    LONG j = 0;
    for (; j < count; ++j) {
      ComPtr<IUnknown> element;
      if (FAILED(hr = classes->get_Element(j, &element))) return hr;
      // Leaves j at the matching position, which then picks the name and label field. If the class
      // is listed twice, the first place counts.
      if (SameClass(element.Get(), entry.featureClass.Get())) break;
    }
    if (j == count) return S_OK;
    BString name;
    if (FAILED(hr = names->get_Element(j, &name)) || FAILED(hr = labelFields->Element(j, &entry.labelField))) return hr;
    entry.name = std::wstring(name.View());
  } else {
    // The defaults are the class's own dataset name and its object id field as the label.
    BString name, oidName;
    if (FAILED(hr = DatasetName(entry.featureClass.Get(), name))) return hr;
    if (FAILED(hr = entry.featureClass->get_OIDFieldName(&oidName))) return hr;
    if (FAILED(hr = entry.featureClass->FindField(oidName, &entry.labelField))) return hr;
    entry.name = std::wstring(name.View());
  }
  if (FAILED(hr = entry.featureClass->get_ObjectClassID(&entry.classId))) return hr;
  if (FAILED(hr = entry.featureClass->get_Fields(&entry.fields))) return hr;
  // The entry is added only when complete, so a failed read leaves no half-filled source in the
  // registry.
  sources_.push_back(std::move(entry));
  return S_OK;
}

HRESULT TurnUtilities::AddEdgeSource(IFeatureClass* featureClass, BSTR displayName, LONG labelField) {
  if (!featureClass) return E_INVALIDARG;
  if (!turnClass_ || !kalvex_) return E_FAIL;
  LONG shapeType = 0;
  HRESULT hr = featureClass->get_ShapeType(&shapeType);
  if (FAILED(hr)) return hr;
  // Classes that are not polylines are ignored with S_OK, as are those that the lookup below does
  // not find to be the Kalvex's own. A caller can therefore offer a mixed set of classes without
  // sorting it first.
  if (shapeType != kGisGeometryPolyline) return S_OK;
  BString name;
  if (FAILED(hr = DatasetName(featureClass, name))) return hr;
  // Only the Kalvex's own class of that name: a namesake elsewhere is not one of its sources.
  ComPtr<INetworkSource> source;
  ComPtr<IFeatureClass> own;
  auto lookup = kalvex_.As<IKalvexClasses>();
  // A failed lookup is treated like a missing source. The name only finds the candidate; SameClass
  // decides.
  if (FAILED(kalvex_->get_SourceByName(name, &source)) || !source || !lookup ||
      FAILED(lookup->get_ClassByName(name, &own)) || !own || !SameClass(own.Get(), featureClass))
    return S_OK;
  EdgeSource entry;
  entry.featureClass = ComPtr<IFeatureClass>(featureClass);
  if (FAILED(hr = featureClass->get_ObjectClassID(&entry.classId)) || FAILED(hr = source->get_ID(&entry.sourceId)) ||
      FAILED(hr = featureClass->get_Fields(&entry.fields)))
    return hr;
  entry.name = std::wstring(BstrView(displayName));
  entry.labelField = labelField;
  sources_.push_back(std::move(entry));
  return S_OK;
}

// Removes the first entry of the class's id, wherever it stands in the registry.
HRESULT TurnUtilities::RemoveEdgeSource(IFeatureClass* featureClass) {
  if (!featureClass) return E_INVALIDARG;
  LONG classId = 0;
  if (FAILED(featureClass->get_ObjectClassID(&classId))) return S_OK;
  const int index = FindSourceIndex(classId);
  // Later entries move down by one, so an index from FindSourceIndex must not be kept across a
  // change of the registry.
  if (index >= 0) sources_.erase(sources_.begin() + index);
  return S_OK;
}

// The class id is the key that links a candidate to its source. Where entries share an id the
// first is returned, and -1 means the class is not registered.
int TurnUtilities::FindSourceIndex(LONG classId) const {
  for (size_t i = 0; i < sources_.size(); ++i)
    if (sources_[i].classId == classId) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Searching and writing

HRESULT TurnUtilities::Search(IGeometry* turnLine, bool all, CandidateList& candidates, SequenceList& sequences) {
  // Each step needs the result of the one before, so the first failure skips the rest and is
  // returned. The lists may be partly filled by then. The candidates must live as long as the
  // sequences, which hold plain pointers to them.
  HRESULT hr = CheckTurnGeometry(turnLine);
  if (SUCCEEDED(hr)) hr = FindCandidateEdges(turnLine, candidates);
  if (SUCCEEDED(hr)) hr = ResolveNetworkEdges(candidates);
  if (SUCCEEDED(hr)) hr = BuildSequences(candidates, all, &sequences);
  return hr;
}

HRESULT TurnUtilities::CreateTurn(IGeometry* turnLine, IRow* turnRow) {
  if (!turnLine || !turnRow) return E_INVALIDARG;
  if (!turnClass_ || !kalvex_) return E_FAIL;
  // Local lists leave the results of an earlier FindEdgeSequences untouched. Declaring candidates
  // first makes them outlive the sequences that point into them.
  CandidateList candidates;
  SequenceList sequences;
  HRESULT hr = Search(turnLine, false, candidates, sequences);
  if (FAILED(hr)) return hr;
  if (sequences.empty()) return Fail(KX_E_TURN_NO_SEQUENCE);
  return WriteTurnRow(turnRow, *sequences.front());
}

void TurnUtilities::ClearCandidates() {
  // Sequences go first, so that none is left pointing at a freed record.
  sequences_.clear();
  candidates_.clear();
}

HRESULT TurnUtilities::FindEdgeSequences(IGeometry* turnLine, VARIANT_BOOL all, VARIANT_BOOL* moreThanOne) {
  if (!turnLine || !moreThanOne) return E_POINTER;
  if (!turnClass_ || !kalvex_) return E_FAIL;
  // Indices handed out for the previous search end here, even if the new search fails.
  ClearCandidates();
  const HRESULT hr = Search(turnLine, all != VARIANT_FALSE, candidates_, sequences_);
  // On failure moreThanOne is not written, so the caller must test the result first.
  if (FAILED(hr)) return hr;
  *moreThanOne = sequences_.size() >= 2 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT TurnUtilities::get_SequenceCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(sequences_.size());
  return S_OK;
}

HRESULT TurnUtilities::GetSequenceEdgeCount(LONG sequence, LONG* count) {
  if (!count) return E_POINTER;
  if (sequence < 0 || sequence >= static_cast<LONG>(sequences_.size())) return E_INVALIDARG;
  *count = static_cast<LONG>(sequences_[static_cast<size_t>(sequence)]->size());
  return S_OK;
}

HRESULT TurnUtilities::GetSequenceEdge(LONG sequence, LONG edge, IFeatureShape** feature, LONG* labelField,
                                       double* fromPosition, double* toPosition, LONG* classId, BSTR* sourceName) {
  if (!feature || !labelField || !fromPosition || !toPosition || !classId || !sourceName) return E_POINTER;
  *feature = nullptr;
  *sourceName = nullptr;
  if (sequence < 0 || sequence >= static_cast<LONG>(sequences_.size())) return E_INVALIDARG;
  const EdgeSequence& edges = *sequences_[static_cast<size_t>(sequence)];
  if (edge < 0 || edge >= static_cast<LONG>(edges.size())) return E_INVALIDARG;
  const CandidateEdge& record = *edges[static_cast<size_t>(edge)].record;
  // A class no longer registered has no entry: no label field and no name.
  const int s = FindSourceIndex(record.classId);
  // These are the positions the network edge itself reports, not the record's position along the
  // feature.
  HRESULT hr = record.edge->QueryPositions(fromPosition, toPosition);
  if (FAILED(hr)) return hr;
  // The caller receives its own reference and must release it. No later step returns an error, so
  // no failure path has to give it back. The name is likewise the caller's to free.
  if (FAILED(hr = record.feature->QueryInterface(iid_of<IFeatureShape>(), reinterpret_cast<void**>(feature)))) return hr;
  *labelField = s >= 0 ? sources_[static_cast<size_t>(s)].labelField : -1;
  *classId = record.classId;
  *sourceName = SysAllocString(s >= 0 ? sources_[static_cast<size_t>(s)].name.c_str() : L"");
  return S_OK;
}

HRESULT TurnUtilities::GetSourceFields(IFeatureShape* feature, IFields** fields) {
  if (!feature || !fields) return E_POINTER;
  *fields = nullptr;
  ComPtr<IFeatureClass> owner;
  HRESULT hr = feature->get_Class(&owner);
  if (FAILED(hr)) return hr;
  if (!owner) return E_FAIL;
  LONG classId = 0;
  if (FAILED(hr = owner->get_ObjectClassID(&classId))) return hr;
  // The fields come from the registry entry found by class id, so a feature whose class was
  // removed or never registered gives E_FAIL.
  const int s = FindSourceIndex(classId);
  if (s < 0 || !sources_[static_cast<size_t>(s)].fields) return E_FAIL;
  return sources_[static_cast<size_t>(s)].fields->QueryInterface(iid_of<IFields>(), reinterpret_cast<void**>(fields));
}

HRESULT TurnUtilities::WriteSequence(LONG sequence, IRow* turnRow) {
  if (!turnRow) return E_POINTER;
  // Tested before the range, so that an empty result gives the turn-specific code for whatever
  // index was passed.
  if (sequences_.empty()) return Fail(KX_E_TURN_NO_SEQUENCE);
  if (sequence < 0 || sequence >= static_cast<LONG>(sequences_.size())) return E_INVALIDARG;
  return WriteTurnRow(turnRow, *sequences_[static_cast<size_t>(sequence)]);
}

HRESULT TurnUtilities::WriteTurnRow(IRow* row, const EdgeSequence& sequence) {
  if (!row) return E_INVALIDARG;
  auto setter = QueryAs<IRowValueSetter>(row);
  if (!setter) return E_NOINTERFACE;
  // Any state other than along gives N, and so does an empty sequence.
  const bool along = !sequence.empty() && sequence.front().state == kTurnEdgeAlong;
  HRESULT hr = setter->put_Value(edge1EndIndex_, Variant(along ? L"Y" : L"N").Get());
  if (FAILED(hr)) return hr;
  const LONG count = static_cast<LONG>(sequence.size());
  // Runs over the edge fields rather than the sequence, so leftover slots are overwritten too.
  // With five edge slots and three edges, slots 0 to 2 take the records and slots 3 and 4 take
  // zeros or nulls. Values are only set here; storing the row is left to the caller.
  for (LONG i = 0; i < edgeFieldCount_; ++i) {
    const size_t n = static_cast<size_t>(i);
    Variant classId, objectId, position;
    if (i < count) {
      classId = Variant(sequence[n].record->classId);
      objectId = Variant(sequence[n].record->objectId);
      position = Variant(sequence[n].record->position);
    } else if (!allEdgeFieldsNullable_) {
      // The zeros are typed to match the values of used slots: LONG for the ids and double for the
      // position.
      classId = Variant(LONG{0});
      objectId = Variant(LONG{0});
      position = Variant(0.0);
    } else {
      // VT_NULL writes a database null, which is allowed only because each of these fields was
      // found nullable.
      classId.Ptr()->vt = objectId.Ptr()->vt = position.Ptr()->vt = VT_NULL;
    }
    if (FAILED(hr = setter->put_Value(fcidIndices_[n], classId.Get())) ||
        FAILED(hr = setter->put_Value(fidIndices_[n], objectId.Get())) ||
        FAILED(hr = setter->put_Value(posIndices_[n], position.Get())))
      return hr;
  }
  return S_OK;
}

}  // namespace kalvex::dataset
