/*
 * Ties one evaluator to an attribute, either for a network source or as the default for an element
 * type. Attribute and source are weak links, and the names read from XML stand in when a link is
 * empty. The evaluator has two forms: a class id with an optional property set, as Deserialize
 * leaves it, and the live object that get_Evaluator makes from them on first use. Once the object
 * exists it alone holds the data, so get_EvaluatorData and Serialize ask it first. Validate also
 * goes through get_Evaluator, so validating an assignment creates its evaluator.
 */
#include "definition/network_assignment.h"

#include "definition/assignment_texts.h"
#include "definition/enumeration_texts.h"
#include "definition/evaluator_class.h"
#include "definition/value_object_support.h"
#include "framework/constants.h"
#include "framework/module_texts.h"
#include "framework/source_interfaces.h"
#include "framework/text_helpers.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

// The initializer runs for its side effect during static initialization; nothing reads the
// constant, hence maybe_unused.
[[maybe_unused]] const bool kXmlTypeRegistered = RegisterXmlType(xmlnames::NetworkAssignment, CLSID_NetworkAssignment);

// Required elements of the XML form: absent or unreadable is E_FAIL.
HRESULT FindRequired(IXMLSerializeData* data, const OLECHAR* name, LONG* index) {
  // The test is for S_OK exactly, so a Find that reports a missing element with another success
  // code still becomes a failure that FAILED() catches.
  return data->Find(name, index) == S_OK ? S_OK : E_FAIL;
}

// Callers cannot tell a missing element from an unreadable one. A missing element leaves the
// caller's text untouched.
HRESULT ReadRequiredText(IXMLSerializeData* data, const OLECHAR* name, BString& text) {
  LONG index = -1;
  if (FAILED(FindRequired(data, name, &index))) return E_FAIL;
  return SUCCEEDED(data->GetString(index, &text)) ? S_OK : E_FAIL;
}

// An empty BSTR may be a null pointer, and the enumeration maps can be asked about values they do
// not know, so texts pass through here before they are parsed or written.
const OLECHAR* OrEmpty(const OLECHAR* text) { return text ? text : L""; }

}  // namespace

HRESULT NetworkAssignment::GetClassID(CLSID* out) { return WriteClassId(CLSID_NetworkAssignment, out); }

// ---------------------------------------------------------------------------------------------
// INetworkAssignment

HRESULT NetworkAssignment::get_NetworkSource(INetworkSource** source) { return source_.CopyTo(source); }

// Relink refuses null, so a source can be replaced here but not unlinked.
HRESULT NetworkAssignment::putref_NetworkSource(INetworkSource* source) { return Relink(source_, source); }

// The first name found is cached in sourceName_ and answered from then on, even if the source is
// renamed. Serialize uses SourceName() instead, which asks the linked source first.
HRESULT NetworkAssignment::get_NetworkSourceName(BSTR* name) {
  if (!name) return E_POINTER;
  const ComPtr<INetworkSource> source = source_.Lock();
  if (sourceName_.IsEmpty() && source) {
    BString fetched;
    // A failing get_Name is not reported: the caller gets an empty name with S_OK, and since
    // sourceName_ is still empty the next call asks the source again.
    if (SUCCEEDED(source->get_Name(&fetched))) sourceName_ = String(fetched.View());
  }
  *name = sourceName_.MakeBSTR();
  return S_OK;
}

HRESULT NetworkAssignment::get_IsDefault(VARIANT_BOOL* isDefault) {
  if (!isDefault) return E_POINTER;
  *isDefault = isDefault_;
  return S_OK;
}

HRESULT NetworkAssignment::put_IsDefault(VARIANT_BOOL isDefault) {
  isDefault_ = isDefault;
  return S_OK;
}

HRESULT NetworkAssignment::get_NetworkElementType(LONG* elementType) {
  if (!elementType) return E_POINTER;
  *elementType = elementType_;
  return S_OK;
}

// MarkChanged turns only an unchanged item into a changed one; an added item stays added.
HRESULT NetworkAssignment::put_NetworkElementType(LONG elementType) {
  MarkChanged();
  elementType_ = elementType;
  return S_OK;
}

HRESULT NetworkAssignment::get_NetworkEdgeDirection(LONG* direction) {
  if (!direction) return E_POINTER;
  *direction = edgeDirection_;
  return S_OK;
}

HRESULT NetworkAssignment::put_NetworkEdgeDirection(LONG direction) {
  edgeDirection_ = direction;
  return S_OK;
}

