// Host utility objects made by class identifier (array, property set, integer list, UID,
// error lookup), their interfaces, the copy-and-compare interface IClone and the generic
// enumerator interfaces. Any process linking kx_core can create these classes.
#pragma once

#include "platform/com/variant.h"

// Copy and compare of a definition part or host object.
KX_INTERFACE(IClone, "2ABAB6AD-BE20-450D-A0BE-7C71F2154C8B") : IUnknown {
  virtual HRESULT Clone(IClone** out) = 0;
  virtual HRESULT Assign(IClone* source) = 0;
  virtual HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) = 0;
  virtual HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) = 0;
};

// An ordered list of interface pointers (null entries allowed); indexes are 0-based and checked
// (E_INVALIDARG outside the list).
KX_INTERFACE(IArray, "2478D460-D2FB-47E8-888A-9BBBB695BBA2") : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Element(LONG index, IUnknown** element) = 0;
  virtual HRESULT Add(IUnknown* element) = 0;
  virtual HRESULT Insert(LONG index, IUnknown* element) = 0;  // index == count appends
  virtual HRESULT Remove(LONG index) = 0;
  virtual HRESULT RemoveAll() = 0;
};

// Named VARIANT values; names ignore case and keep the spelling of their first set.
KX_INTERFACE(IPropertySet, "0980F1A4-44A2-483C-A552-C99754EB6A13") : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  // *value must be initialised; an unknown name gives E_INVALIDARG and VT_EMPTY.
  virtual HRESULT GetProperty(LPCOLESTR name, VARIANT* value) = 0;
  // Stores a copy (a new name is added at the end, a known one replaced in place).
  virtual HRESULT SetProperty(LPCOLESTR name, VARIANT value) = 0;
  // Two VT_ARRAY VARIANTs in set order: names (VT_BSTR) and values (VT_VARIANT). Both initialised.
  virtual HRESULT GetAllProperties(VARIANT* names, VARIANT* values) = 0;
};

KX_INTERFACE(IIntegerList, "54F9FFB6-E91F-11D2-9F81-00C04F8ECE27") : IUnknown {
  virtual HRESULT Count(LONG* count) = 0;
  virtual HRESULT Element(LONG index, LONG* value) = 0;  // outside the list: E_INVALIDARG
  virtual HRESULT Add(LONG value) = 0;
  virtual HRESULT Insert(LONG index, LONG value) = 0;  // index == count appends
  virtual HRESULT RemoveAll() = 0;
  // Sets the value at index; index == count appends, further out is E_INVALIDARG.
  virtual HRESULT SetElement(LONG index, LONG value) = 0;
};

// A class identifier (or other GUID) as an object: its text form and a subtype.
// An ordered list of texts.
KX_INTERFACE(IStringArray, "B0C5A2E4-7D1F-4C38-9A6E-2F8D4B1C7E93") : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Element(LONG index, BSTR* text) = 0;  // outside the list: E_INVALIDARG
  virtual HRESULT Add(BSTR text) = 0;
  virtual HRESULT RemoveAll() = 0;
};

KX_INTERFACE(IUID, "1714D59B-FB22-11D1-94A2-080009EEBECB") : IUnknown {
  virtual HRESULT get_Value(VARIANT* value) = 0;  // VT_BSTR "{...}"
  // A VT_BSTR in the braced GUID form or a ProgID known to the registry.
  virtual HRESULT put_Value(VARIANT value) = 0;
  virtual HRESULT get_SubType(LONG* subType) = 0;
  virtual HRESULT put_SubType(LONG subType) = 0;
  virtual HRESULT Compare(IUID* other, VARIANT_BOOL* equal) = 0;  // same GUID and subtype
};

// The UID object's second face: the GUID itself.
KX_INTERFACE(IUIDGuid, "3B916CDD-E139-11D2-9F38-00C04F6BC61A") : IUnknown {
  virtual HRESULT SetGuid(const GUID* value, LONG subType) = 0;
  virtual HRESULT GetGuid(GUID* value, LONG* subType) = 0;  // subType may be null
};

// Texts of error codes, from a table the library can extend (errorlookup::AddText).
KX_INTERFACE(IErrorLookup, "7173AE81-241B-11D3-80B2-00C04F686238") : IUnknown {
  // S_OK with the text; S_FALSE with an empty text for a code the table does not hold.
  virtual HRESULT GetErrorDescription(HRESULT code, BSTR* description) = 0;
};

KX_INTERFACE(IEnumBSTR, "18A45BA8-1266-11D1-86AD-0000F8751720") : IUnknown {
  virtual HRESULT Next(BSTR* text) = 0;  // S_FALSE with null at the end
  virtual HRESULT Reset() = 0;
};

KX_INTERFACE(IEnumInterface, "A67958D7-226E-11D3-80B2-00C04F686238") : IUnknown {
  virtual HRESULT Next(IUnknown** item) = 0;  // S_FALSE with null at the end
  virtual HRESULT Reset() = 0;
};

inline constexpr const IID& IID_IClone = iid_of<IClone>();
inline constexpr const IID& IID_IArray = iid_of<IArray>();
inline constexpr const IID& IID_IPropertySet = iid_of<IPropertySet>();
inline constexpr const IID& IID_IIntegerList = iid_of<IIntegerList>();
inline constexpr const IID& IID_IUID = iid_of<IUID>();
inline constexpr const IID& IID_IUIDGuid = iid_of<IUIDGuid>();
inline constexpr const IID& IID_IErrorLookup = iid_of<IErrorLookup>();
inline constexpr const IID& IID_IEnumBSTR = iid_of<IEnumBSTR>();
inline constexpr const IID& IID_IEnumInterface = iid_of<IEnumInterface>();

inline constexpr CLSID CLSID_Array = MakeGuid("8F2B6061-AB00-11D2-87F4-0000F8751720");
inline constexpr CLSID CLSID_PropertySet = MakeGuid("588E5A11-D09B-11D1-AA7C-00C04FA33A15");
inline constexpr CLSID CLSID_IntegerList = MakeGuid("98BFB808-E91F-11D2-9F81-00C04F8ECE27");
inline constexpr CLSID CLSID_StringArray = MakeGuid("7C1E9F30-5B2A-4D6E-8F47-1A3C9D2B6E05");
inline constexpr CLSID CLSID_UID = MakeGuid("78FF7FA1-FB2F-11D1-94A2-080009EEBECB");
inline constexpr CLSID CLSID_ErrorLookup = MakeGuid("8768D0C9-2423-11D3-80B2-00C04F686238");

// XML type names of the host objects (in the namespace c_bstr_xml_ns_ulvo).
inline constexpr OLECHAR kXmlTypePropertySet[] = L"PropertySet";

namespace errorlookup {
// Adds or replaces the text of a code.
void AddText(HRESULT code, const wchar_t* text);
}  // namespace errorlookup
