// Hosting of the extensions of feature datasets: creation from the registered category, the owner
// link to the host's feature-dataset object, the lookup by dataset type and the shut-down.
#include "platform/gis/feature_dataset_extensions.h"

#include "platform/com/categories.h"
#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/gis/hosted_extension_faces.h"

namespace kxgis {
namespace {

// Whether the extension's container lists the dataset type.
bool Serves(IUnknown* extension, LONG datasetType) {
  auto container = QueryAs<IDatasetContainer>(extension);
  ComPtr<IIntegerList> types;
  if (!container || FAILED(container->GetDatasetTypes(&types)) || !types) return false;
  LONG count = 0;
  types->Count(&count);
  for (LONG i = 0; i < count; ++i) {
    LONG type = 0;
    if (SUCCEEDED(types->Element(i, &type)) && type == datasetType) return true;
  }
  return false;
}

}  // namespace

HRESULT FeatureDatasetExtensionHost::Host(LONG featureDatasetId, const OwnerMaker& makeOwner, Hosted** out) {
  for (Hosted& hosted : hosted_)
    if (hosted.id == featureDatasetId) return (*out = &hosted, S_OK);
  IUnknown* owner = nullptr;
  HRESULT hr = makeOwner(&owner);
  if (FAILED(hr)) return hr;
  // The face is kept without a reference: while hosted, asking for it would count on the workspace.
  IHostedFeatureDataset* hosting = nullptr;
  if (FAILED(hr = owner->QueryInterface(iid_of<IHostedFeatureDataset>(), reinterpret_cast<void**>(&hosting)))) {
    owner->Release();
    return hr;
  }
  hosting->Release();
  Hosted made{featureDatasetId, owner, hosting, {}};
  std::vector<CLSID> classes;
  categories::ClassesImplementing(CATID_GisFeatureDatasetExtensions, &classes);
  for (const CLSID& clsid : classes) {
    IUnknown* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object))))
      continue;
    // The owner first, so that the init call below already counts on the feature dataset.
    OwnerLink* link = LinkOwner(object, owner);
    auto init = QueryAs<IFeatureDatasetExtension>(object);
    const bool initialised = link && init && SUCCEEDED(init->Init(owner));
    init = nullptr;
    if (!initialised) {
      UnlinkOwner(link);
      object->Release();
      continue;
    }
    made.extensions.push_back(Extension{object, link});
  }
  hosted_.push_back(std::move(made));
  *out = &hosted_.back();
  return S_OK;
}

HRESULT FeatureDatasetExtensionHost::Find(LONG featureDatasetId, LONG datasetType, const OwnerMaker& makeOwner,
                                          IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Hosted* hosted = nullptr;
  const HRESULT hr = Host(featureDatasetId, makeOwner, &hosted);
  if (FAILED(hr)) return hr;
  for (const Extension& extension : hosted->extensions) {
    if (!Serves(extension.object, datasetType)) continue;
    extension.object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    return S_OK;
  }
  return S_OK;
}

void FeatureDatasetExtensionHost::Close() {
  for (Hosted& hosted : hosted_) {
    for (const Extension& extension : hosted.extensions) UnlinkOwner(extension.link);
    hosted.hosting->EndHosting();
  }
  while (!hosted_.empty()) {
    Hosted hosted = std::move(hosted_.back());
    hosted_.pop_back();
    while (!hosted.extensions.empty()) {
      IUnknown* object = hosted.extensions.back().object;
      hosted.extensions.pop_back();
      object->Release();
    }
    hosted.owner->Release();
  }
}

}  // namespace kxgis
