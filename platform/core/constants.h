// Constants the library imports from the core library: the XML namespace of the module's element
// types, the class identifiers of two host workspace factories and the host's categories of
// workspace and feature-dataset extensions.
#pragma once

#include "platform/com/guid.h"

inline constexpr OLECHAR c_bstr_xml_ns_ulvo[] = L"http://www.ulvo.example/Vantrel/Kalvex";

namespace ulvoForwardDeclare {
inline constexpr CLSID CLSID_ShapefileWorkspaceFactory = MakeGuid("7C7F5047-6CB9-4773-B88F-98F08F7BE06E");
inline constexpr CLSID CLSID_FileVTLWorkspaceFactory = MakeGuid("D48A3231-54D6-4BD1-8008-174990E74061");
inline constexpr CATID CATID_WorkspaceExtensions = MakeGuid("F9196CDC-C3F2-4AE6-A1B2-6A364141E873");
inline constexpr CATID CATID_FeatureDatasetExtensions = MakeGuid("3A7E5C19-84B2-4D6F-9E03-B5C81F2A6D47");
}  // namespace ulvoForwardDeclare
