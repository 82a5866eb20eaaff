// Caller SQL on the server: column and table names written as stored, and nothing else touched,
// even where a table or a column bears the name of a reserved word.
#include <gtest/gtest.h>

#include "platform/gis/postgres/postgres_names.h"

namespace kxgis::test {
namespace {

FieldDef Named(const wchar_t* name) {
  FieldDef f;
  f.name = name;
  return f;
}

TEST(ServerNames, NamesAreWrittenAsStoredAndReservedWordsLiteralsAndCallsStayAsTheyAre) {
  const std::vector<FieldDef> known = {Named(L"FID"), Named(L"Length"), Named(L"and"), Named(L"select"),
                                       Named(L"roads WHERE pg_sleep(0.01) IS NULL")};
  const std::pair<const char*, const char*> cases[] = {
      {"fid BETWEEN 1 and 2", "\"FID\" BETWEEN 1 and 2"},
      {"\"fid\" = (SELECT MIN(\"fid\") FROM \"Select\")", "\"FID\" = (SELECT MIN(\"FID\") FROM \"select\")"},
      {"FID = (SELECT MAX(FID) FROM \"roads WHERE pg_sleep(0.01) IS NULL\")",
       "\"FID\" = (SELECT MAX(\"FID\") FROM \"roads WHERE pg_sleep(0.01) IS NULL\")"},
      {"length > 5 AND \"and\" = 1 OR NOT fid IS NULL", "\"Length\" > 5 AND \"and\" = 1 OR NOT \"FID\" IS NULL"},
      {"length = 'select fid' AND length(x) > 0", "\"Length\" = 'select fid' AND length(x) > 0"},
      {"fid::text = 'it''s fid'", "\"FID\"::text = 'it''s fid'"},
  };
  for (const auto& [sql, written] : cases) EXPECT_EQ(pg::ResolveNames(sql, known), written) << sql;
}

}  // namespace
}  // namespace kxgis::test
