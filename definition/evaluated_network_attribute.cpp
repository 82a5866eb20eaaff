/*
 * Extends the plain network attribute with assignments that say which evaluator supplies its
 * values: one default each for junctions, edges and turns, and a list keyed by network source and
 * edge direction. Setting an evaluator reuses the assignment already in that place and creates one
 * only when there is none. Refreshing, clearing IDs, validating and cloning go over the defaults
 * first and then the list, through one shared walk whose visitor can stop it early. The base class
 * handles the plain fields, and the stream, XML, clone and comparison methods here build on it.
 */
#include "definition/evaluated_network_attribute.h"

#include <array>
#include <memory>

#include "definition/assignment_texts.h"
#include "definition/signpost_storage_check.h"
#include "definition/evaluator_class.h"
#include "definition/value_object_support.h"
#include "framework/constants.h"
#include "framework/module_texts.h"
#include "framework/source_interfaces.h"
#include "framework/text_helpers.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/core/constants.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/gis/sorbane_util.h"

namespace kalvex {
namespace {

// Registration happens as a side effect of initialising this constant when the module loads.
// Nothing reads the value, hence the attribute that silences the warning.
[[maybe_unused]] const bool kXmlTypeRegistered =
    RegisterXmlType(xmlnames::EvaluatedNetworkAttribute, CLSID_EvaluatedNetworkAttribute);

// The stream record: version 1 for documents of version 1, else version 3 with the use-by-default
// flag and the parameters (version 2 records carry the flag only).
constexpr SHORT kRecordVersionOld = 1;
// Save does not write this version. Load uses it as the lowest version that carries the flag.
constexpr SHORT kRecordVersionFlag = 2;
constexpr SHORT kRecordVersion = 3;

// The spatial-database release a use-by-default attribute needs in a feature dataset.
constexpr LONG kUseByDefaultMajor = 2;
constexpr LONG kUseByDefaultMinor = 2;
constexpr LONG kUseByDefaultBuild = -1;

HRESULT RaiseOnAttribute(HRESULT code) { return PemmetUtil::ChainError(code, IID_IEvaluatedNetworkAttribute, nullptr); }

// A new evaluator of the same class holding the same data.
HRESULT CopyEvaluator(INetworkEvaluatorInfo* info, INetworkEvaluatorInfo** out) {
  *out = nullptr;
  ComPtr<INetworkEvaluator> evaluator = QueryAs<INetworkEvaluator>(info);
  if (!evaluator) return E_NOINTERFACE;
  CLSID clsid = GUID_NULL;
  // The class is asked of the evaluator itself, since the interface alone does not tell which kind
  // of evaluator to create.
  HRESULT hr = EvaluatorClassOf(evaluator.Get(), &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IPropertySet> data;
  hr = evaluator->get_Data(&data);
  if (FAILED(hr)) return hr;
  ComPtr<INetworkEvaluator> copy;
  hr = CreateByClsid(clsid, &copy);
  if (FAILED(hr)) return hr;
  // The property set is handed over as received and is not cloned here, so how independent the two
  // evaluators are rests on their own get_Data and put_Data.
  hr = copy->put_Data(data.Get());
  if (FAILED(hr)) return hr;
  // The query takes the reference the caller will own; the local pointer drops its own on return.
  return copy->QueryInterface(iid_of<INetworkEvaluatorInfo>(), reinterpret_cast<void**>(out));
}

}  // namespace

EvaluatedNetworkAttribute::EvaluatedNetworkAttribute(IUnknown* outer) : NetworkAttribute(outer) {
  // A constructor cannot return a failure, so the list may be null from here on. The shared walk
  // and get_Evaluators report that as E_OUTOFMEMORY, and IsEqual treats it as a difference.
  CreateHostArray(&evaluators_);
}

// Members go in reverse order: the per-source list, then the turn, edge and junction defaults.
EvaluatedNetworkAttribute::~EvaluatedNetworkAttribute() = default;

HRESULT EvaluatedNetworkAttribute::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Only what this class adds is answered here. Everything else goes to the base, so an interface
  // added to this class needs its own test before that call.
  if (InterfaceMatch<IEvaluatedNetworkAttribute2>::Matches(riid))
    return ReturnInterfaceAddRef(static_cast<IEvaluatedNetworkAttribute2*>(this), ppv);
  return NetworkAttribute::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT EvaluatedNetworkAttribute::GetClassID(CLSID* out) { return WriteClassId(CLSID_EvaluatedNetworkAttribute, out); }

// ---------------------------------------------------------------------------------------------
// Evaluators by element type and by source

ComPtr<INetworkAssignment>* EvaluatedNetworkAttribute::DefaultSlot(LONG elementType) {
  // Returns the address of the member, not a copy, so that put_DefaultEvaluator can fill an empty
  // slot through it. Any other element type gives null, which both callers turn into E_INVALIDARG.
  switch (elementType) {
    // std::addressof gives the address of the ComPtr itself; a plain & is used in this file to
    // receive a new interface pointer.
    case ulvoNETJunction: return std::addressof(defaultJunction_);
    case ulvoNETEdge: return std::addressof(defaultEdge_);
    case ulvoNETTurn: return std::addressof(defaultTurn_);
    default: return nullptr;
  }
}

HRESULT EvaluatedNetworkAttribute::put_DefaultEvaluator(LONG elementType, INetworkEvaluatorInfo* evaluator) {
  // Null is an error here, not a request to remove: unlike put_Evaluator, this method offers no
  // way to clear a default.
  if (!evaluator) return E_INVALIDARG;
  // A default assignment is given no network source, so an evaluator that works from fields is
  // refused, even before the element type is checked.
  if (QueryAs<INetworkFieldEvaluator>(evaluator)) return RaiseOnAttribute(KX_E_FIELD_EVALUATOR_AS_DEFAULT);
  ComPtr<INetworkEvaluator> networkEvaluator = QueryAs<INetworkEvaluator>(evaluator);
  ComPtr<INetworkAssignment>* slot = DefaultSlot(elementType);
  if (!slot) return E_INVALIDARG;
  // Something that is no evaluator would leave a default without one.
  if (!networkEvaluator) return E_NOINTERFACE;
  // The existing assignment object stays and only its evaluator changes, so anyone already holding
  // that assignment sees the new evaluator.
  if (*slot) return (*slot)->putref_Evaluator(networkEvaluator.Get());

  ComPtr<INetworkAssignment> assignment;
  HRESULT hr = CreateByClsid(CLSID_NetworkAssignment, &assignment);
  if (FAILED(hr)) return hr;
  assignment->putref_NetworkAttribute(PlainFace());
  assignment->put_NetworkEdgeDirection(ulvoNEDNone);
  // The slot is filled only after this has succeeded; on failure the new assignment is released
  // and the attribute still has no default of this type.
  hr = assignment->putref_Evaluator(networkEvaluator.Get());
  if (FAILED(hr)) return hr;
  assignment->put_IsDefault(VARIANT_TRUE);
  assignment->put_NetworkElementType(elementType);
  *slot = std::move(assignment);
  return S_OK;
}

HRESULT EvaluatedNetworkAttribute::get_DefaultEvaluator(LONG elementType, INetworkEvaluatorInfo** evaluator) {
  if (!evaluator) return E_POINTER;
  *evaluator = nullptr;
  ComPtr<INetworkAssignment>* slot = DefaultSlot(elementType);
  if (!slot) return E_INVALIDARG;
  // Having no default is not an error: the caller gets S_OK with a null evaluator and must test
  // the pointer.
  if (!*slot) return S_OK;
  ComPtr<INetworkEvaluator> made;
  const HRESULT hr = (*slot)->get_Evaluator(&made);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(iid_of<INetworkEvaluatorInfo>(), reinterpret_cast<void**>(evaluator));
}

HRESULT EvaluatedNetworkAttribute::CheckSourceAndDirection(INetworkSource* source, LONG direction) {
  if (!source) return E_INVALIDARG;
  LONG sourceType = 0;
  const HRESULT hr = source->get_SourceType(&sourceType);
  if (FAILED(hr)) return hr;
  switch (sourceType) {
    case ulvoNSTEdgeFeature:
      // An edge source needs one of the two digitized directions, so a single edge source can have
      // two assignments, one for each way along it. ulvoNEDNone is refused.
      if (direction != ulvoNEDAlongDigitized && direction != ulvoNEDAgainstDigitized)
        return RaiseOnAttribute(KX_E_EDGE_SOURCE_DIRECTION);
      return S_OK;
    case ulvoNSTSystemJunction:
    case ulvoNSTJunctionFeature:
      // Junctions and, below, turns have no direction, so anything but ulvoNEDNone is refused.
      // This leaves one possible key for each such source.
      return direction != ulvoNEDNone ? RaiseOnAttribute(KX_E_JUNCTION_SOURCE_DIRECTION) : S_OK;
    case ulvoNSTTurnFeature:
      return direction != ulvoNEDNone ? RaiseOnAttribute(KX_E_TURN_SOURCE_DIRECTION) : S_OK;
    default:
      // Other source types, ulvoNSTNetworkSource among them, are accepted with whatever direction
      // is given.
      return S_OK;
  }
}

// Calls the visitor with index and assignment in list order. The visitor returns S_OK to go on,
// S_FALSE to stop early, or a failure that ends the walk and is passed to the caller. An early
// stop comes back as S_OK, so a visitor that finds something has to record it in a captured
// variable.
template <class Visit>
HRESULT EvaluatedNetworkAttribute::ForEachSourceAssignment(Visit&& visit) {
  if (!evaluators_) return E_OUTOFMEMORY;
  LONG count = 0;
  // The count is read once, before the loop, so a visitor must not add or remove assignments.
  // put_Evaluator therefore changes the list only after its search has finished.
  HRESULT hr = evaluators_->get_Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    hr = evaluators_->get_Element(i, &element);
    if (FAILED(hr)) return hr;
    const ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(element.Get());
    // The list goes out through get_Evaluators and could receive other objects; one that is no
    // assignment ends the walk with an error and is not skipped.
    if (!assignment) return E_NOINTERFACE;
    hr = visit(i, assignment.Get());
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) break;
  }
  return S_OK;
}

