// Class descriptions: the host asks the classes registered in its category of class descriptions
// what a new class of their kind looks like (its name, its required fields, its shape field).
#pragma once

#include "platform/gis/geodatabase.h"

KX_INTERFACE(IObjectClassDescription, "29D8C8D6-949E-45F1-987F-F6C10A28C6FC") : IUnknown {
  virtual HRESULT get_Name(BSTR* out) = 0;
  virtual HRESULT get_Description(BSTR* out) = 0;
  virtual HRESULT get_HelpText(BSTR* out) = 0;
  // Whether only one class of this kind may exist in a workspace.
  virtual HRESULT get_IsExclusive(VARIANT_BOOL* out) = 0;
  // The classes of the rows' objects and of the class's extension; null for the host's own.
  virtual HRESULT get_InstanceClassID(IUID** out) = 0;
  virtual HRESULT get_ExtensionClassID(IUID** out) = 0;
  virtual HRESULT get_RequiredFields(IFields** out) = 0;
};

KX_INTERFACE(IFeatureClassDescription, "A3526FF8-3830-45C6-AE9A-633C86AAE609") : IUnknown {
  virtual HRESULT get_FeatureType(LONG* out) = 0;  // kGisFeatureTypeSimple
  virtual HRESULT get_ShapeFieldName(BSTR* out) = 0;
};
