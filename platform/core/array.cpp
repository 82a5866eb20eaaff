// The host array: an ordered list of interface pointers, with a stream form and an XML form whose
// type is "ArrayOf" followed by the item type given through IXMLArrayItemType.
#include <string>
#include <vector>

#include "platform/core/host_classes.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"
#include "platform/core/host_persist.h"
#include "platform/core/stream.h"
#include "platform/xml/xml_serialize.h"

namespace {

// The item type and namespace serve only the XML form, which fails until a type name is set; list
// calls and the stream form ignore them. Both loading methods replace the whole content instead of
// appending to it.
class HostArray final : public RefCounted<IArray, IPersistStream, IXMLSerialize, IXMLArrayItemType> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }
  HRESULT get_Element(LONG index, IUnknown** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    // The result is nulled before this test, so a caller passing a bad index gets a null pointer
    // as well as the error.
    if (!InRange(index)) return E_INVALIDARG;
    *element = items_[static_cast<size_t>(index)].CopyOut();
    return S_OK;
  }
  HRESULT Add(IUnknown* element) override {
    items_.emplace_back(element);
    return S_OK;
  }
  HRESULT Insert(LONG index, IUnknown* element) override {
    // An index equal to the count is allowed and appends: with 3 items, 0 to 3 are accepted and 4
    // is refused.
    if (index < 0 || static_cast<size_t>(index) > items_.size()) return E_INVALIDARG;
    items_.insert(items_.begin() + index, ComPtr<IUnknown>(element));
    return S_OK;
  }
  // Later items move down by one: after removing index 1 of three, the former item 2 answers to
  // index 1. A loop that removes while counting upwards would skip items.
  HRESULT Remove(LONG index) override {
    if (!InRange(index)) return E_INVALIDARG;
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  HRESULT RemoveAll() override {
    // Moved out first: releasing an item may call back into this array.
    std::vector<ComPtr<IUnknown>> old;
    old.swap(items_);
    return S_OK;
  }

  // IPersistStream: int16 version 1, int32 count, then each item through SaveObject.
  HRESULT GetClassID(CLSID* out) override {
    if (!out) return E_POINTER;
    *out = CLSID_Array;
    return S_OK;
  }
  // Reports the array as changed on each call, since no change flag is kept; Save accordingly just
  // hands clearDirty on to the items.
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    HRESULT hr = kbcore::WriteListHead(stream, static_cast<LONG>(items_.size()));
    // The count is already written at this point, so an item that fails leaves the stream with
    // fewer items than its head announces.
    for (size_t i = 0; SUCCEEDED(hr) && i < items_.size(); ++i) hr = SaveObject(items_[i].Get(), stream, clearDirty);
    return hr;
  }
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    LONG count = 0;
    HRESULT hr = kbcore::ReadListHead(stream, &count);
    if (FAILED(hr)) return hr;
    // Items are gathered here and swapped in only after the last one loads. A failure part-way
    // keeps the old content, though the stream has already moved on.
    std::vector<ComPtr<IUnknown>> items;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> item;
      hr = LoadObject(&item, IID_IUnknown, stream);
      if (FAILED(hr)) return hr;
      items.push_back(std::move(item));
    }
    items_.swap(items);
    return S_OK;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IXMLSerialize: each item an element named after the item type.
  HRESULT Serialize(IXMLSerializeData* data) override {
    if (!data) return E_POINTER;
    if (itemType_.empty()) return E_FAIL;  // the list's type cannot be named
    const std::wstring type = std::wstring(kXmlArrayTypePrefix) + itemType_;
    HRESULT hr = data->put_TypeName(type.c_str());
    if (SUCCEEDED(hr)) hr = data->put_TypeNamespaceURI(itemNamespace_.c_str());
    // Elements all share the item type as their name, so only their order tells them apart;
    // Deserialize reads them back by index.
    for (size_t i = 0; SUCCEEDED(hr) && i < items_.size(); ++i) hr = data->AddObject(itemType_.c_str(), items_[i].Get());
    return hr;
  }
  HRESULT Deserialize(IXMLSerializeData* data) override {
    if (!data) return E_POINTER;
    // The item type is not recovered from the data: put_ItemTypeName must be called before
    // loading, and the namespace set too if the items have one.
    if (itemType_.empty()) return E_FAIL;
    LONG count = 0;
    HRESULT hr = data->get_ElementCount(&count);
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IUnknown>> items;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> item;
      hr = data->GetObject(i, itemNamespace_.c_str(), itemType_.c_str(), &item);
      if (FAILED(hr)) return hr;
      items.push_back(std::move(item));
    }
    items_.swap(items);
    return S_OK;
  }

  HRESULT get_ItemTypeName(BSTR* typeName) override { return CopyOut(itemType_, typeName); }
  HRESULT get_ItemNamespaceURI(BSTR* namespaceURI) override { return CopyOut(itemNamespace_, namespaceURI); }
  // Null is stored as an empty name, which makes Serialize and Deserialize return E_FAIL from then
  // on.
  HRESULT put_ItemTypeName(LPCOLESTR typeName) override {
    itemType_ = typeName ? typeName : L"";
    return S_OK;
  }
  HRESULT put_ItemNamespaceURI(LPCOLESTR namespaceURI) override {
    itemNamespace_ = namespaceURI ? namespaceURI : L"";
    return S_OK;
  }

 private:
  bool InRange(LONG index) const { return index >= 0 && static_cast<size_t>(index) < items_.size(); }
  // Empty text still gives an allocated zero-length BSTR, so a null result means memory ran out.
  // The caller frees the string.
  static HRESULT CopyOut(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::vector<ComPtr<IUnknown>> items_;
  std::wstring itemType_;
  std::wstring itemNamespace_;
};

}  // namespace

HRESULT kbcore::CreateArray(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateHostObject<HostArray>(outer, riid, ppv);
}
