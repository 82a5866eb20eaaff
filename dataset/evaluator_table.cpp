// The attribute evaluator table: resolved once per loaded definition, from the default assignments
// first (per element type, for every source of that type), then the per-source assignments, which
// replace what a default gave.
#include "dataset/evaluator_table.h"

#include <memory>

#include "dataset/source_walk.h"
#include "platform/com/bstr.h"

namespace kalvex::dataset {
namespace {

// Works out, per attribute and source, which evaluator answers for junctions, turns and each edge
// direction, and condenses that into per-attribute flags and constants. Build clears and sizes the
// table, writes the default assignments and then the per-source ones into the cells, and last
// derives the stored-for-all flags from the final kinds. Both assignment steps go through
// InitializeEvaluator, so an evaluator is initialised before its entry is written. The getters
// check ids through Holds and answer an id outside the table with a fixed fallback or an error
// instead of touching the arrays.
struct SourceInfo {
  ComPtr<INetworkSource> source;
  LONG id = -1;
  LONG elementType = 0;
};

// A source is appended only after both its id and element type were read; on a failure the list
// may already hold the sources before it, so callers return without using it.
HRESULT SourcesOf(IArray* sources, std::vector<SourceInfo>* out) {
  return ForEachSource(sources, E_NOINTERFACE, [&](INetworkSource* source) {
    SourceInfo info;
    info.source = ComPtr<INetworkSource>(source);
    HRESULT hr = source->get_ID(&info.id);
    if (FAILED(hr) || FAILED(hr = source->get_ElementType(&info.elementType))) return hr;
    out->push_back(std::move(info));
    return S_OK;
  });
}

bool ValidType(LONG elementType) { return elementType >= ulvoNETJunction && elementType <= ulvoNETTurn; }

// Decides whether one constant can answer for several sources. It errs towards different: the same
// number as VT_I2 and as VT_I4, or two equal values of a type not listed here, count as unequal,
// which only costs the shared constant.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I2: return a.iVal == b.iVal;
    case VT_I4: return a.lVal == b.lVal;
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8: return a.dblVal == b.dblVal;
    // Negating both sides makes any two non-zero flags equal, such as 1 and -1.
    case VT_BOOL: return !a.boolVal == !b.boolVal;
    case VT_BSTR: return BstrView(a.bstrVal) == BstrView(b.bstrVal);
    default: return false;
  }
}

// The value of a constant evaluator, or S_FALSE when the evaluator is none.
HRESULT ConstantOf(INetworkEvaluator* evaluator, VARIANT* value) {
  ComPtr<INetworkConstantEvaluator> constant = QueryAs<INetworkConstantEvaluator>(evaluator);
  if (!constant) return S_FALSE;
  return constant->get_ConstantValue(value);
}

}  // namespace

// VARIANT has no constructor, and VariantCopy and VariantClear first release what the target
// holds, so every slot must be VT_EMPTY before its first use.
AttributeEvaluatorTable::AttributeRow::AttributeRow() {
  for (VARIANT& v : constants) VariantInit(&v);
  VariantInit(&defaultTurnValue);
}

AttributeEvaluatorTable::AttributeRow::~AttributeRow() {
  for (VARIANT& v : constants) VariantClear(&v);
  VariantClear(&defaultTurnValue);
}

// With both highest ids at -1 Holds refuses every id, so the getters stay away from the released
// arrays.
void AttributeEvaluatorTable::Clear() {
  cells_.reset();
  attributes_.reset();
  highestSource_ = -1;
  highestAttribute_ = -1;
}

// The outputs start as null and stored and change only once every call has succeeded, so an early
// return leaves exactly that pair.
HRESULT InitializeEvaluator(INetworkAssignment* assignment, IKalvex* dataset, IDEKalvex* definition,
                            INetworkSource* source, INetworkAttribute* attribute, ComPtr<INetworkEvaluator>* evaluator,
                            VARIANT_BOOL* kind) {
  *evaluator = nullptr;
  *kind = kEvaluatorStored;
  ComPtr<IEvaluatedNetworkAttribute> evaluated = QueryAs<IEvaluatedNetworkAttribute>(attribute);
  if (!evaluated) return S_OK;
  ComPtr<INetworkEvaluator> made;
  HRESULT hr = assignment->get_Evaluator(&made);
  if (FAILED(hr)) return hr;
  if (!made) return S_OK;
  ComPtr<INetworkAttribute> face = evaluated.As<INetworkAttribute>();
  if (FAILED(hr = made->Initialize(dataset, definition, source, face.Get()))) return hr;
  ComPtr<INetworkEvaluatorInfo> info = made.As<INetworkEvaluatorInfo>();
  VARIANT_BOOL needsFields = VARIANT_FALSE;
  // An evaluator without the info face, or one that needs no fields, counts as computed; needing
  // fields makes it stored, with its values in the network's column.
  if (info && FAILED(hr = info->get_NeedsFields(&needsFields))) return hr;
  *kind = needsFields ? kEvaluatorStored : kEvaluatorComputed;
  *evaluator = std::move(made);
  return S_OK;
}

