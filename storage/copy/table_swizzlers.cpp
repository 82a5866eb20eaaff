// The two table swizzlers and what they share: the copy name map, the cache of class ids already
// placed, and reading and writing a row's 32-bit values.
#include "storage/copy/table_swizzlers.h"

#include "framework/guids.h"
#include "framework/turn_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/core/text.h"

namespace kalvex::storage {
namespace {

// Rewrites the class ids held in copied rows so that they point at the classes of the target.
// Prepare must run before SwizzleRow, since it looks up the field positions that SwizzleRow then
// uses for every row. From there an id goes through ReadLong, MapClassID and WriteLong, and one
// that cannot be placed ends in RowFailure. The name map must also be set first: without it
// SwizzleRow returns S_OK and leaves the row as it is.
constexpr wchar_t kEdgeClassIdField[] = L"EdgeFCID";
constexpr wchar_t kTurnEdgeClassIdField[] = L"Edge%dFCID";
constexpr wchar_t kSignpostRowText[] = L"signpost streets table row id: %d; invalid edge feature class id: %d";
constexpr wchar_t kTurnRowText[] = L"turn feature id: %d; invalid edge descriptor class id: %d";
constexpr DWORD kCreateContext = 7;

HRESULT FieldIndex(IFields* fields, const wchar_t* name, LONG* index) {
  BString text(name);
  return fields->FindField(text, index);
}

// Turns a failed look-up into an error that names the row. The object id stays -1 in the text when
// its field cannot be read or converted, so a second failure does not hide the first.
HRESULT RowFailure(IRow* row, LONG objectIdIndex, const wchar_t* format, LONG sourceId) {
  VARIANT value;
  VariantInit(&value);
  LONG objectId = -1;
  if (SUCCEEDED(row->get_Value(objectIdIndex, &value))) {
    VARIANT number;
    VariantInit(&number);
    if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4))) objectId = number.lVal;
    VariantClear(&number);
  }
  VariantClear(&value);
  String text;
  text.Format(format, objectId, sourceId);
  return PemmetUtil::ChainError(KX_E_SWIZZLE_CLASS_ID, iid_of<ITableSwizzler>(), text.c_str());
}

}  // namespace

TableSwizzlerBase::~TableSwizzlerBase() {
  // The map holds raw pointers, so the references taken in AddContextObject must be given back by
  // hand before it is emptied.
  for (uint32_t bucket = 0; bucket < kMapBuckets; ++bucket)
    contextObjects_.ForEachInBucket(bucket, [](uint32_t, IUnknown* object) { object->Release(); });
  contextObjects_.RemoveAll();
}

HRESULT TableSwizzlerBase::putref_TransferNameMap(IUnknown* map) {
  // A map without the edit interface leaves nameMap_ null and still returns S_OK, which turns
  // rewriting off just as passing null does.
  nameMap_ = map ? QueryAs<ITransferNameMapEdit>(map) : nullptr;
  return S_OK;
}

HRESULT TableSwizzlerBase::putref_Context(IUnknown* context) {
  if (context != context_.Get()) context_ = ComPtr<IUnknown>(context);
  return S_OK;
}

HRESULT TableSwizzlerBase::AddContextObject(LONG key, IUnknown* object) {
  if (!object) return S_FALSE;
  // The new reference is taken before the old one is released, so adding the same object again
  // under its key cannot destroy it in between.
  object->AddRef();
  IUnknown* previous = nullptr;
  if (contextObjects_.Lookup(static_cast<uint32_t>(key), &previous)) previous->Release();
  contextObjects_.SetAt(static_cast<uint32_t>(key), object);
  return S_OK;
}

HRESULT TableSwizzlerBase::MapClassID(LONG sourceId, bool zeroAllowed, LONG* targetId) {
  if (classIdCache_.Lookup(static_cast<uint32_t>(sourceId), targetId)) return S_OK;
  ComPtr<ITransferNameEntry> entry;
  HRESULT hr = nameMap_->FindEntryByClassID(sourceId, kFeatureClassDatasetType, &entry);
  if (FAILED(hr)) return hr;
  if (!entry) return E_FAIL;
  // An entry without its state face cannot say where its class went.
  auto state = entry.As<ITransferNameEntryState>();
  if (!state) return E_FAIL;
  LONG target = -1;
  if (FAILED(hr = state->get_TargetClassID(&target))) return hr;
  if (!zeroAllowed && target < 1) return E_FAIL;
  // Only accepted ids are cached, so a refused one is asked of the map again. A hit skips the
  // zeroAllowed test, which works because each swizzler passes the same value on every call.
  classIdCache_.SetAt(static_cast<uint32_t>(sourceId), target);
  *targetId = target;
  return S_OK;
}

HRESULT TableSwizzlerBase::FindObjectIdField(ITable* table, ComPtr<IFields>& fields, LONG* index) {
  if (!table) return E_POINTER;
  HRESULT hr = table->get_Fields(&fields);
  if (FAILED(hr)) return hr;
  BString name;
  if (FAILED(hr = table->get_OIDFieldName(&name))) return hr;
  return fields->FindField(name, index);
}

