/*
 * Runs a VBScript function for one network element and converts its result to the attribute's
 * value type. SetExpression builds the function text and tries it out; Initialize binds the
 * evaluator to a dataset and attribute and sizes the caches. Evaluate then finds the element's
 * cache slot, returns a kept value if there is one, and otherwise fills the script objects,
 * compiles on first need, runs the function and keeps the result. The script control holds the
 * same element objects from run to run, so they are refilled in place. Refresh reloads the
 * parameter values and empties the caches.
 */
#include "evaluators/network_script_evaluator.h"

#include "evaluators/evaluator_protocol.h"
#include "evaluators/script_support.h"
#include "framework/constants.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/com/safearray.h"

namespace kalvex {
namespace {

constexpr EvaluatorIdentity kIdentity{CLSID_NetworkScriptEvaluator, L"NetworkScriptEvaluator", L"ULVO VBScript",
                                     kScriptDisplayNameId, L"Script"};

// The generated text defines the function under this name and Evaluate runs it by this name, so
// both must use the same constant.
constexpr wchar_t kFunctionName[] = L"ulvo__Value";
constexpr LONG kCachePageSize = 100;

template <class I>
HRESULT CreateElement(REFCLSID clsid, ComPtr<I>& out) {
  // An object that already exists is kept. Compile hands the objects to the script control once,
  // so a replacement made later would be filled but not seen by the script.
  if (out) return S_OK;
  return CreateByClsid(clsid, &out);
}

HRESULT UsageTypeOf(INetworkAttribute* attribute, LONG* usageType) { return attribute->get_UsageType(usageType); }

// Clears the flag however the evaluation ends.
class EvaluationMark {
 public:
  explicit EvaluationMark(bool& flag) : flag_(flag) { flag_ = true; }
  ~EvaluationMark() { flag_ = false; }
  // Not copyable, because the destructor of a copy would clear the flag while the evaluation it
  // marks is still running.
  EvaluationMark(const EvaluationMark&) = delete;
  EvaluationMark& operator=(const EvaluationMark&) = delete;

 private:
  bool& flag_;
};

}  // namespace

NetworkScriptEvaluator::NetworkScriptEvaluator(IUnknown* outer) : ExpressionEvaluator(outer, kIdentity) {
  // Created here so that Refresh has an object to load before Initialize has run. The result is
  // not returned from a constructor; Refresh tests the pointer instead.
  CreateByClsid(CLSID_NetworkScriptEvaluatorFunctions, &functions_);
}

NetworkScriptEvaluator::~NetworkScriptEvaluator() = default;

HRESULT NetworkScriptEvaluator::SetExpression(BSTR expression, BSTR preLogic) {
  HRESULT hr = StoreTexts(expression, preLogic);
  if (FAILED(hr)) return hr;
  // The outcome of the previous text is dropped before the new one is tried, since Evaluate and
  // Verdict both act on this flag.
  testCompileFailed_ = false;
  compileErrorText_.clear();
  functionText_ = ScriptFunctionText(kFunctionName, L"", preLogic_, expression_);
  return TestCompile();
}

// The function alone in a control of its own: whether the user's text compiles, and why not.
HRESULT NetworkScriptEvaluator::TestCompile() {
  ComPtr<IScriptControl> control;
  HRESULT hr = CreateScriptControl(std::addressof(control));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = control->put_UseSafeSubset(VARIANT_FALSE))) return hr;
  if (FAILED(hr = control->put_Language(BString(kScriptLanguage)))) return hr;
  // Neither the constants nor the element objects are added to this control. VBScript looks names
  // up when the code runs, so a text that mentions Edge still compiles here and only faults of
  // syntax show up.
  if (SUCCEEDED(control->AddCode(BString(functionText_.c_str())))) return S_OK;
  // A text that does not compile is recorded in the flag and the error text. The return value only
  // tells whether that error text could be read, so SetExpression can succeed with a text that
  // Evaluate will refuse.
  testCompileFailed_ = true;
  return ScriptErrorText(control.Get(), &compileErrorText_);
}

