// An in-memory serialisation-data object for the definition's XML tests: it records each element's
// name, kind and value in write order, so that tests can check names and kinds exactly and read a
// written element tree back. Objects are written through their own Serialize into a child record and
// read back by making an object of the requested type, as the host's reader does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/core/host_objects.h"
#include "platform/core/variant_holder.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex::testing {

// Stored with each element so that a read must ask for the same kind as was written. Nothing is
// converted between kinds, so an integer element can't be read as text.
enum class XmlKind { Text, Boolean, Integer, Object, Variant };

class FakeXmlData final : public IXMLSerializeData {
 public:
  // One written element. The kind says which of the value fields is meaningful; the others keep
  // their defaults. The child is a shared_ptr, which can be declared while FakeXmlData is still
  // incomplete, and copies of an Element share one child record.
  struct Element {
    std::wstring name;
    XmlKind kind;
    std::wstring text;
    LONG integer = 0;
    VARIANT_BOOL boolean = VARIANT_FALSE;
    Variant variant;
    std::shared_ptr<FakeXmlData> child;  // null for a nil object element
  };

  FakeXmlData() = default;
  virtual ~FakeXmlData() = default;

  // Stack objects in tests: reference counting is not used.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The same pointer answers for both interfaces, and no reference is added because the counts
    // are fixed.
    if (riid == IID_IUnknown || riid == iid_of<IXMLSerializeData>()) {
      *ppv = static_cast<IXMLSerializeData*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The fixed counts never lead to deletion. The stack frame or the parent element's shared_ptr
  // owns the object, so an interface pointer must not be used after that owner is gone.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT put_TypeName(LPCOLESTR typeName) override {
    typeName_ = typeName ? typeName : L"";
    return S_OK;
  }
  HRESULT put_TypeNamespaceURI(LPCOLESTR namespaceURI) override {
    namespace_ = namespaceURI ? namespaceURI : L"";
    return S_OK;
  }
  // Returns the first match in write order, so with duplicate names the later ones can be reached
  // only by index. On a miss the index is -1, which At rejects, so passing it on to a typed getter
  // gives E_INVALIDARG.
  HRESULT Find(LPCOLESTR name, LONG* index) override {
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (elements_[i].name == name) {
        *index = static_cast<LONG>(i);
        return S_OK;
      }
    }
    *index = -1;
    return E_FAIL;
  }
  // The caller receives a newly allocated BSTR and must free it.
  HRESULT GetString(LONG index, BSTR* text) override {
    const Element* e = At(index, XmlKind::Text);
    if (!e) return E_INVALIDARG;
    *text = SysAllocString(e->text.c_str());
    return S_OK;
  }
  HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) override {
    const Element* e = At(index, XmlKind::Boolean);
    if (!e) return E_INVALIDARG;
    *value = e->boolean;
    return S_OK;
  }
  HRESULT GetInteger(LONG index, LONG* value) override {
    const Element* e = At(index, XmlKind::Integer);
    if (!e) return E_INVALIDARG;
    *value = e->integer;
    return S_OK;
  }
  // Rebuilds the object from the child record: it makes an instance of the type the caller asks
  // for, then lets that instance's Deserialize read the child. The type name recorded in the child
  // is not compared with the requested one.
  HRESULT GetObject(LONG index, LPCOLESTR namespaceURI, LPCOLESTR typeName, IUnknown** object) override {
    const Element* e = At(index, XmlKind::Object);
    if (!e) return E_INVALIDARG;
    *object = nullptr;
    // A nil element is a successful read that yields null, so callers must check the pointer as
    // well as the result.
    if (!e->child) return S_OK;
    ComPtr<IUnknown> made;
    // std::addressof gives the address of the smart pointer itself, even if its class overloads
    // the & operator.
    HRESULT hr = MakeObject(namespaceURI, typeName, std::addressof(made));
    if (FAILED(hr)) return hr;
    const ComPtr<IXMLSerialize> reader = QueryAs<IXMLSerialize>(made.Get());
    if (!reader) return E_NOINTERFACE;
    hr = reader->Deserialize(e->child.get());
    // Ownership passes to the caller only after Deserialize succeeds; on failure the local pointer
    // releases the half-read object and the output stays null.
    if (FAILED(hr)) return hr;
    *object = made.Detach();
    return S_OK;
  }
  HRESULT GetVariant(LONG index, VARIANT* value) override {
    const Element* e = At(index, XmlKind::Variant);
    if (!e) return E_INVALIDARG;
    // VariantCopy clears the destination before copying, so the caller must pass an initialised
    // VARIANT.
    return VariantCopy(value, &e->variant.Get());
  }
  HRESULT AddString(LPCOLESTR name, LPCOLESTR text) override {
    Element& e = Add(name, XmlKind::Text);
    e.text = text ? text : L"";
    return S_OK;
  }
  HRESULT AddBoolean(LPCOLESTR name, VARIANT_BOOL value) override {
    Add(name, XmlKind::Boolean).boolean = value;
    return S_OK;
  }
  HRESULT AddInteger(LPCOLESTR name, LONG value) override {
    Add(name, XmlKind::Integer).integer = value;
    return S_OK;
  }
  // The element is recorded before the object is examined, so null leaves a nil element and an
  // object without IXMLSerialize leaves a childless one along with E_NOINTERFACE.
  HRESULT AddObject(LPCOLESTR name, IUnknown* object) override {
    Element& e = Add(name, XmlKind::Object);
    if (!object) return S_OK;
    const ComPtr<IXMLSerialize> writer = QueryAs<IXMLSerialize>(object);
    if (!writer) return E_NOINTERFACE;
    e.child = std::make_shared<FakeXmlData>();
    // The object writes into the child, not into this record, so elements_ does not grow here and
    // the reference e stays valid.
    return writer->Serialize(e.child.get());
  }
  HRESULT AddVariant(LPCOLESTR name, VARIANT value) override {
    Add(name, XmlKind::Variant).variant = value;
    return S_OK;
  }
  HRESULT get_ElementCount(LONG* count) override {
    *count = static_cast<LONG>(elements_.size());
    return S_OK;
  }
  HRESULT GetElementName(LONG index, BSTR* name) override {
    if (index < 0 || index >= static_cast<LONG>(elements_.size())) return E_INVALIDARG;
    *name = SysAllocString(elements_[static_cast<size_t>(index)].name.c_str());
    return S_OK;
  }

  const std::wstring& TypeName() const { return typeName_; }
  const std::wstring& Namespace() const { return namespace_; }
  const std::vector<Element>& Elements() const { return elements_; }
  std::vector<Element>& Elements() { return elements_; }
  // The pointer refers into the vector, so adding or removing elements can invalidate it.
  const Element* Named(const std::wstring& name) const {
    for (const Element& e : elements_)
      if (e.name == name) return &e;
    return nullptr;
  }
  // Removes every element with this name, and later elements move down. With A, B, C at 0, 1, 2,
  // removing B puts C at 1, so indexes found earlier must be looked up again.
  void Remove(const std::wstring& name) {
    std::erase_if(elements_, [&](const Element& e) { return e.name == name; });
  }

  // The types the reader can make; "ArrayOf..." types are host arrays.
  static void RegisterType(const std::wstring& typeName, const CLSID& clsid) { Types()[typeName] = clsid; }

 private:
  // A function-local static gives one map for the whole process, created on first use and shared
  // by all records, nested children included.
  static std::map<std::wstring, CLSID>& Types() {
    static std::map<std::wstring, CLSID> types;
    return types;
  }

  // The array prefix is tested before the registry, so a registered name that starts with it would
  // never be looked up. For other types the namespace plays no part in the choice of class.
  static HRESULT MakeObject(LPCOLESTR namespaceURI, LPCOLESTR typeName, ComPtr<IUnknown>* out) {
    const std::wstring type = typeName ? typeName : L"";
    const std::wstring prefix = kXmlArrayTypePrefix;
    // rfind with position 0 tests only the start of the string. If the prefix is "ArrayOf", then
    // "ArrayOfShield" matches and the item type name becomes "Shield".
    if (type.rfind(prefix, 0) == 0) {
      ComPtr<IArray> list;
      HRESULT hr = CreateByClsid(CLSID_Array, &list);
      if (FAILED(hr)) return hr;
      const ComPtr<IXMLArrayItemType> itemType = QueryAs<IXMLArrayItemType>(list.Get());
      itemType->put_ItemTypeName(type.substr(prefix.size()).c_str());
      itemType->put_ItemNamespaceURI(namespaceURI);
      *out = QueryAs<IUnknown>(list.Get());
      return S_OK;
    }
    const auto it = Types().find(type);
    // An unregistered type fails the read, so registration has to come before any GetObject call
    // that names it.
    if (it == Types().end()) return E_FAIL;
    return CreateByClsid(it->second, &*out);
  }

  const Element* At(LONG index, XmlKind kind) const {
    // The sign is tested before the cast to size_t, where -1 would become a huge index. With three
    // elements, 0 to 2 pass.
    if (index < 0 || index >= static_cast<LONG>(elements_.size())) return nullptr;
    const Element& e = elements_[static_cast<size_t>(index)];
    return e.kind == kind ? &e : nullptr;
  }
  // Appends without looking for an existing name, which keeps duplicates and write order. The
  // returned reference is good only until the next Add on the same record, since the vector may
  // reallocate.
  Element& Add(LPCOLESTR name, XmlKind kind) {
    elements_.push_back(Element{name ? name : L"", kind});
    return elements_.back();
  }

  std::wstring typeName_;
  std::wstring namespace_;
  std::vector<Element> elements_;
};

// The module's XML types the tests read back.
inline void RegisterDefinitionXmlTypes() {
  // The keys must equal the type names that Deserialize code passes to GetObject, as the lookup is
  // exact and case-sensitive.
  FakeXmlData::RegisterType(L"StreetNameFields", CLSID_StreetNameFields);
  FakeXmlData::RegisterType(L"Shields", CLSID_Shields);
  FakeXmlData::RegisterType(L"Shield", CLSID_XMLShield);
  FakeXmlData::RegisterType(L"NetworkSourceDirections", CLSID_NetworkSourceDirections);
  FakeXmlData::RegisterType(L"NetworkDirections", CLSID_NetworkDirections);
  FakeXmlData::RegisterType(L"NetworkAttributeParameter", CLSID_NetworkAttributeParameter);
  FakeXmlData::RegisterType(L"NetworkAttribute", CLSID_NetworkAttribute);
  FakeXmlData::RegisterType(L"KalvexMembership", CLSID_GPKalvexMembership);
  FakeXmlData::RegisterType(L"PropertySet", CLSID_PropertySet);
}

// Writes an object through its own Serialize.
inline void Write(IUnknown* object, FakeXmlData* data) {
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(object)->Serialize(data));
}

}  // namespace kalvex::testing
