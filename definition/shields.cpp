// Shields: stream, XML, copy, comparison and description of a source's shield settings. The two
// lists are kept of equal length by every operation, the stream and XML readers included.
#include "definition/shields.h"

#include <utility>

#include "framework/constants.h"
#include "framework/text_helpers.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {
namespace {

// Keeps three field names, a flag and a table of type and description pairs, and carries them
// between memory, a COM stream, XML and a property set. Clone, Assign and IsEqual reach the other
// object through IShields alone, so they do not depend on its private members. The order of the
// writes in Save is the stream layout, and Load has to read in the same order. Code that replaces
// the table fills two local arrays first and moves them into the members together, so the pairs
// never get out of step. The constant here is never read; it exists so that its initialiser
// registers the XML type.
[[maybe_unused]] const bool kXmlTypeRegistered = RegisterXmlType(xmlnames::Shields, CLSID_Shields);

// Save writes this value ahead of everything else and Load hands it to ReadStreamVersion, so a
// change to the layout has to take account of streams already saved as version 1.
constexpr SHORT kStreamVersion = 1;

// The index is signed, so both ends need a test: with three entries 0 to 2 pass, while -1 and 3
// fail. An empty list accepts no index.
bool InRange(LONG index, const StringArray& list) { return index >= 0 && index < list.GetSize(); }

// Appends to the list it is given and leaves the texts read so far in it when a later read fails,
// which is why Load passes empty local lists and not the members.
HRESULT ReadTextList(IStream* stream, StringArray& list) {
  LONG count = 0;
  HRESULT hr = KbStreamReadValue(stream, &count);
  if (FAILED(hr)) return hr;
  // A negative count would skip the loop and pass for an empty list, so it is refused here.
  if (count < 0) return E_FAIL;
  for (LONG i = 0; i < count; ++i) {
    String text;
    hr = text.Read(stream);
    if (FAILED(hr)) return hr;
    list.Insert(text);
  }
  return S_OK;
}

// The count goes out before the texts because ReadTextList needs it to know how many to read; an
// empty list is just a count of 0.
HRESULT WriteTextList(IStream* stream, const StringArray& list) {
  const LONG count = list.GetSize();
  HRESULT hr = KbStreamWriteValue(stream, count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    hr = list[i].Write(stream);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reduces the flag to the two standard values, so a stored 1 is described as VARIANT_TRUE (-1).
HRESULT MakeBoolVariant(VARIANT_BOOL value, VARIANT* out) {
  if (!out) return E_POINTER;
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The pairs of an "ArrayOfShield" list; items that are no XMLShield are skipped.
HRESULT ReadShieldPairs(IArray* items, StringArray& types, StringArray& descriptions) {
  LONG count = 0;
  HRESULT hr = items->get_Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    hr = items->get_Element(i, &item);
    if (FAILED(hr)) return hr;
    const ComPtr<IXMLShield> shield = QueryAs<IXMLShield>(item.Get());
    // Skipping an item closes the gap: if the second of three items is no XMLShield, two pairs
    // result and the third item becomes entry 1.
    if (!shield) continue;
    BString type;
    BString description;
    shield->get_ShieldType(&type);
    shield->get_ShieldDescription(&description);
    // Both lists grow in the same pass, whatever the two getters answered, and so stay equal in
    // length.
    types.Insert(String(type.Get()));
    descriptions.Insert(String(description.Get()));
  }
  return S_OK;
}

}  // namespace

HRESULT Shields::put_TypeFieldName(BSTR name) { return CopyTextIn(name, &typeField_); }

HRESULT Shields::put_NumberFieldName(BSTR name) { return CopyTextIn(name, &numberField_); }

HRESULT Shields::put_CombinedFieldName(BSTR name) { return CopyTextIn(name, &combinedField_); }

HRESULT Shields::get_UseCombinedField(VARIANT_BOOL* use) {
  if (!use) return E_POINTER;
  *use = useCombinedField_;
  return S_OK;
}

// The raw value matters later: IsEqual compares it as it stands, while Save and MakeBoolVariant
// reduce it to yes or no.
HRESULT Shields::put_UseCombinedField(VARIANT_BOOL use) {
  useCombinedField_ = use;  // stored as given, not normalised
  return S_OK;
}

// Counting one list is enough, since the two lists have equal length.
HRESULT Shields::get_ShieldDescriptionCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = shieldTypes_.GetSize();
  return S_OK;
}

HRESULT Shields::get_ShieldType(LONG index, BSTR* type) {
  if (!type) return E_POINTER;
  if (!InRange(index, shieldTypes_)) return E_INVALIDARG;
  return CopyTextOut(shieldTypes_[index], type);
}

HRESULT Shields::get_ShieldDescription(LONG index, BSTR* description) {
  if (!description) return E_POINTER;
  if (!InRange(index, shieldDescriptions_)) return E_INVALIDARG;
  return CopyTextOut(shieldDescriptions_[index], description);
}

// Appends without looking for duplicates: adding the same type twice gives two entries that only
// their index tells apart.
HRESULT Shields::AddShieldDescription(BSTR type, BSTR description) {
  shieldTypes_.Insert(String(type));
  shieldDescriptions_.Insert(String(description));
  return S_OK;
}

// Later entries move down by one: removing index 1 of three leaves the former entry 2 at index 1.
// A caller that removes several entries by index should therefore work from the highest down.
HRESULT Shields::RemoveShieldDescription(LONG index) {
  if (!InRange(index, shieldTypes_)) return E_INVALIDARG;
  // StringArray has no removal: rebuild both lists without the entry.
  StringArray types;
  StringArray descriptions;
  for (LONG i = 0; i < shieldTypes_.GetSize(); ++i) {
    if (i == index) continue;
    types.Insert(shieldTypes_[i]);
    descriptions.Insert(shieldDescriptions_[i]);
  }
  shieldTypes_ = std::move(types);
  shieldDescriptions_ = std::move(descriptions);
  return S_OK;
}

// Builds a new object by its class id and fills it through the interface. The pairs are added in
// index order, so entry i of the copy matches entry i here.
HRESULT Shields::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IShields> copy;
  const HRESULT hr = CreateByClsid(CLSID_Shields, &copy);
  if (FAILED(hr)) return hr;
  copy->put_TypeFieldName(BString(typeField_));
  copy->put_NumberFieldName(BString(numberField_));
  copy->put_CombinedFieldName(BString(combinedField_));
  copy->put_UseCombinedField(useCombinedField_);
  for (LONG i = 0; i < shieldTypes_.GetSize(); ++i)
    copy->AddShieldDescription(BString(shieldTypes_[i]), BString(shieldDescriptions_[i]));
  // This query gives the caller a reference of its own; the local pointer gives up its reference
  // on return.
  return copy->QueryInterface(out);
}