HRESULT NetworkAssignment::get_NetworkAttribute(INetworkAttribute** attribute) { return attribute_.CopyTo(attribute); }

HRESULT NetworkAssignment::putref_NetworkAttribute(INetworkAttribute* attribute) {
  return Relink(attribute_, attribute);
}

// Answers with the text stored by Deserialize and does not ask the linked attribute;
// AttributeName() does.
HRESULT NetworkAssignment::get_NetworkAttributeName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = attributeName_.MakeBSTR();
  return S_OK;
}

// Makes the evaluator on first use and returns the same object afterwards. The object is stored
// only after it has accepted its data, so a failure in either step leaves the class id and the
// data in place and the next call starts over.
HRESULT NetworkAssignment::get_Evaluator(INetworkEvaluator** evaluator) {
  if (!evaluator) return E_POINTER;
  *evaluator = nullptr;
  if (evaluator_) {
    *evaluator = evaluator_.CopyOut();
    return S_OK;
  }
  ComPtr<INetworkEvaluator> made;
  // A creation that succeeds without giving an object counts as a failure too.
  if (FAILED(CreateByClsid(evaluatorClass_, &made)) || !made) {
    // A class id in text form takes 38 characters with its braces and hyphens, 39 with the
    // terminator, so 40 is enough.
    OLECHAR classText[40] = L"";
    StringFromGUID2(evaluatorClass_, classText, 40);
    std::wstring text;
    // The strict description needs a linked attribute and, unless this is a default, a linked
    // source. When it fails, the class id alone goes into the error, replacing any half-built
    // text.
    if (FAILED(BuildDescription(classText, true, &text))) text = classText;
    return PemmetUtil::ChainError(KX_E_EVALUATOR_NOT_CREATED, IID_INetworkEvaluatorInfo, text.c_str());
  }
  if (FAILED(made->put_Data(evaluatorData_.Get()))) {
    std::wstring text;
    // The result is ignored on purpose: whatever was built before a failure is used. With no
    // linked attribute the text is empty and null is passed; with an attribute but no source it
    // ends after the source label.
    BuildDescription(nullptr, true, &text);
    return PemmetUtil::ChainError(KX_E_EVALUATOR_DATA_REFUSED, IID_INetworkEvaluatorInfo,
                                  text.empty() ? nullptr : text.c_str());
  }
  // From here the evaluator owns the data. The member takes its own reference, and Detach then
  // hands the local one to the caller.
  evaluator_ = made;
  evaluatorData_ = nullptr;
  *evaluator = made.Detach();
  return S_OK;
}

HRESULT NetworkAssignment::putref_Evaluator(INetworkEvaluator* evaluator) {
  if (!evaluator) return E_INVALIDARG;
  MarkChanged();
  CLSID clsid = GUID_NULL;
  // The class is asked for before anything is replaced, so an evaluator that cannot name its class
  // leaves the old evaluator, class id and data as they were.
  const HRESULT hr = EvaluatorClassOf(evaluator, &clsid);
  if (FAILED(hr)) return hr;
  evaluatorClass_ = clsid;
  evaluator_ = ComPtr<INetworkEvaluator>(evaluator);
  evaluatorData_ = nullptr;
  return S_OK;
}

HRESULT NetworkAssignment::get_EvaluatorCLSID(IUID** clsid) { return CreateClassUid(evaluatorClass_, clsid); }

HRESULT NetworkAssignment::get_EvaluatorData(IPropertySet** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  // The live evaluator is preferred because its data may have changed since it was made. With
  // neither an evaluator nor stored data the answer is null with S_OK.
  if (evaluator_) return evaluator_->get_Data(data);
  if (evaluatorData_) *data = evaluatorData_.CopyOut();
  return S_OK;
}

std::wstring NetworkAssignment::AttributeName() {
  if (const ComPtr<INetworkAttribute> attribute = attribute_.Lock()) {
    BString name;
    // A linked attribute that fails to give its name also falls back on the name from XML.
    if (SUCCEEDED(attribute->get_Name(&name))) return std::wstring(name.View());
  }
  return attributeName_.str();
}

std::wstring NetworkAssignment::SourceName() {
  // The source object's own name: a name cached before a rename would wire the read-back
  // assignment to the wrong source.
  if (const ComPtr<INetworkSource> source = source_.Lock()) {
    BString name;
    if (SUCCEEDED(source->get_Name(&name))) return std::wstring(name.View());
  }
  return sourceName_.str();
}

