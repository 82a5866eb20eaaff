/*
 * Builds the module's table of COM classes from a constant list and answers class-object requests
 * from it. CreateClassTable turns each constant entry into a live factory, and a zero entry after
 * the last one ends every walk. DllGetClassObject searches the table by class id, while
 * registration walks the same entries by name. The table owns one reference to each factory from
 * CreateClassTable until ReleaseClassTable, so requests can be served only between those two
 * calls.
 */
#include "module/class_table.h"

#include "definition/turn_feature_class_info.h"
#include "dataset/forward_star_adjacencies.h"
#include "dataset/kalvex.h"
#include "dataset/network_edge.h"
#include "dataset/network_junction.h"
#include "dataset/network_turn.h"
#include "dataset/turn_utilities.h"
#include "definition/de_kalvex.h"
#include "definition/de_kalvex_type.h"
#include "definition/edge_feature_source.h"
#include "definition/evaluated_network_attribute.h"
#include "definition/gp_kalvex_membership.h"
#include "definition/junction_feature_source.h"
#include "definition/network_assignment.h"
#include "definition/network_attribute.h"
#include "definition/network_attribute_parameter.h"
#include "definition/network_directions.h"
#include "definition/network_source.h"
#include "definition/network_source_directions.h"
#include "definition/shields.h"
#include "definition/street_name_fields.h"
#include "definition/system_junction_source.h"
#include "definition/turn_feature_source.h"
#include "definition/xml_shield.h"
#include "evaluators/network_constant_evaluator.h"
#include "evaluators/network_field_evaluator.h"
#include "evaluators/network_script_evaluator.h"
#include "evaluators/network_script_evaluator_functions.h"
#include "module/class_objects.h"
#include "framework/guids.h"
#include "storage/copy/table_swizzlers.h"
#include "storage/featuredataset/kalvex_fd_extension.h"
#include "storage/names/kalvex_enum.h"
#include "storage/names/kalvex_name.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex {
namespace {

// Class names, as registration builds the ProgIDs from them.
constexpr wchar_t kKalvexFDExtension[] = L"KalvexFDExtension";
// A class name must not contain a dot. Unregistering passes the bare name to
// RemoveRegisteredProgIds, which cuts at the first dot, so "A.B" would be looked for as "B"
// although it was registered as "prefix.A.B".
constexpr wchar_t kKalvexWorkspaceExtension[] = L"KalvexWorkspaceExtension";
constexpr wchar_t kKalvexEnumFactoryImpl[] = L"KalvexEnumFactoryImpl";
constexpr wchar_t kNetworkJunction[] = L"NetworkJunction";
constexpr wchar_t kNetworkEdge[] = L"NetworkEdge";
constexpr wchar_t kNetworkTurn[] = L"NetworkTurn";
constexpr wchar_t kNetworkForwardStarAdjacencies[] = L"NetworkForwardStarAdjacencies";
constexpr wchar_t kDEKalvexDataTypeFactory[] = L"DEKalvexDataTypeFactory";
constexpr wchar_t kDEKalvex[] = L"DEKalvex";
constexpr wchar_t kDEKalvexType[] = L"DEKalvexType";
constexpr wchar_t kNetworkConstantEvaluator[] = L"NetworkConstantEvaluator";
constexpr wchar_t kNetworkFieldEvaluator[] = L"NetworkFieldEvaluator";
constexpr wchar_t kNetworkScriptEvaluator[] = L"NetworkScriptEvaluator";
constexpr wchar_t kNetworkScriptEvaluatorFunctions[] = L"NetworkScriptEvaluatorFunctions";
constexpr wchar_t kTurnFeatureClassInfo[] = L"TurnFeatureClassInfo";
constexpr wchar_t kTurnUtilities[] = L"TurnUtilities";
constexpr wchar_t kTurnTableSwizzler[] = L"TurnTableSwizzler";
constexpr wchar_t kSignpostStreetsTableSwizzler[] = L"SignpostStreetsTableSwizzler";
constexpr wchar_t kKalvex[] = L"Kalvex";
constexpr wchar_t kKalvexName[] = L"KalvexName";
constexpr wchar_t kNetworkAssignment[] = L"NetworkAssignment";
constexpr wchar_t kNetworkAttributeParameter[] = L"NetworkAttributeParameter";
constexpr wchar_t kNetworkAttribute[] = L"NetworkAttribute";
constexpr wchar_t kEvaluatedNetworkAttribute[] = L"EvaluatedNetworkAttribute";
constexpr wchar_t kNetworkSourceDirections[] = L"NetworkSourceDirections";
constexpr wchar_t kShields[] = L"Shields";
constexpr wchar_t kXMLShield[] = L"XMLShield";
constexpr wchar_t kStreetNameFields[] = L"StreetNameFields";
constexpr wchar_t kNetworkDirections[] = L"NetworkDirections";
constexpr wchar_t kNetworkSource[] = L"NetworkSource";
constexpr wchar_t kSystemJunctionSource[] = L"SystemJunctionSource";
constexpr wchar_t kJunctionFeatureSource[] = L"JunctionFeatureSource";
constexpr wchar_t kEdgeFeatureSource[] = L"EdgeFeatureSource";
constexpr wchar_t kTurnFeatureSource[] = L"TurnFeatureSource";
constexpr wchar_t kGPKalvexMembership[] = L"GPKalvexMembership";

// Constant description of one class. Either create or perThread is set and the other is null;
// CreateClassTable tests perThread first, so that one would win if both were given.
struct EntrySpec {
  const CLSID* clsid;
  const wchar_t* name;
  InstanceCreator create;            // for an ordinary class object
  SingletonConstructor perThread;    // for the per-thread class object
  const GUID* category;
};

// Holds only addresses, which are fixed before any constructor runs, so the table can be built
// from the constructor of a static object in another source file. The order here is the order of
// registration. A new class needs a line here and a higher kClassCount: with a count above the
// number of lines, the spare entries have a null class id and name and end the walks there.
const EntrySpec kEntries[kClassCount] = {
    {&CLSID_KalvexFDExtension, kKalvexFDExtension, &CreateClassInstance<storage::KalvexFDExtension>, nullptr,
     &CATID_FeatureDatasetExtensions},
    {&CLSID_KalvexWorkspaceExtension, kKalvexWorkspaceExtension,
     &CreateClassInstance<storage::KalvexWorkspaceExtension>, nullptr, &CATID_WorkspaceExtensions},
    {&CLSID_KalvexEnumFactoryImpl, kKalvexEnumFactoryImpl, &CreateClassInstance<storage::KalvexEnumFactoryImpl>,
     nullptr, nullptr},
    {&CLSID_NetworkJunction, kNetworkJunction, &CreateClassInstance<dataset::NetworkJunction>, nullptr, nullptr},
    {&CLSID_NetworkEdge, kNetworkEdge, &CreateClassInstance<dataset::NetworkEdge>, nullptr, nullptr},
    {&CLSID_NetworkTurn, kNetworkTurn, &CreateClassInstance<dataset::NetworkTurn>, nullptr, nullptr},
    {&CLSID_NetworkForwardStarAdjacencies, kNetworkForwardStarAdjacencies,
     &CreateClassInstance<dataset::NetworkForwardStarAdjacencies>, nullptr, nullptr},
    {&CLSID_DEKalvexDataTypeFactory, kDEKalvexDataTypeFactory, nullptr,
     &ConstructWithoutOuter<DEKalvexDataTypeFactory>,
     &CATID_GPDataTypeFactories},
    {&CLSID_DEKalvex, kDEKalvex, &CreateClassInstance<DEKalvex>, nullptr, nullptr},
    {&CLSID_DEKalvexType, kDEKalvexType, &CreateClassInstance<DEKalvexType>, nullptr, nullptr},
    {&CLSID_NetworkConstantEvaluator, kNetworkConstantEvaluator, &CreateClassInstance<NetworkConstantEvaluator>,
     nullptr, nullptr},
    {&CLSID_NetworkFieldEvaluator, kNetworkFieldEvaluator, &CreateClassInstance<NetworkFieldEvaluator>, nullptr,
     nullptr},
    {&CLSID_NetworkScriptEvaluator, kNetworkScriptEvaluator, &CreateClassInstance<NetworkScriptEvaluator>, nullptr,
     nullptr},
    {&CLSID_NetworkScriptEvaluatorFunctions, kNetworkScriptEvaluatorFunctions,
     &CreateClassInstance<NetworkScriptEvaluatorFunctions>, nullptr, nullptr},
    {&CLSID_TurnFeatureClassInfo, kTurnFeatureClassInfo, &CreateClassInstance<TurnFeatureClassInfo>, nullptr,
     &CATID_ObjectClassDescriptions},
    {&CLSID_TurnUtilities, kTurnUtilities, &CreateClassInstance<dataset::TurnUtilities>, nullptr, nullptr},
    {&CLSID_TurnTableSwizzler, kTurnTableSwizzler, &CreateClassInstance<storage::TurnTableSwizzler>, nullptr, nullptr},
    {&CLSID_SignpostStreetsTableSwizzler, kSignpostStreetsTableSwizzler,
     &CreateClassInstance<storage::SignpostStreetsTableSwizzler>, nullptr, nullptr},
    {&CLSID_Kalvex, kKalvex, &CreateClassInstance<dataset::Kalvex>, nullptr, nullptr},
    {&CLSID_KalvexName, kKalvexName, &CreateClassInstance<storage::KalvexName>, nullptr, nullptr},
    {&CLSID_NetworkAssignment, kNetworkAssignment, &CreateClassInstance<NetworkAssignment>, nullptr, nullptr},
    {&CLSID_NetworkAttributeParameter, kNetworkAttributeParameter, &CreateClassInstance<NetworkAttributeParameter>, nullptr,
     nullptr},
    {&CLSID_NetworkAttribute, kNetworkAttribute, &CreateClassInstance<NetworkAttribute>, nullptr, nullptr},
    {&CLSID_EvaluatedNetworkAttribute, kEvaluatedNetworkAttribute, &CreateClassInstance<EvaluatedNetworkAttribute>, nullptr,
     nullptr},
    {&CLSID_NetworkSourceDirections, kNetworkSourceDirections, &CreateClassInstance<NetworkSourceDirections>, nullptr,
     nullptr},
    {&CLSID_Shields, kShields, &CreateClassInstance<Shields>, nullptr, nullptr},
    {&CLSID_XMLShield, kXMLShield, &CreateClassInstance<XMLShield>, nullptr, nullptr},
    {&CLSID_StreetNameFields, kStreetNameFields, &CreateClassInstance<StreetNameFields>, nullptr, nullptr},
    {&CLSID_NetworkDirections, kNetworkDirections, &CreateClassInstance<NetworkDirections>, nullptr, nullptr},
    {&CLSID_NetworkSource, kNetworkSource, &CreateClassInstance<NetworkSource>, nullptr, nullptr},
    {&CLSID_SystemJunctionSource, kSystemJunctionSource, &CreateClassInstance<SystemJunctionSource>, nullptr, nullptr},
    {&CLSID_JunctionFeatureSource, kJunctionFeatureSource, &CreateClassInstance<JunctionFeatureSource>, nullptr, nullptr},
    {&CLSID_EdgeFeatureSource, kEdgeFeatureSource, &CreateClassInstance<EdgeFeatureSource>, nullptr, nullptr},
    {&CLSID_TurnFeatureSource, kTurnFeatureSource, &CreateClassInstance<TurnFeatureSource>, nullptr, nullptr},
    {&CLSID_GPKalvexMembership, kGPKalvexMembership, &CreateClassInstance<GPKalvexMembership>, nullptr, nullptr},
};

// One slot more than there are classes, for the end marker. Static storage starts as zeros, so a
// walk before CreateClassTable stops at the first entry and finds nothing.
ClassTableEntry g_table[kClassCount + 1];

}  // namespace

