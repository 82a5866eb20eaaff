// The component category manager: declares categories and the classes that implement them, as
// keys of the registry's classes root.
#pragma once

#include <vector>

#include "platform/com/unknown.h"

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];
};

KX_INTERFACE(ICatRegister, "0002E012-0000-0000-C000-000000000046") : IUnknown {
  virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) = 0;
  virtual HRESULT UnRegisterCategories(ULONG count, CATID* ids) = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;
  virtual HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;
  virtual HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;
};

inline constexpr CLSID CLSID_StdComponentCategoriesMgr = MakeGuid("0002E005-0000-0000-C000-000000000046");

// Puts the manager into the class map (idempotent).
void RegisterComponentCategoriesManager();

namespace categories {
// The registered classes that implement a category (their "Implemented Categories" key names it),
// in the order of the classes root.
HRESULT ClassesImplementing(REFGUID category, std::vector<CLSID>* out);
}  // namespace categories
