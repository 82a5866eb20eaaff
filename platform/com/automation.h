// Type information without type libraries: each scriptable interface is described by a hand-written
// dispatch table (member name, dispatch id, invoker). A module carries its tables as its type
// library, found by LoadTypeLib (the module's file) or LoadRegTypeLib (the registry's TypeLib key).
#pragma once

#include <vector>

#include "platform/com/module.h"
#include "platform/com/variant.h"

using HREFTYPE = DWORD;
using MEMBERID = DISPID;
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4A);

// Only the calls the library makes: the dual interface's reference to its vtable description, and
// names and calls served from the dispatch table.
KX_INTERFACE(ITypeInfo, "00020401-0000-0000-C000-000000000046") : IUnknown {
  // Index -1 (0xFFFFFFFF) of a dual interface's dispatch description names its interface description.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* out) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) = 0;
  // names[0] is a member, matched ignoring case; the tables carry no parameter names.
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  // instance: the interface pointer the table was written for.
  virtual HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argError) = 0;
};

KX_INTERFACE(ITypeLib, "00020402-0000-0000-C000-000000000046") : IUnknown {
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) = 0;
};

KX_INTERFACE(IProvideClassInfo, "B196B283-BAB4-101A-B69C-00AA00341D07") : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** out) = 0;
};

// Carries out one call of a member on the interface pointer its table was written for; it reads
// the flags (method, property get or put) and the arguments (in reverse order, as passed).
using DispatchInvoker = HRESULT (*)(void* instance, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* exception, UINT* argError);

struct DispatchMember {
  const wchar_t* name;
  DISPID id;
  DispatchInvoker invoke;
};

struct DispatchTable {
  IID iid;  // the dual interface
  const wchar_t* name;
  const DispatchMember* members;
  UINT memberCount;
};

// The dispatch tables of one library id and version. Tables are added at start-up and live as
// long as the process.
class TypeLibraryImage {
 public:
  TypeLibraryImage(REFGUID libid, WORD major, WORD minor);
  TypeLibraryImage(const TypeLibraryImage&) = delete;
  TypeLibraryImage& operator=(const TypeLibraryImage&) = delete;

  void Add(const DispatchTable* table);
  const GUID& LibraryId() const { return libid_; }
  WORD MajorVersion() const { return major_; }
  WORD MinorVersion() const { return minor_; }
  UINT TableCount() const { return static_cast<UINT>(tables_.size()); }
  const DispatchTable* Table(UINT index) const { return index < tables_.size() ? tables_[index] : nullptr; }

 private:
  GUID libid_;
  WORD major_;
  WORD minor_;
  std::vector<const DispatchTable*> tables_;
};

// The module carries the image as its type library, the way a compiled-in resource would be.
void SetModuleTypeLibrary(HMODULE module, const TypeLibraryImage* image);

// The type library of the module whose file is at the path; TYPE_E_CANTLOADLIBRARY when none.
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** out);
// Reads TypeLib\{libid}\major.minor\lcid\win32 (lcid in hex; falls back to 0) under the classes
// root and loads that file; TYPE_E_LIBNOTREGISTERED when the key is absent.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out);

namespace automation {
// Type-information objects alive in the process, for leak and release checks in tests.
int LiveTypeInfoCount();
}  // namespace automation
