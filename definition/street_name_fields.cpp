// StreetNameFields: stream, XML, copy, comparison and description of one street-name field set.
#include "definition/street_name_fields.h"

#include "framework/constants.h"
#include "framework/text_helpers.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

// Holds five field names and a priority as one value that can be copied, compared, described, and
// written to and read from a stream or XML. The same five names are listed again in each of these
// operations, so a new field has to be added to all of them. The stream depends on position, so
// Load and Save must list the names in the same order; XML and Describe go by name. Clone and
// Assign carry the priority over, but IsEqual leaves it out. The constant here is never read and
// serves only to run the registration.
[[maybe_unused]] const bool kXmlTypeRegistered =
    RegisterXmlType(xmlnames::StreetNameFields, CLSID_StreetNameFields);

// Goes out first in Save and is passed to ReadStreamVersion in Load, before any field is touched.
constexpr SHORT kStreamVersion = 1;

}  // namespace

HRESULT StreetNameFields::put_PrefixDirectionFieldName(BSTR name) { return CopyTextIn(name, &prefixDirection_); }
HRESULT StreetNameFields::put_PrefixTypeFieldName(BSTR name) { return CopyTextIn(name, &prefixType_); }
HRESULT StreetNameFields::put_StreetNameFieldName(BSTR name) { return CopyTextIn(name, &streetName_); }
HRESULT StreetNameFields::put_SuffixTypeFieldName(BSTR name) { return CopyTextIn(name, &suffixType_); }
HRESULT StreetNameFields::put_SuffixDirectionFieldName(BSTR name) { return CopyTextIn(name, &suffixDirection_); }

HRESULT StreetNameFields::get_Priority(LONG* priority) {
  if (!priority) return E_POINTER;
  *priority = priority_;
  return S_OK;
}

// Any LONG is accepted, negative values and 0 included; no range is enforced.
HRESULT StreetNameFields::put_Priority(LONG priority) {
  priority_ = priority;
  return S_OK;
}

// Fills a new object through the interface setters. The output is set to null first, so a failed
// creation leaves the caller with null and not a stale pointer.
HRESULT StreetNameFields::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IStreetNameFields> copy;
  const HRESULT hr = CreateByClsid(CLSID_StreetNameFields, &copy);
  if (FAILED(hr)) return hr;
  copy->put_PrefixDirectionFieldName(BString(prefixDirection_));
  copy->put_PrefixTypeFieldName(BString(prefixType_));
  copy->put_StreetNameFieldName(BString(streetName_));
  copy->put_SuffixDirectionFieldName(BString(suffixDirection_));
  copy->put_SuffixTypeFieldName(BString(suffixType_));
  copy->put_Priority(priority_);
  return copy->QueryInterface(out);
}

HRESULT StreetNameFields::Assign(IClone* source) {
  if (!source) return E_POINTER;
  // Checked before the first member is written, so a source without this interface leaves the set
  // as it was.
  const ComPtr<IStreetNameFields> other = QueryAs<IStreetNameFields>(source);
  if (!other) return E_INVALIDARG;
  BString text;
  other->get_PrefixDirectionFieldName(&text);
  prefixDirection_ = String(text.Get());
  other->get_PrefixTypeFieldName(&text);
  prefixType_ = String(text.Get());
  other->get_StreetNameFieldName(&text);
  streetName_ = String(text.Get());
  other->get_SuffixDirectionFieldName(&text);
  suffixDirection_ = String(text.Get());
  other->get_SuffixTypeFieldName(&text);
  suffixType_ = String(text.Get());
  other->get_Priority(&priority_);
  return S_OK;
}

