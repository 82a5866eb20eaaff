// Persistence of a logical network in a database (SQLite, or a server through store_database.h): the tables "N_<id>_<suffix>" of one
// network, and the two registry tables that list the networks of a database and their attributes.
// The store takes an open database handle and nothing else of the host, so a spatial database
// (a GeoPackage) and the file kept in a shapefile-side ".kx" folder use the same layout.
//
// Layout (every identifier quoted, every outside value bound):
// - "KX_Networks"(ID, Name): one row per network; ids are 1, 2, 3 ... (the greatest + 1).
// - "KX_NetWeights"(NetworkID, WeightID, ElementTypes, Name, ValueType): one row per attribute;
//   its values live in "N_<id>_J<w>", "N_<id>_E<w>" and "N_<id>_T<w>" for the element types of
//   its mask (the weight-table names the deletion of a Kalvex derives from these rows).
// - "N_<id>_Desc"(Key, Value): name, supports-turns flag, keyword, counts, revisions, and a
//   random instance number drawn at creation: a save or refresh by an object whose network was
//   dropped behind its back, and whose id a new network then took, is refused, not written over it;
//   and a save count, so that a save over a stored network that changed since it was read is refused
//   instead of mixing two images.
// - "N_<id>_JDesc", "N_<id>_EDesc", "N_<id>_TDesc": element ids of junctions, edges, turns;
//   "N_<id>_ETopo": edge ends; "N_<id>_TDefn": turn anchors and edge ranges; "N_<id>_TDefn2":
//   the turn edge lists. Each is (Chunk, Data): fixed little-endian records, 16384 a chunk, so a
//   network of a million edges loads in a few dozen reads and a save rewrites only the chunks that
//   changed. Adjacency and the turn index are derived on load.
// - Value tables are (Chunk, Present, Data): a presence bit and a fixed-width value per EID.
// The other suffixes of the set a Kalvex's deletion drops are not used.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/network/network_model.h"
#include "platform/network/store_database.h"

namespace kxnet {

inline constexpr const char* kNetworksTable = "KX_Networks";
inline constexpr const char* kNetworksIdField = "ID";
inline constexpr const char* kNetworksNameField = "Name";
inline constexpr const char* kNetWeightsTable = "KX_NetWeights";
inline constexpr const char* kNetWeightsNetworkIdField = "NetworkID";
inline constexpr const char* kNetWeightsWeightIdField = "WeightID";
inline constexpr const char* kNetWeightsElementTypesField = "ElementTypes";
// The eighteen table suffixes of a network, in the order a deletion drops them.
inline constexpr const char* kTableSuffixes[18] = {"Desc",  "FloDir", "Props", "EDesc",   "EStatus", "ETopo",
                                                   "ETurn", "ETurn2", "JDesc", "JStatus", "JTopo",   "JTopo2",
                                                   "JTurn", "JTurn2", "TDesc", "TStatus", "TDefn",   "TDefn2"};
std::string NetworkTableName(int32_t networkId, const char* suffix);
// kind: 'J', 'E' or 'T'.
std::string WeightTableName(int32_t networkId, char kind, int32_t weightId);

class NetworkStore {
 public:
  // The database must outlive the store.
  NetworkStore(StoreDatabase* db, int32_t networkId) : db_(db), id_(networkId) {}

  int32_t Id() const { return id_; }
  bool ReadOnly() const;

  // Network ids by name (compared without regard to ASCII case): S_FALSE and -1 when absent.
  static HRESULT FindId(StoreDatabase* db, const std::wstring& name, int32_t* id);
  // The names of the tables the store keeps for a network ("N_<id>_..."), in name order.
  static HRESULT ListTables(StoreDatabase* db, int32_t id, std::vector<std::wstring>* names);
  // Adds the registry row of a new network and gives its id; LN_E_EXISTS when the name is taken.
  static HRESULT Register(StoreDatabase* db, const std::wstring& name, int32_t* id);

  // Registers a new network under its name and writes its tables, all or nothing; gives its id.
  static HRESULT CreateNew(StoreDatabase* db, Network& network, int32_t* id);
  HRESULT Load(std::unique_ptr<Network>* out);
  // Whether the stored network is the one in memory (its revisions and counts agree);
  // LN_E_NOT_FOUND when the stored one is gone or another network now has the id.
  HRESULT MatchesStored(const Network& network, bool* same);
  // S_OK when the stored network is the one the model was loaded from, else LN_E_NOT_FOUND.
  HRESULT CheckSameNetwork(const Network& network);
  // Writes what changed since the last save, all or nothing (LN_E_NOT_FOUND as above);
  // LN_E_CONFLICT when the stored network was saved since the model last read or wrote it.
  HRESULT Save(Network& network);
  // Drops every table of the network and its registry rows, all or nothing.
  HRESULT Drop();
  // Gives the stored network a new name (registry row and description), all or nothing;
  // LN_E_EXISTS when another network has it. The model, when given, takes the name too.
  HRESULT Rename(const std::wstring& newName, Network* model);

 private:
  HRESULT CreateTables(Network& network);
  HRESULT SaveParts(Network& network);
  static void MarkClean(Network& network);
  HRESULT ReadDescInt(const char* key, int64_t* value);
  StoreDatabase* db_;
  int32_t id_;
};

}  // namespace kxnet
