// Fixtures of the stored-definition tests: a scratch spatial database seen through the test
// workspace, and a scratch shapefile folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/core/variant_holder.h"
#include "storage/catalog/catalog_table.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/definition/de_kalvex_test_support.h"
#include "tests/storage/storage_test_doubles.h"

namespace kalvex::testing {

using kxgis::test::ScratchFolder;

class SpatialDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(kxgis::NewGpkgWorkspaceFactory(&factory), S_OK);
    ASSERT_EQ(factory->Create(BString(folder_.wpath().c_str()), BString(L"catalog"), &inner_), S_OK);
    // Attach takes over the first reference without adding one, so workspace_ is the sole owner
    // and db_ is valid just as long as workspace_ holds the wrapper. Tests use db_ to set flags
    // and read counters, and pass workspace_ to the code under test.
    db_ = new DatabaseWorkspace(inner_.Get());
    workspace_ = ComPtr<IWorkspace>::Attach(static_cast<IWorkspace*>(db_));
  }

  // The flag is read at each call, so the helpers below follow a switch to the extension's table
  // made in the middle of a test.
  const wchar_t* RowsTable() const { return db_->extensionTable ? c_tnExtensionDatasets : c_tnKalvexs; }

  // Opens through the inner workspace, past the wrapper, so what a test checks comes from the
  // stored table and not from the record cache. A null argument means the table now in use.
  ComPtr<ITable> OpenRows(const wchar_t* table = nullptr) {
    ComPtr<ITable> opened;
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(QueryAs<IFeatureWorkspace>(inner_.Get())->OpenTable(BString(table ? table : RowsTable()), &opened), S_OK);
    return opened;
  }

  // One column value of the row with that id (VT_EMPTY when there is no such row).
  Variant Column(LONG id, const wchar_t* column, const wchar_t* table = nullptr) {
    auto rows = OpenRows(table);
    Variant value;
    ComPtr<IRow> row;
    if (!rows || rows->GetRow(id, &row) != S_OK || !row) return value;
    LONG index = -1;
    rows->FindField(BString(column), &index);
    row->get_Value(index, &value);
    return value;
  }

  // The bytes of the row's Properties blob.
  std::string StoredBytes(LONG id) {
    const Variant value = Column(id, c_fnKalvexsProperties);
    std::string bytes;
    // Anything but an object value, such as the empty one of a missing row, gives a null stream;
    // the loop is then skipped and the result is an empty string.
    auto stream = value.Type() == VT_UNKNOWN ? QueryAs<IStream>(value.Get().punkVal) : ComPtr<IStream>();
    // The blob is gathered in pieces until a read brings nothing: with full reads, 5000 bytes
    // arrive as 4096, then 904, then 0.
    char buffer[4096];
    ULONG read = 0;
    while (stream && SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) bytes.append(buffer, read);
    return bytes;
  }

  LONG RowCount(const wchar_t* table = nullptr) {
    LONG count = -1;
    OpenRows(table)->RowCount(nullptr, &count);
    return count;
  }

  // Goes to the inner workspace directly, so a test's own SQL does not show up among the
  // statements the wrapper records.
  void Sql(const std::wstring& statement) { ASSERT_EQ(inner_->ExecuteSQL(BString(statement.c_str())), S_OK); }

  // Members are destroyed in reverse order, so both workspaces let go of the database before the
  // folder that holds it goes. Keep the folder declared first.
  ScratchFolder folder_;
  ComPtr<IWorkspace> inner_;
  DatabaseWorkspace* db_ = nullptr;  // owned through workspace_
  ComPtr<IWorkspace> workspace_;
};

class ShapefileFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
    ASSERT_EQ(factory->Create(BString(folder_.wpath().c_str()), BString(L"shapes"), &workspace_), S_OK);
    root_ = folder_.path() / "shapes";
  }

  // For "Streets" the folder is shapes/Streets.kx, and the schema file in it is
  // Streets_kx_schema.kxs.
  std::filesystem::path KalvexFolder(const std::string& name) const { return root_ / (name + ".kx"); }
  std::filesystem::path SchemaFile(const std::string& name) const {
    return KalvexFolder(name) / (name + "_kx_schema.kxs");
  }
  // Makes one level only, so root_ must already exist, as it does after SetUp.
  void MakeKalvexFolder(const std::string& name) { std::filesystem::create_directory(KalvexFolder(name)); }

  ScratchFolder folder_;
  std::filesystem::path root_;
  ComPtr<IWorkspace> workspace_;
};

// A value that isn't text reads as an empty string, so use the variant's type to tell a null
// column from an empty one.
inline std::wstring Text(const Variant& v) {
  return v.Type() == VT_BSTR ? std::wstring(BstrView(v.Get().bstrVal)) : std::wstring();
}

// Catalog rows over both table modes: the parameter says whether the rows go to the extension's
// own table.
class CatalogRowsTest : public SpatialDatabaseTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The base SetUp has to run first because it creates db_. The switch follows before a test body
  // can insert a row, so the rows of one test all go to one table.
  void SetUp() override {
    SpatialDatabaseTest::SetUp();
    if (GetParam()) db_->UseExtensionTable();
  }

  // Writes through the wrapper, as the code under test does, and returns the id the write
  // reported, or 0 if it set none.
  LONG Insert(const std::wstring& name, LONG featureDataset = 7, LONG buildTime = 0) {
    LONG id = 0;
    EXPECT_EQ(KalvexUtil::WriteVTLKalvexsRecord(workspace_.Get(), featureDataset,
                                                MakeDefinition(name, buildTime).Get(), &id),
              S_OK);
    return id;
  }
};

}  // namespace kalvex::testing
