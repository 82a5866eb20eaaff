// Every call of a feature class answering E_NOTIMPL, for doubles that answer only the few calls a
// test makes of them: Base is the object base that lists the faces (IFeatureClass among them).
#pragma once

#include "platform/gis/geodatabase.h"

namespace kxtest {

// Lets a test double override just the calls its test needs, while the rest of the feature class
// answers E_NOTIMPL. Base supplies the virtual functions and the object identity; each `override`
// here makes the compiler reject a Base whose interface lacks that exact signature. Base's
// constructors are inherited, so a double is built with Base's own arguments. The stubs leave
// their out parameters untouched, so a caller must look at the HRESULT before reading one.
template <class Base>
class FeatureClassStubs : public Base {
 public:
  using Base::Base;
  HRESULT get_Fields(IFields**) override { return E_NOTIMPL; }
  HRESULT FindField(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT get_HasOID(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_OIDFieldName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_ObjectClassID(LONG*) override { return E_NOTIMPL; }
  HRESULT AddField(IField*) override { return E_NOTIMPL; }
  HRESULT CreateRowBuffer(IRowValues**) override { return E_NOTIMPL; }
  HRESULT CreateRow(IRow**) override { return E_NOTIMPL; }
  HRESULT GetRow(LONG, IRow**) override { return E_NOTIMPL; }
  HRESULT RowCount(IQueryFilter*, LONG*) override { return E_NOTIMPL; }
  // Search, Update and Insert each come twice, told apart by the cursor type alone. A double that
  // overrides one form hides the other for calls made through the double's own type.
  HRESULT Search(IQueryFilter*, VARIANT_BOOL, ICursor**) override { return E_NOTIMPL; }
  HRESULT Update(IQueryFilter*, VARIANT_BOOL, ICursor**) override { return E_NOTIMPL; }
  HRESULT Insert(VARIANT_BOOL, ICursor**) override { return E_NOTIMPL; }
  HRESULT DeleteSearchedRows(IQueryFilter*) override { return E_NOTIMPL; }
  HRESULT get_ShapeType(LONG*) override { return E_NOTIMPL; }
  HRESULT get_FeatureType(LONG*) override { return E_NOTIMPL; }
  HRESULT get_ShapeFieldName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_FeatureDataset(IFeatureDataset**) override { return E_NOTIMPL; }
  HRESULT CreateFeatureBuffer(IRowValues**) override { return E_NOTIMPL; }
  HRESULT CreateFeature(IFeature**) override { return E_NOTIMPL; }
  HRESULT GetFeature(LONG, IFeature**) override { return E_NOTIMPL; }
  HRESULT FeatureCount(IQueryFilter*, LONG*) override { return E_NOTIMPL; }
  HRESULT Search(IQueryFilter*, VARIANT_BOOL, IFeatureCursor**) override { return E_NOTIMPL; }
  HRESULT Update(IQueryFilter*, VARIANT_BOOL, IFeatureCursor**) override { return E_NOTIMPL; }
  HRESULT Insert(VARIANT_BOOL, IFeatureCursor**) override { return E_NOTIMPL; }
};

}  // namespace kxtest
