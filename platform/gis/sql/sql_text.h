// Statement text the SQL drivers build alike: quoted names, name lists and the statements over a
// class's fields. Values never go into the text; each driver binds them as parameters.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gis/driver.h"

namespace kxgis::sql {

// "name" with inner double quotes doubled.
std::string Quote(std::string_view identifier);
std::string Quote(std::wstring_view identifier);
// "a", "b", "c": each name quoted.
std::string QuotedList(const std::vector<std::wstring>& names);
// A caller's condition as one parenthesised expression; a line comment at its end stays inside.
// Empty for no condition.
std::string Enclosed(const std::string& condition);
// A new table's column definitions: each field's quoted name and the type the driver gives it,
// NOT NULL for a required field other than the id, and its default.
std::string ColumnDefinitions(const std::vector<FieldDef>& fields,
                              const std::function<std::string(const FieldDef&)>& typeOf);
// SELECT list FROM "table" [WHERE condition], in the order of the id column when there is one.
std::string SelectSql(const std::string& list, const std::wstring& table, const std::vector<FieldDef>& fields,
                      const std::string& condition);
// SELECT count(*) FROM "table" [WHERE condition].
std::string CountSql(const std::wstring& table, const std::string& condition);
// SELECT list FROM "a", "b" [WHERE (condition)]: a caller's query over tables of the workspace.
std::string QuerySql(const std::string& list, const std::vector<std::wstring>& tables, const std::string& condition);

}  // namespace kxgis::sql
