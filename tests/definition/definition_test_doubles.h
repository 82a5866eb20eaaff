// Small stand-ins for the definition's neighbours in tests: a network source, a plain attribute,
// a definition (IDEKalvex, whose real class is not built yet), evaluators and the two catalog
// containers.
#pragma once

#include <string>

#include "framework/evaluator_interfaces.h"
#include "framework/kalvex_interfaces.h"
#include "framework/object_base.h"
#include "framework/source_interfaces.h"
#include "platform/com/bstr.h"
#include "platform/com/class_map.h"
#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"
#include "tests/dataset/container_test_doubles.h"

namespace kalvex::testing {

// Supplies small COM objects that answer a few chosen values and stub out the rest, so a test can
// steer what surrounds the code it examines. The Make functions create a double and return it in a
// counted pointer. Public result fields work as switches: a test sets one on the object, and later
// calls return that failure or verdict. Members without a role return either a neutral success or
// E_NOTIMPL, and two template bases keep the long lists of refusals out of the classes derived
// from them.
inline BSTR NewText(const std::wstring& text) { return SysAllocStringView(text); }

// A source with a name, an element type and a source type; nothing else answers.
class FakeSource final : public ComObject<INetworkSource> {
 public:
  // The two types are stored as given and not checked against each other; MakeSource is the place
  // that pairs them. A non-null outer is the controlling object of a COM aggregate and goes
  // straight to the base.
  FakeSource(IUnknown* outer, std::wstring name, LONG sourceType, LONG elementType)
      : ComObject(outer), name_(std::move(name)), sourceType_(sourceType), elementType_(elementType) {}

  // Every FakeSource reports ID 1, so a test that uses several must tell them apart by name.
  HRESULT get_ID(LONG* id) override { *id = 1; return S_OK; }
  HRESULT get_ElementType(LONG* elementType) override { *elementType = elementType_; return S_OK; }
  HRESULT put_ElementType(LONG elementType) override { elementType_ = elementType; return S_OK; }
  HRESULT get_Name(BSTR* name) override { *name = NewText(name_); return S_OK; }
  // Copies the characters into the object's own string, so the caller can free its BSTR
  // afterwards.
  HRESULT put_Name(BSTR name) override { name_ = std::wstring(BstrView(name)); return S_OK; }
  // Success with a null pointer means that there are no properties. A caller has to look at the
  // pointer as well as the result.
  HRESULT get_Properties(IPropertySet** properties) override { *properties = nullptr; return S_OK; }
  HRESULT putref_Properties(IPropertySet*) override { return E_NOTIMPL; }
  HRESULT get_IsConnectivitySource(VARIANT_BOOL* is) override { *is = VARIANT_TRUE; return S_OK; }
  HRESULT get_SourceType(LONG* sourceType) override {
    // The chosen failure returns before the out value is written, so the caller's variable keeps
    // what it held.
    if (FAILED(sourceTypeResult)) return sourceTypeResult;
    *sourceType = sourceType_;
    return S_OK;
  }
  HRESULT get_NetworkSourceDirections(INetworkSourceDirections** directions) override {
    *directions = nullptr;
    return S_OK;
  }
  HRESULT putref_NetworkSourceDirections(INetworkSourceDirections*) override { return E_NOTIMPL; }

  // Set this to a failing code to make get_SourceType fail. A success code such as S_FALSE has no
  // effect: FAILED lets it through and the getter still returns S_OK.
  HRESULT sourceTypeResult = S_OK;

 private:
  std::wstring name_;
  LONG sourceType_;
  LONG elementType_;
};

// Derives the element type from the source type: an edge feature source gets edges, a turn feature
// source gets turns, and any other value, also one without a meaning, gets junctions.
inline ComPtr<INetworkSource> MakeSource(const std::wstring& name, LONG sourceType) {
  const LONG elementType = sourceType == ulvoNSTEdgeFeature ? ulvoNETEdge
                           : sourceType == ulvoNSTTurnFeature ? ulvoNETTurn
                                                               : ulvoNETJunction;
  ComPtr<INetworkSource> source;
  CreateObject<FakeSource>(&source, name, sourceType, elementType);
  return source;
}

// A plain attribute that only knows its name and data type.
class FakeAttribute final : public ComObject<INetworkAttribute> {
 public:
  FakeAttribute(IUnknown* outer, std::wstring name, LONG dataType)
      : ComObject(outer), name_(std::move(name)), dataType_(dataType) {}

