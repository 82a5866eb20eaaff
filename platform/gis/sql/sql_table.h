// What the SQL drivers' tables and workspaces keep alike: a table's name, fields, class id and
// feature dataset, and the classes whose change mark a workspace moved this second.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/gis/driver.h"

namespace kxgis::sql {

class SqlTable : public TableSource {
 public:
  SqlTable(std::wstring name, std::vector<FieldDef> fields, int32_t id, std::wstring dataset)
      : name_(std::move(name)), fields_(std::move(fields)), id_(id), dataset_(std::move(dataset)) {}

  const std::wstring& Name() const override { return name_; }
  const std::vector<FieldDef>& Fields() const override { return fields_; }
  int32_t ObjectClassId() const override { return id_; }
  std::wstring FeatureDatasetName() const override { return dataset_; }

 protected:
  std::wstring name_;
  std::vector<FieldDef> fields_;
  int32_t id_;
  std::wstring dataset_;
};

// A class's change mark moves once per class and second: a batch of writes costs one statement,
// and the mark never lags the class's last write by a second or more. A rollback forgets them all,
// as the marks went with it.
class ChangeMarks {
 public:
  bool IsFresh(const std::wstring& table) const {
    const auto found = marked_.find(table);
    return found != marked_.end() && found->second == std::time(nullptr);
  }
  void Moved(const std::wstring& table, std::time_t at) { marked_[table] = at; }
  void Forget(const std::wstring& table) { marked_.erase(table); }
  void ForgetAll() { marked_.clear(); }

 private:
  std::map<std::wstring, std::time_t> marked_;  // class -> the second its mark was last moved to
};

}  // namespace kxgis::sql