ClassTableEntry* ClassTable() { return g_table; }

// Must run before DllGetClassObject is offered as a provider of classes, as ModuleLifetime does. A
// second run without ReleaseClassTable in between would overwrite the factory pointers and leak
// their references.
void CreateClassTable() {
  for (int i = 0; i < kClassCount; ++i) {
    const EntrySpec& spec = kEntries[i];
    ClassTableEntry& entry = g_table[i];
    // Clears the fields not set below: category slots 1 to 4 and errorLookup stay null, and
    // categoryDefinition stays 0, which DllGetClassObject requires of a class it serves.
    entry = ClassTableEntry{};
    entry.clsid = spec.clsid;
    entry.name = spec.name;
    if (spec.perThread) {
      entry.classObject = new SingletonClassFactory(spec.perThread);
      // Marks the entry for DllCanUnloadNow, which passes over the others.
      entry.perThread = 1;
    } else {
      entry.classObject = new ClassFactory(spec.create);
    }
    // Null for a class without a category of its own; the registration walks skip null slots.
    entry.categories[0] = spec.category;
    // Value 0, which registration uses as an index to write the text "Apartment".
    entry.threadingModel = kApartment;
  }
  // With 35 classes this is entry 35. Its null class id ends the walks in this file and its null
  // name ends those of registration.
  g_table[kClassCount] = ClassTableEntry{};
}

