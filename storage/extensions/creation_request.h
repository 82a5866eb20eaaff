// What both extensions' CreateDataset read of the definition they are given, and the names they
// work out for the new Kalvex, in the order creation takes them; and the set-up of the new Kalvex
// inside the transaction. Each extension adds its own steps between these (the feature dataset's
// spatial reference, the ".kx" folder beside shapefiles) and lists the Kalvex its own way.
#pragma once

#include "framework/dataset_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/core/text.h"
#include "platform/dataelement/data_element_interfaces.h"
#include "platform/gis/geodatabase.h"

namespace kalvex::storage {

struct CreationRequest {
  ComPtr<IDEKalvex> definition;
  ComPtr<IDEGeoDataset> geo;
  BString name;
  ComPtr<ISpatialReference> reference;
  VARIANT_BOOL buildable = VARIANT_FALSE;
  VARIANT_BOOL supportsTurns = VARIANT_FALSE;
  BString keyword;
  BString qualifiedName;
  BString networkName;

  // A null definition: E_INVALIDARG; a null out: E_POINTER; out is then set to none. An object
  // that is not a definition: 0x8004228d, chained; one without its data element faces:
  // E_NOINTERFACE. A failure to read the name is returned.
  HRESULT ReadName(IUnknown* definitionObject, IDataset** out);
  // The definition's spatial reference; a failure is returned.
  HRESULT ReadReference();
  // The buildable and supports-turns flags and the configuration keyword (their results are not
  // looked at), then the empty-name check: 0x80042253, chained.
  HRESULT ReadSettings();
  // The qualified name (the name itself outside a spatial database) and a logical network name the
  // workspace does not hold yet; a failure is returned.
  HRESULT MakeNames(IWorkspace* workspace);
};

// Sets the Kalvex up in the container inside the transaction StartTransaction began (owned: its
// report) and commits it. A set-up that fails aborts the transaction, keeping the set-up's error
// record; a commit that fails is returned. The caller cleans up after either.
HRESULT InitializeAndCommit(IWorkspace* workspace, bool owned, IUnknown* container, IKalvex* kalvex,
                            const CreationRequest& request);

}  // namespace kalvex::storage
