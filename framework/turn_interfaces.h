// The faces of the turn feature classes: what a turn class looks like (ITurnFeatureClassInfo) and
// the enumerator of field indices it hands out (IEnumLong), the turn utilities that write turn rows
// from drawn lines (ITurnUtilities), and the codes they raise.
#pragma once

#include "framework/guids.h"
#include "framework/source_interfaces.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {

inline constexpr HRESULT KX_E_TURN_EDGE1END_INVALID = static_cast<HRESULT>(0x8004229F);
inline constexpr HRESULT KX_E_EDGE_FIELD_COUNT_INVALID = static_cast<HRESULT>(0x800422AF);
inline constexpr HRESULT KX_E_EDGE_FIELD_COUNT_BELOW_CURRENT = static_cast<HRESULT>(0x800422B0);
inline constexpr HRESULT KX_E_TURN_CLASS_KALVEX_NOT_FOUND = static_cast<HRESULT>(0x80041970);

// Codes of the turn utilities and their edge sequence search.
inline constexpr HRESULT KX_E_TURN_CLASS_UNUSED = static_cast<HRESULT>(0x80042290);
inline constexpr HRESULT KX_E_TURN_TOO_MANY_EDGES = static_cast<HRESULT>(0x80042291);
inline constexpr HRESULT KX_E_TURN_NO_SEQUENCE = static_cast<HRESULT>(0x80042292);
inline constexpr HRESULT KX_E_TURN_NOT_POLYLINE = static_cast<HRESULT>(0x80042293);
inline constexpr HRESULT KX_E_TURN_TOO_FEW_VERTICES = static_cast<HRESULT>(0x80042294);
inline constexpr HRESULT KX_E_TURN_MULTIPART = static_cast<HRESULT>(0x80042295);
inline constexpr HRESULT KX_E_TURN_START_OFF_EDGES = static_cast<HRESULT>(0x80042296);
inline constexpr HRESULT KX_E_TURN_END_OFF_EDGES = static_cast<HRESULT>(0x80042297);
inline constexpr HRESULT KX_E_TURN_NO_NETWORK_EDGE = static_cast<HRESULT>(0x80042298);
inline constexpr HRESULT KX_E_TURN_EDGES_NOT_CONNECTED = static_cast<HRESULT>(0x80042299);
inline constexpr HRESULT KX_E_TURN_EDGES_WRONG_JUNCTION = static_cast<HRESULT>(0x8004229A);
inline constexpr HRESULT KX_E_TURN_TOO_FEW_EDGES = static_cast<HRESULT>(0x8004229B);
inline constexpr HRESULT KX_E_TURN_END_EDGE_REPEATED = static_cast<HRESULT>(0x8004229C);
inline constexpr HRESULT KX_E_TURN_END_EDGE_LOOP = static_cast<HRESULT>(0x8004229D);
inline constexpr HRESULT KX_E_TURN_NO_EDGE_SOURCE = static_cast<HRESULT>(0x8004229E);
inline constexpr HRESULT KX_E_TURN_DIRECTION_UNDECIDED = static_cast<HRESULT>(0x800422A0);
inline constexpr HRESULT KX_E_TURN_AT_EDGE_END = static_cast<HRESULT>(0x800422AA);
inline constexpr HRESULT KX_E_TURN_EDGE_END_VERTEX = static_cast<HRESULT>(0x800422B2);
// The search tried as many choices of edges as the registry setting allows.
inline constexpr HRESULT KX_E_TURN_SEARCH_LIMIT = static_cast<HRESULT>(0x800422BA);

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

// Turns a drawn line into a turn row. Calling order: SetTurnFeatureClass first; then optionally
// AddEdgeSource / RemoveEdgeSource; then per line either CreateTurn, or FindEdgeSequences, the
// inspection methods and WriteSequence. Writing sets the row's values; storing it is the caller's.
KX_INTERFACE_GUID(ITurnUtilities, IID_ITurnUtilities) : IUnknown {
  virtual HRESULT SetTurnFeatureClass(IFeatureClass * turnClass, IArray * classes, IStringArray * names,
                                      IIntegerList * labelFields) = 0;
  virtual HRESULT AddEdgeSource(IFeatureClass * featureClass, BSTR displayName, LONG labelField) = 0;
  virtual HRESULT RemoveEdgeSource(IFeatureClass * featureClass) = 0;
  virtual HRESULT CreateTurn(IGeometry * turnLine, IRow * turnRow) = 0;
  virtual HRESULT FindEdgeSequences(IGeometry * turnLine, VARIANT_BOOL all, VARIANT_BOOL * moreThanOne) = 0;
  virtual HRESULT get_SequenceCount(LONG * count) = 0;
  virtual HRESULT GetSequenceEdgeCount(LONG sequence, LONG * count) = 0;
  virtual HRESULT GetSequenceEdge(LONG sequence, LONG edge, IFeatureShape * *feature, LONG * labelField,
                                  double* fromPosition, double* toPosition, LONG* classId, BSTR* sourceName) = 0;
  virtual HRESULT GetSourceFields(IFeatureShape * feature, IFields * *fields) = 0;
  virtual HRESULT WriteSequence(LONG sequence, IRow * turnRow) = 0;
};

}  // namespace kalvex
