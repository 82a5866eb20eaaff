// The main job's input: the classes named on the command line, opened for reading only, and what
// is checked of them before anything is copied.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gis/geodatabase.h"
#include "tools/demo/options.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {

// The role a class plays, and the geometry it must have for it.
enum class Role { kEdges, kJunctions, kTurns };

const char* RoleName(Role role);

struct OpenedInput {
  InputClass input;
  Role role;
  ComPtr<IWorkspace> workspace;  // keeps the class's workspace open
  ComPtr<IFeatureClass> features;
  std::string copyName = {};  // the copies' name: the class's, after --name's when given
};

// What a copy of the input class is named: its own name, or NAME_ its name under --name, so that a
// second network in one server database copies its classes beside the first's.
std::string CopyName(const Options& options, const InputClass& input);

ComPtr<IWorkspace> OpenWorkspace(const CLSID& factoryClass, const std::string& path, const std::string& step);

// Every class of the options, checked: each of the geometry its role needs, all in one coordinate
// system, a one-field cost numeric.
std::vector<OpenedInput> OpenInputs(const Options& options, const std::filesystem::path& staging);

// The opened classes and the reference every copy takes: the edges', with --tolerance's XY
// tolerance when given. Says what the Length is measured in.
struct JobInputs {
  std::vector<OpenedInput> classes;
  ComPtr<ISpatialReference> reference;
};
JobInputs OpenJobInputs(const Options& options, const std::filesystem::path& staging);

}  // namespace kalvex::demo
