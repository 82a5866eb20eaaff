// Faces of the catalog side that the dataset object's declarations do not hold: the container
// face's other identifiers, the enumeration factory, and the codes the containers and creation
// raise.
#pragma once

#include "framework/dataset_interfaces.h"
#include "framework/guids.h"

namespace kalvex {

// The dataset enumerations of a container (a feature dataset, or a workspace's name).
KX_INTERFACE_GUID(IKalvexEnumFactory, IID_IKalvexEnumFactory) : IUnknown {
  virtual HRESULT CreateDatasetNameEnumerator(IUnknown * container, BSTR text, IEnumDatasetName * *names) = 0;
  virtual HRESULT CreateDatasetEnumerator(IUnknown * container, BSTR text, IEnumDataset * *datasets) = 0;
};

// Codes of the containers and of creation (interface facility).
inline constexpr HRESULT KX_E_CONTAINER_REFUSED = static_cast<HRESULT>(0x80040264);
inline constexpr HRESULT KX_E_DATASET_NAME_INVALID = static_cast<HRESULT>(0x80042253);
inline constexpr HRESULT KX_E_DATASET_TYPE_UNSUPPORTED = static_cast<HRESULT>(0x80040220);
inline constexpr HRESULT KX_E_DATASET_TYPE_NOT_REGISTERED = static_cast<HRESULT>(0x80042266);
inline constexpr HRESULT KX_E_DATASET_NAME_TAKEN = static_cast<HRESULT>(0x80042267);
inline constexpr HRESULT KX_E_CREATION_BLOCKED = static_cast<HRESULT>(0x80041983);
inline constexpr HRESULT KX_E_NOT_A_DEFINITION = static_cast<HRESULT>(0x8004228D);
inline constexpr HRESULT KX_E_DATASET_NOT_FOUND = static_cast<HRESULT>(0x80040301);

}  // namespace kalvex