HRESULT AttributeEvaluatorTable::Build(LONG highestSourceId, LONG highestAttributeId, IKalvex* dataset,
                                       IDEKalvex* definition) {
  Clear();
  if (!definition || highestSourceId < 0 || highestAttributeId < 0) return E_INVALIDARG;
  highestSource_ = highestSourceId;
  highestAttribute_ = highestAttributeId;
  // SourceSpan reads highestSource_, so the highest ids must be set before the cells are sized.
  // With highest source 4 and highest attribute 2 there are 3 * 5 = 15 cells, and attribute 1 with
  // source 3 sits at 1 * 5 + 3 = 8.
  cells_ = std::make_unique<Cell[]>(static_cast<size_t>(highestAttribute_ + 1) * SourceSpan());
  attributes_ = std::make_unique<AttributeRow[]>(static_cast<size_t>(highestAttribute_) + 1);
  ComPtr<IArray> sources, assignments;
  HRESULT hr = definition->get_Sources(&sources);
  if (FAILED(hr) || FAILED(hr = definition->get_NetworkAssignments(&assignments))) return hr;
  std::vector<LONG> elementTypes(static_cast<size_t>(highestSource_) + 1, 0);
  LONG count = 0;
  if (FAILED(hr = assignments->get_Count(&count))) return hr;
  std::vector<ComPtr<INetworkAssignment>> list;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(hr = assignments->get_Element(i, &element))) return hr;
    ComPtr<INetworkAssignment> assignment = element.As<INetworkAssignment>();
    if (!assignment) return E_NOINTERFACE;
    list.push_back(std::move(assignment));
  }
  // The two passes make the order within the list irrelevant between the kinds: a default listed
  // after a source assignment must still not overwrite it.
  for (bool defaults : {true, false}) {
    for (const auto& assignment : list) {
      VARIANT_BOOL isDefault = VARIANT_FALSE;
      if (FAILED(hr = assignment->get_IsDefault(&isDefault))) return hr;
      if (!isDefault != !defaults) continue;
      hr = defaults ? TakeDefaultAssignment(assignment.Get(), sources.Get(), dataset, definition, elementTypes)
                    : TakeSourceAssignment(assignment.Get(), dataset, definition);
      if (FAILED(hr)) return hr;
    }
  }
  // Without defaults the element types of the sources still matter to the stored-for-all flags.
  std::vector<SourceInfo> infos;
  if (FAILED(hr = SourcesOf(sources.Get(), &infos))) return hr;
  for (const SourceInfo& info : infos)
    if (info.id >= 0 && info.id <= highestSource_) elementTypes[info.id] = info.elementType;
  // The flags depend on the final kinds, so they are derived after both passes; a source
  // assignment may have turned a computed default into a stored one.
  MarkStoredForAll(elementTypes);
  return S_OK;
}

