// Attribute values of elements: a constant for the whole element type, the evaluator of the
// element's source on the spot, or the logical network's column where the build stored them.
#include <cstdio>

#include "dataset/kalvex.h"
#include "dataset/network_element.h"

namespace kalvex::dataset {

namespace {

// Reads attribute values of edges, junctions and turns, singly, by attribute name or, for edges,
// as a batch of longs. The single queries meet in QueryElementValue, which tries a constant, then
// a computed evaluator, then the logical network's column; a turn without an element id goes
// straight to the default turn value or evaluator. What an evaluator returns goes through
// FinishEvaluation, which converts it to the attribute's data type or, on failure, builds an error
// that tells the element's ids. evaluators_ holds the choices these paths share, and
// ReadColumnValue opens the logical network before it touches values_.
VARTYPE ValueTypeOf(LONG dataType) {
  switch (dataType) {
    case ulvoNADTInteger:
      return VT_I4;
    case ulvoNADTFloat:
      return VT_R4;
    case ulvoNADTDouble:
      return VT_R8;
    case ulvoNADTBoolean:
      return VT_BOOL;
    default:
      return VT_EMPTY;
  }
}

// The casts are static, with no QueryInterface, so element must be the IUnknown base of the very
// interface that type names; a junction passed as ulvoNETEdge would be called through the wrong
// vtable. A type that is neither edge nor junction is taken for a turn.
HRESULT SourceOf(IUnknown* element, LONG type, LONG* sourceId) {
  switch (type) {
    case ulvoNETEdge:
      return static_cast<INetworkEdge*>(element)->get_SourceID(sourceId);
    case ulvoNETJunction:
      return static_cast<INetworkJunction*>(element)->get_SourceID(sourceId);
    default:
      return static_cast<INetworkTurn*>(element)->get_SourceID(sourceId);
  }
}

}  // namespace

// ---- one value ----

HRESULT Kalvex::QueryElementValue(LONG type, LONGLONG eid, LONG direction, IUnknown* element, LONG attributeId,
                                  IRowValues* row, VARIANT* value) {
  if (!element || !value) return E_POINTER;
  const LONG highest = GetHighestAttributeID();
  // Ids start at 1: with a highest id of 7, both 0 and 8 are refused before the evaluator table is
  // asked.
  if (attributeId < 1 || attributeId > highest)
    return PemmetUtil::ChainError(KX_E_ATTRIBUTE_ID_OUT_OF_RANGE, IID_IKalvexAttributes, nullptr);
  // A turn without an element id has no eid to read a column with, so it leaves here before the
  // constant and column steps. It passes -1 as its source and false for inNetwork, which makes
  // GetTurnAttributeValue use the defaults.
  if (type == ulvoNETTurn) {
    LONG inNetwork = 1;
    if (HRESULT hr = static_cast<INetworkTurn*>(element)->get_HasElementID(&inNetwork); FAILED(hr)) return hr;
    if (!inNetwork)
      return GetTurnAttributeValue(static_cast<INetworkTurn*>(element), -1, false, attributeId, value, row);
  }
  // VariantClear frees what the variant already holds, so the caller must pass an initialised
  // VARIANT, an empty one at the least.
  VariantClear(value);
  if (evaluators_.GetConstantValue(type, attributeId, value)) return S_OK;
  // Stored attributes skip the source lookup and go straight to the column. The others reach the
  // column too when their evaluator kind is not computed.
  if (!evaluators_.IsStoredForElementType(type, attributeId)) {
    LONG sourceId = -1;
    if (HRESULT hr = SourceOf(element, type, &sourceId); FAILED(hr)) return hr;
    // Only edges are asked with a direction, since one source can have a different evaluator for
    // each direction of travel.
    const VARIANT_BOOL kind = type == ulvoNETEdge ? evaluators_.GetEdgeEvaluatorKind(sourceId, attributeId, direction)
                                                  : evaluators_.GetAlongEvaluatorKind(sourceId, attributeId);
    if (kind == kEvaluatorComputed) {
      switch (type) {
        case ulvoNETEdge:
          return GetEdgeAttributeValue(static_cast<INetworkEdge*>(element), sourceId, attributeId, value, row);
        case ulvoNETJunction:
          return GetJunctionAttributeValue(static_cast<INetworkJunction*>(element), sourceId, attributeId, value,
                                           row);
        default:
          return GetTurnAttributeValue(static_cast<INetworkTurn*>(element), sourceId, true, attributeId, value, row);
      }
    }
  }
  return ReadColumnValue(type, eid, direction, attributeId, value);
}

// The open comes first because values_ is used right after it. An edge attribute's column depends
// on the direction as well as the id, so a wrong direction reads the other direction's value
// without an error.
HRESULT Kalvex::ReadColumnValue(LONG type, LONGLONG eid, LONG direction, LONG attributeId, VARIANT* value) {
  if (HRESULT hr = OpenLogicalNetwork(); FAILED(hr)) return hr;
  const LONG column =
      type == ulvoNETEdge ? GetEdgeAttributeColumn(attributeId, direction) : GetAttributeColumn(attributeId);
  return values_->GetValue(eid, type, column, value);
}

HRESULT Kalvex::QueryEdgeValue(LONGLONG eid, LONG direction, INetworkEdge* edge, LONG attributeId, IRowValues* row,
                               VARIANT* value) {
  return QueryElementValue(ulvoNETEdge, eid, direction, edge, attributeId, row, value);
}
HRESULT Kalvex::QueryJunctionValue(LONGLONG eid, INetworkJunction* junction, LONG attributeId, IRowValues* row,
                                   VARIANT* value) {
  return QueryElementValue(ulvoNETJunction, eid, 0, junction, attributeId, row, value);
}
HRESULT Kalvex::QueryTurnValue(LONGLONG eid, INetworkTurn* turn, LONG attributeId, IRowValues* row, VARIANT* value) {
  return QueryElementValue(ulvoNETTurn, eid, 0, turn, attributeId, row, value);
}

// ---- by name ----

HRESULT Kalvex::FindAttributeIdByName(BSTR name, LONG* id) {
  *id = -1;
  if (!name || !*name) return E_INVALIDARG;
  LONG count = 0;
  if (HRESULT hr = get_AttributeCount(&count); FAILED(hr)) return hr;
  // The name is copied once, outside the loop, to compare it with each attribute's own.
  const String wanted(BstrView(name));
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkAttribute> attribute;
    if (HRESULT hr = get_Attribute(i, attribute.AddressOf()); FAILED(hr)) return hr;
    BSTR text = nullptr;
    // An attribute that can't tell its name is passed over, while one that can't be fetched at all
    // ends the search with its error.
    if (FAILED(attribute->get_Name(&text))) continue;
    const bool same = String(BstrView(text)).CompareNoCase(wanted.c_str()) == 0;
    // get_Name hands over a BSTR that the caller owns, so it is freed before either way out of
    // this step.
    SysFreeString(text);
    if (same) return attribute->get_ID(id);
  }
  return PemmetUtil::ChainError(KX_E_ATTRIBUTE_NOT_FOUND_BY_NAME, IID_IKalvexAttributes, nullptr);
}

