// The texts of the definition's enumerations: descriptions and value names (DENetworkUtilities)
// and the XML forms of units, element types and edge directions (KalvexUtil).
#pragma once

#include "framework/kalvex_interfaces.h"
#include "platform/core/text.h"

namespace kalvex {

// Value <-> text conversions. Texts go out as new BSTRs the caller frees; a null text coming in is
// taken as the empty text.
class DENetworkUtilities {
 public:
  DENetworkUtilities() = delete;

  static HRESULT GetUnitsDescription(LONG units, BSTR* out);
  static HRESULT GetDataTypeDescription(LONG dataType, BSTR* out);
  static HRESULT GetUsageTypeDescription(LONG usageType, BSTR* out);
  static HRESULT GetElementTypeDescription(LONG elementType, BSTR* out);
  static HRESULT GetSourceTypeDescription(LONG sourceType, BSTR* out);
  static HRESULT GetEdgeConnectivityDescription(LONG policy, BSTR* out);
  static HRESULT GetJunctionConnectivityDescription(LONG policy, BSTR* out);
  static HRESULT GetEdgeDirectionDescription(LONG direction, BSTR* out);
  static HRESULT GetDatasetTypeDescription(LONG kalvexType, BSTR* out);

  static HRESULT GetUnitsFromString(const OLECHAR* text, LONG* out);
  static HRESULT GetDataTypeFromString(const OLECHAR* text, LONG* out);
  static HRESULT GetUsageTypeFromString(const OLECHAR* text, LONG* out);
  static HRESULT GetElementTypeFromString(const OLECHAR* text, LONG* out);
  static HRESULT GetSourceTypeFromString(const OLECHAR* text, LONG* out);

  static const String c_ulvoNADTInteger;
  static const String c_ulvoNADTFloat;
  static const String c_ulvoNADTDouble;
  static const String c_ulvoNADTBoolean;
  static const String c_ulvoNAUTCost;
  static const String c_ulvoNAUTDescriptor;
  static const String c_ulvoNAUTRestriction;
  static const String c_ulvoNAUTHierarchy;
  static const String c_ulvoNETJunction;
  static const String c_ulvoNETEdge;
  static const String c_ulvoNETTurn;
  static const String c_ulvoNSTNetworkSource;
  static const String c_ulvoNSTSystemJunction;
  static const String c_ulvoNSTJunctionFeature;
  static const String c_ulvoNSTEdgeFeature;
  static const String c_ulvoNSTTurnFeature;
  static const String c_ulvoNECPAnyVertex;
  static const String c_ulvoNECPEndVertex;
  static const String c_ulvoNJCPHonor;
  static const String c_ulvoNJCPOverride;
  static const String c_ulvoNEDNone;
  static const String c_ulvoNEDAlongDigitized;
  static const String c_ulvoNEDAgainstDigitized;
  static const String c_ulvoKXTUnknown;
  static const String c_ulvoKXTVantrel;
  static const String c_ulvoKXTShapefile;
  static const String c_ulvoKXTQJM;
};

namespace KalvexUtil {

// Module-lifetime constant texts; null for a value that is not a member.
const OLECHAR* MapNetworkAttributeUnitsToXMLString(LONG units);
const OLECHAR* MapNetworkElementTypeToXMLString(LONG elementType);
const OLECHAR* MapNetworkEdgeDirectionToXMLString(LONG direction);

// The value of an exactly equal text; E_FAIL itself (as the value) for a text not in the table.
LONG MapXMLStringToNetworkAttributeUnits(const OLECHAR* text);
LONG MapXMLStringToNetworkElementType(const OLECHAR* text);
LONG MapXMLStringToNetworkEdgeDirection(const OLECHAR* text);

}  // namespace KalvexUtil

}  // namespace kalvex