HRESULT Shields::Assign(IClone* source) {
  if (!source) return E_POINTER;
  // The type test comes before the first write, so a source of another kind leaves this object
  // unchanged.
  const ComPtr<IShields> other = QueryAs<IShields>(source);
  if (!other) return E_INVALIDARG;
  BString text;
  other->get_TypeFieldName(&text);
  typeField_ = String(text.Get());
  other->get_NumberFieldName(&text);
  numberField_ = String(text.Get());
  other->get_CombinedFieldName(&text);
  combinedField_ = String(text.Get());
  other->get_UseCombinedField(&useCombinedField_);
  // The other's pairs replace this object's own.
  LONG count = 0;
  other->get_ShieldDescriptionCount(&count);
  // The source may be this very object, in which case the getters below read the member lists
  // during the loop. Collecting into locals keeps those lists steady until the end.
  StringArray types;
  StringArray descriptions;
  for (LONG i = 0; i < count; ++i) {
    BString type;
    BString description;
    other->get_ShieldType(i, &type);
    other->get_ShieldDescription(i, &description);
    types.Insert(String(type.Get()));
    descriptions.Insert(String(description.Get()));
  }
  shieldTypes_ = std::move(types);
  shieldDescriptions_ = std::move(descriptions);
  return S_OK;
}

