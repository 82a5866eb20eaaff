// NetworkDirections: units check, stream form per document version, XML, copy, comparison,
// description and the signpost check against the storage that holds the Kalvex.
#include "definition/network_directions.h"

#include "definition/enumeration_texts.h"
#include "definition/signpost_storage_check.h"
#include "framework/text_helpers.h"
#include "framework/constants.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

// Holds five texts and one length unit and carries them between a versioned binary stream, an XML
// element and other objects of the same interfaces. The unit rule sits in the units setter, which
// Clone and Deserialize go through, while Load and Assign write the field directly. Both
// persistent forms treat the two signpost names as a later addition: the stream drops them for old
// documents and XML reads them as optional. Validate relies on the signpost feature class name
// alone to decide whether the container must be asked anything.
[[maybe_unused]] const bool kXmlTypeRegistered = RegisterXmlType(xmlnames::NetworkDirections, CLSID_NetworkDirections);

// Raise this number whenever a field is appended to the stream, and give Load a branch for the
// previous one, as is done for the layout without signposts.
constexpr SHORT kStreamVersion = 2;
constexpr SHORT kStreamVersionWithoutSignposts = 1;

// Decides which units may be set as the output default. The switch is a closed list, so a unit
// added to the enumeration stays refused until it gets a case here.
bool AcceptedOutputUnits(LONG units) {
  switch (units) {
    case ulvoNAUFeet:
    case ulvoNAUYards:
    case ulvoNAUMiles:
    case ulvoNAUMeters:
    case ulvoNAUKilometers:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT NetworkDirections::get_DefaultOutputLengthUnits(LONG* units) {
  if (!units) return E_POINTER;
  *units = defaultOutputLengthUnits_;
  return S_OK;
}

HRESULT NetworkDirections::put_DefaultOutputLengthUnits(LONG units) {
  // The check comes before the assignment, so a refused unit leaves the previous one in force.
  if (!AcceptedOutputUnits(units))
    return PemmetUtil::ChainError(KX_E_DIRECTIONS_UNITS_REFUSED, IID_INetworkDirections, nullptr);
  defaultOutputLengthUnits_ = units;
  return S_OK;
}

HRESULT NetworkDirections::put_LengthAttributeName(BSTR name) { return CopyTextIn(name, &lengthAttribute_); }

HRESULT NetworkDirections::put_TimeAttributeName(BSTR name) { return CopyTextIn(name, &timeAttribute_); }

HRESULT NetworkDirections::put_RoadClassAttributeName(BSTR name) { return CopyTextIn(name, &roadClassAttribute_); }

HRESULT NetworkDirections::put_SignpostFeatureClassName(BSTR name) { return CopyTextIn(name, &signpostFeatureClass_); }

HRESULT NetworkDirections::put_SignpostStreetsTableName(BSTR name) { return CopyTextIn(name, &signpostStreetsTable_); }

// Two results are reported separately: the return value says whether the check could run, and code
// says what it found. A container that cannot hold signposts therefore gives S_OK with a nonzero
// code, and callers must look at both.
HRESULT NetworkDirections::Validate(IUnknown* container, IDEKalvex*, BSTR*, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  // Without a signpost feature class there is nothing to store, so the container is not examined.
  // A signpost streets table name on its own does not trigger the check.
  if (signpostFeatureClass_.IsEmpty()) return S_OK;
  bool canHold = true;
  const HRESULT hr = ContainerCanHoldSignposts(container, &canHold);
  if (FAILED(hr)) return hr;
  if (!canHold) *code = KX_E_SIGNPOSTS_NOT_SUPPORTED;
  return S_OK;
}

HRESULT NetworkDirections::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  SHORT version = 0;
  // The version found in the stream is kept because it decides below whether two more texts
  // follow.
  HRESULT hr = ReadStreamVersion(stream, kStreamVersion, &version);
  if (FAILED(hr)) return hr;
  hr = ReadTexts(stream, {&lengthAttribute_, &timeAttribute_, &roadClassAttribute_});
  if (FAILED(hr)) return hr;
  // Stored as read: a stream may carry units the setter refuses.
  hr = KbStreamReadValue(stream, &defaultOutputLengthUnits_);
  if (FAILED(hr)) return hr;
  // The version 1 layout ends after the units. Reading on would consume bytes that belong to
  // whatever follows this object in the stream.
  if (version == kStreamVersionWithoutSignposts) return S_OK;
  hr = ReadTexts(stream, {&signpostFeatureClass_, &signpostStreetsTable_});
  if (FAILED(hr)) return hr;
  return S_OK;
}

// Writes the version, three attribute names, the units and then, except for old documents, the two
// signpost names. Load reads in exactly this order, so both must change together. The clearDirty
// argument is ignored.
HRESULT NetworkDirections::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  const bool older = KbStreamGetDocumentVersion(stream) == KB_DOCUMENT_VERSION_1;
  // The document version picks the layout: a version 1 document gets the number 1 and no signpost
  // names, any other gets 2 and all five texts. The number written must match the fields that
  // follow, since Load trusts it.
  const SHORT version = older ? kStreamVersionWithoutSignposts : kStreamVersion;
  HRESULT hr = KbStreamWriteValue(stream, version);
  if (FAILED(hr)) return hr;
  hr = WriteTexts(stream, {&lengthAttribute_, &timeAttribute_, &roadClassAttribute_});
  if (FAILED(hr)) return hr;
  hr = KbStreamWriteValue(stream, defaultOutputLengthUnits_);
  if (FAILED(hr)) return hr;
  if (older) return S_OK;
  hr = WriteTexts(stream, {&signpostFeatureClass_, &signpostStreetsTable_});
  if (FAILED(hr)) return hr;
  return S_OK;
}

