// NetworkAttribute: accessors, stream form per document version, XML form, description, deep copy
// and comparison of a plain network attribute.
#include "definition/network_attribute.h"

#include <memory>
#include <string>
#include <tuple>

#include "definition/enumeration_texts.h"
#include "framework/constants.h"
#include "framework/text_helpers.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

// Evaluated at static initialization for the registration alone; the value itself is not read.
[[maybe_unused]] const bool kXmlTypeRegistered = RegisterXmlType(xmlnames::NetworkAttribute, CLSID_NetworkAttribute);

// Version 2 records add the use-by-default flag and the parameter list after the core fields;
// version 1 records end with the user data.
constexpr SHORT kStreamVersion = 2;
constexpr SHORT kStreamVersionWithoutParameters = 1;

// The type name Deserialize expects on the parameter list: the array prefix followed by the item
// type.
const std::wstring kParameterListType = std::wstring(kXmlArrayTypePrefix) + xmlnames::NetworkAttributeParameter;

// A copy of a property set through its own IClone.
HRESULT ClonePropertySet(IPropertySet* source, ComPtr<IPropertySet>* out) {
  // User data is copied on the way in and on the way out, so a caller who later edits its property
  // set does not alter the attribute. A set without IClone cannot be copied and is refused.
  const ComPtr<IClone> original = QueryAs<IClone>(source);
  if (!original) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  const HRESULT hr = original->Clone(&copy);
  if (FAILED(hr)) return hr;
  *out = QueryAs<IPropertySet>(copy.Get());
  return *out ? S_OK : E_NOINTERFACE;
}

// A null list counts as zero, so SaveParameters writes 0 and does not enter its loop.
LONG CountOf(IArray* list) {
  LONG count = 0;
  if (list) list->get_Count(&count);
  return count;
}

}  // namespace

NetworkAttribute::NetworkAttribute(IUnknown* outer) : ComObject(outer) {
  // A constructor cannot return a failure, so parameters_ may stay null; the methods that use the
  // list therefore test it or replace it with an empty one.
  CreateHostArray(&parameters_);
}

HRESULT NetworkAttribute::put_Name(BSTR name) { return CopyTextIn(name, &name_); }

// The macro contains the return, so it has to be the last statement of a getter. It is undefined
// again after the getters that use it.
#define KX_GET_FIELD(out, field) \
  if (!(out)) return E_POINTER;  \
  *(out) = (field);              \
  return S_OK

HRESULT NetworkAttribute::get_ID(LONG* id) { KX_GET_FIELD(id, id_); }
HRESULT NetworkAttribute::get_DataType(LONG* dataType) { KX_GET_FIELD(dataType, dataType_); }
HRESULT NetworkAttribute::get_UsageType(LONG* usageType) { KX_GET_FIELD(usageType, usageType_); }
HRESULT NetworkAttribute::get_Units(LONG* units) { KX_GET_FIELD(units, units_); }
HRESULT NetworkAttribute::get_UseByDefault(VARIANT_BOOL* useByDefault) { KX_GET_FIELD(useByDefault, useByDefault_); }
HRESULT NetworkAttribute::get_State(LONG* state) { KX_GET_FIELD(state, state_); }
#undef KX_GET_FIELD

// The plain setters store what they are given without a range check and leave state_ alone. In the
// code here state_ moves only through put_State and the two readers, Load and Deserialize.
HRESULT NetworkAttribute::put_DataType(LONG dataType) {
  dataType_ = dataType;
  return S_OK;
}

HRESULT NetworkAttribute::put_UsageType(LONG usageType) {
  usageType_ = usageType;
  return S_OK;
}

HRESULT NetworkAttribute::put_Units(LONG units) {
  units_ = units;
  return S_OK;
}

HRESULT NetworkAttribute::put_UseByDefault(VARIANT_BOOL useByDefault) {
  useByDefault_ = useByDefault;
  return S_OK;
}

HRESULT NetworkAttribute::put_State(LONG state) {
  state_ = state;
  return S_OK;
}