HRESULT NetworkScriptEvaluator::Initialize(IKalvex* dataset, IDEKalvex* definition, INetworkSource*,
                                           INetworkAttribute* attribute) {
  if (!definition || !attribute) return E_INVALIDARG;
  ComPtr<IKalvexQuery> queries = QueryAs<IKalvexQuery>(dataset);
  if (!queries) return E_INVALIDARG;
  // Every step that can fail works on new values, so that a failed call leaves the evaluator as it was.
  LONG junctionCount = 0, edgeCount = 0, turnCount = -1, dataType = 0;
  VARTYPE valueType = VT_EMPTY;
  VARIANT_BOOL supportsTurns = VARIANT_FALSE;
  HRESULT hr = queries->get_ElementCount(ulvoNETJunction, &junctionCount);
  if (FAILED(hr) || FAILED(hr = queries->get_ElementCount(ulvoNETEdge, &edgeCount))) return hr;
  if (FAILED(hr = attribute->get_DataType(&dataType))) return hr;
  if (FAILED(hr = ValueTypeOfDataType(dataType, &valueType))) return hr;
  if (FAILED(hr = dataset->get_SupportsTurns(&supportsTurns))) return hr;
  if (supportsTurns && FAILED(hr = queries->get_ElementCount(ulvoNETTurn, &turnCount))) return hr;
  ValueCaches caches;
  // A turn count of -1 means that the dataset has no turns, and no turn array is made.
  if (FAILED(hr = MakeCaches(junctionCount, edgeCount, supportsTurns ? turnCount : -1, &caches))) return hr;
  // The element objects are made again for this dataset.
  ComPtr<INetworkEdge> scratchEdge;
  ComPtr<INetworkJunction> scratchJunction;
  // Both locals are empty, so CreateElement really creates here instead of keeping an object.
  if (FAILED(hr = CreateElement(CLSID_NetworkEdge, scratchEdge))) return hr;
  if (FAILED(hr = CreateElement(CLSID_NetworkJunction, scratchJunction))) return hr;
  ComPtr<INetworkAttribute2> second = QueryAs<INetworkAttribute2>(attribute);
  // The raw pointer outlives the local reference in second, so it stays valid only as long as the
  // attribute itself does.
  INetworkAttribute* kept = second ? static_cast<INetworkAttribute*>(second.Get()) : attribute;
  ComPtr<INetworkScriptEvaluatorFunctionsSetup> functions;
  // A new object is loaded instead of the current one, because LoadValues clears its table first
  // and a failure would otherwise lose the values in use.
  if (FAILED(hr = CreateByClsid(CLSID_NetworkScriptEvaluatorFunctions, &functions))) return hr;
  if (FAILED(hr = functions->LoadValues(kept))) return hr;

  junctionCount_ = junctionCount;
  edgeCount_ = edgeCount;
  turnCount_ = turnCount;
  valueType_ = valueType;
  supportsTurns_ = supportsTurns;
  AdoptCaches(std::move(caches));
  queries_ = queries.Get();
  initialized_ = true;
  // The old control was given the element objects and the Attribute object of the previous
  // binding. Dropping it together with those objects makes the next evaluation create new ones and
  // compile against them.
  compiled_ = false;
  script_ = nullptr;
  ReleaseScriptObjects();
  scratchEdge_ = std::move(scratchEdge);
  scratchJunction_ = std::move(scratchJunction);
  attribute_ = kept;
  functions_ = std::move(functions);
  return S_OK;
}