HRESULT EvaluatedNetworkAttribute::FindSourceAssignment(INetworkSource* source, LONG direction, LONG* index,
                                                        ComPtr<INetworkAssignment>& found) {
  *index = -1;
  found = nullptr;
  // Finding nothing is a success with index -1 and a null assignment, so callers test the
  // assignment and not the result. With entries for (A, along) and (A, against), a search for (A,
  // against) passes index 0 and stops at index 1.
  return ForEachSourceAssignment([&](LONG i, INetworkAssignment* assignment) -> HRESULT {
    ComPtr<INetworkSource> assigned;
    HRESULT hr = assignment->get_NetworkSource(&assigned);
    if (FAILED(hr)) return hr;
    LONG assignedDirection = 0;
    hr = assignment->get_NetworkEdgeDirection(&assignedDirection);
    if (FAILED(hr)) return hr;
    // The very same source object, not an equal one.
    if (assigned.Get() != source || assignedDirection != direction) return S_OK;
    *index = i;
    found = ComPtr<INetworkAssignment>(assignment);
    // Stops at the first match, so that index and assignment belong to the same entry.
    return S_FALSE;
  });
}

HRESULT EvaluatedNetworkAttribute::put_Evaluator(INetworkSource* source, LONG edgeDirection,
                                                 INetworkEvaluatorInfo* evaluator) {
  HRESULT hr = CheckSourceAndDirection(source, edgeDirection);
  if (FAILED(hr)) return hr;
  LONG index = -1;
  ComPtr<INetworkAssignment> match;
  hr = FindSourceAssignment(source, edgeDirection, &index, match);
  if (FAILED(hr)) return hr;
  // A null evaluator removes the assignment, and removing one that is not there succeeds. The
  // index is still right because nothing has touched the list since the search.
  if (!evaluator) return match ? evaluators_->Remove(index) : S_OK;

  ComPtr<INetworkEvaluator> networkEvaluator = QueryAs<INetworkEvaluator>(evaluator);
  if (!networkEvaluator) return E_NOINTERFACE;
  // Replacing in place keeps at most one assignment for a source and direction, which the lookup
  // relies on since it returns only the first match.
  if (match) return match->putref_Evaluator(networkEvaluator.Get());
  ComPtr<INetworkAssignment> assignment;
  hr = CreateByClsid(CLSID_NetworkAssignment, &assignment);
  if (FAILED(hr)) return hr;
  assignment->putref_NetworkAttribute(PlainFace());
  assignment->putref_NetworkSource(source);
  assignment->put_NetworkEdgeDirection(edgeDirection);
  // The assignment joins the list as the very last step, so a failure here leaves the list as it
  // was.
  hr = assignment->putref_Evaluator(networkEvaluator.Get());
  if (FAILED(hr)) return hr;
  // Tells list entries apart from the three defaults, which carry VARIANT_TRUE.
  assignment->put_IsDefault(VARIANT_FALSE);
  assignment->put_NetworkElementType(-1);
  return evaluators_->Add(assignment.Get());
}