HRESULT NetworkAttribute::put_ID(LONG id) {
  // Unlike NetworkAssignment::put_ID, this takes any number any number of times. CopyFieldsTo
  // relies on that when it copies the -1 of an attribute without an id.
  id_ = id;
  return S_OK;
}

HRESULT NetworkAttribute::ClearIDIfAdded() {
  // -1 means that no id has been given. An attribute in another state keeps its id.
  if (state_ == kSchemaItemAdded) id_ = -1;
  return S_OK;
}

HRESULT NetworkAttribute::get_Parameters(IArray** parameters) {
  if (!parameters) return E_POINTER;
  *parameters = nullptr;
  // The caller gets a list of its own, so adding or removing entries there leaves parameters_ as
  // it is; putref_Parameters installs an edited list.
  if (!parameters_) return CreateHostArray(parameters);
  return CopyArrayItems(parameters_.Get(), parameters);
}

HRESULT NetworkAttribute::putref_Parameters(IArray* parameters) {
  if (!parameters) return E_INVALIDARG;
  // The given array itself is kept, not a copy, so later changes the caller makes to it show here.
  if (parameters != parameters_.Get()) parameters_ = ComPtr<IArray>(parameters);
  return S_OK;
}

HRESULT NetworkAttribute::get_UserData(IPropertySet** userData) {
  if (!userData) return E_POINTER;
  *userData = nullptr;
  // No user data is a normal state: null with S_OK.
  if (!userData_) return S_OK;
  ComPtr<IPropertySet> copy;
  // operator& on a ComPtr yields the inner interface pointer for out parameters; std::addressof is
  // needed to pass the ComPtr itself.
  const HRESULT hr = ClonePropertySet(userData_.Get(), std::addressof(copy));
  if (FAILED(hr)) return hr;
  *userData = copy.Detach();
  return S_OK;
}

HRESULT NetworkAttribute::putref_UserData(IPropertySet* userData) {
  // Null clears the user data. Otherwise the copy is finished before the member is replaced, so a
  // failed copy keeps the old data.
  if (!userData) {
    userData_ = nullptr;
    return S_OK;
  }
  ComPtr<IPropertySet> copy;
  const HRESULT hr = ClonePropertySet(userData, std::addressof(copy));
  if (FAILED(hr)) return hr;
  userData_ = std::move(copy);
  return S_OK;
}

HRESULT NetworkAttribute::Validate(IUnknown*, IDEKalvex* definition, BSTR*, LONG* code) {
  // A plain attribute has no findings of its own: with valid arguments the code is 0.
  if (!definition) return E_INVALIDARG;
  if (!code) return E_POINTER;
  *code = 0;
  return S_OK;
}

HRESULT NetworkAttribute::SaveCoreFields(IStream* stream) const {
  // The order is id, name, units, data type, usage type, user data. LoadCoreFields must read the
  // same order, and a change here needs a new stream version. The state is not written.
  HRESULT hr = KbStreamWriteValue(stream, id_);
  if (FAILED(hr)) return hr;
  if (FAILED(name_.Write(stream))) return E_FAIL;
  for (const LONG value : {units_, dataType_, usageType_}) {
    hr = KbStreamWriteValue(stream, value);
    if (FAILED(hr)) return hr;
  }
  return SaveObject(userData_.Get(), stream, TRUE);
}

HRESULT NetworkAttribute::LoadCoreFields(IStream* stream) {
  // Fields are overwritten as they are read, so a stream that ends early leaves the first ones new
  // and the rest old. The name goes through a local, so a failed read does not damage name_.
  HRESULT hr = KbStreamReadValue(stream, &id_);
  if (FAILED(hr)) return hr;
  String name;
  hr = name.Read(stream);
  if (FAILED(hr)) return hr;
  name_ = std::move(name);
  for (LONG* value : {&units_, &dataType_, &usageType_}) {
    hr = KbStreamReadValue(stream, value);
    if (FAILED(hr)) return hr;
  }
  ComPtr<IPropertySet> userData;
  hr = LoadObject(&userData, stream);
  if (FAILED(hr)) return hr;
  hr = putref_UserData(userData.Get());  // keeps a copy; a null object clears the user data
  if (FAILED(hr)) return hr;
  // What has just been read matches what is stored, so the attribute starts out unchanged whatever
  // state it had before.
  state_ = kSchemaItemUnchanged;
  return S_OK;
}