HRESULT NetworkAssignment::BuildDescription(const OLECHAR* suffix, bool strict, std::wstring* text) {
  // Builds the text piece by piece in the caller's string, so a strict failure leaves the part
  // built so far. For a default edge assignment of an attribute Cost with suffix X the result is
  // the attribute label, ": Cost, ", the default-edges text and ", X".
  text->clear();
  BString attributeName;
  if (const ComPtr<INetworkAttribute> attribute = attribute_.Lock()) {
    const HRESULT hr = attribute->get_Name(&attributeName);
    if (FAILED(hr) && strict) return hr;
  } else {
    if (strict) return E_FAIL;
    attributeName = attributeName_.c_str();
  }
  *text = LoadModuleString(assignmenttext::kAttribute) + L": " + std::wstring(attributeName.View()) + L", ";
  // A default has no source to name, so the element type selects a fixed text. In the lenient form
  // an unknown type adds nothing.
  if (isDefault_) {
    switch (elementType_) {
      case ulvoNETJunction: *text += LoadModuleString(assignmenttext::kDefaultJunctions); break;
      case ulvoNETEdge: *text += LoadModuleString(assignmenttext::kDefaultEdges); break;
      case ulvoNETTurn: *text += LoadModuleString(assignmenttext::kDefaultTurns); break;
      default:
        if (strict) return E_FAIL;
        break;
    }
  } else {
    *text += LoadModuleString(assignmenttext::kSource) + L": ";
    LONG elementType = 0;
    BString sourceName;
    // The type is asked of the source itself, so an assignment that knows its source only by name
    // gets no direction prefix.
    if (const ComPtr<INetworkSource> source = source_.Lock()) {
      HRESULT hr = source->get_ElementType(&elementType);
      if (FAILED(hr) && strict) return hr;
      if (SUCCEEDED(hr) && elementType == ulvoNETEdge)
        *text += LoadModuleString(edgeDirection_ == ulvoNEDAlongDigitized ? assignmenttext::kAlongPrefix : assignmenttext::kAgainstPrefix);
      hr = source->get_Name(&sourceName);
      if (FAILED(hr) && strict) return hr;
    } else {
      if (strict) return E_FAIL;
      sourceName = sourceName_.c_str();
    }
    *text += std::wstring(sourceName.View());
  }
  if (suffix && *suffix) *text += std::wstring(L", ") + suffix;
  return S_OK;
}

HRESULT NetworkAssignment::get_Description(BSTR suffix, BSTR* description) {
  if (!description) return E_POINTER;
  std::wstring text;
  // In the lenient form BuildDescription has no failing path, so its result needs no check.
  BuildDescription(suffix, false, &text);
  return CopyTextOut(String(text), description);
}

// ---------------------------------------------------------------------------------------------
// ISchemaItemState

HRESULT NetworkAssignment::get_State(LONG* state) {
  if (!state) return E_POINTER;
  // An evaluator edited on its own makes an unchanged assignment report itself as changed. state_
  // is not updated, so the answer returns to unchanged once the evaluator is no longer dirty.
  // Other states are returned without asking the evaluator.
  if (state_ == kSchemaItemUnchanged && evaluator_) {
    VARIANT_BOOL dirty = VARIANT_FALSE;
    const HRESULT hr = evaluator_->get_IsDirty(&dirty);
    if (FAILED(hr)) return hr;
    if (dirty) {
      *state = kSchemaItemChanged;
      return S_OK;
    }
  }
  *state = state_;
  return S_OK;
}

HRESULT NetworkAssignment::put_State(LONG state) {
  state_ = state;
  return S_OK;
}

HRESULT NetworkAssignment::get_ID(LONG* id) {
  if (!id) return E_POINTER;
  *id = id_;
  return S_OK;
}

HRESULT NetworkAssignment::put_ID(LONG id) {
  // An id is given once. It starts at -1, so put_ID(0) succeeds, and a second call fails with
  // E_UNEXPECTED even for the same number, until ClearIDIfAdded resets it.
  if (id < 0) return E_INVALIDARG;
  if (id_ >= 0) return E_UNEXPECTED;
  id_ = id;
  return S_OK;
}

