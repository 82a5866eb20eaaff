// NetworkSourceDirections: stream, XML, deep copy, comparison and description of a source's
// directions settings.
#include "definition/network_source_directions.h"

#include <string>

#include "framework/constants.h"
#include "framework/text_helpers.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

// Holds a source's directions settings (shields, an administrative area field name and a list of
// street name fields) and moves them between stream, XML, clones and variants. The registration
// here runs during static initialization and ties the XML type name to the class. Save and Load
// must agree on field order, and Serialize and Deserialize on element and type names. The setters
// keep the caller's objects, while Clone and Assign copy shields and list items deeply. A missing
// shields object or list is a valid state that the code carries as null, and IsEqual tells it
// apart from a present one.
[[maybe_unused]] const bool kXmlTypeRegistered =
    RegisterXmlType(xmlnames::NetworkSourceDirections, CLSID_NetworkSourceDirections);

// Save writes this as the leading 16-bit value and Load hands it to ReadStreamVersion, so a change
// to the stream layout has to be made in both methods along with this number.
constexpr SHORT kStreamVersion = 1;

// The list's XML type: "ArrayOf" and the item type its items are written under.
const std::wstring kStreetNameFieldsListType = std::wstring(kXmlArrayTypePrefix) + xmlnames::StreetNameFields;

}  // namespace

// Having no shields is not an error: the answer is S_OK with a null out pointer, so callers such
// as Assign and IsEqual test the pointer. When shields are held, QueryInterface gives the caller a
// reference of its own to the same object.
HRESULT NetworkSourceDirections::get_Shields(IShields** shields) {
  if (!shields) return E_POINTER;
  *shields = nullptr;
  if (shields_) return shields_->QueryInterface(shields);
  return S_OK;
}

// Holds the caller's object itself, not a clone, so later changes to it show here too. Null clears
// the setting, and setting the pointer already held does nothing.
HRESULT NetworkSourceDirections::putref_Shields(IShields* shields) {
  if (shields != shields_.Get()) shields_ = ComPtr<IShields>(shields);
  return S_OK;
}

HRESULT NetworkSourceDirections::put_AdminAreaFieldName(BSTR name) { return CopyTextIn(name, &adminAreaField_); }

// The held list goes through CopyArrayItems instead of being handed out directly, unlike the
// shields. To change which items are held, a caller has to put a list back with
// putref_StreetNameFields.
HRESULT NetworkSourceDirections::get_StreetNameFields(IArray** fields) {
  if (!fields) return E_POINTER;
  *fields = nullptr;
  if (!streetNameFields_) return S_OK;
  return CopyArrayItems(streetNameFields_.Get(), fields);
}

// The list is held by reference, so two objects given the same list share it; Assign has to allow
// for that.
HRESULT NetworkSourceDirections::putref_StreetNameFields(IArray* fields) {
  if (fields != streetNameFields_.Get()) streetNameFields_ = ComPtr<IArray>(fields);
  return S_OK;
}

// Builds a fresh object by class id and fills it through its interface setters. Every part is
// cloned before it is set, and a failure releases the half-built copy and leaves the out pointer
// null.
HRESULT NetworkSourceDirections::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<INetworkSourceDirections> copy;
  HRESULT hr = CreateByClsid(CLSID_NetworkSourceDirections, &copy);
  if (FAILED(hr)) return hr;
  ComPtr<IShields> shields;
  if (shields_) {
    const ComPtr<IClone> original = QueryAs<IClone>(shields_.Get());
    // Shields that cannot be cloned fail the whole copy, as sharing them would tie the copy to the
    // original.
    if (!original) return E_NOINTERFACE;
    ComPtr<IClone> shieldsCopy;
    hr = original->Clone(&shieldsCopy);
    if (FAILED(hr)) return hr;
    shields = QueryAs<IShields>(shieldsCopy.Get());
  }
  copy->putref_Shields(shields.Get());
  copy->put_AdminAreaFieldName(BString(adminAreaField_));
  // Without a list the setter is not called, so the copy has none either and the two still compare
  // equal.
  if (streetNameFields_) {
    std::vector<ComPtr<IUnknown>> clones;
    hr = CloneArrayItems(streetNameFields_.Get(), &clones);
    if (FAILED(hr)) return hr;
    ComPtr<IArray> list;
    hr = CreateHostArray(&list);
    if (FAILED(hr)) return hr;
    for (const ComPtr<IUnknown>& item : clones) list->Add(item.Get());
    copy->putref_StreetNameFields(list.Get());
  }
  // QueryInterface takes the caller's reference before the local pointer releases its own on
  // return.
  return copy->QueryInterface(out);
}