// Compares texts without regard to case, and the pairs position by position, so the same pairs in
// another order are unequal. A difference is answered with S_FALSE, which is a success code:
// callers must look at the flag or test for S_OK, not use SUCCEEDED.
HRESULT Shields::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  const ComPtr<IShields> shields = QueryAs<IShields>(other);
  if (!shields) return S_FALSE;
  BString text;
  shields->get_TypeFieldName(&text);
  if (!SameTextNoCase(typeField_, text)) return S_FALSE;
  shields->get_NumberFieldName(&text);
  if (!SameTextNoCase(numberField_, text)) return S_FALSE;
  shields->get_CombinedFieldName(&text);
  if (!SameTextNoCase(combinedField_, text)) return S_FALSE;
  VARIANT_BOOL use = VARIANT_FALSE;
  shields->get_UseCombinedField(&use);
  // A flag stored as 1 therefore differs from one stored as VARIANT_TRUE (-1), although both mean
  // yes.
  if (use != useCombinedField_) return S_FALSE;  // the 16-bit values exactly
  LONG count = 0;
  shields->get_ShieldDescriptionCount(&count);
  // This has to come before the loop, which indexes this object's lists up to the other's count.
  if (count != shieldTypes_.GetSize()) return S_FALSE;
  for (LONG i = 0; i < count; ++i) {
    shields->get_ShieldType(i, &text);
    if (!SameTextNoCase(shieldTypes_[i], text)) return S_FALSE;
    shields->get_ShieldDescription(i, &text);
    if (!SameTextNoCase(shieldDescriptions_[i], text)) return S_FALSE;
  }
  *equal = VARIANT_TRUE;
  return S_OK;
}

// The class has several interface bases, so the cast settles which pointer stands for this object
// in the comparison.
HRESULT Shields::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return IdentityAnswer(static_cast<IShields*>(this), other, identical);
}

// Reads in the order Save writes: version, three field names, flag, type list, description list.
HRESULT Shields::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr = ReadStreamVersion(stream, kStreamVersion);
  if (FAILED(hr)) return hr;
  hr = ReadTexts(stream, {&typeField_, &numberField_, &combinedField_});
  if (FAILED(hr)) return hr;
  LONG use = 0;
  hr = KbStreamReadValue(stream, &use);
  if (FAILED(hr)) return hr;
  // The stream carries the flag as a LONG, and any value but 0 becomes VARIANT_TRUE.
  useCombinedField_ = use != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  // The two lists carry counts of their own; an image whose counts differ cannot pair its
  // entries and is refused, leaving the lists as they were.
  StringArray types;
  StringArray descriptions;
  hr = ReadTextList(stream, types);
  if (FAILED(hr)) return hr;
  hr = ReadTextList(stream, descriptions);
  if (FAILED(hr)) return hr;
  if (types.GetSize() != descriptions.GetSize()) return E_FAIL;
  shieldTypes_ = std::move(types);
  shieldDescriptions_ = std::move(descriptions);
  return S_OK;
}

HRESULT Shields::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  HRESULT hr = KbStreamWriteValue(stream, kStreamVersion);
  if (FAILED(hr)) return hr;
  hr = WriteTexts(stream, {&typeField_, &numberField_, &combinedField_});
  if (FAILED(hr)) return hr;
  // VARIANT_TRUE (-1) and a stored 1 both go out as 1.
  const LONG use = useCombinedField_ != 0 ? 1 : 0;
  hr = KbStreamWriteValue(stream, use);
  if (FAILED(hr)) return hr;
  hr = WriteTextList(stream, shieldTypes_);
  if (FAILED(hr)) return hr;
  return WriteTextList(stream, shieldDescriptions_);
}

HRESULT Shields::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  data->put_TypeName(xmlnames::Shields);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  data->AddString(xmlnames::TypeFieldName, typeField_);
  data->AddString(xmlnames::NumberFieldName, numberField_);
  data->AddString(xmlnames::CombinedFieldName, combinedField_);
  data->AddBoolean(xmlnames::UseCombinedField, useCombinedField_);
  ComPtr<IArray> items;
  // Without an array the field names and the flag are still written and the call succeeds;
  // Deserialize accepts a document that has no table.
  if (FAILED(CreateHostArray(&items))) return S_OK;
  if (const ComPtr<IXMLArrayItemType> itemType = QueryAs<IXMLArrayItemType>(items.Get())) {
    itemType->put_ItemTypeName(xmlnames::Shield);
    itemType->put_ItemNamespaceURI(c_bstr_xml_ns_ulvo);
  }
  // Each pair becomes one XMLShield object, so type and description travel together here, unlike
  // in the stream, where they are two separate lists.
  for (LONG i = 0; i < shieldTypes_.GetSize(); ++i) {
    ComPtr<IXMLShield> shield;
    if (FAILED(CreateByClsid(CLSID_XMLShield, &shield))) continue;
    shield->put_ShieldType(BString(shieldTypes_[i]));
    shield->put_ShieldDescription(BString(shieldDescriptions_[i]));
    items->Add(shield.Get());
  }
  data->AddObject(xmlnames::ArrayOfShield, items.Get());
  return S_OK;
}