// Pointers are tested before the name is looked up, so a null edge gives E_POINTER even when the
// name is unknown too. No row is passed on, so an evaluator gets a null row on this path.
HRESULT Kalvex::QueryEdgeValueByName(LONGLONG eid, LONG direction, INetworkEdge* edge, BSTR name, VARIANT* value) {
  if (!edge || !value) return E_POINTER;
  LONG id = -1;
  if (HRESULT hr = FindAttributeIdByName(name, &id); FAILED(hr)) return hr;
  return QueryEdgeValue(eid, direction, edge, id, nullptr, value);
}
HRESULT Kalvex::QueryJunctionValueByName(LONGLONG eid, INetworkJunction* junction, BSTR name, VARIANT* value) {
  if (!junction || !value) return E_POINTER;
  LONG id = -1;
  if (HRESULT hr = FindAttributeIdByName(name, &id); FAILED(hr)) return hr;
  return QueryJunctionValue(eid, junction, id, nullptr, value);
}
HRESULT Kalvex::QueryTurnValueByName(LONGLONG eid, INetworkTurn* turn, BSTR name, VARIANT* value) {
  if (!turn || !value) return E_POINTER;
  LONG id = -1;
  if (HRESULT hr = FindAttributeIdByName(name, &id); FAILED(hr)) return hr;
  return QueryTurnValue(eid, turn, id, nullptr, value);
}

