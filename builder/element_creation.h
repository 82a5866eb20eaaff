// Writing the logical network: removing the elements (and system junction features) of the
// previous build, then one junction element per sorted junction record and one edge element per
// pair of consecutive kept vertices of a line part, each with its built-in attribute values.
#pragma once

#include <cstdint>
#include <memory>

#include "builder/build_context.h"
#include "builder/build_ids.h"
#include "builder/paged_id_array.h"
#include "builder/sorters.h"
#include "platform/gis/geodatabase.h"
#include "platform/network/logical_network_faces.h"

namespace kalvex::builder {

// Column ids of the six built-in attributes.
struct BuiltInColumns {
  LONG jcnX = -1;
  LONG jcnY = -1;
  LONG edgeFromAzimuth = -1;
  LONG edgeToAzimuth = -1;
  LONG edgeFromPosition = -1;
  LONG edgeToPosition = -1;
};

// The faces of the logical network that the build writes through.
struct NetworkWriter {
  ComPtr<ILogicalNetworkBuildEdit> elements;
  ComPtr<ILogicalNetworkValuesEdit64> values;
  ComPtr<ILogicalNetworkMaintenance> maintenance;
  BuiltInColumns columns;

  static HRESULT Of(IUnknown* network, const BuiltInColumns& columns, NetworkWriter* out);
};

// Every system junction feature of the class (none without a class), then every element.
HRESULT RemoveNetworkElements(const NetworkWriter& network, IFeatureClass* systemJunctionClass, BuildLog& log);

// Junction slot -> junction EID, one entry per junction record; null after "Not enough memory"
// in the log when it cannot be allocated.
std::unique_ptr<PagedIdArray> MakeJunctionIdArray(uint64_t junctionCount, BuildLog& log);

struct CreatedJunctions {
  uint64_t count = 0;
};
struct CreatedEdges {
  uint64_t count = 0;
};

// junctions: sorted. junctionDescriptor: the system junction load's (null when the Kalvex has no
// system junction source, which fails before anything is added).
HRESULT CreateJunctions(JunctionSorter& junctions, IElementDescriptorSetup* junctionDescriptor, PagedIdArray& ids,
                        const NetworkWriter& network, BuildContext& context, CreatedJunctions* out);
// edges: sorted; ids: filled by CreateJunctions. Progress step 7 first.
HRESULT CreateEdges(EdgeSorter& edges, PagedIdArray& ids, const NetworkWriter& network, BuildContext& context,
                    CreatedEdges* out);

HRESULT WriteJunctionCoordinates(const NetworkWriter& network, ElementId junction, double x, double y);
HRESULT WriteEdgeBuiltInValues(const NetworkWriter& network, ElementId edge, double fromPosition, double toPosition,
                               double fromAzimuth, double toAzimuth);

}  // namespace kalvex::builder
