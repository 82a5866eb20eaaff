// The attribute updater, the second phase of a build: for every source of the Kalvex it visits
// the source's features in object-id batches, finds the elements each feature produced, evaluates
// every attribute whose values are stored in the network and writes them into the attribute
// columns. It writes Attributes.txt in the temporary folder and polls for a cancel every 10240
// features; the open edit is committed every 131071 features.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builder/build_events.h"
#include "framework/dataset_interfaces.h"
#include "platform/network/logical_network_faces.h"

namespace kalvex::dataset {
class Kalvex;
}

namespace kalvex::builder {

// Features between cancel questions, and between commits of the edit.
inline constexpr int64_t kAttributeCommitInterval = 131071;
// The batch of object ids when the setting is absent: the source's whole range, up to this many.
inline constexpr int64_t kDefaultAttributeBatchLimit = 1000000;

// The batches of an object-id range [smallest, largest]: starts and end bounds (one past the last
// id), in 64 bits so that no bound wraps. batchSize 0: the whole range up to the default limit.
struct ObjectIdBatch {
  int64_t start;
  int64_t end;
};
std::vector<ObjectIdBatch> AttributeBatches(int64_t smallest, int64_t largest, int64_t batchSize);

class NetworkAttributeUpdater {
 public:
  NetworkAttributeUpdater() = default;
  ~NetworkAttributeUpdater() { Close(); }
  NetworkAttributeUpdater(const NetworkAttributeUpdater&) = delete;
  NetworkAttributeUpdater& operator=(const NetworkAttributeUpdater&) = delete;

  void Init(dataset::Kalvex* owner) { owner_ = owner; }
  void Close() { log_.reset(); }
  // Empties Attributes.txt.
  static HRESULT ClearLog();
  static std::string LogPath();

  HRESULT UpdateAttributes(BuildEvents& events);

 private:
  struct Pair;
  struct SourceWork;

  HRESULT UpdateSource(INetworkSource* source, BuildEvents& events);
  HRESULT CollectPairs(LONG sourceId, LONG elementType, SourceWork* work);
  void MarkRepeatedValues(SourceWork& work);
  HRESULT BuildSubFields(IFeatureClass* featureClass, SourceWork& work, std::wstring* subFields);
  HRESULT UpdateBatch(SourceWork& work, const ObjectIdBatch& batch, const std::wstring& subFields,
                      BuildEvents& events);
  HRESULT UpdateFeature(SourceWork& work, LONGLONG oid, IRowValues* row);
  HRESULT Commit();
  void LogStep(std::string_view text, bool withTime);

  dataset::Kalvex* owner_ = nullptr;  // not counted
  std::unique_ptr<std::ofstream> log_;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_{};
  uint64_t memoryBaseline_ = 0;
  ComPtr<ILogicalNetworkEditSession> session_;
  ComPtr<ILogicalNetworkValuesEdit64> values_;
};

}  // namespace kalvex::builder
