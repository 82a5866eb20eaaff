// NetworkAttributeParameter: the typed value setter, the declared-type rule, the stream form (none
// at document version 1), XML and description.
#include "definition/network_attribute_parameter.h"

#include <memory>
#include <utility>

#include "framework/constants.h"
#include "framework/text_helpers.h"
#include "platform/com/safearray.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

[[maybe_unused]] const bool kXmlTypeRegistered =
    RegisterXmlType(xmlnames::NetworkAttributeParameter, CLSID_NetworkAttributeParameter);

constexpr SHORT kStreamVersion = 1;

// A stored array has one dimension, at least one element and lower bound 0.
bool StorableArray(SAFEARRAY* array) {
  if (!array || SafeArrayGetDim(array) != 1) return false;
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return false;
  return lower == 0 && upper >= lower;
}

// A stored object must write itself in both of the owner's forms.
bool StorableObject(IUnknown* object) {
  return object && QueryAs<IPersistStream>(object) && QueryAs<IXMLSerialize>(object);
}

}  // namespace

bool NetworkAttributeParameter::AcceptedVarType(LONG varType) {
  if (varType & ~static_cast<LONG>(VT_ARRAY | VT_TYPEMASK)) return false;  // VT_BYREF and any other flag
  const bool isArray = (varType & VT_ARRAY) != 0;
  switch (varType & VT_TYPEMASK) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_UNKNOWN:
      return !isArray;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

HRESULT NetworkAttributeParameter::put_Name(BSTR name) { return CopyTextIn(name, &name_); }

HRESULT NetworkAttributeParameter::get_DefaultValue(VARIANT* value) {
  if (!value) return E_POINTER;
  return VariantCopy(value, &defaultValue_.Get());
}

HRESULT NetworkAttributeParameter::get_Value(VARIANT* value) {
  if (!value) return E_POINTER;
  return VariantCopy(value, &value_.Get());
}

HRESULT NetworkAttributeParameter::get_VarType(LONG* varType) {
  if (!varType) return E_POINTER;
  *varType = varType_;
  return S_OK;
}

// The value is converted into a new holder and checked there; the target changes only when all
// of that succeeded, so a refused value leaves the old one in place.
HRESULT NetworkAttributeParameter::SetValue(Variant& target, const VARIANT& value) const {
  Variant copy;
  HRESULT hr = VariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  if (copy.Type() == VT_EMPTY || copy.Type() == VT_NULL) {
    target.Clear();  // VT_NULL is not kept
    return S_OK;
  }
  Variant converted;
  const VARTYPE wanted = static_cast<VARTYPE>(varType_);
  if (copy.Type() != wanted) {
    hr = VariantChangeType(&converted, &copy.Get(), 0, wanted);
  } else {
    hr = VariantCopy(&converted, &copy.Get());
  }
  if (FAILED(hr)) return hr;
  if ((converted.Type() & VT_ARRAY) && !StorableArray(converted.Get().parray)) return E_INVALIDARG;
  if (converted.Type() == VT_UNKNOWN && !StorableObject(converted.Get().punkVal)) return E_INVALIDARG;
  target = std::move(converted);
  return S_OK;
}

HRESULT NetworkAttributeParameter::put_VarType(LONG varType) {
  if (varType == varType_) return S_OK;
  if (!AcceptedVarType(varType)) return E_INVALIDARG;
  varType_ = varType;
  // Both values are converted to the new type; one that does not convert is cleared.
  const Variant oldDefault = defaultValue_;
  if (FAILED(put_DefaultValue(oldDefault.Get()))) defaultValue_.Clear();
  const Variant oldValue = value_;
  if (FAILED(put_Value(oldValue.Get()))) value_.Clear();
  return S_OK;
}

HRESULT NetworkAttributeParameter::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr = ReadStreamVersion(stream, kStreamVersion);
  if (FAILED(hr)) return hr;
  String name;
  hr = name.Read(stream);
  if (FAILED(hr)) return hr;
  name_ = std::move(name);
  // Stored as read: neither the type nor the values are checked or converted.
  hr = KbStreamReadValue(stream, &varType_);
  if (SUCCEEDED(hr)) hr = value_.Read(stream, false);
  if (SUCCEEDED(hr)) hr = defaultValue_.Read(stream, false);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT NetworkAttributeParameter::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  // The older document form has no parameters.
  if (KbStreamGetDocumentVersion(stream) == KB_DOCUMENT_VERSION_1) return S_OK;
  HRESULT hr = KbStreamWriteValue(stream, kStreamVersion);
  if (FAILED(hr)) return hr;
  if (FAILED(name_.Write(stream))) return E_FAIL;
  hr = KbStreamWriteValue(stream, varType_);
  if (SUCCEEDED(hr)) hr = value_.Write(stream, false);
  if (SUCCEEDED(hr)) hr = defaultValue_.Write(stream, false);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT NetworkAttributeParameter::Serialize(IXMLSerializeData* data) {
  if (!data) return E_INVALIDARG;
  data->put_TypeName(xmlnames::NetworkAttributeParameter);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  data->AddString(xmlnames::Name, name_);
  data->AddInteger(xmlnames::VarType, varType_);
  data->AddVariant(xmlnames::Value, value_.Get());
  data->AddVariant(xmlnames::DefaultValue, defaultValue_.Get());
  return S_OK;
}

HRESULT NetworkAttributeParameter::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  BString name;
  HRESULT hr = ReadOptionalXMLString(data, xmlnames::Name, name);
  if (FAILED(hr)) return hr;
  name_ = String(name.Get());
  LONG index = -1;
  if (data->Find(xmlnames::VarType, &index) == S_OK) {
    hr = data->GetInteger(index, &varType_);
    if (FAILED(hr)) return hr;
  }
  // The values are stored as read, without conversion to VarType.
  for (const auto& [element, field] : {std::pair{xmlnames::Value, std::addressof(value_)},
                                        std::pair{xmlnames::DefaultValue, std::addressof(defaultValue_)}}) {
    if (data->Find(element, &index) != S_OK) continue;
    Variant read;
    hr = data->GetVariant(index, &read);
    if (FAILED(hr)) return hr;
    *field = std::move(read);
  }
  return S_OK;
}

HRESULT NetworkAttributeParameter::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  if (String(name).CompareNoCase(L"Name") != 0) return S_FALSE;
  return MakeBstrVariant(BString(name_), value);
}

}  // namespace kalvex
