// DEKalvexType, the geoprocessing data type whose values are Kalvex definitions, and
// DEKalvexDataTypeFactory, the factory through which the host finds it (one per thread).
#pragma once

#include "framework/containers.h"
#include "framework/object_base.h"
#include "framework/source_interfaces.h"
#include "platform/dataelement/de_geo_dataset_type.h"

namespace kalvex {

class DEKalvexType final : public ComObject<IDEKalvexType, IDEGeoDatasetType, IDEDatasetType, ICqFilterInfo, IClone>,
                           public DEGeoDatasetType {
 public:
  explicit DEKalvexType(IUnknown* outer);

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return ControllingUnknown()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return ControllingUnknown()->AddRef(); }
  ULONG Release() override { return ControllingUnknown()->Release(); }
  const wchar_t* GetClassName() const override { return L"DEKalvexType"; }
  HRESULT GetClassID(CLSID* out) override;

  // ICqFilterInfo: a new one-element array with a new catalog filter; S_OK with null when the
  // filter cannot be made.
  HRESULT get_OpenCqObjectFilters(IArray** filters) override;
  HRESULT get_SaveCqObjectFilters(IArray** filters) override { return get_OpenCqObjectFilters(filters); }

  // IClone
  HRESULT Clone(IClone** out) override { return DEGeoDatasetType::Clone(out); }
  HRESULT Assign(IClone* source) override { return DEGeoDatasetType::Assign(source); }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override { return DEGeoDatasetType::IsEqual(other, equal); }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;
};

class DEKalvexDataTypeFactory final : public ComObject<IGPDataTypeFactory> {
 public:
  explicit DEKalvexDataTypeFactory(IUnknown* outer);
  ~DEKalvexDataTypeFactory() override;

  const wchar_t* GetClassName() const override { return L"DEKalvexDataTypeFactory"; }
  HRESULT GetClassID(CLSID* out) override;

  // IGPDataTypeFactory. Every answer of S_OK carries an object.
  HRESULT get_CLSID(IUID** clsid) override;
  HRESULT GetDataType(BSTR name, IGPDataType** type) override;
  HRESULT GetDataTypeName(BSTR name, IGPDataTypeName** typeName) override;
  HRESULT GetDataTypeNames(IEnumGPDataTypeName** names) override;

  // The index of the table entry of that type name (ignoring case); -1 when none.
  static int FindEntry(BSTR name);

 private:
  HRESULT MakeDataTypeName(int entry, IGPDataTypeName** out);

  HeapArray<IGPDataType*> cache_;
};

}  // namespace kalvex
