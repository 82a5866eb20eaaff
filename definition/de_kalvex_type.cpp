// The Kalvex data type, its catalog filters, and the data-type factory with its one-entry table
// and per-factory cache of data types.
#include "definition/de_kalvex_type.h"

#include "definition/value_object_support.h"
#include "framework/enumerators.h"
#include "framework/module_texts.h"
#include "platform/com/class_map.h"

namespace kalvex {
namespace {

// One data type the factory can make. The three numbers are string resource ids: MakeDataTypeName
// uses secondText for the category and thirdText for the description.
struct DataTypeEntry {
  const OLECHAR* typeName;
  const CLSID* typeClass;
  UINT displayNameText;
  UINT secondText;
  UINT thirdText;
};

// The position of an entry here is also its index in the factory's cache_, so both have to keep
// the same length and order. Text 36 is loaded by KalvexTypeIdentity too, so a new display name id
// has to be changed in both places.
constexpr DataTypeEntry kDataTypes[] = {
    {L"DEKalvex", &CLSID_DEKalvexType, 36, 37, 38},
};
constexpr int kDataTypeCount = static_cast<int>(sizeof(kDataTypes) / sizeof(kDataTypes[0]));

BString ResourceText(UINT id) { return BString(LoadModuleString(id).c_str()); }

DataTypeIdentity KalvexTypeIdentity() {
  return DataTypeIdentity{L"DEKalvex",
                          String(LoadModuleString(36)),
                          DEConstants::c_ulvoDataTypeHelpfile,
                          CLSID_DEKalvexType,
                          CLSID_DEKalvexDataTypeFactory,
                          CLSID_DEKalvex,
                          ulvoForwardDeclare::CLSID_MdDatasetCtrl,
                          IID_IDEKalvexType,
                          IID_IDEKalvex};
}

using DataTypeNameEnum = ENUM_TYPE<IEnumGPDataTypeName, IGPDataTypeName>;

}  // namespace

// ---------------------------------------------------------------------------------------------
// DEKalvexType

DEKalvexType::DEKalvexType(IUnknown* outer) : ComObject(outer), DEGeoDatasetType(KalvexTypeIdentity()) {}

// Answers the two data type interfaces itself, with casts that pick the right base class pointer,
// and leaves the other identifiers to ComObject.
HRESULT DEKalvexType::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IDataElementType) return ReturnInterfaceAddRef(static_cast<IDataElementType*>(this), ppv);
  if (riid == IID_IGPDataType) return ReturnInterfaceAddRef(static_cast<IGPDataType*>(this), ppv);
  return ComObject::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT DEKalvexType::GetClassID(CLSID* out) { return WriteClassId(CLSID_DEKalvexType, out); }

HRESULT DEKalvexType::get_OpenCqObjectFilters(IArray** filters) {
  if (!filters) return E_POINTER;
  *filters = nullptr;
  ComPtr<IUnknown> filter;
  // The filter is optional: if it or its array cannot be made, the caller gets S_OK with a null
  // list, so callers have to check the pointer and not just the result.
  if (FAILED(CreateByClsid(ulvoForwardDeclare::CLSID_CqFilterKalvexs, &filter))) return S_OK;
  ComPtr<IArray> list;
  if (FAILED(CreateHostArray(&list)) || FAILED(list->Add(filter.Get()))) return S_OK;
  *filters = list.Detach();
  return S_OK;
}

HRESULT DEKalvexType::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return IdentityAnswer(static_cast<IClone*>(this), other, identical);
}

// ---------------------------------------------------------------------------------------------
// DEKalvexDataTypeFactory

DEKalvexDataTypeFactory::DEKalvexDataTypeFactory(IUnknown* outer) : ComObject(outer), cache_(kDataTypeCount) {
  // Fills one null slot per table entry, so that GetDataType can index the cache before any type
  // has been made.
  for (int i = 0; i < kDataTypeCount; ++i) cache_.Add(nullptr);
}

// Gives back the references that GetDataType left in the cache.
DEKalvexDataTypeFactory::~DEKalvexDataTypeFactory() { cache_.RemoveAllReleasing(); }

