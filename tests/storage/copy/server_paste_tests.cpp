// A Kalvex pasted from a server database into a GeoPackage and from there into another server
// database: each copy carries its field expressions over to the copied classes' designated fields
// and rebuilds into the network the original answers.
#include "tests/storage/copy/copy_world.h"

namespace kalvex::testing {
namespace {

using kxgis::PasteKalvex;

// Makes one round trip in two pastes, the second taking the first one's result as its source, so
// each copy is checked before the next step relies on it. The field expressions of a copy are read
// as a set of lines and compared with what Rewritten predicts from the designated field names of
// the two workspaces. After that the copy is built and its answers are compared with those of the
// first network.
ComPtr<IDataset> KalvexIn(IFeatureDataset* dataset) {
  ComPtr<IDataset> kalvex;
  EXPECT_EQ(CopyWorld::ContainerOf(dataset)->GetDatasetByName(kKalvexDatasetType, BString(L"Net"), &kalvex), S_OK);
  return kalvex;
}

// "attribute source direction: expression | pre-logic" for every field evaluator of the stored definition.
std::set<std::string> FieldExpressions(IDataset* kalvex) {
  ComPtr<IDEDataset> element;
  EXPECT_EQ(QueryAs<IKalvexDataElementSource>(kalvex)->get_DataElement(&element), S_OK);
  ComPtr<IArray> assignments;
  EXPECT_EQ(element.As<IDEKalvex>()->get_NetworkAssignments(&assignments), S_OK);
  std::set<std::string> out;
  for (const auto& item : ItemsOf(assignments.Get())) {
    auto assignment = QueryAs<INetworkAssignment>(item.Get());
    ComPtr<INetworkEvaluator> evaluator;
    assignment->get_Evaluator(&evaluator);
    auto field = evaluator.As<INetworkFieldEvaluator>();
    // Evaluators of other kinds do not offer this face and have no expression to compare.
    if (!field) continue;
    BString attribute, source, expression, preLogic;
    LONG direction = 0;
    assignment->get_NetworkAttributeName(&attribute);
    assignment->get_NetworkSourceName(&source);
    // The direction is part of the line, so the same expression used along and against an edge
    // stays two entries in the set.
    assignment->get_NetworkEdgeDirection(&direction);
    field->GetExpression(&expression, &preLogic);
    out.insert(WideToUtf8(attribute.View()) + " " + WideToUtf8(source.View()) + " " + std::to_string(direction) +
               ": " + WideToUtf8(expression.View()) + " | " + WideToUtf8(preLogic.View()));
  }
  return out;
}

// Gives an empty string when the class lacks the face, the call returns anything but S_OK, or no
// field comes back; Rewritten reports that as a failure.
std::wstring DesignatedField(IWorkspace* workspace, const wchar_t* className) {
  ComPtr<IFeatureClass> opened;
  EXPECT_EQ(CopyWorld::Features(workspace)->OpenFeatureClass(BString(className), &opened), S_OK);
  ComPtr<IField> field;
  BString name;
  if (auto designated = opened.As<IFeatureClassDesignatedField>(); designated && designated->get_DesignatedField(&field) == S_OK && field)
    field->get_Name(&name);
  return std::wstring(name.View());
}

// What a copy from one workspace to another makes of the original's expressions: the first
// mention of the source class's designated field takes the target class's name.
std::set<std::string> Rewritten(const std::set<std::string>& expressions, IWorkspace* from, IWorkspace* to) {
  const std::string oldName = WideToUtf8(DesignatedField(from, L"Streets"));
  const std::string newName = WideToUtf8(DesignatedField(to, L"Streets"));
  // An empty old name would be found at once in any line and the new name inserted there, which
  // would spoil the prediction.
  EXPECT_FALSE(oldName.empty() || newName.empty());
  std::set<std::string> out;
  for (std::string line : expressions) {
    // The search starts at the separator, so an attribute or source whose name contains the
    // field's name is left alone. With "Shape_Length" renamed to "Len", "Length Streets 1:
    // [Shape_Length] | " becomes "Length Streets 1: [Len] | ".
    const size_t at = line.find(oldName, line.find(": "));
    if (at != std::string::npos) line.replace(at, oldName.size(), newName);
    out.insert(line);
  }
  return out;
}

TEST(ServerKalvexPaste, ACopyToAGeoPackageAndBackRewritesItsFieldExpressionsAndRebuildsTheSameNetwork) {
  KX_REQUIRE_TEST_SERVER();
  CopyWorld world(CopyStore::Server, CopyStore::GeoPackage);
  const NetworkAnswers original = CopyWorld::Answers(world.SourceKalvex());
  ASSERT_EQ(original.edges.size(), std::size(kStreetLines));
  ASSERT_EQ(original.turns.size(), 1u) << original;
  const std::set<std::string> expressions = FieldExpressions(world.SourceKalvex());
  ASSERT_EQ(expressions.size(), 2u);
  // Each expression must mention the field, or the comparison after the paste would hold without
  // anything having been rewritten.
  for (const std::string& line : expressions) EXPECT_NE(line.find("[Shape_Length]"), std::string::npos) << line;
  // Confirms that the two ends really are different kinds of store before the copy between them is
  // judged.
  ASSERT_TRUE(QueryAs<IServerDatabaseWorkspace>(world.source()));
  ASSERT_FALSE(QueryAs<IServerDatabaseWorkspace>(world.target()));

  ASSERT_EQ(PasteKalvex(world.Paste(), nullptr), S_OK);
  ComPtr<IDataset> local = KalvexIn(world.targetDataset());
  ASSERT_TRUE(local);
  const std::set<std::string> localExpressions = FieldExpressions(local.Get());
  EXPECT_EQ(localExpressions, Rewritten(expressions, world.source(), world.target()));
  ASSERT_EQ(CopyWorld::Build(local.Get()), S_OK);
  EXPECT_EQ(CopyWorld::Answers(local.Get()), original);

  IFeatureDataset* back = world.AnotherTransport(CopyStore::Server, L"back");
  ComPtr<IWorkspace> backWorkspace;
  QueryAs<IDataset>(back)->get_Workspace(&backWorkspace);
  // Both names are kept in locals because the request gets raw pointers, which must stay valid
  // until PasteKalvex returns.
  auto localName = CopyWorld::KalvexNameIn(world.targetDataset(), L"Net");
  auto backName = CopyWorld::FullNameOf(back);
  kxgis::PasteRequest request;
  request.kalvex = localName.Get();
  request.targetFeatureDataset = backName.Get();
  ASSERT_EQ(PasteKalvex(request, nullptr), S_OK);
  ComPtr<IDataset> returned = KalvexIn(back);
  ASSERT_TRUE(returned);
  // Predicted from the GeoPackage copy's expressions, as that copy and not the first Kalvex is the
  // source of this paste.
  EXPECT_EQ(FieldExpressions(returned.Get()), Rewritten(localExpressions, world.target(), backWorkspace.Get()));
  ASSERT_EQ(CopyWorld::Build(returned.Get()), S_OK);
  // Compared with the first network again, so a loss in either paste would show.
  EXPECT_EQ(CopyWorld::Answers(returned.Get()), original);
}

}  // namespace
}  // namespace kalvex::testing
