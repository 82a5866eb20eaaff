// The table swizzlers: while the host's row copier copies a Kalvex's turn feature class or its
// signpost streets table into another database, they rewrite the edge class ids in each row to the
// ids the copied classes got there, as the copy name map records them.
#pragma once

#include "framework/containers.h"
#include "framework/object_base.h"
#include "framework/transfer_interfaces.h"

namespace kalvex::storage {

// Set-up and class-id look-up, shared by both swizzlers.
class TableSwizzlerBase : public ComObject<ITableSwizzler, ITableSwizzlerSetup> {
 public:
  explicit TableSwizzlerBase(IUnknown* outer) : ComObject(outer) {}
  ~TableSwizzlerBase() override;

  HRESULT putref_TransferNameMap(IUnknown* map) override;
  HRESULT putref_Context(IUnknown* context) override;
  HRESULT Unused() override { return E_NOTIMPL; }
  HRESULT AddContextObject(LONG key, IUnknown* object) override;

 protected:
  // The target id of a source class id, asked of the name map once per id. A copy whose id is
  // below 1 is refused unless zeroAllowed.
  HRESULT MapClassID(LONG sourceId, bool zeroAllowed, LONG* targetId);
  bool HasNameMap() const { return nameMap_ != nullptr; }
  // The table's object-id field index (the fields come back for further look-ups).
  static HRESULT FindObjectIdField(ITable* table, ComPtr<IFields>& fields, LONG* index);
  static HRESULT ReadLong(IRow* row, LONG index, bool* isNull, LONG* value);
  static HRESULT WriteLong(IRow* row, LONG index, LONG value);

 private:
  static constexpr uint32_t kMapBuckets = 17;
  LongMap<LONG> classIdCache_{kMapBuckets};
  ComPtr<ITransferNameMapEdit> nameMap_;
  ComPtr<IUnknown> context_;
  LongMap<IUnknown*> contextObjects_{kMapBuckets};  // each holds a reference
};

class SignpostStreetsTableSwizzler final : public TableSwizzlerBase {
 public:
  explicit SignpostStreetsTableSwizzler(IUnknown* outer) : TableSwizzlerBase(outer) {}
  const wchar_t* GetClassName() const override { return L"SignpostStreetsTableSwizzler"; }
  HRESULT GetClassID(CLSID* out) override;

  HRESULT Prepare(ITable* table) override;
  HRESULT SwizzleRow(IRow* row) override;

 private:
  LONG objectIdFieldIndex_ = -1;
  LONG edgeClassIdFieldIndex_ = -1;
};

class TurnTableSwizzler final : public TableSwizzlerBase {
 public:
  explicit TurnTableSwizzler(IUnknown* outer) : TableSwizzlerBase(outer) {}
  const wchar_t* GetClassName() const override { return L"TurnTableSwizzler"; }
  HRESULT GetClassID(CLSID* out) override;

  HRESULT Prepare(ITable* table) override;
  HRESULT SwizzleRow(IRow* row) override;

 private:
  LONG edgeCount_ = 0;
  LONG objectIdFieldIndex_ = -1;
  HeapArray<LONG> edgeClassIdFieldIndexes_{16};
};

}  // namespace kalvex::storage