HRESULT EvaluatedNetworkAttribute::get_Evaluator(INetworkSource* source, LONG edgeDirection,
                                                 INetworkEvaluatorInfo** evaluator) {
  if (!evaluator) return E_POINTER;
  *evaluator = nullptr;
  HRESULT hr = CheckSourceAndDirection(source, edgeDirection);
  if (FAILED(hr)) return hr;
  LONG index = -1;
  ComPtr<INetworkAssignment> match;
  hr = FindSourceAssignment(source, edgeDirection, &index, match);
  // Without a match this returns success and leaves the evaluator null. The default for the
  // element type is not substituted; a caller who wants it has to ask get_DefaultEvaluator.
  if (FAILED(hr) || !match) return hr;
  ComPtr<INetworkEvaluator> made;
  hr = match->get_Evaluator(&made);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(iid_of<INetworkEvaluatorInfo>(), reinterpret_cast<void**>(evaluator));
}

// This and the next two give out the attribute's own assignment, not a clone, so a change made
// through it is a change to this attribute.
HRESULT EvaluatedNetworkAttribute::get_DefaultEdgeAssignment(INetworkAssignment** assignment) {
  if (!assignment) return E_POINTER;
  *assignment = defaultEdge_.CopyOut();
  return S_OK;
}

HRESULT EvaluatedNetworkAttribute::get_DefaultJunctionAssignment(INetworkAssignment** assignment) {
  if (!assignment) return E_POINTER;
  *assignment = defaultJunction_.CopyOut();
  return S_OK;
}