HRESULT NetworkAttribute::SaveUseByDefault(IStream* stream) const {
  // The flag is stored as a LONG of 1 or 0. VARIANT_TRUE is -1, and written as it stands it would
  // be read back as false, because LoadUseByDefault accepts only values above 0.
  const LONG flag = useByDefault_ != 0 ? 1 : 0;
  return KbStreamWriteValue(stream, flag);
}

HRESULT NetworkAttribute::LoadUseByDefault(IStream* stream) {
  LONG flag = 0;
  const HRESULT hr = KbStreamReadValue(stream, &flag);
  if (FAILED(hr)) return hr;
  useByDefault_ = flag > 0 ? VARIANT_TRUE : VARIANT_FALSE;  // only values above 0 mean true
  return S_OK;
}

HRESULT NetworkAttribute::SaveParameters(IStream* stream) const {
  // The count goes first, then that many objects. The loop condition also tests hr, so a failed
  // count or item ends the writing at once.
  const LONG count = CountOf(parameters_.Get());
  HRESULT hr = KbStreamWriteValue(stream, count);
  for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
    ComPtr<IUnknown> parameter;
    hr = parameters_->get_Element(i, &parameter);
    if (SUCCEEDED(hr)) hr = SaveObject(parameter.Get(), stream, TRUE);
  }
  // Another success code, such as S_FALSE from the last call, is reported as plain S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT NetworkAttribute::LoadParameters(IStream* stream) {
  LONG count = 0;
  HRESULT hr = KbStreamReadValue(stream, &count);
  if (FAILED(hr)) return hr;
  // A negative count can only come from a damaged record and is refused before the current list is
  // emptied; 0 gives an empty list.
  if (count < 0) return E_FAIL;
  if (!parameters_) {
    hr = CreateHostArray(&parameters_);
    if (FAILED(hr)) return hr;
  }
  // The list is emptied first, so reading into a used attribute replaces its parameters instead of
  // adding to them. A failure midway keeps the items read up to that point.
  hr = parameters_->RemoveAll();
  for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
    ComPtr<INetworkAttributeParameter> parameter;
    hr = LoadObject(&parameter, stream);
    if (SUCCEEDED(hr)) hr = parameters_->Add(parameter.Get());
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT NetworkAttribute::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  // The document decides the format. For a version 1 document the record is the number 1 and the
  // core fields, without the flag and parameters; otherwise it is the number 2, the core fields,
  // the flag, the parameter count and the parameters.
  const bool older = KbStreamGetDocumentVersion(stream) == KB_DOCUMENT_VERSION_1;
  const SHORT version = older ? kStreamVersionWithoutParameters : kStreamVersion;
  HRESULT hr = KbStreamWriteValue(stream, version);
  if (SUCCEEDED(hr)) hr = SaveCoreFields(stream);
  if (FAILED(hr) || older) return hr;
  hr = SaveUseByDefault(stream);
  if (SUCCEEDED(hr)) hr = SaveParameters(stream);
  return hr;
}

HRESULT NetworkAttribute::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  SHORT version = 0;
  // The version is passed on as the newest one this code reads. After a version 1 record
  // useByDefault_ and parameters_ keep the values they had before the call.
  HRESULT hr = ReadStreamVersion(stream, kStreamVersion, &version);
  if (FAILED(hr)) return hr;
  hr = LoadCoreFields(stream);
  if (FAILED(hr) || version < kStreamVersion) return hr;  // a version-1 record ends after the user data
  hr = LoadUseByDefault(stream);
  if (SUCCEEDED(hr)) hr = LoadParameters(stream);
  return hr;
}