// Two sets with the same five names but priorities 1 and 2 count as equal, and so do names that
// differ only in case. A caller that must notice a changed priority has to compare it separately.
// The first difference ends the comparison with S_FALSE, which SUCCEEDED does not tell apart from
// S_OK.
HRESULT StreetNameFields::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  const ComPtr<IStreetNameFields> fields = QueryAs<IStreetNameFields>(other);
  if (!fields) return S_FALSE;
  using Getter = HRESULT (IStreetNameFields::*)(BSTR*);
  // Each row ties a member to the getter that must return the same text, so one loop serves all
  // five. A row with a mismatched pair would compile just as well, since all the getters share one
  // signature.
  const struct {
    const String* mine;
    Getter theirs;
  } texts[] = {
      {&prefixDirection_, &IStreetNameFields::get_PrefixDirectionFieldName},
      {&prefixType_, &IStreetNameFields::get_PrefixTypeFieldName},
      {&streetName_, &IStreetNameFields::get_StreetNameFieldName},
      {&suffixDirection_, &IStreetNameFields::get_SuffixDirectionFieldName},
      {&suffixType_, &IStreetNameFields::get_SuffixTypeFieldName},
  };
  // Priority takes no part in equality.
  for (const auto& text : texts) {
    // Declared inside the loop so that each getter starts with a fresh string.
    BString theirs;
    (fields.Get()->*text.theirs)(&theirs);
    if (!SameTextNoCase(*text.mine, theirs)) return S_FALSE;
  }
  *equal = VARIANT_TRUE;
  return S_OK;
}

// The cast picks one of the several interface bases to represent this object.
HRESULT StreetNameFields::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return IdentityAnswer(static_cast<IStreetNameFields*>(this), other, identical);
}

// The suffix direction comes before the suffix type here, the reverse of their order in the
// interface section of the class. All five are plain texts, so swapping two would raise no error
// but put each name in the other's field.
HRESULT StreetNameFields::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr = ReadStreamVersion(stream, kStreamVersion);
  if (FAILED(hr)) return hr;
  hr = ReadTexts(stream, {&prefixDirection_, &prefixType_, &streetName_, &suffixDirection_, &suffixType_});
  if (FAILED(hr)) return hr;
  hr = KbStreamReadValue(stream, &priority_);
  return FAILED(hr) ? hr : S_OK;
}

// Writes the version, the five names and then the priority. The clear-dirty argument is ignored.
HRESULT StreetNameFields::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  HRESULT hr = KbStreamWriteValue(stream, kStreamVersion);
  if (FAILED(hr)) return hr;
  hr = WriteTexts(stream, {&prefixDirection_, &prefixType_, &streetName_, &suffixDirection_, &suffixType_});
  if (FAILED(hr)) return hr;
  hr = KbStreamWriteValue(stream, priority_);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StreetNameFields::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  data->put_TypeName(xmlnames::StreetNameFields);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  data->AddString(xmlnames::PrefixDirectionFieldName, prefixDirection_);
  data->AddString(xmlnames::PrefixTypeFieldName, prefixType_);
  data->AddString(xmlnames::StreetNameFieldName, streetName_);
  // The constant for this element says Directions, in the plural, unlike the property name that
  // Describe accepts. Deserialize uses the same constant, so the two must change together.
  data->AddString(xmlnames::SuffixDirectionsFieldName, suffixDirection_);
  data->AddString(xmlnames::SuffixTypeFieldName, suffixType_);
  data->AddInteger(xmlnames::Priority, priority_);
  return S_OK;
}

HRESULT StreetNameFields::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  HRESULT hr = ReadOptionalXMLInteger(data, xmlnames::Priority, &priority_);
  // The priority is required: a success code other than S_OK is turned into E_FAIL, and the names
  // are then not read at all.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  hr = ReadRequiredXMLTexts(data, {{xmlnames::PrefixDirectionFieldName, &prefixDirection_},
                                   {xmlnames::PrefixTypeFieldName, &prefixType_},
                                   {xmlnames::StreetNameFieldName, &streetName_},
                                   {xmlnames::SuffixDirectionsFieldName, &suffixDirection_},
                                   {xmlnames::SuffixTypeFieldName, &suffixType_}});
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT StreetNameFields::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  const String wanted(name);
  // A null result means that the name is none of the five texts; the priority is tested separately
  // below because it is a number.
  const String* text = FindNamedText(wanted, {{L"PrefixDirectionFieldName", &prefixDirection_},
                                               {L"PrefixTypeFieldName", &prefixType_},
                                               {L"StreetNameFieldName", &streetName_},
                                               {L"SuffixDirectionFieldName", &suffixDirection_},
                                               {L"SuffixTypeFieldName", &suffixType_}});
  if (text) return DescribeValueFromString(*text, value);
  if (wanted.CompareNoCase(L"Priority") == 0) return MakeLongVariant(priority_, value);
  // An unknown name is not an error: the value stays untouched and S_FALSE tells the caller so.
  return S_FALSE;
}

}  // namespace kalvex
