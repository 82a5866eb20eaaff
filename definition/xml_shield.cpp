// XMLShield: the XML item of a shield table.
#include "definition/xml_shield.h"

#include "framework/constants.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

[[maybe_unused]] const bool kXmlTypeRegistered = RegisterXmlType(xmlnames::Shield, CLSID_XMLShield);

// A null text is handed out as an empty BSTR, so a caller gets a null only when memory runs out.
// Copying by length keeps any zero characters inside the text.
HRESULT CopyOut(const BString& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.Get() ? text.Get() : L"", static_cast<UINT>(text.GetLength()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT StoreNonEmpty(BSTR text, BString& target) {
  // SysStringLen gives 0 for a null BSTR, so this one test refuses both null and empty. The target
  // keeps its old text in that case.
  if (SysStringLen(text) == 0) return E_INVALIDARG;
  target = BString(text, static_cast<int>(SysStringLen(text)));
  return S_OK;
}

// An element read when present; its absence leaves the target alone.
HRESULT ReadTextIfPresent(IXMLSerializeData* data, const OLECHAR* name, BString& target) {
  LONG index = -1;
  // Any answer but S_OK, a failed search included, is treated as an absent element. S_FALSE is a
  // success code, so the FAILED tests in Deserialize let it pass.
  if (data->Find(name, &index) != S_OK) return S_FALSE;
  BString text;
  const HRESULT hr = data->GetString(index, &text);
  if (FAILED(hr)) return hr;
  target = std::move(text);
  return S_OK;
}

}  // namespace

HRESULT XMLShield::get_ShieldType(BSTR* type) { return CopyOut(shieldType_, type); }
HRESULT XMLShield::put_ShieldType(BSTR type) { return StoreNonEmpty(type, shieldType_); }
HRESULT XMLShield::get_ShieldDescription(BSTR* description) { return CopyOut(shieldDescription_, description); }
HRESULT XMLShield::put_ShieldDescription(BSTR description) { return StoreNonEmpty(description, shieldDescription_); }

HRESULT XMLShield::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  data->put_TypeName(xmlnames::Shield);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  // Both elements are written even when their text is empty, so a written item has the same shape
  // whatever it holds.
  data->AddString(xmlnames::ShieldType, shieldType_.Get() ? shieldType_.Get() : L"");
  data->AddString(xmlnames::ShieldDescription, shieldDescription_.Get() ? shieldDescription_.Get() : L"");
  return S_OK;
}

// Texts go straight into the fields, past the setters, so an empty element is accepted here
// although put_ShieldType would refuse it. If the second read fails, the first field has already
// been replaced.
HRESULT XMLShield::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  HRESULT hr = ReadTextIfPresent(data, xmlnames::ShieldType, shieldType_);
  if (FAILED(hr)) return hr;
  hr = ReadTextIfPresent(data, xmlnames::ShieldDescription, shieldDescription_);
  // The S_FALSE of an absent element is turned into S_OK, since both elements are optional.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace kalvex
