// Names of the system tables a spatial database keeps beside its feature classes, and of their
// columns. Each is an ordinary table: the catalog queries them through the workspace's SQL faces.
//
// - c_tnKalvexs: one row per stored Kalvex (ID, Name, Owner, DatabaseName, DatasetID, Properties).
// - c_tnExtensionDatasets: the same columns and DatasetType; present only in a database that keeps
//   its extension datasets there (the workspace property of group 1, id 11, then answers true).
// - c_tnFeatureDatasets: one row per feature dataset (ID, Name, Owner, DatabaseName, and its grid).
// - c_tnObjectClasses: one row per table or feature class (ID, Name, and its grid settings).
// - c_tnNetworks, c_tnNetWeights: the logical-network registry, kept by the network store.
#pragma once

#include "platform/com/types.h"
#include "platform/network/network_store.h"

inline constexpr OLECHAR c_tnKalvexs[] = L"KX_Kalvexs";
inline constexpr OLECHAR c_tnExtensionDatasets[] = L"KX_ExtensionDatasets";
inline constexpr OLECHAR c_tnFeatureDatasets[] = L"KX_FeatureDatasets";
inline constexpr OLECHAR c_tnObjectClasses[] = L"KX_ObjectClasses";
inline constexpr OLECHAR c_tnNetworks[] = L"KX_Networks";
inline constexpr OLECHAR c_tnNetWeights[] = L"KX_NetWeights";

inline constexpr OLECHAR c_fnKalvexsID[] = L"ID";
inline constexpr OLECHAR c_fnKalvexsName[] = L"Name";
inline constexpr OLECHAR c_fnKalvexsOwner[] = L"Owner";
inline constexpr OLECHAR c_fnKalvexsDatabaseName[] = L"DatabaseName";
inline constexpr OLECHAR c_fnKalvexsDatasetID[] = L"DatasetID";
inline constexpr OLECHAR c_fnKalvexsProperties[] = L"Properties";
inline constexpr OLECHAR c_fnExtensionDatasetsID[] = L"ID";
inline constexpr OLECHAR c_fnExtensionDatasetsName[] = L"Name";
inline constexpr OLECHAR c_fnExtensionDatasetsDatasetType[] = L"DatasetType";
inline constexpr OLECHAR c_fnFeatureDatasetsID[] = L"ID";
inline constexpr OLECHAR c_fnFeatureDatasetsName[] = L"Name";
inline constexpr OLECHAR c_fnFeatureDatasetsOwner[] = L"Owner";
inline constexpr OLECHAR c_fnFeatureDatasetsDatabaseName[] = L"DatabaseName";
inline constexpr OLECHAR c_fnObjectClassesID[] = L"ID";
inline constexpr OLECHAR c_fnObjectClassesName[] = L"Name";
inline constexpr OLECHAR c_fnNetworksID[] = L"ID";
inline constexpr OLECHAR c_fnNetWeightsNetworkID[] = L"NetworkID";
inline constexpr OLECHAR c_fnNetWeightsWeightID[] = L"WeightID";
inline constexpr OLECHAR c_fnNetWeightsElementTypes[] = L"ElementTypes";

namespace kxgis {
constexpr bool SameAsciiName(const OLECHAR* wide, const char* narrow) {
  for (; *wide || *narrow; ++wide, ++narrow)
    if (*wide != static_cast<OLECHAR>(*narrow)) return false;
  return true;
}
}  // namespace kxgis
static_assert(kxgis::SameAsciiName(c_tnNetworks, kxnet::kNetworksTable));
static_assert(kxgis::SameAsciiName(c_tnNetWeights, kxnet::kNetWeightsTable));
static_assert(kxgis::SameAsciiName(c_fnNetworksID, kxnet::kNetworksIdField));
static_assert(kxgis::SameAsciiName(c_fnNetWeightsNetworkID, kxnet::kNetWeightsNetworkIdField));
static_assert(kxgis::SameAsciiName(c_fnNetWeightsWeightID, kxnet::kNetWeightsWeightIdField));
static_assert(kxgis::SameAsciiName(c_fnNetWeightsElementTypes, kxnet::kNetWeightsElementTypesField));