HRESULT NetworkAttribute::Serialize(IXMLSerializeData* data) {
  if (!data) return E_INVALIDARG;
  data->AddInteger(xmlnames::ID, id_);
  data->AddString(xmlnames::Name, name_);
  BString text;
  // The results of the description calls are not checked; a value without a description is written
  // as an empty text.
  DENetworkUtilities::GetUnitsDescription(units_, &text);
  data->AddString(xmlnames::Units, text.Get() ? text.Get() : L"");
  // The text is reset before the next call, so if that call fails the previous element's text is
  // not written a second time.
  text = BString(L"");
  DENetworkUtilities::GetDataTypeDescription(dataType_, &text);
  data->AddString(xmlnames::DataType, text.Get() ? text.Get() : L"");
  text = BString(L"");
  DENetworkUtilities::GetUsageTypeDescription(usageType_, &text);
  data->AddString(xmlnames::UsageType, text.Get() ? text.Get() : L"");
  data->AddObject(xmlnames::UserData, QueryAs<IUnknown>(userData_.Get()).Get());
  data->AddBoolean(xmlnames::UseByDefault, useByDefault_);

  ComPtr<IArray> list;
  // The item type is set on a copy, so writing does not touch parameters_. A missing list is
  // written as an empty one, and the element is present either way.
  HRESULT hr = parameters_ ? CopyArrayItems(parameters_.Get(), &list) : CreateHostArray(&list);
  if (FAILED(hr)) return hr;
  if (const ComPtr<IXMLArrayItemType> itemType = QueryAs<IXMLArrayItemType>(list.Get())) {
    itemType->put_ItemTypeName(xmlnames::NetworkAttributeParameter);
    itemType->put_ItemNamespaceURI(c_bstr_xml_ns_ulvo);
  }
  return data->AddObject(xmlnames::AttributeParameters, list.Get());
}

HRESULT NetworkAttribute::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  HRESULT hr = ReadOptionalXMLInteger(data, xmlnames::ID, &id_);
  if (FAILED(hr)) return hr;
  BString text;
  hr = ReadOptionalXMLString(data, xmlnames::Name, text);
  if (FAILED(hr)) return hr;
  // The name is replaced even when the text is empty, so an old name does not survive the read.
  name_ = String(text.Get());

  // Units: an empty text or one that names no unit gives ulvoNAUUnknown and the read goes on.
  hr = ReadOptionalXMLString(data, xmlnames::Units, text);
  if (FAILED(hr)) return hr;
  // The result is dropped here, while the readers in the loop below have theirs checked and can
  // end the read.
  DENetworkUtilities::GetUnitsFromString(text.Get(), &units_);

  // Data type and usage type must be value names; an absent element is an empty text.
  for (const auto& [element, field, reader] :
       {std::tuple{xmlnames::DataType, &dataType_, &DENetworkUtilities::GetDataTypeFromString},
        std::tuple{xmlnames::UsageType, &usageType_, &DENetworkUtilities::GetUsageTypeFromString}}) {
    hr = ReadOptionalXMLString(data, element, text);
    if (FAILED(hr)) return hr;
    hr = reader(text.Get(), field);
    if (FAILED(hr)) return hr;
  }

  // An absent user-data element clears the user data.
  ComPtr<IUnknown> userData;
  hr = ReadOptionalXMLObject(data, xmlnames::UserData, c_bstr_xml_ns_ulvo, xmlnames::PropertySet, &userData);
  if (FAILED(hr)) return hr;
  // An object that is not a property set turns into null here and so clears the user data as well.
  hr = putref_UserData(QueryAs<IPropertySet>(userData.Get()).Get());
  if (FAILED(hr)) return hr;

  hr = ReadOptionalXMLBoolean(data, xmlnames::UseByDefault, &useByDefault_);
  // Unlike the other elements, a flag that cannot be read does not end the read but counts as
  // false.
  if (FAILED(hr)) useByDefault_ = VARIANT_FALSE;

  ComPtr<IUnknown> list;
  hr = ReadOptionalXMLObject(data, xmlnames::AttributeParameters, c_bstr_xml_ns_ulvo, kParameterListType.c_str(),
                             &list);
  if (FAILED(hr)) return hr;
  // Without a list element the present parameters stay. A list object that is not an IArray
  // becomes null, which putref_Parameters refuses with E_INVALIDARG.
  if (hr == S_OK && list) {
    hr = putref_Parameters(QueryAs<IArray>(list.Get()).Get());
    if (FAILED(hr)) return hr;
  }
  // Set last, so a read that fails partway leaves the state as it was.
  state_ = kSchemaItemUnchanged;
  return S_OK;
}