// Builds the copy through the public interfaces of a newly created object, so the new object
// applies its own rules to what it receives.
HRESULT NetworkDirections::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<INetworkDirections> copy;
  const HRESULT hr = CreateByClsid(CLSID_NetworkDirections, &copy);
  if (FAILED(hr)) return hr;
  // Through the setters: units the setter refuses are not carried, the copy keeps miles.
  copy->put_DefaultOutputLengthUnits(defaultOutputLengthUnits_);
  copy->put_LengthAttributeName(BString(lengthAttribute_));
  copy->put_TimeAttributeName(BString(timeAttribute_));
  copy->put_RoadClassAttributeName(BString(roadClassAttribute_));
  if (const ComPtr<INetworkDirections2> copy2 = QueryAs<INetworkDirections2>(copy.Get())) {
    copy2->put_SignpostFeatureClassName(BString(signpostFeatureClass_));
    copy2->put_SignpostStreetsTableName(BString(signpostStreetsTable_));
  }
  return copy->QueryInterface(out);
}

HRESULT NetworkDirections::Assign(IClone* source) {
  if (!source) return E_POINTER;
  const ComPtr<INetworkDirections> other = QueryAs<INetworkDirections>(source);
  if (!other) return E_INVALIDARG;
  // The units go straight into the field without passing the setter, so unlike Clone this carries
  // over a unit outside the accepted list.
  other->get_DefaultOutputLengthUnits(&defaultOutputLengthUnits_);
  BString text;
  other->get_LengthAttributeName(&text);
  lengthAttribute_ = String(text.Get());
  other->get_TimeAttributeName(&text);
  timeAttribute_ = String(text.Get());
  other->get_RoadClassAttributeName(&text);
  roadClassAttribute_ = String(text.Get());
  // A source that offers only the first interface has no signpost names to give, and the ones
  // already here are kept.
  if (const ComPtr<INetworkDirections2> other2 = QueryAs<INetworkDirections2>(source)) {
    other2->get_SignpostFeatureClassName(&text);
    signpostFeatureClass_ = String(text.Get());
    other2->get_SignpostStreetsTableName(&text);
    signpostStreetsTable_ = String(text.Get());
  }
  return S_OK;
}

// Compares the units exactly and the five names without regard to case, so "Length" and "LENGTH"
// count as equal. A difference returns S_FALSE, which passes SUCCEEDED, so callers should read the
// flag or compare with S_OK.
HRESULT NetworkDirections::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  const ComPtr<INetworkDirections> directions = QueryAs<INetworkDirections>(other);
  const ComPtr<INetworkDirections2> directions2 = QueryAs<INetworkDirections2>(other);
  // Both interfaces are required, because an object without signpost names cannot be compared in
  // full and counts as different.
  if (!directions || !directions2) return S_FALSE;
  LONG units = 0;
  directions->get_DefaultOutputLengthUnits(&units);
  if (units != defaultOutputLengthUnits_) return S_FALSE;
  BString text;
  directions->get_LengthAttributeName(&text);
  if (!SameTextNoCase(lengthAttribute_, text)) return S_FALSE;
  directions->get_TimeAttributeName(&text);
  if (!SameTextNoCase(timeAttribute_, text)) return S_FALSE;
  directions->get_RoadClassAttributeName(&text);
  if (!SameTextNoCase(roadClassAttribute_, text)) return S_FALSE;
  directions2->get_SignpostFeatureClassName(&text);
  if (!SameTextNoCase(signpostFeatureClass_, text)) return S_FALSE;
  directions2->get_SignpostStreetsTableName(&text);
  if (!SameTextNoCase(signpostStreetsTable_, text)) return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT NetworkDirections::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  // The cast picks one base interface, since the class inherits IUnknown along several paths and a
  // bare this would be ambiguous.
  return IdentityAnswer(static_cast<INetworkDirections*>(this), other, identical);
}