// Gives up only the table's own reference, so a factory that a client still holds lives on until
// that client releases it. Clearing each entry makes a repeated call do nothing. For the
// per-thread factory, the last release runs its destructor on the calling thread, and only that
// thread's object can be released there.
void ReleaseClassTable() {
  for (int i = 0; i < kClassCount; ++i) {
    if (g_table[i].classObject) g_table[i].classObject->Release();
    g_table[i] = ClassTableEntry{};
  }
}

}  // namespace kalvex

using kalvex::ClassTable;
using kalvex::ClassTableEntry;

// Finds the entry by a linear search and leaves the rest to the factory's QueryInterface, which
// adds the caller's reference, rejects a null ppv and clears the result for an interface it lacks.
// An unknown class id clears the result here, if there is somewhere to write it.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  for (ClassTableEntry* entry = ClassTable(); entry->clsid; ++entry) {
    if (*entry->clsid == clsid && !entry->categoryDefinition) return entry->classObject->QueryInterface(riid, ppv);
  }
  if (ppv) *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Uses the unload question as a moment to let go of per-thread objects. Only the calling thread's
// object is considered, and it goes only if no client holds it; objects of other threads wait
// until those threads ask.
extern "C" HRESULT DllCanUnloadNow() {
  for (ClassTableEntry* entry = ClassTable(); entry->clsid; ++entry) {
    if (!entry->perThread) continue;
    ComPtr<kalvex::IThreadInstanceRelease> release;
    // The query adds a reference to the factory, which the ComPtr drops at the end of each pass.
    if (SUCCEEDED(entry->classObject->QueryInterface(iid_of<kalvex::IThreadInstanceRelease>(),
                                                     release.VoidAddress())))
      release->ReleaseThreadInstance();
  }
  // S_FALSE tells the caller to keep the module loaded, even when every object has gone.
  return S_FALSE;
}
