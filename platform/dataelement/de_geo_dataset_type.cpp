// The geo-dataset data type's base operations.
#include "platform/dataelement/de_geo_dataset_type.h"

#include "platform/com/class_map.h"

namespace {

// Serves a data type's properties, values and comparisons from the one identity_ record the
// derived class passes to the constructor. Text properties go out through TextOut as new strings
// the caller frees; a null text becomes an empty one, so a null result there means memory ran out.
// Values, the full name's factory and clones are created from the class identifiers in identity_,
// while comparisons with other types go by name alone. Nothing here changes identity_ after
// construction.
HRESULT TextOut(const wchar_t* text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text ? text : L"");
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Wraps a class identifier in a new UID object. The failing paths before the last call leave *out
// alone, which is why get_ControlCLSID clears it first.
HRESULT UidOf(REFCLSID clsid, IUID** out) {
  ComPtr<IUIDGuid> guid;
  HRESULT hr = CreateByClsid(CLSID_UID, &guid);
  if (SUCCEEDED(hr)) hr = guid->SetGuid(&clsid, 0);
  if (FAILED(hr)) return hr;
  return guid->QueryInterface(out);
}

// Two data types are the same type when they carry the same name (ignoring case).
bool SameType(IUnknown* other, const OLECHAR* name) {
  // An object that is no data type, or that fails to give its name, counts as a different type and
  // not as an error.
  const ComPtr<IGPDataType> type = QueryAs<IGPDataType>(other);
  BString otherName;
  return type && SUCCEEDED(type->get_Name(&otherName)) && otherName.CompareNoCase(name) == 0;
}

}  // namespace

HRESULT DEGeoDatasetType::get_Name(BSTR* name) { return TextOut(identity_.name, name); }

HRESULT DEGeoDatasetType::get_DisplayName(BSTR* name) { return TextOut(identity_.displayName.c_str(), name); }

HRESULT DEGeoDatasetType::get_ControlCLSID(IUID** clsid) {
  if (!clsid) return E_POINTER;
  *clsid = nullptr;
  return UidOf(identity_.controlClsid, clsid);
}

HRESULT DEGeoDatasetType::get_FullName(IGPDataTypeName** name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  ComPtr<IGPDataTypeFactory> factory;
  const HRESULT hr = CreateByClsid(identity_.factoryClsid, &factory);
  if (FAILED(hr)) return hr;
  BSTR typeName = SysAllocString(identity_.name);
  const HRESULT result = factory->GetDataTypeName(typeName, name);
  // Freed whether or not the factory found the name, as the string is ours.
  SysFreeString(typeName);
  return result;
}

HRESULT DEGeoDatasetType::get_HelpFile(BSTR* file) { return TextOut(identity_.helpFile, file); }

HRESULT DEGeoDatasetType::get_HelpContext(LONG* context) {
  if (!context) return E_POINTER;
  *context = 0;
  return S_OK;
}

HRESULT DEGeoDatasetType::get_MetadataFile(BSTR* file) { return TextOut(L"", file); }

HRESULT DEGeoDatasetType::CreateValue(BSTR text, IGPValue** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  ComPtr<IGPValue> made;
  HRESULT hr = CreateByClsid(identity_.valueClsid, &made);
  // A null or empty text skips the parse and hands out the value as its class creates it. If the
  // parse fails, made releases the new value and *value stays null.
  if (SUCCEEDED(hr) && SysStringLen(text) > 0) hr = made->SetAsText(text);
  if (FAILED(hr)) return hr;
  *value = made.Detach();
  return S_OK;
}

HRESULT DEGeoDatasetType::ValidateDataType(IGPDataType* type, VARIANT_BOOL* valid) {
  if (!type || !valid) return E_POINTER;
  BString name;
  const HRESULT hr = type->get_Name(&name);
  if (FAILED(hr)) return hr;
  *valid = name.CompareNoCase(identity_.name) == 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The answer is in *valid; S_OK only says the question could be asked. The reference taken by the
// query is dropped with face.
HRESULT DEGeoDatasetType::ValidateValue(IGPValue* value, VARIANT_BOOL* valid) {
  if (!value || !valid) return E_POINTER;
  ComPtr<IUnknown> face;
  *valid = SUCCEEDED(value->QueryInterface(identity_.valueIid, face.VoidAddress())) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT DEGeoDatasetType::CreateOutputDataElement(BSTR catalogPath, IDataElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  ComPtr<IGPValue> value;
  HRESULT hr = CreateByClsid(identity_.valueClsid, &value);
  // Unlike CreateValue, the path is set even when it is empty.
  if (SUCCEEDED(hr)) hr = value->SetAsText(catalogPath);
  if (FAILED(hr)) return hr;
  return value->QueryInterface(element);
}

HRESULT DEGeoDatasetType::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return CreateByClsid(identity_.typeClsid, out);
}

// Copies nothing: it only accepts a source of the same name and refuses others.
HRESULT DEGeoDatasetType::Assign(IClone* source) {
  if (!source) return E_POINTER;
  return SameType(source, identity_.name) ? S_OK : E_INVALIDARG;
}

HRESULT DEGeoDatasetType::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = SameType(other, identity_.name) ? VARIANT_TRUE : VARIANT_FALSE;
  // S_FALSE also passes SUCCEEDED, so a caller must read *equal or compare with S_OK.
  return *equal ? S_OK : S_FALSE;
}