HRESULT EvaluatedNetworkAttribute::get_DefaultTurnAssignment(INetworkAssignment** assignment) {
  if (!assignment) return E_POINTER;
  *assignment = defaultTurn_.CopyOut();
  return S_OK;
}

// Gives out the live list. Adding to it directly bypasses the checks put_Evaluator makes on
// source, direction and duplicates.
HRESULT EvaluatedNetworkAttribute::get_Evaluators(IArray** assignments) {
  if (!assignments) return E_POINTER;
  *assignments = evaluators_.CopyOut();
  return evaluators_ ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------
// Refresh and IDs over every assignment: the defaults (junction, edge, turn), then the list.

HRESULT EvaluatedNetworkAttribute::Refresh() {
  // An assignment whose evaluator cannot be made has nothing to refresh.
  auto refresh = [](INetworkAssignment* assignment) -> HRESULT {
    ComPtr<INetworkEvaluator> evaluator;
    if (FAILED(assignment->get_Evaluator(&evaluator)) || !evaluator) return S_OK;
    const ComPtr<INetworkEvaluatorInfo> info = evaluator.As<INetworkEvaluatorInfo>();
    // An evaluator without the info interface has no Refresh to call and is passed over.
    return info ? info->Refresh() : S_OK;
  };
  for (ComPtr<INetworkAssignment>* slot : DefaultSlots()) {
    if (!*slot) continue;
    // The first failure ends the whole refresh, so later defaults and the list are then left as
    // they were.
    const HRESULT hr = refresh(slot->Get());
    if (FAILED(hr)) return hr;
  }
  return ForEachSourceAssignment([&](LONG, INetworkAssignment* assignment) { return refresh(assignment); });
}

HRESULT EvaluatedNetworkAttribute::ClearIDIfAdded() {
  // The attribute's own ID is handled first; if that fails, no assignment is touched.
  HRESULT hr = NetworkAttribute::ClearIDIfAdded();
  if (FAILED(hr)) return hr;
  auto clear = [](INetworkAssignment* assignment) -> HRESULT {
    const ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(assignment);
    // An assignment that does not offer ISchemaItemState has no ID to clear here and does not
    // count as a failure.
    return state ? state->ClearIDIfAdded() : S_OK;
  };
  for (ComPtr<INetworkAssignment>* slot : DefaultSlots()) {
    if (!*slot) continue;
    hr = clear(slot->Get());
    if (FAILED(hr)) return hr;
  }
  return ForEachSourceAssignment([&](LONG, INetworkAssignment* assignment) { return clear(assignment); });
}

// ---------------------------------------------------------------------------------------------
// Validation

HRESULT EvaluatedNetworkAttribute::UseByDefaultAllowed(IUnknown* container, bool* allowed) {
  *allowed = true;
  // Only a feature-dataset Kalvex has a database release to test; without such a container
  // there is none.
  const ComPtr<IFeatureDatasetExtension> extension = QueryAs<IFeatureDatasetExtension>(container);
  // With no feature dataset the answer stays at the "allowed" set above, and no workspace is
  // opened.
  if (!extension) return S_OK;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = WorkspaceOfFeatureDataset(extension.Get(), std::addressof(workspace));
  if (FAILED(hr)) return hr;
  VARIANT_BOOL atOrAbove = VARIANT_TRUE;
  // Asks for release 2.2 or later, from the constants at the top. A failure to find out is
  // returned as an error and not taken as a refusal.
  hr = SorbaneUtil::IsAtOrAboveRelease(workspace.Get(), kUseByDefaultMajor, kUseByDefaultMinor, kUseByDefaultBuild,
                                       &atOrAbove);
  if (FAILED(hr)) return hr;
  *allowed = atOrAbove != VARIANT_FALSE;
  return S_OK;
}

// Runs the assignment's own check; a negative code is a finding, and its text is the place, the
// evaluator's display name and the assignment's own text.
HRESULT EvaluatedNetworkAttribute::CheckAssignment(INetworkAssignment* assignment, IUnknown* container,
                                                   IDEKalvex* definition, const std::wstring& place, BSTR* text,
                                                   LONG* code, bool* finding) {
  *finding = false;
  ComPtr<ISchemaItemValidation> validation = QueryAs<ISchemaItemValidation>(assignment);
  // An assignment that cannot be validated is an error of the call itself, not a finding about the
  // definition.
  if (!validation) return E_NOINTERFACE;
  BString ownText;
  LONG ownCode = 0;
  HRESULT hr = validation->Validate(container, definition, &ownText, &ownCode);
  if (FAILED(hr)) return hr;
  // Zero and positive codes count as passed, and any text that came with them is dropped.
  if (ownCode >= 0) return S_OK;
  *finding = true;
  *code = ownCode;
  // A caller may pass no text and still gets the code and the finding, without the cost of
  // creating the evaluator just for its name.
  if (!text) return S_OK;
  ComPtr<INetworkEvaluator> evaluator;
  hr = assignment->get_Evaluator(&evaluator);
  if (FAILED(hr)) return hr;
  ComPtr<INetworkEvaluatorInfo> info = evaluator.As<INetworkEvaluatorInfo>();
  if (!info) return E_NOINTERFACE;
  BString displayName;
  hr = info->get_DisplayName(&displayName);
  if (FAILED(hr)) return hr;
  // For place P, display name N and own text T the message reads "P, label: N, T", where the label
  // comes from the module's strings. Without an own text it ends after N.
  std::wstring message = place + L", " + LoadModuleString(assignmenttext::kEvaluator) + L": " + std::wstring(displayName.View());
  if (!ownText.IsEmpty()) message += L", " + std::wstring(ownText.View());
  return CopyTextOut(String(message), text);
}

// Stops at the first finding, in the order use-by-default, junction, edge, turn, then the sources
// in list order. A finding is reported through the code while the method itself returns success; a
// failing result means that the check could not be carried out.
HRESULT EvaluatedNetworkAttribute::Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  if (!definition) return E_INVALIDARG;
  if (!code) return E_POINTER;
  *code = 0;
  BString name;
  HRESULT hr = NetworkAttribute::get_Name(&name);
  if (FAILED(hr)) return hr;
  const std::wstring base = LoadModuleString(assignmenttext::kAttribute) + L": " + std::wstring(name.View());
  // For findings about the attribute as a whole: the text names just the attribute, since there is
  // no assignment to point to.
  auto finding = [&](HRESULT found) {
    *code = found;
    return text ? CopyTextOut(String(base), text) : S_OK;
  };

  VARIANT_BOOL useByDefault = VARIANT_FALSE;
  hr = NetworkAttribute::get_UseByDefault(&useByDefault);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> workspaceServices;
  // The queried pointer only shows whether the container offers the workspace services; it is not
  // used further. A container that does offer them skips the release test.
  if (useByDefault && !(container && SUCCEEDED(container->QueryInterface(IID_IKalvexWorkspaceServices,
                                                                        workspaceServices.VoidAddress())))) {
    bool allowed = true;
    hr = UseByDefaultAllowed(container, &allowed);
    if (FAILED(hr)) return hr;
    if (!allowed) return finding(KX_E_USE_BY_DEFAULT_RELEASE);
  }

  bool found = false;
  if (!defaultJunction_) return finding(KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT);
  hr = CheckAssignment(defaultJunction_.Get(), container, definition,
                       base + L", " + LoadModuleString(assignmenttext::kDefaultJunctions), text, code, &found);
  // When something was found the result is a success, with code and text already filled in by
  // CheckAssignment, so it can be returned as it stands.
  if (FAILED(hr) || found) return hr;

  if (!defaultEdge_) return finding(KX_E_NO_DEFAULT_EDGE_ASSIGNMENT);
  hr = CheckAssignment(defaultEdge_.Get(), container, definition,
                       base + L", " + LoadModuleString(assignmenttext::kDefaultEdges), text, code, &found);
  if (FAILED(hr) || found) return hr;

  // An existing turn default is checked whether or not the definition supports turns; a missing
  // one matters only when it does.
  if (defaultTurn_) {
    hr = CheckAssignment(defaultTurn_.Get(), container, definition,
                         base + L", " + LoadModuleString(assignmenttext::kDefaultTurns), text, code, &found);
    if (FAILED(hr) || found) return hr;
  } else {
    VARIANT_BOOL supportsTurns = VARIANT_FALSE;
    hr = definition->get_SupportsTurns(&supportsTurns);
    if (FAILED(hr)) return hr;
    if (supportsTurns) return finding(KX_E_NO_DEFAULT_TURN_ASSIGNMENT);
  }

  return ForEachSourceAssignment([&](LONG, INetworkAssignment* assignment) -> HRESULT {
    LONG direction = ulvoNEDNone;
    HRESULT hr = assignment->get_NetworkEdgeDirection(&direction);
    if (FAILED(hr)) return hr;
    BString sourceName;
    ComPtr<INetworkSource> source;
    hr = assignment->get_NetworkSource(&source);
    if (FAILED(hr)) return hr;
    // An assignment may have lost its source. The place then ends with an empty name and the
    // assignment is still checked.
    if (source) {
      hr = source->get_Name(&sourceName);
      if (FAILED(hr)) return hr;
    }
    std::wstring place = base + L", " + LoadModuleString(assignmenttext::kSource) + L": ";
    // The prefix tells apart the two assignments one edge source can have; with ulvoNEDNone
    // neither prefix is added.
    if (direction == ulvoNEDAlongDigitized) place += LoadModuleString(assignmenttext::kAlongPrefix);
    if (direction == ulvoNEDAgainstDigitized) place += LoadModuleString(assignmenttext::kAgainstPrefix);
    place += std::wstring(sourceName.View());
    bool found = false;
    hr = CheckAssignment(assignment, container, definition, place, text, code, &found);
    if (FAILED(hr)) return hr;
    // Ends the walk at the first finding. The walk turns S_FALSE into S_OK, so Validate still
    // returns success with the code set.
    return found ? S_FALSE : S_OK;
  });
}