HRESULT NetworkAssignment::ClearIDIfAdded() {
  // Only an added item gives up its id, which lets put_ID number it again; for other states the
  // call does nothing and still succeeds.
  if (state_ == kSchemaItemAdded) id_ = -1;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IClone: no field takes part, so any two assignments are equal.

HRESULT NetworkAssignment::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  ComPtr<IPersist> persist = QueryAs<IPersist>(other);
  CLSID otherClass = GUID_NULL;
  // S_FALSE is a success code, so a caller that tests only FAILED() must read *equal as well.
  if (!persist || FAILED(persist->GetClassID(&otherClass)) || otherClass != CLSID_NetworkAssignment) return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT NetworkAssignment::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (!identical) return E_POINTER;
  // The object has several interface bases at different addresses, so this is cast to the IClone
  // face before the pointers are compared.
  const bool same = other == static_cast<IClone*>(this);
  *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
  return same ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// ISchemaItemValidation

HRESULT NetworkAssignment::Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  // Findings come back in *code with S_OK; a failing result means that the check itself could not
  // be carried out.
  if (!code) return E_POINTER;
  if (!definition) return E_INVALIDARG;
  *code = 0;
  ComPtr<INetworkEvaluator> evaluator;
  // An evaluator that cannot be made or refuses its data is a finding about this assignment, not a
  // failed call.
  HRESULT hr = get_Evaluator(&evaluator);
  if (FAILED(hr)) {
    *code = hr;
    return S_OK;
  }
  // A source assignment whose source has gone is the definition's finding: it knows its sources.
  const ComPtr<INetworkSource> source = source_.Lock();
  if (!isDefault_ && !source) return S_OK;
  // The evaluators are handed the evaluated attribute, through its plain attribute face.
  ComPtr<IEvaluatedNetworkAttribute> evaluated = QueryAs<IEvaluatedNetworkAttribute>(attribute_.Get());
  ComPtr<INetworkAttribute> attribute = QueryAs<INetworkAttribute>(evaluated.Get());

  LONG evaluatorCode = 0;
  BString description;
  BString detail;
  VARIANT_BOOL valid = VARIANT_TRUE;
  if (!isDefault_) {
    hr = evaluator->ValidateSource(container, source.Get(), attribute.Get(), &evaluatorCode, &description, &detail,
                                   &valid);
    if (FAILED(hr)) return hr;
    // The direction is checked only after the evaluator has accepted the source, so the
    // evaluator's own finding is not overwritten. A junction has no direction to travel along, so
    // on these source types a value other than ulvoNEDNone is an error.
    if (valid) {
      LONG sourceType = 0;
      hr = source->get_SourceType(&sourceType);
      if (FAILED(hr)) return hr;
      if ((sourceType == ulvoNSTSystemJunction || sourceType == ulvoNSTJunctionFeature) &&
          edgeDirection_ != ulvoNEDNone) {
        valid = VARIANT_FALSE;
        evaluatorCode = KX_E_JUNCTION_SOURCE_DIRECTION;
      }
    }
  } else {
    hr = evaluator->ValidateDefault(elementType_, attribute.Get(), &evaluatorCode, &description, &detail, &valid);
    if (FAILED(hr)) return hr;
  }
  // The text is optional: a caller may pass null, and without a detail from the evaluator *text is
  // left untouched.
  if (!valid) {
    *code = evaluatorCode;
    if (text && !detail.IsEmpty()) *text = detail.Copy();
  }
  return S_OK;
}

HRESULT NetworkAssignment::GetErrorDescription(LONG code, BSTR* text) { return DescribeErrorCode(code, text); }

// ---------------------------------------------------------------------------------------------
// IXMLSerialize

HRESULT NetworkAssignment::Serialize(IXMLSerializeData* data) {
  if (!data) return E_INVALIDARG;
  // The evaluator's data: from the evaluator object, else the data read with the assignment.
  ComPtr<IPropertySet> evaluatorData;
  // Fetched before anything is written, so a failing evaluator leaves no started element behind.
  HRESULT hr = get_EvaluatorData(&evaluatorData);
  if (FAILED(hr)) return hr;

  data->put_TypeName(xmlnames::NetworkAssignment);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  data->AddBoolean(xmlnames::IsDefault, isDefault_);
  data->AddInteger(xmlnames::ID, id_);
  data->AddString(xmlnames::NetworkAttributeName, AttributeName().c_str());
  // Either the element type or the source name is written, never both. Deserialize requires the
  // same one for the same flag, so the two methods must change together.
  if (isDefault_)
    data->AddString(xmlnames::NetworkElementType, OrEmpty(KalvexUtil::MapNetworkElementTypeToXMLString(elementType_)));
  else
    data->AddString(xmlnames::NetworkSourceName, SourceName().c_str());
  OLECHAR classText[40] = L"";
  StringFromGUID2(evaluatorClass_, classText, 40);
  data->AddString(xmlnames::NetworkEvaluatorCLSID, classText);
  data->AddString(xmlnames::NetworkEdgeDirection,
                  OrEmpty(KalvexUtil::MapNetworkEdgeDirectionToXMLString(edgeDirection_)));
  return data->AddObject(xmlnames::NetworkEvaluatorData, evaluatorData.Get());
}