  HRESULT get_Name(BSTR* name) override { *name = NewText(name_); return S_OK; }
  HRESULT put_Name(BSTR name) override { name_ = std::wstring(BstrView(name)); return S_OK; }
  HRESULT get_ID(LONG* id) override { *id = 1; return S_OK; }
  HRESULT get_DataType(LONG* dataType) override {
    // Works like the switch in FakeSource: on a chosen failure the out value stays unwritten.
    if (FAILED(dataTypeResult)) return dataTypeResult;
    *dataType = dataType_;
    return S_OK;
  }
  HRESULT put_DataType(LONG dataType) override { dataType_ = dataType; return S_OK; }
  // The usage type is fixed. The setter below returns S_OK but drops its value, so reading after
  // put_UsageType(ulvoNAUTRestriction) still gives ulvoNAUTCost.
  HRESULT get_UsageType(LONG* usageType) override { *usageType = ulvoNAUTCost; return S_OK; }
  HRESULT put_UsageType(LONG) override { return S_OK; }
  // Fixed in the same way: put_Units succeeds without changing this answer.
  HRESULT get_Units(LONG* units) override { *units = ulvoNAUFeet; return S_OK; }
  HRESULT put_Units(LONG) override { return S_OK; }
  HRESULT get_Parameters(IArray** parameters) override { *parameters = nullptr; return S_OK; }
  HRESULT putref_Parameters(IArray*) override { return E_NOTIMPL; }
  HRESULT Refresh() override { return S_OK; }
  HRESULT get_UseByDefault(VARIANT_BOOL* use) override { *use = VARIANT_FALSE; return S_OK; }
  HRESULT put_UseByDefault(VARIANT_BOOL) override { return S_OK; }

  // Public, but reachable only through a FakeAttribute pointer, since MakeAttribute returns the
  // interface.
  HRESULT dataTypeResult = S_OK;

 private:
  std::wstring name_;
  LONG dataType_;
};

inline ComPtr<INetworkAttribute> MakeAttribute(const std::wstring& name, LONG dataType) {
  ComPtr<INetworkAttribute> attribute;
  CreateObject<FakeAttribute>(&attribute, name, dataType);
  return attribute;
}

// The IDEKalvex members no test asks of a definition. A definition double derives from this over
// its object base and answers get_SupportsTurns, AcceptAndIgnore and what else it needs itself.
template <class Base>
class UnusedDefinitionMembers : public Base {
 public:
  using Base::Base;