// ---------------------------------------------------------------------------------------------
// Stream form: the plain attribute's fields only; the definition stores the assignments.

HRESULT EvaluatedNetworkAttribute::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  // The record version follows the document being written, not this class, so that a version 1
  // document gets no fields beyond the core ones.
  const bool older = KbStreamGetDocumentVersion(stream) == KB_DOCUMENT_VERSION_1;
  HRESULT hr = KbStreamWriteValue(stream, older ? kRecordVersionOld : kRecordVersion);
  if (SUCCEEDED(hr)) hr = SaveCoreFields(stream);
  // Saving to a version 1 document ends here, so the use-by-default flag and the parameters are
  // not kept in it.
  if (FAILED(hr) || older) return hr;
  hr = SaveUseByDefault(stream);
  if (SUCCEEDED(hr)) hr = SaveParameters(stream);
  return hr;
}

HRESULT EvaluatedNetworkAttribute::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  SHORT version = 0;
  HRESULT hr = ReadStreamVersion(stream, kRecordVersion, &version);
  if (FAILED(hr)) return hr;
  hr = LoadCoreFields(stream);
  // Must read in the order Save writes. A version 1 record ends here. Version 2 goes on, as 2 is
  // not below 2, reads the flag and ends at the next test, as 2 is below 3. Version 3 reads
  // everything.
  if (FAILED(hr) || version < kRecordVersionFlag) return hr;
  hr = LoadUseByDefault(stream);
  if (FAILED(hr) || version < kRecordVersion) return hr;
  return LoadParameters(stream);
}