HRESULT NetworkAssignment::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  LONG index = -1;
  VARIANT_BOOL isDefault = VARIANT_FALSE;
  // Read before the rest because the flag decides below whether an element type or a source name
  // is required. Fields are stored as they are read, so a later failure leaves the earlier ones
  // with their new values.
  if (FAILED(FindRequired(data, xmlnames::IsDefault, &index)) || FAILED(data->GetBoolean(index, &isDefault)))
    return E_FAIL;
  isDefault_ = isDefault;
  LONG id = -1;
  if (FAILED(FindRequired(data, xmlnames::ID, &index)) || FAILED(data->GetInteger(index, &id))) return E_FAIL;
  // Stored directly, past the checks in put_ID, so an object that already has an id can be read
  // into and a saved -1 is accepted.
  id_ = id;
  BString text;
  if (FAILED(ReadRequiredText(data, xmlnames::NetworkEdgeDirection, text))) return E_FAIL;
  edgeDirection_ = KalvexUtil::MapXMLStringToNetworkEdgeDirection(OrEmpty(text));
  if (FAILED(ReadRequiredText(data, xmlnames::NetworkAttributeName, text))) return E_FAIL;
  attributeName_ = String(text.View());
  if (isDefault_) {
    if (FAILED(ReadRequiredText(data, xmlnames::NetworkElementType, text))) return E_FAIL;
    elementType_ = KalvexUtil::MapXMLStringToNetworkElementType(OrEmpty(text));
  } else {
    if (FAILED(ReadRequiredText(data, xmlnames::NetworkSourceName, text))) return E_FAIL;
    sourceName_ = String(text.View());
  }
  if (FAILED(ReadRequiredText(data, xmlnames::NetworkEvaluatorCLSID, text))) return E_FAIL;
  CLSID clsid = GUID_NULL;
  // Text that is not a class id does not end the read; evaluatorClass_ then keeps the value it
  // had.
  if (SUCCEEDED(CLSIDFromString(OrEmpty(text), &clsid))) evaluatorClass_ = clsid;
  // The property set is only kept here. It reaches an evaluator through put_Data when
  // get_Evaluator makes one.
  const HRESULT hr =
      ReadOptionalXMLObject(data, xmlnames::NetworkEvaluatorData, c_bstr_xml_ns_ulvo, kXmlTypePropertySet, evaluatorData_);
  if (FAILED(hr)) return hr;
  // The data read belongs to the class read; an evaluator made before would no longer match.
  if (hr == S_OK) evaluator_ = nullptr;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IGPDescribe

HRESULT NetworkAssignment::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  // The direction is answered from this object, the source name from the linked source, and other
  // names go to the evaluator. S_FALSE means that there is no value for the name.
  if (SameNameNoCase(name, L"EdgeDirection")) {
    BSTR text = nullptr;
    const HRESULT hr = DENetworkUtilities::GetEdgeDirectionDescription(edgeDirection_, &text);
    if (FAILED(hr)) return hr;
    value->vt = VT_BSTR;
    // The VARIANT takes over the string, and the caller frees it with VariantClear.
    value->bstrVal = text;
    return S_OK;
  }
  const ComPtr<INetworkSource> source = source_.Lock();
  // Without a linked source even SourceName falls through to the evaluator.
  if (source && SameNameNoCase(name, L"SourceName")) {
    BSTR text = nullptr;
    if (FAILED(source->get_Name(&text))) return S_FALSE;
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
  }
  // Uses evaluator_ directly and not get_Evaluator, so describing an assignment does not create
  // its evaluator.
  if (ComPtr<IGPDescribe> describe = QueryAs<IGPDescribe>(evaluator_.Get())) return describe->Describe(name, value);
  return S_FALSE;
}

}  // namespace kalvex
