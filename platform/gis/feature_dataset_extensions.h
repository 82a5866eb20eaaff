// The extensions a workspace hosts for its feature datasets: one set per feature dataset (told by
// its id), made from the feature-dataset-extension category on the first request, so that every
// request for the same feature dataset reaches the same objects. Each extension is initialised
// with a feature-dataset object the host keeps for it, whose references count on the workspace:
// whatever an extension hands out keeps the workspace alive, and nothing is counted in a cycle.
#pragma once

#include <functional>
#include <vector>

#include "platform/gis/owner_link.h"
#include "platform/gis/workspace_extensions.h"

// The component category under which feature-dataset extensions are registered.
inline constexpr CATID CATID_GisFeatureDatasetExtensions = ulvoForwardDeclare::CATID_FeatureDatasetExtensions;

// The workspace's side of the hosting, which its feature-dataset objects call: the extension of
// a feature dataset for a dataset type, with a reference (S_OK with null when none serves it).
KX_INTERFACE(IFeatureDatasetExtensionHosting, "C5B1E7A3-2D64-4F09-8A3E-6B7D90C1F258") : IUnknown {
  virtual HRESULT GetFeatureDatasetExtension(LONG featureDatasetId, BSTR name, LONG datasetType, IUnknown** out) = 0;
};

// The host's own feature-dataset object: counted on the workspace until the hosting ends, and on
// itself from then on.
KX_INTERFACE(IHostedFeatureDataset, "D6C2F8B4-3E75-4A1A-9B4F-7C8EA1D20369") : IUnknown {
  virtual HRESULT EndHosting() = 0;
};

namespace kxgis {

class FeatureDatasetExtensionHost {
 public:
  // Makes the host's feature-dataset object for a feature dataset, with its creation reference.
  using OwnerMaker = std::function<HRESULT(IUnknown** owner)>;

  FeatureDatasetExtensionHost() = default;
  FeatureDatasetExtensionHost(const FeatureDatasetExtensionHost&) = delete;
  FeatureDatasetExtensionHost& operator=(const FeatureDatasetExtensionHost&) = delete;
  ~FeatureDatasetExtensionHost() { Close(); }

  HRESULT Find(LONG featureDatasetId, LONG datasetType, const OwnerMaker& makeOwner, IUnknown** out);
  // Ends every owner link and hosting first, so that nothing the extensions do while they go
  // reaches the workspace; then releases the extensions and the feature-dataset objects.
  void Close();

 private:
  struct Extension {
    IUnknown* object;  // the creation reference, counted on the extension itself
    OwnerLink* link;
  };
  struct Hosted {
    LONG id;
    IUnknown* owner;  // the host's feature-dataset object, its creation reference
    IHostedFeatureDataset* hosting;
    std::vector<Extension> extensions;
  };
  HRESULT Host(LONG featureDatasetId, const OwnerMaker& makeOwner, Hosted** out);

  std::vector<Hosted> hosted_;
};

}  // namespace kxgis
