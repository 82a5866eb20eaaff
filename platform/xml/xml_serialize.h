// The XML serialisation interfaces: IXMLSerialize (what a class implements), IXMLSerializeData
// (the element being written or read, handed to Serialize/Deserialize) and IXMLArrayItemType.
// Header only, so the core library's host objects can implement them without linking kx_xml.
#pragma once

#include "platform/com/variant.h"

struct IXMLSerializeData;

// Failures of the XML layer (interface facility, outside the library's own code range).
constexpr HRESULT XML_E_PARSE = MakeItfError(0x7A01);          // not well-formed XML
constexpr HRESULT XML_E_UNKNOWNTYPE = MakeItfError(0x7A02);    // no class for the type name
constexpr HRESULT XML_E_BADVALUE = MakeItfError(0x7A03);       // a value that does not read as its type
constexpr HRESULT XML_E_TOODEEP = MakeItfError(0x7A04);        // objects nested beyond the limit
constexpr HRESULT XML_E_NOTFOUND = MakeItfError(0x7A05);       // Find: no element of that name
constexpr HRESULT XML_E_TOOLARGE = MakeItfError(0x7A06);       // document or array beyond the limits

// Deepest nesting of object elements read or written, and the largest document text read.
constexpr int kXmlMaxObjectNesting = 64;
constexpr size_t kXmlMaxDocumentChars = 16u * 1024u * 1024u;

KX_INTERFACE(IXMLSerialize, "813C5CDC-E081-4932-9084-9F9CEECA0AD6") : IUnknown {
  virtual HRESULT Serialize(IXMLSerializeData* data) = 0;
  virtual HRESULT Deserialize(IXMLSerializeData* data) = 0;
};

// One element of the document: its type and its child elements, found by name in any order.
// Indexes are 0-based positions among the child elements. Texts are read up to their first NUL
// (XML cannot carry NUL); everything else written reads back as written.
KX_INTERFACE(IXMLSerializeData, "C782A5B7-3EB7-4E99-A58D-6DC07584A527") : IUnknown {
  // The XML type name and namespace of the element being written; Serialize sets them first.
  virtual HRESULT put_TypeName(LPCOLESTR typeName) = 0;
  virtual HRESULT put_TypeNamespaceURI(LPCOLESTR namespaceURI) = 0;
  // S_OK and the index of the first child element of that name; a failure (index -1) when absent.
  virtual HRESULT Find(LPCOLESTR name, LONG* index) = 0;
  virtual HRESULT GetString(LONG index, BSTR* text) = 0;
  virtual HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) = 0;
  virtual HRESULT GetInteger(LONG index, LONG* value) = 0;
  // Makes an object of the type (through the XML type registry and the class map) and reads it
  // through its own Deserialize. A null object written reads back as S_OK with null.
  virtual HRESULT GetObject(LONG index, LPCOLESTR namespaceURI, LPCOLESTR typeName, IUnknown** object) = 0;
  // *value must be initialised; it is replaced on success.
  virtual HRESULT GetVariant(LONG index, VARIANT* value) = 0;
  virtual HRESULT AddString(LPCOLESTR name, LPCOLESTR text) = 0;
  virtual HRESULT AddBoolean(LPCOLESTR name, VARIANT_BOOL value) = 0;
  virtual HRESULT AddInteger(LPCOLESTR name, LONG value) = 0;
  // The object writes itself through its own IXMLSerialize; null writes a nil element.
  virtual HRESULT AddObject(LPCOLESTR name, IUnknown* object) = 0;
  virtual HRESULT AddVariant(LPCOLESTR name, VARIANT value) = 0;

  // Host side: what the array and the property set use to walk their items.
  virtual HRESULT get_ElementCount(LONG* count) = 0;
  virtual HRESULT GetElementName(LONG index, BSTR* name) = 0;
};

// The item type a host array writes its items under ("ArrayOf" + item type name).
KX_INTERFACE(IXMLArrayItemType, "E262A50C-4526-4589-BF4A-4F8D35F91E8F") : IUnknown {
  virtual HRESULT get_ItemTypeName(BSTR* typeName) = 0;
  virtual HRESULT get_ItemNamespaceURI(BSTR* namespaceURI) = 0;
  virtual HRESULT put_ItemTypeName(LPCOLESTR typeName) = 0;
  virtual HRESULT put_ItemNamespaceURI(LPCOLESTR namespaceURI) = 0;
};

inline constexpr const IID& IID_IXMLSerialize = iid_of<IXMLSerialize>();
inline constexpr const IID& IID_IXMLSerializeData = iid_of<IXMLSerializeData>();
inline constexpr const IID& IID_IXMLArrayItemType = iid_of<IXMLArrayItemType>();

// The prefix of a list's XML type.
inline constexpr OLECHAR kXmlArrayTypePrefix[] = L"ArrayOf";