HRESULT DEKalvexDataTypeFactory::GetClassID(CLSID* out) { return WriteClassId(CLSID_DEKalvexDataTypeFactory, out); }

// Gives the table position of a name, ignoring case, so "dekalvex" finds entry 0. A null name is
// compared as empty text, and -1 means no entry fits.
int DEKalvexDataTypeFactory::FindEntry(BSTR name) {
  const BString wanted(name ? name : L"");
  for (int i = 0; i < kDataTypeCount; ++i)
    if (wanted.CompareNoCase(kDataTypes[i].typeName) == 0) return i;
  return -1;
}

HRESULT DEKalvexDataTypeFactory::get_CLSID(IUID** clsid) {
  if (!clsid) return E_POINTER;
  *clsid = nullptr;
  ComPtr<IUIDGuid> guid;
  if (FAILED(CreateByClsid(CLSID_UID, &guid))) return E_FAIL;
  const HRESULT hr = guid->SetGuid(&CLSID_DEKalvexDataTypeFactory, 0);
  if (FAILED(hr)) return hr;
  return guid->QueryInterface(clsid);
}

HRESULT DEKalvexDataTypeFactory::GetDataType(BSTR name, IGPDataType** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  const int entry = FindEntry(name);
  if (entry < 0) return E_FAIL;
  // Each type is made on first request and then shared, so later calls return the same object. A
  // failed creation leaves the slot null, and the next call tries again.
  if (!cache_[entry]) {
    IGPDataType* made = nullptr;
    if (FAILED(CreateByClsid(*kDataTypes[entry].typeClass, &made)) || !made) return E_FAIL;
    cache_[entry] = made;
  }
  // The reference from creation stays with the cache until the destructor, so the caller needs one
  // of its own. After the first call the object has been given two: one for the cache, one for the
  // caller.
  cache_[entry]->AddRef();
  *type = cache_[entry];
  return S_OK;
}

// Makes a new name object on each call, unlike the cached data types. The entry must be a valid
// table position, which the callers ensure through FindEntry or their loop bounds.
HRESULT DEKalvexDataTypeFactory::MakeDataTypeName(int entry, IGPDataTypeName** out) {
  ComPtr<IGPDataTypeName> name;
  if (FAILED(CreateByClsid(CLSID_GPDataTypeName, &name)) || !name) return E_FAIL;
  const DataTypeEntry& type = kDataTypes[entry];
  name->put_Name(BString(type.typeName));
  name->put_DisplayName(ResourceText(type.displayNameText));
  name->put_Category(ResourceText(type.secondText));
  name->put_Description(ResourceText(type.thirdText));
  name->putref_Factory(this);
  return name->QueryInterface(out);
}

HRESULT DEKalvexDataTypeFactory::GetDataTypeName(BSTR name, IGPDataTypeName** typeName) {
  if (!typeName) return E_POINTER;
  *typeName = nullptr;
  const int entry = FindEntry(name);
  if (entry < 0) return E_FAIL;
  return MakeDataTypeName(entry, typeName);
}

// An enumerator that cannot be made is reported, not handed out as a null with S_OK.
HRESULT DEKalvexDataTypeFactory::GetDataTypeNames(IEnumGPDataTypeName** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  // Holds plain pointers, each with a reference owned here, so every way out of this method has to
  // release them.
  HeapArray<IGPDataTypeName*> made(kDataTypeCount);
  for (int i = 0; i < kDataTypeCount; ++i) {
    IGPDataTypeName* name = nullptr;
    const HRESULT hr = MakeDataTypeName(i, &name);
    if (FAILED(hr)) {
      made.RemoveAllReleasing();
      return hr;
    }
    made.Add(name);
  }
  const HRESULT hr = CreateObject<DataTypeNameEnum>(names, nullptr, made, true);
  // Runs whether or not the enumerator was made. It drops the references held here, so the
  // enumerator has to hold its own to the names.
  made.RemoveAllReleasing();
  return hr;
}

}  // namespace kalvex