  // The refusals in this class leave their out parameters untouched, so code that skips the result
  // check goes on with whatever its variable held before.
  HRESULT get_NetworkType(LONG*) override { return E_NOTIMPL; }
  HRESULT put_NetworkType(LONG) override { return E_NOTIMPL; }
  HRESULT get_Attributes(IArray**) override { return E_NOTIMPL; }
  HRESULT putref_Attributes(IArray*) override { return E_NOTIMPL; }
  HRESULT get_ConfigurationKeyword(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_ConfigurationKeyword(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Sources(IArray**) override { return E_NOTIMPL; }
  HRESULT putref_Sources(IArray*) override { return E_NOTIMPL; }
  HRESULT get_NetworkDirections(INetworkDirections**) override { return E_NOTIMPL; }
  HRESULT putref_NetworkDirections(INetworkDirections*) override { return E_NOTIMPL; }
  // Only the setter is refused here; the getter is left to the derived double, which must supply
  // it to be created.
  HRESULT put_SupportsTurns(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Buildable(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Buildable(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_UserData(IPropertySet**) override { return E_NOTIMPL; }
  HRESULT put_UserData(IPropertySet*) override { return E_NOTIMPL; }
  HRESULT get_Properties(IPropertySet**) override { return E_NOTIMPL; }
  HRESULT put_Properties(IPropertySet*) override { return E_NOTIMPL; }
  HRESULT get_HierarchyAttribute(INetworkAttribute**) override { return E_NOTIMPL; }
  HRESULT putref_HierarchyAttribute(INetworkAttribute*) override { return E_NOTIMPL; }
  HRESULT put_EntryCount(LONG) override { return E_NOTIMPL; }
  HRESULT get_EntryCount(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Entry(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT get_Entry(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT get_NetworkAssignments(IArray**) override { return E_NOTIMPL; }
  HRESULT get_BuildTime(LONG*) override { return E_NOTIMPL; }
  HRESULT put_BuildTime(LONG) override { return E_NOTIMPL; }
  HRESULT get_LogicalNetworkName(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_LogicalNetworkName(BSTR) override { return E_NOTIMPL; }
  HRESULT SetChildrenState(LONG) override { return E_NOTIMPL; }
  HRESULT ClearChildIDsIfAdded() override { return E_NOTIMPL; }
  HRESULT FindSourceByName(BSTR, INetworkSource**) override { return E_NOTIMPL; }
};

// The definition as validation sees it: only whether it supports turns.
class FakeDefinition final : public UnusedDefinitionMembers<ComObject<IDEKalvex>> {
 public:
  // The outer pointer reaches the object base through the constructors that
  // UnusedDefinitionMembers inherits from it.
  FakeDefinition(IUnknown* outer, VARIANT_BOOL supportsTurns)
      : UnusedDefinitionMembers(outer), supportsTurns_(supportsTurns) {}

  HRESULT get_SupportsTurns(VARIANT_BOOL* supports) override {
    *supports = supportsTurns_;
    return S_OK;
  }
  HRESULT AcceptAndIgnore(IUnknown*) override { return E_NOTIMPL; }

 private:
  // Stays as constructed, because put_SupportsTurns is refused by the base.
  VARIANT_BOOL supportsTurns_;
};

inline ComPtr<IDEKalvex> MakeDefinitionDouble(VARIANT_BOOL supportsTurns) {
  ComPtr<IDEKalvex> definition;
  CreateObject<FakeDefinition>(&definition, supportsTurns);
  return definition;
}

// An evaluator whose refresh result is chosen; with asField it also answers the field
// evaluator's face. Its class identifier is the constant evaluator's, so copies made by class are
// real constant evaluators.
class FakeEvaluator final : public ComObject<INetworkEvaluatorInfo2, INetworkEvaluator, INetworkFieldEvaluator> {
 public:
  // The choice is made once, at construction. COM expects an object to answer the same set of
  // interfaces for its whole life, so asField_ must not change later.
  FakeEvaluator(IUnknown* outer, bool asField) : ComObject(outer), asField_(asField) {}

  // The class derives from INetworkFieldEvaluator in both modes, so the face has to be filtered
  // out here when asField_ is false. The out pointer is set to null because COM requires that of a
  // failed query. Other identifiers take the normal path through the base.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!asField_ && riid == iid_of<INetworkFieldEvaluator>()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT get_Name(BSTR* name) override { *name = NewText(L"Fake"); return S_OK; }
  HRESULT get_DisplayName(BSTR* name) override { *name = NewText(L"Fake"); return S_OK; }
  HRESULT get_NeedsFields(VARIANT_BOOL* needs) override { *needs = VARIANT_FALSE; return S_OK; }
  HRESULT get_RequiredFieldNames(IStringArray** names) override { *names = nullptr; return S_OK; }
  // Counts the call before returning the chosen result, so failed refreshes count too: with
  // refreshResult at E_FAIL, two calls leave refreshes at 2.
  HRESULT Refresh() override {
    ++refreshes;
    return refreshResult;
  }

  // Accepts the arguments without keeping them, so a test cannot read back what the evaluator was
  // initialized with.
  HRESULT Initialize(IKalvex*, IDEKalvex*, INetworkSource*, INetworkAttribute*) override { return S_OK; }
  HRESULT put_Data(IPropertySet*) override { return S_OK; }
  HRESULT get_Data(IPropertySet** data) override { *data = nullptr; return S_OK; }
  HRESULT get_IsDirty(VARIANT_BOOL* dirty) override { *dirty = VARIANT_FALSE; return S_OK; }
  HRESULT get_CLSID(IUID** clsid) override;
  // Claims support for whatever source and attribute it is given, so support checks do not get in
  // the way of the verdict.
  HRESULT SupportsSource(INetworkSource*, INetworkAttribute*, VARIANT_BOOL* s) override { *s = VARIANT_TRUE; return S_OK; }
  HRESULT SupportsDefault(LONG, INetworkAttribute*, VARIANT_BOOL* s) override { *s = VARIANT_TRUE; return S_OK; }
  // Ignores what it is asked to validate and answers from the verdict fields, as ValidateDefault
  // does. One setting therefore steers both.
  HRESULT ValidateSource(IUnknown*, INetworkSource*, INetworkAttribute*, LONG* code, BSTR* description, BSTR* detail,
                         VARIANT_BOOL* valid) override {
    return Verdict(code, description, detail, valid);
  }
  HRESULT ValidateDefault(LONG, INetworkAttribute*, LONG* code, BSTR* description, BSTR* detail,
                          VARIANT_BOOL* valid) override {
    return Verdict(code, description, detail, valid);
  }
  HRESULT Evaluate(INetworkElement*, IRowValues*, VARIANT*) override { return E_NOTIMPL; }

  // Accepts an expression and drops it; GetExpression below refuses, so there is no reading it
  // back.
  HRESULT SetExpression(BSTR, BSTR) override { return S_OK; }
  HRESULT GetExpression(BSTR*, BSTR*) override { return E_NOTIMPL; }

  HRESULT refreshResult = S_OK;
  int refreshes = 0;
  // The verdict its validation gives: code 0 is valid.
  LONG verdictCode = 0;
  // Handed out as the detail text for a valid verdict as well, while the description stays empty.
  std::wstring verdictDetail;

 private:
  // Keeps the result of the call apart from the verdict: with verdictCode 5 the method still
  // returns S_OK, and the caller learns of the problem from code 5 and VARIANT_FALSE. The four out
  // pointers must be valid. The caller owns both texts, the empty description included.
  HRESULT Verdict(LONG* code, BSTR* description, BSTR* detail, VARIANT_BOOL* valid) {
    *code = verdictCode;
    *description = NewText(L"");
    *detail = NewText(verdictDetail);
    *valid = verdictCode == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  bool asField_;
};

// Creates a UID object, writes the identifier into it and asks it for the IUID face. That last
// query adds the caller's reference, so the object outlives the local pointer. An early failure
// returns before clsid is written.
inline HRESULT FakeEvaluator::get_CLSID(IUID** clsid) {
  ComPtr<IUIDGuid> guid;
  HRESULT hr = CreateByClsid(CLSID_UID, &guid);
  if (FAILED(hr)) return hr;
  hr = guid->SetGuid(&CLSID_NetworkConstantEvaluator, 0);
  if (FAILED(hr)) return hr;
  return guid->QueryInterface(iid_of<IUID>(), reinterpret_cast<void**>(clsid));
}

// Returns the class instead of an interface, so tests can reach refreshResult, refreshes and the
// verdict fields. The cast goes down in two steps, from the info interface to its second version
// and on to the class. It is valid only because the object was created as a FakeEvaluator two
// lines earlier; the same cast on another evaluator would be undefined.
inline ComPtr<FakeEvaluator> MakeFakeEvaluator(bool asField = false) {
  ComPtr<INetworkEvaluatorInfo> info;
  CreateObject<FakeEvaluator>(&info, asField);
  return ComPtr<FakeEvaluator>(static_cast<FakeEvaluator*>(static_cast<INetworkEvaluatorInfo2*>(info.Get())));
}

// Answers only the evaluator's info face: something that is no evaluator.
class InfoOnly final : public ComObject<INetworkEvaluatorInfo> {
 public:
  explicit InfoOnly(IUnknown* outer) : ComObject(outer) {}
  // The info calls succeed, so when this object is turned down the cause is the evaluator
  // interface it lacks and not a failing call.
  HRESULT get_Name(BSTR* name) override { *name = NewText(L"InfoOnly"); return S_OK; }
  HRESULT get_DisplayName(BSTR* name) override { *name = NewText(L"InfoOnly"); return S_OK; }
  HRESULT get_NeedsFields(VARIANT_BOOL* needs) override { *needs = VARIANT_FALSE; return S_OK; }
  HRESULT get_RequiredFieldNames(IStringArray** names) override { *names = nullptr; return S_OK; }
  HRESULT Refresh() override { return S_OK; }
};

// A workspace that does nothing of its own; doubles add the faces they answer.
template <class... Faces>
class WorkspaceDouble : public ComObject<IWorkspace, Faces...> {
 public:
  // The base must be written with its template arguments: it depends on Faces, so its short name
  // is not found inside this template.
  explicit WorkspaceDouble(IUnknown* outer) : ComObject<IWorkspace, Faces...>(outer) {}
  // Only the members of IWorkspace are covered here. A double that adds Faces has to implement
  // their members itself, or it stays abstract and cannot be created.
  HRESULT get_PathName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory**) override { return E_NOTIMPL; }
  HRESULT get_Datasets(LONG, IEnumDataset**) override { return E_NOTIMPL; }
  HRESULT ExecuteSQL(BSTR) override { return E_NOTIMPL; }
  HRESULT Exists(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_DatasetNames(LONG, IEnumDatasetName**) override { return E_NOTIMPL; }
};

}  // namespace kalvex::testing