// A null or empty value returns S_OK with isNull set and value untouched, so callers must test
// isNull first. Other types are converted: a 16-bit 12 comes back as the LONG 12.
HRESULT TableSwizzlerBase::ReadLong(IRow* row, LONG index, bool* isNull, LONG* value) {
  VARIANT read;
  VariantInit(&read);
  HRESULT hr = row->get_Value(index, &read);
  if (FAILED(hr)) return hr;
  *isNull = read.vt == VT_NULL || read.vt == VT_EMPTY;
  if (!*isNull) {
    VARIANT number;
    VariantInit(&number);
    hr = VariantChangeType(&number, &read, 0, VT_I4);
    if (SUCCEEDED(hr)) *value = number.lVal;
    VariantClear(&number);
  }
  VariantClear(&read);
  return hr;
}

HRESULT TableSwizzlerBase::WriteLong(IRow* row, LONG index, LONG value) {
  VARIANT written;
  VariantInit(&written);
  written.vt = VT_I4;
  written.lVal = value;
  return row->put_Value(index, written);
}

HRESULT SignpostStreetsTableSwizzler::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_SignpostStreetsTableSwizzler;
  return S_OK;
}

HRESULT SignpostStreetsTableSwizzler::Prepare(ITable* table) {
  ComPtr<IFields> fields;
  HRESULT hr = FindObjectIdField(table, fields, &objectIdFieldIndex_);
  return FAILED(hr) ? hr : FieldIndex(fields.Get(), kEdgeClassIdField, &edgeClassIdFieldIndex_);
}

// A null id is an error here, while 0 means no class and is left alone. The new id is only put
// into the row object; this method does not store the row.
HRESULT SignpostStreetsTableSwizzler::SwizzleRow(IRow* row) {
  if (!HasNameMap()) return S_OK;
  if (!row) return E_POINTER;
  bool isNull = false;
  LONG sourceId = 0;
  HRESULT hr = ReadLong(row, edgeClassIdFieldIndex_, &isNull, &sourceId);
  if (FAILED(hr)) return hr;
  if (isNull) return E_FAIL;
  if (sourceId == 0) return S_OK;
  // A copy that reports id 0 is written as 0: signpost rows may point at no class.
  LONG targetId = 0;
  if (FAILED(MapClassID(sourceId, true, &targetId))) return RowFailure(row, objectIdFieldIndex_, kSignpostRowText, sourceId);
  return WriteLong(row, edgeClassIdFieldIndex_, targetId);
}

HRESULT TurnTableSwizzler::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_TurnTableSwizzler;
  return S_OK;
}

HRESULT TurnTableSwizzler::Prepare(ITable* table) {
  ComPtr<IFields> fields;
  HRESULT hr = FindObjectIdField(table, fields, &objectIdFieldIndex_);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> created;
  if (FAILED(hr = KbCreateInstance(CLSID_TurnFeatureClassInfo, nullptr, kCreateContext, IID_IUnknown,
                                   reinterpret_cast<void**>(created.AddressOf()))))
    return hr;
  OleRun(created.Get());
  auto info = created.As<ITurnFeatureClassInfo>();
  if (!info) return E_NOINTERFACE;
  // Only the edge count depends on these two; a class they cannot read has no edges to rewrite.
  if (auto featureClass = QueryAs<IFeatureClass>(table)) {
    info->Bind(featureClass.Get());
    LONG count = 0;
    if (SUCCEEDED(info->GetEdgeFieldCount(featureClass.Get(), &count))) edgeCount_ = count;
  }
  // Edge fields are numbered from 1: a count of 3 looks up Edge1FCID, Edge2FCID and Edge3FCID and
  // keeps their indexes in that order.
  for (LONG n = 1; n <= edgeCount_; ++n) {
    String name;
    name.Format(kTurnEdgeClassIdField, n);
    LONG index = -1;
    if (FAILED(hr = FieldIndex(fields.Get(), name.c_str(), &index))) return hr;
    edgeClassIdFieldIndexes_.Add(index);
  }
  return S_OK;
}

HRESULT TurnTableSwizzler::SwizzleRow(IRow* row) {
  if (!HasNameMap()) return S_OK;
  if (!row) return E_POINTER;
  // Both bounds are needed because Prepare sets edgeCount_ before it collects the indexes, and a
  // failed field look-up leaves fewer of them.
  for (int n = 0; n < edgeCount_ && n < edgeClassIdFieldIndexes_.Count(); ++n) {
    const LONG index = edgeClassIdFieldIndexes_[n];
    bool isNull = false;
    LONG sourceId = 0;
    HRESULT hr = ReadLong(row, index, &isNull, &sourceId);
    if (FAILED(hr)) return hr;
    // The first null ends the row: with 12, null, 15 only 12 is mapped. A 0 skips just its own
    // field, so with 12, 0, 15 both 12 and 15 are mapped.
    if (isNull) return S_OK;
    if (sourceId == 0) continue;
    LONG targetId = 0;
    if (FAILED(MapClassID(sourceId, false, &targetId))) return RowFailure(row, objectIdFieldIndex_, kTurnRowText, sourceId);
    if (FAILED(hr = WriteLong(row, index, targetId))) return hr;
  }
  return S_OK;
}

}  // namespace kalvex::storage