HRESULT Shields::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  HRESULT hr = ReadOptionalXMLBoolean(data, xmlnames::UseCombinedField, &useCombinedField_);
  if (FAILED(hr)) return hr;
  // A success code other than S_OK becomes a failure, which makes the flag a required element
  // despite the name of the helper.
  if (hr != S_OK) return E_FAIL;
  hr = ReadRequiredXMLTexts(data, {{xmlnames::TypeFieldName, &typeField_},
                                   {xmlnames::NumberFieldName, &numberField_},
                                   {xmlnames::CombinedFieldName, &combinedField_}});
  if (FAILED(hr)) return hr;
  LONG index = -1;
  if (data->Find(xmlnames::ArrayOfShield, &index) != S_OK) return S_OK;  // no table: the pairs stay
  ComPtr<IUnknown> list;
  hr = data->GetObject(index, c_bstr_xml_ns_ulvo, xmlnames::ArrayOfShield, &list);
  if (FAILED(hr)) return hr;
  const ComPtr<IArray> items = QueryAs<IArray>(list.Get());
  // An object that is not an array is treated like a missing table: the pairs stay and the call
  // succeeds.
  if (!items) return S_OK;
  // The document's table replaces the one held.
  StringArray types;
  StringArray descriptions;
  hr = ReadShieldPairs(items.Get(), types, descriptions);
  if (FAILED(hr)) return hr;
  shieldTypes_ = std::move(types);
  shieldDescriptions_ = std::move(descriptions);
  return S_OK;
}

// Property names match without regard to case. An unknown name gives S_FALSE and leaves the value
// untouched.
HRESULT Shields::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  const String wanted(name);
  if (wanted.CompareNoCase(L"TypeFieldName") == 0) return DescribeValueFromString(typeField_, value);
  if (wanted.CompareNoCase(L"NumberFieldName") == 0) return DescribeValueFromString(numberField_, value);
  if (wanted.CompareNoCase(L"CombinedFieldName") == 0) return DescribeValueFromString(combinedField_, value);
  if (wanted.CompareNoCase(L"UseCombinedField") == 0) return MakeBoolVariant(useCombinedField_, value);
  if (wanted.CompareNoCase(L"DescriptionCount") == 0) return MakeLongVariant(shieldDescriptions_.GetSize(), value);
  if (wanted.CompareNoCase(L"Description") == 0) return DescribePairs(value);
  return S_FALSE;
}

// A property set with "ShieldType<i>" and "ShieldDescription<i>" for every pair.
HRESULT Shields::DescribePairs(VARIANT* value) const {
  ComPtr<IPropertySet> pairs;
  HRESULT hr = CreateByClsid(CLSID_PropertySet, &pairs);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < shieldDescriptions_.GetSize(); ++i) {
    for (const auto& [prefix, text] : {std::pair{L"ShieldType", &shieldTypes_[i]},
                                       std::pair{L"ShieldDescription", &shieldDescriptions_[i]}}) {
      String key;
      // Numbering starts at 0, so two pairs give ShieldType0, ShieldDescription0, ShieldType1 and
      // ShieldDescription1.
      key.Format(L"%s%d", prefix, i);
      VARIANT entry;
      VariantInit(&entry);
      entry.vt = VT_BSTR;
      entry.bstrVal = text->MakeBSTR();
      pairs->SetProperty(key, entry);
      // The entry holds a string made in this round; clearing it here frees that string before the
      // next round makes another.
      VariantClear(&entry);
    }
  }
  return MakeUnknownVariant(pairs.Get(), value);
}

}  // namespace kalvex