HRESULT NetworkScriptEvaluator::MakeCaches(LONG junctionCount, LONG edgeCount, LONG turnCount, ValueCaches* out) {
  try {
    // One slot more than the count, so that the count itself is a valid index: 250 junctions give
    // 251 slots, indexes 0 to 250.
    out->junction = std::make_unique<PagedValueArray>(junctionCount + 1, kCachePageSize);
    out->edgeAlong = std::make_unique<PagedValueArray>(edgeCount + 1, kCachePageSize);
    out->edgeAgainst = std::make_unique<PagedValueArray>(edgeCount + 1, kCachePageSize);
    if (turnCount >= 0) out->turn = std::make_unique<PagedValueArray>(turnCount + 1, kCachePageSize);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void NetworkScriptEvaluator::AdoptCaches(ValueCaches&& caches) {
  junctionCache_ = std::move(caches.junction);
  edgeAlongCache_ = std::move(caches.edgeAlong);
  edgeAgainstCache_ = std::move(caches.edgeAgainst);
  turnCache_ = std::move(caches.turn);
  // Turns kept by their edges belong to the same binding as the arrays, so they are discarded
  // whenever the arrays change.
  turnsByEdges_.Clear();
}

HRESULT NetworkScriptEvaluator::RebuildCaches() {
  // The old values go first, so that their memory serves the new arrays.
  AdoptCaches(ValueCaches{});
  ValueCaches caches;
  // If this fails, the array pointers stay null. Look and Keep then skip the arrays, so those
  // elements are computed at each evaluation and no stale value is returned.
  const HRESULT hr = MakeCaches(junctionCount_, edgeCount_, supportsTurns_ ? turnCount_ : -1, &caches);
  if (FAILED(hr)) return hr;
  AdoptCaches(std::move(caches));
  return S_OK;
}

void NetworkScriptEvaluator::ReleaseScriptObjects() {
  // Clearing these also makes CreateElement build new objects at the next fill.
  fromEdge_ = nullptr;
  toEdge_ = nullptr;
  atJunction_ = nullptr;
  edge_ = nullptr;
  junction_ = nullptr;
  turn_ = nullptr;
}

HRESULT NetworkScriptEvaluator::ReadTurnEnds(INetworkTurn* turn, LONG* firstEdge, LONG* firstDirection,
                                             LONG* lastEdge, LONG* lastDirection, LONG* junction) {
  // Reads only the two ends of the turn and its junction: with three edges, positions 0 and 2 are
  // queried. The same scratch edge serves both ends, so the id and direction of the first must be
  // read out before the second query overwrites them. The scratch objects are separate from those
  // the script sees, because a nested Evaluate comes through here for its cache lookup while the
  // outer script is still running.
  LONG count = 0;
  HRESULT hr = turn->get_EdgeCount(&count);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = turn->QueryEdge(0, scratchEdge_.Get())) || FAILED(hr = scratchEdge_->get_EID(firstEdge)) ||
      FAILED(hr = scratchEdge_->get_Direction(firstDirection)))
    return hr;
  if (FAILED(hr = turn->QueryEdge(count - 1, scratchEdge_.Get())) || FAILED(hr = scratchEdge_->get_EID(lastEdge)) ||
      FAILED(hr = scratchEdge_->get_Direction(lastDirection)))
    return hr;
  if (FAILED(hr = turn->QueryAtJunction(scratchJunction_.Get()))) return hr;
  return scratchJunction_->get_EID(junction);
}

HRESULT NetworkScriptEvaluator::FindCacheSlot(INetworkElement* element, LONG kind, LONG eid, CacheSlot* slot) {
  slot->index = eid;
  HRESULT hr = S_OK;
  switch (kind) {
    case ulvoNETJunction:
      slot->array = junctionCache_.get();
      return S_OK;
    case ulvoNETEdge: {
      ComPtr<INetworkEdge> edge = QueryAs<INetworkEdge>(element);
      if (!edge) return E_NOINTERFACE;
      LONG direction = 0;
      if (FAILED(hr = edge->get_Direction(&direction))) return hr;
      // Each direction of an edge has its own array, as the script can return different values for
      // the two directions of one edge id.
      slot->array = direction == ulvoNEDAlongDigitized ? edgeAlongCache_.get() : edgeAgainstCache_.get();
      return S_OK;
    }
    case ulvoNETTurn: {
      ComPtr<INetworkTurn> turn = QueryAs<INetworkTurn>(element);
      if (!turn) return E_NOINTERFACE;
      LONG hasId = 0;
      if (FAILED(hr = turn->get_HasElementID(&hasId))) return hr;
      // A turn with an element id is kept by that id in the turn array. One without has no index
      // to use, so it is kept under its first edge, junction and last edge.
      if (hasId) {
        slot->array = turnCache_.get();
        return S_OK;
      }
      LONG first = -1, firstDirection = 0, last = -1, lastDirection = 0, junction = -1;
      if (FAILED(hr = ReadTurnEnds(turn.Get(), &first, &firstDirection, &last, &lastDirection, &junction))) return hr;
      slot->byEdges = true;
      slot->firstEdge = static_cast<uint32_t>(first);
      slot->junction = static_cast<uint32_t>(junction);
      slot->lastEdge = static_cast<uint32_t>(last);
      return S_OK;
    }
    default:
      // An element of another kind gets a slot with no array: it is evaluated each time and never
      // kept.
      return S_OK;
  }
}