HRESULT NetworkSourceDirections::Assign(IClone* source) {
  if (!source) return E_POINTER;
  const ComPtr<INetworkSourceDirections> other = QueryAs<INetworkSourceDirections>(source);
  // An object of another kind is an error here, whereas IsEqual answers S_FALSE for one.
  if (!other) return E_INVALIDARG;

  ComPtr<IShields> otherShields;
  other->get_Shields(&otherShields);
  if (otherShields) {
    const ComPtr<IClone> original = QueryAs<IClone>(otherShields.Get());
    if (!original) return E_NOINTERFACE;
    ComPtr<IClone> copy;
    const HRESULT hr = original->Clone(&copy);
    if (FAILED(hr)) return hr;
    shields_ = QueryAs<IShields>(copy.Get());
  } else {
    shields_ = nullptr;
  }

  BString adminArea;
  other->get_AdminAreaFieldName(&adminArea);
  adminAreaField_ = String(adminArea.Get());

  ComPtr<IArray> otherList;
  HRESULT hr = other->get_StreetNameFields(&otherList);
  if (FAILED(hr)) return hr;
  if (!otherList) {
    // A source without a list leaves a copy without one, so that the two compare equal.
    streetNameFields_ = nullptr;
    return S_OK;
  }
  // Copy the items before the held list is emptied: the other may share this object's list.
  std::vector<ComPtr<IUnknown>> clones;
  hr = CloneArrayItems(otherList.Get(), &clones);
  if (FAILED(hr)) return hr;
  // A held list is emptied and refilled in place, so anyone sharing that list sees the new items
  // as well.
  if (streetNameFields_) {
    streetNameFields_->RemoveAll();
  } else {
    hr = CreateHostArray(&streetNameFields_);
    if (FAILED(hr)) return hr;
  }
  for (const ComPtr<IUnknown>& item : clones) {
    hr = streetNameFields_->Add(item.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The flag becomes true only after all three parts match. Any difference returns S_FALSE with the
// flag false, and S_OK means equal.
HRESULT NetworkSourceDirections::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  const ComPtr<INetworkSourceDirections> directions = QueryAs<INetworkSourceDirections>(other);
  if (!directions) return S_FALSE;

  ComPtr<IShields> otherShields;
  directions->get_Shields(&otherShields);
  // Negation turns each pointer into "is absent": with shields on one side only, true differs from
  // false and the objects are unequal. With none on either side, the comparison below is skipped.
  if (!shields_ != !otherShields) return S_FALSE;
  if (shields_) {
    const ComPtr<IClone> mine = QueryAs<IClone>(shields_.Get());
    const ComPtr<IClone> theirs = QueryAs<IClone>(otherShields.Get());
    if (!mine || !theirs) return S_FALSE;
    VARIANT_BOOL same = VARIANT_FALSE;
    const HRESULT hr = mine->IsEqual(theirs.Get(), &same);
    if (FAILED(hr)) return hr;
    if (!same) return S_FALSE;
  }

  BString adminArea;
  directions->get_AdminAreaFieldName(&adminArea);
  if (!SameTextNoCase(adminAreaField_, adminArea)) return S_FALSE;

  bool sameLists = false;
  const HRESULT hr = CompareStreetNameFields(directions.Get(), &sameLists);
  if (FAILED(hr)) return hr;
  if (!sameLists) return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

// Two missing lists are the same and one missing list is a difference, even when the other list
// has no items. Items are compared only when both lists exist.
HRESULT NetworkSourceDirections::CompareStreetNameFields(INetworkSourceDirections* other, bool* same) const {
  *same = false;
  ComPtr<IArray> otherList;
  const HRESULT hr = other->get_StreetNameFields(&otherList);
  if (FAILED(hr)) return hr;
  if (!streetNameFields_ || !otherList) {
    *same = !streetNameFields_ && !otherList;
    return S_OK;
  }
  return CompareArrayItems(streetNameFields_.Get(), otherList.Get(), same);
}

HRESULT NetworkSourceDirections::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return IdentityAnswer(static_cast<INetworkSourceDirections*>(this), other, identical);
}

// Reads in the order Save writes: version, area name, shields flag and object, item count, items.
HRESULT NetworkSourceDirections::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr = ReadStreamVersion(stream, kStreamVersion);
  if (FAILED(hr)) return hr;
  hr = adminAreaField_.Read(stream);
  if (FAILED(hr)) return hr;

  LONG shieldsPresent = 0;
  hr = KbStreamReadValue(stream, &shieldsPresent);
  if (FAILED(hr)) return hr;
  // A zero flag has no object after it and leaves the held shields as they were. The object is
  // loaded into a local first, so a failed read keeps them too.
  if (shieldsPresent != 0) {
    ComPtr<IShields> shields;
    hr = LoadObject(&shields, stream);
    if (FAILED(hr)) return hr;
    shields_ = std::move(shields);
  }

  LONG count = 0;
  hr = KbStreamReadValue(stream, &count);
  if (FAILED(hr)) return hr;
  // A negative count is refused before the held list is emptied.
  if (count < 0) return E_FAIL;
  if (streetNameFields_) {
    hr = streetNameFields_->RemoveAll();
    if (FAILED(hr)) return hr;
  }
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IStreetNameFields> item;
    hr = LoadObject(&item, stream);
    if (FAILED(hr)) return hr;
    // The list is created when the first item arrives, so a count of 0 creates none; a list
    // already held stays, emptied.
    if (!streetNameFields_) {
      hr = CreateHostArray(&streetNameFields_);
      if (FAILED(hr)) return hr;
    }
    streetNameFields_->Add(item.Get());
  }
  return S_OK;
}

