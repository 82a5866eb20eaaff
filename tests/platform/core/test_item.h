// A small persistable test class (number, text, optional child object) with stream and XML forms,
// registered in the class map and the XML type registry of the tests that include it.
#pragma once

#include "platform/com/class_map.h"
#include "platform/core/host_object.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/xml/xml_serialize.h"

namespace testing_items {

inline constexpr CLSID CLSID_TestItem = MakeGuid("6B3E2F10-7A4C-4D55-9E21-0C9A5B7D3E11");
inline constexpr OLECHAR kTestNamespace[] = L"urn:kalvex:test";

// The accessors return references into the item, so the same call reads a field and assigns it, as
// in item->Number() = 4.
KX_INTERFACE(ITestItem, "6B3E2F11-7A4C-4D55-9E21-0C9A5B7D3E11") : IUnknown {
  virtual LONG& Number() = 0;
  virtual String& Text() = 0;
  virtual ComPtr<IUnknown>& Child() = 0;
};

// Save and Load must agree on field order and widths, and Serialize and Deserialize on names. A
// change to one half of a pair needs the same change in the other.
class TestItem final : public kbcore::HostObject<ITestItem, IPersistStream, IXMLSerialize> {
 public:
  LONG& Number() override { return number_; }
  String& Text() override { return text_; }
  ComPtr<IUnknown>& Child() override { return child_; }

  HRESULT GetClassID(CLSID* out) override {
    *out = CLSID_TestItem;
    return S_OK;
  }
  // In IPersistStream, S_OK means changed since the last save, so an item reports itself as dirty
  // at every call.
  HRESULT IsDirty() override { return S_OK; }
  // Stops at the first failing write and returns its code. The child goes through SaveObject,
  // which adds its own header and stores a null child as 20 zero bytes, so Load needs no separate
  // flag for a missing child.
  HRESULT Save(IStream* stream, BOOL) override {
    const SHORT version = 1;
    HRESULT hr = KbStreamWrite(stream, &version, 2);
    if (SUCCEEDED(hr)) hr = KbStreamWrite(stream, &number_, 4);
    if (SUCCEEDED(hr)) hr = text_.Write(stream);
    if (SUCCEEDED(hr)) hr = SaveObject(child_.Get(), stream, TRUE);
    return hr;
  }
  // Reads in the order Save wrote. The version is checked before anything else because a later one
  // could lay out the rest differently. Fields are filled as they are read: if the text fails, the
  // number has already changed.
  HRESULT Load(IStream* stream) override {
    SHORT version = 0;
    HRESULT hr = KbStreamRead(stream, &version, 2);
    if (SUCCEEDED(hr) && version > 1) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = KbStreamRead(stream, &number_, 4);
    if (SUCCEEDED(hr)) hr = text_.Read(stream);
    if (SUCCEEDED(hr)) hr = LoadObject(&child_, IID_IUnknown, stream);
    return hr;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  HRESULT Serialize(IXMLSerializeData* data) override {
    data->put_TypeName(L"TestItem");
    data->put_TypeNamespaceURI(kTestNamespace);
    data->AddInteger(L"Number", number_);
    data->AddString(L"Text", text_);
    return data->AddObject(L"Child", child_.Get());
  }
  // A name that is not found is skipped and its field keeps its current value; only a failing
  // getter ends the work early.
  HRESULT Deserialize(IXMLSerializeData* data) override {
    LONG index = -1;
    HRESULT hr = S_OK;
    if (data->Find(L"Number", &index) == S_OK) hr = data->GetInteger(index, &number_);
    if (SUCCEEDED(hr) && data->Find(L"Text", &index) == S_OK) {
      BSTR text = nullptr;
      hr = data->GetString(index, &text);
      if (SUCCEEDED(hr)) text_ = String(BstrView(text));
      // The text belongs to this method once GetString has filled it. Freeing without a check also
      // covers a failed call, as SysFreeString accepts null.
      SysFreeString(text);
    }
    if (SUCCEEDED(hr) && data->Find(L"Child", &index) == S_OK)
      hr = data->GetObject(index, kTestNamespace, L"TestItem", &child_);
    return hr;
  }

 private:
  LONG number_ = 0;
  String text_;
  ComPtr<IUnknown> child_;
};

// Creates through the class map rather than with new, so it relies on the registration below
// having run.
inline ComPtr<ITestItem> MakeItem(LONG number, const wchar_t* text) {
  ComPtr<ITestItem> item;
  CreateByClsid(CLSID_TestItem, &item);
  item->Number() = number;
  item->Text() = text;
  return item;
}

// Runs during static initialisation, ahead of the test bodies. Being inline, the variable is
// shared by the files that include this header, so the class is added once per program.
inline const bool g_testItemRegistered = [] {
  classmap::AddClass(CLSID_TestItem, &kbcore::CreateHostObject<TestItem>);
  return true;
}();

}  // namespace testing_items
