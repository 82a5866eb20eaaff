// A spatial reference as a database row keeps it: its registry code and definition text, and the
// grid (name, kind, false origin, precision, tolerance) that the definition does not carry.
#pragma once

#include <string>

#include "platform/gis/geodatabase.h"

namespace kxgis {

// A precision or tolerance of 0 means not set, and MakeReference then leaves the reference's own.
struct GridRow {
  std::wstring name;
  LONG kind = kGisSrUnknown;
  double falseX = 0, falseY = 0, precision = 0, tolerance = 0;
};

inline HRESULT MakeReference(LONG srsId, const std::wstring& definition, const GridRow& grid, ISpatialReference** out) {
  ComPtr<ISpatialReference> made;
  HRESULT hr = NewSpatialReference(srsId, grid.name.c_str(), grid.kind, &made);
  if (FAILED(hr)) return hr;
  // Without a usable definition the reference stays as NewSpatialReference made it.
  if (!definition.empty() && definition != L"undefined") {
    BSTR name = SysAllocString(grid.name.c_str());
    BSTR def = SysAllocString(definition.c_str());
    // Define takes the whole system at once, so the ellipsoid the reference already has is read
    // back and handed on unchanged with the definition.
    double a = 0, f = 0;
    made->get_SemiMajorAxis(&a);
    made->get_InverseFlattening(&f);
    BSTR spheroid = nullptr;
    made->get_SpheroidName(&spheroid);
    hr = QueryAs<ISpatialReferenceEdit>(made.Get())->Define(srsId, name, grid.kind, spheroid, a, f, def);
    // Freed before hr is tested, so that a failed Define leaks none of the three.
    SysFreeString(name);
    SysFreeString(def);
    SysFreeString(spheroid);
    if (FAILED(hr)) return hr;
  }
  if (grid.precision > 0) QueryAs<ISpatialReferenceUnits>(made.Get())->SetXYPrecision(grid.falseX, grid.falseY, grid.precision);
  if (grid.tolerance > 0) QueryAs<ISpatialReferenceTolerance>(made.Get())->put_XYTolerance(grid.tolerance);
  *out = made.Detach();
  return S_OK;
}

// A null reference gives the defaults, and one without the units or tolerance interface keeps
// zeros there, which MakeReference skips. The code and definition text are not read here.
inline GridRow GridOf(ISpatialReference* reference) {
  GridRow g;
  if (!reference) return g;
  BSTR name = nullptr;
  reference->get_Name(&name);
  g.name = std::wstring(BstrView(name));
  SysFreeString(name);
  reference->get_Kind(&g.kind);
  if (auto units = QueryAs<ISpatialReferenceUnits>(reference)) units->QueryXYPrecision(&g.falseX, &g.falseY, &g.precision);
  if (auto t = QueryAs<ISpatialReferenceTolerance>(reference)) t->get_XYTolerance(&g.tolerance);
  return g;
}

}  // namespace kxgis
