// Registers the host utility classes in the class map when kx_core is loaded, so that any process
// linking it can create them by class identifier.
#include "platform/com/class_map.h"
#include "platform/core/host_classes.h"
#include "platform/core/host_objects.h"

namespace {

const bool g_registered = [] {
  classmap::AddClass(CLSID_Array, &kbcore::CreateArray);
  classmap::AddClass(CLSID_PropertySet, &kbcore::CreatePropertySet);
  classmap::AddClass(CLSID_IntegerList, &kbcore::CreateIntegerList);
  classmap::AddClass(CLSID_StringArray, &kbcore::CreateStringArray);
  classmap::AddClass(CLSID_UID, &kbcore::CreateUID);
  classmap::AddClass(CLSID_ErrorLookup, &kbcore::CreateErrorLookup);
  return true;
}();

}  // namespace
