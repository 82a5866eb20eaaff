// Writing a root object as an XML document text and reading it back, and the type registry that
// turns an XML type name and namespace into a class identifier.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/xml/xml_serialize.h"

namespace xmltypes {
// Binds an XML type (namespace, name) to the class created when an element of that type is read.
void Register(LPCOLESTR namespaceURI, LPCOLESTR typeName, REFCLSID clsid);
// S_OK with the class; XML_E_UNKNOWNTYPE when not registered. "ArrayOf..." types not registered
// themselves are host arrays (CLSID_Array).
HRESULT Find(LPCOLESTR namespaceURI, LPCOLESTR typeName, CLSID* clsid);
}  // namespace xmltypes

// Writes object (answering IXMLSerialize) as the document element rootName; the text is UTF-16 in a
// new BSTR the caller frees.
HRESULT XmlSerializeToText(IUnknown* object, LPCOLESTR rootName, BSTR* xml);
// Reads a document: creates the root object from its element's type, deserializes it and asks
// it for riid. Any failure leaves *out null.
HRESULT XmlDeserializeFromText(LPCOLESTR xml, REFIID riid, void** out);
// Reads a document into an existing object (its own Deserialize on the root element).
HRESULT XmlDeserializeInto(LPCOLESTR xml, IUnknown* object);

// Serialisation data objects over a fresh document (writing) or a parsed one (reading), for callers
// that drive Serialize/Deserialize themselves and for tests.
HRESULT XmlCreateWriter(LPCOLESTR rootName, IXMLSerializeData** out);
HRESULT XmlWriterToText(IXMLSerializeData* writer, BSTR* xml);
HRESULT XmlCreateReader(LPCOLESTR xml, IXMLSerializeData** out);
