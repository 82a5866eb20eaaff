// For the tests of a Kalvex's copy, rename and delete: what its network answers, as lines of text
// to compare before and after, and a fault injected at one named step.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gis/system_tables.h"
#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {

// Rows of a query over the workspace's own connection, each as its values joined by '|', sorted;
// none when the table is not there.
inline std::vector<std::wstring> Rows(IWorkspace* workspace, const wchar_t* table, const wchar_t* fields,
                                      const wchar_t* where = L"") {
  std::vector<std::wstring> rows;
  ComPtr<IWorkspaceQuery> query;
  EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace)->CreateQuery(&query), S_OK);
  query->put_Tables(BString(table));
  query->put_SubFields(BString(fields));
  query->put_WhereClause(BString(where));
  ComPtr<ICursor> cursor;
  if (FAILED(query->Evaluate(&cursor))) return rows;
  ComPtr<IFields> described;
  cursor->get_Fields(&described);
  LONG count = 0;
  described->get_FieldCount(&count);
  ComPtr<IRow> row;
  while (cursor->NextRow(&row) == S_OK && row) {
    std::wstring text;
    for (LONG i = 0; i < count; ++i) {
      Variant value, asText;
      row->get_Value(i, &value);
      if (i) text += L"|";
      if (SUCCEEDED(VariantChangeType(asText.Ptr(), &value.Get(), 0, VT_BSTR))) text += BstrView(asText.Get().bstrVal);
    }
    rows.push_back(text);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// What a spatial database holds of its datasets: its tables, the Kalvex rows, the network registry
// and its attributes, the metadata rows and the classes the host lists.
struct DatabaseState {
  std::vector<std::wstring> tables, kalvexRows, networkRows, weightRows, metadataRows, classRows;
  bool operator==(const DatabaseState&) const = default;
};

inline void PrintTo(const DatabaseState& state, std::ostream* os) {
  for (const auto* list : {&state.tables, &state.kalvexRows, &state.networkRows, &state.weightRows,
                           &state.metadataRows, &state.classRows}) {
    for (const auto& item : *list) *os << std::string(item.begin(), item.end()) << ",";
    *os << " / ";
  }
}

// kalvexTable: the table the workspace keeps its Kalvex rows in.
inline DatabaseState StateOf(IWorkspace* workspace, const wchar_t* kalvexTable = c_tnKalvexs) {
  return {Rows(workspace, L"sqlite_master", L"name", L"type = 'table'"),
          Rows(workspace, kalvexTable, L"ID, Name"),
          Rows(workspace, c_tnNetworks, L"*"),
          Rows(workspace, c_tnNetWeights, L"NetworkID, WeightID, Name"),
          Rows(workspace, L"KX_Metadata", L"DatasetType, Name, Key, Value"),
          Rows(workspace, L"gpkg_contents", L"table_name")};
}

inline bool Contains(const std::vector<std::wstring>& list, const std::wstring& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Every file and folder below the folder, by its relative path.
inline std::vector<std::string> FilesUnder(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    files.push_back(std::filesystem::relative(entry.path(), folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// A fault at one named step of the next Delete, Rename or Copy.
struct InjectedFault {
  explicit InjectedFault(const wchar_t* step) {
    Step() = step;
    dataset::g_identityFault = [](const wchar_t* at) { return Step() == at ? E_ACCESSDENIED : S_OK; };
  }
  ~InjectedFault() { dataset::g_identityFault = nullptr; }
  static std::wstring& Step() {
    static std::wstring step;
    return step;
  }
};

// The counts, each junction's forward star (edge and far junction), and each edge's source, feature
// and the values of the named attributes along and against its digitized direction.
inline std::wstring ValueText(INetworkEdge* edge, const wchar_t* attribute) {
  Variant value, text;
  if (FAILED(edge->get_AttributeValueByName(BString(attribute), value.Ptr()))) return L"<fails>";
  if (value.Type() == VT_EMPTY) return L"<empty>";
  if (FAILED(VariantChangeType(text.Ptr(), &value.Get(), 0, VT_BSTR))) return L"<no text>";
  return std::wstring(BstrView(text.Get().bstrVal));
}

inline std::vector<std::wstring> NetworkAnswers(IUnknown* kalvex, std::initializer_list<const wchar_t*> attributes) {
  std::vector<std::wstring> lines;
  auto query = QueryAs<IKalvexQuery>(kalvex);
  if (!query) return {L"<no query face>"};
  LONG junctions = -1, edges = -1;
  query->get_ElementCount(ulvoNETJunction, &junctions);
  query->get_ElementCount(ulvoNETEdge, &edges);
  lines.push_back(L"junctions " + std::to_wstring(junctions) + L", edges " + std::to_wstring(edges));

  ComPtr<IForwardStar> star;
  ComPtr<IForwardStarAdjacencies> adjacent;
  EXPECT_EQ(query->CreateForwardStar(star.AddressOf()), S_OK);
  EXPECT_EQ(query->CreateForwardStarAdjacencies(adjacent.AddressOf()), S_OK);
  for (LONG j = 1; star && adjacent && j <= junctions; ++j) {
    ComPtr<INetworkJunction> at, far;
    ComPtr<INetworkEdge> edge;
    CreateByClsid(CLSID_NetworkJunction, at.AddressOf());
    CreateByClsid(CLSID_NetworkJunction, far.AddressOf());
    CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
    std::wstring line = L"j" + std::to_wstring(j) + L":";
    LONG count = -1;
    if (query->QueryJunction(j, at.Get()) != S_OK || star->QueryAdjacencies(at.Get(), nullptr, nullptr, adjacent.Get()) != S_OK ||
        adjacent->get_Count(&count) != S_OK) {
      lines.push_back(line + L" <fails>");
      continue;
    }
    for (LONG i = 0; i < count; ++i) {
      double from = 0, to = 0;
      VARIANT_BOOL blocked = VARIANT_FALSE;
      LONG edgeId = -1, farId = -1;
      adjacent->QueryEdge(i, edge.Get(), &from, &to);
      adjacent->QueryToJunction(i, far.Get(), &blocked);
      QueryAs<INetworkElement>(edge.Get())->get_EID(&edgeId);
      QueryAs<INetworkElement>(far.Get())->get_EID(&farId);
      line += L" e" + std::to_wstring(edgeId) + L"->j" + std::to_wstring(farId);
    }
    lines.push_back(line);
  }

  auto query2 = QueryAs<IKalvexQuery2>(kalvex);
  for (LONG e = 1; query2 && e <= edges; ++e) {
    ComPtr<INetworkEdge> along, against;
    CreateByClsid(CLSID_NetworkEdge, along.AddressOf());
    CreateByClsid(CLSID_NetworkEdge, against.AddressOf());
    query2->QueryEdge(e, ulvoNEDAlongDigitized, along.Get());
    query2->QueryEdge(e, ulvoNEDAgainstDigitized, against.Get());
    LONG source = -1, oid = -1;
    along->get_SourceID(&source);
    along->get_OID(&oid);
    std::wstring line = L"e" + std::to_wstring(e) + L" source " + std::to_wstring(source) + L" oid " + std::to_wstring(oid);
    for (const wchar_t* name : attributes)
      line += std::wstring(L" ") + name + L" " + ValueText(along.Get(), name) + L"/" + ValueText(against.Get(), name);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kalvex::testing
