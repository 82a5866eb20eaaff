// Pieces shared by the definition's value objects: the persistence face that keeps no dirty state,
// the identity rule of IsIdentical, text copies out, error-code texts and XML type registration.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "framework/kalvex_interfaces.h"

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

// IPersistStream of an object without a dirty flag: always "dirty", no size estimate.
struct StatelessPersistStream : IPersistStream {
  HRESULT IsDirty() override { return S_OK; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
};

}  // namespace kalvex

// The face answers IPersist as well as IPersistStream.
template <>
struct InterfaceMatch<kalvex::StatelessPersistStream> : InterfaceMatch<IPersistStream> {};

namespace kalvex {

// Null out: E_POINTER; else the class identifier.
inline HRESULT WriteClassId(REFCLSID clsid, CLSID* out) {
  if (!out) return E_POINTER;
  *out = clsid;
  return S_OK;
}

// A new BSTR copy of the text (E_POINTER for a null out).
HRESULT CopyTextOut(const String& text, BSTR* out);

// A text property's put: the text is kept as given (null as empty).
inline HRESULT CopyTextIn(BSTR text, String* into) {
  *into = String(text);
  return S_OK;
}

// The int16 version that opens a stream image; E_FAIL for one newer than newest. version, when
// given, receives what was read.
HRESULT ReadStreamVersion(IStream* stream, SHORT newest, SHORT* version = nullptr);

// Texts of a stream image, in order; the first failure is returned (earlier texts stay read).
HRESULT ReadTexts(IStream* stream, std::initializer_list<String*> texts);
HRESULT WriteTexts(IStream* stream, std::initializer_list<const String*> texts);

// Texts of XML elements that must all be present, in order: a failed read is returned, an absent
// element is E_FAIL (earlier texts stay read).
HRESULT ReadRequiredXMLTexts(IXMLSerializeData* data, std::initializer_list<std::pair<const OLECHAR*, String*>> texts);

// IsIdentical of the value objects: E_POINTER for a null argument, else S_OK with VARIANT_TRUE
// exactly when other is the same object as self.
HRESULT IdentityAnswer(IUnknown* self, IUnknown* other, VARIANT_BOOL* out);

// The text of one of the program's codes, from the host's error-lookup object.
HRESULT DescribeErrorCode(LONG code, BSTR* out);

// A new, empty host array.
HRESULT CreateHostArray(IArray** out);

// A new host array holding the same items as source, in order (not copies).
HRESULT CopyArrayItems(IArray* source, IArray** out);

// The IClone::Clone of every item of source, in order; the first failure is returned.
HRESULT CloneArrayItems(IArray* source, std::vector<ComPtr<IUnknown>>* clones);

// Pairwise IClone::IsEqual of two lists: same is false for different counts or the first pair
// that differs; a failing call is returned.
HRESULT CompareArrayItems(IArray* mine, IArray* theirs, bool* same);

// IClone::IsEqual of two optional objects: both absent are equal, one absent differs, an object
// without IClone differs; a failing comparison is returned.
HRESULT SameOptionalObjects(IUnknown* mine, IUnknown* theirs, bool* same);

// Binds an XML type name of the module's namespace to a class, once at start-up.
bool RegisterXmlType(const OLECHAR* typeName, REFCLSID clsid);

// True when the two texts are equal ignoring case (null counts as empty).
bool SameTextNoCase(const String& a, const OLECHAR* b);

// A text property by its name, for the value objects' Describe.
struct NamedText {
  const OLECHAR* name;
  const String* text;
};

// The text whose name equals wanted ignoring case; null when none does.
const String* FindNamedText(const String& wanted, std::initializer_list<NamedText> texts);

}  // namespace kalvex