void NetworkScriptEvaluator::Look(const CacheSlot& slot, Variant& value) const {
  // On a miss the caller's variant stays empty, which Evaluate takes as the sign to run the
  // script.
  if (slot.byEdges)
    turnsByEdges_.Find(slot.firstEdge, slot.junction, slot.lastEdge, value.Ptr());
  else if (slot.array)
    slot.array->Get(slot.index, value.Ptr());
}

void NetworkScriptEvaluator::Keep(const CacheSlot& slot, const Variant& value) {
  if (slot.byEdges)
    turnsByEdges_.Insert(slot.firstEdge, slot.junction, slot.lastEdge, value.Get());
  else if (slot.array)
    slot.array->Set(slot.index, value.Get());
}

HRESULT NetworkScriptEvaluator::Evaluate(INetworkElement* element, IRowValues*, VARIANT* value) {
  if (!value) return E_POINTER;
  if (!element) return E_INVALIDARG;
  if (testCompileFailed_) return PemmetUtil::ChainError(KX_E_SCRIPT_NOT_COMPILED, IID_INetworkEvaluator, nullptr);
  if (!initialized_) return PemmetUtil::ChainError(KX_E_EVALUATOR_NOT_INITIALIZED, IID_INetworkEvaluator, nullptr);

  LONG kind = 0, eid = -1;
  HRESULT hr = element->get_ElementType(&kind);
  if (FAILED(hr) || FAILED(hr = element->get_EID(&eid))) return hr;
  CacheSlot slot;
  if (FAILED(hr = FindCacheSlot(element, kind, eid, &slot))) return hr;
  // The lookup comes before the test for a nested evaluation, so a script may still read its own
  // attribute from an element whose value is already kept.
  Variant found;
  Look(slot, found);
  if (found.Type() != VT_EMPTY) {
    // The caller's variant is treated as uninitialised: whatever it held is overwritten, not
    // freed. Detach then passes ownership of the value to the caller.
    VariantInit(value);
    *value = found.Detach();
    return S_OK;
  }

  // A script that reaches its own attribute again, through the element objects, would refill the
  // objects it is reading and run itself without end: the nested evaluation fails instead.
  if (evaluating_) return PemmetUtil::ChainError(KX_E_SCRIPT_RUN_FAILED, IID_INetworkEvaluator, nullptr);
  EvaluationMark mark(evaluating_);
  // Filling must come before compiling, because Compile registers only those objects that exist at
  // that moment.
  if (FAILED(hr = FillScriptObjects(element, kind, eid))) return hr;
  if (!compiled_ && FAILED(hr = Compile())) return hr;
  if (!script_) return PemmetUtil::ChainError(KX_E_SCRIPT_ENGINE_UNAVAILABLE, IID_INetworkEvaluatorInfo, nullptr);
  Variant result;
  if (FAILED(script_->Run(BString(kFunctionName), &arguments_.Ptr()->parray, result.Ptr()))) {
    // The script's own words say why; the caller's record names the element.
    std::wstring why;
    const bool said = SUCCEEDED(ScriptErrorText(script_.Get(), &why));
    return PemmetUtil::ChainError(KX_E_SCRIPT_RUN_FAILED, IID_INetworkEvaluator, said ? why.c_str() : nullptr);
  }
  Variant converted;
  // The conversion comes before Keep, so the cache holds values of the attribute's type. With a
  // value type of VT_R8, a script that returns the text "12" is kept and returned as the number
  // 12.
  if (FAILED(hr = VariantChangeType(converted.Ptr(), &result.Get(), 0, valueType_))) return hr;
  Keep(slot, converted);
  VariantInit(value);
  *value = converted.Detach();
  return S_OK;
}