// Writes one default into the cell of each source of its type whose id fits the table,
// initialising an evaluator for each. A missing attribute, an unusable type or an attribute id
// outside the table skips the assignment without failing the build.
HRESULT AttributeEvaluatorTable::TakeDefaultAssignment(INetworkAssignment* assignment, IArray* sources,
                                                       IKalvex* dataset, IDEKalvex* definition,
                                                       std::vector<LONG>& elementTypes) {
  LONG type = 0;
  ComPtr<INetworkAttribute> attribute;
  HRESULT hr = assignment->get_NetworkElementType(&type);
  if (FAILED(hr) || FAILED(hr = assignment->get_NetworkAttribute(&attribute))) return hr;
  if (!attribute || !ValidType(type)) return S_OK;
  LONG a = -1;
  if (FAILED(hr = attribute->get_ID(&a))) return hr;
  if (a < 0 || a > highestAttribute_) return S_OK;
  AttributeRow& row = attributes_[a];
  std::vector<SourceInfo> infos;
  if (FAILED(hr = SourcesOf(sources, &infos))) return hr;
  ComPtr<INetworkSource> lastTurnSource;
  for (const SourceInfo& info : infos) {
    if (info.id >= 0 && info.id <= highestSource_) elementTypes[info.id] = info.elementType;
    if (info.elementType != type || info.id < 0 || info.id > highestSource_) continue;
    ComPtr<INetworkEvaluator> evaluator;
    VARIANT_BOOL kind = kEvaluatorStored;
    if (FAILED(hr = InitializeEvaluator(assignment, dataset, definition, info.source.Get(), attribute.Get(),
                                        std::addressof(evaluator), &kind)))
      return hr;
    VARIANT value;
    VariantInit(&value);
    hr = evaluator ? ConstantOf(evaluator.Get(), &value) : S_FALSE;
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
      // The first constant is kept and later ones are compared with it. Sources giving 5, 5 and 5
      // leave 5 as the answer for the type; 5, 5 and 7 clear hasConstant, and nothing sets it
      // again until the table is rebuilt.
      if (row.constants[type].vt == VT_EMPTY)
        VariantCopy(&row.constants[type], &value);
      else if (!SameValue(row.constants[type], value))
        row.hasConstant[type] = VARIANT_FALSE;
    } else {
      row.hasConstant[type] = VARIANT_FALSE;
    }
    VariantClear(&value);
    Cell& cell = At(a, info.id);
    if (type == ulvoNETJunction) {
      cell.junction = {assignment, evaluator};
    } else if (type == ulvoNETEdge) {
      cell.along = {assignment, evaluator};
      cell.against = {assignment, evaluator};
      cell.againstKind = kind;
    } else {
      cell.turn = {assignment, evaluator};
      lastTurnSource = info.source;
    }
    // alongKind doubles as the kind for junctions and turns, whose entries have no second
    // direction.
    cell.alongKind = kind;
  }
  if (type != ulvoNETTurn) return S_OK;
  // Turns that belong to no source: initialised with a turn source (none when there is none).
  ComPtr<INetworkEvaluator> evaluator;
  VARIANT_BOOL kind = kEvaluatorStored;
  // The assignment's evaluator is taken and initialised once more after the loop, for the turns
  // without a source; the last turn source found stands in as theirs.
  if (FAILED(hr = InitializeEvaluator(assignment, dataset, definition, lastTurnSource.Get(), attribute.Get(),
                                      std::addressof(evaluator), &kind)))
    return hr;
  row.defaultTurn = {assignment, evaluator};
  VariantClear(&row.defaultTurnValue);
  row.hasDefaultTurnValue = false;
  if (evaluator) {
    hr = ConstantOf(evaluator.Get(), &row.defaultTurnValue);
    if (FAILED(hr)) return hr;
    row.hasDefaultTurnValue = hr == S_OK;
  }
  return S_OK;
}

HRESULT AttributeEvaluatorTable::TakeSourceAssignment(INetworkAssignment* assignment, IKalvex* dataset,
                                                      IDEKalvex* definition) {
  ComPtr<INetworkAttribute> attribute;
  ComPtr<INetworkSource> source;
  HRESULT hr = assignment->get_NetworkAttribute(&attribute);
  if (FAILED(hr) || FAILED(hr = assignment->get_NetworkSource(&source))) return hr;
  if (!attribute || !source) return S_OK;
  LONG a = -1, s = -1, type = 0;
  if (FAILED(hr = attribute->get_ID(&a)) || FAILED(hr = source->get_ID(&s)) ||
      FAILED(hr = source->get_ElementType(&type)))
    return hr;
  if (a < 0 || a > highestAttribute_ || s < 0 || s > highestSource_ || !ValidType(type)) return S_OK;
  ComPtr<INetworkEvaluator> evaluator;
  VARIANT_BOOL kind = kEvaluatorStored;
  if (FAILED(hr = InitializeEvaluator(assignment, dataset, definition, source.Get(), attribute.Get(), std::addressof(evaluator),
                                      &kind)))
    return hr;
  // One source with its own assignment is enough to end the shared constant; the values are not
  // compared, so even an equal constant switches it off.
  attributes_[a].hasConstant[type] = VARIANT_FALSE;
  Cell& cell = At(a, s);
  if (type == ulvoNETJunction) {
    cell.junction = {assignment, evaluator};
    cell.alongKind = kind;
  } else if (type == ulvoNETTurn) {
    cell.turn = {assignment, evaluator};
    cell.alongKind = kind;
  } else {
    // An edge assignment covers one direction; the entry for the other keeps what it had.
    LONG direction = 0;
    if (FAILED(hr = assignment->get_NetworkEdgeDirection(&direction))) return hr;
    if (direction == ulvoNEDAlongDigitized) {
      cell.along = {assignment, evaluator};
      cell.alongKind = kind;
    } else {
      cell.against = {assignment, evaluator};
      cell.againstKind = kind;
    }
  }
  return S_OK;
}

