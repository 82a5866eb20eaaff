// Element queries, the forward star and turns by their edges: element objects filled by EID, the
// elements of features and sources as collected lists, every element of a type, and the edges of
// a feature within a span of positions.
#include <cmath>

#include "dataset/element_enumerators.h"
#include "dataset/forward_star.h"
#include "dataset/kalvex.h"
#include "dataset/network_edge.h"

namespace kalvex::dataset {

namespace {

// The nothrow form turns lack of memory into a null pointer and so into E_OUTOFMEMORY, keeping an
// exception from leaving a COM method. The new list starts with one reference, which the receiver
// takes over.
HRESULT NewList(EnumNetworkElement** out) {
  *out = new (std::nothrow) EnumNetworkElement(nullptr);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Hands a collected list out with its construction reference.
HRESULT HandOver(EnumNetworkElement* list, IEnumNetworkElement** out) {
  *out = list;
  return S_OK;
}

// a reaches b: a is beyond b or within the tolerance of it.
bool Reaches(double a, double b) { return a > b || std::fabs(a - b) < 2e-9; }

}  // namespace

HRESULT Kalvex::get_NetworkValue(LONG* value) {
  if (!value) return E_POINTER;
  *value = -1;
  if (HRESULT hr = OpenLogicalNetwork(); FAILED(hr)) return hr;
  return network_->get_NetworkValue(value);
}

// Without turn support the answer is 0 with success, and the network is not even opened.
HRESULT Kalvex::get_TurnNetworkValue(LONG* value) {
  if (!value) return E_POINTER;
  *value = 0;
  if (!supportsTurns_) return S_OK;
  if (HRESULT hr = OpenLogicalNetwork(); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkMaintenance> maintenance = network_.As<ILogicalNetworkMaintenance>();
  if (!maintenance) return E_NOINTERFACE;
  return maintenance->get_TurnValue(value);
}

HRESULT Kalvex::CreateForwardStar(IForwardStar** forwardStar) {
  if (!forwardStar) return E_POINTER;
  *forwardStar = nullptr;
  // The namespace is needed because the member function of the same name hides the free function.
  return dataset::CreateForwardStar(static_cast<IKalvex*>(this), supportsTurns_ != 0, forwardStar);
}

HRESULT Kalvex::CreateForwardStarAdjacencies(IForwardStarAdjacencies** adjacencies) {
  if (!adjacencies) return E_POINTER;
  *adjacencies = nullptr;
  return CreateByClsid(CLSID_NetworkForwardStarAdjacencies, adjacencies);
}

HRESULT Kalvex::CreateNetworkElement(LONG elementType, INetworkElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  return CreateElement(elementType, element);
}

// ---- elements by EID ----

HRESULT Kalvex::QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) {
  // The LONG forms only widen the EID. The cast selects the LONGLONG overload; without it the call
  // would pick this same function again and never end.
  return QueryEdge(static_cast<LONGLONG>(eid), direction, edge);
}
HRESULT Kalvex::QueryJunction(LONG eid, INetworkJunction* junction) {
  return QueryJunction(static_cast<LONGLONG>(eid), junction);
}
HRESULT Kalvex::QueryTurn(LONG eid, INetworkTurn* turn) { return QueryTurn(static_cast<LONGLONG>(eid), turn); }

// Fills the caller's edge object for an EID. It refuses other direction values and passes
// VARIANT_TRUE to Init, whereas InitEdgeElement below passes VARIANT_FALSE and tests only the
// pointer.
HRESULT Kalvex::QueryEdge(LONGLONG eid, LONG direction, INetworkEdge* edge) {
  if (!edge) return E_POINTER;
  if (direction != ulvoNEDAlongDigitized && direction != ulvoNEDAgainstDigitized)
    return PemmetUtil::ChainError(KX_E_EDGE_DIRECTION, iid_of<IKalvexQuery>(), nullptr);
  ComPtr<INetworkEdgeSetup> setup = QueryAs<INetworkEdgeSetup>(edge);
  if (!setup) return E_NOINTERFACE;
  return setup->Init(VARIANT_TRUE, static_cast<IKalvex*>(this), eid, -1, -1, direction, nullptr);
}

HRESULT Kalvex::QueryJunction(LONGLONG eid, INetworkJunction* junction) {
  if (!junction) return E_POINTER;
  ComPtr<INetworkJunctionSetup> setup = QueryAs<INetworkJunctionSetup>(junction);
  if (!setup) return E_NOINTERFACE;
  return setup->Init(VARIANT_TRUE, static_cast<IKalvex*>(this), eid, nullptr);
}

HRESULT Kalvex::QueryTurn(LONGLONG eid, INetworkTurn* turn) {
  if (!turn) return E_POINTER;
  // Tested before the setup interface is asked for, so a network without turns gives its own error
  // whatever object was passed.
  if (!supportsTurns_) return KX_E_TURNS_NOT_SUPPORTED;
  ComPtr<INetworkTurnSetup> setup = QueryAs<INetworkTurnSetup>(turn);
  if (!setup) return E_NOINTERFACE;
  return setup->Init(VARIANT_TRUE, static_cast<IKalvex*>(this), eid, nullptr);
}

// This and the next two methods take the setup interface directly and pass VARIANT_FALSE to Init.
// The direction is handed on untested, so the caller must supply a valid one.
HRESULT Kalvex::InitEdgeElement(INetworkEdgeSetup* edge, LONGLONG eid, LONG direction) {
  if (!edge) return E_POINTER;
  return edge->Init(VARIANT_FALSE, static_cast<IKalvex*>(this), eid, -1, -1, direction, nullptr);
}

HRESULT Kalvex::InitJunctionElement(INetworkJunctionSetup* junction, LONGLONG eid) {
  if (!junction) return E_POINTER;
  return junction->Init(VARIANT_FALSE, static_cast<IKalvex*>(this), eid, nullptr);
}

HRESULT Kalvex::InitTurnElement(INetworkTurnSetup* turn, LONGLONG eid) {
  if (!turn) return E_POINTER;
  return turn->Init(VARIANT_FALSE, static_cast<IKalvex*>(this), eid, nullptr);
}

// ---- turns by their edges ----

HRESULT Kalvex::CreateTurn(LONG firstEdge, LONG junction, LONG secondEdge, LONG firstDirection,
                           LONG secondDirection, INetworkTurn** turn) {
  if (!turn) return E_POINTER;
  *turn = nullptr;
  if (!supportsTurns_) return KX_E_TURNS_NOT_SUPPORTED;
  // The turn is held locally until InitTurn has succeeded, so the caller gets either a filled turn
  // or null, and a failed one is released on return.
  ComPtr<INetworkTurn> made;
  if (HRESULT hr = CreateElement(ulvoNETTurn, made.AddressOf()); FAILED(hr)) return hr;
  if (HRESULT hr = InitTurn(firstEdge, junction, secondEdge, firstDirection, secondDirection, made.Get()); FAILED(hr))
    return hr;
  *turn = made.Detach();
  return S_OK;
}

// Fills an existing turn from its two edges, their directions and the junction, without a lookup
// by EID. A null turn gives E_INVALIDARG here, while QueryTurn gives E_POINTER.
HRESULT Kalvex::InitTurn(LONG firstEdge, LONG junction, LONG secondEdge, LONG firstDirection, LONG secondDirection,
                         INetworkTurn* turn) {
  if (!turn) return E_INVALIDARG;
  if (!supportsTurns_) return KX_E_TURNS_NOT_SUPPORTED;
  ComPtr<INetworkTurnSetup> setup = QueryAs<INetworkTurnSetup>(turn);
  if (!setup) return E_NOINTERFACE;
  return setup->InitFromTurnData(VARIANT_FALSE, static_cast<IKalvex*>(this), 0, -1, junction, firstEdge,
                                 firstDirection, secondEdge, secondDirection);
}

// ---- elements of features and sources ----

HRESULT Kalvex::CollectElements(LONG elementType, IEnumNetworkEID* eids, bool checkedEdges,
                                IEnumNetworkElement** out) {
  EnumNetworkElement* list = nullptr;
  if (HRESULT hr = NewList(&list); FAILED(hr)) return hr;
  // Attach takes over the construction reference without adding one, so each early return below
  // frees the list and Detach hands that one reference to the caller.
  ComPtr<IEnumNetworkElement> keep = ComPtr<IEnumNetworkElement>::Attach(list);
  // One element object serves the whole loop and is filled again for each EID. This relies on Add
  // keeping the content and not the carrier itself.
  ComPtr<INetworkElement> carrier;
  if (HRESULT hr = CreateElement(elementType, carrier.AddressOf()); FAILED(hr)) return hr;
  IKalvex* self = static_cast<IKalvex*>(this);
  for (;;) {
    LONGLONG eid = -1;
    // There are three outcomes: a failure is returned, S_OK brings an EID, and any other success
    // code ends the list.
    const HRESULT next = eids->Next(&eid);
    if (FAILED(next)) return next;
    if (next != S_OK) break;
    HRESULT hr = S_OK;
    // The checkedEdges flag matters for edges only. QueryElementsByOID passes false, the queries
    // by source and by OID list pass true. Junctions and turns take the unchecked Init in either
    // case.
    if (elementType == ulvoNETEdge) {
      hr = checkedEdges ? QueryEdge(eid, ulvoNEDAlongDigitized, QueryAs<INetworkEdge>(carrier.Get()).Get())
                        : QueryAs<INetworkEdgeSetup>(carrier.Get())->Init(VARIANT_FALSE, self, eid, -1, -1, 1, nullptr);
    } else if (elementType == ulvoNETJunction) {
      hr = QueryAs<INetworkJunctionSetup>(carrier.Get())->Init(VARIANT_FALSE, self, eid, nullptr);
    } else {
      hr = QueryAs<INetworkTurnSetup>(carrier.Get())->Init(VARIANT_FALSE, self, eid, nullptr);
    }
    if (FAILED(hr)) return hr;
    if (HRESULT added = list->Add(carrier.Get()); FAILED(added)) return added;
  }
  *out = keep.Detach();
  return S_OK;
}

// Gives the element type of a source, or an error if the source is unknown. An unknown source
// leaves the type at 0, so the range test below catches it together with a type that is not
// junction, edge or turn.
HRESULT Kalvex::SourceType(LONG sourceId, LONG* elementType) {
  *elementType = 0;
  ComPtr<INetworkSource> source;
  if (HRESULT hr = FindStoredSource(sourceId, source.AddressOf()); FAILED(hr)) return hr;
  if (source) source->get_ElementType(elementType);
  if (*elementType < ulvoNETJunction || *elementType > ulvoNETTurn)
    return PemmetUtil::ChainError(KX_E_SOURCE_ID_NOT_FOUND, iid_of<IKalvexQuery>(), nullptr);
  return S_OK;
}

// Returns S_OK with a null source when the ID is not found or no definition is loaded, so callers
// must look at the pointer as well. Entries that cannot be read are passed over, and the first
// match wins.
HRESULT Kalvex::FindStoredSource(LONG sourceId, INetworkSource** out) {
  *out = nullptr;
  if (!stored_) return S_OK;
  ComPtr<IArray> sources;
  if (HRESULT hr = stored_->get_Sources(sources.AddressOf()); FAILED(hr)) return hr;
  LONG count = 0;
  if (HRESULT hr = sources->get_Count(&count); FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    if (FAILED(sources->get_Element(i, item.AddressOf()))) continue;
    ComPtr<INetworkSource> source = QueryAs<INetworkSource>(item.Get());
    LONG id = -1;
    if (source && SUCCEEDED(source->get_ID(&id)) && id == sourceId) {
      *out = source.Detach();
      return S_OK;
    }
  }
  return S_OK;
}

HRESULT Kalvex::QueryElementsByOID(LONG sourceId, LONG oid, IEnumNetworkElement** elements) {
  return QueryElementsByOID(sourceId, static_cast<LONGLONG>(oid), elements);
}

// Finds the elements that the network holds for one feature. The element type comes from the
// stored definition, so an unknown source fails before the network is opened. elements_ is used
// only after the open, which sets it.
HRESULT Kalvex::QueryElementsByOID(LONG sourceId, LONGLONG oid, IEnumNetworkElement** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  LONG type = 0;
  if (HRESULT hr = SourceType(sourceId, &type); FAILED(hr)) return hr;
  if (HRESULT hr = OpenLogicalNetwork(); FAILED(hr)) return hr;
  ComPtr<IEnumNetworkEID> eids;
  if (HRESULT hr = elements_->QueryElement(sourceId, oid, type, eids.AddressOf()); FAILED(hr)) return hr;
  return CollectElements(type, eids.Get(), false, elements);
}

HRESULT Kalvex::QueryElementsBySource(LONG sourceId, IEnumNetworkElement** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  // A source ID below 1 is refused before the network is opened.
  if (sourceId < 1) return E_INVALIDARG;
  ComPtr<ILogicalNetworkHandle> logical;
  if (HRESULT hr = get_LogicalNetwork(logical.AddressOf()); FAILED(hr)) return hr;
  LONG type = 0;
  if (HRESULT hr = SourceType(sourceId, &type); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkQuery> query = QueryAs<ILogicalNetworkQuery>(logical.Get());
  if (!query) return E_NOINTERFACE;
  ComPtr<IEnumNetworkEID> eids;
  if (HRESULT hr = query->QuerySourceElements(sourceId, type, eids.AddressOf()); FAILED(hr)) return hr;
  return CollectElements(type, eids.Get(), true, elements);
}

HRESULT Kalvex::QueryElementsByOIDs(LONG sourceId, IIntegerList* oids, IEnumNetworkElement** elements) {
  if (!elements || !oids) return E_POINTER;
  *elements = nullptr;
  LONG count = 0;
  if (HRESULT hr = oids->Count(&count); FAILED(hr)) return hr;
  std::vector<LONG> values;
  try {
    // A negative count is taken as 0. The resize can throw when memory is short, and the exception
    // has to stop here and become an error code, as this is a COM method.
    values.resize(static_cast<size_t>(count < 0 ? 0 : count));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  for (LONG i = 0; i < count; ++i)
    if (HRESULT hr = oids->Element(i, &values[static_cast<size_t>(i)]); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkHandle> logical;
  if (HRESULT hr = get_LogicalNetwork(logical.AddressOf()); FAILED(hr)) return hr;
  LONG type = 0;
  if (HRESULT hr = SourceType(sourceId, &type); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkFeatureQuery> query = QueryAs<ILogicalNetworkFeatureQuery>(logical.Get());
  if (!query) return E_NOINTERFACE;
  ComPtr<IEnumNetworkEID> eids;
  // The whole list goes to the network in one call, so the OIDs are copied into contiguous memory
  // first.
  if (HRESULT hr = query->QueryElementsByOIDs(sourceId, type, count, values.data(), eids.AddressOf()); FAILED(hr))
    return hr;
  return CollectElements(type, eids.Get(), true, elements);
}

HRESULT Kalvex::EnumElements(LONG elementType, IEnumNetworkElement** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  // Asking for turns where none are supported gives an empty list and success, unlike QueryTurn,
  // which reports an error. A caller can go through all element types without a special case.
  if (elementType == ulvoNETTurn && !supportsTurns_) {
    EnumNetworkElement* empty = nullptr;
    if (HRESULT hr = NewList(&empty); FAILED(hr)) return hr;
    return HandOver(empty, elements);
  }
  if (HRESULT hr = OpenLogicalNetwork(); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkEnumSource> source = network_.As<ILogicalNetworkEnumSource>();
  if (!source) return E_NOINTERFACE;
  ComPtr<IEnumNetworkEID> eids;
  if (HRESULT hr = source->EnumElements(elementType, eids.AddressOf()); FAILED(hr)) return hr;
  // The EIDs are handed to an enumerator object and not run through CollectElements, so this
  // method does not build the complete list itself.
  auto* all = new (std::nothrow)
      EnumLogicalNetworkElement(nullptr, static_cast<IKalvex*>(this), elementType, eids.Get(), true);
  if (!all) return E_OUTOFMEMORY;
  *elements = all;
  return S_OK;
}

// ---- edges of a feature within a span ----

HRESULT Kalvex::QueryEdgesAtPosition(LONG sourceId, LONG oid, double position, LONG,
                                     IEnumNetworkElement** elements) {
  // A position is a span whose two ends are equal, so both kinds of query share one test. The
  // unnamed LONG argument has no effect.
  return FindEdgesInRange(sourceId, oid, position, position, elements);
}
HRESULT Kalvex::QueryEdgesInRange(LONG sourceId, LONG oid, double fromPosition, double toPosition,
                                  IEnumNetworkElement** elements) {
  return FindEdgesInRange(sourceId, oid, fromPosition, toPosition, elements);
}
HRESULT Kalvex::QueryEdgesAtPosition(LONG sourceId, LONGLONG oid, double position, IEnumNetworkElement** elements) {
  return FindEdgesInRange(sourceId, oid, position, position, elements);
}
HRESULT Kalvex::QueryEdgesInRange(LONG sourceId, LONGLONG oid, double fromPosition, double toPosition,
                                  IEnumNetworkElement** elements) {
  return FindEdgesInRange(sourceId, oid, fromPosition, toPosition, elements);
}

// Collects the edges of one feature that touch the span. Each edge is compared by the from and to
// positions in its built-in columns. If from is greater than to, the span runs against the
// digitized direction and the edges are returned in that direction.
HRESULT Kalvex::FindEdgesInRange(LONG sourceId, LONGLONG oid, double from, double to, IEnumNetworkElement** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (HRESULT hr = OpenLogicalNetwork(); FAILED(hr)) return hr;
  ComPtr<IEnumNetworkEID> eids;
  if (HRESULT hr = elements_->QueryElement(sourceId, oid, ulvoNETEdge, eids.AddressOf()); FAILED(hr)) return hr;
  LONG fromColumn = -1, toColumn = -1;
  // The getters open the network if needed and supply the column IDs once, before the loop.
  if (HRESULT hr = get_EdgeFromPositionColumn(&fromColumn); FAILED(hr)) return hr;
  if (HRESULT hr = get_EdgeToPositionColumn(&toColumn); FAILED(hr)) return hr;
  // Equal ends count as along the digitized direction, so a query at one position returns along
  // edges.
  const LONG d = from > to ? ulvoNEDAgainstDigitized : ulvoNEDAlongDigitized;
  EnumNetworkElement* list = nullptr;
  if (HRESULT hr = NewList(&list); FAILED(hr)) return hr;
  ComPtr<IEnumNetworkElement> keep = ComPtr<IEnumNetworkElement>::Attach(list);
  for (;;) {
    LONGLONG eid = -1;
    const HRESULT next = eids->Next(&eid);
    if (FAILED(next)) return next;
    if (next != S_OK) break;
    Variant p, q;
    if (HRESULT hr = values_->GetValue(eid, ulvoNETEdge, fromColumn, p.Ptr()); FAILED(hr)) return hr;
    if (HRESULT hr = values_->GetValue(eid, ulvoNETEdge, toColumn, q.Ptr()); FAILED(hr)) return hr;
    Variant pd, qd;
    // The comparison needs doubles, so each value is converted whatever numeric type the network
    // returned; one that cannot be converted fails the query.
    if (HRESULT hr = VariantChangeType(pd.Ptr(), &p.Get(), 0, VT_R8); FAILED(hr)) return hr;
    if (HRESULT hr = VariantChangeType(qd.Ptr(), &q.Get(), 0, VT_R8); FAILED(hr)) return hr;
    const double a = pd.Get().dblVal, b = qd.Get().dblVal;
    // An edge is taken if it holds either end of the span or lies wholly within it. For 0.2 to
    // 0.6, edge 0 to 0.3 holds the start, 0.5 to 1 holds the end, and 0.3 to 0.5 qualifies only by
    // the along test. The last line does that for a reversed span. Touching counts, so position
    // 0.3 returns both edges that meet there. The span 0 to 1 takes all edges without comparing.
    const bool taken = (from == 0 && to == 1) || (Reaches(from, a) && Reaches(b, from)) ||
                       (Reaches(to, a) && Reaches(b, to)) ||
                       (d == ulvoNEDAlongDigitized && Reaches(a, from) && Reaches(to, b)) ||
                       (d == ulvoNEDAgainstDigitized && Reaches(from, a) && Reaches(b, to));
    if (!taken) continue;
    // Each taken edge gets an object of its own here, while CollectElements fills one object again
    // and again.
    ComPtr<INetworkEdge> edge;
    if (HRESULT hr = CreateElement(ulvoNETEdge, edge.AddressOf()); FAILED(hr)) return hr;
    QueryAs<INetworkEdgeSetup>(edge.Get())->Init(VARIANT_FALSE, static_cast<IKalvex*>(this), eid, -1, -1, d, nullptr);
    if (HRESULT hr = list->Add(edge.Get()); FAILED(hr)) return hr;
  }
  *out = keep.Detach();
  return S_OK;
}

HRESULT Kalvex::Reserved(LONG, LONG, LONG) { return E_NOTIMPL; }

// ---- query sources ----

HRESULT Kalvex::AddQuerySource(LONG sourceId) {
  // A source that is already registered is a success and is not added to the network a second
  // time.
  for (LONG known : querySources_)
    if (known == sourceId) return S_OK;
  if (HRESULT hr = OpenLogicalNetwork(); FAILED(hr)) return hr;
  LONG classId = -1, type = 0;
  if (HRESULT hr = GetSourceClassID(sourceId, &classId); FAILED(hr)) return hr;
  if (HRESULT hr = SourceType(sourceId, &type); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkQuery> query = network_.As<ILogicalNetworkQuery>();
  if (!query) return E_NOINTERFACE;
  if (HRESULT hr = query->AddQueryClass(classId, type); FAILED(hr)) return hr;
  try {
    // Remembered only after the network accepted the class, so a source that was refused can be
    // tried again.
    querySources_.push_back(sourceId);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT Kalvex::ResetQuerySources() {
  // Swapping with an empty temporary also gives the memory back, which clear() need not do. The
  // list is emptied before the network is opened, so it is empty even if that fails.
  std::vector<LONG>().swap(querySources_);
  if (HRESULT hr = OpenLogicalNetwork(); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkQuery> query = network_.As<ILogicalNetworkQuery>();
  if (!query) return E_NOINTERFACE;
  return query->ResetQueryClasses();
}

// Reads the class ID from the stored definition, where CheckSources fills in missing ones during
// Open. classId stays -1 if the lookup fails.
HRESULT Kalvex::GetSourceClassID(LONG sourceId, LONG* classId) {
  *classId = -1;
  ComPtr<INetworkSource> source;
  if (HRESULT hr = FindStoredSource(sourceId, source.AddressOf()); FAILED(hr)) return hr;
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(source.Get());
  if (!edit) return E_INVALIDARG;
  return edit->get_ClassID(classId);
}

}  // namespace kalvex::dataset