// ---------------------------------------------------------------------------------------------
// XML form and description by name

HRESULT EvaluatedNetworkAttribute::Serialize(IXMLSerializeData* data) {
  if (!data) return E_INVALIDARG;
  // The same name is registered with this class's ID at the top of the file, and the two have to
  // stay in step.
  data->put_TypeName(xmlnames::EvaluatedNetworkAttribute);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  return NetworkAttribute::Serialize(data);
}

HRESULT EvaluatedNetworkAttribute::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  return NetworkAttribute::Deserialize(data);
}

HRESULT EvaluatedNetworkAttribute::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  const struct {
    const OLECHAR* name;
    IUnknown* object;
  } described[] = {
      {L"DefaultJunctionAssignment", defaultJunction_.Get()},
      {L"DefaultEdgeAssignment", defaultEdge_.Get()},
      {L"DefaultTurnAssignment", defaultTurn_.Get()},
      {L"Evaluators", evaluators_.Get()},
  };
  for (const auto& entry : described) {
    // An absent default is skipped and its name goes on to the base, so a null object is never put
    // into the variant.
    if (entry.object && SameNameNoCase(name, entry.name)) return MakeUnknownVariant(entry.object, value);
  }
  return NetworkAttribute::Describe(name, value);
}

// ---------------------------------------------------------------------------------------------
// IClone

