// Fixture builders of the network-source tests: sources made by class identifier, stream and XML
// round trips, and property sets spelled out as "key=type:value" lines for tables of cases.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definition/edge_feature_source.h"
#include "definition/junction_feature_source.h"
#include "framework/source_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/com/safearray.h"
#include "platform/core/stream.h"
#include "platform/core/variant_holder.h"
#include "platform/xml/xml_document.h"
#include "tests/definition/definition_test_support.h"

namespace kalvex::sourcetest {

using testing::CloneOf;
using testing::EqualAnswer;
using testing::LoadImage;
using testing::Make;
using testing::Text;

// The C++ objects behind the interfaces, for the property-set builders that no interface carries.
inline EdgeFeatureSource* EdgeObject(IEdgeFeatureSource* face) { return static_cast<EdgeFeatureSource*>(face); }
inline JunctionFeatureSource* JunctionObject(IJunctionFeatureSource* face) {
  return static_cast<JunctionFeatureSource*>(face);
}

template <class T>
std::wstring NameOf(T* object) {
  BString name;
  EXPECT_EQ(S_OK, QueryAs<INetworkSource>(object)->get_Name(&name));
  return std::wstring(name.View());
}

// SaveObject then LoadObject: a new object of the saved class, read from the image.
template <class I>
ComPtr<I> StreamRoundTrip(IUnknown* object) {
  ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, &stream, 1));
  EXPECT_EQ(S_OK, SaveObject(object, stream.Get(), TRUE));
  LARGE_INTEGER start{0};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ComPtr<I> copy;
  EXPECT_EQ(S_OK, LoadObject(copy.AddressOf(), iid_of<I>(), stream.Get()));
  return copy;
}

// The object's own IPersistStream image.
inline std::string Image(IUnknown* object) {
  ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, &stream, 1));
  EXPECT_EQ(S_OK, QueryAs<IPersistStream>(object)->Save(stream.Get(), TRUE));
  std::string bytes;
  EXPECT_EQ(S_OK, MemoryStreamBytes(stream.Get(), &bytes));
  return bytes;
}

inline std::wstring XmlText(IUnknown* object) {
  BString xml;
  EXPECT_EQ(S_OK, XmlSerializeToText(object, L"Source", &xml));
  return std::wstring(xml.View());
}

// Serialize as a document and read it back as a new object of the element's type.
template <class I>
ComPtr<I> XmlRoundTrip(IUnknown* object) {
  BString xml;
  EXPECT_EQ(S_OK, XmlSerializeToText(object, L"Source", &xml));
  ComPtr<I> copy;
  EXPECT_EQ(S_OK, XmlDeserializeFromText(xml, iid_of<I>(), copy.VoidAddress()));
  return copy;
}

// One value as "type:value".
inline std::wstring ValueText(const VARIANT& v) {
  switch (v.vt) {
    case VT_I2:
      return L"I2:" + std::to_wstring(v.iVal);
    case VT_I4:
      return L"I4:" + std::to_wstring(v.lVal);
    case VT_BOOL:
      return v.boolVal ? L"BOOL:true" : L"BOOL:false";
    case VT_BSTR:
      return L"BSTR:" + std::wstring(BstrView(v.bstrVal));
    default:
      return L"vt" + std::to_wstring(v.vt);
  }
}

// Every entry of a property set in its order, one "key=type:value" per entry.
inline std::vector<std::wstring> Entries(IPropertySet* set) {
  std::vector<std::wstring> out;
  if (!set) return out;
  Variant names, values;
  EXPECT_EQ(S_OK, set->GetAllProperties(&names, &values));
  LONG upper = -1;
  SafeArrayGetUBound(names.Get().parray, 1, &upper);
  for (LONG i = 0; i <= upper; ++i) {
    BSTR name = nullptr;
    VARIANT value;
    VariantInit(&value);
    SafeArrayGetElement(names.Get().parray, &i, &name);
    SafeArrayGetElement(values.Get().parray, &i, &value);
    out.push_back(std::wstring(BstrView(name)) + L"=" + ValueText(value));
    SysFreeString(name);
    VariantClear(&value);
  }
  return out;
}

inline ComPtr<IPropertySet> NewPropertySet(std::initializer_list<std::pair<const wchar_t*, LONG>> longs = {}) {
  ComPtr<IPropertySet> set = Make<IPropertySet>(CLSID_PropertySet);
  for (const auto& [key, value] : longs) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    set->SetProperty(key, v);
  }
  return set;
}

inline std::vector<LONG> Values(IIntegerList* list) {
  std::vector<LONG> out;
  if (!list) return out;
  LONG count = 0;
  list->Count(&count);
  for (LONG i = 0; i < count; ++i) {
    LONG value = 0;
    list->Element(i, &value);
    out.push_back(value);
  }
  return out;
}

}  // namespace kalvex::sourcetest