HRESULT NetworkScriptEvaluator::FillScriptObjects(INetworkElement* element, LONG kind, LONG eid) {
  HRESULT hr = S_OK;
  switch (kind) {
    case ulvoNETEdge: {
      fromEdge_ = toEdge_ = nullptr;
      atJunction_ = junction_ = nullptr;
      turn_ = nullptr;
      LONG direction = 0;
      // The interface needs no test here, since FindCacheSlot has already obtained it from the
      // same element.
      if (FAILED(hr = QueryAs<INetworkEdge>(element)->get_Direction(&direction))) return hr;
      // The objects of the other kinds were dropped above, but edge_ stays and is refilled, so the
      // script sees the new edge through the object it already has.
      if (FAILED(hr = CreateElement(CLSID_NetworkEdge, edge_))) return hr;
      return queries_->QueryEdge(eid, direction, edge_.Get());
    }
    case ulvoNETJunction:
      fromEdge_ = toEdge_ = edge_ = nullptr;
      atJunction_ = nullptr;
      turn_ = nullptr;
      if (FAILED(hr = CreateElement(CLSID_NetworkJunction, junction_))) return hr;
      return queries_->QueryJunction(eid, junction_.Get());
    case ulvoNETTurn:
      edge_ = nullptr;
      junction_ = nullptr;
      return FillTurnObjects(element, eid);
    default:
      ReleaseScriptObjects();
      return S_OK;
  }
}

HRESULT NetworkScriptEvaluator::FillTurnObjects(INetworkElement* element, LONG eid) {
  ComPtr<INetworkTurn> turn = QueryAs<INetworkTurn>(element);
  LONG first = -1, firstDirection = 0, last = -1, lastDirection = 0, junction = -1, hasId = 0;
  HRESULT hr = ReadTurnEnds(turn.Get(), &first, &firstDirection, &last, &lastDirection, &junction);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CreateElement(CLSID_NetworkEdge, fromEdge_)) ||
      FAILED(hr = queries_->QueryEdge(first, firstDirection, fromEdge_.Get())))
    return hr;
  if (FAILED(hr = CreateElement(CLSID_NetworkEdge, toEdge_)) ||
      FAILED(hr = queries_->QueryEdge(last, lastDirection, toEdge_.Get())))
    return hr;
  if (FAILED(hr = CreateElement(CLSID_NetworkJunction, atJunction_)) ||
      FAILED(hr = queries_->QueryJunction(junction, atJunction_.Get())))
    return hr;
  // The two edges and the junction are filled for both sorts of turn; only the turn object itself
  // is filled differently with and without an id.
  if (FAILED(hr = turn->get_HasElementID(&hasId))) return hr;
  if (hasId) {
    if (FAILED(hr = CreateElement(CLSID_NetworkTurn, turn_))) return hr;
    return queries_->QueryTurn(eid, turn_.Get());
  }
  ComPtr<IKalvexTurns> turns = QueryAs<IKalvexTurns>(queries_);
  if (!turns) return E_NOINTERFACE;
  // The first turn without an id creates the object; later ones set up the same object again,
  // which keeps the one given to the script.
  if (!turn_) return turns->CreateTurn(first, junction, last, firstDirection, lastDirection, &turn_);
  return turns->InitTurn(first, junction, last, firstDirection, lastDirection, turn_.Get());
}

HRESULT NetworkScriptEvaluator::Compile() {
  HRESULT hr = S_OK;
  if (!script_ && FAILED(hr = CreateScriptControl(std::addressof(script_)))) return hr;
  if (FAILED(hr = script_->put_UseSafeSubset(VARIANT_FALSE))) return hr;
  if (FAILED(hr = script_->put_Language(BString(kScriptLanguage)))) return hr;
  if (FAILED(hr = script_->AddCode(BString(kScriptConstantsPrelude)))) return hr;
  if (FAILED(hr = script_->AddCode(BString(functionText_.c_str())))) return hr;
  // With the user interface off, a call such as MsgBox cannot hold up the evaluation waiting for
  // someone to answer it.
  if (FAILED(hr = script_->put_AllowUI(VARIANT_FALSE))) return hr;
  const struct {
    const wchar_t* name;
    IDispatch* object;
  } objects[] = {{L"fromEdge", fromEdge_.Get()}, {L"atJunction", atJunction_.Get()}, {L"toEdge", toEdge_.Get()},
                 {L"Edge", edge_.Get()},         {L"Junction", junction_.Get()},     {L"Turn", turn_.Get()}};
  // Only filled objects get a name in the script. For a turn these are fromEdge, atJunction,
  // toEdge and Turn; for an edge, Edge alone.
  for (const auto& object : objects)
    if (object.object && FAILED(hr = script_->AddObject(BString(object.name), object.object, VARIANT_FALSE)))
      return hr;
  ComPtr<IDispatch> functions = QueryAs<IDispatch>(functions_.Get());
  // The last argument adds the object's members to the global names, so a script can write
  // Value("x") as well as Attribute.Value("x").
  if (FAILED(hr = script_->AddObject(BString(L"Attribute"), functions.Get(), VARIANT_TRUE))) return hr;
  arguments_.Clear();
  // The function takes no parameters, but Run expects an array, so an empty one is made once and
  // used for each run. The variant owns it from here on.
  SAFEARRAY* none = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  if (!none) return E_OUTOFMEMORY;
  arguments_.Ptr()->vt = VT_ARRAY | VT_VARIANT;
  arguments_.Ptr()->parray = none;
  // Set last, so that a failure in an earlier step makes the next evaluation try to compile again.
  compiled_ = true;
  return S_OK;
}