// ---- batches ----

// Every value arrives as a long. One a long does not hold exactly (a fraction, out of range, an
// empty value) still gets its nearest long, and the batch then answers DISP_E_OVERFLOW so that no
// caller takes a cut value for the real one; the batch goes on past a failing id.
HRESULT Kalvex::QueryEdgeValues(LONGLONG eid, LONG direction, INetworkEdge* edge, IIntegerList* attributeIds,
                                IRowValues* row, IIntegerList* values) {
  // Follows the same order as QueryElementValue: constant, computed evaluator, column. The source
  // and the highest id are read once for the batch rather than per attribute.
  if (!edge || !values || !attributeIds) return E_POINTER;
  values->RemoveAll();
  LONG count = 0;
  if (HRESULT hr = attributeIds->Count(&count); FAILED(hr)) return hr;
  LONG sourceId = -1;
  if (HRESULT hr = edge->get_SourceID(&sourceId); FAILED(hr)) return hr;
  const LONG highest = GetHighestAttributeID();
  HRESULT result = S_OK;
  for (LONG i = 0; i < count; ++i) {
    LONG id = 0;
    if (HRESULT hr = attributeIds->Element(i, &id); FAILED(hr)) return hr;
    Variant value;
    HRESULT hr = S_OK;
    if (!evaluators_.GetConstantValue(ulvoNETEdge, id, value.Ptr())) {
      if (!evaluators_.IsStoredForElementType(ulvoNETEdge, id) &&
          evaluators_.GetEdgeEvaluatorKind(sourceId, id, direction) == kEvaluatorComputed) {
        // An evaluator's failure is kept in hr, not returned, so that the remaining ids still get
        // their turn. A failed column read does end the batch.
        hr = GetEdgeAttributeValue(edge, sourceId, id, value.Ptr(), row);
      } else {
        if (id < 1 || id > highest)
          return PemmetUtil::ChainError(KX_E_ATTRIBUTE_ID_OUT_OF_RANGE, IID_IKalvexAttributes, nullptr);
        if (HRESULT read = ReadColumnValue(ulvoNETEdge, eid, direction, id, value.Ptr()); FAILED(read)) return read;
      }
    }
    LONG whole = 0;
    // For example, 2.7 is not whole, so VariantChangeType rounds it and 3 goes into the list; a
    // failed evaluation leaves 0. Either one turns the batch's answer into DISP_E_OVERFLOW, a
    // failure code that makes ElementState::FillValues drop the batch and query each id singly.
    if (FAILED(hr) || !WholeLong(value.Get(), &whole)) {
      Variant converted;
      if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(converted.Ptr(), &value.Get(), 0, VT_I4)))
        whole = converted.Get().lVal;
      result = DISP_E_OVERFLOW;
    }
    if (HRESULT set = values->SetElement(i, whole); FAILED(set)) return set;
  }
  return result;
}

// The failure code is an answer callers can work with: ElementState::FillValues replaces a failed
// batch by one single query per listed id.
HRESULT Kalvex::QueryJunctionValues(LONGLONG, INetworkJunction*, IIntegerList*, IRowValues*, IIntegerList*) {
  return E_NOTIMPL;
}
HRESULT Kalvex::QueryTurnValues(LONGLONG, INetworkTurn*, IIntegerList*, IRowValues*, IIntegerList*) {
  return E_NOTIMPL;
}

// ---- evaluations ----

