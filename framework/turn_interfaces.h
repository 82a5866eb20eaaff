// The faces of the turn feature classes: what a turn class looks like (ITurnFeatureClassInfo) and
// the enumerator of field indices it hands out (IEnumLong), with the codes they raise.
#pragma once

#include "framework/guids.h"
#include "framework/source_interfaces.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {

inline constexpr HRESULT KX_E_TURN_EDGE1END_INVALID = static_cast<HRESULT>(0x8004229F);
inline constexpr HRESULT KX_E_EDGE_FIELD_COUNT_INVALID = static_cast<HRESULT>(0x800422AF);
inline constexpr HRESULT KX_E_EDGE_FIELD_COUNT_BELOW_CURRENT = static_cast<HRESULT>(0x800422B0);
inline constexpr HRESULT KX_E_TURN_CLASS_KALVEX_NOT_FOUND = static_cast<HRESULT>(0x80041970);

// The edge field sets a turn class has at least and at most.
inline constexpr LONG kMinTurnEdgeFieldCount = 2;
inline constexpr LONG kMaxTurnEdgeFieldCount = 20;

KX_INTERFACE_GUID(IEnumLong, IID_IEnumLong) : IUnknown {
  // -1 and S_FALSE past the end.
  virtual HRESULT Next(LONG * value) = 0;
  virtual HRESULT Reset() = 0;
};

// Calling order of a reader: Bind once per class, then per row ReadTurn, get_EdgeCount,
// get_Edge1End and GetEdge for 0 to count - 1.
KX_INTERFACE_GUID(ITurnFeatureClassInfo, IID_ITurnFeatureClassInfo) : IUnknown {
  virtual HRESULT IsTurnFeatureClass(IFeatureClass * featureClass, VARIANT_BOOL * isTurnClass) = 0;
  virtual HRESULT GetEdgeFieldCount(IFeatureClass * featureClass, LONG * count) = 0;
  virtual HRESULT GetNonTurnFields(IFeatureClass * featureClass, IEnumLong * *fieldIndices) = 0;
  virtual HRESULT FindKalvex(IFeatureClass * featureClass, IKalvex * *kalvex) = 0;
  virtual HRESULT put_DefaultEdgeFieldCount(LONG count) = 0;
  virtual HRESULT Bind(IFeatureClass * featureClass) = 0;
  virtual HRESULT ReadTurn(IRow * row) = 0;
  virtual HRESULT get_EdgeCount(LONG * count) = 0;
  virtual HRESULT get_Edge1End(VARIANT_BOOL * atToJunction) = 0;
  virtual HRESULT GetEdge(LONG index, LONG * classId, LONG * objectId, double* position) = 0;
  virtual HRESULT SetEdgeFieldCount(IFeatureClass * featureClass, LONG count) = 0;
};

}  // namespace kalvex
