// Fixture builders for the definition's value-object tests: objects made by class identifier,
// stream images saved at a document version, and expected images spelled out byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framework/kalvex_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/core/stream.h"
#include "platform/core/variant_holder.h"

namespace kalvex::testing {

template <class I>
ComPtr<I> Make(const CLSID& clsid) {
  ComPtr<I> object;
  EXPECT_EQ(S_OK, CreateByClsid(clsid, &object));
  return object;
}

// The object's own IPersistStream image, saved into a stream of the given document version.
inline std::string SaveImage(IUnknown* object, LONG documentVersion = KB_DOCUMENT_VERSION_CURRENT) {
  ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, &stream, 1));
  EXPECT_EQ(S_OK, KbStreamSetDocumentVersion(stream.Get(), documentVersion));
  const ComPtr<IPersistStream> persist = QueryAs<IPersistStream>(object);
  EXPECT_TRUE(persist);
  EXPECT_EQ(S_OK, persist->Save(stream.Get(), TRUE));
  std::string bytes;
  EXPECT_EQ(S_OK, MemoryStreamBytes(stream.Get(), &bytes));
  return bytes;
}

// Loads the object from an image through its own IPersistStream::Load.
inline HRESULT LoadImage(IUnknown* object, const std::string& bytes) {
  ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &stream));
  return QueryAs<IPersistStream>(object)->Load(stream.Get());
}

// What SaveObject writes for an object: the class identifier, the image's length, the image.
inline std::string SavedObjectImage(IUnknown* object) {
  ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, &stream, 1));
  EXPECT_EQ(S_OK, SaveObject(object, stream.Get(), TRUE));
  std::string bytes;
  EXPECT_EQ(S_OK, MemoryStreamBytes(stream.Get(), &bytes));
  return bytes;
}

// An expected image, little-endian.
class Image {
 public:
  Image& I16(int16_t v) { return Raw(&v, 2); }
  Image& I32(int32_t v) { return Raw(&v, 4); }
  // The core library's text form: an int32 count of UTF-16 units, then the units.
  Image& Text(const std::wstring& text) {
    I32(static_cast<int32_t>(text.size()));
    for (wchar_t c : text) {
      const uint16_t unit = static_cast<uint16_t>(c);
      Raw(&unit, 2);
    }
    return *this;
  }
  Image& Bytes(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  const std::string& str() const { return bytes_; }
  operator const std::string&() const { return bytes_; }

 private:
  Image& Raw(const void* p, size_t n) {
    bytes_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string bytes_;
};

inline std::wstring Text(BSTR text) { return std::wstring(BstrView(text)); }

// A BSTR that frees itself, for passing texts in.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : bstr_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(bstr_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return bstr_; }

 private:
  BSTR bstr_;
};

// Clone through IClone, asked for I.
template <class I, class T>
ComPtr<I> CloneOf(T* object) {
  ComPtr<IClone> copy;
  EXPECT_EQ(S_OK, QueryAs<IClone>(object)->Clone(&copy));
  return QueryAs<I>(copy.Get());
}

template <class A, class B>
VARIANT_BOOL EqualAnswer(A* a, B* b, HRESULT* result = nullptr) {
  VARIANT_BOOL equal = 7;
  const HRESULT hr = QueryAs<IClone>(a)->IsEqual(QueryAs<IClone>(b).Get(), &equal);
  if (result) *result = hr;
  return equal;
}

}  // namespace kalvex::testing