HRESULT NetworkScriptEvaluator::Refresh() {
  if (!functions_) return E_OUTOFMEMORY;
  // The values are reloaded into the object the script already holds, so no new compilation is
  // needed. The caches must go as well, since their values may have been computed from the old
  // parameters.
  HRESULT hr = functions_->LoadValues(attribute_);
  if (FAILED(hr)) return hr;
  // Before the first initialisation there are no counts to size caches by.
  return initialized_ ? RebuildCaches() : S_OK;
}

HRESULT NetworkScriptEvaluator::SupportsSource(INetworkSource*, INetworkAttribute* attribute,
                                               VARIANT_BOOL* supported) {
  return SupportsDefault(0, attribute, supported);
}

HRESULT NetworkScriptEvaluator::SupportsDefault(LONG, INetworkAttribute* attribute, VARIANT_BOOL* supported) {
  if (!supported) return E_POINTER;
  if (!attribute) return E_INVALIDARG;
  LONG usageType = 0;
  const HRESULT hr = UsageTypeOf(attribute, &usageType);
  if (FAILED(hr)) return hr;
  *supported = usageType == ulvoNAUTHierarchy ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

HRESULT NetworkScriptEvaluator::Verdict(INetworkAttribute* attribute, LONG* errorCode, BSTR* errorDescription,
                                        BSTR* errorDetail, VARIANT_BOOL* valid) {
  *valid = VARIANT_FALSE;
  LONG usageType = 0;
  const HRESULT hr = UsageTypeOf(attribute, &usageType);
  if (FAILED(hr)) return hr;
  LONG code = 0;
  const wchar_t* detail = nullptr;
  // The order decides which problem is reported: the hierarchy usage comes before any fault in the
  // text. An empty expression and one that does not compile share a code, but only the second has
  // a detail.
  if (usageType == ulvoNAUTHierarchy) {
    code = KX_E_SCRIPT_ON_HIERARCHY;
  } else if (expression_.empty()) {
    code = KX_E_EXPRESSION_INVALID;
  } else if (testCompileFailed_) {
    code = KX_E_EXPRESSION_INVALID;
    detail = compileErrorText_.c_str();
  }
  FillVerdict(code, detail, errorCode, errorDescription, errorDetail, valid);
  return S_OK;
}

HRESULT NetworkScriptEvaluator::ValidateSource(IUnknown*, INetworkSource* source, INetworkAttribute* attribute,
                                               LONG* errorCode, BSTR* errorDescription, BSTR* errorDetail,
                                               VARIANT_BOOL* valid) {
  if (!VerdictOutsGiven(errorCode, errorDescription, errorDetail, valid)) return E_POINTER;
  if (!source || !attribute) return E_INVALIDARG;
  return Verdict(attribute, errorCode, errorDescription, errorDetail, valid);
}

HRESULT NetworkScriptEvaluator::ValidateDefault(LONG, INetworkAttribute* attribute, LONG* errorCode,
                                                BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) {
  if (!VerdictOutsGiven(errorCode, errorDescription, errorDetail, valid)) return E_POINTER;
  if (!attribute) return E_INVALIDARG;
  return Verdict(attribute, errorCode, errorDescription, errorDetail, valid);
}

}  // namespace kalvex
