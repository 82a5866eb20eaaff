// NetworkAssignment: which evaluator computes an evaluated attribute's values for one source (and
// edge direction) or, as a default, for one element type; it keeps the evaluator's data until the
// evaluator object is made.
#pragma once

#include <string>

#include "definition/weak_link.h"
#include "framework/evaluator_interfaces.h"
#include "framework/kalvex_interfaces.h"
#include "framework/object_base.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

class NetworkAssignment final : public ComObject<INetworkAssignment, ISchemaItemState, IPersist, IClone,
                                                 ISchemaItemValidation, IXMLSerialize, IGPDescribe> {
 public:
  explicit NetworkAssignment(IUnknown* outer) : ComObject(outer) {}

  const wchar_t* GetClassName() const override { return L"NetworkAssignment"; }
  HRESULT GetClassID(CLSID* out) override;

  // INetworkAssignment
  HRESULT get_NetworkSource(INetworkSource** source) override;
  HRESULT putref_NetworkSource(INetworkSource* source) override;
  HRESULT get_NetworkSourceName(BSTR* name) override;
  HRESULT get_IsDefault(VARIANT_BOOL* isDefault) override;
  HRESULT put_IsDefault(VARIANT_BOOL isDefault) override;
  HRESULT get_NetworkElementType(LONG* elementType) override;
  HRESULT put_NetworkElementType(LONG elementType) override;
  HRESULT get_NetworkEdgeDirection(LONG* direction) override;
  HRESULT put_NetworkEdgeDirection(LONG direction) override;
  HRESULT get_NetworkAttribute(INetworkAttribute** attribute) override;
  HRESULT putref_NetworkAttribute(INetworkAttribute* attribute) override;
  HRESULT get_NetworkAttributeName(BSTR* name) override;
  HRESULT get_Evaluator(INetworkEvaluator** evaluator) override;
  HRESULT putref_Evaluator(INetworkEvaluator* evaluator) override;
  HRESULT get_EvaluatorCLSID(IUID** clsid) override;
  HRESULT get_EvaluatorData(IPropertySet** data) override;
  HRESULT get_Description(BSTR suffix, BSTR* description) override;

  // ISchemaItemState
  HRESULT get_State(LONG* state) override;
  HRESULT put_State(LONG state) override;
  HRESULT get_ID(LONG* id) override;
  HRESULT put_ID(LONG id) override;
  HRESULT ClearIDIfAdded() override;

  // IClone
  HRESULT Clone(IClone**) override { return E_NOTIMPL; }
  HRESULT Assign(IClone*) override { return E_NOTIMPL; }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

  // ISchemaItemValidation
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;
  HRESULT GetErrorDescription(LONG code, BSTR* text) override;

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

 private:
  // The description text. Strict: a failing name or type call, a missing attribute or an
  // unknown default element type ends it with a failure (the form the evaluator errors use).
  HRESULT BuildDescription(const OLECHAR* suffix, bool strict, std::wstring* text);
  void MarkChanged() {
    if (state_ == kSchemaItemUnchanged) state_ = kSchemaItemChanged;
  }
  // A putref of a linked object: a null one is refused, a new one changes the assignment.
  template <class I>
  HRESULT Relink(WeakLink<I>& link, I* object) {
    if (!object) return E_INVALIDARG;
    MarkChanged();
    link.Set(object);
    return S_OK;
  }
  // The name of the attribute (source) object, else the name read from XML.
  std::wstring AttributeName();
  std::wstring SourceName();

  LONG state_ = kSchemaItemAdded;
  VARIANT_BOOL isDefault_ = VARIANT_TRUE;
  LONG elementType_ = ulvoNETEdge;
  LONG id_ = -1;
  WeakLink<INetworkAttribute> attribute_;  // not counted: the attribute owns this assignment
  WeakLink<INetworkSource> source_;        // not counted: the definition owns the source
  String attributeName_;
  String sourceName_;
  LONG edgeDirection_ = ulvoNEDNone;
  CLSID evaluatorClass_ = GUID_NULL;
  ComPtr<IPropertySet> evaluatorData_;
  ComPtr<INetworkEvaluator> evaluator_;
};

}  // namespace kalvex
