// Constants the library imports from the core library: the XML namespace of the module's element
// types and the class identifiers of two host workspace factories.
#pragma once

#include "platform/com/guid.h"

inline constexpr OLECHAR c_bstr_xml_ns_ulvo[] = L"http://www.ulvo.example/Vantrel/Kalvex";

namespace ulvoForwardDeclare {
inline constexpr CLSID CLSID_ShapefileWorkspaceFactory = MakeGuid("7C7F5047-6CB9-4773-B88F-98F08F7BE06E");
inline constexpr CLSID CLSID_FileVTLWorkspaceFactory = MakeGuid("D48A3231-54D6-4BD1-8008-174990E74061");
}  // namespace ulvoForwardDeclare