HRESULT NetworkDirections::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  data->put_TypeName(xmlnames::NetworkDirections);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  const OLECHAR* units = KalvexUtil::MapNetworkAttributeUnitsToXMLString(defaultOutputLengthUnits_);
  // Units can come unchecked from a stream, so the mapping may have no text for them. The element
  // is then written empty rather than from a null pointer.
  data->AddString(xmlnames::DefaultOutputLengthUnits, units ? units : L"");
  data->AddString(xmlnames::LengthAttributeName, lengthAttribute_);
  data->AddString(xmlnames::TimeAttributeName, timeAttribute_);
  data->AddString(xmlnames::RoadClassAttributeName, roadClassAttribute_);
  data->AddString(xmlnames::SignpostFeatureClassName, signpostFeatureClass_);
  data->AddString(xmlnames::SignpostStreetsTableName, signpostStreetsTable_);
  return S_OK;
}

HRESULT NetworkDirections::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  LONG index = -1;
  // A missing units element is not an error and leaves the current units unchanged.
  if (data->Find(xmlnames::DefaultOutputLengthUnits, &index) == S_OK) {
    BString text;
    const HRESULT hr = data->GetString(index, &text);
    if (FAILED(hr)) return hr;
    const LONG units = KalvexUtil::MapXMLStringToNetworkAttributeUnits(text.Get());
    // The mapping returns E_FAIL in place of a unit when it does not know the text, so the value
    // must be tested before it is used as one.
    if (units == E_FAIL) return KX_E_XML_UNITS_UNKNOWN;
    put_DefaultOutputLengthUnits(units);  // a known unit it refuses leaves the units as they were
  }
  const HRESULT hr = ReadRequiredXMLTexts(data, {{xmlnames::LengthAttributeName, &lengthAttribute_},
                                                 {xmlnames::TimeAttributeName, &timeAttribute_},
                                                 {xmlnames::RoadClassAttributeName, &roadClassAttribute_}});
  if (FAILED(hr)) return hr;
  // Unlike the three attribute names, these two may be missing, as in XML written without
  // signposts. The field is overwritten either way, so an old name does not survive.
  for (const auto& [element, field] : {std::pair{xmlnames::SignpostFeatureClassName, &signpostFeatureClass_},
                                        std::pair{xmlnames::SignpostStreetsTableName, &signpostStreetsTable_}}) {
    BString text;
    ReadOptionalXMLString(data, element, text);  // absent: the empty text
    *field = String(text.Get());
  }
  return S_OK;
}

// Answers a property name with its value as text. The five names are tried first, then the units,
// which are given as a description instead of a number. An unknown name returns S_FALSE and leaves
// value untouched.
HRESULT NetworkDirections::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  const String wanted(name);
  const String* text = FindNamedText(wanted, {{L"LengthAttributeName", &lengthAttribute_},
                                               {L"TimeAttributeName", &timeAttribute_},
                                               {L"RoadClassAttributeName", &roadClassAttribute_},
                                               {L"SignpostFeatureClassName", &signpostFeatureClass_},
                                               {L"SignpostStreetsTableName", &signpostStreetsTable_}});
  if (text) return MakeBstrVariant(BString(*text), value);
  if (wanted.CompareNoCase(L"DefaultOutputLengthUnits") == 0) {
    BString units;
    const HRESULT hr = DENetworkUtilities::GetUnitsDescription(defaultOutputLengthUnits_, &units);
    if (FAILED(hr)) return hr;
    return MakeBstrVariant(units, value);
  }
  return S_FALSE;
}

}  // namespace kalvex
