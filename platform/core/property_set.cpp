// The host property set: named VARIANT values whose names ignore case, with copy and compare
// (IClone), a stream form and an XML form ("Key"/"Value" element pairs).
#include <cwctype>
#include <string>
#include <vector>

#include "platform/com/safearray.h"
#include "platform/core/constants.h"
#include "platform/core/host_classes.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"
#include "platform/core/host_persist.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/xml/xml_serialize.h"

namespace {

// Stores named values in a vector in set order and finds them by a linear name search that ignores
// case. SetProperty, Load and Deserialize add or replace entries through Set, which keeps names
// unique. Load, Deserialize and CopyFrom build the new contents aside and swap them in only on
// success, so a failure leaves the set as it was. Clone and Assign share CopyFrom, and equality
// compares the values' stream images. dirty_ is set by changes and cleared by a load or by a save
// that asks for it.
bool SameName(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) return false;
  // Both texts must end together: "Key" matches "KEY" but not "Keys".
  return i == a.size() && !b[i];
}

// The value's stream image: the basis of equality, and of deep copies of values holding objects.
HRESULT ValueImage(const VARIANT& value, std::string* bytes) {
  ComPtr<IStream> stream;
  HRESULT hr = CreateMemoryStream(nullptr, &stream, 1);
  if (SUCCEEDED(hr)) hr = KbWriteVariant(stream.Get(), value);
  if (SUCCEEDED(hr)) hr = MemoryStreamBytes(stream.Get(), bytes);
  return hr;
}

bool HoldsObjects(const VARIANT& v) {
  // The mask drops the array and by-reference flags, so an array of VARIANTs (0x200C) is tested as
  // VT_VARIANT (0x000C). Its elements may hold objects, so it counts without a look inside.
  const auto base = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
  return base == VT_UNKNOWN || base == VT_DISPATCH || base == VT_VARIANT;
}

// A copy that shares no object with the source when the objects can be saved; else a plain copy.
HRESULT CopyValue(const VARIANT& source, VARIANT* out) {
  if (HoldsObjects(source)) {
    ComPtr<IStream> stream;
    // Writing leaves the stream at its end, so it is rewound before the value is read back. If a
    // step fails, control falls through to the plain copy, which shares the object pointers.
    if (SUCCEEDED(CreateMemoryStream(nullptr, &stream, 1)) && SUCCEEDED(KbWriteVariant(stream.Get(), source)) &&
        SUCCEEDED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr)) &&
        SUCCEEDED(KbReadVariant(stream.Get(), out)))
      return S_OK;
  }
  return VariantCopy(out, &source);
}

struct Property {
  std::wstring name;
  Variant value;
};

