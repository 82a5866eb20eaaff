// Shared pieces of the definition's value objects.
#include "definition/value_object_support.h"

#include "framework/text_helpers.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"
#include "platform/xml/xml_document.h"

namespace kalvex {

HRESULT CopyTextOut(const String& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = text.MakeBSTR();
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The number is handed out before it is judged, so a caller sees it even when the stream is
// refused: with newest 2, a stored 3 sets version to 3 and returns E_FAIL, while a stored 1
// returns S_OK.
HRESULT ReadStreamVersion(IStream* stream, SHORT newest, SHORT* version) {
  SHORT read = 0;
  const HRESULT hr = KbStreamReadValue(stream, &read);
  if (FAILED(hr)) return hr;
  if (version) *version = read;
  return read > newest ? E_FAIL : S_OK;
}

HRESULT ReadTexts(IStream* stream, std::initializer_list<String*> texts) {
  for (String* text : texts) {
    const HRESULT hr = text->Read(stream);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT WriteTexts(IStream* stream, std::initializer_list<const String*> texts) {
  for (const String* text : texts) {
    const HRESULT hr = text->Write(stream);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Each text goes through a local string first, so a field is replaced only once its own element
// has been read.
HRESULT ReadRequiredXMLTexts(IXMLSerializeData* data, std::initializer_list<std::pair<const OLECHAR*, String*>> texts) {
  for (const auto& [element, field] : texts) {
    BString read;
    const HRESULT hr = ReadOptionalXMLString(data, element, read);
    if (FAILED(hr)) return hr;
    // Success codes other than S_OK mean that the element is absent, which is an error here
    // because every listed text is required.
    if (hr != S_OK) return E_FAIL;
    *field = String(read.Get());
  }
  return S_OK;
}

HRESULT IdentityAnswer(IUnknown* self, IUnknown* other, VARIANT_BOOL* out) {
  if (!other || !out) return E_POINTER;
  *out = SameObject(self, other) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT DescribeErrorCode(LONG code, BSTR* out) {
  if (!out) return E_POINTER;
  ComPtr<IErrorLookup> lookup;
  const HRESULT hr = CreateByClsid(CLSID_ErrorLookup, &lookup);
  if (FAILED(hr)) return hr;
  return lookup->GetErrorDescription(code, out);
}

HRESULT CreateHostArray(IArray** out) { return CreateByClsid(CLSID_Array, out); }

// The copy is built in a local pointer and handed over only when every item has been added. On a
// failure the half-filled array is released and out is not written.
HRESULT CopyArrayItems(IArray* source, IArray** out) {
  ComPtr<IArray> copy;
  HRESULT hr = CreateHostArray(&copy);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = source->get_Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    hr = source->get_Element(i, &item);
    if (SUCCEEDED(hr)) hr = copy->Add(item.Get());
    if (FAILED(hr)) return hr;
  }
  *out = copy.Detach();
  return S_OK;
}

// Clones are appended to what the vector already holds. After a failure the clones made so far are
// still in it, so the caller must not take the vector for a complete copy.
HRESULT CloneArrayItems(IArray* source, std::vector<ComPtr<IUnknown>>* clones) {
  LONG count = 0;
  HRESULT hr = source->get_Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    hr = source->get_Element(i, &item);
    if (FAILED(hr)) return hr;
    const ComPtr<IClone> original = QueryAs<IClone>(item.Get());
    // An item that cannot be cloned fails the whole call; sharing the original instead would tie
    // the copy to its source.
    if (!original) return E_NOINTERFACE;
    ComPtr<IClone> copy;
    hr = original->Clone(&copy);
    if (FAILED(hr)) return hr;
    clones->push_back(QueryAs<IUnknown>(copy.Get()));
  }
  return S_OK;
}

// The answer starts as false and turns true only after the last pair, so each early S_OK means
// "compared, and different". Position counts: when A and B are unequal, the lists A, B and B, A
// differ. Two empty lists are equal.
HRESULT CompareArrayItems(IArray* mine, IArray* theirs, bool* same) {
  *same = false;
  LONG count = 0;
  LONG otherCount = 0;
  HRESULT hr = mine->get_Count(&count);
  if (SUCCEEDED(hr)) hr = theirs->get_Count(&otherCount);
  if (FAILED(hr)) return hr;
  if (count != otherCount) return S_OK;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    hr = mine->get_Element(i, &a);
    if (SUCCEEDED(hr)) hr = theirs->get_Element(i, &b);
    if (FAILED(hr)) return hr;
    const ComPtr<IClone> left = QueryAs<IClone>(a.Get());
    const ComPtr<IClone> right = QueryAs<IClone>(b.Get());
    // Without IClone on both sides there is nothing to compare by, so the lists count as different
    // even if both hold the very same object.
    if (!left || !right) return S_OK;
    VARIANT_BOOL equal = VARIANT_FALSE;
    hr = left->IsEqual(right.Get(), &equal);
    // Only real failures leave here. An IsEqual may answer S_FALSE for "not equal", as
    // TurnFeatureSource does, and that has to reach the test of the flag below.
    if (FAILED(hr)) return hr;
    if (!equal) return S_OK;
  }
  *same = true;
  return S_OK;
}

HRESULT SameOptionalObjects(IUnknown* mine, IUnknown* theirs, bool* same) {
  *same = false;
  // With at least one side null, the two are the same only if both are null. Past this block both
  // pointers can be used.
  if (!mine || !theirs) {
    *same = !mine && !theirs;
    return S_OK;
  }
  const ComPtr<IClone> left = QueryAs<IClone>(mine);
  const ComPtr<IClone> right = QueryAs<IClone>(theirs);
  if (!left || !right) return S_OK;
  VARIANT_BOOL equal = VARIANT_FALSE;
  const HRESULT hr = left->IsEqual(right.Get(), &equal);
  if (FAILED(hr)) return hr;
  *same = equal == VARIANT_TRUE;
  return S_OK;
}

// The constant result lets a file register its type from the initialiser of a namespace-scope
// constant, which runs when the module is loaded.
bool RegisterXmlType(const OLECHAR* typeName, REFCLSID clsid) {
  xmltypes::Register(c_bstr_xml_ns_ulvo, typeName, clsid);
  return true;
}

bool SameTextNoCase(const String& a, const OLECHAR* b) { return a.CompareNoCase(b ? b : L"") == 0; }

// Names are tried in list order and the first match wins. The result points at the caller's own
// String, not at a copy, so it is valid only as long as that String is.
const String* FindNamedText(const String& wanted, std::initializer_list<NamedText> texts) {
  for (const auto& text : texts)
    if (wanted.CompareNoCase(text.name) == 0) return text.text;
  return nullptr;
}

}  // namespace kalvex