HRESULT Kalvex::FinishEvaluation(HRESULT evaluated, IUnknown* element, LONG attributeId, LONG sourceId, LONG type,
                                 LONG direction, VARIANT* value) {
  // On success the value is brought to the attribute's declared type. An evaluator may return
  // VT_I4 for an attribute declared ulvoNADTDouble, and the caller then gets VT_R8.
  if (SUCCEEDED(evaluated)) {
    // The table is built on first use and must exist before attributesById_ is indexed. Ids index
    // it directly, so a gap in the ids shows as a null entry and is refused like an id past the
    // end.
    if (!attributeTableBuilt_)
      if (HRESULT hr = BuildAttributeTable(); FAILED(hr)) return hr;
    if (attributeId < 0 || static_cast<size_t>(attributeId) >= attributesById_.size() || !attributesById_[attributeId])
      return PemmetUtil::ChainError(KX_E_ATTRIBUTE_ID_OUT_OF_RANGE, IID_INetworkEvaluator, nullptr);
    const VARTYPE wanted = ValueTypeOf(attributesById_[attributeId]->dataType);
    if (value->vt != wanted)
      if (HRESULT hr = VariantChangeType(value, value, 0, wanted); FAILED(hr)) return hr;
    return S_OK;
  }
  // GetTurnAttributeValue may have been called with source -1, so a turn is asked for its source
  // again before the assignment is looked up.
  if (type == ulvoNETTurn)
    if (HRESULT hr = static_cast<INetworkTurn*>(element)->get_SourceID(&sourceId); FAILED(hr)) return hr;
  ComPtr<INetworkAssignment> assignment;
  if (HRESULT hr = FindAssignment(attributeId, sourceId, type, direction, assignment.AddressOf()); FAILED(hr))
    return hr;
  // Both ids start at -1 and are printed unsigned, so an element that doesn't give them shows
  // 18446744073709551615.
  LONGLONG oid = -1, eid = -1;
  if (ComPtr<INetworkElement64> wide = QueryAs<INetworkElement64>(element)) {
    wide->get_OID64(&oid);
    wide->get_EID64(&eid);
  }
  wchar_t detail[96];
  std::swprintf(detail, 96, L"OID = %llu, EID = %llu", static_cast<unsigned long long>(oid),
                static_cast<unsigned long long>(eid));
  BString text;
  // The assignment describes itself with the ids as suffix. When none matches, the ids alone make
  // up the text. The evaluator's own code is not passed on: the caller gets
  // KX_E_EVALUATION_FAILED.
  if (assignment) {
    BString suffix(detail);
    BSTR described = nullptr;
    if (SUCCEEDED(assignment->get_Description(suffix, &described))) text.Attach(described);
  } else {
    text = BString(detail);
  }
  return PemmetUtil::ChainError(KX_E_EVALUATION_FAILED, IID_INetworkEvaluator, text);
}

HRESULT Kalvex::GetEdgeAttributeValue(INetworkEdge* edge, LONG sourceId, LONG attributeId, VARIANT* value,
                                      IRowValues* row) {
  if (!edge || !value) return E_POINTER;
  // A negative source means that the caller doesn't know it, so the edge is asked.
  if (sourceId < 0)
    if (HRESULT hr = edge->get_SourceID(&sourceId); FAILED(hr)) return hr;
  LONG direction = 0;
  // The evaluator is picked by the edge's own direction, while QueryElementValue and
  // QueryEdgeValues test the kind with their direction argument. The two must agree, or the kind
  // of one direction is paired with the evaluator of the other.
  if (HRESULT hr = edge->get_Direction(&direction); FAILED(hr)) return hr;
  INetworkEvaluator* evaluator = nullptr;
  evaluators_.GetEdgeEvaluator(sourceId, attributeId, direction, &evaluator);
  VariantClear(value);
  if (!evaluator) return S_OK;  // the table never says computed without an evaluator
  const HRESULT hr = evaluator->Evaluate(edge, row, value);
  return FinishEvaluation(hr, edge, attributeId, sourceId, ulvoNETEdge, direction, value);
}