// storedForAll starts true and is only cleared here: one source of the type with a computed entry
// is enough. For an edge source either direction counts.
void AttributeEvaluatorTable::MarkStoredForAll(const std::vector<LONG>& elementTypes) {
  for (LONG a = 0; a <= highestAttribute_; ++a) {
    for (LONG s = 0; s <= highestSource_; ++s) {
      const LONG type = elementTypes[s];
      if (!ValidType(type)) continue;
      const Cell& cell = At(a, s);
      const bool computed = cell.alongKind == kEvaluatorComputed ||
                            (type == ulvoNETEdge && cell.againstKind == kEvaluatorComputed);
      if (computed) attributes_[a].storedForAll[type] = VARIANT_FALSE;
    }
  }
}

// An id outside the table gives S_OK and a null evaluator, the same answer as an entry without
// one, so callers must test the pointer.
HRESULT AttributeEvaluatorTable::GetJunctionEvaluator(LONG sourceId, LONG attributeId, INetworkEvaluator** out) const {
  if (!out) return E_POINTER;
  *out = Holds(attributeId, sourceId) ? At(attributeId, sourceId).junction.evaluator.Get() : nullptr;
  return S_OK;
}

HRESULT AttributeEvaluatorTable::GetEdgeEvaluator(LONG sourceId, LONG attributeId, LONG direction,
                                                  INetworkEvaluator** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!Holds(attributeId, sourceId)) return S_OK;
  const Cell& cell = At(attributeId, sourceId);
  *out = (direction == ulvoNEDAlongDigitized ? cell.along : cell.against).evaluator.Get();
  return S_OK;
}

HRESULT AttributeEvaluatorTable::GetTurnEvaluator(LONG sourceId, LONG attributeId, INetworkEvaluator** out) const {
  if (!out) return E_POINTER;
  *out = Holds(attributeId, sourceId) ? At(attributeId, sourceId).turn.evaluator.Get() : nullptr;
  return S_OK;
}

// Source 0 stands for the table as a whole in the Holds call: Build refuses a negative highest
// source, so in a built table only the attribute id is really tested.
HRESULT AttributeEvaluatorTable::GetDefaultTurnEvaluator(LONG attributeId, INetworkEvaluator** out) const {
  if (!out) return E_POINTER;
  *out = Holds(attributeId, 0) ? attributes_[attributeId].defaultTurn.evaluator.Get() : nullptr;
  return S_OK;
}

HRESULT AttributeEvaluatorTable::GetDefaultTurnValue(LONG attributeId, VARIANT* out) const {
  if (!out) return E_POINTER;
  // VariantInit does not release what out held, so the caller passes an empty VARIANT and clears
  // the copy it receives.
  VariantInit(out);
  if (!Holds(attributeId, 0) || !attributes_[attributeId].hasDefaultTurnValue) return KX_E_NO_DEFAULT_TURN_VALUE;
  return VariantCopy(out, &attributes_[attributeId].defaultTurnValue);
}

INetworkAssignment* AttributeEvaluatorTable::GetAssignment(LONG sourceId, LONG attributeId, LONG elementType,
                                                           LONG direction) const {
  if (!Holds(attributeId, sourceId)) return nullptr;
  const Cell& cell = At(attributeId, sourceId);
  switch (elementType) {
    case ulvoNETJunction: return cell.junction.assignment;
    case ulvoNETTurn: return cell.turn.assignment;
    case ulvoNETEdge: return (direction == ulvoNEDAlongDigitized ? cell.along : cell.against).assignment;
    default: return nullptr;
  }
}

VARIANT_BOOL AttributeEvaluatorTable::GetAlongEvaluatorKind(LONG sourceId, LONG attributeId) const {
  return Holds(attributeId, sourceId) ? At(attributeId, sourceId).alongKind : kEvaluatorStored;
}

VARIANT_BOOL AttributeEvaluatorTable::GetEdgeEvaluatorKind(LONG sourceId, LONG attributeId, LONG direction) const {
  if (!Holds(attributeId, sourceId)) return kEvaluatorStored;
  const Cell& cell = At(attributeId, sourceId);
  return direction == ulvoNEDAlongDigitized ? cell.alongKind : cell.againstKind;
}

VARIANT_BOOL AttributeEvaluatorTable::IsStoredForElementType(LONG elementType, LONG attributeId) const {
  if (!Holds(attributeId, 0) || !ValidType(elementType)) return VARIANT_TRUE;
  return attributes_[attributeId].storedForAll[elementType];
}

bool AttributeEvaluatorTable::GetConstantValue(LONG elementType, LONG attributeId, VARIANT* out) const {
  VariantInit(out);
  if (!Holds(attributeId, 0) || !ValidType(elementType)) return false;
  const AttributeRow& row = attributes_[attributeId];
  if (!row.hasConstant[elementType]) return false;
  VariantCopy(out, &row.constants[elementType]);
  return true;
}

}  // namespace kalvex::dataset