HRESULT NetworkAttribute::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  // Names are matched without regard to case, and an unknown name gives S_FALSE, not an error.
  const String wanted(name);
  if (wanted.CompareNoCase(L"Name") == 0) return MakeBstrVariant(BString(name_), value);
  if (wanted.CompareNoCase(L"Units") == 0) {
    BString units;
    const HRESULT hr = DENetworkUtilities::GetUnitsDescription(units_, &units);
    if (FAILED(hr)) return hr;
    return MakeBstrVariant(units, value);
  }
  // Each row joins a name to its description function, the current field value and the prefix
  // handed to DescribeValueFromEnumName. The table is built on every call because it holds the
  // field values of this object.
  const struct {
    const OLECHAR* name;
    HRESULT (*describe)(LONG, BSTR*);
    LONG field;
    const OLECHAR* prefix;
  } enums[] = {
      {L"UsageType", &DENetworkUtilities::GetUsageTypeDescription, usageType_, L"ulvoNAUT"},
      {L"DataType", &DENetworkUtilities::GetDataTypeDescription, dataType_, L"ulvoNADT"},
  };
  for (const auto& e : enums) {
    if (wanted.CompareNoCase(e.name) != 0) continue;
    BString valueName;
    const HRESULT hr = e.describe(e.field, &valueName);
    if (FAILED(hr)) return hr;
    return DescribeValueFromEnumName(valueName.Get(), e.prefix, L"", value);
  }
  return S_FALSE;
}

HRESULT NetworkAttribute::CopyFieldsTo(INetworkAttribute2* copy) const {
  // The copy is filled through its interfaces, and both extra ones are checked before the first
  // write, so an unsuitable target is refused untouched.
  const ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(copy);
  const ComPtr<INetworkAttributeUserData> userData = QueryAs<INetworkAttributeUserData>(copy);
  if (!state || !userData) return E_NOINTERFACE;
  HRESULT hr = state->put_ID(id_);
  if (SUCCEEDED(hr)) hr = copy->put_Name(BString(name_));
  if (SUCCEEDED(hr)) hr = copy->put_Units(units_);
  if (SUCCEEDED(hr)) hr = copy->put_DataType(dataType_);
  if (SUCCEEDED(hr)) hr = copy->put_UsageType(usageType_);
  if (SUCCEEDED(hr)) hr = state->put_State(state_);
  // putref_UserData makes its own copy, so the two attributes do not share a property set.
  if (SUCCEEDED(hr)) hr = userData->putref_UserData(userData_.Get());
  if (SUCCEEDED(hr)) hr = copy->put_UseByDefault(useByDefault_);
  if (FAILED(hr)) return hr;

  ComPtr<IArray> list;
  hr = CreateHostArray(&list);
  if (FAILED(hr)) return hr;
  if (parameters_) {
    std::vector<ComPtr<IUnknown>> clones;
    // The parameters are cloned one by one because putref_Parameters keeps what it is given; with
    // shared items, an edit through one attribute would show in the other.
    hr = CloneArrayItems(parameters_.Get(), &clones);
    if (FAILED(hr)) return hr;
    for (const ComPtr<IUnknown>& clone : clones) {
      hr = list->Add(clone.Get());
      if (FAILED(hr)) return hr;
    }
  }
  return copy->putref_Parameters(list.Get());
}

HRESULT NetworkAttribute::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<INetworkAttribute2> copy;
  HRESULT hr = CreateByClsid(CLSID_NetworkAttribute, &copy);
  // A copy that could not be filled completely is released by the ComPtr, and the caller is left
  // with null.
  if (SUCCEEDED(hr)) hr = CopyFieldsTo(copy.Get());
  if (FAILED(hr)) return hr;
  return copy->QueryInterface(out);
}