HRESULT Kalvex::GetJunctionAttributeValue(INetworkJunction* junction, LONG sourceId, LONG attributeId, VARIANT* value,
                                          IRowValues* row) {
  if (!junction || !value) return E_POINTER;
  INetworkEvaluator* evaluator = nullptr;
  evaluators_.GetJunctionEvaluator(sourceId, attributeId, &evaluator);
  VariantClear(value);
  if (!evaluator) return S_OK;
  const HRESULT hr = evaluator->Evaluate(junction, row, value);
  return FinishEvaluation(hr, junction, attributeId, sourceId, ulvoNETJunction, 0, value);
}

HRESULT Kalvex::GetTurnAttributeValue(INetworkTurn* turn, LONG sourceId, bool inNetwork, LONG attributeId,
                                      VARIANT* value, IRowValues* row) {
  if (!turn || !value) return E_POINTER;
  INetworkEvaluator* evaluator = nullptr;
  VariantClear(value);
  if (!inNetwork) {
    // A constant default is preferred and returned as it stands, without FinishEvaluation. Only
    // KX_E_NO_DEFAULT_TURN_VALUE leads on to the default evaluator; other failures go back to the
    // caller.
    const HRESULT hr = evaluators_.GetDefaultTurnValue(attributeId, value);
    if (SUCCEEDED(hr)) return S_OK;
    if (hr != KX_E_NO_DEFAULT_TURN_VALUE) return hr;
    evaluators_.GetDefaultTurnEvaluator(attributeId, &evaluator);
  } else {
    evaluators_.GetTurnEvaluator(sourceId, attributeId, &evaluator);
  }
  // Without an evaluator the turn's value stays VT_EMPTY and the call still succeeds.
  if (!evaluator) return S_OK;
  const HRESULT hr = evaluator->Evaluate(turn, row, value);
  return FinishEvaluation(hr, turn, attributeId, sourceId, ulvoNETTurn, 0, value);
}

// Finding nothing is not an error: the answer is S_OK with a null *out, so callers must test the
// pointer. On a match the caller owns one reference.
HRESULT Kalvex::FindAssignment(LONG attributeId, LONG sourceId, LONG elementType, LONG direction,
                               INetworkAssignment** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stored_) return S_OK;
  ComPtr<IArray> assignments;
  if (HRESULT hr = stored_->get_NetworkAssignments(assignments.AddressOf()); FAILED(hr)) return hr;
  LONG count = 0;
  if (HRESULT hr = assignments->get_Count(&count); FAILED(hr)) return hr;
  // An assignment for the exact source must win over a default for the element type, wherever each
  // stands in the array, so the whole array is searched twice.
  for (int pass = 0; pass < 2; ++pass) {
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> item;
      if (FAILED(assignments->get_Element(i, item.AddressOf()))) continue;
      ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(item.Get());
      if (!assignment) continue;
      VARIANT_BOOL isDefault = 0;
      assignment->get_IsDefault(&isDefault);
      // Pass 0 skips the defaults and pass 1 skips the others: in pass 0 a default gives true ==
      // true and is passed over.
      if ((pass == 0) == (isDefault != 0)) continue;
      ComPtr<INetworkAttribute> attribute;
      LONG id = -1;
      if (FAILED(assignment->get_NetworkAttribute(attribute.AddressOf())) || !attribute ||
          FAILED(attribute->get_ID(&id)) || id != attributeId)
        continue;
      bool match = false;
      if (pass == 0) {
        ComPtr<INetworkSource> source;
        LONG sid = -1, dir = 0;
        // Junctions and turns are searched with direction 0, so their assignments match only if
        // they leave dir at 0.
        assignment->get_NetworkEdgeDirection(&dir);
        match = SUCCEEDED(assignment->get_NetworkSource(source.AddressOf())) && source &&
                SUCCEEDED(source->get_ID(&sid)) && sid == sourceId && dir == direction;
      } else {
        LONG type = 0;
        // A default is matched by element type alone; source and direction play no part.
        match = SUCCEEDED(assignment->get_NetworkElementType(&type)) && type == elementType;
      }
      if (match) {
        *out = assignment.Detach();
        return S_OK;
      }
    }
  }
  return S_OK;
}

}  // namespace kalvex::dataset