// With shields and two street name items the stream holds version 1, the area name, flag 1, the
// shields, count 2, then the two items.
HRESULT NetworkSourceDirections::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  HRESULT hr = KbStreamWriteValue(stream, kStreamVersion);
  if (SUCCEEDED(hr)) hr = adminAreaField_.Write(stream);
  if (FAILED(hr)) return hr;
  const LONG shieldsPresent = shields_ ? 1 : 0;
  hr = KbStreamWriteValue(stream, shieldsPresent);
  if (SUCCEEDED(hr) && shields_) hr = SaveObject(shields_.Get(), stream, TRUE);
  if (FAILED(hr)) return hr;

  LONG count = 0;
  if (streetNameFields_) {
    hr = streetNameFields_->get_Count(&count);
    if (FAILED(hr)) return hr;
  }
  hr = KbStreamWriteValue(stream, count);
  if (FAILED(hr)) return hr;
  // The count is above 0 only when a list exists, so the loop needs no null test of its own.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    hr = streetNameFields_->get_Element(i, &item);
    if (SUCCEEDED(hr)) hr = SaveObject(item.Get(), stream, TRUE);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT NetworkSourceDirections::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  data->put_TypeName(xmlnames::NetworkSourceDirections);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  data->AddString(xmlnames::AdminAreaFieldName, adminAreaField_);
  data->AddObject(xmlnames::Shields, shields_.Get());
  // Without a list the element is still written, with no object, so that the reader finds it
  // and keeps no list either.
  if (streetNameFields_) {
    // The item type is set before AddObject writes the list, because Deserialize asks for the list
    // under the array type built from that same name.
    if (const ComPtr<IXMLArrayItemType> itemType = QueryAs<IXMLArrayItemType>(streetNameFields_.Get())) {
      itemType->put_ItemTypeName(xmlnames::StreetNameFields);
      itemType->put_ItemNamespaceURI(c_bstr_xml_ns_ulvo);
    }
  }
  return data->AddObject(xmlnames::StreetNameFields, streetNameFields_.Get());
}

HRESULT NetworkSourceDirections::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  BString adminArea;
  HRESULT hr = ReadOptionalXMLString(data, xmlnames::AdminAreaFieldName, adminArea);
  if (FAILED(hr)) return hr;
  // A success code other than S_OK also fails the read, here and for the two objects below. All
  // three elements are therefore required, which is why Serialize adds them even when they are
  // empty.
  if (hr != S_OK) return E_FAIL;
  adminAreaField_ = String(adminArea.Get());

  ComPtr<IUnknown> shields;
  hr = ReadOptionalXMLObject(data, xmlnames::Shields, c_bstr_xml_ns_ulvo, xmlnames::Shields, &shields);
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return E_FAIL;
  shields_ = QueryAs<IShields>(shields.Get());

  // The list was written under "ArrayOf" + its item type; it is read under that type too.
  ComPtr<IUnknown> list;
  hr = ReadOptionalXMLObject(data, xmlnames::StreetNameFields, c_bstr_xml_ns_ulvo,
                             kStreetNameFieldsListType.c_str(), &list);
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return E_FAIL;
  streetNameFields_ = QueryAs<IArray>(list.Get());
  return S_OK;
}

// Property names match without regard to case. A missing list is answered with VT_NULL and S_OK,
// while an empty area name, missing shields or an unknown name give S_FALSE and leave the variant
// untouched.
HRESULT NetworkSourceDirections::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  const String wanted(name);
  if (wanted.CompareNoCase(L"StreetNameFields") == 0) {
    if (streetNameFields_) {
      value->vt = VT_UNKNOWN;
      value->punkVal = streetNameFields_.CopyOut();
    } else {
      value->vt = VT_NULL;
    }
    return S_OK;
  }
  if (wanted.CompareNoCase(L"AdminAreaFieldName") == 0) {
    if (adminAreaField_.IsEmpty()) return S_FALSE;
    return DescribeValueFromString(adminAreaField_, value);
  }
  if (wanted.CompareNoCase(L"Shields") == 0) {
    if (!shields_) return S_FALSE;
    return MakeUnknownVariant(shields_.Get(), value);
  }
  return S_FALSE;
}

}  // namespace kalvex
