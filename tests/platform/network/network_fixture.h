// Small networks and workspaces for the logical-network tests: a temporary folder, a workspace of
// either kind, element helpers over the faces, and a dump of everything a network answers.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/class_map.h"
#include "platform/network/logical_network_faces.h"
#include "platform/network/network_store.h"
#include "platform/network/workspace_networks.h"

namespace kxtest {

using namespace kxnet;

// Owns the string it allocates, so a temporary passed to a call lives to the end of that statement
// and is then freed. It is not for copying: both copies would free the same pointer.
struct Bstr {
  BSTR p;
  explicit Bstr(const std::wstring& s) : p(SysAllocStringView(s)) {}
  ~Bstr() { SysFreeString(p); }
  operator BSTR() const { return p; }
};

// Takes over the string an out parameter delivered: the text is copied first, then the BSTR is
// freed, so the caller must not use it again.
inline std::wstring TakeBstr(BSTR b) {
  std::wstring s(BstrView(b));
  SysFreeString(b);
  return s;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxnet_XXXXXX").string();
    // mkdtemp fills in the X characters inside pattern itself, which is why a writable buffer is
    // passed, and creates the folder, so each object gets one of its own.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The first column of the first row of a query, or -1.
inline int64_t CountRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int64(s, 0);
  // s is still null when the SQL did not compile, and finalizing null does nothing, so this one
  // call serves both outcomes.
  sqlite3_finalize(s);
  return n;
}

enum class Kind { Database, Folder };

// One workspace of either kind in a temporary folder; Reopen drops every handle first.
class Workspace {
 public:
  explicit Workspace(Kind kind) : kind_(kind) { Open(false); }
  // Closes before dir_ is destroyed, so the connection is given up by the time its folder is
  // deleted.
  ~Workspace() { Close(); }
  IWorkspaceLogicalNetworks* Networks() { return networks_.Get(); }
  sqlite3* Db() { return db_; }
  const std::string& Folder() const { return dir_.Path(); }
  Kind GetKind() const { return kind_; }
  // readOnly counts for a database only; a folder opens the same way in both cases. Networks the
  // test still holds should be released first.
  void Reopen(bool readOnly = false) {
    Close();
    Open(readOnly);
  }
  // Every table of the database, or every file below the folder.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    if (kind_ == Kind::Database) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &s, nullptr);
      while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      sqlite3_finalize(s);
    } else {
      // Folders are listed as well as files, so an empty folder left behind would show too.
      for (auto& e : std::filesystem::recursive_directory_iterator(dir_.Path())) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // For databases only, since a folder workspace has no connection in db_.
  int64_t CountRows(const std::string& sql) { return kxtest::CountRows(db_, sql); }

 private:
  void Open(bool readOnly) {
    if (kind_ == Kind::Database) {
      const std::string file = dir_.Path() + "/workspace.gpkg";
      // A read-only open relies on the file being there already: the constructor's first open is
      // read-write and creates it.
      sqlite3_open_v2(file.c_str(), &db_, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr);
      ASSERT_EQ(CreateDatabaseNetworks(db_, nullptr, networks_.AddressOf()), S_OK);
    } else {
      ASSERT_EQ(CreateFolderNetworks(dir_.Path(), nullptr, networks_.AddressOf()), S_OK);
    }
  }
  void Close() {
    // The networks go before the connection they work on. sqlite3_close refuses while prepared
    // statements are alive, so whatever holds them has to be released first.
    networks_.Reset();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  Kind kind_;
  TempDir dir_;
  sqlite3* db_ = nullptr;
  ComPtr<IWorkspaceLogicalNetworks> networks_;
};

// Packs the ids that identify one element's origin. The helpers below pass type 1 for a junction,
// 2 for an edge and 3 for a turn.
inline ComPtr<IUnknown> Descriptor(LONG type, LONG source, LONGLONG oid, LONGLONG sub = 0) {
  ComPtr<IElementDescriptorSetup> d;
  EXPECT_EQ(CreateByClsid(CLSID_ElementDescriptor, d.AddressOf()), S_OK);
  d->put_ElementType(type);
  d->put_SourceID(source);
  d->put_OID64(oid);
  d->put_SubID64(sub);
  return d.As<IUnknown>();
}

// Element helpers: each asserts success and answers the new EID.
inline LONGLONG AddJ(ILogicalNetwork* net, LONG source, LONGLONG oid) {
  LONGLONG eid = -1;
  EXPECT_EQ(QueryAs<ILogicalNetworkBuildEdit>(net)->AddJunction(Descriptor(1, source, oid).Get(), &eid), S_OK);
  return eid;
}
// from and to are junction EIDs, so the junctions must be added first; source, oid and sub say
// where the edge came from.
inline LONGLONG AddE(ILogicalNetwork* net, LONGLONG from, LONGLONG to, LONG source, LONGLONG oid, LONGLONG sub = 0) {
  LONGLONG eid = -1;
  EXPECT_EQ(QueryAs<ILogicalNetworkBuildEdit>(net)->AddEdge(Descriptor(2, source, oid, sub).Get(), from, to, &eid),
            S_OK);
  return eid;
}
// Unlike the two helpers above, hands back the result unchecked, so a test can also expect a
// refusal.
inline HRESULT TryAddT(ILogicalNetwork* net, LONGLONG junction, std::vector<LONGLONG> edges, LONGLONG* eid,
                       LONG source = 9, LONGLONG oid = 1) {
  return QueryAs<ILogicalNetworkTurnEdit>(net)->AddTurn(Descriptor(3, source, oid).Get(), junction,
                                                        static_cast<LONG>(edges.size()), edges.data(), eid);
}

// Describes the attribute, gives it to the network and only then reads the id back, since nothing
// here sets one. FillSample calls it between StartSchemaChange and EndSchemaChange.
inline LONG AddAttribute(ILogicalNetwork* net, const std::wstring& name, LONG valueType, LONG mask) {
  ComPtr<ILogicalNetworkAttributeEdit> d;
  EXPECT_EQ(CreateByClsid(CLSID_LogicalNetworkAttributeDescription, d.AddressOf()), S_OK);
  d->put_Name(Bstr(name));
  d->put_ValueType(valueType);
  d->put_ElementTypes(mask);
  EXPECT_EQ(QueryAs<ILogicalNetworkSchema>(net)->AddAttribute(d.Get()), S_OK);
  LONG id = -1;
  d.As<ILogicalNetworkAttribute>()->get_ID(&id);
  return id;
}

// The type goes in front of the value, so a long 1 and a double 1 give different texts; a true
// VT_BOOL reads bool:-1.
inline std::string VariantText(const VARIANT& v) {
  std::ostringstream s;
  switch (v.vt) {
    case VT_EMPTY:
      s << "empty";
      break;
    case VT_I4:
      s << "i4:" << v.lVal;
      break;
    case VT_R4:
      s << "r4:" << v.fltVal;
      break;
    case VT_R8:
      s << "r8:" << v.dblVal;
      break;
    case VT_BOOL:
      s << "bool:" << v.boolVal;
      break;
    default:
      s << "vt" << v.vt;
      break;
  }
  return s.str();
}

// A small built network: schema, a diamond, a turn and values, written through the sessions the
// build uses, plus one value written outside any session.
inline void FillSample(ILogicalNetwork* net, LONG* costId, LONG* closedId) {
  auto session = QueryAs<ILogicalNetworkEditSession>(net);
  ASSERT_EQ(session->StartSchemaChange(), S_OK);
  const LONG cost = *costId = AddAttribute(net, L"Cost", kDouble, kMaskJunction | kMaskEdge | kMaskTurn);
  const LONG closed = *closedId = AddAttribute(net, L"Closed", kBoolean, kMaskEdge);
  ASSERT_EQ(session->EndSchemaChange(), S_OK);
  ASSERT_EQ(session->BeginBuildEdit(), S_OK);
  ASSERT_EQ(QueryAs<ILogicalNetworkClassInfo>(net)->BeginElementLoad(-1), S_OK);
  // In an empty network these become EIDs 1 to 4, the numbers the edges below use; their object
  // ids are 50 to 53.
  for (int i = 0; i < 4; ++i) AddJ(net, 1, 50 + i);
  // Object 7 yields two edges, 1 to 2 and 2 to 4, told apart only by the sub ids 0 and 1.
  AddE(net, 1, 2, 2, 7, 0);
  AddE(net, 2, 4, 2, 7, 1);
  AddE(net, 1, 3, 2, 8, 0);
  AddE(net, 3, 4, 2, 9, 0);
  // A loop: both ends are at junction 4, so one edge meets the same junction twice.
  AddE(net, 4, 4, 2, 10, 0);
  ASSERT_EQ(QueryAs<ILogicalNetworkClassInfo>(net)->EndElementLoad(-1), S_OK);
  LONGLONG turn = 0;
  // The turn runs along edge 1 into junction 2 and out by edge 2, which Dump prints as "at 2 1+
  // 2+".
  ASSERT_EQ(TryAddT(net, 2, {1, 2}, &turn), S_OK);
  ASSERT_EQ(session->EndBuildEdit(), S_OK);
  ASSERT_EQ(session->BeginEdit(), S_OK);
  auto values = QueryAs<ILogicalNetworkValuesEdit64>(net);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  // Edges 1 to 5 get 1.5, 3, 4.5, 6 and 7.5, all different, so a value stored at the wrong edge
  // would show.
  for (LONGLONG e = 1; e <= 5; ++e) {
    v.dblVal = e * 1.5;
    ASSERT_EQ(values->SetValue(e, 2, cost, &v), S_OK);
  }
  v.dblVal = 9;
  ASSERT_EQ(values->SetValue(1, 3, cost, &v), S_OK);
  ASSERT_EQ(session->EndEdit(), S_OK);
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  ASSERT_EQ(values->SetValue(3, 2, closed, &v), S_OK);  // outside a session: kept at release
}
// Everything the network answers, as text: counts, ids, topology, turns, adjacencies, values.
inline std::string Dump(ILogicalNetwork* net) {
  // The name and the revisions must stay the first two lines, because the copy tests cut exactly
  // those off to compare networks of different names. Elements are walked from EID 1 to the count,
  // so this suits networks whose EIDs have no gaps.
  std::ostringstream s;
  auto info = QueryAs<ILogicalNetworkClassInfo>(net);
  auto elements = QueryAs<ILogicalNetworkElements>(net);
  auto topo = QueryAs<ILogicalNetworkTurnEdit>(net);
  auto attrs = QueryAs<ILogicalNetworkAttributes>(net);
  auto values = QueryAs<ILogicalNetworkValues64>(net);
  auto handle = QueryAs<ILogicalNetworkHandle>(net);
  BSTR b = nullptr;
  handle->get_Name(&b);
  s << "name " << WideToUtf8(TakeBstr(b));
  handle->get_ConfigurationKeyword(&b);
  VARIANT_BOOL turns = 0;
  handle->get_SupportsTurns(&turns);
  s << " keyword " << WideToUtf8(TakeBstr(b)) << " turns " << turns << "\n";
  LONG revision = 0, turnRevision = 0;
  net->get_NetworkValue(&revision);
  QueryAs<ILogicalNetworkMaintenance>(net)->get_TurnValue(&turnRevision);
  s << "revisions " << revision << " " << turnRevision << "\n";
  LONGLONG counts[3] = {};
  info->get_JunctionCount64(&counts[0]);
  info->get_EdgeCount64(&counts[1]);
  info->get_TurnCount64(&counts[2]);
  LONG attributeCount = 0;
  attrs->get_AttributeCount(&attributeCount);
  for (LONG i = 0; i < attributeCount; ++i) {
    ComPtr<ILogicalNetworkAttribute> a;
    attrs->get_Attribute(i, a.AddressOf());
    LONG id, type, mask;
    a->get_ID(&id);
    a->get_ValueType(&type);
    a->get_ElementTypes(&mask);
    a->get_Name(&b);
    s << "attribute " << id << " " << WideToUtf8(TakeBstr(b)) << " " << type << " " << mask << "\n";
  }
  for (LONG type = 1; type <= 3; ++type) {
    for (LONGLONG eid = 1; eid <= counts[type - 1]; ++eid) {
      LONG source = 0, sub = 0;
      LONGLONG oid = 0;
      elements->QueryIDs(eid, type, &source, &oid, &sub);
      s << "element " << type << ":" << eid << " ids " << source << "/" << oid << "/" << sub;
      if (type == 1) {
        LONG n = 0;
        topo->get_JunctionEdgeCount(eid, &n);
        for (LONG i = 0; i < n; ++i) {
          LONGLONG e;
          VARIANT_BOOL here;
          topo->QueryJunctionEdge(eid, i, &e, &here);
          s << " e" << e << (here ? "<" : ">");
        }
        topo->get_JunctionTurnCount(eid, &n);
        for (LONG i = 0; i < n; ++i) {
          LONGLONG t;
          topo->QueryJunctionTurn(eid, i, &t);
          s << " t" << t;
        }
      } else if (type == 2) {
        LONGLONG from, to;
        topo->QueryEdgeJunctions(eid, &from, &to);
        VARIANT_BOOL in, ex;
        topo->QueryEdgeTurnFlags(eid, &in, &ex);
        s << " " << from << "->" << to << " flags " << in << ex;
      } else {
        ComPtr<ILogicalNetworkTurnData> data;
        CreateByClsid(CLSID_LogicalNetworkTurnData, data.AddressOf());
        topo->QueryTurnData(eid, data.Get());
        LONGLONG j;
        LONG n;
        data->get_Junction(&j);
        data->get_EdgeCount(&n);
        s << " at " << j;
        for (LONG i = 0; i < n; ++i) {
          LONGLONG e;
          VARIANT_BOOL against;
          data->QueryEdge(i, &e, &against);
          s << " " << e << (against ? "-" : "+");
        }
      }
      for (LONG i = 0; i < attributeCount; ++i) {
        ComPtr<ILogicalNetworkAttribute> a;
        attrs->get_Attribute(i, a.AddressOf());
        LONG id, mask;
        a->get_ID(&id);
        a->get_ElementTypes(&mask);
        // Bit 1 << type marks the element type: 2 for junctions, 4 for edges, 8 for turns. An
        // edge-only attribute therefore leaves no entry on junction and turn lines.
        if (!(mask & (1 << type))) continue;
        VARIANT v;
        values->GetValue(eid, type, id, &v);
        s << " v" << id << "=" << VariantText(v);
      }
      s << "\n";
    }
  }
  return s.str();
}

}  // namespace kxtest