class PropertySet final : public RefCounted<IPropertySet, IClone, IPersistStream, IXMLSerialize> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(properties_.size());
    return S_OK;
  }
  HRESULT GetProperty(LPCOLESTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    const Property* p = FindProperty(name);
    if (!p) {
      VariantClear(value);
      return E_INVALIDARG;
    }
    return VariantCopy(value, &p->value.Get());
  }
  HRESULT SetProperty(LPCOLESTR name, VARIANT value) override {
    if (!name) return E_POINTER;
    Variant copy;
    // The caller keeps its VARIANT and the set owns this copy. Objects inside stay shared with the
    // caller, unlike in a clone that could save them, and a failed copy returns before the set
    // changes.
    const HRESULT hr = VariantCopy(copy.Ptr(), &value);
    if (FAILED(hr)) return hr;
    Set(name, std::move(copy));
    return S_OK;
  }
  HRESULT GetAllProperties(VARIANT* names, VARIANT* values) override {
    const auto put = [this](LONG i, SAFEARRAY* nameArray, SAFEARRAY* valueArray) {
      BString name(properties_[i].name.c_str());
      // SafeArrayPutElement stores its own copy of the string and of the VARIANT, so name may be
      // freed when the lambda returns and the set keeps its values.
      HRESULT hr = SafeArrayPutElement(nameArray, &i, name.Get());
      return SUCCEEDED(hr) ? SafeArrayPutElement(valueArray, &i, properties_[i].value.Ptr()) : hr;
    };
    return PropertyArraysOut(static_cast<ULONG>(properties_.size()), put, names, values);
  }

  // IClone: a copy holds its own values (objects inside copied through their stream form); two
  // sets are equal when they hold the same names, ignoring case and order, with the same values.
  HRESULT Clone(IClone** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* copy = new (std::nothrow) PropertySet();
    if (!copy) return E_OUTOFMEMORY;
    const HRESULT hr = copy->CopyFrom(this);
    if (FAILED(hr)) {
      copy->Release();
      return hr;
    }
    *out = copy;
    return S_OK;
  }
  HRESULT Assign(IClone* source) override {
    if (!source) return E_INVALIDARG;
    auto other = QueryAs<IPropertySet>(source);
    if (!other) return E_FAIL;
    if (SameObject(other.Get(), static_cast<IPropertySet*>(this))) return S_OK;
    return CopyFrom(other.Get());
  }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    *equal = VARIANT_FALSE;
    if (!other) return S_OK;
    auto set = QueryAs<IPropertySet>(other);
    LONG count = 0;
    // Equal counts plus a match there for every name held here are enough, as names are unique:
    // {A=1, B=2} equals {b=2, a=1}.
    if (!set || FAILED(set->get_Count(&count)) || count != static_cast<LONG>(properties_.size())) return S_OK;
    for (const Property& p : properties_) {
      Variant theirs;
      if (FAILED(set->GetProperty(p.name.c_str(), &theirs))) return S_OK;
      std::string mine, others;
      // A value that cannot be written also makes the answer false, still with S_OK.
      if (FAILED(ValueImage(p.value, &mine)) || FAILED(ValueImage(theirs, &others)) || mine != others) return S_OK;
    }
    *equal = VARIANT_TRUE;
    return S_OK;
  }
  // Compares object identity, not contents. Unlike in IsEqual, a null other is an error, and a
  // negative answer returns S_FALSE.
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override {
    if (!other || !identical) return E_POINTER;
    const bool same = SameObject(other, static_cast<IClone*>(this));
    *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
    return same ? S_OK : S_FALSE;
  }

  // IPersistStream: int16 version 1, int32 count, then each name (String) and value (Variant).
  HRESULT GetClassID(CLSID* out) override {
    if (!out) return E_POINTER;
    *out = CLSID_PropertySet;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    HRESULT hr = kbcore::WriteListHead(stream, static_cast<LONG>(properties_.size()));
    for (size_t i = 0; SUCCEEDED(hr) && i < properties_.size(); ++i) {
      hr = String(properties_[i].name).Write(stream);
      if (SUCCEEDED(hr)) hr = properties_[i].value.Write(stream, false);
    }
    // Waits until the last property is written, so a failed save leaves the flag as it was.
    if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
    return hr;
  }
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    LONG count = 0;
    HRESULT hr = kbcore::ReadListHead(stream, &count);
    if (FAILED(hr)) return hr;
    PropertySet* read = new (std::nothrow) PropertySet();
    if (!read) return E_OUTOFMEMORY;
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
      String name;
      Variant value;
      hr = name.Read(stream);
      if (SUCCEEDED(hr)) hr = value.Read(stream, false);
      // Names that differ only in case merge here: the later value wins under the first spelling.
      if (SUCCEEDED(hr)) read->Set(name.c_str(), std::move(value));
    }
    if (SUCCEEDED(hr)) {
      // The swap hands the old properties to read, whose Release below gives them up. Set marked
      // only read as dirty, so this set's own flag is cleared separately.
      properties_.swap(read->properties_);
      dirty_ = false;
    }
    read->Release();
    return hr;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IXMLSerialize: a "Key" text element followed by a "Value" VARIANT element per property.
  HRESULT Serialize(IXMLSerializeData* data) override {
    if (!data) return E_POINTER;
    HRESULT hr = data->put_TypeName(kXmlTypePropertySet);
    if (SUCCEEDED(hr)) hr = data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
    for (size_t i = 0; SUCCEEDED(hr) && i < properties_.size(); ++i) {
      hr = data->AddString(L"Key", properties_[i].name.c_str());
      if (SUCCEEDED(hr)) hr = data->AddVariant(L"Value", properties_[i].value.Get());
    }
    return hr;
  }
  HRESULT Deserialize(IXMLSerializeData* data) override {
    if (!data) return E_POINTER;
    LONG count = 0;
    HRESULT hr = data->get_ElementCount(&count);
    if (FAILED(hr)) return hr;
    PropertySet* read = new (std::nothrow) PropertySet();
    if (!read) return E_OUTOFMEMORY;
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
      BString element;
      hr = data->GetElementName(i, &element);
      // A failed name lookup also continues, but the loop condition then ends the loop and hr is
      // returned.
      if (FAILED(hr) || element.View() != L"Key") continue;  // other elements are not ours
      BString key;
      Variant value;
      BString next;
      hr = data->GetString(i, &key);
      if (SUCCEEDED(hr) && (i + 1 >= count || FAILED(data->GetElementName(i + 1, &next)) || next.View() != L"Value"))
        hr = XML_E_BADVALUE;  // a key without its value
      // The increment moves i to the value and the loop then steps past it: for Key, Value, Other,
      // Key, Value, pairs are read at 0 and 3, and 2 is skipped.
      if (SUCCEEDED(hr)) hr = data->GetVariant(++i, &value);
      if (SUCCEEDED(hr)) read->Set(key.Get() ? key.Get() : L"", std::move(value));
    }
    if (SUCCEEDED(hr)) {
      properties_.swap(read->properties_);
      dirty_ = true;
    }
    read->Release();
    return hr;
  }

 private:
  // The pointer goes into the vector, so it holds only until properties_ next changes.
  const Property* FindProperty(const wchar_t* name) const {
    for (const Property& p : properties_)
      if (SameName(p.name, name)) return &p;
    return nullptr;
  }
  void Set(const wchar_t* name, Variant value) {
    dirty_ = true;
    for (Property& p : properties_)
      if (SameName(p.name, name)) {
        // Only the value changes: after "Name", setting "NAME" leaves the entry in its place,
        // still spelt "Name".
        p.value = std::move(value);
        return;
      }
    properties_.push_back(Property{name, std::move(value)});
  }
  HRESULT CopyFrom(IPropertySet* source) {
    Variant names, values;
    HRESULT hr = source->GetAllProperties(&names, &values);
    if (FAILED(hr)) return hr;
    // The casts of pvData below depend on these exact element types, and the shared index depends
    // on the equal lengths checked next.
    if (names.Type() != (VT_ARRAY | VT_BSTR) || values.Type() != (VT_ARRAY | VT_VARIANT)) return E_UNEXPECTED;
    SAFEARRAY* n = names.Get().parray;
    SAFEARRAY* v = values.Get().parray;
    if (n->rgsabound[0].cElements != v->rgsabound[0].cElements) return E_UNEXPECTED;
    std::vector<Property> copied;
    for (ULONG i = 0; i < n->rgsabound[0].cElements; ++i) {
      // Borrowed from the array, which names frees on return, so the wstring below takes its own
      // copy.
      const BSTR name = static_cast<BSTR*>(n->pvData)[i];
      const VARIANT& value = static_cast<VARIANT*>(v->pvData)[i];
      Variant copy;
      hr = CopyValue(value, copy.Ptr());
      if (FAILED(hr)) return hr;
      copied.push_back(Property{std::wstring(BstrView(name)), std::move(copy)});
    }
    // Reached only once every value has been copied; the old properties move to copied and are
    // destroyed on return.
    properties_.swap(copied);
    dirty_ = true;
    return S_OK;
  }

  std::vector<Property> properties_;
  bool dirty_ = false;
};

}  // namespace

HRESULT kbcore::CreatePropertySet(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateHostObject<PropertySet>(outer, riid, ppv);
}