HRESULT EvaluatedNetworkAttribute::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<INetworkAttribute2> copy;
  HRESULT hr = CreateByClsid(CLSID_EvaluatedNetworkAttribute, &copy);
  if (FAILED(hr)) return hr;
  ComPtr<IEvaluatedNetworkAttribute> evaluatedCopy = copy.As<IEvaluatedNetworkAttribute>();
  if (!evaluatedCopy) return E_NOINTERFACE;
  // Brings over the plain fields only; the assignments follow one by one below.
  hr = CopyFieldsTo(copy.Get());
  if (FAILED(hr)) return hr;

  // The copy gets evaluators of its own: same classes, same data.
  for (LONG elementType : {ulvoNETEdge, ulvoNETJunction, ulvoNETTurn}) {
    ComPtr<INetworkEvaluatorInfo> evaluator, copied;
    hr = get_DefaultEvaluator(elementType, &evaluator);
    if (FAILED(hr)) return hr;
    // A default that is not set stays unset in the copy, which also avoids the setter's refusal of
    // null.
    if (!evaluator) continue;
    hr = CopyEvaluator(evaluator.Get(), &copied);
    // Going through the copy's own setter makes it create its own assignments, each pointing back
    // to the copy and not to this attribute.
    if (SUCCEEDED(hr)) hr = evaluatedCopy->put_DefaultEvaluator(elementType, copied.Get());
    if (FAILED(hr)) return hr;
  }
  hr = ForEachSourceAssignment([&](LONG, INetworkAssignment* assignment) -> HRESULT {
    // Sources are shared with the original and not cloned. Lookups compare source pointers, so the
    // copy answers for the same source objects as this attribute.
    ComPtr<INetworkSource> source;
    LONG direction = ulvoNEDNone;
    HRESULT step = assignment->get_NetworkSource(&source);
    // A copy cannot hold an assignment whose source has gone, and one without it would lose it.
    if (SUCCEEDED(step) && !source)
      return PemmetUtil::ChainError(E_FAIL, iid_of<IClone>(), L"an assignment names a source that no longer exists");
    if (SUCCEEDED(step)) step = assignment->get_NetworkEdgeDirection(&direction);
    ComPtr<INetworkEvaluatorInfo> evaluator, copied;
    // Looks the assignment up again by its key, which also applies the check on source and
    // direction before anything is copied.
    if (SUCCEEDED(step)) step = get_Evaluator(source.Get(), direction, &evaluator);
    // An entry without an evaluator fails the clone; passing null on would make put_Evaluator
    // treat it as a removal and drop the entry silently.
    if (SUCCEEDED(step)) step = evaluator ? CopyEvaluator(evaluator.Get(), &copied) : E_FAIL;
    if (SUCCEEDED(step)) step = evaluatedCopy->put_Evaluator(source.Get(), direction, copied.Get());
    return step;
  });
  if (FAILED(hr)) return hr;
  // The output is set only here. After any earlier failure it is still null, and the half-filled
  // copy is released with its local pointers.
  return evaluatedCopy->QueryInterface(iid_of<IClone>(), reinterpret_cast<void**>(out));
}