HRESULT NetworkAttribute::CompareUserData(IPropertySet* other, bool* same) const {
  *same = false;
  // Two absent sets are equal, and an absent one differs from a present one, even if that one is
  // empty.
  if (!userData_ || !other) {
    *same = !userData_ && !other;
    return S_OK;
  }
  const ComPtr<IClone> mine = QueryAs<IClone>(userData_.Get());
  const ComPtr<IClone> theirs = QueryAs<IClone>(other);
  // Sets that cannot be compared count as different, not as an error.
  if (!mine || !theirs) return S_OK;
  VARIANT_BOOL equal = VARIANT_FALSE;
  // IsEqual may report a difference with S_FALSE, which is no failure, so the answer is taken from
  // the flag.
  const HRESULT hr = mine->IsEqual(theirs.Get(), &equal);
  if (FAILED(hr)) return hr;
  *same = equal != VARIANT_FALSE;
  return S_OK;
}

HRESULT NetworkAttribute::CompareFields(IUnknown* other, bool* same) const {
  *same = false;
  const ComPtr<INetworkAttribute> attribute = QueryAs<INetworkAttribute>(other);
  const ComPtr<INetworkAttributeUserData> otherUserData = QueryAs<INetworkAttributeUserData>(other);
  // A difference is S_OK with *same false; a failing result is kept for calls that went wrong. An
  // object without these interfaces is simply different.
  if (!attribute || !otherUserData) return S_OK;
  LONG id = 0, units = 0, dataType = 0, usageType = 0;
  BString name;
  ComPtr<IPropertySet> userData;
  VARIANT_BOOL useByDefault = VARIANT_FALSE;
  // All plain values are fetched before the first comparison, and the costlier user data and
  // parameters are compared only when these agree. The id takes part, the state does not.
  HRESULT hr = attribute->get_ID(&id);
  if (SUCCEEDED(hr)) hr = attribute->get_Name(&name);
  if (SUCCEEDED(hr)) hr = attribute->get_Units(&units);
  if (SUCCEEDED(hr)) hr = attribute->get_DataType(&dataType);
  if (SUCCEEDED(hr)) hr = attribute->get_UsageType(&usageType);
  if (SUCCEEDED(hr)) hr = otherUserData->get_UserData(&userData);
  if (SUCCEEDED(hr)) hr = attribute->get_UseByDefault(&useByDefault);
  if (FAILED(hr)) return hr;

  // The name compares exactly, case included.
  if (id != id_ || name_.str() != std::wstring(name.View()) || units != units_ || dataType != dataType_ ||
      usageType != usageType_ || useByDefault != useByDefault_)
    return S_OK;
  bool sameUserData = false;
  hr = CompareUserData(userData.Get(), &sameUserData);
  // For differing user data this returns S_OK while *same is still false.
  if (FAILED(hr) || !sameUserData) return hr;

  ComPtr<IArray> otherParameters;
  hr = attribute->get_Parameters(&otherParameters);
  if (FAILED(hr)) return hr;
  // A missing list is compared as an empty one, matching what get_Parameters returns for it.
  ComPtr<IArray> mine = parameters_;
  if (!mine) {
    hr = CreateHostArray(&mine);
    if (FAILED(hr)) return hr;
  }
  if (!otherParameters) return S_OK;
  return CompareArrayItems(mine.Get(), otherParameters.Get(), same);
}

HRESULT NetworkAttribute::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  // Only attributes of the same class compare: a plain attribute never equals an evaluated one.
  const ComPtr<IPersist> persist = QueryAs<IPersist>(other);
  if (!persist) return S_FALSE;
  CLSID otherClass = GUID_NULL;
  CLSID ownClass = GUID_NULL;
  persist->GetClassID(&otherClass);
  GetClassID(&ownClass);
  if (otherClass != ownClass) return S_FALSE;
  bool same = false;
  // CompareFields keeps failure apart from difference; here a failure is passed on and a
  // difference becomes S_FALSE with VARIANT_FALSE.
  const HRESULT hr = CompareFields(other, &same);
  if (FAILED(hr)) return hr;
  if (!same) return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT NetworkAttribute::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (!identical) return E_POINTER;
  // Identity means the same object, not equal fields, so a fresh clone is not identical to its
  // original. A null argument is answered with false.
  const bool same = other && SameObject(static_cast<IClone*>(this), other);
  *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
  return same ? S_OK : S_FALSE;
}

}  // namespace kalvex
