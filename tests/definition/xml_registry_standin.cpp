// Until the XML layer lands: the type registry the module's classes register their XML types in.
#include <map>
#include <string>
#include <utility>

#include "platform/xml/xml_document.h"

namespace xmltypes {
namespace {
std::map<std::pair<std::wstring, std::wstring>, CLSID>& Types() {
  static std::map<std::pair<std::wstring, std::wstring>, CLSID> types;
  return types;
}
}  // namespace

void Register(LPCOLESTR namespaceURI, LPCOLESTR typeName, REFCLSID clsid) {
  Types()[{namespaceURI ? namespaceURI : L"", typeName ? typeName : L""}] = clsid;
}

HRESULT Find(LPCOLESTR namespaceURI, LPCOLESTR typeName, CLSID* clsid) {
  const auto it = Types().find({namespaceURI ? namespaceURI : L"", typeName ? typeName : L""});
  if (it == Types().end()) return XML_E_UNKNOWNTYPE;
  *clsid = it->second;
  return S_OK;
}
}  // namespace xmltypes