HRESULT EvaluatedNetworkAttribute::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  ComPtr<IPersist> persist = QueryAs<IPersist>(other);
  CLSID otherClass = GUID_NULL;
  // The class must match exactly, so a plain attribute with the same fields is different.
  // Differences give S_FALSE with VARIANT_FALSE; failing codes are kept for comparisons that could
  // not be carried out.
  if (!persist || FAILED(persist->GetClassID(&otherClass)) || otherClass != CLSID_EvaluatedNetworkAttribute)
    return S_FALSE;
  ComPtr<IEvaluatedNetworkAttribute> theirs = QueryAs<IEvaluatedNetworkAttribute>(other);
  if (!theirs) return S_FALSE;
  // The plain fields, parameters included, so that an edited parameter is seen as a change.
  bool same = false;
  HRESULT hr = CompareFields(other, &same);
  if (FAILED(hr) || !same) return FAILED(hr) ? hr : S_FALSE;

  ComPtr<INetworkAssignment> otherEdge, otherJunction, otherTurn;
  ComPtr<IArray> otherEvaluators;
  // The other side is read through its interface, so this works on any object of the class without
  // casting to the implementation.
  hr = theirs->get_DefaultEdgeAssignment(&otherEdge);
  if (SUCCEEDED(hr)) hr = theirs->get_DefaultJunctionAssignment(&otherJunction);
  if (SUCCEEDED(hr)) hr = theirs->get_DefaultTurnAssignment(&otherTurn);
  if (SUCCEEDED(hr)) hr = theirs->get_Evaluators(&otherEvaluators);
  if (FAILED(hr)) return hr;
  // A missing default equals only a missing default.
  hr = SameOptionalObjects(defaultJunction_.Get(), otherJunction.Get(), &same);
  if (FAILED(hr) || !same) return FAILED(hr) ? hr : S_FALSE;
  hr = SameOptionalObjects(defaultEdge_.Get(), otherEdge.Get(), &same);
  if (FAILED(hr) || !same) return FAILED(hr) ? hr : S_FALSE;
  // The turn default counts only when this attribute has one.
  if (defaultTurn_) {
    hr = SameOptionalObjects(defaultTurn_.Get(), otherTurn.Get(), &same);
    if (FAILED(hr) || !same) return FAILED(hr) ? hr : S_FALSE;
  }
  // A list that could not be created makes the attributes unequal, even when it is missing on both
  // sides.
  if (!evaluators_ || !otherEvaluators) return S_FALSE;
  hr = CompareArrayItems(evaluators_.Get(), otherEvaluators.Get(), &same);
  if (FAILED(hr) || !same) return FAILED(hr) ? hr : S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

}  // namespace kalvex
