// Damaged stored definitions: every truncation and a fixed set of corrupted bytes, in a row's blob
// and in a schema file, end in an error code or a readable definition, never a crash.
#include <fstream>
#include <random>

#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/catalog_lookups.h"
#include "storage/catalog/schema_files.h"
#include "storage/catalog/catalog_table.h"
#include "tests/storage/storage_fixture.h"

namespace kalvex::testing {
namespace {

using namespace KalvexUtil;

// The stored image of a definition with some body to damage.
std::string StoredImage() {
  const SmallDefinition small = MakeSmallDefinition();
  QueryAs<IDataElement>(small.definition.Get())->put_Name(BString(L"Streets"));
  return SaveImage(small.definition.Get());
}

// Truncations at every length, then bytes overwritten at random places (fixed seed).
std::vector<std::string> Damaged(const std::string& whole, std::vector<bool>* mustFail) {
  std::vector<std::string> out;
  for (size_t n = 0; n < whole.size(); ++n) {
    out.push_back(whole.substr(0, n));
    mustFail->push_back(true);
  }
  std::mt19937 random(20261226);
  for (int i = 0; i < 300; ++i) {
    std::string copy = whole;
    for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k)
      copy[random() % copy.size()] = static_cast<char>(random() & 0xFF);
    out.push_back(copy);
    mustFail->push_back(false);
  }
  return out;
}

class DamagedRows : public SpatialDatabaseTest {
 protected:
  void Store(LONG id, const std::string& bytes) {
    auto rows = OpenRows();
    ComPtr<IRow> row;
    ASSERT_EQ(rows->GetRow(id, &row), S_OK);
    LONG properties = -1;
    rows->FindField(BString(c_fnKalvexsProperties), &properties);
    ComPtr<IStream> blob;
    CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &blob);
    Variant value;
    value.Ptr()->vt = VT_UNKNOWN;
    value.Ptr()->punkVal = blob.Detach();
    ASSERT_EQ(row->put_Value(properties, value), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
  }
};

TEST_F(DamagedRows, ReadAndListingReportDamageAsCodes) {
  LONG id = 0;
  ASSERT_EQ(WriteVTLKalvexsRecord(workspace_.Get(), 1, MakeDefinition(L"Streets").Get(), &id), S_OK);
  std::vector<bool> mustFail;
  const auto cases = Damaged(StoredImage(), &mustFail);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Store(id, cases[i]);
    ComPtr<IDEKalvex> definition;
    LONG found = -1;
    const HRESULT read = ReadVTLKalvexsRecord(workspace_.Get(), BString(L"Streets"), &definition, &found);
    if (mustFail[i]) {
      EXPECT_TRUE(FAILED(read));
      EXPECT_FALSE(definition);
    }
    EXPECT_EQ(SUCCEEDED(read), definition != nullptr);

    ComPtr<ICursor> cursor;
    ASSERT_EQ(OpenRows()->Search(nullptr, VARIANT_FALSE, &cursor), S_OK);
    ComPtr<IEnumDatasetName> names;
    const HRESULT listed = GetDatasetNames(workspace_.Get(), cursor.Get(), 0, &names);
    // A row left without a blob (the empty image) is skipped by the listing, refused by the read.
    EXPECT_EQ(SUCCEEDED(listed), SUCCEEDED(read) || read == storage::kRecordWithoutDefinition);
    EXPECT_EQ(SUCCEEDED(listed), names != nullptr);
  }
}

class DamagedFiles : public ShapefileFolderTest {};

TEST_F(DamagedFiles, ReadReportsDamageAsCodes) {
  MakeKalvexFolder("Streets");
  std::vector<bool> mustFail;
  const auto cases = Damaged(StoredImage(), &mustFail);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::ofstream(SchemaFile("Streets"), std::ios::binary | std::ios::trunc) << cases[i];
    ComPtr<IDEKalvex> definition;
    const HRESULT hr = ReadShapefileKalvexsFile(workspace_.Get(), BString(L"Streets"), &definition);
    if (mustFail[i]) {
      EXPECT_TRUE(FAILED(hr));
    }
    EXPECT_EQ(SUCCEEDED(hr), definition != nullptr);
  }
}

}  // namespace
}  // namespace kalvex::testing
